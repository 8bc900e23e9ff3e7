/*
 * Looks up or creates a torrent's peer records and forgets stale ones. Records are heap objects
 * owned by the torrent's peers list and are freed through the reference rules of peer_detach and
 * peer_release.
 */
#include "session/peer_record.h"

#include <algorithm>
#include <cstring>

#include "net/engine.h"
#include "session/torrent.h"

namespace ke {

namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

bool host_matches(const PeerRecord& p, std::string_view host) {
  if (p.name.host_state != HostState::kKnown || p.name.host.size() != host.size()) return false;
  return std::equal(host.begin(), host.end(), p.name.host.begin(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// Scans in list order and returns the first record whose address or host matches, so an earlier
// record matching by host wins over a later one matching by address.
PeerRecord* find_record(const Torrent& t, std::string_view host, uint32_t ip) {
  for (PeerRecord* p : t.peers) {
    if (ip != 0 && p->ip == ip) return p;
    if (!host.empty() && host_matches(*p, host)) return p;
  }
  return nullptr;
}

}  // namespace

PeerRecord* add_peer(Torrent& t, const uint8_t* peer_id, std::string_view host, uint32_t ip,
                     int port, bool* added) {
  KE_ASSERT_ENGINE_LOCK();
  PeerRecord* p = find_record(t, host, ip);
  if (added) *added = p == nullptr;
  if (p) {
    if (peer_id) {
      std::memcpy(p->peer_id.data(), peer_id, p->peer_id.size());
      p->handshaked = 1;
    }
    if (port >= 0) p->port = uint16_t(port);
    // Hearing of the peer again softens its connect-failure history: a score of 5 becomes 2, and
    // scores 0 to 2 are left alone.
    if (p->fail_score > 2) p->fail_score = uint16_t(p->fail_score - 3);
  } else {
    p = new PeerRecord;
    if (peer_id) std::memcpy(p->peer_id.data(), peer_id, p->peer_id.size());
    p->ip = ip;
    if (!host.empty()) {
      p->name.host.assign(host);
      p->name.host_state = HostState::kKnown;
    }
    p->port = port >= 0 ? uint16_t(port) : kPortUnknown;
    t.peers.push_back(p);
  }
  p->resumed = false;
  p->last_seen = now;
  return p;
}

uint32_t prune_known_peers(Torrent& t, int64_t now_s) {
  KE_ASSERT_ENGINE_LOCK();
  const auto stale = [now_s](const PeerRecord* p) {
    // Example: now_s 5000 and last_seen 1399 give 3601 > 3600, so an unreferenced record without a
    // connection goes.
    return p->refs == 0 && p->conn == nullptr && now_s - p->last_seen > int64_t(kPeerForgetAfter);
  };
  // stable_partition keeps the survivors in their order and moves stale records to the tail. Stale
  // records have no references, so peer_detach frees each one at once, and erase then drops the
  // pointers.
  const auto keep = std::stable_partition(t.peers.begin(), t.peers.end(),
                                          [&stale](const PeerRecord* p) { return !stale(p); });
  const uint32_t gone = uint32_t(t.peers.end() - keep);
  for (auto it = keep; it != t.peers.end(); ++it) peer_detach(*it);
  t.peers.erase(keep, t.peers.end());
  return gone;
}

}  // namespace ke
