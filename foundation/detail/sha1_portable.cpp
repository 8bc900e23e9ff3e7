// Portable SHA-1 compression: 80 unrolled rounds over a 16-word rolling message schedule.
#include "foundation/detail/sha1_engines.h"

namespace ke::detail {
namespace {

// Used here with counts 1, 5 and 30.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_be(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

// W(i) extends the schedule in place: w[i & 15] becomes word i for i >= 16.
#define KE_SHA1_W(i) \
  (w[(i) & 15] = rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// Each round adds rotl(a, 5), the round function, the constant and the message word into e and
// rotates b by 30; callers rotate register roles instead of moving values. In KE_SHA1_W the
// offsets 13, 8 and 2 are i - 3, i - 8 and i - 14 modulo 16, so the 16-word ring always holds the
// last sixteen schedule words.
#define KE_SHA1_STEP(a, b, c, d, e, f, k, wi) \
  do {                                        \
    e += rotl(a, 5) + (f) + (k) + (wi);       \
    b = rotl(b, 30);                          \
  } while (0)
// F1 takes c where b is set and d elsewhere; F3 is the bitwise majority of b, c and d. The four
// constants are SHA-1's round constants.
#define KE_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define KE_F2(b, c, d) ((b) ^ (c) ^ (d))
#define KE_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define R0(a, b, c, d, e, i) KE_SHA1_STEP(a, b, c, d, e, KE_F1(b, c, d), 0x5A827999u, w[i])
#define R1(a, b, c, d, e, i) KE_SHA1_STEP(a, b, c, d, e, KE_F1(b, c, d), 0x5A827999u, KE_SHA1_W(i))
#define R2(a, b, c, d, e, i) KE_SHA1_STEP(a, b, c, d, e, KE_F2(b, c, d), 0x6ED9EBA1u, KE_SHA1_W(i))
#define R3(a, b, c, d, e, i) KE_SHA1_STEP(a, b, c, d, e, KE_F3(b, c, d), 0x8F1BBCDCu, KE_SHA1_W(i))
#define R4(a, b, c, d, e, i) KE_SHA1_STEP(a, b, c, d, e, KE_F2(b, c, d), 0xCA62C1D6u, KE_SHA1_W(i))
// Five rounds with the registers rotating, so no moves are needed.
#define KE_FIVE(R, i)          \
  R(a, b, c, d, e, (i));       \
  R(e, a, b, c, d, (i) + 1);   \
  R(d, e, a, b, c, (i) + 2);   \
  R(c, d, e, a, b, (i) + 3);   \
  R(b, c, d, e, a, (i) + 4)

void sha1_blocks_portable(uint32_t state[5], const uint8_t* data, size_t blocks) {
  uint32_t w[16];
  for (; blocks > 0; --blocks, data += 64) {
    for (int i = 0; i < 16; ++i) w[i] = load_be(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Rounds 0 to 15 read the loaded words; from round 16 each round extends the schedule. Round
    // 15 stands alone so rounds 16 to 19 continue the register rotation where it left off.
    KE_FIVE(R0, 0);
    KE_FIVE(R0, 5);
    KE_FIVE(R0, 10);
    R0(a, b, c, d, e, 15);
    R1(e, a, b, c, d, 16);
    R1(d, e, a, b, c, 17);
    R1(c, d, e, a, b, 18);
    R1(b, c, d, e, a, 19);
    KE_FIVE(R2, 20);
    KE_FIVE(R2, 25);
    KE_FIVE(R2, 30);
    KE_FIVE(R2, 35);
    KE_FIVE(R3, 40);
    KE_FIVE(R3, 45);
    KE_FIVE(R3, 50);
    KE_FIVE(R3, 55);
    KE_FIVE(R4, 60);
    KE_FIVE(R4, 65);
    KE_FIVE(R4, 70);
    KE_FIVE(R4, 75);
    // 80 rounds are a multiple of five, so the registers are back in their starting roles for the
    // feed-forward.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

}  // namespace ke::detail
