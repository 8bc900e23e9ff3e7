// The two SHA-1 compression functions. Each absorbs `blocks` consecutive 64-byte blocks into
// the five chaining words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ke::detail {

void sha1_blocks_portable(uint32_t state[5], const uint8_t* data, size_t blocks);
// Only on a CPU with the SHA extensions and SSE4.1 (see sha1_cpu_has_sha_ni).
void sha1_blocks_sha_ni(uint32_t state[5], const uint8_t* data, size_t blocks);
[[nodiscard]] bool cpu_has_sha_ni();

}  // namespace ke::detail
