// The hash check of data already on disk, one torrent at a time, and the file check that a
// verified torrent passes when it starts.
//
// A check reads every piece's region through recheck jobs on the disk thread, 32 in flight,
// and matches each region against the piece hashes (a region may hold another piece's data,
// which switches the torrent to compact allocation). Completions run where disk_collect runs.
//
// Engine lock held for everything except recheck_pump, which takes it itself.
//
// Driving a check without a network thread (kestrune-cli verify, tests):
//
//   disk_start();                       // once
//   { EngineLock l; recheck(t); }       // t is in `torrents` (torrent_ops.h)
//   while (recheck_pump(50)) show(recheck_progress(t));
//
// recheck_pump sleeps in short bounded waits while the disk thread hashes, so the caller
// neither spins nor slows the check.
#pragma once

#include <cstdint>

namespace ke {

struct Torrent;

// Most recheck reads in flight for the torrent being checked.
inline constexpr uint8_t kRecheckJobs = 32;

// Hands a torrent in the checking state to the check queue: it starts reading at once when
// no other torrent is being checked.
void start_recheck(Torrent& t);
// Serves the first torrent of `torrents` that waits in the checking state, if no torrent
// is being checked. Runs whenever a check ends.
void recheck_next_torrent();

// Collects finished disk jobs (running their completions under the engine lock) and waits
// up to wait_ms for more when none were ready. Returns true while a torrent is still being
// checked. Call without holding the engine lock.
[[nodiscard]] bool recheck_pump(uint32_t wait_ms);

struct RecheckProgress {
  bool checking = false;
  uint32_t checked = 0;  // pieces whose check has finished
  uint32_t num_pieces = 0;
  uint32_t num_have = 0;  // pieces found good so far
};
[[nodiscard]] RecheckProgress recheck_progress(const Torrent& t);

// The file check when a checked torrent starts: every file holding verified pieces must be
// present, else the torrent stops with "Files missing from job. Please recheck." and false
// is returned. When it passes and space is to be preallocated (prealloc_space on, compact
// allocation off, torrent incomplete) a preallocation job is queued.
[[nodiscard]] bool check_files_at_start(Torrent& t);

}  // namespace ke
