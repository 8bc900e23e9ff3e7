/*
 * Keeps announced peers per info-hash in the global `tracked` store. store_peer finds or creates
 * the torrent's entry and adds or refreshes a 6-byte address-and-port record stamped with `now`.
 * peers_for hands out a random sample of a torrent's records, and expire_peers drops stale records
 * and empty torrents. tracked.peers counts records across all torrents and is kept in step by
 * store_peer, expire_peers and peer_store_clear.
 */
#include "dht/peer_store.h"

#include "foundation/endian.h"
#include "foundation/random.h"
#include "net/engine.h"

namespace ke {

PeerStore tracked;

namespace {

TrackedTorrent* find_torrent(const NodeId& info_hash) {
  for (TrackedTorrent* t : tracked.torrents)
    if (t->info_hash == info_hash) return t;
  return nullptr;
}

}  // namespace

void store_peer(const NodeId& info_hash, uint32_t ip, uint16_t port) {
  StoredPeer peer;
  write_be32(peer.compact, ip);
  write_be16(peer.compact + 4, port);
  peer.seen = now;

  TrackedTorrent* t = find_torrent(info_hash);
  if (!t) {
    // Bounds are checked here only before the entry exists, so an existing torrent is never
    // evicted to make room for a new one.
    if (tracked.torrents.count >= kMaxTrackedTorrents || tracked.peers >= kMaxStoredPeers) return;
    t = new TrackedTorrent;
    t->info_hash = info_hash;
    tracked.torrents.push(t);
  }
  size_t oldest = 0;
  for (size_t i = 0; i < t->peers.count; ++i) {
    StoredPeer& p = t->peers[i];
    if (std::memcmp(p.compact, peer.compact, kCompactPeerBytes) == 0) {
      p.seen = now;
      return;
    }
    // Tracks the record with the smallest seen stamp as the scan goes; it is used only when a
    // bound is reached below.
    if (p.seen < t->peers[oldest].seen) oldest = i;
  }
  if (t->peers.count >= kMaxPeersPerTorrent || tracked.peers >= kMaxStoredPeers) {
    if (t->peers.count > 0) t->peers[oldest] = peer;
    return;
  }
  t->peers.push(peer);
  ++tracked.peers;
}

const StoredPeer* peers_for(const NodeId& info_hash, size_t n, size_t* count) {
  *count = 0;
  TrackedTorrent* t = find_torrent(info_hash);
  if (!t || t->peers.count == 0) return nullptr;
  size_t have = t->peers.count;
  // Reorders the stored array in place: each of the first n slots gets an entry picked at random
  // from the whole array, so the first n handed out vary while the stored count stays the same.
  if (have > n) {
    for (size_t i = 0; i < n; ++i) {
      size_t j = random_u32() % have;
      StoredPeer swap = t->peers[i];
      t->peers[i] = t->peers[j];
      t->peers[j] = swap;
    }
    have = n;
  }
  *count = have;
  return t->peers.items;
}

void expire_peers(int64_t cutoff) {
  for (size_t ti = 0; ti < tracked.torrents.count;) {
    TrackedTorrent* t = tracked.torrents[ti];
    for (size_t i = 0; i < t->peers.count;) {
      if (t->peers[i].seen < cutoff) {
        // remove_swap fills slot i with another record, so i is not advanced and the moved record
        // is checked next.
        t->peers.remove_swap(i);
        --tracked.peers;
      } else {
        ++i;
      }
    }
    if (t->peers.count == 0) {
      delete t;
      tracked.torrents.remove_swap(ti);
    } else {
      ++ti;
    }
  }
}

void peer_store_clear() {
  for (TrackedTorrent* t : tracked.torrents) delete t;
  tracked.torrents.clear();
  tracked.peers = 0;
}

}  // namespace ke
