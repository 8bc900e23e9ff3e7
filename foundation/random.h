// The process-wide pseudo-random generator (MT19937, 32-bit output) and the engine's
// reading of the current time.
//
// One generator state for the whole process, without a lock: the network and GUI threads
// use it freely and an occasional interleaving only perturbs the sequence. Nothing that must
// be unpredictable to an attacker may use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ke {

// A generator state; the process uses one, tests may make their own.
struct Mt19937 {
  uint32_t state[624] = {};
  size_t index = 625;  // 625: never seeded
};

// The reference initialisation by array (19650218, then the two mixing passes).
void mt_seed_by_array(Mt19937& mt, const uint32_t* key, size_t key_length);
// The reference output function: regenerates the 624 words when used up, then tempers.
[[nodiscard]] uint32_t mt_next(Mt19937& mt);

// The five seed words made from a 20-byte record {perf counter (8), process id (4),
// tick count (4), unix time (4)}, little-endian, hashed with SHA-1 and read back as five
// little-endian words.
void random_seed_words(uint64_t perf_counter, uint32_t pid, uint32_t tick_ms,
                       uint32_t unix_time, uint32_t out[5]);
// Seeds the process generator from the current counters (once at start-up).
void random_seed();
// Seeds the process generator from a given key, so that a run's random choices repeat
// (tests of the policies that draw from it).
void random_seed_key(const uint32_t* key, size_t key_length);
// The next number of the process generator (seeds it first if nobody has).
[[nodiscard]] uint32_t random_u32();

// The current UTC time in whole seconds since 1970-01-01, read through the clock seam;
// -1 when the year lies outside 1970 ... 2038.
[[nodiscard]] int64_t unix_time_now();

}  // namespace ke
