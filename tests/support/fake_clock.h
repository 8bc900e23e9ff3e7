// A clock that tests move by hand. Installs itself on construction, restores the system
// clock on destruction.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace ke::test {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t unix_start = 1700000000, uint64_t tick_start = 1000000);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  int64_t unix_seconds() override { return unix_.load(); }
  uint64_t tick_ms() override { return tick_.load(); }

  // Moves both clocks forward.
  void advance_ms(uint64_t ms);
  void advance_seconds(int64_t s) { advance_ms(uint64_t(s) * 1000); }
  void set_unix(int64_t s) { unix_ = s; }

 private:
  std::atomic<int64_t> unix_;
  std::atomic<uint64_t> tick_;
  uint64_t sub_second_ms_ = 0;
};

}  // namespace ke::test
