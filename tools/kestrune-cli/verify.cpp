// kestrune-cli verify FILE.torrent SAVE_PATH: hash-checks the data of a torrent saved in
// SAVE_PATH with the engine's own check on the disk thread, and says what is missing.
//
// The save path is applied as when a torrent is added: a multi-file torrent's data is looked
// for in SAVE_PATH/NAME unless SAVE_PATH already ends in the torrent's name or holds its
// files. Each file is read where it lies, under its plain name or else with the incomplete
// suffix, and nothing is renamed.
//
// Exit status: 0 every piece verified, 2 some did not, 1 an error (with its text).

#include <cstdio>
#include <string>

#include "cli.h"
#include "platform/fs.h"
#include "session/engine_api.h"

namespace ke::cli {

namespace {

constexpr int kExitIncomplete = 2;

// Checking progress on stdout.
void show_progress(ProgressLine& line, const TorrentSnapshot& p, bool last) {
  if (!line.due(last)) return;
  const uint32_t checked = last ? p.num_pieces : p.checked;
  const unsigned percent = p.num_pieces ? unsigned(uint64_t(checked) * 100 / p.num_pieces) : 100;
  line.print(last, "checking: %u/%u pieces (%u%%), %u good", checked, p.num_pieces, percent,
             p.num_have);
}

// One line per file that is not on disk or has pieces that did not verify.
void report_files(const TorrentSnapshot& t) {
  for (const FileSnapshot& f : t.files) {
    if (f.size == 0) continue;
    if (!fs_exists(f.disk_path)) {
      std::printf("missing: %s\n", one_line(to_utf8(f.path)).c_str());
    } else if (f.good < f.pieces) {
      std::printf("incomplete: %s (%u/%u pieces)\n", one_line(to_utf8(f.path)).c_str(), f.good,
                  f.pieces);
    }
  }
}

int fail(std::u16string_view text) {
  std::fprintf(stderr, "kestrune-cli verify: %s\n", one_line(to_utf8(text)).c_str());
  return kExitFailure;
}

}  // namespace

int run_verify(int argc, char** argv) {
  if (argc != 3) return usage_error("verify", "expected a .torrent file and a save path");
  EngineConfig config;
  config.network = false;  // the disk thread alone does the check
  std::u16string error;
  if (engine_start(config, &error) != 0) return fail(error);

  AddOptions options;
  options.save_path = arg_to_wide(argv[2]);
  options.keep_names = true;  // read each file where it lies, rename nothing
  TorrentId id{};
  int status;
  if (!engine_add_torrent(arg_to_wide(argv[1]), options, &id, &error)) {
    status = fail(error);
  } else {
    (void)engine_act(id, TorrentAction::kVerify);
    ProgressLine progress(stdout);
    TorrentSnapshot snap;
    while (engine_snapshot(id, &snap) && snap.checking) {
      show_progress(progress, snap, false);
      engine_wait(50);
    }
    (void)engine_snapshot(id, &snap, true);
    if (!snap.error_text.empty()) {
      status = fail(snap.error_text);
    } else {
      show_progress(progress, snap, true);
      std::printf("verified: %u/%u pieces\n", snap.num_have, snap.num_pieces);
      report_files(snap);
      status = snap.num_have == snap.num_pieces ? kExitOk : kExitIncomplete;
    }
  }
  std::fflush(stdout);
  engine_stop();
  return status;
}

}  // namespace ke::cli
