// The snapshots and commands of the detail pages (session/engine_api.h, last block). Each
// call takes the engine lock, copies plain values out of the torrent and lets go; the
// pages format the copies on the GUI thread.
#include <algorithm>

#include "dht/krpc.h"
#include "foundation/files.h"
#include "http/embedded_tracker.h"
#include "http/tracker.h"
#include "net/bandwidth.h"
#include "net/engine.h"
#include "net/rate.h"
#include "peer/client_id.h"
#include "peer/peer_connection.h"
#include "session/engine_api.h"
#include "session/peer_record.h"
#include "session/piece_state.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "session/torrent_status.h"
#include "storage/handle_cache.h"

namespace ke {

namespace {

// Seconds from `since` (engine time) to now; 0 for no time or a time ahead of now.
uint32_t seconds_since(int64_t since) {
  // Comparing before subtracting keeps a time ahead of now from wrapping into a huge unsigned
  // count.
  return since > 0 && now > since ? uint32_t(now - since) : 0;
}

// The checks run in priority order: the global DHT switch beats the private flag, which beats the
// torrent's own DHT option, which beats the running state. A private torrent with DHT off globally
// therefore shows kOff. Only a running torrent reaches the announcing or countdown line, chosen by
// dht_busy.
DhtLine dht_line(const Torrent& t) {
  if (!g_settings.dht) return DhtLine::kOff;
  if (t.options & kOptionPrivate) return DhtLine::kNotAllowed;
  if (!(t.options & kOptionDht)) return DhtLine::kDisabled;
  if (!(t.state & kStateRunning)) return DhtLine::kInactive;
  return t.dht_busy ? DhtLine::kAnnouncing : DhtLine::kCountdown;
}

// With no tiers, has_tracker stays false and the tracker fields keep their defaults.
void fill_tracker(const Torrent& t, GeneralSnapshot* out) {
  if (t.trackers.empty()) return;
  // An out-of-range tracker_cur falls back to the first tier, and an out-of-range sent_index falls
  // back to the first URL, so neither index reads past its vector.
  const TrackerTier* tier = t.trackers[t.tracker_cur < t.trackers.size() ? t.tracker_cur : 0];
  out->has_tracker = true;
  if (!tier->urls.empty())
    out->tracker_url = tier->urls[tier->sent_index < tier->urls.size() ? tier->sent_index : 0];
  const TrackerDisplay d = tracker_display(t);
  out->tracker_status = d.text;
  out->tracker_seconds = d.seconds;
}

// Of the pieces the torrent still wants, the share the connection's peer has, per mille.
uint32_t relevance(const Torrent& t, const PeerConnection& c) {
  // Pieces whose class bits equal this value count as not wanted, like pieces already verified.
  constexpr uint16_t kSkippedClass = 0xF000;
  uint32_t wanted = 0, held = 0;
  for (uint32_t i = 0; i < t.num_pieces; ++i) {
    if (bit_test(t.have, i) || (t.piece_info[i] & kPieceClassMask) == kSkippedClass) continue;
    ++wanted;
    // The peer's bitfield is checked in bytes first, so a short or empty bitfield counts as not
    // having those pieces instead of being read past its end.
    if ((i >> 3) < c.have.size() && bit_test(c.have, i)) ++held;
  }
  // For example, 40 wanted pieces of which the peer holds 10 give 250. The 64-bit product avoids
  // overflow. With nothing wanted (complete, or everything skipped) the result is 0.
  return wanted ? uint32_t(uint64_t(held) * 1000 / wanted) : 0;
}

// This expects c.peer to be non-null, which engine_peers checks before calling. Host and flag stay
// empty unless peer IP resolving is on. The host is copied only once its lookup is known.
PeerSnapshot peer_row(const Torrent& t, const PeerConnection& c, bool with_relevance) {
  const PeerRecord& r = *c.peer;
  PeerSnapshot p;
  p.ip = c.ip;
  p.port = r.port == kPortUnknown ? 0 : r.port;
  if (g_settings.resolve_peerips) {
    if (r.name.host_state == HostState::kKnown) p.host = r.name.host;
    p.flag = peer_flag(r.name, g_settings.peer_resolve_country != 0);
  }
  p.client = identify_client(r.peer_id.data());
  // For example, 300 of 1200 pieces gives 250. A torrent with no pieces reports 0 instead of
  // dividing by zero.
  p.have_permille = t.num_pieces ? uint32_t(uint64_t(c.num_have) * 1000 / t.num_pieces) : 0;
  if (with_relevance) p.relevance = relevance(t, c);
  p.down_rate = c.rates.down_rate;
  p.up_rate = c.rates.up_rate;
  p.our_requests = uint32_t(c.requests.size());
  p.its_requests = uint32_t(c.uploads.size());
  p.waited = seconds_since(c.wait_since);
  p.uploaded = r.uploaded;
  p.downloaded = r.downloaded;
  p.hashfails = r.hashfails;
  p.peer_rate = uint32_t(c.peer_rate);
  p.max_up = c.rates.up_cap;
  p.max_down = c.rates.down_cap;
  p.queued = uint32_t(c.outbuf.size());
  p.inactive = seconds_since(c.last_active);
  // The debug slots pass the raw rate weights and the request limit through unformatted.
  p.debug[0] = c.rates.up_weight;
  p.debug[1] = c.rates.down_weight;
  p.debug[2] = c.max_requests;
  p.am_choking = c.am_choking != 0;
  p.am_interested = c.am_interested != 0;
  p.peer_choking = c.peer_choking != 0;
  p.peer_interested = c.peer_interested != 0;
  p.optimistic = c.optimistic != 0;
  p.snubbed = c.snubbed != 0;
  p.incoming = c.incoming != 0;
  p.from_dht = r.from_dht;
  return p;
}

// Bytes of [begin, end) that fall inside [a, b).
uint64_t overlap(uint64_t begin, uint64_t end, uint64_t a, uint64_t b) {
  // For example, the piece [32768, 49152) and the file [40000, 100000) share 9152 bytes. Disjoint
  // ranges give 0.
  const uint64_t lo = std::max(begin, a), hi = std::min(end, b);
  return hi > lo ? hi - lo : 0;
}

// The stored priority is divided by 4 to get the shown level. A zero piece length returns before
// any piece math, leaving first_piece 0. An empty file gets its first_piece but no piece cells.
FileDetail file_row(const Torrent& t, const FileEntry& f, const std::vector<bool>& started) {
  const FileStorage& st = *t.storage;
  FileDetail d;
  d.path = f.path;
  d.disk_path = file_path(st, f);
  d.size = f.size;
  d.level = uint8_t(f.priority / 4);
  d.open_mode = uint8_t(cached_open_mode(f));
  if (st.piece_length == 0) return d;
  d.first_piece = uint32_t(f.offset / st.piece_length);
  if (f.size == 0) return d;
  // Using size - 1 keeps a file that ends exactly on a piece boundary from claiming the next
  // piece. For example, offset 40000, size 60000 and pieces of 16384 give pieces 2 through 6, five
  // cells.
  const uint32_t last = uint32_t((f.offset + f.size - 1) / st.piece_length);
  d.num_pieces = last - d.first_piece + 1;
  d.pieces.resize(d.num_pieces, kFilePieceNone);
  for (uint32_t i = d.first_piece; i <= last; ++i) {
    uint8_t& cell = d.pieces[i - d.first_piece];
    // Only verified pieces add to done, and only by the bytes they share with this file. An
    // unverified piece of a skipped file stays kFilePieceNone even if it is partial.
    if (bit_test(t.have, i)) {
      cell = kFilePieceVerified;
      const uint64_t begin = uint64_t(i) * st.piece_length;
      d.done += overlap(begin, begin + piece_size(st, i), f.offset, f.offset + f.size);
    } else if (f.priority != kPrioritySkip && started[i]) {
      cell = kFilePieceStarted;
    }
  }
  return d;
}

}  // namespace

// An unknown id returns false and leaves *out untouched. Otherwise *out is reset first, so the
// limits and tracker fields stay at their defaults when the torrent has no bandwidth group or no
// tiers.
bool engine_general(const TorrentId& id, GeneralSnapshot* out) {
  EngineLock lock;
  const Torrent* t = find_torrent(id);
  if (!t) return false;
  const FileStorage& st = *t->storage;
  *out = GeneralSnapshot{};
  out->runtime = t->runtime;
  out->downloaded = t->downloaded;
  out->uploaded = t->uploaded;
  out->peers = peer_counts(*t);
  out->eta = eta_seconds(*t);
  out->down_rate = t->down_rate;
  out->up_rate = t->up_rate;
  if (t->bw_group) {
    out->down_limit = t->bw_group->down_limit;
    out->up_limit = t->bw_group->up_limit;
  }
  out->wasted = t->wasted;
  out->hashfails = t->hashfails;
  out->running = (t->state & kStateRunning) != 0;
  fill_tracker(*t, out);
  out->dht = dht_line(*t);
  out->dht_countdown = t->dht_countdown;
  out->dht_peers = t->dht_peers;
  out->save_as = st.base_path;
  out->multi_file = st.multi_file;
  // A single-file torrent's save path names the file itself rather than the folder.
  if (!st.multi_file) out->save_as = join_path(st.base_path, st.name);
  out->total_size = st.total_size;
  out->skipped_bytes = t->skipped_bytes;
  out->done_bytes = t->done_bytes;
  out->num_pieces = t->num_pieces;
  out->piece_length = t->piece_length;
  out->creation_date = t->creation_date;
  out->info_hash = t->info_hash;
  out->comment = t->comment;
  out->progress = progress_permille(*t);
  out->have = t->have;
  out->availability.resize(t->num_pieces);
  for (uint32_t i = 0; i < t->num_pieces; ++i)
    out->availability[i] = piece_availability(*t, i);
  out->copies = distributed_copies(*t).copies;
  return true;
}

// Clearing before the lookup means an unknown id also leaves an empty list. Connections that are
// inactive or have no peer record are skipped, since peer_row dereferences that record.
bool engine_peers(const TorrentId& id, bool with_relevance, std::vector<PeerSnapshot>* out) {
  out->clear();
  EngineLock lock;
  const Torrent* t = find_torrent(id);
  if (!t) return false;
  out->reserve(t->conns.size());
  for (const PeerConnection* c : t->conns)
    if (c->active && c->peer) out->push_back(peer_row(*t, *c, with_relevance));
  return true;
}

// An unknown id and a torrent with no peer records both return an empty list.
std::vector<std::pair<uint32_t, uint16_t>> engine_known_peers(const TorrentId& id) {
  std::vector<std::pair<uint32_t, uint16_t>> list;
  EngineLock lock;
  const Torrent* t = find_torrent(id);
  if (!t) return list;
  list.reserve(t->peers.size());
  for (const PeerRecord* p : t->peers) list.emplace_back(p->ip, p->port);
  return list;
}

// Each snapshot copies the raw block states and counts those with the received bit. The
// availability comes from the availability bits of the piece's info word.
bool engine_partials(const TorrentId& id, std::vector<PartialSnapshot>* out) {
  out->clear();
  EngineLock lock;
  const Torrent* t = find_torrent(id);
  if (!t) return false;
  out->reserve(t->partials.size());
  for (const PartialPiece* pp : t->partials) {
    PartialSnapshot s;
    s.piece = pp->piece;
    s.size = piece_size(*t->storage, pp->piece);
    s.availability = t->piece_info[pp->piece] & kPieceAvailabilityMask;
    s.blocks.assign(pp->block_state, pp->block_state + pp->num_blocks);
    for (uint8_t b : s.blocks) s.received += (b & kBlockReceived) ? 1 : 0;
    out->push_back(std::move(s));
  }
  return true;
}

// Pieces with a partial entry are marked as started once here, so each file_row call can look them
// up by piece index.
bool engine_file_details(const TorrentId& id, std::vector<FileDetail>* out) {
  out->clear();
  EngineLock lock;
  const Torrent* t = find_torrent(id);
  if (!t) return false;
  std::vector<bool> started(t->num_pieces, false);
  for (const PartialPiece* pp : t->partials) started[pp->piece] = true;
  out->reserve(t->storage->files.size());
  for (const FileEntry& f : t->storage->files) out->push_back(file_row(*t, f, started));
  return true;
}

// Indices past the file list are ignored, and the level is clamped to 0..3. Piece priorities are
// recomputed once after all files have changed, and interest_dirty is then set.
bool engine_set_file_priority(const TorrentId& id, const std::vector<uint32_t>& files, int level) {
  EngineLock lock;
  Torrent* t = find_torrent(id);
  if (!t) return false;
  FileStorage& st = *t->storage;
  for (uint32_t i : files)
    if (i < st.files.size()) set_file_priority(st, i, std::clamp(level, 0, 3));
  recompute_piece_priorities(*t, false);
  t->interest_dirty = 1;
  return true;
}

std::vector<SwarmRow> engine_tracker_swarms() {
  std::vector<SwarmRow> rows;
  EngineLock lock;
  rows.reserve(tracked_swarms().size());
  for (const auto& s : tracked_swarms()) {
    SwarmRow r;
    r.info_hash = s->info_hash;
    r.seeds = s->seeds;
    // Peers exclude seeds, and the min keeps a seed count larger than the list from wrapping. For
    // example, 5 seeds with 3 entries gives 0 peers.
    r.peers = uint32_t(s->peers.size()) - std::min<uint32_t>(s->seeds, uint32_t(s->peers.size()));
    r.announces = s->announces;
    r.scrapes = s->scrapes;
    r.completed = s->completed;
    rows.push_back(r);
  }
  return rows;
}

// The caller keeps *cursor between calls. Samples run from the cursor up to, but not including,
// the write position, and then the cursor moves there. A cursor equal to that position returns
// nothing, so one call returns at most seven samples.
std::vector<RateSample> engine_rate_samples(uint32_t* cursor) {
  constexpr uint32_t kRing = 8;
  std::vector<RateSample> samples;
  EngineLock lock;
  const uint32_t next = bandwidth.ring_next % kRing;
  for (uint32_t i = *cursor % kRing; i != next; i = (i + 1) % kRing)
    samples.push_back({bandwidth.ring_up[i], bandwidth.ring_down[i]});
  *cursor = next;
  return samples;
}

uint32_t engine_peer_log_mask(uint32_t* ip) {
  EngineLock lock;
  // The IP is written only when the caller passes a pointer, and it is read under the same lock as
  // the mask.
  if (ip) *ip = peer_log_ip;
  return peer_log_mask;
}

void engine_set_peer_log(uint32_t mask, uint32_t ip) {
  // Both values are set under one lock, so a reader never sees a new mask paired with an old IP.
  EngineLock lock;
  peer_log_mask = mask;
  peer_log_ip = ip;
}

void engine_dht_dump(bool tracked) {
  EngineLock lock;
  if (tracked)
    dht_dump_tracked();
  else
    dht_dump_buckets();
}

}  // namespace ke
