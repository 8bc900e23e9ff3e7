/*
 * Tests the disk module by driving its batch loop by hand: disk_submit queues jobs, disk_tick
 * advances the once-a-second timer that decides when held writes flush, disk_run_once runs one
 * batch and returns the pause it asks for, and disk_collect runs the completion callbacks and
 * counts them. Each test starts and ends with disk_reset_for_test, so settings and queues never
 * carry over between tests. The download rate reaches the module through g_rate, and completion
 * order is captured in g_done_order. Tests that check write sizes or inject failures create a
 * RecordingOps and read its writes list or set its fail fields.
 */
#include "storage/disk_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/sha1.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "storage/file_storage.h"
#include "tests/storage/recording_ops.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

using test::RecordingOps;

// Points at the running fixture's done vector and is null outside a fixture, so record_done then
// records nothing.
std::vector<int>* g_done_order = nullptr;
// Read by the download_rate link on each call, so a test changes the rate by assigning here
// without installing links again.
uint64_t g_rate = 0;

// The job's context holds the test's integer id cast to a pointer, and casting back through
// intptr_t recovers it.
void record_done(DiskJob* job) {
  if (g_done_order) g_done_order->push_back(int(reinterpret_cast<intptr_t>(job->context)));
}

// Gives every test one 262144-byte single file with 16384-byte pieces, which is 16 pieces, saved
// in the temporary folder.
class DiskThreadTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    disk_reset_for_test();
    // -1 derives the write limit from the download rate: with rate 0 the limit is the 1 MiB floor,
    // as WriteLimitFollowsSettingAndRate checks.
    disk_settings().write_queue_size = -1;
    disk_settings().coalesce_writes = false;
    // The pause a batch asks for, so BatchPauseAndRecheck expects 500 from an ordinary batch.
    disk_settings().sleep_ms = 500;
    DiskLinks links;
    links.download_rate = [] { return g_rate; };
    disk_set_links(links);
    g_rate = 0;
    g_done_order = &done;
    add_file(st, u"data.bin", 262144);
    set_single_name(st);
    set_piece_length(st, 16384);
    set_save_path(st, tmp.wpath());
  }
  void TearDown() override {
    disk_reset_for_test();
    g_done_order = nullptr;
  }
  // The data is copied into bufs, and std::list never moves its elements, so the buffer stays
  // valid until the fixture is destroyed.
  DiskJob* write_job(uint64_t offset, const std::string& data, int id = 0) {
    bufs.push_back(data);
    DiskJob* j = disk_job_new(kJobWrite, &st, record_done, reinterpret_cast<void*>(intptr_t(id)));
    j->offset = offset;
    j->length = int32_t(data.size());
    j->buffer = bufs.back().data();
    return j;
  }
  // Leaves offset, length and buffer unset. Callers set only what their job kind needs.
  DiskJob* job(uint8_t kind, int id) {
    return disk_job_new(kind, &st, record_done, reinterpret_cast<void*>(intptr_t(id)));
  }
  test::FakeClock clock;
  FileStorage st;
  std::vector<int> done;
  std::vector<int> results;
  std::list<std::string> bufs;  // stable addresses for job buffers
};

TEST_F(DiskThreadTest, AdjacentWritesQueuedInReverseMergeOnlyWithoutCompact) {
  struct Case {
    bool coalesce, compact;
    std::vector<size_t> want_writes;
  } cases[] = {
      {true, false, {32768}},
      {true, true, {16384, 16384}},
      {false, false, {16384, 16384}},
  };
  for (const Case& c : cases) {
    // Each case closes the files and clears compact state, so the previous case's handles and
    // layout do not affect it.
    close_files(st, -1);
    compact_clear(st);
    if (c.compact) {
      ASSERT_TRUE(compact_init_identity(st));
    }
    disk_settings().coalesce_writes = c.coalesce;
    RecordingOps ops;
    const std::string a(16384, 'a'), b(16384, 'b');
    // The higher offset is submitted first, so merging has to join blocks that arrived out of
    // order.
    disk_submit(write_job(16384, b, 2));
    disk_submit(write_job(0, a, 1));
    disk_tick(true);  // flush now
    (void)disk_run_once();
    std::vector<size_t> sizes;
    for (auto& w : ops.writes) sizes.push_back(w.size);
    EXPECT_EQ(sizes, c.want_writes) << c.coalesce << c.compact;
    ASSERT_EQ(disk_collect(), 2);
    EXPECT_EQ(st.pending_jobs.load(), 0);
    close_files(st, -1);
    // The file holds a followed by b whether one write or two reached it.
    EXPECT_EQ(tmp.read("data.bin").substr(0, 32768), a + b);
  }
}

