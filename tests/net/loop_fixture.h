// Shared pieces of the socket and loop tests: a network core brought up per test and driven
// pass by pass on the test thread, a stream socket that records what happens to it, and a
// plain peer on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/engine.h"
#include "net/network_loop.h"
#include "net/resolver.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "tests/net/fake_resolver.h"

namespace ke::test {

inline constexpr uint32_t kLoopback = 0x7F000001;

// What a Probe saw; outlives the Probe, which the loop destroys.
struct ProbeLog {
  std::vector<int> errors;
  std::vector<std::string> lines;
  int services = 0;
  int timers = 0;
  bool destroyed = false;
  size_t most_buffered = 0;  // the largest inbuf a process() call was shown
  uint64_t consumed = 0;     // kSink: bytes taken and dropped
};

// A stream socket for tests. Modes: echo every byte back, read lines (closing when more
// than max_line bytes wait without a line feed), take and drop everything, or leave the
// input alone. Any error is logged and closes it.
class Probe : public StreamSocket {
 public:
  enum Mode { kEcho, kLines, kSink, kQuiet };
  Probe(std::shared_ptr<ProbeLog> log, Mode mode) : log_(std::move(log)), mode_(mode) {
    error_state = 1;
  }
  ~Probe() override { log_->destroyed = true; }

  bool service() override {
    ++log_->services;
    return StreamSocket::service();
  }
  void on_timer() override {
    ++log_->timers;
    close_now();
  }
  bool process() override {
    if (proto_state == 1) {
      log_->errors.push_back(last_error);
      close_now();
      return false;
    }
    if (inbuf.size() > log_->most_buffered) log_->most_buffered = inbuf.size();
    if (mode_ == kSink) {
      log_->consumed += inbuf.size();
      consume(inbuf.size());
    } else if (mode_ == kEcho && !inbuf.empty()) {
      size_t n = inbuf.size();
      uint8_t* p = take_bytes(n);
      send_bytes(p, n);
    } else if (mode_ == kLines) {
      size_t len;
      while (char* text = take_line(&len)) log_->lines.emplace_back(text, len);
      if (inbuf.size() > max_line) close_now();
    }
    return false;
  }

  size_t max_line = 65536;

 private:
  std::shared_ptr<ProbeLog> log_;
  Mode mode_;
};

// The network core for one test, driven from the test thread with engine_lock held.
class LoopTest : public ::testing::Test {
 protected:
  struct Accepted {
    Probe* probe;  // valid while !log->destroyed
    std::shared_ptr<ProbeLog> log;
  };

  void SetUp() override {
    ASSERT_EQ(network_core_init(), 0);
    engine_lock();
    network_loop_begin();
    accept_mode = Probe::kEcho;
    accepted.clear();
    set_accept_handler(&LoopTest::accept_probe);
  }
  void TearDown() override {
    engine_unlock();
    set_accept_handler(nullptr);
    resolver_script_.release_all();
    network_core_shutdown();
    for (int fd : peers_) socket_close(fd);
  }

  // Runs loop passes until pred() holds; false after max_passes.
  template <class Pred>
  bool run_until(Pred pred, int max_passes = 300) {
    for (int i = 0; i < max_passes; ++i) {
      if (pred()) return true;
      network_loop_pass(10);
    }
    return pred();
  }

  // A listening socket object on 127.0.0.1; its port.
  uint16_t listen_local() {
    auto* l = new ListenSocket;
    EXPECT_TRUE(l->listen_on(kLoopback, 0));
    uint16_t port = 0;
    EXPECT_EQ(socket_local_address(l->sock, nullptr, &port), 0);
    return port;
  }

  // A fresh listener, a peer connected to it (its descriptor through *peer) and the
  // accepted object.
  Accepted accepted_pair(int* peer) {
    *peer = connect_peer(listen_local());
    size_t before = accepted.size();
    EXPECT_TRUE(run_until([&] { return accepted.size() > before; }));
    return accepted.size() > before ? accepted.back() : Accepted{nullptr, nullptr};
  }

  // A plain peer connected to 127.0.0.1:port (non-blocking), closed after the test.
  int connect_peer(uint16_t port) {
    int fd;
    EXPECT_EQ(tcp_socket_create(&fd), 0);
    int err = socket_connect(fd, kLoopback, port);
    EXPECT_TRUE(err == 0 || err == kWsaWouldBlock) << err;
    peers_.push_back(fd);
    return fd;
  }
  // A plain listening peer; its port through *port.
  int listen_peer(uint16_t* port) {
    int fd;
    EXPECT_EQ(tcp_socket_create(&fd), 0);
    EXPECT_EQ(socket_bind(fd, kLoopback, 0), 0);
    EXPECT_EQ(socket_listen(fd, 4), 0);
    EXPECT_EQ(socket_local_address(fd, nullptr, port), 0);
    peers_.push_back(fd);
    return fd;
  }
  void add_peer(int fd) { peers_.push_back(fd); }
  void forget_peer(int fd) { std::erase(peers_, fd); }

  // Sends all of data from a peer, running loop passes while its buffer is full.
  void peer_send(int fd, const std::string& data) {
    size_t off = 0;
    ASSERT_TRUE(run_until(
        [&] {
          while (off < data.size()) {
            IoSlice s{const_cast<char*>(data.data() + off), data.size() - off};
            size_t done = 0;
            int err = socket_send_gather(fd, &s, 1, &done);
            if (err == kWsaWouldBlock) return false;
            if (err != 0) return true;  // the other side is gone
            off += done;
          }
          return true;
        },
        2000));
  }
  // Reads from a peer while running loop passes until `want` bytes came or the stream
  // ended (want 0: until the end). Returns what came.
  std::string peer_read(int fd, size_t want, bool* ended = nullptr) {
    std::string got;
    bool end = false;
    run_until(
        [&] {
          char buf[65536];
          for (;;) {
            IoSlice s{buf, sizeof buf};
            size_t done = 0;
            int err = socket_recv_scatter(fd, &s, 1, &done);
            if (err != 0) return err != kWsaWouldBlock;
            if (done == 0) return end = true;
            got.append(buf, done);
            if (want && got.size() >= want) return true;
          }
        },
        3000);
    if (ended) *ended = end;
    return got;
  }

  static void accept_probe(ListenSocket& l) {
    int s = l.accept_one(nullptr, nullptr);
    if (s == kNoSocket) return;
    auto log = std::make_shared<ProbeLog>();
    auto* p = new Probe(log, accept_mode);
    p->adopt_socket(s);
    accepted.push_back({p, log});
  }

  // Puts a scripted system lookup behind the resolver for the rest of the test.
  FakeSystemResolver& scripted_resolver() {
    resolver_shutdown();
    EXPECT_EQ(resolver_init(&resolver_script_), 0);
    return resolver_script_;
  }

  static inline Probe::Mode accept_mode = Probe::kEcho;
  static inline std::vector<Accepted> accepted;

 private:
  std::vector<int> peers_;
  FakeSystemResolver resolver_script_;
};

}  // namespace ke::test
