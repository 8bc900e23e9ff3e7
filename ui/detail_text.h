// Cell texts the detail pages share: numbers, sizes, speeds and durations, each with the
// rule that a zero (or a speed below 100 B/s) shows as an empty cell. GUI thread.
#pragma once

#include <cstdint>
#include <string>

namespace ke {

// Speeds below this show as an empty cell.
inline constexpr uint32_t kShownSpeedFloor = 100;

[[nodiscard]] std::u16string number_text(int64_t n);           // "%d"
[[nodiscard]] std::u16string number_or_empty(int64_t n);       // "%d", empty for 0
[[nodiscard]] std::u16string tenths_text(uint32_t permille);   // "%:.1d"
[[nodiscard]] std::u16string size_cell(uint64_t size, bool bytes_form);
[[nodiscard]] std::u16string size_or_empty(uint64_t size);     // no bytes form
[[nodiscard]] std::u16string speed_cell(uint64_t rate);
[[nodiscard]] std::u16string speed_or_empty(uint64_t rate);    // empty below the floor
[[nodiscard]] std::u16string duration_cell(uint64_t seconds);
[[nodiscard]] std::u16string duration_or_empty(uint64_t seconds);

// <0, 0, >0 for two numbers.
template <class T>
[[nodiscard]] constexpr int three_way(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace ke
