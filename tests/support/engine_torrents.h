// Small real torrents for tests that drive the engine through session/engine_api.h: the
// engine up without the network in a temporary folder, .torrent files written there and
// added, data files written on demand.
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

struct TorrentFile {
  std::string path;  // inside the torrent's folder
  uint64_t size;
};

// The content byte at `offset` of any torrent made here.
inline char torrent_byte(uint64_t offset) {
  return char(offset * 13 + offset / 509);
}

// A .torrent in pieces of 16 KiB: one file named `name`, or (with several files) a folder
// `name` holding them; an "announce" key when `announce` is not empty.
inline std::string torrent_bytes(const std::string& name, const std::vector<TorrentFile>& files,
                                 const std::string& announce = {}) {
  constexpr uint64_t kPiece = 16384;
  uint64_t total = 0;
  for (const TorrentFile& f : files) total += f.size;
  std::string hashes;
  std::string piece;
  for (uint64_t at = 0; at < total; at += kPiece) {
    piece.resize(size_t(std::min(kPiece, total - at)));
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = torrent_byte(at + i);
    uint8_t digest[kSha1Size];
    sha1_digest(piece.data(), piece.size(), digest);
    hashes.append(reinterpret_cast<const char*>(digest), kSha1Size);
  }
  auto str = [](const std::string& s) { return std::to_string(s.size()) + ":" + s; };
  std::string info = "d";
  if (files.size() == 1) {
    info += "6:lengthi" + std::to_string(files[0].size) + "e";
  } else {
    info += "5:filesl";
    for (const TorrentFile& f : files)
      info += "d6:lengthi" + std::to_string(f.size) + "e4:pathl" + str(f.path) + "ee";
    info += "e";
  }
  info += "4:name" + str(name) + "12:piece lengthi16384e6:pieces" + str(hashes) + "e";
  std::string top = "d";
  if (!announce.empty()) top += "8:announce" + str(announce);
  return top + "4:info" + info + "e";
}

// A single-file .torrent of any size whose data is never checked: pieces of 4 MiB (so
// that large sizes stay within the piece limit) with placeholder digests.
inline std::string placeholder_torrent_bytes(const std::string& name, uint64_t size,
                                             const std::string& announce) {
  constexpr uint64_t kPiece = 4 << 20;
  auto str = [](const std::string& s) { return std::to_string(s.size()) + ":" + s; };
  const std::string hashes(size_t((size + kPiece - 1) / kPiece) * 20, '\x5a');
  return "d8:announce" + str(announce) + "4:infod6:lengthi" + std::to_string(size) + "e4:name" +
         str(name) + "12:piece lengthi" + std::to_string(kPiece) + "e6:pieces" + str(hashes) + "ee";
}

// The engine without the network, started for each test and stopped after it.
class EngineTorrentsTest : public TempDirTest {
 protected:
  void SetUp() override {
    EngineConfig config;
    config.network = false;
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  }
  void TearDown() override { engine_stop(); }

  // Writes `name`.torrent and adds it, saved in the temporary folder. With `seed` every
  // piece counts as verified.
  TorrentId add(const std::string& name, const std::vector<TorrentFile>& files, bool seed = false,
                const std::string& announce = {}) {
    tmp.write(name + ".torrent", torrent_bytes(name, files, announce));
    AddOptions options;
    options.save_path = tmp.wpath();
    options.seed = seed;
    TorrentId id{};
    std::u16string error;
    EXPECT_TRUE(engine_add_torrent(tmp.wfile(name + ".torrent"), options, &id, &error))
        << wide_to_utf8(error);
    return id;
  }

  // Writes the content of a file of a torrent at `offset` in its range to path (relative to
  // the temporary folder).
  void write_data(const std::string& path, uint64_t offset, uint64_t size) {
    std::string bytes(size_t(size), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = torrent_byte(offset + i);
    tmp.write(path, bytes);
  }
};

}  // namespace ke::test
