// The peer wire's side of the session: every per-torrent operation on connections that the
// session reaches through TorrentLinks, and install_peer_links(), which fills those links
// and installs the accept handler. Network thread, engine lock held.
#pragma once

#include <cstdint>

namespace ke {

struct Torrent;
struct PeerRecord;

// Fills every TorrentLinks entry that concerns connections (keeping the others) and makes
// on_accept the listener's handler. Once at start-up.
void install_peer_links();
// Takes the links out again (tests, shutdown): the accept handler and the connection links.
void remove_peer_links();

void disconnect_all_peers(Torrent& t);
void update_all_weights(Torrent& t);
void broadcast_have(Torrent& t, uint32_t piece);
void cancel_block(Torrent& t, uint32_t piece, uint32_t block);
[[nodiscard]] int count_outstanding(Torrent& t, uint32_t piece, uint32_t block);
void close_seeds(Torrent& t);
void close_peer(Torrent& t, PeerRecord* peer);
// peer_tick for every connection whose handshake is done.
void tick_connections(Torrent& t);
// Our interest in every connection whose handshake is done (after `wanted` changed).
void refresh_interest(Torrent& t);
// The once-a-minute peer-rate estimate of each handshaked connection (next_peer_rate of
// session/session_tick.h), from the Have bytes of the last minute.
void estimate_peer_rates(Torrent& t);
// The per-second tick of every handshaked connection, and the sums of all the connections'
// download and upload rates (B/s).
void second_tick(Torrent& t, uint32_t* down, uint32_t* up);
// Closes every connection without transfer activity for `idle_seconds` or more.
void disconnect_idle(Torrent& t, int64_t idle_seconds);

}  // namespace ke
