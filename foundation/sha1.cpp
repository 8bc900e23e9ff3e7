/*
 * Implements streaming SHA-1 over a caller-owned context: sha1_init loads the standard initial
 * chaining words, sha1_update gathers input in the 64-byte buffer and hands whole blocks to the
 * compression function, and sha1_final pads and writes out the digest. The compression function is
 * a file-wide pointer, picked before main by CPU detection and changed only through
 * sha1_set_engine. Each block is compressed by whichever engine is current at that moment. A
 * context must go through init, any number of updates, then final once.
 */
#include "foundation/sha1.h"

#include <cstring>

#include "foundation/detail/sha1_engines.h"

namespace ke {
namespace {

using BlocksFn = void (*)(uint32_t state[5], const uint8_t* data, size_t blocks);

BlocksFn pick_default() {
  return detail::cpu_has_sha_ni() ? detail::sha1_blocks_sha_ni : detail::sha1_blocks_portable;
}

// Chosen once before main runs; only sha1_set_engine changes it afterwards.
BlocksFn g_blocks = pick_default();

}  // namespace

bool sha1_cpu_has_sha_ni() { return detail::cpu_has_sha_ni(); }

Sha1Engine sha1_engine() {
  // Compares the pointer itself, so the answer reflects any later sha1_set_engine call.
  return g_blocks == detail::sha1_blocks_sha_ni ? Sha1Engine::kShaNi : Sha1Engine::kPortable;
}

bool sha1_set_engine(Sha1Engine engine) {
  if (engine == Sha1Engine::kShaNi) {
    // Refusing here leaves the current engine in place, so a false result means nothing switched.
    if (!detail::cpu_has_sha_ni()) return false;
    g_blocks = detail::sha1_blocks_sha_ni;
  } else {
    g_blocks = detail::sha1_blocks_portable;
  }
  return true;
}

void sha1_init(Sha1& ctx) {
  ctx.count = 0;
  ctx.state[0] = 0x67452301u;
  ctx.state[1] = 0xEFCDAB89u;
  ctx.state[2] = 0x98BADCFEu;
  ctx.state[3] = 0x10325476u;
  ctx.state[4] = 0xC3D2E1F0u;
}

void sha1_update(Sha1& ctx, const void* bytes, size_t n) {
  if (n == 0) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Bytes already waiting in the buffer. For example, a count of 70 gives 6, so the first 58 new
  // bytes complete that block before whole blocks are taken straight from the input.
  size_t used = size_t(ctx.count & 63);
  ctx.count += n;
  if (used != 0) {
    const size_t take = 64 - used < n ? 64 - used : n;
    std::memcpy(ctx.buffer + used, p, take);
    p += take;
    n -= take;
    // Still short of a full block: everything is buffered and nothing is compressed yet.
    if (used + take < 64) return;
    g_blocks(ctx.state, ctx.buffer, 1);
  }
  if (n >= 64) {
    g_blocks(ctx.state, p, n / 64);
    // Skips only the whole blocks; the n & 63 bytes left over go to the buffer.
    p += n & ~size_t(63);
    n &= 63;
  }
  if (n != 0) std::memcpy(ctx.buffer, p, n);
}

void sha1_final(Sha1& ctx, uint8_t out[kSha1Size]) {
  const uint64_t bits = ctx.count * 8;
  size_t used = size_t(ctx.count & 63);
  // The 0x80 marker always fits, because used is at most 63 before this byte.
  ctx.buffer[used++] = 0x80;
  // Past byte 56 there is no room for the 8-byte length, so this block is zero-filled and
  // compressed and the length goes into one more block; 60 bytes in use lead to two final
  // compressions.
  if (used > 56) {
    std::memset(ctx.buffer + used, 0, 64 - used);
    g_blocks(ctx.state, ctx.buffer, 1);
    used = 0;
  }
  std::memset(ctx.buffer + used, 0, 56 - used);
  // The message length in bits, stored big-endian in the last 8 bytes as SHA-1 requires.
  for (int i = 0; i < 8; ++i) ctx.buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
  g_blocks(ctx.state, ctx.buffer, 1);
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = uint8_t(ctx.state[i] >> 24);
    out[4 * i + 1] = uint8_t(ctx.state[i] >> 16);
    out[4 * i + 2] = uint8_t(ctx.state[i] >> 8);
    out[4 * i + 3] = uint8_t(ctx.state[i]);
  }
}

void sha1_digest(const void* bytes, size_t n, uint8_t out[kSha1Size]) {
  Sha1 ctx;
  sha1_init(ctx);
  sha1_update(ctx, bytes, n);
  sha1_final(ctx, out);
}

}  // namespace ke
