/*
 * Converts between Unix seconds and calendar fields with the C library's reentrant localtime_r,
 * gmtime_r and mktime; broken_down serves both the local and the UTC direction, and fill maps
 * struct tm's conventions onto LocalTime.
 */
#include "platform/local_time.h"

#include <time.h>

#include "platform/clock.h"

namespace ke {
namespace {

void fill(const tm& t, LocalTime* out) {
  // tm counts years from 1900 and months from 0, so tm_mon 0 becomes month 1.
  out->year = t.tm_year + 1900;
  out->month = t.tm_mon + 1;
  out->day = t.tm_mday;
  out->hour = t.tm_hour;
  out->minute = t.tm_min;
  out->second = t.tm_sec;
  out->weekday = t.tm_wday;
  out->yearday = t.tm_yday;
  // tm_gmtoff is seconds east of UTC; gmtime_r leaves it 0.
  out->utc_offset_seconds = int(t.tm_gmtoff);
}

// Breaks a Unix time down with localtime_r or gmtime_r.
bool broken_down(tm* (*convert)(const time_t*, tm*), int64_t unix_seconds, LocalTime* out) {
  *out = LocalTime{};
  time_t when = time_t(unix_seconds);
  tm t{};
  if (!convert(&when, &t)) return false;
  fill(t, out);
  return true;
}

}  // namespace

bool local_time(int64_t unix_seconds, LocalTime* out) {
  return broken_down(localtime_r, unix_seconds, out);
}

LocalTime local_time_now() {
  LocalTime t;
  (void)local_time(clock_unix_seconds(), &t);
  return t;
}

bool utc_time(int64_t unix_seconds, LocalTime* out) {
  return broken_down(gmtime_r, unix_seconds, out);
}

int64_t unix_from_local(const LocalTime& lt) {
  tm t{};
  t.tm_year = lt.year - 1900;
  t.tm_mon = lt.month - 1;
  t.tm_mday = lt.day;
  t.tm_hour = lt.hour;
  t.tm_min = lt.minute;
  t.tm_sec = lt.second;
  // tm_isdst -1 lets mktime decide whether daylight saving applies; mktime also normalizes
  // out-of-range fields, so day 32 of month 1 becomes the first day of the next month.
  t.tm_isdst = -1;
  time_t r = mktime(&t);
  return r == time_t(-1) ? -1 : int64_t(r);
}

}  // namespace ke
