// SHA-1 (FIPS 180-1): piece hashes, info-hashes, DHT ids and tokens, random seeding.
//
// A context belongs to its caller; any thread may hash. The compression function is chosen
// once at run time: the CPU's SHA instructions when present, else the portable code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ke {

inline constexpr size_t kSha1Size = 20;

struct Sha1 {
  uint64_t count = 0;      // bytes absorbed so far
  uint32_t state[5] = {};  // chaining words
  uint8_t buffer[64] = {}; // the partial block (count % 64 bytes of it are in use)
};

void sha1_init(Sha1& ctx);
// Absorbs n bytes; n == 0 does nothing.
void sha1_update(Sha1& ctx, const void* bytes, size_t n);
// Writes the 20-byte digest (big-endian words). The context must be re-initialised before reuse.
void sha1_final(Sha1& ctx, uint8_t out[kSha1Size]);
// init, update and final in one call.
void sha1_digest(const void* bytes, size_t n, uint8_t out[kSha1Size]);

// Which compression function runs.
enum class Sha1Engine { kPortable, kShaNi };
[[nodiscard]] bool sha1_cpu_has_sha_ni();
[[nodiscard]] Sha1Engine sha1_engine();
// Forces an engine (tests, benchmarks). Asking for kShaNi on a CPU without it returns false
// and changes nothing. Not thread-safe against concurrent hashing: call before hashing starts.
bool sha1_set_engine(Sha1Engine engine);

}  // namespace ke
