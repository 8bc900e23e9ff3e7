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
#include "platform/clock.h"
#include "storage/file_storage.h"

namespace ke {

inline constexpr uint32_t kDefaultBlockSize = 16384;
inline constexpr uint16_t kPieceInfoInitial = 0x8000;  // priority class 8, availability 0

// A piece bitfield in memory order: bit i is bit (i mod 8), lowest first, of byte i / 8.
using Bitfield = std::vector<uint8_t>;

[[nodiscard]] inline bool bit_test(const Bitfield& b, uint32_t i) {
  return (b[i >> 3] >> (i & 7)) & 1;
}
inline void bit_set(Bitfield& b, uint32_t i) { b[i >> 3] |= uint8_t(1u << (i & 7)); }
inline void bit_clear(Bitfield& b, uint32_t i) { b[i >> 3] &= uint8_t(~(1u << (i & 7))); }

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
  Torrent()
      : storage(std::make_unique<FileStorage>()),
        added_on(static_cast<uint32_t>(clock_unix_seconds())) {}
  // Detaches and releases the tracker tiers; a tier with a request in flight lives on until
  // that request ends.
  ~Torrent() { release_all_tiers(trackers); }
  Torrent(const Torrent&) = delete;
  Torrent& operator=(const Torrent&) = delete;

  // ---- Content and geometry ----
  std::unique_ptr<FileStorage> storage;
  uint32_t piece_length = 0;
  uint32_t num_pieces = 0;  // 1 .. 65534
  uint32_t block_size = kDefaultBlockSize;
  std::string piece_hashes;  // 20 bytes per piece

  // ---- Per-piece state ----
  // Each bitfield holds (num_pieces + 31) / 8 bytes.
  uint32_t num_have = 0;
  Bitfield have;       // verified pieces
  Bitfield wanted;     // pieces still missing
  Bitfield unstarted;  // missing pieces without a partial record
  // Low 12 bits availability among connected peers, high 4 bits priority class.
  std::vector<uint16_t> piece_info;
  uint8_t interest_dirty = 0;

  // ---- Run state ----
  uint8_t state = 0;
  uint8_t flags = kFlagDataUnchanged | kFlagGoalNotReached;
  uint8_t options = kOptionDht;
  uint8_t tracker_mode = 0;
  uint8_t priority = 1;  // bandwidth priority: 0 low, 1 normal, 2 high
  int32_t queue_order = -1;

  // ---- Trackers ----
  TrackerList trackers;
  uint32_t tracker_cur = 0;

  // ---- Identity and metainfo texts ----
  std::array<uint8_t, 20> info_hash{};
  uint32_t creation_date = 0;  // from the metainfo, Unix seconds
  uint32_t added_on = 0;       // Unix seconds
  std::u16string torrent_file;  // the stored .torrent; the key in resume.dat
  std::u16string comment;       // empty when the metainfo has none
  std::u16string error_text;
};

// The torrent's tracker list, for add_tracker_url(torrent, url, tier).
inline TrackerTier* add_tracker_url(Torrent& t, std::u16string_view url, TrackerTier* tier) {
  return add_tracker_url(t.trackers, &t, url, tier);
}

}  // namespace ke
