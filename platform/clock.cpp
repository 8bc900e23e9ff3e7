/*
 * Backs the clock seam with clock_gettime: clock() reads through g_clock, which starts at the
 * static system clock and which set_clock repoints, falling back to that system clock when given
 * nullptr.
 */
#include "platform/clock.h"

#include <time.h>

namespace ke {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t unix_seconds() override { return system_unix_seconds(); }
  uint64_t tick_ms() override { return system_tick_ms(); }
};

SystemClock g_system_clock;
Clock* g_clock = &g_system_clock;

}  // namespace

Clock& clock() { return *g_clock; }
void set_clock(Clock* c) { g_clock = c ? c : &g_system_clock; }

int64_t system_unix_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

uint64_t system_tick_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds become whole milliseconds: 5 s and 250,000,000 ns give 5250, and any
  // sub-millisecond remainder is dropped.
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

uint64_t system_perf_counter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

}  // namespace ke
