// The network loop: the socket table's slot moves, timers, receive quotas, pool trimming and
// hostile peers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/byte_chain.h"
#include "net/rate.h"
#include "platform/error.h"
#include "tests/net/loop_fixture.h"
#include "tests/support/fake_clock.h"

namespace ke::test {
namespace {

using NetworkLoopTest = LoopTest;

TEST_F(NetworkLoopTest, RemovalMovesTheLastSocketAndTheSlotIsVisitedAgain) {
  std::shared_ptr<ProbeLog> logs[4];
  Probe* probes[4];
  for (int i = 0; i < 4; ++i) {
    logs[i] = std::make_shared<ProbeLog>();
    probes[i] = new Probe(logs[i], Probe::kQuiet);
    EXPECT_EQ(probes[i]->slot, uint32_t(i));
  }
  network_loop_pass(0);  // every fresh socket is serviced once
  for (auto& l : logs) EXPECT_EQ(l->services, 1);

  probes[1]->close_now();
  probes[3]->sflags |= kSockNeedsService;
  network_loop_pass(0);
  EXPECT_TRUE(logs[1]->destroyed);
  ASSERT_EQ(socket_table.count, 3u);
  EXPECT_EQ(socket_table[1], probes[3]);
  EXPECT_EQ(probes[3]->slot, 1u);
  EXPECT_EQ(logs[3]->services, 2);  // serviced in the same pass, from its new slot
  EXPECT_EQ(logs[2]->services, 1);
  EXPECT_TRUE(socket_table_consistent());
}

TEST_F(NetworkLoopTest, UsedUpReceiveQuotaKeepsReadableAndResumesWhenItGrows) {
  FakeClock clock;  // no 200 ms pass runs unless the test moves time
  network_loop_begin();
  accept_mode = Probe::kQuiet;
  int peer;
  Probe* p = accepted_pair(&peer).probe;
  ASSERT_NE(p, nullptr);
  p->rates.recv_limited = 1;
  p->rates.recv_quota = p->rates.received + 100;
  peer_send(peer, std::string(5000, 'z'));
  ASSERT_TRUE(run_until([&] { return p->inbuf.size() == 100; }));
  for (int i = 0; i < 5; ++i) network_loop_pass(10);
  EXPECT_EQ(p->inbuf.size(), 100u);
  EXPECT_EQ(p->sflags & (kSockReadable | kSockRecvStopped), kSockReadable | kSockRecvStopped);

  // A download limit with room for this connection: the next distribution releases it.
  net_config.down_limit = 100000;
  p->rates.down_weight = 1;
  p->rates.down_cap = 100000;
  clock.advance_ms(200);
  ASSERT_TRUE(run_until([&] { return p->inbuf.size() == 5000; }));
  EXPECT_FALSE(p->sflags & kSockRecvStopped);
  EXPECT_EQ(p->rates.received, 5000u);
  EXPECT_EQ(bandwidth.total_received, 5000u);
}

TEST_F(NetworkLoopTest, TimersCountDownOncePerSecondAndPoolsAreTrimmed) {
  FakeClock clock;
  network_loop_begin();
  accept_mode = Probe::kQuiet;
  int peer;
  Accepted a = accepted_pair(&peer);  // the peer connects and never sends
  ASSERT_NE(a.probe, nullptr);
  a.probe->timer = 3;
  for (int second = 1; second <= 2; ++second) {
    clock.advance_ms(1000);
    network_loop_pass(0);
    network_loop_pass(0);  // a second pass within the same second counts nothing
  }
  EXPECT_EQ(a.log->timers, 0);
  EXPECT_EQ(a.probe->timer, 1);
  clock.advance_ms(1000);
  network_loop_pass(0);
  EXPECT_EQ(a.log->timers, 1);
  EXPECT_TRUE(run_until([&] { return a.log->destroyed; }));

  uint64_t rate_passes = loop_stats().rate_passes, trims = loop_stats().trims;
  for (int i = 0; i < 30; ++i) {
    clock.advance_ms(1000);
    network_loop_pass(0);
  }
  EXPECT_EQ(loop_stats().rate_passes, rate_passes + 30);
  EXPECT_EQ(loop_stats().trims, trims + 1);
  EXPECT_EQ(pool_nodes_free(), 0u);
}

// A peer that keeps its socket full while nothing limits the download: every pass takes a
// bounded share from it, so what is buffered stays bounded, and the other connection and
// the timers are served all along.
TEST_F(NetworkLoopTest, AFloodingPeerGetsABoundedShareOfEveryPass) {
  FakeClock clock;
  network_loop_begin();
  accept_mode = Probe::kSink;
  int flood_peer;
  Accepted flood = accepted_pair(&flood_peer);
  accept_mode = Probe::kEcho;
  int echo_peer;
  Accepted echo = accepted_pair(&echo_peer);
  ASSERT_NE(flood.probe, nullptr);
  ASSERT_NE(echo.probe, nullptr);
  auto timed_log = std::make_shared<ProbeLog>();
  (new Probe(timed_log, Probe::kQuiet))->timer = 5;

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::string chunk(1 << 20, 'f');
    // Bounded, so that a loop that never lets go of the flood still ends.
    for (uint64_t written = 0; !stop && written < (512ull << 20);) {
      IoSlice slice{chunk.data(), chunk.size()};
      size_t done = 0;
      int err = socket_send_gather(flood_peer, &slice, 1, &done);
      if (err == kWsaWouldBlock) {
        pollfd p{flood_peer, POLLOUT, 0};
        (void)poll(&p, 1, 10);
        continue;
      }
      if (err != 0) break;
      written += done;
    }
  });

