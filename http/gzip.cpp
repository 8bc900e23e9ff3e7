#include "http/gzip.h"

#include <zlib.h>

#include "foundation/memory.h"

namespace ke {

namespace {

// zlib's working memory goes through the engine allocator like everything else.
voidpf zlib_alloc(voidpf, uInt items, uInt size) {
  return mem_alloc(size_t(items) * size);
}
void zlib_free(voidpf, voidpf block) {
  mem_free(block);
}

// Gzip member header (RFC 1952).
constexpr uint8_t kFlagHcrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr size_t kFixedHeader = 10;
constexpr size_t kTrailer = 8;  // CRC-32, ISIZE
constexpr size_t kMinMember = 18;

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Skips a NUL-terminated field starting at *pos; false when the data ends first.
bool skip_zero_terminated(const uint8_t* data, size_t length, size_t* pos) {
  while (*pos < length) {
    if (data[(*pos)++] == 0) return true;
  }
  return false;
}

}  // namespace

int inflate_raw(uint8_t* out, size_t capacity, const uint8_t* in, size_t in_length,
                size_t* produced, size_t* used) {
  *produced = 0;
  *used = 0;
  // zlib counts in 32-bit units; nothing here comes near that.
  if (capacity > 0xFFFFFFFFu || in_length > 0xFFFFFFFFu) return kInflateNoMemory;
  z_stream z{};
  z.zalloc = zlib_alloc;
  z.zfree = zlib_free;
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return kInflateNoMemory;
  uint8_t unused;  // zlib wants an output pointer even for a capacity of 0
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = uInt(in_length);
  z.next_out = capacity ? out : &unused;
  z.avail_out = uInt(capacity);
  int rc = inflate(&z, Z_FINISH);
  int result;
  if (rc == Z_STREAM_END) {
    result = 0;
    *produced = z.total_out;
    *used = z.total_in;
  } else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
    result = kInflateInvalid;
  } else if (rc == Z_MEM_ERROR) {
    result = kInflateNoMemory;
  } else if (z.avail_out == 0) {
    result = kInflateOutputFull;  // more would have come with room to put it
  } else {
    result = kInflateTruncated;
  }
  inflateEnd(&z);
  return result;
}

uint8_t* gunzip_body(const uint8_t* data, size_t length, uint32_t* unpacked_length) {
  *unpacked_length = 0;
  if (length < kMinMember || data[0] != 0x1F || data[1] != 0x8B || data[2] != 8) return nullptr;
  uint8_t flags = data[3];
  size_t pos = kFixedHeader;
  if (flags & kFlagExtra) {
    size_t extra = size_t(data[pos]) | size_t(data[pos + 1]) << 8;  // pos + 2 <= 18
    pos += 2 + extra;
    if (pos >= length) return nullptr;
  }
  if ((flags & kFlagName) && !skip_zero_terminated(data, length, &pos)) return nullptr;
  if ((flags & kFlagComment) && !skip_zero_terminated(data, length, &pos)) return nullptr;
  if (flags & kFlagHcrc) pos += 2;
  if (pos + kTrailer >= length) return nullptr;  // no compressed data at all
  size_t compressed = length - kTrailer - pos;
  uint32_t size = read_le32(data + length - 4);
  if (size > kGunzipMaxSize) return nullptr;

  auto* out = static_cast<uint8_t*>(mem_alloc(size_t(size) + 1));
  out[size] = 0;
  size_t produced = 0, used = 0;
  if (inflate_raw(out, size, data + pos, compressed, &produced, &used) != 0) {
    mem_free(out);
    return nullptr;
  }
  out[produced] = 0;
  *unpacked_length = uint32_t(produced);
  return out;
}

}  // namespace ke
