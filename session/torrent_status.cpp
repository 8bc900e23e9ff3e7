/*
 * Derives what the interface shows of a torrent from its byte counters, state bits and piece
 * table: progress and ratio in per mille, seconds left, whether the seeding goal is met, peer
 * counts, availability and a status text. It also picks the piece to offer a peer while
 * super-seeding. The seeding goal comes from the torrent when it has its own, else from the
 * settings. Ratio, time left and the goal check all divide by the same ratio base.
 */
#include "session/torrent_status.h"

#include <algorithm>
#include <vector>

#include "foundation/format.h"
#include "foundation/random.h"
#include "foundation/ui_strings.h"
#include "session/peer_record.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"

namespace ke {

namespace {

// UI string numbers of the status texts.
enum : int {
  kTextChecked = 400,
  kTextDownloading = 401,
  kTextError = 402,
  kTextFinished = 403,
  kTextDownloadingForced = 404,
  kTextSeedingForced = 405,
  kTextSuperSeedingForced = 406,
  kTextPaused = 407,
  kTextQueued = 408,
  kTextQueuedSeed = 409,
  kTextSeeding = 410,
  kTextStopped = 411,
  kTextSuperSeeding = 412,
};

// A zero field means no goal of that kind: eta_seconds and goal_not_reached skip it.
struct Goals {
  uint32_t seconds;
  uint32_t ratio;  // per mille
};

Goals goals(const Torrent& t) {
  if (t.flags & kFlagOwnGoals) return {t.wanted_seedtime, t.wanted_ratio};
  // Negative settings are clamped to 0, so they mean no goal.
  return {uint32_t(std::max(g_settings.seed_time, 0)),
          uint32_t(std::max(g_settings.seed_ratio, 0))};
}

uint64_t ratio_base(const Torrent& t) {
  // With nothing downloaded, the total size is the base, so a torrent that started complete still
  // gets a ratio. When both are zero, ratio_permille gives 0.
  return t.downloaded ? t.downloaded : t.storage->total_size;
}

uint32_t own_availability(const Torrent& t, uint32_t piece) {
  return (t.piece_info[piece] & kPieceAvailabilityMask) + (bit_test(t.have, piece) ? 1 : 0);
}

}  // namespace

uint32_t progress_permille(const Torrent& t) {
  const uint64_t wanted = t.storage->total_size - t.skipped_bytes;
  if (wanted > 0) {
    // This rounds to the nearest per mille. For example, with 2000 wanted and 1999 done, (1999000
    // + 1000) / 2000 = 1000, which fails the < 1000 test. The function then falls through and
    // shows 999 until every wanted piece is verified.
    const uint64_t p = (t.done_bytes * 1000 + wanted / 2) / wanted;
    if (p < 1000) return uint32_t(p);
  }
  return all_wanted_verified(t) ? 1000 : 999;
}

uint64_t ratio_permille(const Torrent& t) {
  const uint64_t base = ratio_base(t);
  return base ? t.uploaded * 1000 / base : 0;
}

int64_t eta_seconds(const Torrent& t) {
  if (!all_wanted_verified(t)) {
    if (t.down_rate == 0) return -1;
    const uint64_t wanted = t.storage->total_size - t.skipped_bytes;
    // The left bytes are clamped at 0 so that done_bytes above wanted cannot wrap.
    const uint64_t left = wanted > t.done_bytes ? wanted - t.done_bytes : 0;
    return int64_t(left / t.down_rate);
  }
  const Goals g = goals(t);
  const int64_t time_left = g.seconds ? std::max<int64_t>(0, int64_t(g.seconds) - t.seedtime) : 0;
  if (!g.ratio) return time_left;
  const uint64_t target = uint64_t(g.ratio) * ratio_base(t) / 1000;
  // When a ratio goal exists, an upload rate under 128 gives -1 before the target is compared.
  if (t.up_rate < 128) return -1;
  // For example, a goal of 1500 on a base of 1000 MB gives a 1500 MB target. With 1200 MB uploaded
  // at 1 MB/s, that is 300 s, and the larger of this and the remaining seed time is returned.
  if (t.uploaded < target) return std::max<int64_t>(time_left, (target - t.uploaded) / t.up_rate);
  return time_left;
}

bool goal_not_reached(const Torrent& t) {
  const Goals g = goals(t);
  if (g.seconds && t.seedtime < g.seconds) return true;
  return g.ratio && ratio_permille(t) < g.ratio;
}

PeerCounts peer_counts(const Torrent& t) {
  PeerCounts c;
  const TorrentLinks& links = torrent_links();
  for (const PeerConnection* conn : t.conns)
    ++(links.conn_is_seed && links.conn_is_seed(conn) ? c.connected_seeds : c.connected_peers);
  for (const PeerRecord* p : t.peers) ++(p->seed ? c.known_seeds : c.known_peers);
  for (const TrackerTier* tier : t.trackers) {
    // The highest count of any tier is kept; counts are not summed.
    c.scrape_seeds = std::max<uint32_t>(c.scrape_seeds, tier->scrape_seeds);
    c.scrape_leechers = std::max<uint32_t>(c.scrape_leechers, tier->scrape_leechers);
  }
  return c;
}

int32_t super_seed_offer(const Torrent& t, const uint8_t* bitfield, uint32_t bytes) {
  std::vector<bool> offered(t.num_pieces, false);
  if (torrent_links().conn_offered_piece) {
    for (const PeerConnection* conn : t.conns) {
      const int32_t piece = torrent_links().conn_offered_piece(conn);
      // Offered pieces outside 0..num_pieces are ignored.
      if (piece >= 0 && uint32_t(piece) < t.num_pieces) offered[piece] = true;
    }
  }
  std::vector<uint32_t> best;
  uint32_t lowest = ~0u;
  for (uint32_t i = 0; i < t.num_pieces; ++i) {
    if (!bit_test(t.have, i) || offered[i]) continue;
    // Bit i is bit i&7 of byte i>>3. A piece past `bytes` counts as lacking.
    if ((i >> 3) < bytes && ((bitfield[i >> 3] >> (i & 7)) & 1)) continue;
    const uint32_t avail = t.piece_info[i] & kPieceAvailabilityMask;
    // Every piece tied at the lowest availability is kept, and one is drawn at random.
    if (avail > lowest) continue;
    if (avail < lowest) {
      lowest = avail;
      best.clear();
    }
    best.push_back(i);
  }
  if (best.empty()) return -1;
  return int32_t(best[random_u32() % best.size()]);
}

uint8_t piece_availability(const Torrent& t, uint32_t piece) {
  return uint8_t(std::min<uint32_t>(own_availability(t, piece), 255));
}

DistributedCopies distributed_copies(const Torrent& t) {
  DistributedCopies d;
  if (t.num_pieces == 0) return d;
  uint32_t lowest = ~0u;
  for (uint32_t i = 0; i < t.num_pieces; ++i) {
    const uint32_t a = own_availability(t, i);
    lowest = std::min(lowest, a);
    d.highest = std::max(d.highest, a);
  }
  uint64_t above = 0;
  for (uint32_t i = 0; i < t.num_pieces; ++i) above += own_availability(t, i) > lowest;
  // For example, with a lowest availability of 2 and 3 of 4 pieces above it, the result is (2<<16)
  // | 49152, which is 2.75.
  d.copies = (lowest << 16) | uint32_t(above * 65536 / t.num_pieces);
  return d;
}

std::u16string status_text(const Torrent& t) {
  const uint8_t s = t.state;
  if (s & kStateError) return wformat_alloc(ui_text(kTextError), t.error_text);
  if (s & kStateChecking) {
    // Pieces checked per mille: jobs still in flight are subtracted from check_next. The max with
    // 1 avoids dividing by zero pieces.
    const uint64_t done = uint64_t(t.check_next) * 1000 - uint64_t(t.check_jobs) * 1000;
    return wformat_alloc(ui_text(kTextChecked), uint32_t(done / std::max(t.num_pieces, 1u)));
  }
  const bool complete = progress_permille(t) == 1000;
  const bool super = (t.flags & kFlagSuperSeeding) != 0;
  int text;
  // Paused shows first. A running torrent shows the normal text when queued, otherwise the forced
  // text. A stopped torrent shows its queued or final text.
  if (s & kStateRunning) {
    if (s & kStatePaused)
      text = kTextPaused;
    else if (s & kStateQueued)
      text = complete ? (super ? kTextSuperSeeding : kTextSeeding) : kTextDownloading;
    else
      text = complete ? (super ? kTextSuperSeedingForced : kTextSeedingForced)
                      : kTextDownloadingForced;
  } else if (s & kStatePaused) {
    text = kTextPaused;
  } else if (complete) {
    text = (s & kStateQueued) ? kTextQueuedSeed : kTextFinished;
  } else {
    text = (s & kStateQueued) ? kTextQueued : kTextStopped;
  }
  return std::u16string(ui_text(text));
}

}  // namespace ke
