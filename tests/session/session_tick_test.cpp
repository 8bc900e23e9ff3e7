/*
 * Drives session_tick with a fake clock and checks what it does through the torrent links it
 * calls. The fixture swaps every link for a lambda that counts its calls in the global `calls`
 * record and returns canned values, so a test sets those values, runs passes and reads the counts.
 * `seconds` makes one pass per simulated second with the once-a-second flag set, and a bare
 * `session_tick(100, false)` makes a pass between seconds. Tests also reach the disk queue,
 * g_settings, the removal list and shutdown, and SetUp and TearDown reset the tick state around
 * each one.
 */
#include "session/session_tick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/peer_record.h"
#include "net/rate.h"
#include "session/queue.h"
#include "tests/session/torrent_fixture.h"
#include "tests/support/fake_clock.h"

namespace ke {
namespace {

using test::kPiece;

// What the links saw.
struct Calls {
  // Call counters, one per link, read after the passes. Tests clear them mid-test by assigning a
  // fresh Calls.
  int choker = 0, rotate = 0, interest = 0, second = 0, tracker = 0, reannounce = 0;
  int dht = 0, complete = 0, rates = 0, stopped_all = 0;
  // Each budget handed to connect_peers, in call order.
  std::vector<int> budgets;
  // Each idle threshold in seconds handed to disconnect_idle.
  std::vector<int64_t> idle;
  // These fields are the canned answers the lambdas return: dht_announce accepts,
  // announce_stopped_all reports trackers idle, and connection_count reports `connections`.
  bool dht_accepts = true;
  int connect_leaves = 0;  // what connect_peers leaves unused
  bool trackers_idle = true;
  uint32_t connections = 0;
  int saves = 0;
};
// The lambdas read this without capturing anything, so it lives at namespace scope and SetUp
// replaces it for each test.
Calls calls;

class SessionTickTest : public test::TorrentTest {
 public:
  void SetUp() override {
    TorrentTest::SetUp();
    refresh_now();
    // Clears tick state left by an earlier test before the links are installed; TearDown repeats
    // the reset.
    session_tick_reset();
    calls = Calls{};
    TorrentLinks l;
    l.choker_tick = [](Torrent&) { ++calls.choker; };
    l.rotate_optimistic = [](Torrent&) { ++calls.rotate; };
    l.recompute_interest = [](Torrent&) { ++calls.interest; };
    // Fixed rates of 3000 down and 200 up, which later show up as the torrent's down_rate and
    // up_rate.
    l.second_tick = [](Torrent&, uint32_t* down, uint32_t* up) {
      ++calls.second;
      *down = 3000;
      *up = 200;
    };
    // Returning a non-zero count of unused connects leads the tick to call early_reannounce, as
    // UnusedConnectBudgetAsksTrackersForMorePeers shows.
    l.connect_peers = [](Torrent&, int budget) {
      calls.budgets.push_back(budget);
      return calls.connect_leaves;
    };
    l.early_reannounce = [](Torrent&, uint8_t) { ++calls.reannounce; };
    l.tracker_tick = [](Torrent&) { ++calls.tracker; };
    l.dht_announce = [](Torrent&) {
      ++calls.dht;
      return calls.dht_accepts;
    };
    l.notify_complete = [](Torrent&) { ++calls.complete; };
    l.estimate_peer_rates = [](Torrent&) { ++calls.rates; };
    l.save_resume_data = [] { ++calls.saves; };
    l.disconnect_idle = [](Torrent&, int64_t idle_s) { calls.idle.push_back(idle_s); };
    l.connection_count = [] { return calls.connections; };
    // The removal and shutdown tests hold this at false to keep a torrent's trackers busy.
    l.announce_stopped_all = [](Torrent&) {
      ++calls.stopped_all;
      return calls.trackers_idle;
    };
    set_torrent_links(l);
  }
  void TearDown() override {
    session_tick_reset();
    TorrentTest::TearDown();
  }
  Torrent* running(bool complete) {
    // The name takes the list size, so each added torrent gets its own file.
    const std::string name = "t" + std::to_string(torrents.size()) + ".bin";
    Torrent* t = add_to_list(make({{name, 4 * kPiece}}, kPiece), complete);
    run(*t);
    return t;
  }
  // `seconds` passes of the loop, each with the once-a-second flag.
  void seconds(int n) {
    for (int i = 0; i < n; ++i) {
      clock_.advance_seconds(1);
      refresh_now();
      session_tick(1000, true);
    }
  }
  test::FakeClock clock_;
};

TEST_F(SessionTickTest, RunningTorrentTicksOncePerSecond) {
  // With a 10 s choker interval, 60 seconds give 6 choker calls, and a 30 s optimistic interval
  // gives 2 rotations.
  g_settings.choker_interval = 10;
  g_settings.choker_interval_optim = 30;
  Torrent* t = running(false);
  seconds(60);
  EXPECT_EQ(calls.choker, 6);
  EXPECT_EQ(calls.rotate, 2);
  EXPECT_EQ(calls.tracker, 60);
  EXPECT_EQ(calls.second, 60);
  EXPECT_EQ(t->runtime, 60u);
  EXPECT_EQ(t->seedtime, 0u);
  EXPECT_EQ(t->down_rate, 3000u);
  EXPECT_EQ(t->up_rate, 200u);
  EXPECT_FALSE(calls.budgets.empty()) << "the connect step runs most seconds";
  EXPECT_EQ(calls.reannounce, 0) << "every connect budget was used";

  // Passes between the seconds only look at interest.
  t->interest_dirty = 1;
  // A pass between seconds recomputes interest and clears the dirty flag, while trackers and
  // runtime stay as they were.
  session_tick(100, false);
  EXPECT_EQ(calls.interest, 1);
  EXPECT_EQ(t->interest_dirty, 0);
  EXPECT_EQ(calls.tracker, 60);
  EXPECT_EQ(t->runtime, 60u);

  // Paused: no choker, connections or DHT; trackers and counters go on.
  t->state |= kStatePaused;
  calls = Calls{};
  seconds(30);
  EXPECT_EQ(calls.choker + calls.rotate + calls.dht, 0);
  EXPECT_TRUE(calls.budgets.empty());
  EXPECT_EQ(calls.tracker, 30);
  EXPECT_EQ(t->runtime, 90u);

  // Stopped: the tracker step only, and no rates.
  stop(*t);
  calls = Calls{};
  seconds(5);
  EXPECT_EQ(calls.tracker, 5);
  EXPECT_EQ(calls.second, 0);
  EXPECT_EQ(t->down_rate, 0u);
  EXPECT_EQ(t->runtime, 90u);
}

TEST_F(SessionTickTest, SaveRequestsWithinASecondMakeOneSave) {
  // A folder of torrents added at once: one save at the next second, not one per add.
  for (int i = 0; i < 5; ++i) request_resume_save();
  // Five requests and a pass between seconds save nothing; the next second saves once, and later
  // seconds save again only after a new request.
  session_tick(100, false);
  EXPECT_EQ(calls.saves, 0);
  seconds(1);
  EXPECT_EQ(calls.saves, 1);
  seconds(3);
  EXPECT_EQ(calls.saves, 1);
  request_resume_save();
  seconds(1);
  EXPECT_EQ(calls.saves, 2);
}

TEST_F(SessionTickTest, WritesGoAtOnceWhenEveryWantedBlockHasArrived) {
  Torrent* t = running(false);
  std::string block(16384, 'b');
  DiskJob* w = disk_job_new(kJobWrite, t->storage.get(), nullptr, nullptr);
  w->length = int32_t(block.size());
  w->buffer = block.data();
  // With done_bytes at 3 of 4 pieces the tick leaves the held-back write alone. Once done_bytes
  // reaches the full size it requests a flush.
  disk_submit(w);  // far below the write limit: held back
  t->done_bytes = 3 * kPiece;
  session_tick(100, false);
  EXPECT_FALSE(disk_state().flush_requested) << "more blocks will come";
  t->done_bytes = 4 * kPiece;  // the last block arrived; its piece waits for the write
  session_tick(100, false);
  EXPECT_TRUE(disk_state().flush_requested);
  disk_reset_for_test();
}

TEST_F(SessionTickTest, DownloadsGoNoFasterThanAnOverloadedDiskWrites) {
  Torrent* t = running(false);
  // Four 1 MiB writes put 4 MiB in the queue, twice the 2 MiB throttle point.
  disk_settings().write_queue_size = 4096;  // 4 MiB: throttled from 2 MiB queued
  disk_set_busy_for_test(true);
  std::string block(1048576, 'b');
  for (int i = 0; i < 4; ++i) {
    DiskJob* w = disk_job_new(kJobWrite, t->storage.get(), nullptr, nullptr);
    w->length = int32_t(block.size());
    w->buffer = block.data();
    disk_submit(w);
  }
  disk_tick(false);  // busy and nothing written: the estimate's floor
  ASSERT_EQ(disk_state().disk_rate_estimate, 20000u);
  seconds(1);
  // An unlimited download limit becomes the 20000 estimate. A set limit of 10 KiB (10240) is
  // lower, so it stays.
  EXPECT_EQ(net_config.down_limit, 20000u) << "unlimited becomes the disk's speed";
  g_settings.max_dl_rate = 10;
  seconds(1);
  EXPECT_EQ(net_config.down_limit, 10u * 1024) << "a lower limit stays";
  g_settings.max_dl_rate = 0;
  disk_set_busy_for_test(false);
  disk_reset_for_test();
}

TEST_F(SessionTickTest, UnusedConnectBudgetAsksTrackersForMorePeers) {
  // With 2 left unused on every call, each connect step triggers one early reannounce.
  calls.connect_leaves = 2;
  running(false);
  seconds(30);
  ASSERT_FALSE(calls.budgets.empty());
  int eligible = 0;
  for (int b : calls.budgets) eligible += b >= 2 ? 1 : 0;
  EXPECT_EQ(calls.reannounce, int(calls.budgets.size())) << "2 left unused every time";
  EXPECT_GT(eligible, 0);
}

// The budget is the smallest of several bounds. Half-open room is 8-5=3. Per-torrent room is
// counted twice below three quarters of 50, which is 37: 36 connections give 2 and 37 give 0.
// Global room is 200-198=2. A half-open count above its bound gives 0.
TEST_F(SessionTickTest, ConnectBudgetIsTheTightestBound) {
  struct Case {
    const char* what;
    uint32_t random, torrent_conns, half_open, conns;
    int32_t speed, max_halfopen, per_torrent, globally;
    int budget;
  } cases[] = {
      {"the random pick", 17, 0, 0, 0, 30, 8, 50, 200, 8},
      {"connect speed, lowest bit set", 17, 0, 0, 0, 8, 100, 50, 200, 8},  // 17 mod 9
      {"half-open room", 29, 0, 5, 0, 30, 8, 50, 200, 3},
      {"twice the room below three quarters", 29, 36, 0, 0, 30, 100, 50, 200, 2},
      {"at three quarters nothing", 29, 37, 0, 0, 30, 100, 50, 200, 0},
      {"global connections", 29, 0, 0, 198, 30, 100, 50, 200, 2},
      {"half-open over the bound", 29, 0, 9, 0, 30, 8, 50, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_settings.bt_connect_speed = c.speed;
    g_settings.net_max_halfopen = c.max_halfopen;
    g_settings.conns_per_torrent = c.per_torrent;
    g_settings.conns_globally = c.globally;
    EXPECT_EQ(connect_budget(c.random, c.torrent_conns, c.half_open, c.conns, g_settings),
              c.budget);
  }
}

TEST_F(SessionTickTest, CompletionIsHandledOnceAndSeedingTimeCounts) {
  // A torrent added as complete is handled by notify_complete once over 3 seconds, gains 3 s of
  // seedtime and has its queue_order set to -1.
  Torrent* t = running(true);
  seconds(3);
  EXPECT_EQ(calls.complete, 1);
  EXPECT_TRUE(t->flags & kFlagCompletionHandled);
  EXPECT_EQ(t->seedtime, 3u);
  EXPECT_EQ(t->queue_order, -1);
}

TEST_F(SessionTickTest, DhtAnnouncesAreSpacedAndNeverForPrivateTorrents) {
  Torrent* t = running(false);
  Torrent* priv = running(false);
  priv->options |= kOptionPrivate;
  // Only the public torrent announces. The next announce waits between 1200 and 1499 seconds and
  // comes one second after that countdown runs out.
  seconds(1);
  EXPECT_EQ(calls.dht, 1);
  EXPECT_EQ(t->dht_busy, 1);
  EXPECT_GE(t->dht_countdown, 1200u);
  EXPECT_LT(t->dht_countdown, 1500u);
  const uint32_t wait = t->dht_countdown;
  seconds(int(wait));
  EXPECT_EQ(calls.dht, 1);
  seconds(1);
  EXPECT_EQ(calls.dht, 2);

  // Refused: asked again the next second.
  calls.dht_accepts = false;
  // A refused announce is retried every second: 2 seconds give 2 more calls.
  t->dht_countdown = 0;
  seconds(2);
  EXPECT_EQ(calls.dht, 4);
}

TEST_F(SessionTickTest, PeerRateEstimate) {
  uint8_t minutes = 0;
  // A sample of 6000 gives 100, which is 6000/60. 12000 then gives 200, because the first two
  // minutes take the sample alone. After that the minute count stays at 2 and 3000 gives 50/3 +
  // 2·200/3 = 150, one third of the new sample plus two thirds of the old rate.
  float rate = next_peer_rate(minutes, 6000, 0);
  EXPECT_FLOAT_EQ(rate, 100);
  rate = next_peer_rate(minutes, 12000, rate);
  EXPECT_FLOAT_EQ(rate, 200) << "the first two minutes take the sample alone";
  EXPECT_EQ(minutes, 2);
  rate = next_peer_rate(minutes, 3000, rate);
  EXPECT_FLOAT_EQ(rate, 50.0f / 3 + 400.0f / 3);
  EXPECT_EQ(minutes, 2);
}

TEST_F(SessionTickTest, MinuteJobs) {
  // Idle peers are disconnected when at least 6 peers are known (three quarters of 8) or the
  // connections exceed 10. This happens only with the setting on and super-seeding off, and the
  // threshold is 300 s.
  g_settings.conns_per_torrent = 8;  // three quarters: 6 known peers
  g_settings.conns_globally = 10;
  g_settings.peer_disconnect_inactive_interval = 60;
  Torrent* t = running(false);
  for (uint32_t i = 0; i < 5; ++i) (void)add_peer(*t, nullptr, {}, 0x7F000001 + i, 1);

  struct Case {
    const char* what;
    uint8_t setting;
    uint32_t peers, connections;
    bool superseeding;
    bool disconnects;
  } cases[] = {
      {"few peers, few connections", 1, 5, 10, false, false},
      {"three quarters known", 1, 6, 0, false, true},
      {"connections over the global bound", 1, 5, 11, false, true},
      {"super-seeding", 1, 6, 11, true, false},
      {"switched off", 0, 6, 11, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    while (t->peers.size() < c.peers)
      (void)add_peer(*t, nullptr, {}, 0x7F000010 + uint32_t(t->peers.size()), 1);
    calls.idle.clear();
    calls.connections = c.connections;
    g_settings.peer_disconnect_inactive = c.setting;
    t->flags = c.superseeding ? uint8_t(t->flags | kFlagSuperSeeding)
                              : uint8_t(t->flags & ~kFlagSuperSeeding);
    minute_jobs();
    EXPECT_EQ(calls.idle, c.disconnects ? std::vector<int64_t>{300} : std::vector<int64_t>{})
        << "idle for at least 300 s";
  }

  // The tick runs them every 60th second, with the rates and the flush of running torrents.
  g_settings.diskio_flush_files = 1;
  calls.rates = 0;
  const uint32_t queued = disk_state().queued_general;
  seconds(59);
  EXPECT_EQ(calls.rates, 0);
  seconds(1);
  EXPECT_EQ(calls.rates, 1);
  EXPECT_EQ(disk_state().queued_general, queued + 1) << "a close of the torrent's files";

  // Known peers unseen for an hour go at the next minute job.
  const size_t known = t->peers.size();
  // After an hour unseen, the next minute job drops every known peer.
  clock_.advance_seconds(3600);
  seconds(60);
  EXPECT_EQ(t->peers.size(), 0u);
  EXPECT_GT(known, 0u);
}

TEST_F(SessionTickTest, RemovedTorrentsGoOnceTheirTrackersAndDiskJobsAreDone) {
  Torrent* t = running(false);
  // A removed torrent stays in `removing` until its trackers are idle and its file close has run
  // on the disk thread. This is only checked on second passes.
  calls.trackers_idle = false;
  remove_torrent(*t, 0);  // the disk thread is not running yet: the close of its files waits
  ASSERT_EQ(removing.size(), 1u);
  seconds(3);
  EXPECT_EQ(removing.size(), 1u);
  calls.trackers_idle = true;
  seconds(1);
  EXPECT_EQ(removing.size(), 1u) << "the close of its files is not done yet";
  disk_start();
  wait_storage_idle(*t);
  session_tick(100, false);
  EXPECT_EQ(removing.size(), 1u) << "checked once a second";
  seconds(1);
  EXPECT_TRUE(removing.empty());
}

TEST_F(SessionTickTest, ShutdownStopsTorrentWorkAndReportsWhatIsPending) {
  Torrent* t = running(false);
  calls.trackers_idle = false;
  // Bit 0x1 of the status stays set while trackers are busy. The torrent keeps its running state,
  // and the per-torrent tracker step is not called.
  EXPECT_EQ(engine_shutdown_status() & 0x1, 0x1u);
  EXPECT_TRUE(shutting_down);
  EXPECT_TRUE(t->state & kStateRunning) << "running stays: it says what to resume";
  calls.tracker = 0;
  seconds(3);
  EXPECT_EQ(calls.tracker, 0) << "no per-torrent work while shutting down";
  calls.trackers_idle = true;
  run_disk();
  EXPECT_EQ(engine_shutdown_status(), 0u);
}

}  // namespace
}  // namespace ke
