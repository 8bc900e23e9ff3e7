// The torrent list's calls into the engine: the row copy and the commands of its row menu.
// Each call holds the engine lock once; the copy does no formatting beyond the status text
// and allocates only where a string outgrows the capacity the caller's rows already have.
#include <algorithm>

#include "net/engine.h"
#include "session/engine_api.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "session/torrent_status.h"

namespace ke {

namespace {

// The row's ETA: 0 stands for "no estimate".
uint32_t eta_or_zero(int64_t eta) {
  return eta < 0 ? 0 : uint32_t(std::min<int64_t>(eta, UINT32_MAX));
}

// The share of pieces above the lowest availability, as distributed_copies computes it.
// With no connection every piece's availability among peers is 0, so only our own pieces
// count: the walk over every piece is needed only while connected.
int64_t availability(const Torrent& t) {
  if (!t.conns.empty()) return distributed_copies(t).copies;
  if (t.num_pieces == 0) return 0;
  if (t.num_have >= t.num_pieces) return int64_t(1) << 16;
  return int64_t(uint64_t(t.num_have) * 65536 / t.num_pieces);
}

void fill_trackers(const Torrent& t, TorrentRow& row) {
  bool all_failed = !t.trackers.empty();
  row.tracker.clear();
  for (const TrackerTier* tier : t.trackers) {
    if (tier->announce_failed) continue;
    all_failed = false;
    if (!tier->urls.empty()) {
      const size_t i = tier->sent_index < tier->urls.size() ? tier->sent_index : 0;
      row.tracker.assign(tier->urls[i]);
    }
    break;
  }
  row.tracker_trouble = all_failed;
}

void fill_row(const Torrent& t, bool with_availability, TorrentRow& row) {
  const FileStorage& st = *t.storage;
  row.handle = t.info_hash;
  row.name.assign(st.name);
  row.size = st.total_size;
  row.uploaded = t.uploaded;
  row.completed = t.done_bytes;
  row.downloaded = t.downloaded;
  const uint64_t wanted = st.total_size - t.skipped_bytes;
  row.remaining = wanted > t.done_bytes ? wanted - t.done_bytes : 0;
  row.progress = progress_permille(t);
  row.state = t.state;
  row.priority = t.priority;
  row.goal = (t.flags & kFlagGoalNotReached) && (t.state & (kStateRunning | kStateQueued));
  const PeerCounts pc = peer_counts(t);
  row.seeds = pc.connected_seeds;
  row.peers = pc.connected_peers;
  const bool scrape_more =
      uint64_t(pc.scrape_seeds) + pc.scrape_leechers > uint64_t(pc.known_seeds) + pc.known_peers;
  row.swarm_seeds = scrape_more ? pc.scrape_seeds : pc.known_seeds;
  row.swarm_peers = scrape_more ? pc.scrape_leechers : pc.known_peers;
  row.down_rate = t.down_rate;
  row.up_rate = t.up_rate;
  row.eta = eta_or_zero(eta_seconds(t));
  row.ratio = ratio_permille(t);
  row.status = status_text(t);
  row.label.assign(t.label);
  fill_trackers(t, row);
  row.added_on = t.added_on;
  row.availability = with_availability ? availability(t) : -1;
  row.queue_position = t.queue_order;
  row.half_open = t.half_open;
}

// Runs `act` on every listed torrent of `ids` under one hold of the lock; the count of
// torrents found.
template <class Act>
int for_each_listed(const std::vector<TorrentId>& ids, Act act) {
  EngineLock lock;
  int n = 0;
  for (const TorrentId& id : ids) {
    // Looked up anew for each: an earlier action (a removal) may have changed the list.
    if (Torrent* t = find_torrent(id)) {
      act(*t);
      ++n;
    }
  }
  return n;
}

}  // namespace

void engine_rows(std::vector<TorrentRow>* rows, bool with_availability) {
  EngineLock lock;
  rows->resize(torrents.size());
  for (size_t i = 0; i < torrents.size(); ++i)
    fill_row(*torrents[i], with_availability, (*rows)[i]);
}

int engine_act_all(const std::vector<TorrentId>& ids, TorrentAction action) {
  EngineLock lock;  // engine_act takes it again: the lock is recursive
  int n = 0;
  for (const TorrentId& id : ids) n += engine_act(id, action) ? 1 : 0;
  return n;
}

int engine_remove(const std::vector<TorrentId>& ids, bool delete_torrent_file, bool delete_data) {
  const int how = (delete_torrent_file ? kRemoveTorrentFile : 0) | (delete_data ? kRemoveData : 0);
  return for_each_listed(ids, [how](Torrent& t) { remove_torrent(t, how); });
}

int engine_set_label(const std::vector<TorrentId>& ids, std::u16string_view label) {
  return for_each_listed(ids, [label](Torrent& t) { t.label.assign(label); });
}

int engine_set_priority(const std::vector<TorrentId>& ids, int priority) {
  return for_each_listed(ids, [priority](Torrent& t) { set_priority(t, priority); });
}

int engine_queue_move(const std::vector<TorrentId>& ids, int direction) {
  EngineLock lock;
  std::vector<bool> move(torrents.size(), false);
  int n = 0;
  for (size_t i = 0; i < torrents.size(); ++i) {
    if (std::find(ids.begin(), ids.end(), torrents[i]->info_hash) == ids.end()) continue;
    move[i] = true;
    ++n;
  }
  if (n == 0) return 0;
  renumber_queue(&move, direction);
  request_queue_run();
  return n;
}

int engine_update_tracker(const std::vector<TorrentId>& ids) {
  return for_each_listed(ids, [](Torrent& t) { update_tracker(t); });
}

bool engine_location(const TorrentId& id, TorrentLocation* out) {
  EngineLock lock;
  const Torrent* t = find_torrent(id);
  if (!t) return false;
  out->base_path = t->storage->base_path;
  out->name = t->storage->name;
  out->multi_file = t->storage->multi_file != 0;
  return true;
}

bool engine_set_save_location(const TorrentId& id, std::u16string_view path) {
  while (path.size() > 1 && path.back() == u'/') path.remove_suffix(1);
  // Only absolute paths: a relative one would depend on the program's working folder.
  if (path.empty() || path.front() != u'/') return false;
  EngineLock lock;
  Torrent* t = find_torrent(id);
  if (!t || (t->state & (kStateRunning | kStateChecking))) return false;
  FileStorage& st = *t->storage;
  if (!st.multi_file && path.size() < 2) return false;  // a file needs a name
  // Close jobs of the last stop may still use the old paths.
  wait_storage_idle(*t);
  // Re-checked: the wait released the lock.
  if (!is_listed(t) || (t->state & (kStateRunning | kStateChecking))) return false;
  if (st.multi_file) {
    // As for a new torrent: the folder, or the torrent's folder inside it.
    st.base_path.clear();
    set_save_path(st, path);
  } else {
    set_file_path(st, path);
  }
  return true;
}

}  // namespace ke
