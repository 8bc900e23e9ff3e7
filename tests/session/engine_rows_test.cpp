// The torrent list's engine calls: the row copy and the commands of the row menu, on real
// torrents in a temporary folder.
#include <gtest/gtest.h>

#include "net/engine.h"
#include "session/engine_api.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "session/torrent_status.h"
#include "tests/support/engine_torrents.h"

namespace ke {
namespace {

// Tests the list rows and row-menu commands against real torrents that the fixture adds in a
// temporary folder. The tests edit torrents directly through `with`, then read them back as
// `TorrentRow` copies through `rows`, checking derived fields such as progress, ratio, status,
// queue position, availability and swarm counts. Each command test calls an `engine_*` function on
// a list of ids that includes an empty `TorrentId`. It then checks the returned count of torrents
// the command changed, and the rows or torrents that follow.
class EngineRowsTest : public test::EngineTorrentsTest {
 protected:
  // Runs `f` on the listed torrent under the engine lock (what no engine call offers).
  template <class F>
  static void with(const TorrentId& id, F f) {
    // The lock lives until `f` returns, so the torrent cannot change or be removed while the
    // callback reads or writes it.
    EngineLock lock;
    Torrent* t = find_torrent(id);
    // ASSERT in a void helper only returns from `with`, so on a missing torrent `f` is skipped and
    // the test records a failure.
    ASSERT_NE(t, nullptr);
    f(*t);
  }
  // A fresh vector on each call, so a test that wants to check reuse of one vector calls
  // `engine_rows` directly (as below).
  static std::vector<TorrentRow> rows(bool availability = true) {
    std::vector<TorrentRow> r;
    engine_rows(&r, availability);
    return r;
  }
};

TEST_F(EngineRowsTest, RowsAreCopiedInListOrder) {
  const TorrentId a =
      add("alpha.bin", {{"alpha.bin", 40000}}, false, "http://t.example:80/announce");
  // The `true` argument yields a torrent with every piece present: its row below shows progress
  // 1000, nothing remaining and "Finished".
  const TorrentId b = add("beta", {{"one", 16384}, {"two", 20000}}, true);
  with(a, [](Torrent& t) {
    t.uploaded = 5000;
    t.downloaded = 10000;
    t.done_bytes = 16384;
    t.label = u"tv";
    t.half_open = 3;
    t.added_on = 1234;
    t.state |= kStateQueued;  // waiting in the queue, toward its goal
  });

  // Rows follow the order the torrents were added, so index 0 is `a` and index 1 is `b`.
  std::vector<TorrentRow> r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].handle, a);
  EXPECT_EQ(r[0].name, u"alpha.bin");
  EXPECT_EQ(r[0].size, 40000u);
  EXPECT_EQ(r[0].completed, 16384u);
  EXPECT_EQ(r[0].remaining, 40000u - 16384u);
  // Progress is per mille and rounded: 16384 * 1000 / 40000 = 409.6, shown as 410.
  EXPECT_EQ(r[0].progress, 410u);
  // Ratio is per mille of uploaded over downloaded: 5000 * 1000 / 10000 = 500.
  EXPECT_EQ(r[0].ratio, 500u);
  EXPECT_EQ(r[0].status, u"Queued");
  EXPECT_EQ(r[0].label, u"tv");
  EXPECT_EQ(r[0].tracker, u"http://t.example:80/announce");
  EXPECT_FALSE(r[0].tracker_trouble);
  EXPECT_TRUE(r[0].goal);
  // Positions start at 1 for a queued torrent, while a finished one (`b`) gets -1.
  EXPECT_EQ(r[0].queue_position, 1);
  EXPECT_EQ(r[0].half_open, 3u);
  EXPECT_EQ(r[0].added_on, 1234u);
  EXPECT_EQ(r[0].availability, 0) << "nothing verified, nobody connected";

  EXPECT_EQ(r[1].handle, b);
  EXPECT_EQ(r[1].name, u"beta");
  EXPECT_EQ(r[1].progress, 1000u);
  EXPECT_EQ(r[1].remaining, 0u);
  EXPECT_EQ(r[1].status, u"Finished");
  EXPECT_EQ(r[1].queue_position, -1);
  EXPECT_FALSE(r[1].goal) << "neither running nor queued";
  EXPECT_EQ(r[1].availability, 1 << 16) << "every piece our own";
  EXPECT_FALSE(r[1].tracker_trouble) << "no trackers is no trouble";
  EXPECT_EQ(r[1].ratio, 0u);

