/*
 * Checks parse_ipv4 against a table of accepted and rejected dotted quads, including its narrow,
 * string_view and char16_t inputs, and checks that format_ipv4 output parses back to the same
 * address.
 */
#include "net/ipv4.h"

#include <gtest/gtest.h>

namespace ke {
namespace {

struct ParseCase {
  const char* text;
  uint32_t address;
  bool valid;
};

TEST(Ipv4, ParseTable) {
  const ParseCase cases[] = {
      {"1.2.3.4", 0x01020304, true},
      {"0.0.0.0", 0, true},
      {"255.255.255.255", 0xFFFFFFFF, true},  // the number of a failure, told apart by valid
      {"001.002.003.000", 0x01020300, true},
      {" 1. +2.\t3.-0", 0x01020300, true},  // blanks and signs as in a signed decimal
      {"1.2.3", kIpv4Invalid, false},
      {"1.2.3.4.5", kIpv4Invalid, false},
      {"1.2.3.256", kIpv4Invalid, false},
      {"1.2.3.4x", kIpv4Invalid, false},
      {"1.2.3.4 ", kIpv4Invalid, false},
      {"1.2.-3.4", kIpv4Invalid, false},
      {"1..3.4", kIpv4Invalid, false},
      {"1.2.3.+", kIpv4Invalid, false},
      {"", kIpv4Invalid, false},
      {"99999999999999999999.1.1.1", kIpv4Invalid, false},  // no overflow into range
  };
  for (const ParseCase& c : cases) {
    // Seeded with the opposite of the expected flag, so the check below fails unless parse_ipv4
    // writes valid on every call.
    bool valid = !c.valid;
    EXPECT_EQ(parse_ipv4(c.text, &valid), c.address) << c.text;
    EXPECT_EQ(valid, c.valid) << c.text;
  }
  EXPECT_EQ(parse_ipv4(std::string_view("1.2.3.4567", 7)), 0x01020304u);  // bounded view
  bool valid = false;
  EXPECT_EQ(parse_ipv4(u"10.0.0.1", &valid), 0x0A000001u);
  EXPECT_TRUE(valid);
  EXPECT_EQ(parse_ipv4(u"10.0.0.\u0661", &valid), kIpv4Invalid);  // a non-ASCII digit
  EXPECT_FALSE(valid);
}

TEST(Ipv4, FormatRoundTrips) {
  char text[kIpv4TextSize];
  char16_t wide[kIpv4TextSize];
  for (uint32_t a : {0u, 0x01020304u, 0x0A00FF09u, 0x7F000001u, 0xFFFFFFFFu}) {
    format_ipv4(text, a);
    bool valid = false;
    EXPECT_EQ(parse_ipv4(text, &valid), a) << text;
    EXPECT_TRUE(valid);
    // Parsing the return value relies on format_ipv4 returning the buffer it filled, here the
    // char16_t one.
    EXPECT_EQ(parse_ipv4(format_ipv4(wide, a)), a);
  }
  EXPECT_STREQ(format_ipv4(text, 0xFFFFFFFF), "255.255.255.255");
  EXPECT_STREQ(format_ipv4(text, 0x0A000064), "10.0.0.100");
}

}  // namespace
}  // namespace ke
