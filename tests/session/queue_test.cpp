/*
 * Checks the torrent queue: queue_manage starting and stopping listed torrents by queue order
 * within the active limits in g_settings, the slow-download rule, seed ranking through seed_key,
 * seed ratio goals and how often queue_run acts. listed() adds a torrent with chosen state bits
 * and queue order, running it through run_now when kR is given, and states() reads every torrent's
 * bits in list order for whole-list checks. A fake clock drives now, so rules tied to time are
 * tested by advancing whole seconds, and clear_list empties the list between cases of one test.
 */
#include "session/queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/bandwidth.h"
#include "session/torrent_status.h"
#include "tests/session/torrent_fixture.h"
#include "tests/support/fake_clock.h"

namespace ke {
namespace {

using test::kPiece;

constexpr uint8_t kR = kStateRunning, kK = kStateChecked, kP = kStatePaused, kQ = kStateQueued;

class QueueTest : public test::TorrentTest {
 public:
  void SetUp() override {
    TorrentTest::SetUp();
    refresh_now();
  }
  // A listed torrent in `state`: complete (a seed) or with nothing downloaded.
  Torrent* listed(bool complete, uint8_t state, int32_t order = -1) {
    const std::string name = "t" + std::to_string(torrents.size()) + ".bin";
    Torrent* t = add_to_list(make({{name, 4 * kPiece}}, kPiece), complete);
    t->state = state;
    t->queue_order = complete ? -1 : order;
    if (state & kR) run_now(*t);
    return t;
  }
  // Running as the queue would have started it, `now`.
  static void run_now(Torrent& t) {
    // The kQ and kP bits held before are put back after run(), so a torrent listed as running and
    // queued stays queued.
    const uint8_t keep = t.state & (kQ | kP);
    run(t);
    t.state |= keep;
  }
  static std::vector<uint8_t> states() {
    std::vector<uint8_t> s;
    for (const auto& t : torrents) s.push_back(t->state);
    return s;
  }
  // Empties the list for the next case; the close jobs that stopping queued go first.
  static void clear_list() {
    disk_reset_for_test();
    torrents.clear();
  }
  void advance(int64_t seconds) {
    clock_.advance_seconds(seconds);
    refresh_now();
  }
  uint32_t now_s() const { return uint32_t(now); }

