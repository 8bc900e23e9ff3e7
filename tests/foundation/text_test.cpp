/*
 * Tests text conversion: UTF-8 decoding with an invalid-input flag, char16_t to UTF-8 encoding,
 * and decode_text's code-page rules, including detection, ANSI fallback and double-byte pages. It
 * also covers ANSI conversions, and formatting of sizes, speeds, durations and dates into caller
 * buffers, each returning a pointer to the terminator it wrote. The ANSI results expected here
 * follow code page 1252, e.g. byte 0x80 maps to U+20AC. DateTextTest pins TZ to UTC for its test
 * and restores the prior setting afterwards.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/codepage.h"

namespace ke {
namespace {

// decode_text takes a signed length; -1 means up to the NUL, as checked below.
std::u16string decode(unsigned cp, const std::string& bytes) {
  return decode_text(cp, bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
}

TEST(Utf8Decode, Sequences) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string expected;
    bool invalid;
  };
  // A byte that starts no valid sequence decodes to the code point of the same value, e.g. a lone
  // 0xc3 gives U+00C3. Overlong forms still decode to their value ('A') but raise the invalid
  // flag.
  const Case cases[] = {
      {"ascii", "abc", u"abc", false},
      {"two bytes", "\xc3\xa9", u"\u00e9", false},
      {"three bytes", "\xe2\x82\xac", u"\u20ac", false},
      {"four bytes", "\xf0\x9f\x98\x80", u"\U0001F600", false},
      {"last code point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF", false},
      {"overlong two", "\xc1\x81", u"\u0041", true},
      {"overlong three", "\xe0\x81\x81", u"\u0041", true},
      {"overlong four", "\xf0\x80\x81\x81", u"\u0041", true},
      {"stray continuation", "a\x80z", u"a\u0080z", true},
      {"truncated two at end", "a\xc3", u"a\u00c3", true},
      {"truncated three at end", "\xe2\x82", u"\u00e2\u0082", true},
      {"truncated four mid-text", "\xf0\x9f\x98z", u"\u00f0\u009f\u0098z", true},
      {"lead without continuation", "\xc3z", u"\u00c3z", true},
      {"beyond last code point", std::string("\xf7\xbf\xbf\xbf", 4),
       u"\u00f7\u00bf\u00bf\u00bf", true},
      {"byte ff", "\xff", u"\u00ff", true},
      {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3), false},
  };
  for (const auto& c : cases) {
    // The flag starts opposite to the expected value, so each case proves utf8_decode sets it
    // either way.
    bool invalid = !c.invalid;
    EXPECT_EQ(utf8_decode(c.bytes.data(), c.bytes.size(), &invalid), c.expected) << c.name;
    EXPECT_EQ(invalid, c.invalid) << c.name;
  }
}

TEST(WideToUtf8, EncodesEachUnitOnItsOwn) {
  EXPECT_EQ(wide_to_utf8(u"a\u00e9\u20ac"), "a\xc3\xa9\xe2\x82\xac");
  // A surrogate pair becomes two three-byte forms and reads back as the same two units.
  std::u16string pair = u"\U0001F600";
  std::string bytes = wide_to_utf8(pair);
  // Each surrogate unit is encoded alone: U+D83D becomes ED A0 BD and U+DE00 becomes ED B8 80. The
  // decoder accepts these forms without flagging them.
  EXPECT_EQ(bytes, "\xed\xa0\xbd\xed\xb8\x80");
  bool invalid = true;
  EXPECT_EQ(utf8_decode(bytes.data(), bytes.size(), &invalid), pair);
  EXPECT_FALSE(invalid);
  EXPECT_EQ(decode(0, bytes), pair);  // detection keeps it as UTF-8 too
}

TEST(DecodeText, CodePageRules) {
  // Invalid as UTF-8: detection falls back to the ANSI code page ...
  EXPECT_EQ(decode(kCodePageDetect, "\xe9 A"), u"\u00e9 A");
  // These bytes are not valid UTF-8, so detection uses the ANSI page: 0x80 gives U+20AC and 0x9f
  // gives U+0178.
  EXPECT_EQ(decode(kCodePageDetect, "\x80\x9f"), u"\u20ac\u0178");
  // ... while the UTF-8 code page keeps the decoder's output.
  EXPECT_EQ(decode(kCodePageUtf8, "\x80\x9f"), u"\u0080\u009f");
  EXPECT_EQ(decode(kCodePageDetect, "\xc3\xa9t\xc3\xa9"), u"\u00e9t\u00e9");
  // Unknown code page: the ANSI code page once.
  EXPECT_EQ(decode(4242, "\xe9"), u"\u00e9");
  EXPECT_EQ(decode(1252, ""), u"");
  // Null input gives an empty result whatever the length.
  EXPECT_EQ(decode_text(0, nullptr, 3), u"");
  // -1: up to the NUL.
  EXPECT_EQ(decode_text(kCodePageUtf8, "ab\0cd", -1), u"ab");
  // Bytes 1252 leaves undefined stand for themselves.
  EXPECT_EQ(decode(1252, "\x81\x8d"), u"\u0081\u008d");
}

TEST(DecodeText, OtherCodePagesRoundTrip) {
  struct Case {
    unsigned cp;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {932, "\x93\xfa\x96\x7b\x8c\xea", u"\u65e5\u672c\u8a9e"},
      {936, "\xd6\xd0\xce\xc4", u"\u4e2d\u6587"},
      {949, "\xc7\xd1\xb1\xdb", u"\ud55c\uae00"},
      {950, "\xa4\xa4\xa4\xe5", u"\u4e2d\u6587"},
      {1251, "\xcf\xf0\xe8\xe2\xe5\xf2", u"\u041f\u0440\u0438\u0432\u0435\u0442"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.cp, c.bytes), c.text) << c.cp;
    std::string back;
    // wide_to_code_page reports success and fills back, which must reproduce the input bytes
    // exactly.
    ASSERT_TRUE(wide_to_code_page(c.cp, c.text.data(), c.text.size(), back)) << c.cp;
    EXPECT_EQ(back, c.bytes) << c.cp;
  }
  // A truncated double-byte character at the end keeps its lead byte.
  EXPECT_EQ(decode(932, "a\x93"), u"a\u0093");
}

TEST(DecodeText, ShrinksLongInput) {
  std::string bytes(100, 'x');
  // 40 two-byte sequences replace the first 80 bytes, leaving 20 'x', so the result has 40 + 20 =
  // 60 units. A capacity under 100 shows the buffer is not left at the input size.
  for (int i = 0; i < 40; ++i) bytes.replace(i * 2, 2, "\xc3\xa9");
  std::u16string w = decode(kCodePageUtf8, bytes);
  EXPECT_EQ(w.size(), 60u);
  EXPECT_LT(w.capacity(), 100u);
}

TEST(AnsiConversions, TempSlotsAndFailures) {
  EXPECT_EQ(ansi_to_wide_temp(nullptr), nullptr);
  // Null gives null here, whereas ansi_to_wide returns an empty string for null.
  EXPECT_EQ(std::u16string(ansi_to_wide_temp("caf\xe9 \x80")), u"caf\u00e9 \u20ac");
  EXPECT_EQ(ansi_to_wide("x\x9c"), u"x\u0153");
  EXPECT_EQ(ansi_to_wide(nullptr), u"");
  EXPECT_STREQ(wide_to_ansi_temp(u"caf\u00e9 \u20ac"), "caf\xe9 \x80");
  // Characters outside the code page become '?'; a pair is one character.
  EXPECT_STREQ(wide_to_ansi_temp(u"a\u4e2d\U0001F600b"), "a??b");
  // A lone surrogate also becomes a single '?'.
  EXPECT_STREQ(wide_to_ansi_temp(u"\xd800z"), "?z");
  EXPECT_EQ(wide_to_ansi_temp(nullptr), nullptr);

  const char16_t* adopted = adopt_temp(u"mine");
  EXPECT_EQ(std::u16string(adopted), u"mine");
}

TEST(SizeText, Examples) {
  struct Case {
    bool allow_bytes;
    uint64_t size;
    const char16_t* expected;
  };
  // Units are powers of 1024 and digits are cut, not rounded, e.g. 1000/1024 = 0.976 shows as 0.97
  // and 1290000/1048576 = 1.2302 as 1.23. With allow_bytes set, two decimals appear below 10, one
  // below 100, none from 100 on, and GB is the largest unit (2^60 bytes shows as 1073741824 GB).
  // Without allow_bytes, sizes under 1000 bytes still go to kB, and one decimal is always shown.
  const Case cases[] = {
      {true, 0, u"0 bytes"},
      {true, 999, u"999 bytes"},
      {false, 999, u"0.9 kB"},
      {true, 1000, u"0.97 kB"},
      {true, 100000, u"97.6 kB"},
      {true, 1023999, u"999 kB"},
      {true, 1024000, u"0.97 MB"},
      {true, 1290000, u"1.23 MB"},
      {true, 1048575999, u"999 MB"},
      {true, 1048576000, u"0.97 GB"},
      {true, 5368709120, u"5.00 GB"},
      {true, 128849018880, u"120 GB"},
      {true, 1ULL << 60, u"1073741824 GB"},
      {true, UINT64_MAX, u"17179869183 GB"},
      {false, 0, u"0.0 kB"},
      {false, 1000, u"0.9 kB"},
      {false, 5368709120, u"5.0 GB"},
  };
  for (const auto& c : cases) {
    char16_t buf[64];
    char16_t* end = size_text(buf, c.allow_bytes, c.size);
    EXPECT_EQ(std::u16string(buf), c.expected) << c.size;
    EXPECT_EQ(*end, 0);
  }
}

TEST(SpeedText, TenthsAndSuffix) {
  char16_t buf[64];
  // 12600 / 1024 = 12.30, shown with one decimal as 12.3 kB/s.
  speed_text(buf, 12600);
  EXPECT_EQ(std::u16string(buf), u"12.3 kB/s");
  speed_text(buf, 0);
  EXPECT_EQ(std::u16string(buf), u"0.0 kB/s");
  char16_t* end = speed_text(buf, 5368709120);
  EXPECT_EQ(std::u16string(buf), u"5.0 GB/s");
  // The returned end is at the terminator: "5.0 GB/s" is 8 units.
  EXPECT_EQ(end - buf, 8);
}

TEST(DurationText, Examples) {
  struct Case {
    uint64_t seconds;
    const char16_t* expected;
  };
  // The smaller unit is rounded to nearest: 3629 s is 60.48 minutes and shows 1h 0m, while 3630 s
  // is 60.5 minutes and shows 1h 1m. In the same way 86399 s shows 24h 0m. From 6048000 s (10
  // weeks) on, the result is the infinity sign.
  const Case cases[] = {
      {0, u"0s"},          {59, u"59s"},           {60, u"1m 0s"},
      {3570, u"59m 30s"},  {3599, u"59m 59s"},     {3600, u"1h 0m"},
      {3629, u"1h 0m"},    {3630, u"1h 1m"},       {86399, u"24h 0m"},
      {86400, u"1d 0h"},   {604799, u"7d 0h"},     {604800, u"1w 0d"},
      {6047999, u"10w 0d"}, {6048000, u"\u221e"},  {UINT32_MAX, u"\u221e"},
      {(uint64_t{1} << 32) + 5, u"\u221e"},  // an estimate past 32 bits does not wrap to 5s
  };
  for (const auto& c : cases) {
    char16_t buf[32];
    char16_t* end = duration_text(buf, c.seconds);
    EXPECT_EQ(std::u16string(buf), c.expected) << c.seconds;
    EXPECT_EQ(static_cast<size_t>(end - buf), std::u16string(c.expected).size());
  }
}

class DateTextTest : public ::testing::Test {
 protected:
  // Fixes the time zone to UTC so date_text output does not depend on the host. TearDown puts back
  // the previous TZ or unsets it.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_;
  bool had_tz_ = false;
};

TEST_F(DateTextTest, CtimeFormAndInvalid) {
  char16_t buf[64];
  // 315626635 - 315532800 (the start of 1980) = 93835 s, which is 1 day plus 2:03:55. The ctime
  // form is 24 units with no newline.
  char16_t* end = date_text(buf, 315626635);
  EXPECT_EQ(std::u16string(buf), u"Wed Jan 02 02:03:55 1980");
  EXPECT_EQ(end - buf, 24);
  date_text(buf, 0);
  EXPECT_EQ(std::u16string(buf), u"Thu Jan 01 00:00:00 1970");
  date_text(buf, -1);
  EXPECT_EQ(std::u16string(buf), u"invalid date");
  date_text(buf, INT64_MAX);
  // Times before 1970 or far too large both give "invalid date".
  EXPECT_EQ(std::u16string(buf), u"invalid date");
}

TEST(U16, Utf8Literal) { EXPECT_EQ(u16("d\xc3\xa9j\xc3\xa0"), u"d\u00e9j\u00e0"); }

}  // namespace
}  // namespace ke
