// The DHT node inside the engine: brought up with the network and down before it, its
// second tick, a torrent's announce, and the delivery of found peers to the torrent with
// that info-hash. dht.dat lives in the settings folder; without one it is neither read nor
// written.
//
// Network thread or the engine's owner, engine lock held.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ke {

struct Torrent;

// A fresh node with dht.dat loaded and the found-peers hook installed; no socket yet.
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

// Found peers for the torrent with `info_hash` (6 bytes each): each becomes a known peer
// marked as learnt from the DHT, new ones are counted in dht_peers; count 0 ends the
// torrent's DHT announce. Entries with a zero address or port are skipped.
void deliver_dht_peers(const uint8_t info_hash[20], const uint8_t* peers, size_t count);

}  // namespace ke
