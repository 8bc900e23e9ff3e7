// The Speed page without Qt: the global rates of the last two minutes, one sample a second,
// and the geometry of their graph. The engine hands its samples over (engine_rate_samples)
// and every tick of the window takes them, whether or not the page is shown. GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "session/engine_api.h"

namespace ke {

inline constexpr int kSpeedSamples = 120;

class SpeedHistory {
 public:
  // Takes what the engine recorded since the last call and adds it.
  void drain();
  void add(const RateSample& s);
  // Sample i, 0 the oldest of the 120 (zeros before anything was recorded).
  [[nodiscard]] uint32_t up(int i) const { return up_[index(i)]; }
  [[nodiscard]] uint32_t down(int i) const { return down_[index(i)]; }
  // The top of the scale: the largest sample of both series, at least 1024, rounded up to
  // a multiple of 1024.
  [[nodiscard]] uint32_t scale_top() const;

 private:
  [[nodiscard]] size_t index(int i) const { return (next_ + size_t(i)) % kSpeedSamples; }
  std::array<uint32_t, kSpeedSamples> up_{};
  std::array<uint32_t, kSpeedSamples> down_{};
  size_t next_ = 0;  // where the next sample goes: the oldest one
  uint32_t cursor_ = 0;
};

// Where the graph draws in a box of width x height: the plot area inset 30 pixels left,
// 10 right, 10 top and 20 bottom, or more on the left and below when the scale labels or
// the caption need it (`left_room`, `bottom_room`: their sizes in the font used).
struct SpeedPlot {
  int left = 0, top = 0, right = 0, bottom = 0;
  // The x of sample i (0 the oldest at the left edge, the newest at the right).
  [[nodiscard]] int x_of(int i) const;
  // The y of a rate on a scale from 0 to top_value.
  [[nodiscard]] int y_of(uint32_t rate, uint32_t top_value) const;
};
[[nodiscard]] SpeedPlot speed_plot(int width, int height, int left_room = 0, int bottom_room = 0);
// The label at the top of the scale: "%d.0" with the scale's top in kB/s.
[[nodiscard]] std::u16string scale_label(uint32_t top_value);

// Colours, 0xRRGGBB.
inline constexpr uint32_t kSpeedBackground = 0x000040;
inline constexpr uint32_t kSpeedFrame = 0xC0C0FF;
inline constexpr uint32_t kSpeedUpload = 0xFF0000;
inline constexpr uint32_t kSpeedDownload = 0x00FF00;
inline constexpr int kSpeedCaption = 259;  // "Time (1 second step)"

}  // namespace ke
