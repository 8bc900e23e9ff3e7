// Bandwidth limiting: dividing the global upload and download budgets among the active
// connections every 200 ms, by weight, bounded by what each connection has recently shown
// it can carry (its cap) and by its torrent's rate group; and the global limits computed
// once a second from the settings and the scheduler.
//
// The policies are free functions over records (BwEntry views of the sockets, RateGroups,
// BandwidthState): they touch no socket and take no lock. The network loop builds the
// entries from its socket table and applies the results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/rate.h"
#include "net/socket_state.h"

namespace ke {

// A torrent's rate group, linked into one global list in creation order.
struct RateGroup {
  uint32_t up_limit = 0;  // B/s, 0 = none
  uint32_t down_limit = 0;
  // Per pass: the sum of the busy members' caps and the factor that bounds each member.
  double sum = 0;
  double factor = 0;
  RateGroup* next = nullptr;
};

// The engine's list (network thread, engine_lock).
extern RateGroup* rate_groups;
// Creates a group at the end of the list; bw_group_destroy unlinks and frees it (records
// that still point at it must be cleared by the caller first).
[[nodiscard]] RateGroup* bw_group_create();
void bw_group_destroy(RateGroup* group);

// What the distribution needs to know of one socket.
struct BwEntry {
  RateRecord* rates = nullptr;  // null: not a stream socket, skipped
  uint32_t waiting = 0;         // bytes in the send chain
  uint8_t sflags = 0;           // the socket's flags (kSock* of net/socket_state.h)
  uint8_t sstate = 0;           // the socket's state (kSock*)
  bool valid_handle = false;    // has an OS socket
  bool release = false;         // out: the stopped receive may resume
};

// The upload and download distribution passes. elapsed_ms: since the previous pass.
void distribute_upload(BwEntry* entries, size_t count, uint32_t elapsed_ms, const NetConfig& cfg,
                       BandwidthState& g, RateGroup* groups);
void distribute_download(BwEntry* entries, size_t count, uint32_t elapsed_ms, const NetConfig& cfg,
                         BandwidthState& g, RateGroup* groups);

// The inputs of the global limits (rates in kB/s as the settings hold them).
struct LimitInputs {
  bool scheduler_limits = false;  // the current scheduler cell is "limited" or "turn off"
  uint32_t sched_ul_rate = 0;
  uint32_t sched_dl_rate = 0;
  uint32_t max_ul_rate = 0;
  uint32_t max_dl_rate = 0;
  bool max_ul_rate_seed_flag = false;
  uint32_t max_ul_rate_seed = 0;
  uint32_t ul_rate_download_thres = 0;  // kB/s; 0: "downloading" means a running incomplete torrent
  bool running_incomplete = false;      // some torrent is running and incomplete
};

// Sets cfg.up_limit and cfg.down_limit (B/s) and records the current rates in the speed
// ring. Once a second from the session tick.
void compute_global_limits(const LimitInputs& in, NetConfig& cfg, BandwidthState& g);

}  // namespace ke
