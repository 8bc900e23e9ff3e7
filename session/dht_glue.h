// The DHT node inside the engine: brought up with the network and down before it, and a
// torrent's announce. Found peers reach their torrent through the tracker client's
// dht_peers_found (http/tracker.h), installed with the other links. dht.dat lives in the
// settings folder; without one it is neither read nor written.
//
// Network thread or the engine's owner, engine lock held.
#pragma once

#include <cstdint>

namespace ke {

struct Torrent;

// A fresh node with dht.dat loaded; no socket yet.
void engine_dht_start();
// The settings applied: the socket at `port` (the listening port's number) while the dht
// setting is on, closed otherwise, with the dht.rate budget. Nothing before
// engine_dht_start or after engine_dht_free.
void engine_dht_apply(uint16_t port);
// Saves dht.dat (when there is a settings folder) and closes the socket.
void engine_dht_stop();
// Closes the socket and frees the node's memory (nothing saved).
void engine_dht_free();

// The torrent link: asks the DHT to look up and announce the torrent. False while the dht
// setting is off, for a torrent that may not use the DHT, or when the DHT declined.
bool torrent_dht_announce(Torrent& t);

}  // namespace ke
