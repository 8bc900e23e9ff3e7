// A known peer of one torrent. The torrent's `peers` list holds the record; partial pieces
// hold a reference for every block the peer supplied, so that a piece that fails its check
// can blame its senders even after they disconnected.
//
// Network thread, engine lock held.
#pragma once

#include <cstdint>

namespace ke {

// A peer that contributed to more failed pieces than this is banned.
inline constexpr uint32_t kMaxPeerHashFails = 5;

// Made with new by whoever learns of the peer; the torrent's list owns it (peer_detach).
struct PeerRecord {
  uint32_t refs = 0;       // block sources of partial pieces that name this record
  uint32_t hashfails = 0;  // failed pieces this peer contributed to
  bool seed = false;       // the peer is known to have every piece
  bool banned = false;     // no connection to or from this peer while the record exists
  bool detached = false;   // no longer in a peers list: freed when the last reference goes
};

inline void peer_acquire(PeerRecord* p) {
  if (p) ++p->refs;
}
// Drops a reference; frees a detached record when it was the last.
inline void peer_release(PeerRecord* p) {
  if (p && --p->refs == 0 && p->detached) delete p;
}
// Takes a record out of its list's ownership: freed now, or when its last reference goes.
inline void peer_detach(PeerRecord* p) {
  p->detached = true;
  if (p->refs == 0) delete p;
}

}  // namespace ke
