// kestrune-cli verify FILE.torrent SAVE_PATH: hash-checks the data of a torrent saved in
// SAVE_PATH with the engine's own check on the disk thread, and says what is missing.
//
// The save path is applied as when a torrent is added: a multi-file torrent's data is looked
// for in SAVE_PATH/NAME unless SAVE_PATH already ends in the torrent's name or holds its
// files. Each file is read where it lies, under its plain name or else with the incomplete
// suffix, and nothing is renamed.
//
// Exit status: 0 every piece verified, 2 some did not, 1 an error (with its text).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli.h"
#include "foundation/files.h"
#include "net/engine.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "session/metainfo.h"
#include "session/recheck.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"

namespace ke::cli {

namespace {

constexpr int kExitIncomplete = 2;

// The progress display: one line rewritten in place on a terminal (at most ten times a
// second), plain lines (at most one a second) otherwise.
class Progress {
 public:
  Progress() : tty_(::isatty(1) == 1) {}

  void show(const RecheckProgress& p, bool last) {
    const uint64_t tick = clock_tick_ms();
    const uint64_t interval = tty_ ? 100 : 1000;
    if (!last && shown_ && tick - last_tick_ < interval) return;
    if (last && !shown_) return;  // a check too short to have shown anything
    last_tick_ = tick;
    shown_ = true;
    const unsigned percent =
        p.num_pieces ? unsigned(uint64_t(p.checked) * 100 / p.num_pieces) : 100;
    std::printf(tty_ ? "\rchecking: %u/%u pieces (%u%%), %u good\033[K"
                     : "checking: %u/%u pieces (%u%%), %u good\n",
                p.checked, p.num_pieces, percent, p.num_have);
    if (tty_ && last) std::printf("\n");
    std::fflush(stdout);
  }

 private:
  bool tty_;
  bool shown_ = false;
  uint64_t last_tick_ = 0;
};

// One line per file that is not on disk or has pieces that did not verify.
void report_files(const Torrent& t) {
  const FileStorage& st = *t.storage;
  for (const FileEntry& f : st.files) {
    if (f.size == 0) continue;
    const uint32_t first = uint32_t(f.offset / st.piece_length);
    const uint32_t last = uint32_t((f.offset + f.size - 1) / st.piece_length);
    uint32_t good = 0;
    for (uint32_t i = first; i <= last; ++i) good += bit_test(t.have, i) ? 1 : 0;
    const uint32_t count = last - first + 1;
    if (!fs_exists(file_path(st, f))) {
      std::printf("missing: %s\n", one_line(to_utf8(f.path)).c_str());
    } else if (good < count) {
      std::printf("incomplete: %s (%u/%u pieces)\n", one_line(to_utf8(f.path)).c_str(), good,
                  count);
    }
  }
}

}  // namespace

int run_verify(int argc, char** argv) {
  if (argc != 3) return usage_error("verify", "expected a .torrent file and a save path");
  const std::u16string torrent_path = arg_to_wide(argv[1]);
  std::u16string save_path = arg_to_wide(argv[2]);
  strip_trailing_slashes(save_path);

  std::unique_ptr<Torrent> loaded = load_torrent_file(torrent_path);
  if (!loaded) {
    std::fprintf(stderr, "kestrune-cli verify: %s\n",
                 to_utf8(load_failure_text(torrent_path)).c_str());
    return kExitFailure;
  }
  if (!fs_is_dir(save_path)) {
    std::fprintf(stderr, "kestrune-cli verify: %s: not a folder\n", argv[2]);
    return kExitFailure;
  }
  // The tool only reads: no file is renamed, not even when the check closes the files.
  FileStorage& st = *loaded->storage;
  st.keep_names = true;
  set_save_path(st, save_path);
  // Looks each file up under both names and records which one it lies under; with nothing
  // verified yet, no file is required.
  (void)check_files(st, nullptr);

  disk_start();
  Torrent* t = nullptr;
  {
    EngineLock lock;
    t = add_to_list(std::move(loaded), false);
    // Not recheck(): it first brings the files' names into line with the suffix setting,
    // which renames a file found only with ".!ke". The tool only reads.
    t->state = kStateChecking;
    t->check_next = 0;
    t->check_jobs = 0;
    start_recheck(*t);
  }
  Progress progress;
  while (recheck_pump(50)) {
    EngineLock lock;
    progress.show(recheck_progress(*t), false);
  }

  int status;
  {
    EngineLock lock;
    if (t->state & kStateError) {
      std::fprintf(stderr, "kestrune-cli verify: %s\n", one_line(to_utf8(t->error_text)).c_str());
      status = kExitFailure;
    } else {
      RecheckProgress done = recheck_progress(*t);
      done.checked = t->num_pieces;
      progress.show(done, true);
      std::printf("verified: %u/%u pieces\n", t->num_have, t->num_pieces);
      report_files(*t);
      status = t->num_have == t->num_pieces ? kExitOk : kExitIncomplete;
    }
  }
  std::fflush(stdout);
  disk_stop();
  return status;
}

}  // namespace ke::cli