  test::FakeClock clock_;
};

TEST_F(QueueTest, DownloadLimitRunsTheFirstInQueueOrder) {
  g_settings.max_active_downloads = 2;
  // List order differs from queue order on purpose.
  listed(false, kK | kQ, 3);
  listed(false, kK | kQ, 1);
  listed(false, kK | kQ, 4);
  listed(false, kK | kQ, 2);
  // With two places, queue orders 1 and 2, at list positions 1 and 3, start; orders 3 and 4 wait.
  queue_manage(now_s());
  EXPECT_EQ(states(), (std::vector<uint8_t>{kK | kQ, kR | kK | kQ, kK | kQ, kR | kK | kQ}));
  EXPECT_EQ(status_text(*torrents[0]), u"Queued");
  EXPECT_EQ(status_text(*torrents[1]), u"Downloading");

  // Moving the last one to the front stops the second in line, which stays queued.
  torrents[2]->queue_order = 0;
  // Orders by list position are now 3, 1, 0, 2, so positions 2 and 1 hold the places.
  queue_manage(now_s());
  EXPECT_EQ(states(), (std::vector<uint8_t>{kK | kQ, kR | kK | kQ, kR | kK | kQ, kK | kQ}));
  EXPECT_EQ(status_text(*torrents[3]), u"Queued");
}

TEST_F(QueueTest, PausedAndForcedTorrentsAreLeftAlone) {
  g_settings.max_active_downloads = 0;  // the scheduler's "turn off"
  g_settings.max_active_torrent = 0;
  Torrent* forced = listed(false, kR | kK, 1);
  Torrent* queued = listed(false, kR | kK | kQ, 2);
  Torrent* seed = listed(true, kR | kK | kQ);
  Torrent* paused = listed(false, kK | kQ | kP, 3);
  // With both limits 0 each running torrent with kQ is stopped and keeps kQ, the one running
  // without kQ is left as is, and the paused one is untouched.
  queue_manage(now_s());
  EXPECT_EQ(forced->state, kR | kK);
  EXPECT_EQ(queued->state, kK | kQ);
  EXPECT_EQ(seed->state, kK | kQ);
  EXPECT_EQ(paused->state, kK | kQ | kP);

  g_settings.max_active_downloads = 5;
  g_settings.max_active_torrent = 8;
  queue_manage(now_s());
  EXPECT_EQ(queued->state, kR | kK | kQ);
  EXPECT_EQ(seed->state, kR | kK | kQ);
  EXPECT_EQ(paused->state, kK | kQ | kP) << "a paused torrent is not started";
}

TEST_F(QueueTest, SlowDownloadStopsCountingAndTheNextStarts) {
  for (bool dont_count : {true, false}) {
    SCOPED_TRACE(dont_count);
    clear_list();
    g_settings.max_active_downloads = 1;
    g_settings.queue_dont_count_slow_dl = dont_count;
    Torrent* first = listed(false, kK | kQ, 1);
    Torrent* second = listed(false, kK | kQ, 2);
    queue_manage(now_s());
    ASSERT_EQ(first->state, kR | kK | kQ);
    // 500 B/s for two minutes is not yet slow; a second more is.
    first->down_rate = 500;
    // update_slow sees 500 B/s at 0 through 120 s and the clock moves once more each time, so
    // is_slow is asked at 121 s.
    for (int s = 0; s <= 120; ++s) {
      update_slow(*first, now_s());
      advance(1);
    }
    EXPECT_EQ(is_slow(*first, now_s()), true);
    queue_manage(now_s());
    EXPECT_EQ(first->state, kR | kK | kQ) << "a slow download keeps running";
    // When slow downloads are not counted the second takes the one place; otherwise the slow one
    // still fills it.
    EXPECT_EQ(second->state, dont_count ? kR | kK | kQ : kK | kQ);
    // A good rate clears the period.
    first->down_rate = 1000;
    update_slow(*first, now_s());
    EXPECT_FALSE(is_slow(*first, now_s()));
    EXPECT_EQ(first->slow_since, 0u);
  }
}

TEST_F(QueueTest, SlowTestUsesTheUploadRateOfACompleteTorrent) {
  Torrent* seed = listed(true, kR | kK | kQ);
  seed->down_rate = 50000;
  seed->up_rate = 10;
  // A 50 000 B/s download rate does not keep a complete torrent from being slow; its 10 B/s upload
  // decides.
  update_slow(*seed, now_s());
  advance(121);
  EXPECT_TRUE(is_slow(*seed, now_s()));
}

TEST_F(QueueTest, PrioritizedSeedsTakeDownloadPlaces) {
  g_settings.seeds_prioritized = 1;
  g_settings.max_active_torrent = 3;
  g_settings.max_active_downloads = 3;
  g_settings.seed_ratio = 1500;  // both seeds are below it: nothing uploaded
  listed(true, kK | kQ);
  listed(true, kK | kQ);
  for (int32_t i = 1; i <= 3; ++i) listed(false, kK | kQ, i);
  // Seeds below the ratio goal take places first: both seeds and the first download fill the
  // three, and the other two downloads wait.
  queue_manage(now_s());
  EXPECT_EQ(states(),
            (std::vector<uint8_t>{kR | kK | kQ, kR | kK | kQ, kR | kK | kQ, kK | kQ, kK | kQ}));

  g_settings.seeds_prioritized = 0;
  queue_manage(now_s());
  EXPECT_EQ(states(),
            (std::vector<uint8_t>{kK | kQ, kK | kQ, kR | kK | kQ, kR | kK | kQ, kR | kK | kQ}))
      << "without priority the downloads fill the torrent limit";
}

TEST_F(QueueTest, ReachedGoalStopsTheSeedOrLimitsItsUpload) {
  struct Case {
    uint8_t flag;
    int32_t limit;
    uint8_t state_after;
    uint32_t up_limit_after;
  } cases[] = {
      {1, 0, kK, 0},
      {1, 4, kR | kK | kQ, 4096},
      {0, 4, kR | kK | kQ, 0},
  };
  // Twice the size uploaded is ratio 2000 per mille, past seed_ratio 1500. With the flag and limit
  // 0 the seed stops and loses kQ; with limit 4 it keeps running with up_limit 4 × 1024 = 4096;
  // with the flag clear it runs on without a limit.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << int(c.flag) << " limit " << c.limit);
    clear_list();
    g_settings.seed_ratio = 1500;
    g_settings.seed_prio_limitul_flag = c.flag;
    g_settings.seed_prio_limitul = c.limit;
    Torrent* seed = listed(true, kK | kQ);
    queue_manage(now_s());
    ASSERT_EQ(seed->state, kR | kK | kQ);
    ASSERT_TRUE(seed->flags & kFlagGoalNotReached);
    seed->uploaded = 2 * seed->storage->total_size;  // ratio 2000
    queue_manage(now_s());
    EXPECT_EQ(seed->state, c.state_after);
    EXPECT_FALSE(seed->flags & kFlagGoalNotReached);
    EXPECT_EQ(seed->bw_group->up_limit, c.up_limit_after);
    // The transition happens once: a later run keeps the limit and does not stop again.
    queue_manage(now_s());
    EXPECT_EQ(seed->state, c.state_after);
  }
}

TEST_F(QueueTest, SeedKeyBits) {
  g_settings.seed_ratio = 0;  // no goal unless a case sets one
  g_settings.queue_switchtime = 60;
  g_settings.queue_switchtime_prio = 300;
  struct Case {
    const char* what;
    bool running;
    int64_t started_ago;  // seconds
    int32_t seed_ratio;
    uint64_t uploaded_permille;  // of the total size
    int32_t started_bonus;
    uint16_t scrape_seeds, scrape_leechers;
    uint8_t prio_no_seeds;
    uint32_t key;
  } cases[] = {
      {"stopped, ratio 0", false, 0, 0, 0, 0, 0, 0, 1, 0x1FFFE},
      {"stopped, ratio 500", false, 0, 0, 500, 0, 0, 0, 1, 0x1FFFE - 1000},
      {"stopped with a started bonus", false, 0, 0, 500, 100, 0, 0, 1, 0x1FFFE - 1200},
      {"ratio beyond 65535 counts as 65535", false, 0, 0, 100000, 0, 0, 0, 1, 0},
      {"running past its run time", true, 3601, 0, 0, 0, 0, 0, 1, 0x1FFFF},
      {"running within its run time", true, 600, 0, 0, 0, 0, 0, 1, 0x1FFFF | (1u << 19)},
      {"goal pending: the longer run time", true, 3601, 1500, 0, 0, 0, 0, 1,
       0x1FFFF | (1u << 19) | (1u << 20)},
      {"leechers and one seed, running", true, 3601, 0, 0, 0, 1, 5, 1,
       0x1FFFF | (1u << 17) | (1u << 18)},
      {"leechers and one seed, stopped", false, 0, 0, 0, 0, 1, 5, 1, 0x1FFFE | (1u << 17)},
      {"leechers but the setting is off", true, 3601, 0, 0, 0, 0, 5, 0, 0x1FFFF},
  };
  // From the cases, bits 1 to 16 hold 65 535 minus the ratio in per mille, shifted by one, so a
  // lower ratio ranks higher, and the started bonus adds to that ratio: 500 + 100 gives 0x1FFFE −
  // 1200. Bit 0 marks a running seed, bit 19 one within its run time and bit 20 a pending goal,
  // which keeps 3 601 s within the run time. With leechers and one seed bit 17 is set, and bit 18
  // too when running, but only while queue_prio_no_seeds is on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_list();
    Torrent* t = listed(true, c.running ? kR | kK | kQ : kK | kQ);
    t->flags &= uint8_t(~kFlagGoalNotReached);
    g_settings.seed_ratio = c.seed_ratio;
    g_settings.queue_started_bonus = c.started_bonus;
    g_settings.queue_prio_no_seeds = c.prio_no_seeds;
    // uploaded is set as a share of the total size, so uploaded_permille is the ratio.
    t->uploaded = t->storage->total_size * c.uploaded_permille / 1000;
    t->started_at = uint32_t(now - c.started_ago);
    if (c.scrape_leechers) {
      // The scrape counts live on a tracker tier, so one is added only when a case has leechers.
      TrackerTier* tier = add_tracker_url(*t, u"http://127.0.0.1:1/announce", nullptr);
      tier->scrape_seeds = c.scrape_seeds;
      tier->scrape_leechers = c.scrape_leechers;
    }
    EXPECT_EQ(seed_key(*t, now_s()), c.key);
  }
}

