// Real .torrent files for the add and properties tests: a multi-file torrent with tracker
// tiers written into a temporary folder, its content, and an engine brought up without the
// network (the add operation and the properties need no peers).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/sha1.h"
#include "foundation/text.h"
#include "session/engine_api.h"
#include "tests/support/temp_dir.h"

namespace ke::test {

struct TorrentFileSpec {
  std::string name = "Movie";
  std::vector<std::pair<std::string, size_t>> files;  // path inside the torrent, size
  std::vector<std::vector<std::string>> tiers;
  size_t piece = 16384;
  bool single = false;  // one file named `name` (files[0] gives only its size)
};

// The byte at `offset` of the torrent's content (files back to back).
inline char content_byte(size_t offset) {
  return char(offset * 13 + offset / 1021);
}
inline std::string content(size_t offset, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = content_byte(offset + i);
  return s;
}

inline std::string bstr(const std::string& s) {
  return std::to_string(s.size()) + ":" + s;
}

inline std::string torrent_bytes(const TorrentFileSpec& spec) {
  size_t total = 0;
  std::string files = "l";
  for (const auto& [path, size] : spec.files) {
    files += "d6:lengthi" + std::to_string(size) + "e4:pathl" + bstr(path) + "ee";
    total += size;
  }
  files += "e";
  std::string hashes;
  for (size_t at = 0; at < total; at += spec.piece) {
    const std::string data = content(at, std::min(spec.piece, total - at));
    uint8_t digest[kSha1Size];
    sha1_digest(data.data(), data.size(), digest);
    hashes.append(reinterpret_cast<const char*>(digest), kSha1Size);
  }
  std::string out = "d";
  if (!spec.tiers.empty()) {
    out += "8:announce" + bstr(spec.tiers[0][0]) + "13:announce-listl";
    for (const auto& tier : spec.tiers) {
      out += "l";
      for (const std::string& url : tier) out += bstr(url);
      out += "e";
    }
    out += "e";
  }
  const std::string layout =
      spec.single ? "6:lengthi" + std::to_string(total) + "e" : "5:files" + files;
  out += "4:infod" + layout + "4:name" + bstr(spec.name) + "12:piece lengthi" +
         std::to_string(spec.piece) + "e6:pieces" + bstr(hashes) + "ee";
  return out;
}

// Writes the file's data where a torrent saved in `folder` keeps it.
inline void write_content(const TempDir& tmp, const std::string& folder,
                          const TorrentFileSpec& spec) {
  size_t at = 0;
  for (const auto& [path, size] : spec.files) {
    tmp.write(folder + "/" + path, content(at, size));
    at += size;
  }
}

// The engine without the network, no settings folder (nothing is written but the data).
class EngineAddTest : public TempDirTest {
 protected:
  void SetUp() override {
    EngineConfig config;
    config.network = false;
    config.settings = {{"torrents_start_stopped", "1"}};
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  }
  void TearDown() override {
    engine_set_add_answers({});
    engine_stop();
  }
};

}  // namespace ke::test
