// The session tick: the engine's clock-driven work. The network loop runs it after every
// wait. It finishes disk jobs, destroys removed torrents once their trackers have been told,
// runs every torrent's tick (choker, connect step, DHT and tracker steps, completion,
// counters), the queue manager and the global bandwidth limits once a second, and the
// housekeeping of known peers and connections once a minute.
//
// Connections, trackers and the DHT are reached through the TorrentLinks call sites
// (session/torrent_ops.h); modules that run beside the torrents (port mapping, the DHT
// node, the embedded tracker) through SessionLinks below.
//
// Network thread, engine lock held, unless a function says otherwise.
#pragma once

#include <cstdint>

namespace ke {

struct Torrent;
struct Settings;

// Set once when the engine begins to shut down; the tick then only finishes disk work and
// removed torrents.
extern bool shutting_down;

// Modules beside the torrents. Null entries do nothing.
struct SessionLinks {
  // Once a second: start or stop port mapping when the upnp setting changed.
  void (*port_mapping_check)() = nullptr;
  // Once a second: the DHT node's own tick.
  void (*dht_second)() = nullptr;
  // The first call of engine_shutdown_status: give up a port mapping that is held.
  void (*port_mapping_remove)() = nullptr;
};
void set_session_links(const SessionLinks& links);

// elapsed_ms since the previous call; per_second is raised once a second.
void session_tick(uint32_t elapsed_ms, bool per_second);
// One torrent's share of the tick.
void torrent_tick(Torrent& t, bool per_second);
// The once-a-minute jobs (the tick runs them every 60th second).
void minute_jobs();

// Shutdown: the first call disconnects everything, stops the checks and asks the disk
// thread to flush; every call sends what trackers are still owed. Returns 0 when the engine
// may end, else bits: 0x1 a tracker is still busy, 0x2 a storage has disk jobs, 0x4 removed
// torrents still wait for their "stopped".
uint32_t engine_shutdown_status();

// Budget of the connect step: the smallest of `random_pick` mod (bt.connect_speed with its
// lowest bit set), the global half-open room, twice the room below three quarters of
// conns_per_torrent, and the global connection room. Not above 0: no step.
[[nodiscard]] int connect_budget(uint32_t random_pick, uint32_t torrent_conns, uint32_t half_open,
                                 uint32_t conns, const Settings& s);

// A connection's estimated download speed (B/s) after one more minute in which its peer
// announced have_bytes of pieces: the first two minutes take the new sample alone, later
// ones weigh it 1/3 against 2/3 of the previous estimate. `minutes` counts up to 2.
[[nodiscard]] float next_peer_rate(uint8_t& minutes, uint32_t have_bytes, float peer_rate);

// Counters and shutting_down back to their start (tests, and an engine brought up again).
void session_tick_reset();

}  // namespace ke