  uint64_t most_per_pass = 0;
  std::string echoed, pinged;
  for (int pass = 0; pass < 400; ++pass) {
    if (pass % 40 == 0) {
      pinged += "ping\n";
      IoSlice out{const_cast<char*>("ping\n"), 5};
      size_t done = 0;
      ASSERT_EQ(socket_send_gather(echo_peer, &out, 1, &done), 0);
    }
    char buf[64];
    IoSlice in{buf, sizeof buf};
    size_t got = 0;
    if (socket_recv_scatter(echo_peer, &in, 1, &got) == 0) echoed.append(buf, got);
    clock.advance_ms(50);
    uint64_t before = flood.log->consumed;
    network_loop_pass(10);
    most_per_pass = std::max(most_per_pass, flood.log->consumed - before);
  }
  stop = true;
  writer.join();
  EXPECT_GT(flood.log->consumed, 8ull * kReceiveBytesPerPass);  // the flood did get through
  EXPECT_LE(most_per_pass, kReceiveBytesPerPass);
  EXPECT_LE(flood.log->most_buffered, kReceiveBytesPerPass);
  EXPECT_FALSE(flood.log->destroyed);
  EXPECT_EQ(timed_log->timers, 1);  // 20 seconds went by; its 5-second timer fired once
  if (echoed.size() < pinged.size()) echoed += peer_read(echo_peer, pinged.size() - echoed.size());
  EXPECT_EQ(echoed, pinged);
}

TEST_F(NetworkLoopTest, HostilePeersLeaveTheLoopHealthy) {
  accept_mode = Probe::kLines;
  uint16_t port = listen_local();

  // A megabyte without a line feed: the line reader gives up on it.
  int flood = connect_peer(port);
  ASSERT_TRUE(run_until([] { return accepted.size() == 1; }));
  peer_send(flood, std::string(1 << 20, 'x'));
  ASSERT_TRUE(run_until([] { return accepted[0].log->destroyed; }));
  EXPECT_TRUE(accepted[0].log->lines.empty());

  // A reset in the middle of a line.
  int resetter = connect_peer(port);
  ASSERT_TRUE(run_until([] { return accepted.size() == 2; }));
  peer_send(resetter, "half a li");
  ASSERT_TRUE(run_until([] { return accepted[1].probe->inbuf.size() == 9; }));
  socket_set_hard_close(resetter);
  socket_close(resetter);
  forget_peer(resetter);
  ASSERT_TRUE(run_until([] { return accepted[1].log->destroyed; }));
  ASSERT_EQ(accepted[1].log->errors.size(), 1u);
  EXPECT_EQ(accepted[1].log->errors[0], kWsaConnReset);

  // One that connects and never sends just waits.
  connect_peer(port);
  ASSERT_TRUE(run_until([] { return accepted.size() == 3; }));

  // And a well-behaved one is still served.
  int good = connect_peer(port);
  ASSERT_TRUE(run_until([] { return accepted.size() == 4; }));
  peer_send(good, "hello\r\nworld\n");
  ASSERT_TRUE(run_until([] { return accepted[3].log->lines.size() == 2; }));
  EXPECT_EQ(accepted[3].log->lines[0], "hello");
  EXPECT_EQ(accepted[3].log->lines[1], "world");
  EXPECT_FALSE(accepted[2].log->destroyed);
  EXPECT_TRUE(socket_table_consistent());

  // Every node of the closed connections went back to the pool.
  trim_buffer_pools();
  EXPECT_LE(pool_nodes_allocated(), 2u);
}

