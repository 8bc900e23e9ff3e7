/*
 * Installs the hand-moved clock for its lifetime and moves both of its time bases together.
 */
#include "tests/support/fake_clock.h"

namespace ke::test {

FakeClock::FakeClock(int64_t unix_start, uint64_t tick_start)
    : unix_(unix_start), tick_(tick_start) {
  set_clock(this);
}

FakeClock::~FakeClock() { set_clock(nullptr); }

void FakeClock::advance_ms(uint64_t ms) {
  tick_ += ms;
  // Leftover milliseconds carry over: 600 then 500 adds one unix second and keeps 100.
  sub_second_ms_ += ms;
  unix_ += int64_t(sub_second_ms_ / 1000);
  sub_second_ms_ %= 1000;
}

}  // namespace ke::test