TEST_F(QueueTest, RecentlyStartedSeedOutranksAStoppedOneAtEqualRatio) {
  g_settings.max_active_torrent = 1;
  g_settings.max_active_downloads = 1;
  Torrent* waiting = listed(true, kK | kQ);
  Torrent* started = listed(true, kR | kK | kQ);
  // Both seeds have ratio 0, so only the running bits of the one started 600 s ago lift its key,
  // and it keeps the one place.
  advance(600);
  queue_manage(now_s());
  EXPECT_EQ(started->state, kR | kK | kQ);
  EXPECT_EQ(waiting->state, kK | kQ);
  EXPECT_GT(started->queue_key, waiting->queue_key);
}

TEST_F(QueueTest, RunsEveryTenthSecondOrAtOnceWhenAsked) {
  g_settings.max_active_downloads = 1;
  Torrent* t = listed(false, kK | kQ, 1);
  queue_reset();
  // The clock does not move, yet queue_run acts on the tenth call after queue_reset;
  // queue_run_soon then makes the very next call act.
  for (int s = 1; s < 10; ++s) queue_run(now_s());
  EXPECT_EQ(t->state, kK | kQ);
  queue_run(now_s());
  EXPECT_EQ(t->state, kR | kK | kQ);

  // Order 0 puts u before t, so with one place u starts and t stops.
  Torrent* u = listed(false, kK | kQ, 0);  // first in queue now
  queue_run_soon();
  queue_run(now_s());
  EXPECT_EQ(u->state, kR | kK | kQ);
  EXPECT_EQ(t->state, kK | kQ);
}

}  // namespace
}  // namespace ke
