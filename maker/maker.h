// The torrent maker: turns a file or a folder into a new .torrent.
//
// The source is listed into a FileStorage (a folder depth first, each folder's entries by
// name without regard to case, so one folder always gives the same torrent), every piece is
// hashed by one recheck-hash job on the disk thread (at most kMakerMaxPending at once), and
// the metainfo is built from the digests and saved so that the output file is never left
// half-written.
//
// Typical use (a window or kestrune-cli create):
//
//   TorrentMaker m;
//   if (maker_list_source(m, path, ask) != kMakerListed) ... say why, stop;
//   maker_set_piece_length(m, 0);            // 0: the automatic size
//   maker_start(m);                          // the engine runs (session/engine_api.h)
//   while (!maker_drained(m)) { engine_wait(50); show(maker_progress(m)); }
//                                            // maker_cancel(m) at any time
//   if (maker_outcome(m) == 0) { bytes = maker_metainfo(m, options, now); maker_save(...); }
//
// Threads: listing, the piece size, building and saving run on the thread that drives the
// maker (the GUI thread, a tool's main thread). maker_start (under the engine lock) fills
// the pipeline; the rest are handed out by the job completions, which run where disk_collect
// runs (the network thread, or engine_wait without one; engine lock held). maker_progress, maker_outcome, maker_drained and
// maker_cancel may be called from any thread: they touch only atomic fields. The layout
// must outlive every job: the maker is destroyed only once it has drained.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/sha1.h"
#include "storage/file_storage.h"

namespace ke {

// Most hash jobs outstanding at once.
inline constexpr int32_t kMakerMaxPending = 64;
// The automatic piece size lies in [kMakerMinAutoPiece, kMakerMaxAutoPiece]; a chosen one
// may be any power of two the metainfo reader accepts.
inline constexpr uint32_t kMakerMinAutoPiece = 32768;
inline constexpr uint32_t kMakerMaxAutoPiece = 4194304;
inline constexpr uint32_t kMakerMinPiece = 16384;
inline constexpr uint32_t kMakerMaxPiece = 16777216;
// The folder walk asks before it adds a file beyond this many.
inline constexpr size_t kMakerManyFiles = 1000;
// Limits of what the metainfo reader loads: a larger torrent could not be used here.
inline constexpr uint32_t kMakerMaxPieces = 65534;
inline constexpr uint64_t kMakerMaxTotal = uint64_t(1) << 40;

// Outcomes besides 0 (all well) and the error code of the first failed job.
inline constexpr int kMakerCancelled = -1;  // the user cancelled
inline constexpr int kMakerClosed = -2;     // the window closed while hashing

struct TorrentMaker {
  TorrentMaker();
  ~TorrentMaker();
  TorrentMaker(const TorrentMaker&) = delete;
  TorrentMaker& operator=(const TorrentMaker&) = delete;

  std::u16string source_path;  // trailing '/' cut (the root "/" stays)
  std::u16string name;         // last component of source_path; `name` in the info dict
  bool is_folder = false;
  std::unique_ptr<FileStorage> layout;
  uint32_t piece_length = 0;
  uint32_t piece_count = 0;
  // piece_count * 20 bytes (mem_alloc), the SHA-1 of piece i at i * 20. Handed to the
  // metainfo without copying (then null).
  char* digests = nullptr;

  // Pieces handed out so far (the next piece to hand out). Written by whoever hands out:
  // maker_start, then the completions.
  std::atomic<uint32_t> next_piece{0};
  std::atomic<int> outcome{0};
  std::atomic<bool> drained{false};
  uint32_t failed_piece = 0;  // the piece whose job set the outcome to its error

