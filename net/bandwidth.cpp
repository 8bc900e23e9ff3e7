/*
 * Divides each pass's upload and download budget among the connections. weigh_busy first sums the
 * weights of the busy connections and sets each rate group's factor; then every limited connection
 * gets a grant that grant() adds to its quota and takes from the shared pool, so budget left
 * unspent carries into later passes. compute_global_limits turns the kB/s settings into the B/s
 * limits these passes read. Rate groups live in one singly linked list that is appended at its
 * tail.
 */
#include "net/bandwidth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ke {

RateGroup* rate_groups = nullptr;

// Walks to the tail so the list keeps creation order.
RateGroup* bw_group_create() {
  RateGroup* g = new RateGroup;
  RateGroup** link = &rate_groups;
  while (*link) link = &(*link)->next;
  *link = g;
  return g;
}

// A group not found in the list is still deleted and the list is left unchanged.
void bw_group_destroy(RateGroup* group) {
  for (RateGroup** link = &rate_groups; *link; link = &(*link)->next) {
    if (*link == group) {
      *link = group->next;
      break;
    }
  }
  delete group;
}

namespace {

// Adds g to a quota and takes it from the pool. The allowances read quota − moved as a
// signed 32-bit room, so the room is held within that range: a grant that would carry it
// past the top (very high limits) gives only what fits, and the pool keeps the rest.
void grant(uint32_t& quota, uint32_t moved, double g, double& pool) {
  // quota − moved wraps as unsigned and is read as signed room. With quota 1000 and moved 400 the
  // room is 600; a grant of 2^31 clamps next to INT32_MAX, and the pool drops by next − room, only
  // what was really added. A negative grant lowers the quota and hands bytes back to the pool.
  int64_t room = int32_t(quota - moved);
  int64_t wanted = room + std::llround(g);
  int64_t next = std::clamp<int64_t>(wanted, INT32_MIN, INT32_MAX);
  quota = moved + uint32_t(int32_t(next));
  pool -= g - double(wanted - next);
}

bool is_connected(const BwEntry& e) {
  return e.rates && e.valid_handle && (e.sflags & kSockConnected);
}

bool upload_busy(const BwEntry& e, const NetConfig& cfg) {
  return e.waiting >= cfg.min_send_allowance && !(e.sflags & kSockCorked);
}

bool download_busy(const BwEntry& e) {
  return sstate_established(e.sstate) && (e.sflags & kSockReadable);
}

// Sums the weights of the busy connections (the return value) and each group's caps of
// them, then sets each group's factor for this pass.
uint32_t weigh_busy(const BwEntry* entries, size_t count, const NetConfig& cfg, RateGroup* groups,
                    double dt, bool up) {
  for (RateGroup* g = groups; g; g = g->next) g->sum = 0;
  uint32_t total_weight = 0;
  for (size_t i = 0; i < count; ++i) {
    const BwEntry& e = entries[i];
    if (!is_connected(e)) continue;
    bool busy = up ? upload_busy(e, cfg) && (e.sflags & kSockWritable) : download_busy(e);
    if (!busy) continue;
    const RateRecord& r = *e.rates;
    total_weight += up ? r.up_weight : r.down_weight;
    if (r.group) r.group->sum += up ? r.up_cap : r.down_cap;
  }
  for (RateGroup* g = groups; g; g = g->next) {
    uint32_t limit = up ? g->up_limit : g->down_limit;
    // A factor of 100 leaves members in effect unbounded. Otherwise, with a limit of 100000 B/s,
    // dt 0.2 and busy caps summing to 50000, the factor is 0.4; each member is held to 0.4 × its
    // cap, and together they get 20000 = limit × dt.
    g->factor = (g->sum == 0 || limit == 0) ? 100.0 : limit * dt / g->sum;
  }
  return total_weight;
}

}  // namespace