// 300 blocks of 16384 bytes are 4915200 bytes. The first merged write stops at 4194304, leaving
// 720896 bytes (44 blocks) for the second.
TEST_F(DiskThreadTest, LongRunsOfAdjacentWritesMergeUpToFourMiB) {
  FileStorage big;
  add_file(big, u"big.bin", 8u << 20);
  set_single_name(big);
  set_piece_length(big, 262144);
  set_save_path(big, tmp.wpath());
  disk_settings().coalesce_writes = true;
  RecordingOps ops;
  const std::string block(16384, 'm');
  for (int i = 0; i < 300; ++i) {
    // No callback is given, yet disk_collect still counts all 300 jobs.
    DiskJob* j = disk_job_new(kJobWrite, &big, nullptr, nullptr);
    j->offset = uint64_t(i) * 16384;
    j->length = 16384;
    j->buffer = (void*)block.data();
    disk_submit(j);
  }
  disk_tick(true);
  (void)disk_run_once();
  ASSERT_EQ(ops.writes.size(), 2u);
  EXPECT_EQ(ops.writes[0].size, 4u << 20);
  EXPECT_EQ(ops.writes[1].size, 300u * 16384 - (4u << 20));
  EXPECT_EQ(disk_collect(), 300);
}

TEST_F(DiskThreadTest, CompletionsArriveNewestFirst) {
  for (int id = 1; id <= 3; ++id) disk_submit(job(kJobClose, id));
  EXPECT_EQ(st.pending_jobs.load(), 3);
  (void)disk_run_once();
  EXPECT_EQ(disk_collect(), 3);
  // Submitted as 1, 2, 3 and delivered in reverse.
  EXPECT_EQ(done, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(st.pending_jobs.load(), 0);
}

TEST_F(DiskThreadTest, WritesWaitForTheLimitOrSixIdleSeconds) {
  // Ten times 51200 is 512000, so the 1048576 floor wins.
  g_rate = 50 * 1024;  // ten times that is below the 1 MiB floor
  EXPECT_EQ(disk_write_limit(), 1048576u);
  const std::string block(16384, 'w');
  disk_submit(write_job(0, block));
  for (int t = 0; t < 5; ++t) {
    disk_tick(false);
    EXPECT_FALSE(disk_state().flush_requested) << "tick " << t;
  }
  disk_tick(false);  // the sixth second without a new write
  EXPECT_TRUE(disk_state().flush_requested);
  (void)disk_run_once();
  EXPECT_EQ(disk_state().queued_writes, 0u);
  EXPECT_EQ(disk_collect(), 1);

  // Reaching the limit flushes at once.
  for (int i = 0; i < 63; ++i) disk_submit(write_job(0, block));
  EXPECT_FALSE(disk_state().flush_requested);
  // The 64th block brings the held bytes to 64 × 16384 = 1048576, which reaches the limit and
  // requests a flush at once. After 63 blocks only 1032192 bytes are held.
  disk_submit(write_job(0, block));
  EXPECT_TRUE(disk_state().flush_requested);
}

// Worked cases: rate 200000 gives ten times the rate, 2000000. Rate 5000000 would give 50000000
// but stops at 20971520. A positive setting counts KiB whatever the rate (64 → 65536), and 0 gives
// 0.
TEST_F(DiskThreadTest, WriteLimitFollowsSettingAndRate) {
  struct Case {
    int setting;
    uint64_t rate, want;
  } cases[] = {
      {-1, 0, 1048576},         {-1, 200000, 2000000}, {-1, 5000000, 20971520},
      {64, 5000000, 64 * 1024}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    disk_settings().write_queue_size = c.setting;
    g_rate = c.rate;
    EXPECT_EQ(disk_write_limit(), c.want) << c.setting << " " << c.rate;
  }
}

TEST_F(DiskThreadTest, FullQueueWhileBusyThrottlesDownloads) {
  disk_settings().write_queue_size = 4096;  // 4 MiB: throttle from 2 MiB
  disk_set_busy_for_test(true);
  const std::string big(1048576, 'x');
  for (int i = 0; i < 4; ++i) disk_submit(write_job(0, big));
  // Four 1 MiB writes while busy reach the 2 MiB throttle point and start a 20-tick countdown.
  EXPECT_EQ(disk_state().throttle_countdown, 20u);
  disk_tick(false);  // busy, nothing written yet: the floor
  EXPECT_EQ(disk_state().disk_rate_estimate, 20000u);
  // A request of 0 or above the estimate is capped at the estimate, and a lower request is kept.
  EXPECT_EQ(disk_rate_cap(0), 20000u);
  EXPECT_EQ(disk_rate_cap(50000), 20000u);
  EXPECT_EQ(disk_rate_cap(10000), 10000u);
  disk_set_busy_for_test(false);
  // After the 20 ticks the countdown ends without being renewed, and a cap of 0 means downloads
  // are no longer limited.
  for (int t = 0; t < 20; ++t) disk_tick(false);
  EXPECT_EQ(disk_rate_cap(0), 0u);
}

TEST(DiskSpeedTest, EstimateIsTheSpeedWhileBusy) {
  // The speed the throttle caps downloads at is what the disk managed while it was at work,
  // not the bytes a throttled download gave it (which would only ever lower the cap).
  struct Case {
    uint64_t old;
    uint32_t bytes, busy_ms;
    uint64_t want;
  } cases[] = {
      {0, 28000000, 20, 1400000000},           // first measurement taken whole
      {1000000000, 28000000, 20, 1200000000},  // then smoothed by halves
      {1000000000, 1000000, 0, 1000000000},    // under a millisecond counts as one
      {0, 0, 0, 20000},                        // nothing written: the floor
      {40000, 0, 500, 20000},
  };
  // Case two: 28000000 bytes in 20 ms is 1400000000 bytes per second, and halfway from the old
  // 1000000000 is 1200000000.
  for (const Case& c : cases)
    EXPECT_EQ(disk_speed_estimate(c.old, c.bytes, c.busy_ms), c.want)
        << c.old << " " << c.bytes << " " << c.busy_ms;
}

TEST_F(DiskThreadTest, FlushRunsHeldWritesWithTheNextBatch) {
  disk_flush();
  // A flush with no held writes does not mark a flush.
  EXPECT_FALSE(disk_state().flush_requested) << "nothing to write";
  disk_submit(write_job(0, std::string(16384, 'f')));
  EXPECT_FALSE(disk_state().flush_requested);
  disk_flush();
  EXPECT_TRUE(disk_state().flush_requested);
  (void)disk_run_once();
  EXPECT_EQ(disk_state().queued_writes, 0u);
  EXPECT_EQ(disk_collect(), 1);
}

TEST_F(DiskThreadTest, FinishedJobsWakeTheCollector) {
  // Static, so the captureless lambda stored in the links can reach it.
  static std::atomic<int> wakes{0};
  wakes = 0;
  DiskLinks links;
  links.completed = [] { ++wakes; };
  disk_set_links(links);
  (void)disk_run_once();
  EXPECT_EQ(wakes.load(), 0) << "an empty batch";
  for (int id = 1; id <= 3; ++id) disk_submit(job(kJobClose, id));
  (void)disk_run_once();
  EXPECT_EQ(wakes.load(), 1) << "once for the batch";
  EXPECT_EQ(disk_collect(), 3);
  for (int id = 1; id <= 70; ++id) disk_submit(job(kJobClose, id));
  (void)disk_run_once();
  // The 70 jobs wake it after the 32nd and 64th jobs and at the end, three more on top of the
  // earlier 1.
  EXPECT_EQ(wakes.load(), 4) << "every 32 jobs of a long batch, then at its end";
  EXPECT_EQ(disk_collect(), 70);
}

TEST_F(DiskThreadTest, OnlyAWriteCreatesThePartFile) {
  // A skipped file kept in the part file, in a torrent folder that does not exist yet:
  // reading, hashing and checking its data find nothing and create nothing.
  FileStorage ps;
  add_file(ps, u"a.bin", 100000);
  add_file(ps, u"skipped.bin", 100000);
  set_directory_name(ps, u"T");
  set_piece_length(ps, 16384);
  set_save_path(ps, tmp.wpath());
  ps.files[1].priority = kPrioritySkip;
  ps.files[1].in_part_file = true;
  // Static for the same reason: the keep lambda captures nothing.
  static std::vector<int>* g_results;
  g_results = &results;
  auto keep = [](DiskJob* j) { g_results->push_back(j->result); };
  Sha1 hash_ctx, check_ctx;
  sha1_init(hash_ctx);
  sha1_init(check_ctx);
  const struct {
    uint8_t kind;
    void* buffer;
  } reads[] = {{kJobRead, nullptr}, {kJobHash, &hash_ctx}, {kJobRecheck, &check_ctx}};
  for (const auto& r : reads) {
    DiskJob* j = disk_job_new(r.kind, &ps, keep, nullptr);
    // skipped.bin covers bytes 100000 to 199999.
    j->offset = 131072;  // inside skipped.bin
    j->length = 16384;
    j->buffer = r.buffer;
    disk_submit(j);
  }
  (void)disk_run_once();
  ASSERT_EQ(disk_collect(), 3);
  EXPECT_EQ(results, (std::vector<int>{kErrNotFound, kErrNotFound, kErrNotFound}));
  EXPECT_FALSE(tmp.exists("T"));

  // A write creates the folder and the part file.
  const std::string data(100, 'p');
  DiskJob* w = disk_job_new(kJobWrite, &ps, keep, nullptr);
  w->offset = 131072;
  w->length = 100;
  w->buffer = (void*)data.data();
  disk_submit(w);
  // Forces the held write to run in this batch instead of waiting for the limit or idle seconds.
  disk_tick(true);
  (void)disk_run_once();
  ASSERT_EQ(disk_collect(), 1);
  EXPECT_EQ(results.back(), 0);
  // 30D40 is 200000 in hex, the total size of both files, matching the part-file name pattern
  // checked in file_storage_test.
  EXPECT_TRUE(tmp.exists("T/~KestrunePartFile_30D40.dat"));
  close_files(ps, -1);
}

TEST_F(DiskThreadTest, BatchPauseAndRecheck) {
  // A normal batch asks for diskio.sleep minus its own time (no time passes on the fake
  // clock); a batch with a recheck job asks for none.
  disk_submit(job(kJobClose, 1));
  EXPECT_EQ(disk_run_once(), 500u);
  Sha1 ctx;
  sha1_init(ctx);
  DiskJob* r = job(kJobRecheck, 2);
  r->length = 100;
  r->buffer = &ctx;
  disk_submit(r);
  disk_submit(job(kJobClose, 3));
  // The recheck job makes the batch ask for no pause, even though it also holds a close job.
  EXPECT_EQ(disk_run_once(), 0u);
  ASSERT_EQ(disk_collect(), 3);
}

TEST_F(DiskThreadTest, CloseAllFlushesPendingWritesFirst) {
  const std::string block(100, 'c');
  disk_submit(write_job(0, block, 1));
  EXPECT_FALSE(disk_state().flush_requested);
  DiskJob* close_all = job(kJobClose, 2);
  // A length of -1 makes the close cover every file, as close_files(st, -1) does.
  close_all->length = -1;
  disk_submit(close_all);
  (void)disk_run_once();
  ASSERT_EQ(disk_collect(), 2);
  EXPECT_EQ(done, (std::vector<int>{2, 1}));  // the close finished last
  EXPECT_EQ(tmp.read("data.bin").substr(0, 100), block);
}

TEST_F(DiskThreadTest, FailuresComeBackAsResultsAndCountNothingWritten) {
  std::vector<int> codes;
  static std::vector<int>* g_codes;
  g_codes = &codes;
  auto keep = [](DiskJob* j) { g_codes->push_back(j->result); };
  RecordingOps ops;

  ops.fail_write = kErrDiskFull;
  const std::string big(160000, 'f');
  // A 1 KiB limit, so the 160000-byte write is flushed as soon as it is submitted.
  disk_settings().write_queue_size = 1;
  DiskJob* w = write_job(0, big);  // would count 40 000 in the estimate
  w->on_done = keep;
  disk_submit(w);
  disk_set_busy_for_test(true);
  (void)disk_run_once();
  disk_set_busy_for_test(true);
  disk_tick(false);
  // Nothing reached the disk, so nothing counts towards its speed.
  EXPECT_EQ(disk_state().disk_rate_estimate, 20000u);
  disk_set_busy_for_test(false);

  ops.fail_write = 0;
  close_files(st, -1);
  ops.fail_open = kErrAccessDenied;  // a folder we may not write to
  DiskJob* d = write_job(0, big.substr(0, 10));
  d->on_done = keep;
  disk_submit(d);
  DiskJob* rd = job(kJobRead, 0);
  rd->length = 10;
  rd->on_done = keep;
  disk_submit(rd);
  disk_tick(true);
  (void)disk_run_once();
  ASSERT_EQ(disk_collect(), 3);
  // The disk-full result was collected only by this final call. Completions come newest first, so
  // it arrives after the two later jobs.
  EXPECT_EQ(codes, (std::vector<int>{kErrAccessDenied, kErrAccessDenied, kErrDiskFull}));
}

TEST_F(DiskThreadTest, MoveJobMovesTheFilesAndRunsWithPendingWrites) {
  const std::string block(100, 'v');
  disk_submit(write_job(0, block, 1));
  DiskJob* mv = job(kJobMove, 2);
  mv->move_to = tmp.wfile("moved");
  // The move is submitted after the write, yet it receives its completion first, as the expected
  // done order shows.
  disk_submit(mv);  // a move also takes the pending writes, which run first
  (void)disk_run_once();
  ASSERT_EQ(disk_collect(), 2);
  EXPECT_EQ(done, (std::vector<int>{2, 1}));
  EXPECT_EQ(st.base_path, tmp.wfile("moved"));
  EXPECT_EQ(tmp.read("moved/data.bin").substr(0, 100), block);
  EXPECT_FALSE(tmp.exists("data.bin"));
}

// Reads 5 bytes at offset 100 into a buffer the module allocates with 13 bytes reserved in front.
// data() points past that room.
TEST_F(DiskThreadTest, ReadJobAllocatesRoomForTheHeader) {
  tmp.write("data.bin", std::string(1000, 'r'));
  static std::string got;
  DiskJob* rd = job(kJobRead, 0);
  rd->offset = 100;
  rd->length = 5;
  rd->header_room = 13;
  rd->on_done = [](DiskJob* j) {
    // A failed ASSERT here only returns from the callback. The test still fails through the got
    // check.
    ASSERT_TRUE(j->owns_buffer);
    got.assign(reinterpret_cast<char*>(j->data()), size_t(j->length));
  };
  disk_submit(rd);
  (void)disk_run_once();
  ASSERT_EQ(disk_collect(), 1);
  EXPECT_EQ(got, "rrrrr");
}

TEST_F(DiskThreadTest, TheThreadRunsJobsAndPausesThroughTheSeam) {
  static std::atomic<int> pauses{0};
  DiskLinks links;
  // Counts each pause the thread asks for instead of sleeping, so at least one counted pause shows
  // a batch finished through the links.
  links.sleep_ms = [](uint32_t) { pauses++; };
  disk_set_links(links);
  disk_start();
  disk_submit(job(kJobClose, 7));
  int collected = 0;
  // Polls for up to about 2000 ms for the thread's completion.
  for (int i = 0; i < 2000 && collected == 0; ++i) {
    collected = disk_collect();
    if (collected == 0) sleep_ms(1);  // waiting for the other thread, not for time
  }
  // Stops the thread before the checks, so nothing runs after the statics are read.
  disk_stop();
  EXPECT_EQ(collected, 1);
  EXPECT_EQ(done, (std::vector<int>{7}));
  EXPECT_GE(pauses.load(), 1);
}

}  // namespace
}  // namespace ke