  // One SHA-1 context per job in flight, reused; `free_contexts` lists the unused ones.
  Sha1 contexts[kMakerMaxPending];
  uint8_t free_contexts[kMakerMaxPending];
  int32_t free_count = 0;
};

// ---- Listing the source ----

enum MakerListResult {
  kMakerListed = 0,
  kMakerNoSource,     // empty path
  kMakerNotFound,     // missing, or the root (which cannot be shared)
  kMakerWalkFailed,   // a folder or file could not be listed; *error says why
  kMakerDeclined,     // the many-files question was answered no
  kMakerZeroSize,     // the data is 0 bytes
  kMakerTooLarge,     // more than the reader loads (1 TiB)
};

// Asked once, before the file after the first kMakerManyFiles is added; false stops the
// walk. Null continues without asking.
using MakerManyFilesQuestion = bool (*)(void* context);

// What failed, for the user: the error code and the path it concerns.
struct MakerError {
  int code = 0;
  std::u16string path;
};

// Lists `path` (a file or a folder) into a fresh layout of `m`. On kMakerWalkFailed and
// kMakerNotFound, *error (when given) says which call failed on which path.
[[nodiscard]] MakerListResult maker_list_source(TorrentMaker& m, std::u16string_view path,
                                                MakerManyFilesQuestion ask = nullptr,
                                                void* ask_context = nullptr,
                                                MakerError* error = nullptr);

// The automatic piece size: the smallest power of two from 32 KiB that is larger than
// total / 1024, at most 4 MiB.
[[nodiscard]] uint32_t default_piece_length(uint64_t total);
// True for a power of two in [kMakerMinPiece, kMakerMaxPiece].
[[nodiscard]] bool valid_piece_length(uint64_t length);
// Sets the piece size (0: automatic) and the piece count. False when the torrent would have
// more pieces than the reader loads; choose a larger piece size then.
[[nodiscard]] bool maker_set_piece_length(TorrentMaker& m, uint32_t length);

// ---- Hashing ----

// Allocates the digests and hands out the first kMakerMaxPending pieces; each completion
// then hands out the next. Takes the engine lock, so that no completion runs meanwhile.
void maker_start(TorrentMaker& m);
// Stops handing out pieces; the jobs in flight drain. `why` is kMakerCancelled or
// kMakerClosed. Any thread; no effect once an outcome is set.
void maker_cancel(TorrentMaker& m, int why = kMakerCancelled);
// Percent done: (pieces handed out - jobs in flight) * 100 / piece count. Any thread.
[[nodiscard]] uint32_t maker_progress(const TorrentMaker& m);
// Pieces hashed so far. Any thread.
[[nodiscard]] uint32_t maker_pieces_done(const TorrentMaker& m);
[[nodiscard]] inline int maker_outcome(const TorrentMaker& m) { return m.outcome.load(); }
[[nodiscard]] inline bool maker_drained(const TorrentMaker& m) { return m.drained.load(); }

// ---- The metainfo ----

struct MakerOptions {
  // One URL a line; an empty line starts a new tier. The first URL becomes `announce`;
  // `announce-list` exists when more than one URL (or tier) is given.
  std::u16string trackers;
  std::u16string comment;  // left out when empty
  bool private_torrent = false;
};

// The tiers of a trackers text: one URL a line (a carriage return before the line feed is
// dropped), an empty line closes the current tier, empty tiers are left out. The views
// point into `text`.
[[nodiscard]] std::vector<std::vector<std::u16string_view>> maker_tracker_tiers(
    std::u16string_view text);

// The bencoded metainfo of a drained maker with outcome 0. Takes over the digests.
[[nodiscard]] std::string maker_metainfo(TorrentMaker& m, const MakerOptions& options,
                                         int64_t creation_date);

// The end of a drained maker: with outcome 0 the metainfo is built and saved to `path`
// (maker_save) and *bytes (when given) receives it. Returns 0, the outcome (cancelled,
// closed, the error of a failed job; nothing is written then) or the save's error code.
[[nodiscard]] int maker_finish(TorrentMaker& m, const MakerOptions& options,
                               int64_t creation_date, std::u16string_view path, bool overwrite,
                               std::string* bytes = nullptr);

// After a failed job: the first file of the failed piece that cannot be opened for reading
// (with its error), else the piece's first file with the job's error.
[[nodiscard]] MakerError maker_hash_error(const TorrentMaker& m);

// Writes the bytes to `path` through a temporary file in the same folder that is renamed
// into place once whole, so `path` is either untouched or complete. Without `overwrite` an
// existing file is kept and 80 (file exists) returned. 0 or the error code.
[[nodiscard]] int maker_save(std::u16string_view path, std::string_view bytes, bool overwrite);

// The folder the new torrent's data lies in when it is added as a seed: the source folder
// itself for a folder (its own folder), the parent folder for a file.
[[nodiscard]] std::u16string maker_save_location(const TorrentMaker& m);

// ---- Adding the new torrent as a seed ----

// Adds the saved torrent to the running engine as a seed of the maker's source data (every
// piece taken as verified, no check) and starts it. False with the reason in *error.
[[nodiscard]] bool maker_add_seed(const TorrentMaker& m, std::u16string_view torrent_path,
                                  std::u16string* error);

}  // namespace ke
