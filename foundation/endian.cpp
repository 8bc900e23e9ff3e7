/*
 * Builds at compile time a 256-entry table of bit-reversed byte values and uses it to convert
 * piece bitfields byte by byte.
 */
#include "foundation/endian.h"

namespace ke {
namespace {

constexpr std::array<uint8_t, 256> make_reversed() {
  std::array<uint8_t, 256> t{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    // Bit b of v moves to bit 7 - b: 0x06 (bits 1 and 2) becomes 0x60.
    for (int bit = 0; bit < 8; ++bit)
      if (v & (1u << bit)) r |= 0x80u >> bit;
    t[v] = uint8_t(r);
  }
  return t;
}

}  // namespace

constexpr std::array<uint8_t, 256> kReversedBits = make_reversed();

void reverse_bits_copy(void* dst, const void* src, size_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  // Each byte maps on its own, so applying the copy twice gives back the input.
  for (size_t i = 0; i < n; ++i) d[i] = kReversedBits[s[i]];
}

}  // namespace ke
