// The log ring. Lines are built outside the lock (the one allocation an add makes) and
// swapped into their slot under it, so the replaced line is freed outside the lock too and
// the critical section is a few stores.

#include "foundation/logger.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "foundation/text.h"
#include "platform/clock.h"
#include "platform/local_time.h"

namespace ke {
namespace {

struct Logger {
  std::mutex lock;
  std::u16string lines[kLogLines];
  uint64_t ticks[kLogLines] = {};
  uint32_t pos = 0;    // the slot the next line goes to
  uint32_t count = 0;  // lines held, at most kLogLines
  // Local time of day (ms) and tick count taken together by log_init: a line's time of
  // day is start_day_ms + (its tick - start_tick).
  uint64_t start_day_ms = 0;
  uint64_t start_tick = 0;
  bool started = false;
  std::atomic<void (*)()> notify{nullptr};
  std::atomic<bool> pending{false};
  std::atomic<void (*)(std::u16string_view)> echo{nullptr};
};

Logger& logger() {
  static Logger l;
  return l;
}

// Lock held.
void take_start(Logger& l) {
  LocalTime now = local_time_now();
  l.start_tick = clock_tick_ms();
  l.start_day_ms = (uint64_t(now.hour) * 3600 + uint64_t(now.minute) * 60 + now.second) * 1000;
  l.started = true;
}

void add_line(std::u16string line) {
  Logger& l = logger();
  if (auto echo = l.echo.load(std::memory_order_acquire)) echo(line);
  uint64_t tick = clock_tick_ms();
  {
    std::lock_guard<std::mutex> hold(l.lock);
    // A log written before start-up's log_init is stamped from its first line.
    if (!l.started) take_start(l);
    l.lines[l.pos].swap(line);
    l.ticks[l.pos] = tick;
    l.pos = (l.pos + 1) % kLogLines;
    if (l.count < kLogLines) ++l.count;
  }
  // `line` now holds the replaced text and is freed here, outside the lock.
  auto notify = l.notify.load(std::memory_order_acquire);
  if (notify && !l.pending.exchange(true, std::memory_order_acq_rel)) notify();
}

}  // namespace

void log_init() {
  Logger& l = logger();
  std::lock_guard<std::mutex> hold(l.lock);
  take_start(l);
}

void log_text(std::u16string_view line) {
  add_line(std::u16string(line));
}

namespace detail {

void log_args(const char16_t* format, const FormatArg* args, size_t count) {
  char16_t area[kFormatTempChars];
  size_t n = wformat_args_n(area, kFormatTempChars, format, args, count);
  add_line(std::u16string(area, n));
}

void log_narrow_args(const char* format, const FormatArg* args, size_t count) {
  char area[kFormatTempChars];
  size_t n = format_args_n(area, kFormatTempChars, format, args, count);
  add_line(decode_text(kCodePageAnsi, area, ptrdiff_t(n)));
}

}  // namespace detail

std::u16string log_line(uint32_t i) {
  Logger& l = logger();
  std::lock_guard<std::mutex> hold(l.lock);
  if (i >= l.count) return {};
  uint32_t slot = (l.pos + kLogLines - l.count + i) % kLogLines;
  uint64_t seconds = (l.start_day_ms + (l.ticks[slot] - l.start_tick)) / 1000;
  char16_t stamp[32];
  size_t n = wformat_into(stamp, u"[%.2d:%.2d:%.2d]  ", uint32_t(seconds / 3600 % 24),
                          uint32_t(seconds / 60 % 60), uint32_t(seconds % 60));
  std::u16string out;
  out.reserve(n + l.lines[slot].size());
  out.append(stamp, n).append(l.lines[slot]);
  return out;
}

uint32_t log_count() {
  Logger& l = logger();
  std::lock_guard<std::mutex> hold(l.lock);
  return l.count;
}

void log_clear() {
  Logger& l = logger();
  std::u16string dropped[kLogLines];
  {
    std::lock_guard<std::mutex> hold(l.lock);
    for (uint32_t i = 0; i < kLogLines; ++i) l.lines[i].swap(dropped[i]);
    l.count = 0;
    l.pos = 0;
  }
}

void log_set_notify(void (*notify)()) {
  logger().notify.store(notify, std::memory_order_release);
}

void log_notify_done() {
  logger().pending.store(false, std::memory_order_release);
}

void log_set_echo(void (*echo)(std::u16string_view line)) {
  logger().echo.store(echo, std::memory_order_release);
}

}  // namespace ke
