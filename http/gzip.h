// Gzip bodies: the member header (RFC 1952) is checked here; the compressed data is raw
// DEFLATE (RFC 1951), decoded by zlib's raw inflate into a buffer sized from the trailer.
//
// Pure functions; any thread. HTTP replies with Content-Encoding gzip and the compressed
// entries of language packs go through gunzip_body.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ke {

// The largest unpacked size gunzip_body accepts (from the member's ISIZE), so one reply
// never costs more than this much memory.
inline constexpr uint32_t kGunzipMaxSize = 262144;

// Results of inflate_raw besides 0 (success). Invalid data gives a negative code.
enum : int {
  kInflateOutputFull = 1,  // the output would exceed the capacity
  kInflateTruncated = 2,   // the input ends before the final block is complete
  kInflateInvalid = -1,    // bad block type, stored length, code lengths, codes or distance
  kInflateNoMemory = -2,
};

// Decodes raw DEFLATE data from `in` into `out` (capacity bytes). On 0, *produced is the
// number of bytes written and *used the number of input bytes the stream took (up to the
// end of its final block). Keeps no state between calls.
[[nodiscard]] int inflate_raw(uint8_t* out, size_t capacity, const uint8_t* in, size_t in_length,
                              size_t* produced, size_t* used);

// Unpacks one gzip member. Returns a new buffer (mem_alloc; the caller frees it with
// mem_free) holding *length unpacked bytes followed by one NUL, or null when the header is
// malformed, the trailer announces more than kGunzipMaxSize bytes, or the data does not
// decode within the announced size. The trailer's CRC-32 is not checked.
[[nodiscard]] uint8_t* gunzip_body(const uint8_t* data, size_t length, uint32_t* unpacked_length);

}  // namespace ke
