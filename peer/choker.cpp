/*
 * Decides which peer connections of a torrent are choked. The torrent's connections are copied
 * into ChokePeer records, and a pure pass changes those records: periodic, incremental for one
 * peer, or optimistic rotation. Only the records whose choke state changed are then written back
 * through set_choking. A pure pass that returns true asks for a rotation of the optimistic unchoke
 * afterwards.
 */
#include "peer/choker.h"

#include <algorithm>
#include <vector>

#include "foundation/random.h"
#include "net/bandwidth.h"
#include "net/rate.h"
#include "peer/peer_connection.h"
#include "session/settings.h"
#include "session/torrent.h"

namespace ke {

namespace {

// Indices of the candidates, best first.
std::vector<size_t> ranking(const ChokePeer* peers, size_t n) {
  std::vector<size_t> rank;
  for (size_t i = 0; i < n; ++i)
    if (peers[i].candidate()) rank.push_back(i);
  // A stable sort, so peers with equal rates keep their connection order.
  std::stable_sort(rank.begin(), rank.end(),
                   [peers](size_t a, size_t b) { return peers[a].rate > peers[b].rate; });
  return rank;
}

void unchoke(ChokePeer& p) {
  p.choked = false;
  p.never_unchoked = false;
}

void build_lottery(const ChokePeer* peers, size_t n, std::vector<size_t>& lottery) {
  lottery.clear();
  for (size_t i = 0; i < n; ++i) {
    const ChokePeer& p = peers[i];
    // Eligible peers are interested, have not yet had an optimistic turn in this round, and are
    // either choked or the current optimistic peer.
    if (!p.interested || p.optimistic_done || !(p.choked || p.optimistic)) continue;
    // A peer never unchoked gets three tickets, so it is three times as likely to be drawn as one
    // unchoked before.
    lottery.insert(lottery.end(), p.never_unchoked ? 3 : 1, i);
  }
}

// The connections' records, and writing the outcome back (which sends the messages).
std::vector<ChokePeer> records_of(const Torrent& t) {
  std::vector<ChokePeer> out(t.conns.size());
  const bool downloading = !t.partials.empty();
  for (size_t i = 0; i < t.conns.size(); ++i) {
    const PeerConnection* c = t.conns[i];
    ChokePeer& p = out[i];
    // While partial pieces exist, peers are ranked by what they give us; otherwise by what they
    // take.
    p.rate = downloading ? c->rates.down_rate : c->rates.up_rate;
    p.interested = c->peer_interested;
    p.snubbed = c->snubbed;
    p.choked = c->am_choking;
    p.optimistic = c->optimistic;
    p.optimistic_done = c->optimistic_done;
    p.never_unchoked = c->never_unchoked;
  }
  return out;
}

void apply_records(Torrent& t, const std::vector<ChokePeer>& recs) {
  // Choking a connection never changes the list, so indices stay valid.
  for (size_t i = 0; i < recs.size() && i < t.conns.size(); ++i) {
    PeerConnection* c = t.conns[i];
    c->optimistic = recs[i].optimistic;
    c->optimistic_done = recs[i].optimistic_done;
    if (bool(c->am_choking) != recs[i].choked) set_choking(c, recs[i].choked);
  }
}

int slots_of(const Torrent& t) {
  const int base =
      t.ulslots ? int(t.ulslots)
                : default_upload_slots(g_settings.ul_slots_per_torrent, g_settings.max_ul_rate);
  // Every two extra slots add one upload slot.
  return base + t.extra_slots / 2;
}

}  // namespace

int default_upload_slots(int ul_slots_per_torrent, int max_ul_rate) {
  // Example: max_ul_rate 30 gives a limit of 10, and ul_slots_per_torrent 4 gives min(3, 10) = 3.
  // A rate of 0 or less uses a limit of 20, and the result is never below 1.
  const int limit = max_ul_rate > 0 ? max_ul_rate / 3 : 20;
  return std::max(1, std::min(ul_slots_per_torrent - 1, limit));
}

uint8_t next_extra_slots(uint8_t extra, const ExtraSlotInputs& in) {
  if (!in.enabled || in.global_limit == 0) return 0;
  // A draw above the threshold keeps the current value, so the count changes only on some passes.
  if (in.draw > in.rand_threshold) return extra;
  uint32_t limit = in.global_limit;
  if (in.torrent_limit) limit = std::min(limit, in.torrent_limit);
  int next = extra;
  // The count grows while the global rate stays under 90% of the limit. With a limit of 100, a
  // rate of 80 gives 800 < 900, so it adds one; a rate of 95 removes one. The result is clamped to
  // the range 0 to max_extra.
  if (10ull * in.global_rate < 9ull * limit)
    ++next;
  else
    --next;
  return uint8_t(std::clamp(next, 0, int(in.max_extra)));
}

bool choke_periodic(ChokePeer* peers, size_t n, int slots) {
  const std::vector<size_t> rank = ranking(peers, n);
  bool took = false;
  for (size_t pos = 0; pos < rank.size(); ++pos) {
    ChokePeer& p = peers[rank[pos]];
    // The top `slots` candidates hold regular slots. If the optimistic peer ranks among them, it
    // becomes a regular peer and a new optimistic peer is needed. Lower-ranked peers are choked,
    // except the optimistic one.
    if (int(pos) < slots) {
      if (p.optimistic) {
        p.optimistic = false;  // it holds a regular slot now
        took = true;
      } else {
        unchoke(p);
      }
    } else if (!p.optimistic && !p.choked) {
      p.choked = true;
    }
  }
  return took;
}

bool choke_incremental(ChokePeer* peers, size_t n, size_t who, int slots) {
  ChokePeer& me = peers[who];
  const std::vector<size_t> rank = ranking(peers, n);
  if (!me.candidate()) {
    if (me.choked) return false;
    me.choked = true;
    if (me.optimistic) {
      me.optimistic = false;
      return true;
    }
    // The freed slot goes to the best-ranked peer that is optimistic or choked; unchoked regular
    // peers are skipped.
    for (size_t i : rank) {
      ChokePeer& p = peers[i];
      if (p.optimistic) {
        p.optimistic = false;  // takes the freed regular slot
        return true;
      }
      if (p.choked) {
        unchoke(p);
        return false;
      }
    }
    return false;
  }
  if (me.optimistic) return false;
  // Walks the ranking and counts the unchoked regular peers. `me` is unchoked if budget remains,
  // and the first regular peer past the budget is choked. Example with slots 2 and the ranking A,
  // me (choked), B: A leaves 1, `me` is unchoked and leaves 0, and B is choked.
  int budget = slots;
  for (size_t i : rank) {
    ChokePeer& p = peers[i];
    if (i == who && p.choked) {
      if (budget > 0) {
        unchoke(p);
        --budget;
      }
      continue;
    }
    if (p.optimistic || p.choked) continue;
    if (budget == 0) {
      p.choked = true;
      break;
    }
    --budget;
  }
  return false;
}

int rotate_optimistic(ChokePeer* peers, size_t n, uint32_t draw) {
  std::vector<size_t> lottery;
  lottery.reserve(128);
  build_lottery(peers, n, lottery);
  // When every eligible peer has had its turn, the turns are cleared and the lottery is rebuilt.
  // -1 means no interested peer is eligible at all.
  if (lottery.empty()) {
    for (size_t i = 0; i < n; ++i) peers[i].optimistic_done = false;
    build_lottery(peers, n, lottery);
    if (lottery.empty()) return -1;
  }
  // Example: the lottery [0, 0, 0, 2] with draw 7 picks index 3, which is peer 2.
  const size_t pick = lottery[draw % lottery.size()];
  ChokePeer& p = peers[pick];
  if (p.optimistic) return int(pick);
  p.optimistic = true;
  p.optimistic_done = true;
  unchoke(p);
  for (size_t i = 0; i < n; ++i) {
    if (i == pick || !peers[i].optimistic) continue;
    peers[i].optimistic = false;
    peers[i].choked = true;
  }
  return int(pick);
}

void choke_torrent(Torrent& t, PeerConnection* peer) {
  if (t.state & kStatePaused) return;
  std::vector<ChokePeer> recs = records_of(t);
  bool rotate;
  if (!peer) {
    ExtraSlotInputs in;
    in.enabled = g_settings.extra_ulslots;
    in.global_limit = net_config.up_limit;
    in.torrent_limit = t.bw_group ? t.bw_group->up_limit : 0;
    in.global_rate = bandwidth.up_rate;
    // A draw is only taken when extra slots can apply; it is truncated to 8 bits.
    in.draw = in.enabled && in.global_limit ? uint8_t(random_u32()) : 0;
    in.rand_threshold = g_settings.bt_extra_ul_rand;
    in.max_extra = g_settings.bt_extra_ul_max;
    t.extra_slots = next_extra_slots(t.extra_slots, in);
    t.upload_slots = uint8_t(std::min(slots_of(t), 255));
    rotate = choke_periodic(recs.data(), recs.size(), t.upload_slots);
  } else {
    // Before the first periodic run the slots are not known yet: a fresh seeder would
    // otherwise keep its first interested peers choked until that run.
    if (t.upload_slots == 0) t.upload_slots = uint8_t(std::min(slots_of(t), 255));
    const size_t who = peer->conn_index;
    if (who >= recs.size() || t.conns[who] != peer) {
      // A connection already taken out of the list (disconnecting): its slot is free.
      ChokePeer gone;
      gone.choked = peer->am_choking;
      gone.optimistic = peer->optimistic;
      recs.push_back(gone);
      rotate = choke_incremental(recs.data(), recs.size(), recs.size() - 1, t.upload_slots);
      recs.pop_back();
    } else {
      rotate = choke_incremental(recs.data(), recs.size(), who, t.upload_slots);
    }
  }
  apply_records(t, recs);
  if (rotate) rotate_optimistic(t);
}

void rotate_optimistic(Torrent& t) {
  // Restarts the optimistic countdown.
  t.optimistic_ticks = 0;
  std::vector<ChokePeer> recs = records_of(t);
  rotate_optimistic(recs.data(), recs.size(), random_u32());
  apply_records(t, recs);
}

void choke_all(Torrent& t) {
  for (PeerConnection* c : t.conns) {
    c->optimistic = 0;
    set_choking(c, true);
  }
}

void run_choker(Torrent& t) {
  // The periodic pass is always followed by an optimistic rotation.
  t.choke_ticks = 0;
  choke_torrent(t, nullptr);
  rotate_optimistic(t);
}

}  // namespace ke
