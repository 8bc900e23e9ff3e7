// Protocol tests over real sockets on 127.0.0.1: the network core driven pass by pass on the
// test thread, a torrent in a temporary folder (tests/session/torrent_fixture.h), the peer
// links installed, a listening socket with the peer accept handler, and the log captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "net/network_loop.h"
#include "net/socket.h"
#include "peer/peer_connection.h"
#include "peer/peer_links.h"
#include "platform/socket.h"
#include "session/peer_record.h"
#include "tests/session/torrent_fixture.h"
#include "tests/support/fake_peer.h"

namespace ke::test {

inline constexpr uint32_t kLoopbackIp = 0x7F000001;

class WireTest : public TorrentTest {
 protected:
  void SetUp() override {
    TorrentTest::SetUp();
    ASSERT_EQ(network_core_init(), 0);
    network_loop_begin();
    install_peer_links();
    log_set_echo(&WireTest::capture);
    lines().clear();
    peer_log_mask = 0xFFFFFFFF;
    peer_log_ip = 0;
    g_settings.peer_lazy_bitfield = 0;
    auto* l = new ListenSocket;
    ASSERT_TRUE(l->listen_on(kLoopbackIp, 0));
    ASSERT_EQ(socket_local_address(l->sock, nullptr, &port_), 0);
  }
  void TearDown() override {
    peers_.clear();
    network_core_shutdown();
    remove_peer_links();
    log_set_echo(nullptr);
    TorrentTest::TearDown();
  }

  // One loop pass, the connections' tick (unless a test counts ticks itself), then the disk
  // work it caused.
  void pump() {
    network_loop_pass(1);
    if (tick_each_pump_)
      for (const auto& t : torrents) tick_connections(*t);
    if (!run_disk_) return;
    disk_tick(true);
    (void)disk_run_once();
    (void)disk_collect();
  }
  void pump(int n) {
    for (int i = 0; i < n; ++i) pump();
  }
  // Pumps until pred() holds (false after a bounded number of passes). Receiving is paced
  // by the bandwidth passes, which run on real time.
  template <class Pred>
  bool pump_until(Pred pred, int max_passes = 3000) {
    for (int i = 0; i < max_passes; ++i) {
      if (pred()) return true;
      pump();
    }
    return pred();
  }

  // A running torrent of 4 pieces of 32 KiB (two blocks), the last 10 000 bytes long.
  // With `seed` its data lies on disk and every piece is verified.
  Torrent* add_torrent(bool seed) {
    auto owned = make({{"data.bin", 3 * 32768 + 10000}}, 32768);
    owned->info_hash.fill(0xAB);
    if (seed) write_all(*owned);
    Torrent* t = add_to_list(std::move(owned), seed);
    t->state |= kStateRunning;
    return t;
  }

  FakePeer& new_peer() {
    peers_.push_back(std::make_unique<FakePeer>([this] { pump(); }));
    return *peers_.back();
  }
  // A local address of its own for each dialling fake peer: 127.0.0.2, 127.0.0.3, ...
  uint32_t next_address() { return kLoopbackIp + 1 + uint32_t(++addresses_); }
  static FakePeer::Hash id_of(char c) {
    FakePeer::Hash h;
    h.fill(uint8_t(c));
    return h;
  }

  // A fake peer that connected to us and completed the handshake; its connection through
  // *conn (the torrent's newest). The handshake reply, extension handshake and bitfield are
  // read up to the bitfield when `read_bitfield`.
  FakePeer& connected_peer(Torrent& t, PeerConnection** conn, char id = 'P') {
    FakePeer& p = new_peer();
    EXPECT_TRUE(p.dial(kLoopbackIp, port_, next_address()));
    p.send_handshake(t.info_hash, id_of(id));
    std::string reply;
    EXPECT_TRUE(p.read_exact(kHandshakeBytes, &reply));
    FakePeer::Message m;
    EXPECT_TRUE(p.wait_for(kMsgExtension, &m));
    if (t.num_have > 0) {
      EXPECT_TRUE(p.wait_for(kMsgBitfield, &m));
    }
    *conn = t.conns.empty() ? nullptr : t.conns.back();
    return p;
  }

  [[nodiscard]] static bool logged(const std::u16string& text) {
    for (const std::u16string& l : lines())
      if (l.find(text) != std::u16string::npos) return true;
    return false;
  }
  static std::vector<std::u16string>& lines() {
    static std::vector<std::u16string> all;
    return all;
  }
  static void capture(std::u16string_view line) { lines().emplace_back(line); }

  uint16_t port_ = 0;
  bool run_disk_ = true;
  bool tick_each_pump_ = true;

 private:
  std::vector<std::unique_ptr<FakePeer>> peers_;
  int addresses_ = 0;
};

}  // namespace ke::test
