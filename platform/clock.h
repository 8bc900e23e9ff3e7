// The clock seam. Engine code reads wall time and tick counts only through here, so that
// tests can move time instead of sleeping (tests/support/fake_clock.h).
#pragma once
#include <cstdint>

namespace ke {

class Clock {
 public:
  virtual ~Clock() = default;
  // Current UTC time in whole seconds since 1970-01-01.
  [[nodiscard]] virtual int64_t unix_seconds() = 0;
  // Monotonic milliseconds since an arbitrary start (CLOCK_MONOTONIC).
  [[nodiscard]] virtual uint64_t tick_ms() = 0;
};

// The clock in force. Any thread.
[[nodiscard]] Clock& clock();
// Installs a clock (tests); nullptr restores the system clock. Not thread-safe against
// concurrent readers: install before starting threads.
void set_clock(Clock* c);

[[nodiscard]] inline int64_t clock_unix_seconds() { return clock().unix_seconds(); }
[[nodiscard]] inline uint64_t clock_tick_ms() { return clock().tick_ms(); }

// The system clock itself, bypassing the seam (for the seam's default and for seeding).
[[nodiscard]] int64_t system_unix_seconds();
[[nodiscard]] uint64_t system_tick_ms();
// A high-resolution counter (nanoseconds, monotonic), for seeding and benchmarks.
[[nodiscard]] uint64_t system_perf_counter();

}  // namespace ke
