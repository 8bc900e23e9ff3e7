/*
 * Keeps a 120-slot ring of upload and download rates filled from the engine, and maps those
 * samples onto a plot rectangle. drain feeds add, scale_top picks the vertical scale, and
 * speed_plot, x_of and y_of turn a sample's age and rate into pixels.
 */
#include "ui/detail_speed.h"

#include <algorithm>

#include "foundation/format.h"

namespace ke {

void SpeedHistory::drain() {
  // Every returned sample goes through add, so a batch of more than 120 leaves only its last 120.
  for (const RateSample& s : engine_rate_samples(&cursor_)) add(s);
}

void SpeedHistory::add(const RateSample& s) {
  up_[next_] = s.up;
  down_[next_] = s.down;
  // Wraps from 119 back to 0, so next_ always marks the oldest slot.
  next_ = (next_ + 1) % kSpeedSamples;
}

uint32_t SpeedHistory::scale_top() const {
  uint64_t top = 1024;
  for (int i = 0; i < kSpeedSamples; ++i) top = std::max<uint64_t>({top, up_[i], down_[i]});
  // Example: a largest sample of 1500 gives (1500 + 1023) / 1024 * 1024 = 2048; all zeros give
  // 1024. The cap, a multiple of 1024, keeps the rounding from overflowing 32 bits.
  return uint32_t(std::min<uint64_t>((top + 1023) / 1024 * 1024, 0xFFFFFC00u));
}

SpeedPlot speed_plot(int width, int height, int left_room, int bottom_room) {
  SpeedPlot p;
  p.left = std::max(30, left_room);
  p.top = 10;
  p.right = std::max(p.left + 1, width - 10);
  // Example: 400 x 200 with no extra room gives left 30, top 10, right 390, bottom 180; the max
  // guards keep at least one pixel in tiny boxes.
  p.bottom = std::max(p.top + 1, height - std::max(20, bottom_room));
  return p;
}

int SpeedPlot::x_of(int i) const {
  // 64-bit math avoids overflow. With left 30 and right 390, sample 60 lands at 30 + 360 * 60 /
  // 119 = 211.
  return left + int(int64_t(right - left) * i / (kSpeedSamples - 1));
}

int SpeedPlot::y_of(uint32_t rate, uint32_t top_value) const {
  if (top_value == 0) return bottom;
  rate = std::min(rate, top_value);
  // Example: bottom 180, top 10, rate 1024 on a 2048 scale gives 180 - 170 * 1024 / 2048 = 95;
  // larger rates are held at the top line.
  return bottom - int(int64_t(bottom - top) * rate / top_value);
}

std::u16string scale_label(uint32_t top_value) {
  // Integer division: a top of 2048 gives "2.0".
  return wformat_alloc(u"%d.0", top_value / 1024);
}

}  // namespace ke
