// The peers other nodes announce to us, by info-hash, handed out to get_peers.
//
// Bounded: a torrent keeps at most kMaxPeersPerTorrent peers and the store at most
// kMaxStoredPeers in all and kMaxTrackedTorrents torrents. When a bound is reached a new
// peer takes the place of its torrent's oldest one, and a new torrent is refused, so a
// flood of announces cannot grow memory without end.
//
// Network thread, under engine_lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dht/routing.h"
#include "foundation/memory.h"

namespace ke {

inline constexpr size_t kMaxPeersPerTorrent = 1000;
inline constexpr size_t kMaxStoredPeers = 50000;
inline constexpr size_t kMaxTrackedTorrents = 5000;
inline constexpr size_t kCompactPeerBytes = 6;

struct StoredPeer {
  uint8_t compact[kCompactPeerBytes];  // address and port in network order
  int64_t seen;
};

struct TrackedTorrent {
  NodeId info_hash;
  Array<StoredPeer> peers;
};

struct PeerStore {
  Array<TrackedTorrent*> torrents;
  size_t peers = 0;  // in all torrents
};
extern PeerStore tracked;

// Records (or refreshes) a peer for the torrent. ip and port in host order.
void store_peer(const NodeId& info_hash, uint32_t ip, uint16_t port);
// Up to n of the torrent's peers, chosen at random when it has more; null when none. The
// count goes to *count. Valid until the store changes.
[[nodiscard]] const StoredPeer* peers_for(const NodeId& info_hash, size_t n, size_t* count);
// Drops peers last seen before cutoff, and torrents left without peers.
void expire_peers(int64_t cutoff);
// Empties the store.
void peer_store_clear();

}  // namespace ke
