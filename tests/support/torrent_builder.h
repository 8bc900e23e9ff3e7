// Real .torrent files for tests: single- and multi-file torrents over chosen content, piece
// size, trackers and descriptive keys, written the way a maker writes them (keys sorted).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/sha1.h"
#include "tests/support/temp_dir.h"

namespace ke::test {

inline std::string bstr(std::string_view s) {
  return std::to_string(s.size()) + ":" + std::string(s);
}

struct TorrentFile {
  std::string path;  // inside the torrent's folder, '/'-separated
  uint64_t size = 0;
};

struct TorrentSpec {
  std::string name;
  std::vector<TorrentFile> files;
  bool single = false;  // one file named `name` (files[0] gives only its size), no folder
  uint64_t piece = 16384;
  // "announce"; when empty, the first tier's first URL (if any).
  std::string announce;
  // "announce-list", "comment" and "creation date", each when not empty (not 0).
  std::vector<std::vector<std::string>> tiers;
  std::string comment;
  int64_t created = 0;

  [[nodiscard]] uint64_t total() const {
    uint64_t n = 0;
    for (const TorrentFile& f : files) n += f.size;
    return n;
  }
};

// Content that is a function of its offset alone, so that any range of it can be written
// or hashed on its own; nearby pieces differ. Each fixture keeps its own `period`, which
// fixes its bytes (and so its info-hash).
inline char pattern_byte(uint64_t offset, uint64_t period) {
  return char(offset * 13 + offset / period);
}
inline std::string pattern_bytes(uint64_t offset, size_t n, uint64_t period) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = pattern_byte(offset + i, period);
  return s;
}

// The "pieces" value over `data`.
inline std::string piece_hashes(std::string_view data, uint64_t piece) {
  std::string hashes;
  for (size_t at = 0; at < data.size(); at += piece) {
    uint8_t digest[kSha1Size];
    sha1_digest(data.data() + at, size_t(std::min<uint64_t>(piece, data.size() - at)), digest);
    hashes.append(reinterpret_cast<const char*>(digest), kSha1Size);
  }
  return hashes;
}

// A "pieces" value of the right length for `spec` whose data is never checked.
inline std::string placeholder_hashes(const TorrentSpec& spec, char fill = '\x5a') {
  return std::string(size_t((spec.total() + spec.piece - 1) / spec.piece) * kSha1Size, fill);
}

// The .torrent of `spec` with the given "pieces" value.
inline std::string metainfo(const TorrentSpec& spec, const std::string& hashes) {
  std::string out = "d";
  const std::string& announce =
      spec.announce.empty() && !spec.tiers.empty() ? spec.tiers[0][0] : spec.announce;
  if (!announce.empty()) out += "8:announce" + bstr(announce);
  if (!spec.tiers.empty()) {
    out += "13:announce-listl";
    for (const auto& tier : spec.tiers) {
      out += "l";
      for (const std::string& url : tier) out += bstr(url);
      out += "e";
    }
    out += "e";
  }
  if (!spec.comment.empty()) out += "7:comment" + bstr(spec.comment);
  if (spec.created != 0) out += "13:creation datei" + std::to_string(spec.created) + "e";
  out += "4:infod";
  if (spec.single) {
    out += "6:lengthi" + std::to_string(spec.total()) + "e";
  } else {
    out += "5:filesl";
    for (const TorrentFile& f : spec.files) {
      out += "d6:lengthi" + std::to_string(f.size) + "e4:pathl";
      size_t start = 0;
      for (size_t slash; (slash = f.path.find('/', start)) != std::string::npos; start = slash + 1)
        out += bstr(std::string_view(f.path).substr(start, slash - start));
      out += bstr(std::string_view(f.path).substr(start)) + "ee";
    }
    out += "e";
  }
  return out + "4:name" + bstr(spec.name) + "12:piece lengthi" + std::to_string(spec.piece) +
         "e6:pieces" + bstr(hashes) + "ee";
}

// The .torrent of `spec` over its content `data` (every file's bytes, one after the other).
inline std::string metainfo_over(const TorrentSpec& spec, std::string_view data) {
  return metainfo(spec, piece_hashes(data, spec.piece));
}

// Writes `data` (as for metainfo_over) where a torrent saved in `folder` of tmp keeps its
// files: "<folder>/<path>" each.
inline void write_files(const TempDir& tmp, const std::string& folder, const TorrentSpec& spec,
                        std::string_view data) {
  uint64_t at = 0;
  for (const TorrentFile& f : spec.files) {
    tmp.write(folder + "/" + f.path, std::string(data.substr(size_t(at), size_t(f.size))));
    at += f.size;
  }
}

// A single-file torrent over bytes held in memory.
inline std::string make_torrent(const std::string& name, const std::string& data,
                                const std::string& tracker = "http://127.0.0.1:9/announce",
                                uint64_t piece = 16384) {
  TorrentSpec spec;
  spec.name = name;
  spec.files = {{name, data.size()}};
  spec.single = true;
  spec.piece = piece;
  spec.announce = tracker;
  return metainfo_over(spec, data);
}

}  // namespace ke::test
