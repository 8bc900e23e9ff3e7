// Big-endian integer access for wire formats, and the bit-order conversion of piece
// bitfields between memory order (piece i at bit i % 8 counted from the lowest) and wire
// order (highest bit first). Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ke {

[[nodiscard]] inline uint32_t read_be32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

[[nodiscard]] inline uint16_t read_be16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] << 8 | b[1]);
}

[[nodiscard]] inline uint64_t read_be64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint64_t(read_be32(b)) << 32 | read_be32(b + 4);
}

inline void write_be32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

inline void write_be16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}

inline void write_be64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  write_be32(b, uint32_t(v >> 32));
  write_be32(b + 4, uint32_t(v));
}

// Bit-reversed byte values: kReversedBits[0x01] == 0x80, kReversedBits[0x0F] == 0xF0.
extern const std::array<uint8_t, 256> kReversedBits;

// Copies n bytes, each with its bit order reversed. Serves both directions; dst may equal src.
void reverse_bits_copy(void* dst, const void* src, size_t n);

}  // namespace ke
