// The DHT node as the rest of the engine sees it: start-up and saving of dht.dat, the
// once-a-second tick, a torrent's lookup and announce, pings of bootstrap hosts, and the
// hook through which found peers reach the torrent layer.
//
// Start-up: dht_init (loads dht.dat), then dht_configure (dht/krpc.h) from the settings.
// Running: dht_tick once a second; dht_announce from a torrent's per-second work.
// Shutdown: dht_save, then dht_configure(0, 0).
//
// Network thread, under engine_lock (dht_init and dht_save at start-up and shutdown with the
// lock held as well).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dht/routing.h"

namespace ke {

struct BencValue;

// bootstrap_state values besides a positive countdown.
inline constexpr int kBootstrapPinging = 0;
inline constexpr int kBootstrapLookup = -1;
inline constexpr int kBootstrapJoined = -2;
// Seconds before the router is asked again when nothing answered.
inline constexpr int kBootstrapRetrySeconds = 60;
// A bucket refreshed or joined within this many seconds is skipped by a refresh pass.
inline constexpr int64_t kRefreshAgeSeconds = 810;

struct DhtMaintenance {
  int bootstrap_state = 1;  // >0 seconds until the router ping; see the constants above
  int bootstrap_pings = 0;  // bootstrap pings not yet final
  bool refresh_forced = false;
  int refresh_timer = 0;  // seconds until the next refresh pass
  bool lookup_permit = false;
  uint32_t ticks = 0;  // DHT ticks since start, for the 4-second and 5-minute duties
  int lookups = 0;     // lookups in progress
};
extern DhtMaintenance dht_state;

// Where found peers go: compact peer infos (6 bytes each), `count` of them; a call with
// count 0 ends a torrent's lookup. Installed by the torrent layer; null drops them.
using DhtPeersFound = void (*)(const uint8_t info_hash[kNodeIdBytes], const uint8_t* peers,
                               size_t count);
void set_dht_peers_found(DhtPeersFound hook);

// How dht.dat is read: the state-file loader of the settings layer (true with a dictionary
// in *out). Null reads it with benc_load_file and its fallback copies.
using DhtStateLoader = bool (*)(std::u16string_view path, BencValue* out);

// A new random id, an empty table, fresh token secrets, no transactions, then dht.dat from
// the settings directory (through `loader`; nothing without a settings directory). The
// socket is left to dht_configure.
void dht_init(DhtStateLoader loader = nullptr);
// Takes the id and nodes of a dht.dat dictionary (anything else in it is ignored).
void dht_load_state(const BencValue& file);
// The dht.dat dictionary: our id and the live nodes without failures.
void dht_build_state(BencValue* out);
// Writes dht.dat crash-safely into the settings directory (without one, nothing is
// written and the result is true). False when it could not be written.
bool dht_save();
// Frees every lookup, transaction, node and stored peer (process end and tests).
void dht_shutdown();

// Once a second.
void dht_tick();

// Starts the lookup and announce for a torrent. False while not joined, or when the
// current 4-second window's lookup was already used.
bool dht_announce(const uint8_t info_hash[kNodeIdBytes]);

// Pings a node known only by its address: a dotted quad at once, a host name once the
// resolver has found it. Used for the router and for the nodes torrents name.
void ping_host(std::string_view host, uint16_t port);

}  // namespace ke
