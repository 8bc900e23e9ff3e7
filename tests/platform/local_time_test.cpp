/*
 * Checks conversion of Unix seconds to local and UTC calendar fields under fixed POSIX TZ strings,
 * and the round trip back through unix_from_local. The fixture records TZ in SetUp and restores or
 * removes it in TearDown. It calls tzset after each change so the C library rereads the zone.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "tests/support/fake_clock.h"

namespace ke {
namespace {

// Runs the test in a fixed time zone and restores the previous one.
class LocalTimeTest : public ::testing::Test {
 protected:
  void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalTimeTest, FieldsInFixedZones) {
  const struct {
    const char* zone;
    int64_t unix_seconds;
    // POSIX TZ offsets have the opposite sign: "XST-2" is two hours east, giving
    // utc_offset_seconds 7200. "YST5" gives -18000, which puts Unix 0 at 19:00 on 31 December
    // 1969. weekday counts Sunday as 0, so 1 January 1970 is 4.
    int year, month, day, hour, minute, second, weekday, offset;
  } cases[] = {
      {"UTC0", 0, 1970, 1, 1, 0, 0, 0, 4, 0},
      {"UTC0", 951782400, 2000, 2, 29, 0, 0, 0, 2, 0},  // leap day
      {"XST-2", 1700000000, 2023, 11, 15, 0, 13, 20, 3, 7200},
      {"YST5", 0, 1969, 12, 31, 19, 0, 0, 3, -18000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    use_zone(c.zone);
    LocalTime t;
    ASSERT_TRUE(local_time(c.unix_seconds, &t));
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
    EXPECT_EQ(t.weekday, c.weekday);
    EXPECT_EQ(t.utc_offset_seconds, c.offset);
    EXPECT_EQ(unix_from_local(t), c.unix_seconds);
  }
}

TEST_F(LocalTimeTest, NowFollowsTheClockSeamAndUtcIgnoresTheZone) {
  use_zone("XST-2");
  // While the FakeClock is in scope, local_time_now reads 1700000000: 00:13 in XST-2. utc_time
  // ignores TZ and gives 22:13 on the 14th for the same instant.
  test::FakeClock clock(1700000000);
  LocalTime now = local_time_now();
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.minute, 13);
  LocalTime utc;
  ASSERT_TRUE(utc_time(1700000000, &utc));
  EXPECT_EQ(utc.day, 14);
  EXPECT_EQ(utc.hour, 22);
  EXPECT_EQ(utc.utc_offset_seconds, 0);
}

}  // namespace
}  // namespace ke
