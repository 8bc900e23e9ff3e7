// The quiet add through the engine: where the data goes (a given folder as it is, the
// default folder, none at all), duplicates, merged trackers and the kept .torrent.
#include <gtest/gtest.h>

#include <string>

#include "foundation/text.h"
#include "net/engine.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_add.h"
#include "session/torrent_ops.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torrent_builder.h"

namespace ke {
namespace {

// A two-file torrent "Movie" (a.bin, b.bin) with the given announce list (one tier each).
std::string movie_torrent(const std::vector<std::string>& trackers) {
  test::TorrentSpec spec;
  spec.name = "Movie";
  spec.files = {{"a.bin", 100}, {"b.bin", 100}};
  for (const std::string& t : trackers) spec.tiers.push_back({t});
  return test::metainfo(spec, test::placeholder_hashes(spec, 'h'));
}

class QuietAddTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    tmp.write("cfg/.keep", "");
    tmp.write("in/movie.torrent", movie_torrent({"http://a/announce"}));
    tmp.write("save/.keep", "");
    EngineConfig config;
    config.network = false;
    config.settings_dir = tmp.wfile("cfg");
    config.settings = {{"torrents_start_stopped", "1"}};
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  }
  void TearDown() override { engine_stop(); }

  TorrentSnapshot snapshot(const TorrentId& id) {
    TorrentSnapshot s;
    EXPECT_TRUE(engine_snapshot(id, &s, true));
    return s;
  }
};

TEST_F(QuietAddTest, GivenFolderHoldsTheFilesDirectly) {
  TorrentId id;
  bool existing = true;
  ASSERT_TRUE(
      engine_add_torrent_quiet(tmp.wfile("in/movie.torrent"), tmp.wfile("save"), &id, &existing));
  EXPECT_FALSE(existing);
  const TorrentSnapshot s = snapshot(id);
  ASSERT_EQ(s.files.size(), 2u);
  EXPECT_EQ(wide_to_utf8(s.files[0].disk_path).rfind(tmp.file("save/a.bin"), 0), 0u);
  EXPECT_EQ(s.state & kStateRunning, 0) << "torrents_start_stopped";
  // The .torrent is kept in the settings folder.
  EXPECT_EQ(tmp.read("cfg/movie.torrent"), tmp.read("in/movie.torrent"));
  EXPECT_EQ(g_settings.fd, 1);
}

TEST_F(QuietAddTest, DefaultFolderOrNothing) {
  TorrentId id;
  bool existing = false;
  // No folder given and no default folder: nothing to ask in a quiet add.
  EXPECT_FALSE(engine_add_torrent_quiet(tmp.wfile("in/movie.torrent"), u"", &id, &existing));
  EXPECT_TRUE(engine_list().empty());
  EXPECT_EQ(tmp.read("cfg/movie.torrent"), "");

  g_settings.dir_active_download_flag = 1;
  g_settings.dir_active_download = tmp.wfile("save");
  ASSERT_TRUE(engine_add_torrent_quiet(tmp.wfile("in/movie.torrent"), u"", &id, &existing));
  // The default folder gets the torrent's own sub-folder.
  EXPECT_EQ(wide_to_utf8(snapshot(id).files[0].disk_path).rfind(tmp.file("save/Movie/a.bin"), 0),
            0u);
}

TEST_F(QuietAddTest, DuplicateReturnsTheListedTorrent) {
  TorrentId first, again;
  bool existing = false;
  ASSERT_TRUE(engine_add_torrent_quiet(tmp.wfile("in/movie.torrent"), tmp.wfile("save"), &first,
                                       &existing));
  tmp.write("in2/movie.torrent", movie_torrent({"http://a/announce"}));
  ASSERT_TRUE(engine_add_torrent_quiet(tmp.wfile("in2/movie.torrent"), u"", &again, &existing));
  EXPECT_TRUE(existing);
  EXPECT_EQ(again, first);
  EXPECT_EQ(engine_list().size(), 1u);
  EXPECT_EQ(tmp.read("cfg/movie.1.torrent"), "") << "no copy of a duplicate";
}

TEST_F(QuietAddTest, MergeAddsOnlyMissingTrackersTierByTier) {
  TorrentId id;
  bool existing = false;
  ASSERT_TRUE(
      engine_add_torrent_quiet(tmp.wfile("in/movie.torrent"), tmp.wfile("save"), &id, &existing));
  tmp.write("other.torrent",
            movie_torrent({"http://b/announce", "http://a/announce", "http://c/announce"}));
  // The window answers yes to "load the trackers from it?".
  AddQuestions q;
  q.merge_trackers = [](const Torrent&) { return true; };
  const AddResult r = add_torrent_file(tmp.wfile("other.torrent"), 0, u"", q);
  ASSERT_TRUE(r.existing);
  EngineLock lock;
  const Torrent& t = *r.torrent;
  ASSERT_EQ(t.trackers.size(), 2u);
  EXPECT_EQ(t.trackers[0]->urls,
            (std::vector<std::u16string>{u"http://a/announce", u"http://b/announce"}));
  EXPECT_EQ(t.trackers[1]->urls, (std::vector<std::u16string>{u"http://c/announce"}));
}

TEST_F(QuietAddTest, AddedTorrentHoldsItsTextsWithoutSpareRoom) {
  // One file, one piece: a 20-byte hash, a source path shorter than the kept copy's.
  test::TorrentSpec spec;
  spec.name = "f00001.bin";
  spec.single = true;
  spec.files = {{"", 16384}};
  tmp.write("i/t.torrent", test::metainfo(spec, test::placeholder_hashes(spec, 'h')));
  TorrentId id;
  bool existing = false;
  ASSERT_TRUE(
      engine_add_torrent_quiet(tmp.wfile("i/t.torrent"), tmp.wfile("save"), &id, &existing));
  EngineLock lock;
  const Torrent* t = find_torrent(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->torrent_file, tmp.wfile("cfg/t.torrent"));
  EXPECT_EQ(t->torrent_file.capacity(), t->torrent_file.size());
  EXPECT_EQ(t->piece_hashes.capacity(), t->piece_hashes.size());
  EXPECT_EQ(t->storage->base_path.capacity(), t->storage->base_path.size());
}

}  // namespace
}  // namespace ke
