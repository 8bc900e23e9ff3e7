// A key pair of the tests' own for update offers: the public half as an UpdateKey, the
// private exponent to sign with. Made once per test program.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>

#include "app/update.h"
#include "bencode/bencode.h"

namespace ke::test {

class UpdateTestKey {
 public:
  static const UpdateTestKey& get() {
    static UpdateTestKey key;
    return key;
  }
  const UpdateKey& key() const { return key_; }

  // The signature of (sha, size): ten records of digest and size, raised to d.
  std::string sign(const std::string& sha, uint32_t size) const {
    uint8_t plain[kUpdateKeyBytes] = {};
    for (int i = 0; i < 10; ++i) {
      std::memcpy(plain + 24 * i, sha.data(), 20);
      for (int b = 0; b < 4; ++b) plain[24 * i + 20 + b] = uint8_t(size >> (8 * b));
    }
    BIGNUM* m = BN_lebin2bn(plain, sizeof plain, nullptr);
    BIGNUM* s = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(s, m, d_, n_, ctx);
    std::string sig(kUpdateKeyBytes, '\0');
    BN_bn2lebinpad(s, reinterpret_cast<uint8_t*>(sig.data()), int(sig.size()));
    BN_CTX_free(ctx);
    BN_free(s);
    BN_free(m);
    return sig;
  }

 private:
  UpdateTestKey() {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n_);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d_);
    BN_bn2lebinpad(n_, key_.modulus, sizeof key_.modulus);
    key_.exponent = uint32_t(BN_get_word(e));
    BN_free(e);
    EVP_PKEY_free(pkey);
  }
  UpdateKey key_{};
  BIGNUM* n_ = nullptr;
  BIGNUM* d_ = nullptr;
};

// A reply offering the file at `url`.
inline std::string update_offer_reply(const std::string& url, const std::string& sha, int64_t size,
                                      const std::string& sig, bool with_version,
                                      const char* message = nullptr) {
  BencValue d;
  benc_make_dict(&d);
  benc_set_string(dict_set(&d, "u.url"), url);
  benc_set_int(dict_set(&d, "u.siz"), size);
  if (with_version) benc_set_int(dict_set(&d, "u.ver"), 390);
  benc_set_string(dict_set(&d, "u.sha"), sha);
  benc_set_string(dict_set(&d, "u.sig"), sig);
  if (message) benc_set_string(dict_set(&d, "u.msg"), message);
  return bencode(d);
}

}  // namespace ke::test
