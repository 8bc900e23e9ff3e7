// Builds gzip members for the tests with zlib's own compressor, optionally carrying the
// optional header fields (name, comment, extra field, header CRC).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace ke::test {

struct GzipFields {
  const char* name = nullptr;
  const char* comment = nullptr;
  std::string extra;
  bool header_crc = false;
};

inline std::string gzip_member(const std::string& data, const GzipFields& fields = {}) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
  gz_header h{};
  h.name = reinterpret_cast<Bytef*>(const_cast<char*>(fields.name));
  h.comment = reinterpret_cast<Bytef*>(const_cast<char*>(fields.comment));
  if (!fields.extra.empty()) {
    h.extra = reinterpret_cast<Bytef*>(const_cast<char*>(fields.extra.data()));
    h.extra_len = uInt(fields.extra.size());
  }
  h.hcrc = fields.header_crc;
  h.os = 3;
  deflateSetHeader(&z, &h);
  std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Replaces the trailer's ISIZE (the announced unpacked size).
inline std::string with_isize(std::string member, uint32_t size) {
  for (int i = 0; i < 4; ++i) member[member.size() - 4 + i] = char(size >> (8 * i));
  return member;
}

}  // namespace ke::test
