// Local (time zone) calendar time. Engine code takes the moment from platform/clock.h
// and turns it into local fields here. Any thread.
#pragma once

#include <cstdint>

namespace ke {

struct LocalTime {
  int year = 1970;
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;   // 0..59
  int second = 0;   // 0..60 (leap second)
  int weekday = 4;  // 0 Sunday .. 6 Saturday
  int yearday = 0;  // 0..365
  int utc_offset_seconds = 0;  // east of UTC positive
};

// The local calendar fields of a Unix time. False (and 1970-01-01 00:00:00) when the
// system cannot represent it.
[[nodiscard]] bool local_time(int64_t unix_seconds, LocalTime* out);
// The same for the moment clock_unix_seconds() reports.
[[nodiscard]] LocalTime local_time_now();
// The UTC calendar fields of a Unix time (utc_offset_seconds 0).
[[nodiscard]] bool utc_time(int64_t unix_seconds, LocalTime* out);
// Unix time of local calendar fields (year..second; the others are ignored), or -1.
[[nodiscard]] int64_t unix_from_local(const LocalTime& t);

}  // namespace ke
