/*
 * Checks the pure parts of the update protocol: whether an offer verifies against a key, whether a
 * download matches the offered size and digest, how a reply's bencoded keys fill UpdateReply, and
 * how the check request's query string is built. The UpdateSigning helpers build a reply with
 * test::update_offer_reply, and verified() parses it before checking the signature. A body that
 * does not parse therefore counts as unverified, just like one with a bad signature.
 */
#include "app/update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bencode/bencode.h"
#include "foundation/sha1.h"
#include "tests/app/test_update_key.h"

namespace ke {
namespace {

class UpdateSigning : public ::testing::Test {
 protected:
  static std::string sign(const std::string& sha, uint32_t size) {
    return test::UpdateTestKey::get().sign(sha, size);
  }
  static std::string reply_text(const std::string& sha, int64_t size, const std::string& sig,
                                bool with_version = true) {
    return test::update_offer_reply("http://127.0.0.1/kestrune", sha, size, sig, with_version);
  }
  // Both steps must succeed: parse_update_reply fails on malformed bencoding, and
  // verify_update_offer then checks the parsed offer against the test key.
  static bool verified(const std::string& body) {
    UpdateReply r;
    return parse_update_reply(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &r) &&
           verify_update_offer(r, test::UpdateTestKey::get().key());
  }
};

TEST_F(UpdateSigning, OnlyTheSignedOfferVerifies) {
  const std::string program = "#!/bin/sh\necho new\n";
  std::string sha(20, '\0');
  sha1_digest(program.data(), program.size(), reinterpret_cast<uint8_t*>(sha.data()));
  const uint32_t size = uint32_t(program.size());
  // One signature covers both the digest and the size, so the "other digest" and "other size"
  // cases below fail even though they reuse this valid signature.
  const std::string sig = sign(sha, size);
  std::string flipped = sig;
  flipped[17] ^= 1;
  std::string other_sha = sha;
  other_sha[0] ^= 1;
  std::string too_big(kUpdateKeyBytes, '\xFF');  // not below the modulus
  // Each case changes one thing in the signed reply, and only the first case verifies. The rest
  // show that a digest must be exactly 20 bytes, a signature must be exactly kUpdateKeyBytes, an
  // offer without a version is refused, and size 0 is refused even when correctly signed.
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  } cases[] = {
      {"signed", reply_text(sha, size, sig), true},
      {"flipped signature bit", reply_text(sha, size, flipped), false},
      {"other digest", reply_text(other_sha, size, sig), false},
      {"other size", reply_text(sha, size + 1, sig), false},
      {"19-byte digest", reply_text(sha.substr(0, 19), size, sig), false},
      {"255-byte signature", reply_text(sha, size, sig.substr(1)), false},
      {"signature not below the modulus", reply_text(sha, size, too_big), false},
      {"no version", reply_text(sha, size, sig, false), false},
      {"size 0", reply_text(sha, 0, sign(sha, 0)), false},
      {"signed with another key", reply_text(sha, size, std::string(kUpdateKeyBytes, '\x01')),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verified(c.body), c.ok);
  }
  // Our own server's key does not take the test's signature.
  UpdateReply r;
  std::string body = reply_text(sha, size, sig);
  ASSERT_TRUE(parse_update_reply(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &r));
  EXPECT_FALSE(verify_update_offer(r, update_key()));

  // The download must have the offered size and digest.
  auto ok = [&](const std::string& bytes) {
    // The expected digest and size come from the offer, so the bytes pass only if their length
    // equals size and their SHA-1 equals sha.
    return update_download_ok(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), sha,
                              size);
  };
  EXPECT_TRUE(ok(program));
  EXPECT_FALSE(ok(program.substr(0, program.size() - 1)));  // truncated
  EXPECT_FALSE(ok(program + "x"));                          // wrong size
  std::string changed = program;
  changed[3] ^= 1;
  EXPECT_FALSE(ok(changed));  // wrong digest
}

// The body has spaces for readability; the loop at 564 strips them before parsing. Keys prefixed
// "u." fill the offer_* fields, and u.msg only sets has_offer_message.
TEST(UpdateReply, Keys) {
  const std::string body =
      "d3:die i1e4:info5:Hello8:infotypei1e1:k3:abc3:url16:http://x.example5:u.msg3:new"
      "5:u.siz i9e5:u.url8:http://u5:u.veri7ee";
  std::string clean = body;
  for (size_t at; (at = clean.find(' ')) != std::string::npos;) clean.erase(at, 1);
  UpdateReply r;
  ASSERT_TRUE(parse_update_reply(reinterpret_cast<const uint8_t*>(clean.data()), clean.size(), &r));
  EXPECT_TRUE(r.has_info);
  EXPECT_EQ(r.info, "Hello");
  EXPECT_EQ(r.infotype, 1);
  EXPECT_EQ(r.url, "http://x.example");
  EXPECT_TRUE(r.has_offer);
  EXPECT_EQ(r.offer_url, "http://u");
  EXPECT_EQ(r.offer_size, 9);
  EXPECT_EQ(r.offer_version, 7);
  EXPECT_TRUE(r.has_offer_message);
  EXPECT_EQ(r.k, "abc");
  EXPECT_EQ(r.die, 1);

  // Each must fail: empty input, a top-level list or integer, a dictionary that never closes, and
  // bytes after the closing "e".
  for (const char* bad : {"", "le", "d4:infoi1e", "d4:info5:Helloe trailing", "i5e"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_update_reply(reinterpret_cast<const uint8_t*>(bad), std::strlen(bad), &r));
  }
  // r still holds the fields from the full parse above. The offer, key and die values must come
  // back at their defaults, so a successful parse resets every field instead of merging into r.
  const char only_info[] = "d4:info2:hi8:infotypei1ee";
  ASSERT_TRUE(
      parse_update_reply(reinterpret_cast<const uint8_t*>(only_info), sizeof only_info - 1, &r));
  EXPECT_TRUE(r.has_info);
  EXPECT_FALSE(r.has_offer);
  EXPECT_FALSE(r.has_k);
  EXPECT_EQ(r.die, 0);
}

// Manual mode gives i=2 and automatic gives i=1. The second argument becomes qv, and the key is
// percent-encoded last ("a b&c" becomes "a%20b%26c", with lowercase hex as in "%3a"). The final
// argument 0x0106 appears as w=106, so it is written in hex.
TEST(UpdateRequest, Query) {
  EXPECT_EQ(update_request_path(kUpdateManual, 385, "a b&c", "de", "DE", 0x0106),
            "/checkupdate.php?ts=Dec%2027%202005%2000%3a18%3a38&v=39977340&qv=385&i=2&l=de&c=DE"
            "&w=106&k=a%20b%26c");
  EXPECT_EQ(update_request_path(kUpdateAutomatic, 0, "", "", "", 0),
            "/checkupdate.php?ts=Dec%2027%202005%2000%3a18%3a38&v=39977340&qv=0&i=1&l=&c=&w=0&k=");
}

}  // namespace
}  // namespace ke
