// The Torrent: the engine's record of one torrent in the list. The metainfo reader
// (session/metainfo.h) fills the identity, the geometry, the trackers and the per-piece
// state; the rest of the record (peers, connections, counters, run state) is kept by the
// session code that drives the torrent.
//
// Every field is guarded by the engine lock; a torrent that is still being built (not yet
// in the list) belongs to the thread that builds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/tracker_tier.h"
#include "storage/file_storage.h"

namespace ke {

struct PartialPiece;
struct PeerRecord;
struct PeerConnection;
struct RateGroup;

inline constexpr uint32_t kDefaultBlockSize = 16384;
inline constexpr uint16_t kPieceInfoInitial = 0x8000;  // priority class 8, availability 0
inline constexpr uint16_t kPieceAvailabilityMask = 0x0FFF;
inline constexpr uint16_t kPieceClassMask = 0xF000;

// A piece bitfield in memory order: bit i is bit (i mod 8), lowest first, of byte i / 8.
using Bitfield = std::vector<uint8_t>;

[[nodiscard]] inline bool bit_test(const Bitfield& b, uint32_t i) {
  return (b[i >> 3] >> (i & 7)) & 1;
}
inline void bit_set(Bitfield& b, uint32_t i) {
  b[i >> 3] |= uint8_t(1u << (i & 7));
}
inline void bit_clear(Bitfield& b, uint32_t i) {
  b[i >> 3] &= uint8_t(~(1u << (i & 7)));
}

// Bits of `state`.
enum : uint8_t {
  kStateRunning = 0x01,
  kStateChecking = 0x02,
  kStateStartAfterCheck = 0x04,
  kStateChecked = 0x08,
  kStateError = 0x10,
  kStatePaused = 0x20,
  kStateQueued = 0x40,
};

// Bits of `flags`.
enum : uint8_t {
  kFlagCompletionHandled = 0x01,
  kFlagEndGame = 0x02,
  kFlagDataUnchanged = 0x04,  // not written since it was last known valid
  kFlagGoalNotReached = 0x08,
  kFlagSuperSeeding = 0x10,
  kFlagOwnGoals = 0x20,
};

// Bits of `options`.
enum : uint8_t {
  kOptionDht = 0x01,  // DHT allowed for this torrent
  kOptionPrivate = 0x02,
};

struct Torrent {
  // Priority normal, DHT allowed, data unchanged and goal not reached, queue_order -1,
  // added_on the current time, the seeding goals from the settings seed_time and seed_ratio,
  // a new storage that takes the append_incomplete setting (session/torrent_ops.cpp).
  Torrent();
  // Frees the partial pieces, the peer records, the storage and the rate group; detaches
  // and releases the tracker tiers (a tier with a request in flight lives on until that
  // request ends).
  ~Torrent();
  Torrent(const Torrent&) = delete;
  Torrent& operator=(const Torrent&) = delete;

  // The fields are ordered so that the record holds as little padding as they allow: every
  // listed torrent carries one.

  // ---- Content and geometry ----
  std::unique_ptr<FileStorage> storage;
  std::string piece_hashes;  // 20 bytes per piece
  uint32_t piece_length = 0;
  uint32_t num_pieces = 0;  // 1 .. 65534
  uint32_t block_size = kDefaultBlockSize;

  // ---- Per-piece state (session/piece_state.h) ----
  // Each bitfield holds (num_pieces + 31) / 8 bytes.
  uint32_t num_have = 0;
  Bitfield have;       // verified pieces
  Bitfield wanted;     // pieces with blocks nobody was asked for (endgame: not yet received)
  Bitfield unstarted;  // wanted pieces without a partial record
  // Low 12 bits availability among connected peers, high 4 bits priority class.
  std::vector<uint16_t> piece_info;
  // Pieces being downloaded; new ones are appended, a finished one is replaced by the last.
  std::vector<PartialPiece*> partials;
  uint64_t skipped_bytes = 0;  // size of the num_skipped pieces
  uint64_t done_bytes = 0;     // verified pieces plus received blocks of partial pieces
  uint32_t num_skipped = 0;    // unverified pieces of skipped files only, without a record
  uint32_t wasted = 0;         // failed pieces and useless blocks, bytes
  uint32_t hashfails = 0;      // pieces that failed the check
  // Hash check progress: next piece to read, reads in flight.
  uint32_t check_next = 0;
  uint8_t check_jobs = 0;
  uint8_t interest_dirty = 0;  // `wanted` changed: interest in every peer is recomputed

  // ---- Run state ----
  uint8_t state = 0;
  uint8_t flags = kFlagDataUnchanged | kFlagGoalNotReached;
  uint8_t options = kOptionDht;
  uint8_t tracker_mode = 0;
  uint8_t priority = 1;          // bandwidth priority: 0 low, 1 normal, 2 high
  uint8_t dht_busy = 0;          // a DHT announce of the torrent is under way
  uint8_t removal = 0;           // removed: what goes once the disk is done with it
  uint32_t queue_key = 0;        // sort key of the queue manager
  int32_t queue_order = -1;      // 1-based place in the download queue; -1 when complete
  uint32_t started_at = 0;       // Unix seconds of the last start
  uint32_t runtime = 0;          // seconds running
  uint32_t seedtime = 0;         // seconds running while complete
  uint32_t slow_since = 0;       // start of the current period below 1000 B/s
  uint32_t wanted_seedtime = 0;  // seconds
  uint32_t wanted_ratio = 0;     // per mille

  // ---- Peers and choking ----
  std::vector<PeerRecord*> peers;  // known peers; records live on while referenced
  std::vector<PeerConnection*> conns;
  uint32_t half_open = 0;  // outgoing connects in progress
  uint8_t choke_ticks = 0;
  uint8_t optimistic_ticks = 0;
  uint8_t upload_slots = 0;
  uint8_t extra_slots = 0;
  uint32_t ulslots = 0;  // upload slots for this torrent, 0 = the global default

  // ---- Transfer counters ----
  uint64_t uploaded = 0;  // lifetime payload totals
  uint64_t downloaded = 0;
  uint64_t uploaded_base = 0;  // the totals at the last start
  uint64_t downloaded_base = 0;
  uint32_t down_rate = 0;  // B/s, sums of the connections' rates
  uint32_t up_rate = 0;
  RateGroup* bw_group = nullptr;  // linked while the torrent is in the list

  // ---- Trackers and DHT ----
  TrackerList trackers;
  uint32_t tracker_cur = 0;
  uint32_t dht_countdown = 0;  // seconds until the next DHT announce
  uint32_t dht_peers = 0;      // peers learnt from the DHT

  // ---- Identity and texts ----
  std::array<uint8_t, 20> info_hash{};
  uint32_t creation_date = 0;   // from the metainfo, Unix seconds
  uint32_t added_on = 0;        // Unix seconds
  std::u16string torrent_file;  // the stored .torrent; the key in resume.dat
  std::u16string comment;       // empty when the metainfo has none
  std::u16string error_text;    // shown as "Error: %s"
  std::u16string label;         // empty for none
};

// Every wanted piece is verified: the torrent is complete.
[[nodiscard]] inline bool all_wanted_verified(const Torrent& t) {
  return t.num_have + t.num_skipped >= t.num_pieces;
}

// The torrent's tracker list, for add_tracker_url(torrent, url, tier).
inline TrackerTier* add_tracker_url(Torrent& t, std::u16string_view url, TrackerTier* tier) {
  return add_tracker_url(t.trackers, &t, url, tier);
}

}  // namespace ke
