#include "session/torrent_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/error_text.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "session/torrent_status.h"
#include "tests/session/torrent_fixture.h"

namespace ke {
namespace {

using test::kPiece;

class TorrentOpsTest : public test::TorrentTest {
 public:
  void SetUp() override {
    TorrentTest::SetUp();
    queue_runs = notified = 0;
    TorrentLinks links;
    links.request_queue_run = [] { ++queue_runs; };
    links.notify_error = [](Torrent&) { ++notified; };
    set_torrent_links(links);
  }
  // A listed torrent with no file on disk (so it counts as checked).
  Torrent* listed(const char* name = "x.bin") {
    return add_to_list(make({{name, 3 * kPiece}}, 16384), false);
  }
  static int queue_runs, notified;
};
int TorrentOpsTest::queue_runs = 0;
int TorrentOpsTest::notified = 0;

constexpr uint8_t kR = kStateRunning, kC = kStateChecking, kS = kStateStartAfterCheck,
                  kK = kStateChecked, kE = kStateError, kP = kStatePaused, kQ = kStateQueued;

TEST_F(TorrentOpsTest, RunStateTransitions) {
  struct Case {
    const char* what;
    uint8_t before;
    void (*op)(Torrent&);
    uint8_t after;
  } cases[] = {
      {"start a stopped, unchecked torrent", 0, &ke::start, kC | kQ},
      {"force a stopped, unchecked torrent", 0, &ke::force_start, kC | kS},
      {"start a stopped, checked torrent", kK, &ke::start, kK | kQ},
      {"force a stopped, checked torrent", kK, &ke::force_start, kR | kK},
      {"start clears an error", kK | kE, &ke::start, kK | kQ},
      {"force a queued running torrent", kR | kK | kQ, &ke::force_start, kR | kK},
      {"start while checking leaves starting to the queue", kC | kS, &ke::start, kC | kQ},
      {"force while checking starts after the check", kC | kQ, &ke::force_start, kC | kS},
      {"pause a running torrent", kR | kK | kQ, &ke::pause, kR | kK | kQ | kP},
      {"pause a stopped, queued torrent", kK | kQ, &ke::pause, kK | kQ | kP},
      {"pause a stopped torrent", kK, &ke::pause, kK},
      {"unpause", kR | kK | kP, &ke::unpause, kR | kK},
      {"stop keeps checked and error", kR | kK | kQ | kP | kE, &ke::stop, kK | kE},
      {"stop a checking torrent", kC | kS | kQ, &ke::stop, 0},
      {"recheck while running does nothing", kR | kK, &ke::recheck, kR | kK},
      {"recheck a stopped torrent keeps queued", kK | kQ | kE, &ke::recheck, kC | kQ},
  };
  for (const Case& c : cases) {
    disk_reset_for_test();  // drops the jobs of the last case before its torrent goes
    torrents.clear();
    checking_active = nullptr;
    Torrent* t = listed();
    t->state = c.before;
    c.op(*t);
    EXPECT_EQ(int(t->state), int(c.after)) << c.what;
  }
}

TEST_F(TorrentOpsTest, ForceStartOfAQueuedRunningTorrentShowsForced) {
  Torrent* t = listed();
  t->state = kK;
  start(*t);
  EXPECT_EQ(queue_runs, 1);
  run(*t);  // what the queue manager does
  EXPECT_EQ(t->state, kR | kK | kQ);
  EXPECT_EQ(status_text(*t), u"Downloading");
  force_start(*t);
  EXPECT_EQ(status_text(*t), u"Downloading [F]");
  EXPECT_EQ(queue_runs, 2);
}

TEST_F(TorrentOpsTest, RunResetsCountersAndShufflesTiers) {
  Torrent* t = listed();
  TrackerTier* tier = add_tracker_url(*t, u"http://a/announce", nullptr);
  add_tracker_url(*t, u"http://b/announce", tier);
  tier->url_index = 1;
  t->uploaded = 500;
  t->downloaded = 700;
  t->flags = kFlagEndGame;
  t->interest_dirty = 1;
  t->tracker_mode = 1;
  run(*t);
  EXPECT_EQ(tier->urls[0], u"http://b/announce");  // a tier of two always swaps
  EXPECT_EQ(tier->url_index, 0u);
  EXPECT_EQ(t->uploaded_base, 500u);
  EXPECT_EQ(t->downloaded_base, 700u);
  EXPECT_EQ(t->flags, kFlagGoalNotReached);
  EXPECT_EQ(t->interest_dirty, 0);
  EXPECT_EQ(t->tracker_mode, 0);

  // A complete torrent announces as a seed unless the mode was 1.
  Torrent* seed = add_to_list(make({{"s.bin", 16384}}, 16384), true);
  run(*seed);
  EXPECT_EQ(seed->tracker_mode, 2);
}

TEST_F(TorrentOpsTest, StopWithErrorKeepsTheFirstText) {
  Torrent* t = listed();
  t->state = kR | kK | kQ;
  stop_with_error(*t, u"first");
  stop_with_error(*t, u"second");
  EXPECT_EQ(t->error_text, u"first");
  EXPECT_EQ(t->state, kK | kE);
  EXPECT_EQ(notified, 1);

  // Damaged data (code 13) also asks for a new check; other codes keep the checked bit.
  Torrent* u = listed("y.bin");
  u->state = kR | kK;
  stop_with_error(*u, kErrDiskFull);
  EXPECT_EQ(u->state, kK | kE);
  EXPECT_EQ(u->error_text, std::u16string(error_text(kErrDiskFull)));
  u->state = kR | kK;
  stop_with_error(*u, kErrInvalidData);
  EXPECT_EQ(u->state, kE);
}

TEST_F(TorrentOpsTest, AddingWithAndWithoutDataOnDisk) {
  Torrent* none = listed("none.bin");
  EXPECT_EQ(none->state, kK);  // nothing to check: downloads without a check
  auto partly = make({{"p1.bin", 16384}, {"p2.bin", 16384}}, 16384);
  tmp.write("T/p1.bin", "some");
  Torrent* p = add_to_list(std::move(partly), false);
  EXPECT_EQ(p->state, 0);
  start(*p);
  EXPECT_TRUE(p->state & kC);
  Torrent* seed = add_to_list(make({{"seed.bin", 40000}}, 16384), true);
  EXPECT_EQ(seed->num_have, 3u);
  EXPECT_EQ(seed->done_bytes, 40000u);
  EXPECT_EQ(progress_permille(*seed), 1000u);
  expect_consistent(*seed);
}

TEST_F(TorrentOpsTest, FailedFileCheckAtStartStillRunsTheQueue) {
  // Every piece verified and the file gone: the torrent stops with the error, and the queue
  // runs so that another torrent may take its place.
  Torrent* t = add_to_list(make({{"g.bin", 2 * kPiece}}, 16384), true);
  start(*t);
  EXPECT_EQ(t->state, kK | kE);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(queue_runs, 1);
}

TEST_F(TorrentOpsTest, StartRightAfterStopChecksTheFilesOnceTheCloseHasRun) {
  // The close-all job of a stop and the file check of the start right after it both rename
  // files to bring their suffix into line. Each round turns append_incomplete over, as a
  // change of the setting does, so that both have renames to do.
  g_settings.prealloc_space = 0;
  std::vector<test::FileSpec> specs;
  for (int i = 0; i < 6; ++i) specs.push_back({"f" + std::to_string(i), kPiece / 2 + i});
  Torrent* t = add_to_list(make(specs, 16384), false);
  write_all(*t);
  t->state = kK;  // checked, nothing verified
  FileStorage& st = *t->storage;
  disk_start();
  for (int round = 0; round < 16; ++round) {
    const bool forced = round % 4 >= 2;
    st.append_incomplete = round % 2 == 0;
    run(*t);
    stop(*t);
    forced ? force_start(*t) : start(*t);
    EXPECT_EQ(st.pending_jobs.load(), 0) << round;
    EXPECT_EQ(t->state, forced ? kR | kK : kK | kQ) << round;
    for (const FileEntry& f : st.files) {
      const std::string name = disk_name(*t, std::string(f.path.begin(), f.path.end()));
      EXPECT_EQ(f.has_suffix, st.append_incomplete) << round << " " << name;
      EXPECT_TRUE(tmp.exists(f.has_suffix ? name + ".!ke" : name)) << round << " " << name;
      EXPECT_EQ(tmp.exists(name) + tmp.exists(name + ".!ke"), 1) << round << " " << name;
    }
  }
}

TEST_F(TorrentOpsTest, StopAndStartAgainWhileTheCheckReads) {
  // The second check waits for the reads of the first, which the stop left in flight, and
  // then verifies everything.
  auto made = make({{"a", 300000}, {"b", 500000}}, 16384);
  write_all(*made);
  Torrent* t = add_to_list(std::move(made), false);
  disk_start();
  start(*t);
  EXPECT_EQ(t->state, kC | kQ);
  stop(*t);
  start(*t);
  for (int i = 0; i < 20000 && (t->state & kC); ++i) {
    if (disk_collect() == 0) sleep_ms(1);
  }
  EXPECT_EQ(t->state, kK | kQ);
  EXPECT_EQ(t->num_have, t->num_pieces);
  expect_consistent(*t);
}

TEST_F(TorrentOpsTest, FilesCompleteWhileTheDiskThreadWritesOthers) {
  // Pieces are verified here while the disk thread writes later ones, with a stop and a
  // start halfway. Each file loses its suffix once its pieces are verified and, in compact
  // allocation, lie in their own slots.
  g_settings.append_incomplete = 1;
  g_settings.prealloc_space = 0;
  for (const bool compact : {false, true}) {
    disk_stop();
    disk_reset_for_test();
    torrents.clear();
    std::filesystem::remove_all(tmp.file("T"));
    g_settings.bt_compact_allocation = compact;
    Torrent* t = add_to_list(make({{"a", 5000},
                                   {"b", 20000},
                                   {"c", 1},
                                   {"d", 30000},
                                   {"e", 16384},
                                   {"f", 9000},
                                   {"g", 12345}},
                                  16384),
                             false);
    disk_start();
    run(*t);
    ASSERT_EQ(uses_compact(*t->storage), compact);
    for (uint32_t k = 0; k < t->num_pieces; ++k) {
      deliver_piece(*t, t->num_pieces - 1 - k);  // last first: compact slots move home
      disk_tick(true);
      (void)disk_collect();
      if (k == t->num_pieces / 2) {
        stop(*t);
        start(*t);
        ASSERT_EQ(t->state, kK | kQ);
        run(*t);  // what the queue manager does
      }
    }
    wait_storage_idle(*t);
    ASSERT_EQ(t->num_have, t->num_pieces) << compact;
    expect_consistent(*t);
    for (const FileEntry& f : t->storage->files) {
      const std::string name = disk_name(*t, std::string(f.path.begin(), f.path.end()));
      EXPECT_TRUE(f.complete) << compact << " " << name;
      EXPECT_FALSE(f.has_suffix) << compact << " " << name;
      EXPECT_TRUE(tmp.read(name) == content(f.offset, f.size)) << compact << " " << name;
      EXPECT_FALSE(tmp.exists(name + ".!ke")) << compact << " " << name;
    }
  }
}

TEST_F(TorrentOpsTest, RemoveDeletesWhatItIsAskedTo) {
  struct Case {
    int how;
    bool torrent_file_left, data_left;
  } cases[] = {
      {0, true, true},
      {kRemoveTorrentFile, false, true},
      {kRemoveData, true, false},
      {kRemoveTorrentFile | kRemoveData, false, false},
  };
  disk_start();
  for (const Case& c : cases) {
    torrents.clear();
    removing.clear();
    Torrent* keep = listed("keep.bin");
    Torrent* t = listed("gone.bin");
    tmp.write("gone.bin", content(0, 3 * kPiece));
    tmp.write("gone.torrent", "d4:infoe");
    t->torrent_file = tmp.wfile("gone.torrent");
    t->info_hash[0] = 7;
    t->state = kR | kK | kQ;
    keep->queue_order = 2;
    remove_torrent(*t, c.how);
    EXPECT_EQ(tmp.exists("gone.torrent"), c.torrent_file_left) << c.how;
    // The close of its files is still the disk thread's: the data waits for it, and the
    // caller does not.
    EXPECT_TRUE(tmp.exists("gone.bin")) << c.how;
    EXPECT_FALSE(removed_storage_done(*t));
    wait_storage_idle(*t);
    EXPECT_TRUE(removed_storage_done(*t));
    EXPECT_EQ(tmp.exists("gone.bin"), c.data_left) << c.how;
    EXPECT_FALSE(is_listed(t));
    EXPECT_TRUE(is_listed(keep));
    EXPECT_EQ(find_torrent(t->info_hash), nullptr);
    ASSERT_EQ(removing.size(), 1u);
    EXPECT_EQ(removing[0].get(), t);
    EXPECT_EQ(t->state & kR, 0);
    EXPECT_EQ(keep->queue_order, 1);
  }
}

TEST_F(TorrentOpsTest, DataOfARemovalIsKeptWhenTheTorrentIsAddedAgainMeanwhile) {
  disk_start();
  Torrent* t = listed("again.bin");
  tmp.write("again.bin", content(0, 3 * kPiece));
  t->info_hash[0] = 9;
  t->state = kR | kK;
  remove_torrent(*t, kRemoveData);
  Torrent* again = listed("again.bin");  // the same torrent, added back before the disk is done
  again->info_hash = t->info_hash;
  wait_storage_idle(*t);
  EXPECT_TRUE(removed_storage_done(*t));
  EXPECT_TRUE(tmp.exists("again.bin"));
}

TEST_F(TorrentOpsTest, QueueNumberingAndMoves) {
  Torrent* a = listed("a");
  Torrent* b = listed("b");
  Torrent* c = listed("c");
  Torrent* done = add_to_list(make({{"d", 16384}}, 16384), true);
  a->queue_order = 3;
  b->queue_order = -1;  // new: sorts last among the incomplete
  c->queue_order = 1;
  done->queue_order = 2;
  renumber_queue();
  EXPECT_EQ(c->queue_order, 1);
  EXPECT_EQ(a->queue_order, 2);
  EXPECT_EQ(b->queue_order, 3);
  EXPECT_EQ(done->queue_order, -1);

  // Move a and b (list positions 0 and 1) up one place each: b passes a, a passes c.
  const std::vector<bool> ab = {true, true, false, false};
  renumber_queue(&ab, -1);
  EXPECT_EQ(a->queue_order, 1);
  EXPECT_EQ(b->queue_order, 2);
  EXPECT_EQ(c->queue_order, 3);
  // Move a down: it swaps with b.
  const std::vector<bool> only_a = {true, false, false, false};
  renumber_queue(&only_a, +1);
  EXPECT_EQ(b->queue_order, 1);
  EXPECT_EQ(a->queue_order, 2);
  EXPECT_EQ(c->queue_order, 3);
}

TEST_F(TorrentOpsTest, CountsAndCommandsOverTheList) {
  Torrent* a = listed("a");
  Torrent* b = listed("b");
  Torrent* seed = add_to_list(make({{"s", 16384}}, 16384), true);
  a->state = kR | kK | kQ;
  b->state = kK | kQ;
  seed->state = kR | kK;
  const ActiveCounts n = count_active();
  EXPECT_EQ(n.running_incomplete, 1u);
  EXPECT_EQ(n.running_complete, 1u);
  EXPECT_EQ(n.active_incomplete, 2u);
  EXPECT_EQ(n.active_complete, 1u);

  pause_all();
  EXPECT_TRUE(a->state & kP);
  EXPECT_TRUE(b->state & kP);
  resume_all();
  EXPECT_FALSE((a->state | b->state) & kP);

  TrackerTier* tier = add_tracker_url(*b, u"http://t/announce", nullptr);
  tier->last_announce = tier->last_scrape = 100;
  b->dht_countdown = 50;
  update_tracker(*b);
  EXPECT_EQ(tier->last_announce, 0u);
  EXPECT_EQ(tier->last_scrape, 0u);  // not running: scrape too
  EXPECT_EQ(b->dht_countdown, 0u);
  set_priority(*b, 5);
  EXPECT_EQ(b->priority, 2);
}

}  // namespace
}  // namespace ke