  // Availability only when asked for; the same vector is reused.
  engine_rows(&r, false);
  // -1 marks availability as not computed, which differs from the 0 of a torrent with nothing
  // available.
  EXPECT_EQ(r[0].availability, -1);

  // Every tier failing is trouble, and no tracker is shown.
  with(a, [](Torrent& t) { t.trackers[0]->announce_failed = 1; });
  r = rows();
  EXPECT_TRUE(r[0].tracker_trouble);
  EXPECT_EQ(r[0].tracker, u"");
}

TEST_F(EngineRowsTest, AvailabilityWithoutPeersMatchesTheFullWalk) {
  const TorrentId a = add("half.bin", {{"half.bin", 16384 * 4}});
  uint32_t walked = 0;
  with(a, [&](Torrent& t) {
    for (uint32_t i : {0u, 2u, 3u}) bit_set(t.have, i);
    t.num_have = 3;
    walked = distributed_copies(t).copies;
  });
  // Without connected peers the row's availability must be the same `copies` figure that
  // `distributed_copies` gets by walking the pieces.
  EXPECT_EQ(rows()[0].availability, int64_t(walked));
}

TEST_F(EngineRowsTest, SwarmCountsTakeTheTrackersWhenTheyKnowMore) {
  const TorrentId a = add("a.bin", {{"a.bin", 100}}, false, "http://t.example/announce");
  (void)engine_add_peer(a, 0x7F000002, 1000);
  (void)engine_add_peer(a, 0x7F000003, 1000);
  std::vector<TorrentRow> r = rows();
  // Two peers were added by hand, none known to be a seed.
  EXPECT_EQ(r[0].swarm_peers, 2u);
  EXPECT_EQ(r[0].swarm_seeds, 0u);
  with(a, [](Torrent& t) { t.trackers[0]->scrape_seeds = 1, t.trackers[0]->scrape_leechers = 1; });
  // The scrape's 1 seed + 1 leecher is 2, not more than the 2 peers known, so the known count
  // stays.
  EXPECT_EQ(rows()[0].swarm_peers, 2u) << "2 known is not less than 1 + 1 scraped";
  with(a, [](Torrent& t) { t.trackers[0]->scrape_seeds = 7, t.trackers[0]->scrape_leechers = 1; });
  r = rows();
  // Now 7 + 1 = 8 exceeds the 2 known, so both figures come from the tracker: 7 seeds and 1 other
  // peer.
  EXPECT_EQ(r[0].swarm_seeds, 7u);
  EXPECT_EQ(r[0].swarm_peers, 1u);
}

TEST_F(EngineRowsTest, CommandsChangeTheTorrents) {
  const TorrentId a = add("a.bin", {{"a.bin", 100}}, false, "http://t.example/announce");
  const TorrentId b = add("b.bin", {{"b.bin", 100}});
  const TorrentId c = add("c.bin", {{"c.bin", 100}});
  // A default id matches no listed torrent, so every command skips it and the returned counts
  // exclude it.
  const TorrentId gone{};
  const std::vector<TorrentId> ab = {a, b, gone};

  // `gone` is skipped, so only `a` and `b` count.
  EXPECT_EQ(engine_set_label(ab, u"films"), 2);
  EXPECT_EQ(rows()[1].label, u"films");
  EXPECT_EQ(engine_set_label({a}, u""), 1);
  EXPECT_EQ(rows()[0].label, u"");

  EXPECT_EQ(engine_set_priority({b}, 2), 1);
  EXPECT_EQ(rows()[1].priority, 2);

  with(a, [](Torrent& t) { t.trackers[0]->last_announce = 99, t.dht_countdown = 50; });
  // A forced tracker update zeroes the tier's last announce time and the DHT countdown.
  EXPECT_EQ(engine_update_tracker({a}), 1);
  with(a, [](Torrent& t) {
    EXPECT_EQ(t.trackers[0]->last_announce, 0u);
    EXPECT_EQ(t.dht_countdown, 0u);
  });

  // The queue: a 1, b 2, c 3. b and c up together: b 1, c 2, a 3.
  EXPECT_EQ(engine_queue_move({c, b}, -1), 2);
  std::vector<TorrentRow> r = rows();
  EXPECT_EQ(r[0].queue_position, 3);
  EXPECT_EQ(r[1].queue_position, 1);
  EXPECT_EQ(r[2].queue_position, 2);
  // `b` moves down one, swapping with `c`.
  EXPECT_EQ(engine_queue_move({b}, 1), 1);
  r = rows();
  EXPECT_EQ(r[1].queue_position, 2);
  EXPECT_EQ(r[2].queue_position, 1);
  EXPECT_EQ(engine_queue_move({gone}, 1), 0);

  // Actions on several at once.
  EXPECT_EQ(engine_act_all(ab, TorrentAction::kForceStart), 2);
  r = rows();
  EXPECT_TRUE(r[0].state & kStateRunning);
  EXPECT_TRUE(r[1].state & kStateRunning);
  // `c` was not in the list, so it stays stopped.
  EXPECT_FALSE(r[2].state & kStateRunning);
  EXPECT_EQ(engine_act_all(ab, TorrentAction::kPause), 2);
  EXPECT_EQ(rows()[0].status, u"Paused");
  EXPECT_EQ(engine_act_all(ab, TorrentAction::kStop), 2);
  EXPECT_FALSE(rows()[0].state & kStateRunning);
}

