/*
 * Produces pseudo-random 32-bit numbers from one Mersenne Twister state shared by the whole
 * process. random_seed hashes the performance counter, process id, tick count and Unix time with
 * SHA-1 into five words. Those words, or the caller's own words given to random_seed_key, go
 * through mt_seed_by_array. mt_next hands out tempered state words and rebuilds the whole state
 * each time the position reaches kN. random_u32 seeds from the clock first if nothing has seeded
 * the state yet.
 */
#include "foundation/random.h"


#include <cstring>

#include "foundation/sha1.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace ke {
namespace {

constexpr size_t kN = 624;
constexpr size_t kM = 397;
constexpr uint32_t kMatrixA = 0x9908B0DFu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;

void mt_seed(Mt19937& mt, uint32_t s) {
  mt.state[0] = s;
  for (size_t i = 1; i < kN; ++i) {
    const uint32_t prev = mt.state[i - 1];
    mt.state[i] = 1812433253u * (prev ^ (prev >> 30)) + uint32_t(i);
  }
  // Setting index to kN makes the first mt_next rebuild the state before reading it; mt_next only
  // treats an index above kN as never seeded.
  mt.index = kN;
}

void mt_regenerate(Mt19937& mt) {
  uint32_t* s = mt.state;
  auto twist = [](uint32_t upper, uint32_t lower, uint32_t far) {
    const uint32_t y = (upper & kUpperMask) | (lower & kLowerMask);
    return far ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
  };
  size_t k = 0;
  for (; k < kN - kM; ++k) s[k] = twist(s[k], s[k + 1], s[k + kM]);
  // The far word wraps back to the start: for k = 300 it reads s[73], which was already rebuilt in
  // this pass.
  for (; k < kN - 1; ++k) s[k] = twist(s[k], s[k + 1], s[k + kM - kN]);
  s[kN - 1] = twist(s[kN - 1], s[0], s[kM - 1]);
  mt.index = 0;
}

// The process generator. Unlocked on purpose (see the header).
Mt19937 g_mt;

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Days from 1970-01-01 to the first of January of `year` (1970 ... 2099), every fourth
// year a leap year.
constexpr int64_t days_before_year(int64_t year) {
  // For 1973 this gives 3 * 365 + 4 / 4 = 1096 days, which counts the leap day of 1972.
  return (year - 1970) * 365 + (year - 1969) / 4;
}

}  // namespace

void mt_seed_by_array(Mt19937& mt, const uint32_t* key, size_t key_length) {
  mt_seed(mt, 19650218u);
  uint32_t* s = mt.state;
  size_t i = 1;
  size_t j = 0;
  // The loop runs max(kN, key_length) times, so every key word is mixed in at least once; a 5-word
  // key cycles j through 0 to 4.
  for (size_t k = (kN > key_length ? kN : key_length); k > 0; --k) {
    const uint32_t prev = s[i - 1];
    s[i] = (s[i] ^ ((prev ^ (prev >> 30)) * 1664525u)) + key[j] + uint32_t(j);
    ++i;
    ++j;
    // On wrapping, slot 0 is copied from the last word instead of being mixed, and i starts again
    // at 1.
    if (i >= kN) {
      s[0] = s[kN - 1];
      i = 1;
    }
    if (j >= key_length) j = 0;
  }
  for (size_t k = kN - 1; k > 0; --k) {
    const uint32_t prev = s[i - 1];
    s[i] = (s[i] ^ ((prev ^ (prev >> 30)) * 1566083941u)) - uint32_t(i);
    ++i;
    if (i >= kN) {
      s[0] = s[kN - 1];
      i = 1;
    }
  }
  // With s[0] nonzero, the state can never be all zero, whatever the key was.
  s[0] = 0x80000000u;
  mt.index = kN;
}

uint32_t mt_next(Mt19937& mt) {
  // The process generator is shared without a lock: read the position once, so that a
  // racing caller can repeat or skip a number but never index past the state.
  size_t i = mt.index;
  if (i >= kN) {
    if (i > kN) mt_seed(mt, 5489u);  // never seeded: the reference default
    mt_regenerate(mt);
    i = 0;
  }
  mt.index = i + 1;
  uint32_t y = mt.state[i];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

void random_seed_words(uint64_t perf_counter, uint32_t pid, uint32_t tick_ms,
                       uint32_t unix_time, uint32_t out[5]) {
  // Each word is stored little-endian, so the digest input is the same on any byte order.
  uint8_t record[20];
  put_le32(record, uint32_t(perf_counter));
  put_le32(record + 4, uint32_t(perf_counter >> 32));
  put_le32(record + 8, pid);
  put_le32(record + 12, tick_ms);
  put_le32(record + 16, unix_time);
  uint8_t digest[kSha1Size];
  sha1_digest(record, sizeof record, digest);
  for (int i = 0; i < 5; ++i) out[i] = get_le32(digest + 4 * i);
}

void random_seed() {
  uint32_t key[5];
  random_seed_words(system_perf_counter(), current_process_id(), uint32_t(clock_tick_ms()),
                    uint32_t(unix_time_now()), key);
  mt_seed_by_array(g_mt, key, 5);
}

void random_seed_key(const uint32_t* key, size_t key_length) {
  mt_seed_by_array(g_mt, key, key_length);
}

uint32_t random_u32() {
  // An index above kN is only seen before any seeding has happened.
  if (g_mt.index > kN) random_seed();
  return mt_next(g_mt);
}

int64_t unix_time_now() {
  // Years 1970 ... 2038 only; the every-fourth-year rule is exact over that range.
  static constexpr int64_t kFirstSecondOf2039 = days_before_year(2039) * 86400;
  const int64_t t = clock_unix_seconds();
  // The limit is 25202 days * 86400 = 2177452800 seconds; any time outside the range gives -1.
  if (t < 0 || t >= kFirstSecondOf2039) return -1;
  return t;
}

}  // namespace ke
