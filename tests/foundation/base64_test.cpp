/*
 * Checks base64_encode on fixed inputs: the empty case, one- and two-byte tails padded with '=',
 * and bytes containing NUL passed by explicit length.
 */
#include "foundation/base64.h"

#include <gtest/gtest.h>

namespace ke {
namespace {

TEST(Base64, PadsTheLastGroup) {
  const struct {
    const char* in;
    size_t n;
    const char* out;
  } cases[] = {
      {"", 0, ""},
      {"M", 1, "TQ=="},
      {"Ma", 2, "TWE="},
      {"Man", 3, "TWFu"},
      {"user:pass", 9, "dXNlcjpwYXNz"},
      {"\xff\xfe\x00\x01", 4, "//4AAQ=="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in, c.n), c.out) << c.in;
}

}  // namespace
}  // namespace ke