void distribute_upload(BwEntry* entries, size_t count, uint32_t elapsed_ms, const NetConfig& cfg,
                       BandwidthState& st, RateGroup* groups) {
  double dt = elapsed_ms / 1000.0;
  uint32_t total_weight = weigh_busy(entries, count, cfg, groups, dt, true);

  double limit = cfg.up_limit;
  // The pool is held to at most one second of budget before this pass's share is added; debt below
  // zero is kept for upload. Only a positive leftover, "carried", is shared out by weight.
  st.up_pool = std::min(st.up_pool, limit);
  double carried = std::max(st.up_pool, 0.0);
  st.up_pool += limit * dt;
  double inv_w = total_weight ? 1.0 / total_weight : 0.0;

  for (size_t i = 0; i < count; ++i) {
    const BwEntry& e = entries[i];
    if (!is_connected(e)) continue;
    RateRecord& r = *e.rates;
    RateGroup* grp = r.group;
    // No weight, or neither a global nor a group limit: the connection is unlimited and its quota
    // is left as it is.
    if (r.up_weight == 0 || (cfg.up_limit == 0 && !(grp && grp->up_limit))) {
      r.send_limited = 0;
      continue;
    }
    r.send_limited = 1;
    double g;
    if (!upload_busy(e, cfg)) {
      // Idle: keep a small reserve, let a surplus decay.
      double room = int32_t(r.send_quota - r.sent);
      double reserve = cfg.min_send_allowance;
      // An idle connection is topped up to the reserve, or else loses 1/16 of its surplus per
      // pass: reserve 1000 and room 4000 give −250.
      g = room <= reserve ? reserve - room : -room / 16.0;
    } else {
      if (!(e.sflags & kSockWritable)) {
        g = 0;
      } else {
        double c = r.up_cap * dt;
        if (cfg.up_limit == 0) {
          // Only a group limit applies: four passes of the cap, then bounded by the group factor
          // below.
          g = 4 * c;
        } else {
          double share = r.up_weight * inv_w;
          // Limit 100000, dt 0.2 and a quarter of the weight give 5000; a cap of 10000 gives c =
          // 2000, so g is 2000 plus a quarter of the carried pool.
          g = std::min(std::round(limit * dt * share), std::round(c)) + share * carried;
        }
      }
      if (grp) g = std::min(g, r.up_cap * grp->factor);
    }
    grant(r.send_quota, r.sent, g, st.up_pool);
  }
  // With no global limit the pool is emptied so that it cannot build up.
  if (cfg.up_limit == 0) st.up_pool = 0;
}

void distribute_download(BwEntry* entries, size_t count, uint32_t elapsed_ms, const NetConfig& cfg,
                         BandwidthState& st, RateGroup* groups) {
  double dt = elapsed_ms / 1000.0;
  uint32_t total_weight = weigh_busy(entries, count, cfg, groups, dt, false);

  double limit = cfg.down_limit;
  // The download pool is held within one second of budget in both directions.
  st.down_pool = std::clamp(st.down_pool, -limit, limit);
  double carried = std::max(st.down_pool, 0.0);
  st.down_pool += limit * dt;
  double inv_w = total_weight ? 1.0 / total_weight : 0.0;

  for (size_t i = 0; i < count; ++i) {
    BwEntry& e = entries[i];
    if (!is_connected(e) || !sstate_established(e.sstate)) continue;
    RateRecord& r = *e.rates;
    RateGroup* grp = r.group;
    if (r.down_weight == 0 || (cfg.down_limit == 0 && !(grp && grp->down_limit))) {
      r.recv_limited = 0;
    } else {
      r.recv_limited = 1;
      double g;
      if (!(e.sflags & kSockReadable)) {
        double room = int32_t(r.recv_quota - r.received);
        // The decay never takes the quota, read as signed, below min_recv_allowance.
        g = std::max(-room / 16.0, double(cfg.min_recv_allowance) - int32_t(r.recv_quota));
      } else {
        double c = r.down_cap * dt;
        double share = r.down_weight * inv_w;
        g = cfg.down_limit == 0 ? 4 * c : std::min(c, share * limit * dt) + share * carried;
        if (grp) g = std::min(g, r.down_cap * grp->factor);
      }
      grant(r.recv_quota, r.received, g, st.down_pool);
    }
    // Sets release only, never clears it: a stopped receive may resume once it is unlimited or has
    // more room than the floor.
    if ((e.sflags & kSockRecvStopped) &&
        (!r.recv_limited || int32_t(r.recv_quota - r.received) > int32_t(cfg.floor)))
      e.release = true;
  }
  if (cfg.down_limit == 0) st.down_pool = 0;
}

void compute_global_limits(const LimitInputs& in, NetConfig& cfg, BandwidthState& g) {
  uint32_t up, down;
  if (in.scheduler_limits) {
    up = in.sched_ul_rate;
    down = in.sched_dl_rate;
  } else {
    down = in.max_dl_rate;
    up = in.max_ul_rate;
    if (in.max_ul_rate_seed_flag) {
      // With a threshold, "downloading" means the global download rate is above threshold × 1024
      // B/s; without one, it means some running torrent is incomplete.
      bool downloading = in.ul_rate_download_thres
                             ? g.down_rate > uint64_t(in.ul_rate_download_thres) * 1024
                             : in.running_incomplete;
      if (!downloading) up = in.max_ul_rate_seed;
    }
  }
  // Settings hold kB/s; 10^8 kB/s and more must not wrap into "unlimited" or a trickle.
  cfg.up_limit = uint64_t(up) * 1024;
  cfg.down_limit = uint64_t(down) * 1024;
  record_speed_ring(g);
}

}  // namespace ke