TEST_F(NetworkLoopTest, NetworkThreadServesWhileOtherThreadsTakeTheLock) {
  uint16_t port = listen_local();
  int peer = connect_peer(port);
  engine_unlock();  // the network thread takes over
  ASSERT_EQ(network_thread_start(), 0);
  EXPECT_TRUE(network_thread_running());
  EXPECT_FALSE(on_network_thread());
  std::string message(200000, 'n');
  size_t off = 0;
  std::string got;
  char buf[65536];
  for (int i = 0; i < 5000 && got.size() < message.size(); ++i) {
    IoSlice out{message.data() + off, message.size() - off};
    size_t done = 0;
    if (off < message.size() && socket_send_gather(peer, &out, 1, &done) == 0) off += done;
    IoSlice in{buf, sizeof buf};
    if (socket_recv_scatter(peer, &in, 1, &done) == 0) got.append(buf, done);
    {
      EngineLock lock;  // a command from another thread: no pass runs while it holds the lock
      uint64_t passes = loop_stats().passes;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // bounds the wait to ~5 s
      EXPECT_EQ(loop_stats().passes, passes);
      EXPECT_LE(socket_table.count, 2u);
    }
  }
  network_thread_stop();
  EXPECT_FALSE(network_thread_running());
  engine_lock();
  EXPECT_EQ(got, message);
}

TEST_F(NetworkLoopTest, AnIgnoredEndOfStreamDoesNotSpinTheLoop) {
  struct Deaf : StreamSocket {
    int errors = 0;
    void on_error(int code) override {
      StreamSocket::on_error(code);
      ++errors;
    }
  };
  uint16_t port = listen_local();
  int peer = connect_peer(port);
  set_accept_handler([](ListenSocket& l) {
    int s = l.accept_one(nullptr, nullptr);
    if (s != kNoSocket) (new Deaf)->adopt_socket(s);
  });
  ASSERT_TRUE(run_until([] { return socket_table.count == 2; }));
  auto* deaf = static_cast<Deaf*>(socket_table[1]);
  socket_close(peer);
  forget_peer(peer);
  ASSERT_TRUE(run_until([&] { return deaf->errors > 0; }));  // returns: the pass ended
  EXPECT_EQ(deaf->last_error, kWsaConnAborted);
  EXPECT_EQ(deaf->sstate, kSockEnded);
}

// Holds the process's soft descriptor limit down to the descriptors already open, and puts
// it back when it goes.
class DescriptorLimit {
 public:
  DescriptorLimit() { getrlimit(RLIMIT_NOFILE, &saved_); }
  ~DescriptorLimit() { restore(); }
  [[nodiscard]] bool exhaust() {
    int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest_free < 0) return false;
    close(lowest_free);
    rlimit low = saved_;
    low.rlim_cur = rlim_t(lowest_free);
    return setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  void restore() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(NetworkLoopTest, AnAcceptAtTheDescriptorLimitDoesNotSpin) {
#ifdef KESTRUNE_SANITIZED
  // UBSan tests whether memory is readable through a pipe: with every descriptor taken it
  // reports a thread start as undefined behaviour. The default build runs this test.
  GTEST_SKIP() << "needs a free descriptor under the sanitizers";
#endif
  FakeClock clock;  // the listener's pause ends only when the test moves time
  network_loop_begin();
  static std::vector<std::u16string> lines;
  lines.clear();
  set_net_log([](const char16_t* line) { lines.emplace_back(line); });
  accept_mode = Probe::kQuiet;
  connect_peer(listen_local());
  DescriptorLimit limit;
  ASSERT_TRUE(limit.exhaust());

  // Passes over a short window of real time, each with the usual 100 ms wait: about five
  // when the loop waits, tens of thousands when the waiting connection is reported again
  // and again.
  int passes = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (; std::chrono::steady_clock::now() < end; ++passes) network_loop_pass();
  EXPECT_LT(passes, 100);
  EXPECT_TRUE(accepted.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(std::u16string(lines[0]).find(u"accept"), std::u16string::npos);

  // Each second the listener tries again; the failure is not logged again.
  for (int second = 0; second < 3; ++second) {
    clock.advance_ms(1000);
    for (int i = 0; i < 3; ++i) network_loop_pass(10);
  }
  EXPECT_TRUE(accepted.empty());
  EXPECT_EQ(lines.size(), 1u);

  limit.restore();
  clock.advance_ms(1000);
  EXPECT_TRUE(run_until([] { return !accepted.empty(); }));
  set_net_log(nullptr);
}

TEST_F(NetworkLoopTest, ListenerStateAndRebinding) {
  int calls = 0;
  static int* counter;
  counter = &calls;
  ListenerHooks hooks;
  hooks.request_queue_run = [] { ++*counter; };
  set_listener_hooks(hooks);
  uint16_t port;
  int taken = listen_peer(&port);
  EXPECT_FALSE(open_listener(kLoopback, port));  // the port is in use
  EXPECT_FALSE(listening());
  socket_close(taken);
  forget_peer(taken);
  EXPECT_TRUE(open_listener(kLoopback, 0));  // a changed port rebinds
  EXPECT_TRUE(listening());
  EXPECT_EQ(calls, 2);
  set_listener_hooks(ListenerHooks{});
}

}  // namespace
}  // namespace ke::test
