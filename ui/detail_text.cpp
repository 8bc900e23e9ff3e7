/*
 * Formats numbers, sizes, speeds and durations as cell strings, the *_or_empty forms returning an
 * empty string for a zero or, for speeds, for a rate under kShownSpeedFloor.
 */
#include "ui/detail_text.h"

#include "foundation/format.h"
#include "foundation/text.h"

namespace ke {

namespace {
using Buffer = char16_t[64];
}  // namespace

std::u16string number_text(int64_t n) {
  return wformat_alloc(u"%Ld", n);
}

std::u16string number_or_empty(int64_t n) {
  // Only exactly 0 is blank; negative values still show.
  return n ? number_text(n) : std::u16string();
}

std::u16string tenths_text(uint32_t permille) {
  return wformat_alloc(u"%:.1d", permille);
}

std::u16string size_cell(uint64_t size, bool bytes_form) {
  Buffer b;
  size_text(b, bytes_form, size);
  return b;
}

std::u16string size_or_empty(uint64_t size) {
  return size ? size_cell(size, false) : std::u16string();
}

std::u16string speed_cell(uint64_t rate) {
  Buffer b;
  speed_text(b, rate);
  return b;
}

std::u16string speed_or_empty(uint64_t rate) {
  // Example: 99 gives an empty cell, 100 a speed text.
  return rate >= kShownSpeedFloor ? speed_cell(rate) : std::u16string();
}

std::u16string duration_cell(uint64_t seconds) {
  Buffer b;
  duration_text(b, seconds);
  return b;
}

std::u16string duration_or_empty(uint64_t seconds) {
  return seconds ? duration_cell(seconds) : std::u16string();
}

}  // namespace ke
