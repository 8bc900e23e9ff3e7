// Real .torrent files for the add and properties tests: a multi-file torrent with tracker
// tiers written into a temporary folder, its content, and an engine brought up without the
// network (the add operation and the properties need no peers).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/text.h"
#include "session/engine_api.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torrent_builder.h"

namespace ke::test {

// The content of the torrents made here, files back to back.
inline std::string content(uint64_t offset, size_t n) {
  return pattern_bytes(offset, n, 1021);
}

inline std::string torrent_bytes(const TorrentSpec& spec) {
  return metainfo_over(spec, content(0, size_t(spec.total())));
}

// Writes the files' data where a torrent saved in `folder` keeps it.
inline void write_content(const TempDir& tmp, const std::string& folder, const TorrentSpec& spec) {
  write_files(tmp, folder, spec, content(0, size_t(spec.total())));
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
