// Small real torrents for tests that drive the engine through session/engine_api.h: the
// engine up without the network in a temporary folder, .torrent files written there and
// added, data files written on demand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text.h"
#include "session/engine_api.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torrent_builder.h"

namespace ke::test {

// The content of any torrent made here at `offset`, files back to back.
inline std::string torrent_content(uint64_t offset, size_t n) {
  return pattern_bytes(offset, n, 509);
}

// A .torrent in pieces of 16 KiB: one file named `name`, or (with several files) a folder
// `name` holding them; an "announce" key when `announce` is not empty.
inline std::string torrent_bytes(const std::string& name, const std::vector<TorrentFile>& files,
                                 const std::string& announce = {}) {
  TorrentSpec spec;
  spec.name = name;
  spec.files = files;
  spec.single = files.size() == 1;
  spec.announce = announce;
  return metainfo_over(spec, torrent_content(0, size_t(spec.total())));
}

// A single-file .torrent of any size whose data is never checked: pieces of 4 MiB (so
// that large sizes stay within the piece limit) with placeholder digests.
inline std::string placeholder_torrent_bytes(const std::string& name, uint64_t size,
                                             const std::string& announce) {
  TorrentSpec spec;
  spec.name = name;
  spec.files = {{name, size}};
  spec.single = true;
  spec.piece = 4 << 20;
  spec.announce = announce;
  return metainfo(spec, placeholder_hashes(spec));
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
    tmp.write(path, torrent_content(offset, size_t(size)));
  }
};

}  // namespace ke::test
