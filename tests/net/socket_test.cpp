// Stream sockets through the network loop with real sockets on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "foundation/ui_strings.h"
#include "net/error_text.h"
#include "net/resolver.h"
#include "platform/error.h"
#include "platform/poller.h"
#include "tests/net/loop_fixture.h"
#include "tests/support/fake_clock.h"

namespace ke::test {
namespace {

using SocketTest = LoopTest;

TEST_F(SocketTest, EchoesThroughTheLoop) {
  int peer;
  ASSERT_NE(accepted_pair(&peer).probe, nullptr);
  std::string message = "ping\r\n" + std::string(100000, 'q') + "pong";
  peer_send(peer, message);
  EXPECT_EQ(peer_read(peer, message.size()), message);

  // The same with the low-CPU wait (sleep, then just look).
  net_config.low_cpu = true;
  peer_send(peer, "again");
  std::string back;
  for (int i = 0; i < 50 && back.size() < 5; ++i) {
    network_loop_pass();
    back += peer_read(peer, 5);
  }
  EXPECT_EQ(back, "again");
}

TEST_F(SocketTest, ASendQueueThatEmptiesAsksForService) {
  int peer;
  Probe* p = accepted_pair(&peer).probe;
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(run_until([&] { return p->can_send(); }));
  p->sflags &= uint8_t(~kSockNeedsService);
  p->send_now();
  EXPECT_FALSE(p->sflags & kSockNeedsService) << "nothing was queued";
  p->send_text("block");
  p->send_now();
  EXPECT_TRUE(p->outbuf.empty());
  // No event follows a send that left room: the loop must look at the socket again so that
  // its protocol can queue more (a peer connection reads the next blocks asked for).
  EXPECT_TRUE(p->sflags & kSockNeedsService);
  EXPECT_EQ(peer_read(peer, 5), "block");
}

TEST_F(SocketTest, ConnectSendAndPeerCloseGivesConnectionClosedByPeer) {
  uint16_t port;
  int lfd = listen_peer(&port);
  auto log = std::make_shared<ProbeLog>();
  auto* p = new Probe(log, Probe::kQuiet);
  p->connect_host("127.0.0.1", port);  // a dotted quad needs no resolver
  EXPECT_TRUE(p->sstate == kSockConnecting || p->sstate == kSockOpen);
  ASSERT_TRUE(run_until([&] { return p->sstate == kSockOpen && p->can_send(); }));
  p->send_text("hello");
  int s = kNoSocket;
  ASSERT_TRUE(run_until([&] { return (s = socket_accept(lfd, nullptr, nullptr)) != kNoSocket; }));
  add_peer(s);
  EXPECT_EQ(peer_read(s, 5), "hello");

  socket_close(s);
  forget_peer(s);
  ASSERT_TRUE(run_until([&] { return log->destroyed; }));
  ASSERT_EQ(log->errors.size(), 1u);
  EXPECT_EQ(log->errors[0], kWsaConnAborted);
  EXPECT_EQ(std::u16string(error_text(log->errors[0])), std::u16string(ui_text(375)));
  EXPECT_TRUE(socket_table_consistent());
}

TEST_F(SocketTest, RefusedConnectGives10061) {
  uint16_t port;
  int lfd = listen_peer(&port);
  socket_close(lfd);  // nobody listens on that port any more
  forget_peer(lfd);
  auto log = std::make_shared<ProbeLog>();
  auto* p = new Probe(log, Probe::kQuiet);
  p->connect_ip(kLoopback, port);
  ASSERT_TRUE(run_until([&] { return log->destroyed; }));
  ASSERT_EQ(log->errors.size(), 1u);
  EXPECT_EQ(log->errors[0], kWsaConnRefused);
}

TEST_F(SocketTest, OutgoingConnectionsLeaveFromTheBindAddress) {
  uint16_t port;
  int lfd = listen_peer(&port);
  struct Case {
    uint32_t outgoing;
    uint32_t seen;
  } cases[] = {{0, kLoopback}, {kLoopback + 1, kLoopback + 1}};
  for (const Case& c : cases) {
    net_config.outgoing_ip = c.outgoing;
    auto* p = new Probe(std::make_shared<ProbeLog>(), Probe::kQuiet);
    p->connect_ip(kLoopback, port);
    int s = kNoSocket;
    uint32_t ip = 0;
    ASSERT_TRUE(run_until([&] { return (s = socket_accept(lfd, &ip, nullptr)) != kNoSocket; }));
    EXPECT_EQ(ip, c.seen);
    socket_close(s);
    p->close_now();
  }
  net_config.outgoing_ip = 0;
}

TEST_F(SocketTest, NamedHostGoesThroughTheResolver) {
  uint16_t port;
  int lfd = listen_peer(&port);
  auto log = std::make_shared<ProbeLog>();
  auto* p = new Probe(log, Probe::kQuiet);
  p->connect_host("localhost", port);
  if (p->sstate == kSockResolving) {  // not answered from the cache
    ASSERT_TRUE(run_until([&] { return p->sstate != kSockResolving; }));
  }
  ASSERT_TRUE(run_until([&] { return p->sstate == kSockOpen || log->destroyed; }));
  ASSERT_FALSE(log->destroyed) << (log->errors.empty() ? 0 : log->errors[0]);
  int s = kNoSocket;
  EXPECT_TRUE(run_until([&] { return (s = socket_accept(lfd, nullptr, nullptr)) != kNoSocket; }));
  if (s != kNoSocket) add_peer(s);
}

// Everything that can come back from a lookup, with the system lookup scripted: a failure,
// and results that must never reach a socket that has moved on while its lookup was still
// under way (connected elsewhere; then also reset, or destroyed).
TEST_F(SocketTest, LookupResultsReachOnlyTheSocketStillWaitingForThem) {
  FakeSystemResolver& names = scripted_resolver();
  uint16_t port;
  int lfd = listen_peer(&port);
  names.add("peer.test", {kLoopback});
  names.add("peer2.test", {kLoopback});
  names.add("peer3.test", {kLoopback});

  auto bad_log = std::make_shared<ProbeLog>();
  auto* bad = new Probe(bad_log, Probe::kQuiet);
  bad->connect_host("no-such-host.test", port);
  ASSERT_TRUE(run_until([&] { return bad_log->destroyed; }));
  ASSERT_EQ(bad_log->errors.size(), 1u);
  EXPECT_EQ(bad_log->errors[0], kWsaHostNotFound);

  auto log = std::make_shared<ProbeLog>();
  auto* reused = new Probe(log, Probe::kQuiet);
  reused->connect_host("peer.test", port);
  ASSERT_EQ(reused->sstate, kSockResolving);
  reused->connect_host("127.0.0.1", port);  // a second request while the first is pending
  reused->reset(false);

  auto live_log = std::make_shared<ProbeLog>();
  auto* live = new Probe(live_log, Probe::kQuiet);
  live->connect_host("peer3.test", port);
  live->connect_host("127.0.0.1", port);
  uint16_t live_port = 0;  // the local port tells this connection from a later one
  ASSERT_EQ(socket_local_address(live->sock, nullptr, &live_port), 0);

  auto gone_log = std::make_shared<ProbeLog>();
  auto* gone = new Probe(gone_log, Probe::kQuiet);
  gone->connect_host("peer2.test", port);
  gone->connect_host("127.0.0.1", port);
  gone->send_text("x");
  gone->close_graceful();
  ASSERT_TRUE(run_until([&] { return gone_log->destroyed; }));

  // Once a lookup queued behind them has come back, the earlier ones have been delivered if
  // they ever will be: the resolver thread answers one request at a time, in queue order.
  static bool sentinel;
  sentinel = false;
  resolve(
      "sentinel.test", kResolveTail, &sentinel, 0,
      [](void* done, uint32_t, int, const char*, uint32_t) { *static_cast<bool*>(done) = true; });
  ASSERT_TRUE(run_until([] { return sentinel; }));
  EXPECT_EQ(reused->sstate, kSockIdle);
  EXPECT_EQ(reused->sock, kNoSocket);
  uint16_t live_port_now = 0;
  EXPECT_EQ(socket_local_address(live->sock, nullptr, &live_port_now), 0);
  EXPECT_EQ(live_port_now, live_port);  // not closed and connected again
  EXPECT_FALSE(live_log->destroyed);
  int connections = 0;
  for (int s; (s = socket_accept(lfd, nullptr, nullptr)) != kNoSocket; ++connections)
    socket_close(s);
  EXPECT_EQ(connections, 3);  // the dotted-quad connects, nothing from the lookups
  reused->close_now();
  live->close_now();
}

// Everything queued arrives before the end, also when the peer talks after the close: what
// it says is dropped (a socket closed with unread input would end in a reset instead, and
// the system would throw away what it had not yet delivered).
TEST_F(SocketTest, CloseGracefulSendsEverythingFirst) {
  std::string big(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i % 251);
  for (bool peer_talks : {false, true}) {
    SCOPED_TRACE(peer_talks ? "the peer talks after the close" : "a quiet peer");
    accept_mode = Probe::kQuiet;
    int peer;
    Accepted a = accepted_pair(&peer);
    ASSERT_NE(a.probe, nullptr);
    a.probe->send_bytes(big.data(), big.size());
    a.probe->close_graceful();
    EXPECT_EQ(a.probe->sstate, kSockClosing);
    if (peer_talks) {
      peer_send(peer, "one more thing\n");
      ASSERT_TRUE(run_until([&] { return a.probe->outbuf.empty(); }));  // all in the system
      // Any event (an acknowledgement, a timer) has the loop look at the socket again; the
      // peer has not read anything yet.
      a.probe->sflags |= kSockNeedsService;
      for (int i = 0; i < 3; ++i) network_loop_pass(10);
    }
    bool ended = false;
    std::string got = peer_read(peer, 0, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
    EXPECT_TRUE(run_until([&] { return a.log->destroyed; }));
  }
}

// A peer that stops taking data keeps a closing socket only for kLingerSeconds once the
// send chain has gone into the system.
TEST_F(SocketTest, GracefulCloseLingersAtMostItsTimeForAStalledPeer) {
  FakeClock clock;
  network_loop_begin();
  accept_mode = Probe::kQuiet;
  uint16_t port = listen_local();
  int peer;
  ASSERT_EQ(tcp_socket_create(&peer), 0);
  int small = 4096;  // a small window, set before connecting
  ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  int err = socket_connect(peer, kLoopback, port);
  ASSERT_TRUE(err == 0 || err == kWsaWouldBlock);
  add_peer(peer);
  ASSERT_TRUE(run_until([] { return !accepted.empty(); }));
  Accepted a = accepted.back();
  ASSERT_TRUE(run_until([&] { return a.probe->can_send(); }));
  std::string data(12 * 1024, 's');
  a.probe->send_bytes(data.data(), data.size());
  a.probe->close_graceful();
  ASSERT_TRUE(run_until([&] { return a.log->destroyed || a.probe->outbuf.empty(); }));
  for (int i = 0; i < 5; ++i) network_loop_pass(10);
  ASSERT_FALSE(a.log->destroyed);  // the peer has not taken it all
  clock.advance_ms(uint64_t(kLingerSeconds) * 1000 - 1000);
  for (int i = 0; i < 3; ++i) network_loop_pass(0);
  EXPECT_FALSE(a.log->destroyed);
  clock.advance_ms(1000);
  EXPECT_TRUE(run_until([&] { return a.log->destroyed; }, 3));
  // Nothing was reset: the system still delivers the rest, then the end.
  bool ended = false;
  EXPECT_EQ(peer_read(peer, 0, &ended), data);
  EXPECT_TRUE(ended);
}

TEST_F(SocketTest, GracefulCloseWithoutAConnectionEndsAtOnce) {
  auto log = std::make_shared<ProbeLog>();
  auto* p = new Probe(log, Probe::kQuiet);
  p->send_text("request that never found its server");
  p->close_graceful();
  network_loop_pass(0);
  EXPECT_TRUE(log->destroyed);
}

TEST_F(SocketTest, GracefulCloseToAVanishedPeerStillEnds) {
  int peer;
  Accepted a = accepted_pair(&peer);
  ASSERT_NE(a.probe, nullptr);
  std::string big(8 * 1024 * 1024, 'v');  // more than the socket buffers hold
  a.probe->send_bytes(big.data(), big.size());
  a.probe->close_graceful();
  for (int i = 0; i < 3; ++i) network_loop_pass(10);
  ASSERT_FALSE(a.probe->outbuf.empty());
  socket_set_hard_close(peer);
  socket_close(peer);
  forget_peer(peer);
  EXPECT_TRUE(run_until([&] { return a.log->destroyed; }));
}

// The peer ends its side while we still hold data back; once that data has gone out
// outside any service of ours, the end is still reported.
TEST_F(SocketTest, EndedStreamReportsOnceItsLastBytesLeave) {
  FakeClock clock;  // the 200 ms send pass runs only when the test moves time
  network_loop_begin();
  accept_mode = Probe::kQuiet;
  int peer;
  Accepted a = accepted_pair(&peer);
  ASSERT_NE(a.probe, nullptr);
  ASSERT_TRUE(run_until([&] { return a.probe->can_send(); }));
  a.probe->sflags |= kSockCorked;
  a.probe->send_text("bye\n");
  ASSERT_EQ(::shutdown(peer, SHUT_WR), 0);
  ASSERT_TRUE(run_until([&] { return a.probe->sstate == kSockEnded; }));
  for (int i = 0; i < 3; ++i) network_loop_pass(0);
  EXPECT_TRUE(a.log->errors.empty());  // something is still to be sent

  a.probe->sflags &= ~kSockCorked;
  clock.advance_ms(200);
  EXPECT_EQ(peer_read(peer, 4), "bye\n");
  ASSERT_TRUE(run_until([&] { return a.log->destroyed; }));
  ASSERT_EQ(a.log->errors.size(), 1u);
  EXPECT_EQ(a.log->errors[0], kWsaConnAborted);
}

TEST_F(SocketTest, HardResetAndCloseNow) {
  int peer;
  Accepted a = accepted_pair(&peer);
  ASSERT_NE(a.probe, nullptr);
  a.probe->reset(true);  // the peer sees a reset, the object stays
  EXPECT_EQ(a.probe->sock, kNoSocket);
  EXPECT_EQ(a.probe->sflags, 0);
  char c;
  IoSlice s{&c, 1};
  size_t done;
  int err = kWsaWouldBlock;
  ASSERT_TRUE(
      run_until([&] { return (err = socket_recv_scatter(peer, &s, 1, &done)) != kWsaWouldBlock; }));
  EXPECT_EQ(err, kWsaConnReset);
  EXPECT_FALSE(a.log->destroyed);
  a.probe->close_now();
  EXPECT_TRUE(run_until([&] { return a.log->destroyed; }));
}

TEST_F(SocketTest, TakeOverMovesTheConnectionToAnotherObject) {
  accept_mode = Probe::kQuiet;
  int peer;
  Accepted first = accepted_pair(&peer);
  ASSERT_NE(first.probe, nullptr);
  peer_send(peer, "GET ");
  ASSERT_TRUE(run_until([&] { return first.probe->inbuf.size() == 4; }));

  auto log = std::make_shared<ProbeLog>();
  auto* echo = new Probe(log, Probe::kEcho);
  echo->take_over(*first.probe);
  EXPECT_EQ(first.probe->sock, kNoSocket);
  EXPECT_EQ(first.probe->sstate, kSockIdle);
  EXPECT_EQ(first.probe->sflags, kSockConnected);
  EXPECT_TRUE(first.probe->inbuf.empty());
  first.probe->close_now();
  echo->sflags |= kSockNeedsService;  // what came before the hand-over is echoed too
  peer_send(peer, "/x");
  EXPECT_EQ(peer_read(peer, 6), "GET /x");
  EXPECT_TRUE(first.log->destroyed);
  EXPECT_FALSE(log->destroyed);
}

TEST(PollTranslationTest, ReadinessBecomesNetworkEvents) {
  const uint32_t stream = kFdRead | kFdWrite | kFdConnect | kFdClose;
  struct Case {
    const char* name;
    uint32_t bits, mask;
    bool connecting;
    int pending;
    uint32_t events;
    int connect_error, close_error;
  } cases[] = {
      {"connected", kPollOut, stream, true, 0, kFdConnect | kFdWrite, 0, 0},
      {"connected with data", kPollOut | kPollIn, stream, true, 0, kFdConnect | kFdWrite | kFdRead,
       0, 0},
      {"refused", kPollError | kPollHangup | kPollOut, stream, true, kWsaConnRefused, kFdConnect,
       kWsaConnRefused, 0},
      {"still connecting", 0, stream, true, 0, 0, 0, 0},
      {"data", kPollIn, stream, false, 0, kFdRead, 0, 0},
      {"peer closed", kPollIn | kPollHangup, stream, false, 0, kFdRead | kFdClose, 0, 0},
      {"reset", kPollIn | kPollHangup | kPollError, stream, false, kWsaConnReset,
       kFdRead | kFdClose, 0, kWsaConnReset},
      {"listener", kPollIn, kFdAccept, false, 0, kFdAccept, 0, 0},
      {"datagram", kPollIn | kPollOut, kFdRead, false, 0, kFdRead, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetEvents ne = translate_poll_bits(c.bits, c.mask, c.connecting, kNoSocket, c.pending);
    EXPECT_EQ(ne.events, c.events);
    EXPECT_EQ(ne.connect_error, c.connect_error);
    EXPECT_EQ(ne.close_error, c.close_error);
  }
}

TEST(ErrorTextTest, NamedCodesUseUiStringsOthersThePlatformText) {
  EXPECT_EQ(std::u16string(error_text(10060)), std::u16string(ui_text(377)));
  EXPECT_EQ(std::u16string(error_text(10053)), std::u16string(ui_text(375)));
  EXPECT_EQ(std::u16string(error_text(11001)), std::u16string(ui_text(376)));
  std::u16string refused = error_text(10061);
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(refused.find(u'\n'), std::u16string::npos);
}

}  // namespace
}  // namespace ke::test
