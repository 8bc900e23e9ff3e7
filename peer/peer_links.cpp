/*
 * Implements the per-torrent connection operations that the session calls through TorrentLinks,
 * and plugs them in or takes them out. Most operations walk `t.conns` and act only on connections
 * whose `active` flag is set, which the header equates with a finished handshake. Operations that
 * can disconnect go through `disconnect_where` or copy the list first. `connection_links` sets or
 * clears every connection entry in one place, so install and remove cover the same set. Both entry
 * points read the current links, change those entries, write them back and then set or clear the
 * accept handler.
 */
#include "peer/peer_links.h"

#include <vector>

#include "net/engine.h"
#include "net/socket.h"
#include "peer/choker.h"
#include "peer/peer_connection.h"
#include "session/session_tick.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"

namespace ke {

namespace {

// Seed only when the piece count is known: with `num_pieces` 0, `num_have` 0 also equals it, and
// the first test keeps that from counting as a seed.
bool conn_is_seed(const PeerConnection* c) {
  return c->num_pieces != 0 && c->num_have == c->num_pieces;
}

int32_t conn_offered_piece(const PeerConnection* c) {
  // An inactive connection reports -1 whatever `superseed_piece` holds.
  return c->active ? c->superseed_piece : -1;
}

// Disconnecting takes a connection out of `conns`: walk a copy.
template <class Pred>
void disconnect_where(Torrent& t, Pred pred) {
  // The predicate sees each connection that was listed when the call began.
  const std::vector<PeerConnection*> list = t.conns;
  for (PeerConnection* c : list)
    if (pred(c)) peer_disconnect(c);
}

}  // namespace

void disconnect_all_peers(Torrent& t) {
  disconnect_where(t, [](PeerConnection*) { return true; });
}

void update_all_weights(Torrent& t) {
  for (PeerConnection* c : t.conns) update_weights(c);
}

void broadcast_have(Torrent& t, uint32_t piece) {
  for (PeerConnection* c : t.conns)
    if (c->active) send_have(c, piece);
}

void cancel_block(Torrent& t, uint32_t piece, uint32_t block) {
  for (PeerConnection* c : t.conns) {
    if (!c->active) continue;
    // Only the first matching request per connection is cancelled and erased, hence the `break`.
    for (size_t i = 0; i < c->requests.size(); ++i) {
      if (c->requests[i].piece != piece || c->requests[i].block != block) continue;
      send_cancel(c, c->requests[i]);
      c->requests.erase(c->requests.begin() + ptrdiff_t(i));
      // With nothing outstanding the wait clock stops, so peer_tick's snub check, which needs a
      // nonzero `wait_since`, does not run for this connection.
      if (c->requests.empty()) c->wait_since = 0;
      break;
    }
  }
}

int count_outstanding(Torrent& t, uint32_t piece, uint32_t block) {
  int n = 0;
  // Counts over every listed connection, active or not.
  for (const PeerConnection* c : t.conns)
    for (const SentRequest& r : c->requests)
      if (r.piece == piece && r.block == block) ++n;
  return n;
}

void close_seeds(Torrent& t) {
  disconnect_where(t, [](PeerConnection* c) { return conn_is_seed(c); });
}

void close_peer(Torrent& t, PeerRecord* peer) {
  disconnect_where(t, [peer](PeerConnection* c) { return c->peer == peer; });
}

void tick_connections(Torrent& t) {
  const std::vector<PeerConnection*> list = t.conns;  // a tick may disconnect
  for (PeerConnection* c : list)
    if (c->active && c->torrent == &t) peer_tick(c);
}

void refresh_interest(Torrent& t) {
  for (PeerConnection* c : t.conns)
    if (c->active) update_interest(c);
}

void estimate_peer_rates(Torrent& t) {
  for (PeerConnection* c : t.conns) {
    if (!c->active) continue;
    c->peer_rate = next_peer_rate(c->rate_samples, c->have_bytes, c->peer_rate);
    // `have_bytes` grows in on_have; clearing it here makes each estimate cover only the bytes
    // since the previous one.
    c->have_bytes = 0;
  }
}

void second_tick(Torrent& t, uint32_t* down, uint32_t* up) {
  tick_connections(t);
  uint32_t d = 0, u = 0;
  // Sums run over all listed connections, inactive ones included, after the tick has updated them.
  for (const PeerConnection* c : t.conns) {
    d += c->rates.down_rate;
    u += c->rates.up_rate;
  }
  *down = d;
  *up = u;
}

void disconnect_idle(Torrent& t, int64_t idle_seconds) {
  disconnect_where(t, [idle_seconds](PeerConnection* c) {
    // `>=`: a connection idle exactly `idle_seconds` is closed.
    return now - c->last_active >= idle_seconds;
  });
}

namespace {

// Sets (or, without `on`, clears) every link that reaches connections.
void connection_links(TorrentLinks& links, bool on) {
  links.disconnect_all = on ? disconnect_all_peers : nullptr;
  links.choke_all = on ? choke_all : nullptr;
  links.run_choker = on ? run_choker : nullptr;
  links.update_weights = on ? update_all_weights : nullptr;
  links.broadcast_have = on ? broadcast_have : nullptr;
  links.cancel_block = on ? cancel_block : nullptr;
  links.count_outstanding = on ? count_outstanding : nullptr;
  links.close_seeds = on ? close_seeds : nullptr;
  links.close_peer = on ? close_peer : nullptr;
  links.conn_is_seed = on ? conn_is_seed : nullptr;
  links.conn_offered_piece = on ? conn_offered_piece : nullptr;
  links.connect_peers = on ? connect_peers : nullptr;
  // Unary `+` turns the captureless lambda into a function pointer so both arms of `?:` have a
  // pointer type; passing nullptr as the connection runs the choker for the whole torrent.
  links.choker_tick = on ? +[](Torrent& t) { choke_torrent(t, nullptr); } : nullptr;
  // The cast names the `void(Torrent&)` form, giving the conditional one function-pointer type.
  links.rotate_optimistic = on ? static_cast<void (*)(Torrent&)>(rotate_optimistic) : nullptr;
  links.recompute_interest = on ? refresh_interest : nullptr;
  links.second_tick = on ? second_tick : nullptr;
  links.estimate_peer_rates = on ? estimate_peer_rates : nullptr;
  links.disconnect_idle = on ? disconnect_idle : nullptr;
  // These lambdas read the counters each time they are called, not when installed.
  links.half_open_count = on ? +[] { return half_open_count; } : nullptr;
  links.connection_count = on ? +[] { return peer_conn_count; } : nullptr;
}

}  // namespace

void install_peer_links() {
  // Read, modify and write back, so entries that do not concern connections keep their values.
  TorrentLinks links = torrent_links();
  connection_links(links, true);
  set_torrent_links(links);
  set_accept_handler(on_accept);
}

void remove_peer_links() {
  TorrentLinks links = torrent_links();
  connection_links(links, false);
  set_torrent_links(links);
  set_accept_handler(nullptr);
}

}  // namespace ke
