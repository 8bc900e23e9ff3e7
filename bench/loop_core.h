// Set-up shared by the network loop benchmarks: the loop driven on the benchmark's own
// thread with one listener on 127.0.0.1, and a connection that takes whatever arrives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "net/engine.h"
#include "net/network_loop.h"
#include "net/socket.h"
#include "platform/socket.h"

namespace ke::bench {

constexpr uint32_t kLoopback = 0x7F000001;
using Clock = std::chrono::steady_clock;

inline sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopback);
  a.sin_port = htons(port);
  return a;
}

// Counts and drops whatever arrives, noting the most it was shown at once.
class Sink : public StreamSocket {
 public:
  bool process() override {
    most_buffered = std::max(most_buffered, inbuf.size());
    got += inbuf.size();
    consume(inbuf.size());
    return false;
  }
  size_t most_buffered = 0;
  uint64_t got = 0;
};

// The network core for one benchmark, with the engine lock held on this thread for its
// lifetime; connections to `port` go to `on_accept`.
struct LoopCore {
  explicit LoopCore(AcceptHandler on_accept) {
    if (network_core_init() != 0) std::abort();
    engine_lock();
    network_loop_begin();
    set_accept_handler(on_accept);
    auto* l = new ListenSocket;
    if (!l->listen_on(kLoopback, 0)) std::abort();
    if (socket_local_address(l->sock, nullptr, &port) != 0) std::abort();
  }
  ~LoopCore() {
    engine_unlock();
    set_accept_handler(nullptr);
    network_core_shutdown();
  }
  LoopCore(const LoopCore&) = delete;
  LoopCore& operator=(const LoopCore&) = delete;
  uint16_t port = 0;
};

}  // namespace ke::bench
