// Tracker replies and addresses as pure functions: the announce reply interpreter, the scrape
// reply reader, the announce URL and the scrape URL derived from an announce URL. Bytes or
// values in, records out; nothing here touches a torrent, a socket or the clock.
//
// Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bencode/bencode.h"

namespace ke {

// At most this many peers are taken from one reply (we ask for 200); the rest are dropped.
inline constexpr size_t kTrackerReplyMaxPeers = 2000;
// Host names longer than a DNS name may be are not peers.
inline constexpr size_t kTrackerMaxHostLength = 253;
// A tracker's failure reason is cut to this many bytes before it is shown.
inline constexpr size_t kTrackerMaxReasonBytes = 1024;
// Bounds of the announce interval a tracker may ask for, in seconds.
inline constexpr uint32_t kTrackerMinInterval = 60;
inline constexpr uint32_t kTrackerMaxInterval = 3600;

struct TrackerPeer {
  uint32_t ip = 0;   // host order; 0 for a peer known by name
  std::string host;  // a name to resolve when connecting; empty for an address
  uint16_t port = 0;
  bool has_id = false;
  std::array<uint8_t, 20> peer_id{};
};

// A compact peer: 4 address bytes and 2 port bytes, both in network order.
inline constexpr size_t kCompactPeerBytes = 6;
inline TrackerPeer read_compact_peer(const uint8_t* b) {
  TrackerPeer p;
  p.ip = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  p.port = uint16_t(b[4] << 8 | b[5]);
  return p;
}

// What an announce reply says.
struct TrackerReply {
  bool ok = false;         // usable: peers (possibly none) were given
  std::u16string status;   // when not ok: the text the tier shows
  int64_t complete = -1;   // "complete" (seeds); -1 when absent
  int64_t incomplete = 0;  // "incomplete" (leechers)
  uint32_t interval = 0;   // "interval" clamped; 0 when the reply was refused before it
  std::vector<TrackerPeer> peers;
};

// Interprets a parsed announce reply. `own_id`: our peer id, so that a list-form entry
// naming us is skipped. Texts: "Tracker reply in bad format" for anything but a dictionary,
// "Failure: %s" with a "failure reason", "Peers field is of invalid length" for a compact
// list whose length is not a multiple of 6, "Tracker reply has no peers field".
void interpret_tracker_reply(const BencValue& reply, const uint8_t own_id[20], TrackerReply* out);

// Counts of one torrent in a scrape reply.
struct ScrapeCounts {
  uint32_t complete = 0;
  uint32_t incomplete = 0;
  uint32_t downloaded = 0;
};

// The number of entries of the reply's "files" dictionary (0 without one).
[[nodiscard]] size_t scrape_file_count(const BencValue& reply);
// The entry of `info_hash` in the reply's "files" dictionary; false when it has none.
[[nodiscard]] bool scrape_entry(const BencValue& reply, const uint8_t info_hash[20],
                                ScrapeCounts* out);
// A tracker's "failure reason" as text ("" when the reply has none), cut to
// kTrackerMaxReasonBytes.
[[nodiscard]] std::u16string tracker_failure_reason(const BencValue& reply);

// The scrape URL of an announce URL without its info_hash: the last path element must
// begin with "announce" (any case); it becomes "scrape" and the rest stays ("announce.php?
// passkey=x" becomes "scrape.php?passkey=x"). Ends with the separator ('?' or '&') that the
// first "info_hash=" needs. False when the URL cannot be scraped.
[[nodiscard]] bool scrape_url_base(std::string_view announce_url, std::string* out);

// Announce events (TrackerTier::last_event values).
[[nodiscard]] const char* announce_event_text(uint8_t event);

// The parameters of one announce.
struct AnnounceParams {
  const uint8_t* info_hash = nullptr;  // 20 bytes
  const uint8_t* peer_id = nullptr;    // 20 bytes
  uint32_t key = 0;
  uint16_t port = 0;
  uint64_t uploaded = 0;
  uint64_t downloaded = 0;
  uint64_t left = 0;
  uint8_t event = 0;
  uint32_t ip = 0;  // our address for the tracker (host order), 0 for none
};

// The announce URL: the tracker URL, then the query: info_hash, peer_id, port, uploaded,
// downloaded, left, key (eight upper-case hex digits), the event, numwant (200, 0 with
// "stopped"), compact=1, no_peer_id=1 and "ip" when given.
[[nodiscard]] std::string announce_url(std::string_view tracker_url, const AnnounceParams& p);

}  // namespace ke
