/*
 * Checks that the Mersenne Twister generator, seeded from a four-word array, reproduces known
 * outputs. It also checks that the seed words change when either of the first two arguments of
 * random_seed_words changes but repeat for equal inputs, and that unix_time_now passes a faked
 * clock through only inside a fixed range.
 */
#include "foundation/random.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace ke {
namespace {

TEST(Mt19937, MatchesTheReferenceOutput) {
  const uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
  Mt19937 mt;
  mt_seed_by_array(mt, key, 4);
  const uint32_t first[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
  for (uint32_t want : first) EXPECT_EQ(mt_next(mt), want);
  // The reference listing's 1000th output: crosses the regeneration of the state.
  uint32_t v = 0;
  // Starts at 5 because five outputs were already taken, so after the loop v holds the 1000th
  // output.
  for (int i = 5; i < 1000; ++i) v = mt_next(mt);
  EXPECT_EQ(v, 3460025646u);
}

TEST(RandomSeed, DiffersWithProcessIdAndCounter) {
  uint32_t a[5], b[5], c[5], again[5];
  // b and c each differ from a in only one argument, and again repeats a's inputs, so equal inputs
  // must give equal words.
  random_seed_words(1000, 42, 5000, 1700000000, a);
  random_seed_words(1000, 43, 5000, 1700000000, b);
  random_seed_words(1001, 42, 5000, 1700000000, c);
  random_seed_words(1000, 42, 5000, 1700000000, again);
  EXPECT_NE(a[0], b[0]);
  EXPECT_NE(a[0], c[0]);
  EXPECT_EQ(a[0], again[0]);
  EXPECT_EQ(a[4], again[4]);
}

TEST(UnixTimeNow, CoversYears1970To2038) {
  test::FakeClock clock;
  const struct {
    int64_t clock;
    int64_t want;
  } cases[] = {
      {0, 0},
      {951868800, 951868800},     // 2000-03-01 00:00:00
      {2177452799, 2177452799},   // 2038-12-31 23:59:59
      {2177452800, -1},           // 2039-01-01 00:00:00
      {2200000000, -1},           // 2039-09-18
      {-1, -1},                   // 1969
  };
  // Clock values from 0 through 2177452799 come back unchanged, while negative values and those
  // from 2177452800 up give -1.
  for (const auto& c : cases) {
    clock.set_unix(c.clock);
    EXPECT_EQ(unix_time_now(), c.want) << c.clock;
  }
}

}  // namespace
}  // namespace ke
