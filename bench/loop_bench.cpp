// The network loop on 127.0.0.1: throughput of one connection against a plain blocking
// socket pair copying the same bytes, the CPU an idle loop with 2000 connections costs, and
// how closely a 100 kB/s upload limit is kept and split 3:1 between two connections.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/loop_core.h"
#include "foundation/memory.h"
#include "platform/error.h"

namespace ke {
namespace {

using bench::Clock;
using bench::kLoopback;
using bench::Sink;

// Size of each queued buffer and of the plain pair's reads and writes.
constexpr uint32_t kChunk = 64 * 1024;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Keeps its send chain topped up with `budget` bytes in all.
class Source : public StreamSocket {
 public:
  explicit Source(uint64_t budget) : left(budget) {}
  bool process() override {
    if (proto_state == 1) close_now();
    return false;
  }
  // The application queues more: the loop must look at the socket again.
  void top_up() {
    // Asks for service once the queue drops below 8 chunks (512 kB), then refills to at least 16
    // chunks (1 MB). With 3 chunks queued, for example, it adds 13.
    if (left > 0 && outbuf.size() < 8 * kChunk) sflags |= kSockNeedsService;
    while (left > 0 && outbuf.size() < 16 * kChunk) {
      // The last buffer may be short: a budget of 100 kB queues 64 kB, then 36 kB.
      uint32_t n = left < kChunk ? uint32_t(left) : kChunk;
      void* buf = mem_alloc(n);
      std::memset(buf, 'k', n);
      queue_buffer(buf, n);
      left -= n;
    }
  }
  uint64_t left;
};

// This benchmark's accepted connections in accept order, emptied by each Core.
std::vector<Sink*> sinks;

void accept_sink(ListenSocket& l) {
  int s = l.accept_one(nullptr, nullptr);
  if (s == kNoSocket) return;
  auto* k = new Sink;
  k->adopt_socket(s);
  sinks.push_back(k);
}

// The network core for one benchmark, its connections accepted as sinks.
struct Core : bench::LoopCore {
  // Emptying sinks here makes sinks.back() the newest connection of this benchmark.
  Core() : LoopCore(accept_sink) { sinks.clear(); }
};

Source* connect_source(uint16_t port, uint64_t budget) {
  auto* s = new Source(budget);
  s->error_state = 1;
  s->connect_ip(kLoopback, port);
  size_t before = sinks.size();
  while (sinks.size() == before || s->sstate != kSockOpen) network_loop_pass(10);
  return s;
}

void BM_LoopThroughput(benchmark::State& state) {
  const bool low_cpu = state.range(0) != 0;
  // 1 GB normally and 64 MB in low-CPU mode.
  const uint64_t total = uint64_t(low_cpu ? 64 : 1024) << 20;
  for (auto _ : state) {
    Core core;
    net_config.low_cpu = low_cpu;
    Source* src = connect_source(core.port, total);
    Sink* sink = sinks.back();
    auto t0 = Clock::now();
    // Topping up every pass keeps the source from running dry, and the time stops at the last
    // received byte.
    while (sink->got < total) {
      src->top_up();
      network_loop_pass();
    }
    state.SetIterationTime(seconds_since(t0));
  }
  state.SetBytesProcessed(int64_t(state.iterations() * total));
}
BENCHMARK(BM_LoopThroughput)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PlainSocketPair(benchmark::State& state) {
  const uint64_t total = uint64_t(1024) << 20;
  for (auto _ : state) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = bench::loopback_address(0);
    socklen_t len = sizeof a;
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    // Binding port 0 takes any free port, and getsockname reads it back into a for the connect.
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    int w = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(w, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    int r = accept(l, nullptr, nullptr);
    auto t0 = Clock::now();
    // The writer gets its own thread because both blocking ends would otherwise wait on each
    // other.
    std::thread writer([&] {
      std::vector<char> buf(kChunk, 'k');
      for (uint64_t left = total; left > 0;) {
        ssize_t n = write(w, buf.data(), left < kChunk ? left : kChunk);
        if (n <= 0) break;
        left -= uint64_t(n);
      }
    });
    std::vector<char> buf(kChunk);
    for (uint64_t got = 0; got < total;) {
      ssize_t n = read(r, buf.data(), buf.size());
      if (n <= 0) break;
      got += uint64_t(n);
    }
    writer.join();
    state.SetIterationTime(seconds_since(t0));
    close(w);
    close(r);
    close(l);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * total));
}
BENCHMARK(BM_PlainSocketPair)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // User plus system time of the whole process, seconds and microseconds added separately.
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_IdleLoop2000(benchmark::State& state) {
  constexpr int kConnections = 2000;
  for (auto _ : state) {
    Core core;
    std::vector<int> peers;
    for (int i = 0; i < kConnections; ++i) {
      int fd;
      if (tcp_socket_create(&fd) != 0) std::abort();
      int err = socket_connect(fd, kLoopback, core.port);
      if (err != 0 && err != kWsaWouldBlock) std::abort();
      peers.push_back(fd);
      network_loop_pass(0);  // one accept per pass keeps the backlog of 10 drained
    }
    while (sinks.size() < size_t(kConnections)) network_loop_pass(10);
    for (int i = 0; i < 10; ++i) network_loop_pass();  // settle
    auto t0 = Clock::now();
    double c0 = cpu_seconds();
    while (seconds_since(t0) < 5.0) network_loop_pass();
    double wall = seconds_since(t0);
    // For example, 0.25 s of CPU over 5 s of wall time gives 5 percent.
    state.counters["cpu_percent"] = 100.0 * (cpu_seconds() - c0) / wall;
    state.counters["sockets"] = double(sinks.size());
    for (int fd : peers) socket_close(fd);
  }
}
BENCHMARK(BM_IdleLoop2000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RateLimit(benchmark::State& state) {
  constexpr uint32_t kLimit = 100 * 1024;
  for (auto _ : state) {
    Core core;
    net_config.up_limit = kLimit;
    // ~0ull >> 1 is 2^63 - 1, a budget that never runs out within the benchmark.
    Source* a = connect_source(core.port, ~0ull >> 1);
    Sink* sa = sinks.back();
    Source* b = connect_source(core.port, ~0ull >> 1);
    Sink* sb = sinks.back();
    // Weights of 3:1 should give the first connection three quarters of the limit.
    a->rates.up_weight = 3;
    b->rates.up_weight = 1;
    auto run_for = [&](double secs) {
      auto t0 = Clock::now();
      while (seconds_since(t0) < secs) {
        a->top_up();
        b->top_up();
        network_loop_pass();
      }
    };
    run_for(5.0);  // caps and pools settle
    uint64_t a0 = sa->got, b0 = sb->got;
    auto t0 = Clock::now();
    run_for(10.0);
    double secs = seconds_since(t0);
    double ra = double(sa->got - a0) / secs, rb = double(sb->got - b0) / secs;
    state.counters["total_Bps"] = ra + rb;
    // For example, 107520 B/s in total against the 102400 limit gives +5 percent.
    state.counters["limit_error_percent"] = 100.0 * ((ra + rb) / kLimit - 1.0);
    // Exactly 75 percent when the weights are kept.
    state.counters["share_of_weight3_percent"] = 100.0 * ra / (ra + rb);
  }
}
BENCHMARK(BM_RateLimit)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ke

BENCHMARK_MAIN();
