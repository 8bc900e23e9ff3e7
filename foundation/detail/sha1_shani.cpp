// SHA-1 compression with the x86 SHA extensions. Four rounds per sha1rnds4; the message
// schedule runs three groups ahead with sha1msg1 / xor / sha1msg2.
#include <cpuid.h>
#include <immintrin.h>

#include "foundation/detail/sha1_engines.h"

namespace ke::detail {

bool cpu_has_sha_ni() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 7 is queried only when the CPU reports it; SSE4.1 and SSSE3 come from leaf 1, SHA from
  // leaf 7's ebx.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, a, b, c, d);
  const bool sse41 = (c & bit_SSE4_1) != 0;
  const bool ssse3 = (c & bit_SSSE3) != 0;
  __cpuid_count(7, 0, a, b, c, d);
  const bool sha = (b & bit_SHA) != 0;
  return sse41 && ssse3 && sha;
}

// One group of four rounds. G is the group number (0 ... 19): it picks the message word
// register and the round function, and which schedule steps are still due.
#define KE_SHA_GROUP(G, M_CUR, M_NEXT, M_2, M_3, E_CUR, E_NEXT)      \
  do {                                                               \
    if ((G) == 0)                                                    \
      E_CUR = _mm_add_epi32(E_CUR, M_CUR);                           \
    else                                                             \
      E_CUR = _mm_sha1nexte_epu32(E_CUR, M_CUR);                     \
    E_NEXT = abcd;                                                   \
    if ((G) >= 3 && (G) <= 18) M_NEXT = _mm_sha1msg2_epu32(M_NEXT, M_CUR); \
    abcd = _mm_sha1rnds4_epu32(abcd, E_CUR, (G) / 5);                \
    if ((G) >= 1 && (G) <= 16) M_3 = _mm_sha1msg1_epu32(M_3, M_CUR); \
    if ((G) >= 2 && (G) <= 17) M_2 = _mm_xor_si128(M_2, M_CUR);      \
  } while (0)

__attribute__((target("sha,sse4.1,ssse3"))) void sha1_blocks_sha_ni(uint32_t state[5],
                                                                    const uint8_t* data,
                                                                    size_t blocks) {
  // Reverses all 16 bytes of a load, turning four loaded words into big-endian values with word 0
  // in the highest lane, the order sha1rnds4 works in.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  // Reverses the four words so A sits in the highest lane; E likewise sits alone in the highest
  // lane of e0.
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  __m128i e1;

  for (; blocks > 0; --blocks, data += 64) {
    // Saved for the feed-forward after the 80 rounds.
    const __m128i abcd_save = abcd;
    const __m128i e0_save = e0;
    const auto* p = reinterpret_cast<const __m128i*>(data);
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(p + 0), mask);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), mask);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), mask);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), mask);

    // Message registers rotate through m0 to m3 and the E registers alternate between e0 and e1,
    // so each group's arguments shift by one. Group 0 adds E to its words directly; later groups
    // use sha1nexte, which derives E from the A saved by the previous group. The bounds on G drop
    // schedule steps that would only feed groups past 19, and G / 5 selects the round function and
    // constant for each 20 rounds.
    KE_SHA_GROUP(0, m0, m1, m2, m3, e0, e1);
    KE_SHA_GROUP(1, m1, m2, m3, m0, e1, e0);
    KE_SHA_GROUP(2, m2, m3, m0, m1, e0, e1);
    KE_SHA_GROUP(3, m3, m0, m1, m2, e1, e0);
    KE_SHA_GROUP(4, m0, m1, m2, m3, e0, e1);
    KE_SHA_GROUP(5, m1, m2, m3, m0, e1, e0);
    KE_SHA_GROUP(6, m2, m3, m0, m1, e0, e1);
    KE_SHA_GROUP(7, m3, m0, m1, m2, e1, e0);
    KE_SHA_GROUP(8, m0, m1, m2, m3, e0, e1);
    KE_SHA_GROUP(9, m1, m2, m3, m0, e1, e0);
    KE_SHA_GROUP(10, m2, m3, m0, m1, e0, e1);
    KE_SHA_GROUP(11, m3, m0, m1, m2, e1, e0);
    KE_SHA_GROUP(12, m0, m1, m2, m3, e0, e1);
    KE_SHA_GROUP(13, m1, m2, m3, m0, e1, e0);
    KE_SHA_GROUP(14, m2, m3, m0, m1, e0, e1);
    KE_SHA_GROUP(15, m3, m0, m1, m2, e1, e0);
    KE_SHA_GROUP(16, m0, m1, m2, m3, e0, e1);
    KE_SHA_GROUP(17, m1, m2, m3, m0, e1, e0);
    KE_SHA_GROUP(18, m2, m3, m0, m1, e0, e1);
    KE_SHA_GROUP(19, m3, m0, m1, m2, e1, e0);

    // e0 holds the A saved before the last group; sha1nexte turns it into the new E and adds the
    // saved E, while abcd is added lane by lane.
    e0 = _mm_sha1nexte_epu32(e0, e0_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }

  // Restores the state's word order; E comes from the highest lane of e0.
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

}  // namespace ke::detail
