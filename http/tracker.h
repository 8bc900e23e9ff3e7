// The tracker client: each torrent's tiers announce its state to HTTP trackers, turn their
// replies into known peers and scrape swarm counts.
//
// Which event an announce carries follows what the trackers have acknowledged
// (Torrent::tracker_mode: 0x1 "started" acknowledged, 0x2 "completed" acknowledged or not
// owed). A tier whose tracker fails moves to its next URL and backs off 8 .. 512 seconds; a
// parsed reply moves the URL that gave it to the front of the tier. Scrapes of torrents
// whose tiers use the same URL go out as one request when bt.multiscrape is on.
//
// Network thread, engine lock held (completions arrive there through the HTTP client), except
// where a function says otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/tracker_tier.h"

namespace ke {

struct Torrent;

// Our identity towards trackers and peers, made once at start-up.
struct TrackerIdentity {
  std::array<uint8_t, 20> peer_id{};
  uint32_t key = 0;  // sent with every announce
};
extern TrackerIdentity tracker_identity;

// "-KE131B-", the build word 0x817C low byte first, then ten bytes 1..255 drawn from two
// random values (so the first two are always 1); the key is the next random value.
// `random` defaults to random_u32.
[[nodiscard]] TrackerIdentity make_tracker_identity(uint32_t (*random)() = nullptr);

// What the tracker client needs from port mapping, which sits above it. Null entries: no
// mapping.
struct TrackerLinks {
  // The external port a port mapping holds (0 when none), and whether the mapping thread
  // is running (announces wait for it).
  uint16_t (*mapped_port)() = nullptr;
  bool (*port_mapping_busy)() = nullptr;
};
void set_tracker_links(const TrackerLinks& links);

// Seconds between scrapes: 1800 with enable_scrape, else 0 (no scrapes).
[[nodiscard]] uint32_t scrape_interval();

// The event the next announce of a torrent carries: stopped when it does not run; started
// until a "started" was acknowledged, then none while incomplete (or "completed" is not
// owed); completed once every piece is verified and it is owed.
[[nodiscard]] uint8_t wanted_event(const Torrent& t);

// Builds and sends one announce of the tier (nothing when one is in flight, or while the
// tracker_ip name is being resolved).
void announce(Torrent& t, TrackerTier* tier, uint8_t event);
// Scrapes the tier's current URL, together with the tiers of other torrents on the same
// URL when bt.multiscrape is on.
void scrape(Torrent& t, TrackerTier* tier);

// The per-second step of a torrent: a running one serves the tier at tracker_cur; a stopped
// one tells every tier "stopped" and scrapes in turn when asked to.
void tracker_tick(Torrent& t);
// The connect step found too few known peers: maybe announce again soon. `random` is the
// byte that decided the step.
void early_reannounce(Torrent& t, uint8_t random);
// Sends "stopped" to every idle tier that still owes it; true once every tier is idle and
// has said "stopped".
[[nodiscard]] bool announce_stopped_all(Torrent& t);

// Peers from the DHT for the torrent with this info-hash, 6 bytes each; count 0 ends its
// DHT announce. The hook the DHT calls (set_dht_peers_found).
void dht_peers_found(const uint8_t info_hash[20], const uint8_t* compact_peers, size_t count);

// Takes a tier out of the torrent's list and releases the torrent's hold on it.
void remove_tier(Torrent& t, TrackerTier* tier);

// What the tracker line of the details shows: for a running torrent the current tier's
// status and the seconds until its next announce (0 while one is in flight or overdue);
// for a stopped one the scrape state ("scraping", "scrape not supported", "scrape ok" or
// empty) and 0.
struct TrackerDisplay {
  std::u16string text;
  uint32_t seconds = 0;
};
[[nodiscard]] TrackerDisplay tracker_display(const Torrent& t);

// The tracker_ip host name resolution (network thread).
struct TrackerIpState {
  std::string name;          // the name last resolved
  uint32_t address = 0;      // its address, 0 when the lookup failed
  int64_t resolved_at = -1;  // engine time of the last lookup; -1 never
  bool in_flight = false;
};
extern TrackerIpState tracker_ip_state;

// Forgets the tracker_ip resolution and the links (tests, and an engine brought up again).
void tracker_reset();

}  // namespace ke
