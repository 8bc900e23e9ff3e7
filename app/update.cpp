/*
 * Builds the update server's request path, parses its bencoded reply, and checks an offered
 * download in two steps. verify_update_offer raises the offer's signature to the key's exponent
 * modulo the key's modulus. The result must hold ten copies of a 24-byte record: the offer's SHA-1
 * followed by its size as a little-endian 32-bit word. update_download_ok then checks the
 * downloaded bytes against that size and SHA-1. The crypto library's big-number routines are
 * loaded on the first verification and cached for the rest of the process, null if loading failed.
 */
#include "app/update.h"

#include <openssl/bn.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "bencode/bencode.h"
#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/sha1.h"

namespace ke {
namespace {

// The update server's key; its private half stays with the server.
constexpr UpdateKey kUpdateKey = {
    {
        0x5b, 0xd7, 0xbf, 0x77, 0x14, 0xd2, 0x49, 0xb5, 0x92, 0x6b, 0x95, 0xdd, 0x84, 0x03, 0x4f,
        0xbb, 0x94, 0x49, 0xd4, 0x25, 0x0a, 0x79, 0x10, 0x6d, 0x4c, 0x38, 0xe0, 0xe6, 0x58, 0x66,
        0x7d, 0x8a, 0xc5, 0x58, 0x13, 0x72, 0xaf, 0xf6, 0xf7, 0x67, 0x03, 0x47, 0x3f, 0x56, 0x8b,
        0xb3, 0x5d, 0x05, 0xd5, 0x97, 0xda, 0xf6, 0x40, 0x34, 0xa8, 0x66, 0x59, 0xf4, 0x33, 0xbc,
        0xba, 0x3d, 0x40, 0xef, 0x42, 0xe2, 0xb3, 0xb8, 0x3b, 0x98, 0xc7, 0x9f, 0x98, 0x89, 0xac,
        0x10, 0xc6, 0x2a, 0xd6, 0x7c, 0xdc, 0x0d, 0xec, 0x82, 0x3d, 0x7b, 0x10, 0xdf, 0x63, 0xc8,
        0x34, 0x7b, 0x1a, 0x7e, 0x8c, 0x3d, 0x25, 0x47, 0xca, 0x21, 0xcf, 0x8e, 0xc2, 0x68, 0xf0,
        0xbf, 0xa3, 0x71, 0xc4, 0x7a, 0xc7, 0x3c, 0x5a, 0x4b, 0x33, 0xe8, 0x7b, 0xd0, 0x33, 0xca,
        0x2d, 0x3b, 0x48, 0xf1, 0xbf, 0x52, 0x20, 0x71, 0x0b, 0xd3, 0xed, 0xf4, 0x91, 0x5f, 0x98,
        0x11, 0xee, 0xc7, 0xc3, 0xd0, 0x8b, 0x83, 0x0a, 0x4e, 0x30, 0x3f, 0x15, 0xac, 0xaa, 0x80,
        0x6b, 0x76, 0xc3, 0x97, 0x29, 0xf6, 0x61, 0x0a, 0x26, 0x9a, 0x3f, 0x2b, 0x07, 0x77, 0xf7,
        0x25, 0x1d, 0x6f, 0x5d, 0xbe, 0x59, 0x45, 0x69, 0x16, 0xea, 0x3b, 0x94, 0x2c, 0xac, 0x63,
        0xd9, 0xa0, 0x6e, 0xad, 0xf9, 0xe8, 0x28, 0x65, 0x1b, 0xf7, 0xb9, 0xcf, 0x28, 0x57, 0xd8,
        0x5d, 0xb1, 0xa8, 0xfe, 0xb4, 0xb8, 0xe8, 0x83, 0x80, 0x19, 0x24, 0xb9, 0x3d, 0xa8, 0x61,
        0x12, 0xef, 0xb9, 0xbb, 0x86, 0xee, 0xe4, 0x1f, 0x64, 0x8e, 0xf8, 0xa6, 0xe9, 0xa0, 0xf1,
        0xcb, 0xf7, 0xd1, 0x90, 0x99, 0x42, 0xb0, 0xa8, 0x04, 0xbf, 0xec, 0x37, 0x8f, 0xd4, 0xfe,
        0x4e, 0x5e, 0x41, 0x37, 0x23, 0xa7, 0x32, 0x59, 0x3b, 0x03, 0x9c, 0xf0, 0xbe, 0x08, 0xd6,
        0xe4,
    },
    65537,
};

// The big-number routines of the system's crypto library, loaded on the first check of an
// offer: a program that never checks one (most starts) does not map the library at all.
struct BnCalls {
  // The members must stay in the order of the routine names in kBnTable, because the loaded slots
  // are copied over the struct in that order.
  decltype(&BN_CTX_new) ctx_new;
  decltype(&BN_CTX_free) ctx_free;
  decltype(&BN_new) bn_new;
  decltype(&BN_free) bn_free;
  decltype(&BN_lebin2bn) lebin2bn;
  decltype(&BN_is_zero) is_zero;
  decltype(&BN_set_word) set_word;
  decltype(&BN_cmp) cmp;
  decltype(&BN_mod_exp) mod_exp;
  decltype(&BN_bn2lebinpad) bn2lebinpad;
};
// The library name comes first, then the routine names in BnCalls' order, each ended by a NUL,
// with an extra NUL closing the list.
constexpr char kBnTable[] = KESTRUNE_CRYPTO_LIBRARY
    "\0BN_CTX_new\0BN_CTX_free\0BN_new\0BN_free\0BN_lebin2bn\0BN_is_zero\0BN_set_word\0BN_cmp"
    "\0BN_mod_exp\0BN_bn2lebinpad\0\0";

// Null when the library or one of its routines is missing (no offer can be trusted then).
const BnCalls* bn_calls() {
  // A function-local static, so the loader runs once even with concurrent first calls, and a
  // failed load stays null without a retry.
  static const BnCalls* const calls = [] {
    static BnCalls loaded;
    // Ties the struct to exactly the ten slots the memcpy below copies.
    static_assert(sizeof loaded == 10 * sizeof(void*));
    void* slots[10] = {};
    if (!load_functions(kBnTable, slots)) return static_cast<const BnCalls*>(nullptr);
    std::memcpy(&loaded, slots, sizeof loaded);
    return static_cast<const BnCalls*>(&loaded);
  }();
  return calls;
}

struct BnFree {
  // Goes through bn_calls() again; these deleters are only reached for objects made through a
  // non-null table.
  void operator()(BIGNUM* b) const { bn_calls()->bn_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { bn_calls()->ctx_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// A missing key gives an empty string with `present` false, so it stays distinct from a present
// empty value.
std::string string_of(const BencValue* dict, std::string_view key, bool* present) {
  size_t n = 0;
  const char* s = dict_get_string(dict, key, &n);
  if (present) *present = s != nullptr;
  return s ? std::string(s, n) : std::string();
}

}  // namespace

const UpdateKey& update_key() {
  return kUpdateKey;
}

std::string update_request_path(int mode, int32_t dw, std::string_view k, std::string_view language,
                                std::string_view country, uint32_t os_version) {
  std::string k_text(k), l_text(language), c_text(country);
  // The strings are copied first so each is NUL-terminated for the formatter. The mode, dw and OS
  // word go out as i, qv and w.
  return format_temp("/checkupdate.php?ts=%U&v=%d&qv=%d&i=%d&l=%U&c=%U&w=%X&k=%U", kBuildTime,
                     int(kVersionCode), dw, mode, l_text.c_str(), c_text.c_str(), os_version,
                     k_text.c_str());
}

// Example: release "5.15.0" gives major 5 and minor 15, so the word is 5 | 15<<8 = 0x0F05. Each
// part keeps only its low 8 bits, a release without a dot gives minor 0, and a uname failure gives
// 0.
uint32_t os_version_word() {
  utsname u{};
  if (uname(&u) != 0) return 0;
  char* end = nullptr;
  unsigned long major = std::strtoul(u.release, &end, 10);
  unsigned long minor = *end == '.' ? std::strtoul(end + 1, nullptr, 10) : 0;
  return uint32_t(major & 0xFF) | uint32_t(minor & 0xFF) << 8;
}

bool parse_update_reply(const uint8_t* body, size_t length, UpdateReply* out) {
  *out = UpdateReply();
  BencValue root;
  // The length limit is checked before any decoding.
  if (length > kUpdateReplyLimit || !bdecode_all(body, length, &root) || !root.is_dict())
    return false;
  out->info = string_of(&root, "info", &out->has_info);
  out->infotype = dict_get_int(&root, "infotype", 0);
  out->url = string_of(&root, "url", nullptr);
  out->offer_url = string_of(&root, "u.url", &out->has_offer);
  const BencValue* size = dict_find(&root, "u.siz");
  const BencValue* version = dict_find(&root, "u.ver");
  // The flags need the value to be an integer; the reads below still fall back to 0 when it is
  // not.
  out->has_offer_size = size && size->is_int();
  out->has_offer_version = version && version->is_int();
  out->offer_size = dict_get_int64(&root, "u.siz", 0);
  out->offer_version = dict_get_int(&root, "u.ver", 0);
  out->offer_sha = string_of(&root, "u.sha", nullptr);
  out->offer_sig = string_of(&root, "u.sig", nullptr);
  out->offer_message = string_of(&root, "u.msg", &out->has_offer_message);
  out->k = string_of(&root, "k", &out->has_k);
  out->die = dict_get_int64(&root, "die", 0);
  return true;
}

bool verify_update_offer(const UpdateReply& reply, const UpdateKey& key) {
  // These checks come before the library is loaded, so a reply without a full offer never maps it.
  if (!reply.has_offer || !reply.has_offer_size || !reply.has_offer_version ||
      reply.offer_size == 0 || reply.offer_sha.size() != kSha1Size ||
      reply.offer_sig.size() != kUpdateKeyBytes)
    return false;
  const BnCalls* bn = bn_calls();
  if (!bn) return false;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(bn->ctx_new());
  // The signature and modulus are read as little-endian bytes.
  Bn sig(bn->lebin2bn(reinterpret_cast<const uint8_t*>(reply.offer_sig.data()),
                      int(kUpdateKeyBytes), nullptr));
  Bn modulus(bn->lebin2bn(key.modulus, int(kUpdateKeyBytes), nullptr));
  Bn exponent(bn->bn_new());
  Bn result(bn->bn_new());
  // Rejects a zero modulus and any signature not below the modulus, before the exponentiation.
  if (!ctx || !sig || !modulus || !exponent || !result || bn->is_zero(modulus.get()) ||
      !bn->set_word(exponent.get(), key.exponent) || bn->cmp(sig.get(), modulus.get()) >= 0 ||
      !bn->mod_exp(result.get(), sig.get(), exponent.get(), modulus.get(), ctx.get()))
    return false;
  uint8_t plain[kUpdateKeyBytes];
  // The result must pad to exactly the key's width; any other count fails.
  if (bn->bn2lebinpad(result.get(), plain, int(kUpdateKeyBytes)) != int(kUpdateKeyBytes))
    return false;
  // The size as the 32-bit word it is signed as (the reply carries it as an integer).
  uint32_t size = uint32_t(reply.offer_size);
  uint8_t record[24];
  std::memcpy(record, reply.offer_sha.data(), kSha1Size);
  // Example: size 0x00012345 gives the bytes 45 23 01 00 after the 20-byte digest.
  for (int i = 0; i < 4; ++i) record[kSha1Size + i] = uint8_t(size >> (8 * i));
  // The first ten 24-byte blocks of the plaintext must each equal the record.
  for (int i = 0; i < 10; ++i)
    if (std::memcmp(plain + 24 * i, record, sizeof record) != 0) return false;
  return true;
}

bool update_download_ok(const uint8_t* body, size_t length, const std::string& sha, int64_t size) {
  // The size must be positive and equal to the body's length, and the expected digest must be a
  // full SHA-1, before any hashing is done.
  if (size <= 0 || uint64_t(size) != length || sha.size() != kSha1Size) return false;
  uint8_t digest[kSha1Size];
  sha1_digest(body, length, digest);
  return std::memcmp(digest, sha.data(), kSha1Size) == 0;
}

}  // namespace ke
