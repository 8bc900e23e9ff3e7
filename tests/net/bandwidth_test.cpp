#include "net/bandwidth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ke {
namespace {

constexpr uint8_t kBusyUp = kSockConnected | kSockWritable;
constexpr uint8_t kBusyDown = kSockConnected | kSockReadable;

// A connection whose send side has `waiting` bytes queued and `room` bytes of allowance.
struct Conn {
  RateRecord r;
  BwEntry e;
  Conn(uint8_t weight, uint32_t cap, uint8_t flags, uint32_t waiting = 10000) {
    r.up_weight = r.down_weight = weight;
    r.up_cap = r.down_cap = cap;
    r.send_limited = r.recv_limited = 1;
    r.sent = r.send_quota = 0;
    r.received = r.recv_quota = 0;
    e.sflags = flags;
    e.sstate = kSockOpen;
    e.valid_handle = true;
    e.waiting = waiting;
  }
  int32_t send_room() const { return int32_t(r.send_quota - r.sent); }
  int32_t recv_room() const { return int32_t(r.recv_quota - r.received); }
};

std::vector<BwEntry> entries_of(std::vector<Conn>& conns) {
  std::vector<BwEntry> out;
  for (Conn& c : conns) {
    c.e.rates = &c.r;
    out.push_back(c.e);
  }
  return out;
}

void upload(std::vector<Conn>& conns, const NetConfig& cfg, BandwidthState& st,
            RateGroup* groups = nullptr, uint32_t ms = 200) {
  auto es = entries_of(conns);
  distribute_upload(es.data(), es.size(), ms, cfg, st, groups);
}

std::vector<BwEntry> download(std::vector<Conn>& conns, const NetConfig& cfg, BandwidthState& st,
                              RateGroup* groups = nullptr, uint32_t ms = 200) {
  auto es = entries_of(conns);
  distribute_download(es.data(), es.size(), ms, cfg, st, groups);
  return es;
}

TEST(BandwidthTest, SendAllowanceKeepsWholeQuanta) {
  struct Case {
    uint32_t waiting, room, expected;
  } cases[] = {
      {1000, 900, 0},                                 // a short remainder goes whole or not at all
      {1000, 1000, 1000},                             //
      {3000, 3000, 2920},                             // two full segments, the rest waits
      {1460, 1459, 0},                                //
      {1460, 1460, 1460},                             //
      {5000, 100000, 5000},                           // room for all of it
      {5000, 3000, 2920},   {1000, uint32_t(-5), 0},  // overdrawn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.waiting << " of " << c.room);
    RateRecord r;
    r.send_limited = 1;
    r.sent = 7000;
    r.send_quota = r.sent + c.room;
    EXPECT_EQ(send_allowance(r, c.waiting), c.expected);
  }
  RateRecord unlimited;
  EXPECT_EQ(send_allowance(unlimited, 3000), kUnlimitedAllowance);
  EXPECT_EQ(receive_allowance(unlimited), kUnlimitedAllowance);
}

TEST(BandwidthTest, NoLimitsLeaveEveryoneUnlimited) {
  NetConfig cfg;
  BandwidthState st;
  std::vector<Conn> conns = {{1, 5000, kBusyUp | kSockReadable}, {3, 5000, kSockConnected, 0}};
  conns[1].r.recv_quota = 0;
  upload(conns, cfg, st);
  auto es = download(conns, cfg, st);
  for (Conn& c : conns) {
    EXPECT_EQ(c.r.send_limited, 0);
    EXPECT_EQ(c.r.recv_limited, 0);
    EXPECT_EQ(send_allowance(c.r, 100), kUnlimitedAllowance);
  }
  EXPECT_EQ(st.up_pool, 0);
  EXPECT_EQ(st.down_pool, 0);

  // Counting keeps an unlimited record's quota level with what it moved.
  count_sent(conns[0].r, 5000, st);
  count_received(conns[0].r, 700, st);
  EXPECT_EQ(conns[0].send_room(), 0);
  EXPECT_EQ(conns[0].recv_room(), 0);
  EXPECT_EQ(st.total_sent, 5000u);
  EXPECT_EQ(st.total_received, 700u);
}

TEST(BandwidthTest, GlobalUploadLimitSplitsEquallyPlusHalfThePool) {
  NetConfig cfg;
  cfg.up_limit = 10 * 1024;
  BandwidthState st;
  st.up_pool = 4000;  // carried over from the previous pass
  std::vector<Conn> conns = {{1, 100000, kBusyUp}, {1, 100000, kBusyUp}};
  upload(conns, cfg, st);
  EXPECT_EQ(conns[0].send_room(), 1024 + 2000);
  EXPECT_EQ(conns[1].send_room(), 1024 + 2000);
  EXPECT_DOUBLE_EQ(st.up_pool, 4000 + 2048 - 2 * 3024);

  // A small cap bounds the fresh budget (0.2 × 2000 = 400), not the pool share.
  st.up_pool = 4000;
  std::vector<Conn> slow = {{1, 2000, kBusyUp}, {1, 100000, kBusyUp}};
  upload(slow, cfg, st);
  EXPECT_EQ(slow[0].send_room(), 400 + 2000);
  EXPECT_EQ(slow[1].send_room(), 1024 + 2000);
}

TEST(BandwidthTest, WeightsShareTheBudget) {
  NetConfig cfg;
  cfg.up_limit = 40000;  // 8000 per 200 ms over weights 1+3+9+27 = 40
  BandwidthState st;
  std::vector<Conn> conns = {
      {1, 1000000, kBusyUp}, {3, 1000000, kBusyUp}, {9, 1000000, kBusyUp}, {27, 1000000, kBusyUp}};
  upload(conns, cfg, st);
  EXPECT_EQ(conns[0].send_room(), 200);
  EXPECT_EQ(conns[1].send_room(), 600);
  EXPECT_EQ(conns[2].send_room(), 1800);
  EXPECT_EQ(conns[3].send_room(), 5400);

  // A busy connection that cannot write takes nothing and does not count in the weights.
  std::vector<Conn> blocked = {{1, 1000000, kBusyUp}, {3, 1000000, kSockConnected}};
  BandwidthState st2;
  upload(blocked, cfg, st2);
  EXPECT_EQ(blocked[0].send_room(), 8000);
  EXPECT_EQ(blocked[1].send_room(), 0);
  EXPECT_EQ(blocked[1].r.send_limited, 1);
}

TEST(BandwidthTest, IdleConnectionsKeepAReserveAndDecaySurplus) {
  NetConfig cfg;
  cfg.up_limit = 10000;
  BandwidthState st;
  std::vector<Conn> conns = {{1, 5000, kBusyUp, 100},  // fewer than 200 bytes waiting
                             {1, 5000, kBusyUp | kSockCorked}};
  conns[0].r.send_quota = 50;
  conns[1].r.send_quota = 3200;
  upload(conns, cfg, st);
  EXPECT_EQ(conns[0].send_room(), 200);
  EXPECT_EQ(conns[1].send_room(), 3000);  // 3200 − 3200/16
}

TEST(BandwidthTest, TorrentGroupBoundsItsConnectionsByCap) {
  // 5 kB/s for the torrent, no global limit: 1024 bytes per pass shared by cap.
  NetConfig cfg;
  BandwidthState st;
  RateGroup group;
  group.up_limit = 5 * 1024;
  std::vector<Conn> conns = {{1, 3000, kBusyUp}, {1, 1000, kBusyUp}, {1, 3000, kSockConnected}};
  for (Conn& c : conns) c.r.group = &group;
  conns[2].e.waiting = 0;  // idle: keeps its reserve, not counted in the sum
  upload(conns, cfg, st, &group);
  EXPECT_EQ(conns[0].send_room(), 768);  // min(4 × 600, 3000 × 1024 / 4000)
  EXPECT_EQ(conns[1].send_room(), 256);
  EXPECT_EQ(conns[2].send_room(), 200);
  EXPECT_EQ(st.up_pool, 0);  // no global limit: nothing carried

  // Without a group a connection with no global limit is unlimited.
  std::vector<Conn> free_conn = {{1, 3000, kBusyUp}};
  upload(free_conn, cfg, st, &group);
  EXPECT_EQ(free_conn[0].r.send_limited, 0);
}

TEST(BandwidthTest, PoolsCarryAtMostOneSecond) {
  NetConfig cfg;
  cfg.up_limit = 10240;
  cfg.down_limit = 10240;
  BandwidthState st;
  std::vector<Conn> none;
  for (int i = 0; i < 50; ++i) {  // ten idle seconds
    upload(none, cfg, st);
    download(none, cfg, st);
  }
  std::vector<Conn> one = {{1, 10000000, kBusyUp | kSockReadable}};
  upload(one, cfg, st);
  download(one, cfg, st);
  EXPECT_EQ(one[0].send_room(), 2048 + 10240);
  EXPECT_EQ(one[0].recv_room(), 2048 + 10240);

  // An overdrawn download pool is clamped to one second of debt.
  BandwidthState debt;
  debt.down_pool = -1e9;
  std::vector<Conn> two = {{1, 10000000, kBusyDown}};
  download(two, cfg, debt);
  EXPECT_DOUBLE_EQ(debt.down_pool, -10240 + 2048 - 2048);
  EXPECT_EQ(two[0].recv_room(), 2048);
}

TEST(BandwidthTest, StoppedReceiveIsReleasedAboveTheFloor) {
  NetConfig cfg;
  cfg.down_limit = 10000;
  BandwidthState st;
  std::vector<Conn> conns = {{1, 100, kBusyDown | kSockRecvStopped},      // 4 × 20 ... small grant
                             {1, 100000, kBusyDown | kSockRecvStopped}};  // a large one
  auto es = download(conns, cfg, st);
  EXPECT_LE(conns[0].recv_room(), 500);
  EXPECT_FALSE(es[0].release);
  EXPECT_GT(conns[1].recv_room(), 500);
  EXPECT_TRUE(es[1].release);

  // Once no limit applies the receive resumes at once.
  cfg.down_limit = 0;
  es = download(conns, cfg, st);
  EXPECT_EQ(conns[0].r.recv_limited, 0);
  EXPECT_TRUE(es[0].release);
}

TEST(BandwidthTest, NotReadableDownloadDecaysTowardTheReserve) {
  NetConfig cfg;
  cfg.down_limit = 10000;
  BandwidthState st;
  std::vector<Conn> conns = {{1, 5000, kSockConnected}, {1, 5000, kSockConnected}};
  conns[0].r.recv_quota = 3200;
  conns[1].r.recv_quota = 20;
  download(conns, cfg, st);
  EXPECT_EQ(conns[0].recv_room(), 3000);
  EXPECT_EQ(conns[1].recv_room(), 200);
}

TEST(BandwidthTest, PerSecondUpdateSmoothsRatesAndCaps) {
  RateRecord r;
  r.recv_limited = r.send_limited = 1;
  r.received = 2000;
  r.recv_quota = 2600;
  r.sent = 0;
  rate_per_second(r, 1000, 0);
  EXPECT_EQ(r.received, 0u);
  EXPECT_EQ(r.recv_quota, 600u);
  EXPECT_EQ(r.down_rate, 51u * 2000 / 256);
  EXPECT_EQ(r.down_cap, 2400u);  // 120 % of the 2000 B/s sample
  EXPECT_EQ(r.up_cap, 461u);     // idle: falls 10 %, floor 100 not reached

  RateRecord pending;
  rate_per_second(pending, 1000, 1460);
  EXPECT_EQ(pending.up_cap, 1200u);   // something to send: floor 1000
  EXPECT_EQ(pending.down_cap, 600u);  // floor 500

  // A longer interval scales the sample: 3000 bytes over 1500 ms is 2000 B/s.
  RateRecord slow;
  slow.sent = 3000;
  rate_per_second(slow, 1500, 0);
  EXPECT_EQ(slow.up_cap, 2400u);
}

// From no limit to 10^8 kB/s: the limit is what the setting says (never "unlimited" or a
// trickle from a wrapped product), and a busy connection with the largest cap keeps a
// positive allowance pass after pass instead of wrapping into a stall.
TEST(BandwidthTest, HighLimitsNeitherWrapNorStall) {
  const uint32_t kbps[] = {0,       1,       1000,    2097151,  2097152,  4194303,
                           4194304, 4194305, 1000000, 10000000, 100000000};
  for (uint32_t k : kbps) {
    SCOPED_TRACE(testing::Message() << k << " kB/s");
    NetConfig cfg;
    BandwidthState st;
    LimitInputs in;
    in.max_ul_rate = in.max_dl_rate = k;
    compute_global_limits(in, cfg, st);
    EXPECT_EQ(cfg.up_limit, uint64_t(k) * 1024);
    EXPECT_EQ(cfg.down_limit, uint64_t(k) * 1024);

    std::vector<Conn> conns = {{1, UINT32_MAX, kBusyUp | kSockReadable}};
    for (int pass = 0; pass < 20; ++pass) {
      upload(conns, cfg, st);
      download(conns, cfg, st);
      const RateRecord& r = conns[0].r;
      EXPECT_EQ(r.send_limited, k != 0);
      EXPECT_EQ(r.recv_limited, k != 0);
      if (k == 0) {
        EXPECT_EQ(receive_allowance(r), kUnlimitedAllowance);
        continue;
      }
      EXPECT_EQ(send_allowance(r, 100), 100u) << "pass " << pass;
      EXPECT_GT(receive_allowance(r), 0u) << "pass " << pass;
      EXPECT_GT(conns[0].send_room(), 0);
      EXPECT_GT(conns[0].recv_room(), 0);
    }
  }
}

// Rates near the top of 32 bits: the cap (120 % of the rate) saturates instead of wrapping.
TEST(BandwidthTest, CapsAtVeryHighRatesSaturate) {
  const uint32_t moved[] = {1000000, 3000000000u, 3600000000u, UINT32_MAX};
  for (uint32_t m : moved) {
    SCOPED_TRACE(m);
    RateRecord r;
    r.received = r.sent = m;
    rate_per_second(r, 1000, 0);
    EXPECT_EQ(r.down_cap, uint32_t(std::min(1.2 * m, double(UINT32_MAX)) + 0.5));
    EXPECT_EQ(r.up_cap, r.down_cap);
    RateRecord fast;  // a sample over a short interval is far above 4 GB/s
    fast.received = m;
    rate_per_second(fast, 1, 0);
    EXPECT_EQ(fast.down_cap, uint32_t(std::min(1200.0 * m, double(UINT32_MAX)) + 0.5));
  }
  BandwidthState st;
  st.total_received = 10ull << 30;  // 10 GiB in one second
  global_rates_per_second(st, 1000);
  EXPECT_EQ(st.down_rate, uint32_t(std::lround(199.21875 * double(10ull << 30) / 1000)));
  st.total_received += 10ull << 30;
  global_rates_per_second(st, 1);
  EXPECT_EQ(st.down_rate, UINT32_MAX);
}

TEST(BandwidthTest, GlobalRatesAndPeak) {
  BandwidthState st;
  st.peak_up_rate = 100000;
  global_rates_per_second(st, 1000);
  EXPECT_EQ(st.peak_up_rate, 99825u);  // decays 0.175 % a second

  st.total_sent = 1000000;
  global_rates_per_second(st, 1000);
  EXPECT_EQ(st.up_rate, 199219u);
  EXPECT_EQ(st.peak_up_rate, 199219u);  // raised to a higher current rate
  EXPECT_EQ(st.prev_sent, 1000000u);
}

TEST(BandwidthTest, GlobalLimitsFollowSettingsSchedulerAndDisk) {
  NetConfig cfg;
  BandwidthState st;
  LimitInputs in;
  in.max_ul_rate = 50;
  in.max_dl_rate = 200;
  in.max_ul_rate_seed_flag = true;
  in.max_ul_rate_seed = 80;

  in.running_incomplete = true;
  compute_global_limits(in, cfg, st);
  EXPECT_EQ(cfg.up_limit, 50u * 1024);
  EXPECT_EQ(cfg.down_limit, 200u * 1024);
  in.running_incomplete = false;  // nothing left to download: the seeding rate
  compute_global_limits(in, cfg, st);
  EXPECT_EQ(cfg.up_limit, 80u * 1024);

  in.ul_rate_download_thres = 10;  // with a threshold the download rate decides
  st.down_rate = 10 * 1024 + 1;
  compute_global_limits(in, cfg, st);
  EXPECT_EQ(cfg.up_limit, 50u * 1024);
  st.down_rate = 10 * 1024;
  compute_global_limits(in, cfg, st);
  EXPECT_EQ(cfg.up_limit, 80u * 1024);

  in.scheduler_limits = true;
  in.sched_ul_rate = 5;
  in.sched_dl_rate = 0;
  compute_global_limits(in, cfg, st);
  EXPECT_EQ(cfg.up_limit, 5u * 1024);
  EXPECT_EQ(cfg.down_limit, 0u);  // the cell's own limits, 0 unlimited
  in.sched_dl_rate = 100;
  compute_global_limits(in, cfg, st);
  EXPECT_EQ(cfg.down_limit, 100u * 1024);

  // Every call records the current rates; the ring wraps after eight.
  EXPECT_EQ(st.ring_next, 6u);
  st.up_rate = 7;
  for (int i = 0; i < 3; ++i) compute_global_limits(in, cfg, st);
  EXPECT_EQ(st.ring_next, 1u);
  EXPECT_EQ(st.ring_up[0], 7u);
}

}  // namespace
}  // namespace ke
