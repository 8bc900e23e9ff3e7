// The disk thread: every file I/O of the engine runs here, in batches, so that the network
// thread never waits for the disk.
//
// Writes gather in a write queue until the write limit, five idle seconds or thirty seconds
// after the first pending write (disk_tick); every other job goes to the general queue and
// wakes the thread at once. A batch runs the read/write/hash/recheck jobs grouped by storage
// in offset order, then the rest in queue order; finished jobs come back through a lock-free
// list that disk_collect empties (newest first) on the network thread.
//
// Threads: disk_submit from any thread (the network thread, the GUI thread under the engine
// lock, the torrent maker); disk_collect, disk_tick and disk_rate_cap from the network
// thread (the CLI and tests drive them directly until it exists).
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/disk_job.h"

namespace ke {

struct FileStorage;

// The diskio.* settings the module reads, pushed in when settings are applied.
struct DiskSettings {
  std::atomic<int> write_queue_size{-1};     // KiB; -1: ten times the download rate
  std::atomic<bool> coalesce_writes{false};  // merge adjacent writes of one storage
  std::atomic<int> sleep_ms{500};            // pause after each batch
};
[[nodiscard]] DiskSettings& disk_settings();

// Links to the rest of the engine. Install before disk_start; null entries use defaults.
struct DiskLinks {
  // Smoothed global download rate in bytes per second (for the automatic write limit).
  uint64_t (*download_rate)() = nullptr;
  // Pauses the disk thread after a batch (tests replace it to avoid real waits).
  void (*sleep_ms)(uint32_t ms) = nullptr;
  // Called on the disk thread when finished jobs wait for disk_collect (at the end of a
  // batch, and every few jobs within a long one), so that the collector need not poll.
  void (*completed)() = nullptr;
};
void disk_set_links(const DiskLinks& links);

// Starts the disk thread (once, at start-up).
void disk_start();
// Ends the thread after its current batch and joins it; queued jobs stay queued. For tests
// and an orderly exit; the engine itself never stops the thread.
void disk_stop();

// A zeroed job of that kind, counted in the storage's pending_jobs.
[[nodiscard]] DiskJob* disk_job_new(uint8_t kind, FileStorage* storage, DiskJobDone on_done,
                                    void* context);
// Queues a job and wakes the thread when it must run now.
void disk_submit(DiskJob* job);
// Runs the pending writes now instead of holding them back (nothing more is coming for a
// while, e.g. a torrent received every block it waits for).
void disk_flush();
// Runs the completion routine of every finished job, most recently finished first, and
// frees the jobs. Returns how many were completed.
int disk_collect();
// Once a second (force = shutting down): disk speed estimate, throttle countdown and the
// idle/age flush of pending writes.
void disk_tick(bool force);
// The next disk speed estimate (B/s) from the last one and a second's bytes written and
// milliseconds spent in batches: the speed while busy, smoothed, at least 20 000.
[[nodiscard]] uint64_t disk_speed_estimate(uint64_t old, uint32_t bytes, uint32_t busy_ms);
// The global download limit to apply (bytes per second, 0 = unlimited): while the disk is
// being throttled, a limit that is unlimited or above the measured disk speed becomes it.
[[nodiscard]] uint64_t disk_rate_cap(uint64_t limit);

// ---- introspection and single-stepping (tests, the CLI) ----

struct DiskState {
  uint64_t queued_write_bytes = 0;
  uint32_t queued_writes = 0;
  uint32_t queued_general = 0;
  bool flush_requested = false;
  int idle_countdown = 0;
  int age_countdown = 0;
  uint32_t throttle_countdown = 0;
  uint64_t disk_rate_estimate = 0;
  bool disk_busy = false;
};
[[nodiscard]] DiskState disk_state();
// The write limit in bytes that disk_submit applies now.
[[nodiscard]] uint64_t disk_write_limit();
// One pass of the thread's loop without waiting for the event: takes the queues as a
// wake-up would, runs the batch and returns the pause it asks for (ms), without pausing.
// Only while the thread is not started.
uint32_t disk_run_once();
// Marks the disk busy or idle as a running batch would (tests of the throttle).
void disk_set_busy_for_test(bool busy);
// Drops every queued and completed job and resets the module (tests; thread not started).
void disk_reset_for_test();

}  // namespace ke
