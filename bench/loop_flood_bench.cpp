// The network loop under hostile load on 127.0.0.1: a peer that keeps one connection full
// while nothing limits the download (the longest pass, the most input buffered for that
// connection, peak memory, and whether a second connection and a timer are served
// meanwhile), and the passes a second while a connection waits at a listener that cannot
// accept it because the process is at its descriptor limit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/loop_core.h"
#include "platform/error.h"

namespace ke {
namespace {

using bench::Clock;
using bench::Sink;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Sends back whatever arrives.
class Echo : public StreamSocket {
 public:
  bool process() override {
    size_t n = inbuf.size();
    if (n) send_bytes(take_bytes(n), n);
    return false;
  }
};

// A socket without a connection whose timer fires every second.
class Ticker : public StreamSocket {
 public:
  Ticker() { timer = 1; }
  void on_timer() override {
    ++fired;
    timer = 1;
  }
  int fired = 0;
};

std::vector<StreamSocket*> accepted;
bool next_is_echo = false;

void accept_one(ListenSocket& l) {
  int s = l.accept_one(nullptr, nullptr);
  if (s == kNoSocket) return;
  StreamSocket* k = next_is_echo ? static_cast<StreamSocket*>(new Echo) : new Sink;
  k->adopt_socket(s);
  accepted.push_back(k);
}

// The network core for one benchmark, its connections accepted by accept_one.
struct Core : bench::LoopCore {
  Core() : LoopCore(accept_one) { accepted.clear(); }
  // A blocking client connection, accepted by the loop before it returns.
  int connect_client() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = bench::loopback_address(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    size_t before = accepted.size();
    while (accepted.size() == before) network_loop_pass(10);
    return fd;
  }
};

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// Args: seconds of flooding; a cap on the bytes written in MiB (0: none), which keeps a loop
// that never lets go of the flood from buffering without end.
void BM_FloodOneConnection(benchmark::State& state) {
  const double seconds = double(state.range(0));
  const uint64_t cap = uint64_t(state.range(1)) << 20;
  for (auto _ : state) {
    Core core;
    next_is_echo = false;
    int flood_fd = core.connect_client();
    auto* sink = static_cast<Sink*>(accepted.back());
    next_is_echo = true;
    int echo_fd = core.connect_client();
    fcntl(echo_fd, F_SETFL, O_NONBLOCK);
    auto* ticker = new Ticker;

    std::atomic<bool> stop{false};
    std::thread writer([&] {
      std::vector<char> chunk(1 << 20, 'f');
      for (uint64_t written = 0; !stop && (cap == 0 || written < cap);) {
        ssize_t n = write(flood_fd, chunk.data(), chunk.size());
        if (n <= 0) break;
        written += uint64_t(n);
      }
    });

    double longest = 0;
    uint64_t passes = 0, round_trips = 0;
    bool ping_out = false;
    auto t0 = Clock::now();
    while (ms_since(t0) < seconds * 1000) {
      char c = 'p';
      if (!ping_out) ping_out = write(echo_fd, &c, 1) == 1;
      auto p0 = Clock::now();
      network_loop_pass();
      longest = std::max(longest, ms_since(p0));
      ++passes;
      if (ping_out && read(echo_fd, &c, 1) == 1) {
        ping_out = false;
        ++round_trips;
      }
    }
    double wall = ms_since(t0) / 1000;
    stop = true;
    shutdown(flood_fd, SHUT_RDWR);
    writer.join();
    state.counters["longest_pass_ms"] = longest;
    state.counters["passes_per_s"] = double(passes) / wall;
    state.counters["peak_buffered_KiB"] = double(sink->most_buffered) / 1024;
    state.counters["flood_MB_per_s"] = double(sink->got) / wall / 1e6;
    state.counters["echo_round_trips_per_s"] = double(round_trips) / wall;
    state.counters["timer_fires_per_s"] = double(ticker->fired) / wall;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    close(flood_fd);
    close(echo_fd);
  }
}
BENCHMARK(BM_FloodOneConnection)
    ->Args({10, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A connection waits while every accept fails with "too many open files".
void BM_AcceptAtDescriptorLimit(benchmark::State& state) {
  const double seconds = 2;
  for (auto _ : state) {
    Core core;
    int peer = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = bench::loopback_address(core.port);
    connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    int lowest_free = open("/dev/null", O_RDONLY);
    close(lowest_free);
    rlimit low = saved;
    low.rlim_cur = rlim_t(lowest_free);
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) std::abort();
    uint64_t passes = 0;
    auto t0 = Clock::now();
    while (ms_since(t0) < seconds * 1000) {
      network_loop_pass();
      ++passes;
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    state.counters["passes_per_s"] = double(passes) / seconds;
    state.counters["accepted"] = double(accepted.size());
    close(peer);
  }
}
BENCHMARK(BM_AcceptAtDescriptorLimit)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace ke

BENCHMARK_MAIN();
