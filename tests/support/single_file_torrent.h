// A single-file .torrent over bytes held in memory, for tests that need a real metainfo
// file and nothing more.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "foundation/sha1.h"

namespace ke::test {

inline std::string bstr(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

inline std::string make_torrent(const std::string& name, const std::string& data,
                                const std::string& tracker = "http://127.0.0.1:9/announce",
                                size_t piece = 16384) {
  std::string hashes;
  for (size_t at = 0; at < data.size(); at += piece) {
    uint8_t digest[kSha1Size];
    sha1_digest(data.data() + at, std::min(piece, data.size() - at), digest);
    hashes.append(reinterpret_cast<const char*>(digest), kSha1Size);
  }
  return "d8:announce" + bstr(tracker) + "4:infod6:lengthi" + std::to_string(data.size()) +
         "e4:name" + bstr(name) + "12:piece lengthi" + std::to_string(piece) + "e6:pieces" +
         bstr(hashes) + "ee";
}

}  // namespace ke::test
