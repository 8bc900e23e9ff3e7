// A known peer of one torrent. The torrent's `peers` list holds the record; partial pieces
// hold a reference for every block the peer supplied, so that a piece that fails its check
// can blame its senders even after they disconnected.
//
// Network thread, engine lock held.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "net/country.h"

namespace ke {

struct Torrent;
struct PeerConnection;

// A peer that contributed to more failed pieces than this is banned.
inline constexpr uint32_t kMaxPeerHashFails = 5;
// The port of a peer that connected to us and has not told its listening port.
inline constexpr uint16_t kPortUnknown = 0xFFFF;
// Records not seen for longer than this (seconds) and not referenced are forgotten.
inline constexpr uint32_t kPeerForgetAfter = 3600;

// Made with new by whoever learns of the peer; the torrent's list owns it (peer_detach).
struct PeerRecord {
  uint32_t refs = 0;       // its connection plus every block of a partial piece it supplied
  uint32_t hashfails = 0;  // failed pieces this peer contributed to
  bool seed = false;       // the peer is known to have every piece
  bool banned = false;     // no connection to or from this peer while the record exists
  bool detached = false;   // no longer in a peers list: freed when the last reference goes
  bool resumed = false;    // restored from resume data and not found since
  bool from_dht = false;   // learnt from the DHT
  PeerName name;           // host name (peers known by name) and country

  // ---- Connection state (peer/peer_connection.h) ----
  PeerConnection* conn = nullptr;  // the connection, null if none
  uint32_t ip = 0;                 // first dotted number most significant
  uint16_t port = 0xFFFF;          // listening port; 0xFFFF until the peer tells it
  uint8_t handshaked = 0;          // peer_id is known
  uint8_t retry_jitter = 0;        // 0-31 seconds added to the next retry delay
  uint16_t fail_score = 0;         // connect failures (see connect_peers)
  int64_t last_attempt = 0;        // last outgoing attempt, or the last disconnection
  int64_t last_seen = 0;           // last found, or a handshaked connection to it ended
  uint64_t uploaded = 0;           // payload bytes sent to and received from it
  uint64_t downloaded = 0;
  std::array<uint8_t, 20> peer_id{};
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

// Finds or adds the torrent's record for a peer learnt from a tracker, the DHT, resume data
// or the command line. A record matches by its nonzero address, or, when `host` is given, by
// a known host name equal to it ignoring case; the port is not part of the identity.
// A found record takes the peer id (when given) and the port (unless port < 0), and a
// failure score above 2 drops by 3; a new record is appended with what is given. Either
// way it counts as seen now and is no longer "resumed". `*added` tells which happened.
PeerRecord* add_peer(Torrent& t, const uint8_t* peer_id, std::string_view host, uint32_t ip,
                     int port, bool* added = nullptr);

// Forgets the records last seen more than kPeerForgetAfter seconds before `now_s` that
// nothing references. Returns how many went.
uint32_t prune_known_peers(Torrent& t, int64_t now_s);

}  // namespace ke