TEST_F(EngineRowsTest, RemovalDeletesWhatItIsAskedTo) {
  struct Case {
    bool torrent_file;
    bool data;
  };
  for (const Case c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    // One torrent per case, so each case starts from a data file and a torrent file that both
    // exist.
    const TorrentId id = add("r.bin", {{"r.bin", 20000}}, true);
    write_data("r.bin", 0, 20000);
    with(id, [&](Torrent& t) { t.torrent_file = tmp.wfile("r.bin.torrent"); });
    // The id is listed twice yet counts once, because the second lookup no longer finds it.
    EXPECT_EQ(engine_remove({id, id}, c.torrent_file, c.data), 1) << "removed once";
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(tmp.exists("r.bin.torrent"), !c.torrent_file);
    EXPECT_EQ(tmp.exists("r.bin"), !c.data);
  }
}

TEST_F(EngineRowsTest, SaveLocation) {
  const TorrentId multi = add("Movie", {{"a.mkv", 100}, {"b.srt", 10}});
  const TorrentId single = add("one.bin", {{"one.bin", 100}});
  TorrentLocation where;
  ASSERT_TRUE(engine_location(multi, &where));
  // A multi-file torrent's base path is its own folder inside the save folder.
  EXPECT_EQ(where.base_path, tmp.wfile("Movie"));
  EXPECT_TRUE(where.multi_file);

  // A folder gets the torrent's own folder inside it, unless it is that folder.
  ASSERT_TRUE(engine_set_save_location(multi, tmp.wfile("elsewhere/")));
  ASSERT_TRUE(engine_location(multi, &where));
  EXPECT_EQ(where.base_path, tmp.wfile("elsewhere/Movie"));
  ASSERT_TRUE(engine_set_save_location(multi, tmp.wfile("films/Movie")));
  ASSERT_TRUE(engine_location(multi, &where));
  EXPECT_EQ(where.base_path, tmp.wfile("films/Movie"));

  // A single file may be renamed too.
  ASSERT_TRUE(engine_set_save_location(single, tmp.wfile("new/two.bin")));
  ASSERT_TRUE(engine_location(single, &where));
  // For a single file the base path is the folder and the last path element becomes the torrent's
  // new name.
  EXPECT_EQ(where.base_path, tmp.wfile("new"));
  EXPECT_EQ(where.name, u"two.bin");
  EXPECT_EQ(rows()[1].name, u"two.bin");

  // Refused: relative paths, running torrents, torrents no longer listed.
  EXPECT_FALSE(engine_set_save_location(single, u"relative/x.bin"));
  ASSERT_TRUE(engine_act(single, TorrentAction::kForceStart));
  EXPECT_FALSE(engine_set_save_location(single, tmp.wfile("x.bin")));
  EXPECT_FALSE(engine_set_save_location(TorrentId{}, tmp.wfile("x.bin")));
  EXPECT_FALSE(engine_location(TorrentId{}, &where));
}

}  // namespace
}  // namespace ke
