/*
 * Tests gunzip_body on members built by zlib, covering the optional header fields, malformed
 * headers and bodies, and the size cap. It also covers the codes inflate_raw returns on raw
 * deflate data.
 */
#include "http/gzip.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/memory.h"
#include "tests/http/gzip_util.h"

namespace ke {
namespace {

using test::gzip_member;
using test::GzipFields;
using test::with_isize;

// The unpacked text, or "<null>" when gunzip_body refused. Also checks the NUL after it.
std::string gunzip(const std::string& member) {
  // 12345 is a sentinel. On success length is the unpacked size, and out[length] must be a NUL, so
  // the buffer has one byte beyond the text.
  uint32_t length = 12345;
  uint8_t* out =
      gunzip_body(reinterpret_cast<const uint8_t*>(member.data()), member.size(), &length);
  if (!out) return "<null>";
  EXPECT_EQ(out[length], 0);
  std::string text(reinterpret_cast<char*>(out), length);
  mem_free(out);
  return text;
}

const std::string kText = "d8:completei3e10:incompletei1e8:intervali1800e5:peers0:e";

TEST(Gzip, HeaderFieldsAreSkipped) {
  GzipFields all;
  all.name = "announce.txt";
  all.comment = "a comment";
  all.extra = std::string("AB\x02\x00xy", 6);
  all.header_crc = true;
  GzipFields named;
  named.name = "announce.txt";
  for (const GzipFields& f : {GzipFields{}, named, all})
    EXPECT_EQ(gunzip(gzip_member(kText, f)), kText);
}

TEST(Gzip, MalformedMembersGiveNull) {
  std::string good = gzip_member(kText);
  // A gzip header is 10 bytes and offset 3 is its flag byte. 0x08 there announces a NUL-ended
  // name, and this appended text never ends it.
  std::string no_name_end = good.substr(0, 10) + "name-without-end";
  no_name_end[3] = 0x08;
  std::string bad_magic = good;
  bad_magic[1] = 0x8C;
  std::string bad_method = good;
  bad_method[2] = 7;
  // Flag 0x04 announces an extra field, and its two-byte length at offsets 10 and 11 becomes
  // 0xFFFF, far past the member's end.
  std::string long_extra = good;
  long_extra[3] = 0x04;
  long_extra[10] = char(0xFF);
  long_extra[11] = char(0xFF);
  struct Case {
    const char* what;
    std::string member;
  } cases[] = {
      {"17 bytes", good.substr(0, 17)},
      {"bad magic", bad_magic},
      {"method other than deflate", bad_method},
      {"name runs to the end", no_name_end},
      {"extra field past the end", long_extra},
      {"no compressed data", good.substr(0, 10) + good.substr(good.size() - 8)},
      {"final block cut off", good.substr(0, 14) + good.substr(good.size() - 8)},
      {"size announced too small", with_isize(good, uint32_t(kText.size() - 1))},
  };
  // 17 bytes is shorter than the 10-byte header plus the 8-byte trailer. The two cut cases keep
  // header and trailer but drop all, or all but four bytes, of the deflate data.
  for (const Case& c : cases) EXPECT_EQ(gunzip(c.member), "<null>") << c.what;
}

TEST(Gzip, LargerAnnouncedSizeGivesTheRealLength) {
  // An announced size above the real one does not change the result, which keeps the real length.
  // An empty text gives an empty string, not a refusal.
  EXPECT_EQ(gunzip(with_isize(gzip_member(kText), 4096)), kText);
  EXPECT_EQ(gunzip(gzip_member("")), "");
}

TEST(Gzip, SizeCapRefusesBombs) {
  // Exactly kGunzipMaxSize bytes is accepted, so the cap includes its limit; the 1 MiB cases are
  // refused, so the cap lies below 1 << 20.
  std::string exact(kGunzipMaxSize, 'z');
  EXPECT_EQ(gunzip(gzip_member(exact)), exact);
  // A megabyte of zeros packs into about a kilobyte.
  EXPECT_EQ(gunzip(gzip_member(std::string(1 << 20, '\0'))), "<null>");
  // A trailer that lies about the size still cannot make the output grow past it.
  EXPECT_EQ(gunzip(with_isize(gzip_member(std::string(1 << 20, '\0')), 1000)), "<null>");
}

TEST(Gzip, InflateRawCodes) {
  std::string member = gzip_member(kText);
  auto* raw = reinterpret_cast<const uint8_t*>(member.data()) + 10;
  // Raw deflate data sits between the 10-byte header and the 8-byte trailer, hence the offset of
  // 10 and the 18 fewer bytes.
  size_t raw_length = member.size() - 18;
  uint8_t out[256];
  size_t produced = 0, used = 0;
  EXPECT_EQ(inflate_raw(out, sizeof out, raw, raw_length, &produced, &used), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), produced), kText);
  EXPECT_EQ(used, raw_length);
  // One byte too little room gives kInflateOutputFull and half the input gives kInflateTruncated;
  // malformed blocks give some other negative code.
  EXPECT_EQ(inflate_raw(out, kText.size() - 1, raw, raw_length, &produced, &used),
            kInflateOutputFull);
  EXPECT_EQ(inflate_raw(out, sizeof out, raw, raw_length / 2, &produced, &used), kInflateTruncated);
  const uint8_t reserved_block_type[] = {0x07, 0x00};
  EXPECT_LT(inflate_raw(out, sizeof out, reserved_block_type, 2, &produced, &used), 0);
  const uint8_t stored_length_mismatch[] = {0x01, 0x05, 0x00, 0x00, 0x00, 'a'};
  EXPECT_LT(inflate_raw(out, sizeof out, stored_length_mismatch, 6, &produced, &used), 0);
}

}  // namespace
}  // namespace ke
