/*
 * Keeps each stream socket's byte counts against its quotas and turns the difference into send and
 * receive allowances. The per-second update then turns the counts into smoothed rates and new
 * caps, and folds the global totals into global rates and a decaying peak. Quotas and counters are
 * u32 compared through a signed difference, so a count that runs past its quota gives negative
 * room and no allowance instead of a huge one.
 */
#include "net/rate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ke {

NetConfig net_config;
BandwidthState bandwidth;

void bandwidth_reset() {
  net_config = NetConfig{};
  bandwidth = BandwidthState{};
}

uint32_t send_allowance(const RateRecord& r, uint32_t waiting, uint32_t quantum) {
  if (!r.send_limited) return kUnlimitedAllowance;
  // The signed cast makes an overshoot read as no room: quota 1000, sent 1200 gives room −200.
  int64_t room = int32_t(r.send_quota - r.sent);
  // A remainder below one quantum goes whole or not at all: waiting 300 with room 250 gives 0, not
  // 250.
  if (waiting < quantum) return room >= int64_t(waiting) ? waiting : 0;
  if (room < int64_t(quantum)) return 0;
  // Rounds the room down to whole quanta: room 3500, quantum 1460 gives 3500/1460 = 2, so 2920;
  // with 5000 waiting, 2920 may go.
  uint32_t whole = uint32_t(room) / quantum * quantum;
  return std::min(waiting, whole);
}

uint32_t receive_allowance(const RateRecord& r) {
  if (!r.recv_limited) return kUnlimitedAllowance;
  int32_t room = int32_t(r.recv_quota - r.received);
  return room > 0 ? uint32_t(room) : 0;
}

void count_sent(RateRecord& r, uint32_t n, BandwidthState& g) {
  r.sent += n;
  // Keeping quota equal to sent means the per-second quota -= moved brings an unlimited record
  // back to zero.
  if (!r.send_limited) r.send_quota = r.sent;
  g.total_sent += n;
}

void count_received(RateRecord& r, uint32_t n, BandwidthState& g) {
  r.received += n;
  if (!r.recv_limited) r.recv_quota = r.received;
  g.total_received += n;
}

namespace {

// Rates and caps are u32 B/s: past 4 GB/s they stay at the top instead of wrapping.
uint32_t round_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= double(UINT32_MAX)) return UINT32_MAX;
  return uint32_t(std::llround(v));
}

// One direction of the per-second update: moved bytes become a sample, the rate follows it
// by a fifth, and the cap follows 120 % of the recent rate, falling by at most 10 %.
void smooth(uint32_t& moved, uint32_t& quota, uint32_t& rate, uint32_t& cap, uint32_t elapsed_ms,
            uint32_t floor) {
  // Only the unused or overdrawn part of the quota carries into the next second, because the count
  // restarts at zero just below.
  quota -= moved;
  uint32_t sample = round_u32(double(moved) * 1000.0 / double(elapsed_ms));
  moved = 0;
  // 205/256 and 51/256 approximate 4/5 and 1/5: rate 1000 and sample 2000 give (205000 + 102000) /
  // 256 = 1199.
  rate = uint32_t((205ull * rate + 51ull * sample) / 256);
  uint32_t m = std::max({rate, sample, floor});
  // Cap 10000 with m 5000 gives max(9000, 6000) = 9000, so a cap sinks by at most 10 % per update
  // toward 1.2 × m.
  cap = round_u32(std::max(0.9 * cap, 1.2 * m));
}

}  // namespace

void rate_per_second(RateRecord& r, uint32_t elapsed_ms, uint32_t pending, uint32_t floor) {
  if (elapsed_ms == 0) elapsed_ms = 1;
  smooth(r.received, r.recv_quota, r.down_rate, r.down_cap, elapsed_ms, floor);
  // While bytes wait to go, the upload floor is 1000 B/s, else 100 B/s, so such a socket keeps an
  // up_cap of at least 1200.
  smooth(r.sent, r.send_quota, r.up_rate, r.up_cap, elapsed_ms, pending > 0 ? 1000 : 100);
}

void global_rates_per_second(BandwidthState& g, uint32_t elapsed_ms) {
  if (elapsed_ms == 0) elapsed_ms = 1;
  // k folds the 51/256 weight and the milliseconds-to-second scaling into one factor; 0.80078125
  // is 205/256.
  double k = 199.21875 / elapsed_ms;  // 51/256 × 1000 ms
  g.up_rate = round_u32(double(g.total_sent - g.prev_sent) * k + 0.80078125 * g.up_rate);
  g.down_rate =
      round_u32(double(g.total_received - g.prev_received) * k + 0.80078125 * g.down_rate);
  g.prev_sent = g.total_sent;
  g.prev_received = g.total_received;
  // The peak decays by 0.175 % per update and is lifted to the current rate whenever that reaches
  // it.
  g.peak_up_rate = round_u32(0.99825 * g.peak_up_rate);
  if (g.up_rate >= g.peak_up_rate) g.peak_up_rate = g.up_rate;
}

void record_speed_ring(BandwidthState& g) {
  g.ring_up[g.ring_next] = g.up_rate;
  g.ring_down[g.ring_next] = g.down_rate;
  g.ring_next = (g.ring_next + 1) % 8;
}

}  // namespace ke
