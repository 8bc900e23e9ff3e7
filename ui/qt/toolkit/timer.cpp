/*
 * Forwards each QTimer timeout to the callback, and stops the timer the first time the callback
 * returns false.
 */
#include "ui/qt/toolkit/timer.h"

namespace ke {

Timer::Timer(QObject* owner, std::function<bool()> callback)
    : QObject(owner), callback_(std::move(callback)) {
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (!callback_()) timer_.stop();
  });
}

void Timer::start(int period_ms) {
  timer_.start(period_ms);
}

void Timer::stop() {
  timer_.stop();
}

}  // namespace ke
