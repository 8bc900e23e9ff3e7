// Rate measurement: each stream socket's RateRecord, its allowances, the once-a-second
// smoothing, the global totals and rates, the peak upload rate and the speed ring.
//
// Everything here is plain arithmetic over records: no sockets, no locks. In the running
// engine it is called on the network thread with engine_lock held; the user interface
// reads the rates and totals under the same lock.
#pragma once

#include <cstdint>

namespace ke {

struct RateGroup;

// What an unlimited allowance reports.
inline constexpr uint32_t kUnlimitedAllowance = 0x0FFFFFFF;
// The allowances and caps a fresh record starts with.
inline constexpr uint32_t kInitialAllowance = 512;

// Transfer measurement and quotas of one stream socket. Quotas count bytes that may have
// been moved in total since the last per-second update; the difference quota − moved
// (taken as signed) is what may still go.
struct RateRecord {
  uint32_t sent = 0;
  uint32_t send_quota = kInitialAllowance;
  uint32_t up_rate = 0;  // smoothed, B/s
  uint32_t up_cap = kInitialAllowance;
  uint32_t received = 0;
  uint32_t recv_quota = kInitialAllowance;
  uint32_t down_rate = 0;
  uint32_t down_cap = kInitialAllowance;
  uint8_t up_weight = 0;
  uint8_t down_weight = 0;
  uint8_t send_limited = 0;
  uint8_t recv_limited = 0;
  RateGroup* group = nullptr;  // the torrent's rate group, not owned
};

// The network configuration block: copied in and out as a whole when settings apply.
struct NetConfig {
  uint32_t send_quantum = 1460;
  uint64_t up_limit = 0;  // B/s, 0 = unlimited (set each second by compute_global_limits)
  uint32_t min_send_allowance = 200;
  uint64_t down_limit = 0;  // B/s, 0 = unlimited
  uint32_t min_recv_allowance = 200;
  uint32_t floor = 500;     // B/s; also the threshold that releases a stopped receive
  uint32_t proxy_type = 0;  // 0 none, else the proxy_type setting + 1
  uint16_t proxy_port = 8000;
  char proxy_host[256] = {};
  bool low_cpu = false;
  // Local address of outgoing TCP connections (host order; net.bind_ip), 0: the system's
  // choice.
  uint32_t outgoing_ip = 0;
};

// Global transfer state.
struct BandwidthState {
  double up_pool = 0;  // bytes carried to the next distribution pass
  double down_pool = 0;
  uint64_t total_sent = 0;  // payload totals since start
  uint64_t total_received = 0;
  uint32_t up_rate = 0;  // smoothed global rates, B/s
  uint32_t down_rate = 0;
  uint32_t peak_up_rate = 0;
  uint64_t prev_sent = 0;  // totals at the previous per-second update
  uint64_t prev_received = 0;
  // The last eight smoothed rate pairs, for display; ring_next is where the next goes.
  uint32_t ring_up[8] = {};
  uint32_t ring_down[8] = {};
  uint32_t ring_next = 0;
};

// The engine's instances (network thread, engine_lock).
extern NetConfig net_config;
extern BandwidthState bandwidth;

// Restores the defaults of net_config and zeroes the global state.
void bandwidth_reset();

// Bytes that may be sent now with `waiting` bytes queued: kUnlimitedAllowance when not
// send-limited; otherwise whole multiples of the send quantum, or the whole remainder when
// it is below one quantum and fits.
[[nodiscard]] uint32_t send_allowance(const RateRecord& r, uint32_t waiting,
                                      uint32_t quantum = 1460);
// Bytes that may be received now (never negative).
[[nodiscard]] uint32_t receive_allowance(const RateRecord& r);

// Counts moved bytes in the record and the global totals. An unlimited record keeps its
// quota level with what it moved.
void count_sent(RateRecord& r, uint32_t n, BandwidthState& g = bandwidth);
void count_received(RateRecord& r, uint32_t n, BandwidthState& g = bandwidth);

// Once-a-second smoothing of one connected socket's record. elapsed_ms: since the previous
// update; pending: bytes waiting to be sent (capped at one quantum) when the socket is
// writable and not corked, else 0.
void rate_per_second(RateRecord& r, uint32_t elapsed_ms, uint32_t pending, uint32_t floor = 500);
// Once-a-second smoothing of the global rates and the peak.
void global_rates_per_second(BandwidthState& g, uint32_t elapsed_ms);
// Records the current smoothed global rates into the eight-entry ring.
void record_speed_ring(BandwidthState& g);

}  // namespace ke
