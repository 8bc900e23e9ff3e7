/*
 * Tests the big-endian read and write helpers on a shared byte array, and the bit-reversing copy
 * with its lookup table, both out of place and in place.
 */
#include "foundation/endian.h"

#include <gtest/gtest.h>

namespace ke {
namespace {

TEST(Endian, ReadsAndWritesMostSignificantByteFirst) {
  const uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0xF5, 0x06, 0x07, 0x08};
  EXPECT_EQ(read_be32(b), 0x01020304u);
  // Reads at an odd offset, so the helpers need no alignment; bytes 3 and 4 give 0x04F5.
  EXPECT_EQ(read_be16(b + 3), 0x04F5u);
  EXPECT_EQ(read_be64(b), 0x01020304F5060708ull);
  uint8_t out[8] = {};
  write_be32(out, 0xA1B2C3D4u);
  write_be16(out + 4, 0xE5F6);
  EXPECT_EQ(read_be32(out), 0xA1B2C3D4u);
  EXPECT_EQ(out[0], 0xA1);
  EXPECT_EQ(read_be16(out + 4), 0xE5F6);
}

TEST(Endian, ReverseBitsCopy) {
  const uint8_t src[] = {0x01, 0xA0, 0x03, 0x0F, 0x00, 0xFF, 0x5A};
  const uint8_t want[] = {0x80, 0x05, 0xC0, 0xF0, 0x00, 0xFF, 0x5A};
  uint8_t dst[sizeof src];
  reverse_bits_copy(dst, src, sizeof src);
  for (size_t i = 0; i < sizeof src; ++i) EXPECT_EQ(dst[i], want[i]) << i;
  reverse_bits_copy(dst, dst, sizeof dst);  // in place, and its own inverse
  for (size_t i = 0; i < sizeof src; ++i) EXPECT_EQ(dst[i], src[i]) << i;
  // Every table entry reversed twice must come back to its index, over all 256 byte values.
  for (unsigned v = 0; v < 256; ++v) EXPECT_EQ(kReversedBits[kReversedBits[v]], v);
}

}  // namespace
}  // namespace ke
