// The peer wire over real sockets: handshakes both ways, the rules that end a connection, the
// choke with requests outstanding, keep-alives, hold-back and uploads from disk.
#include <gtest/gtest.h>

#include <string>

#include "foundation/endian.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "net/ipfilter.h"
#include "peer/choker.h"
#include "session/piece_state.h"
#include "tests/peer/wire_fixture.h"
#include "tests/support/fake_clock.h"

namespace ke::test {
namespace {

// Copies the 20 bytes of an info-hash or peer id into a string, so they can be compared with
// slices of the 68-byte handshake.
std::string hash_bytes(const FakePeer::Hash& h) {
  return std::string(reinterpret_cast<const char*>(h.data()), 20);
}

PeerRecord* add_record(Torrent& t, uint16_t port) {
  auto* r = new PeerRecord;
  r->ip = kLoopbackIp;
  r->port = port;
  t.peers.push_back(r);
  return r;
}

TEST_F(WireTest, OutgoingHandshakeThenExtensionsAndBitfield) {
  Torrent* t = add_torrent(true);
  FakePeer& p = new_peer();
  uint16_t fake_port = 0;
  ASSERT_TRUE(p.listen(&fake_port));
  PeerRecord* r = add_record(*t, fake_port);
  const uint32_t before = handshakes_total;

  // connect_peers returns the part of its budget it did not spend: 5 asked, the single record
  // dialled, 4 left. The attempt is charged on fail_score and counted as half-open before any
  // reply.
  EXPECT_EQ(connect_peers(*t, 5), 4);
  EXPECT_EQ(half_open_count, 1u);
  EXPECT_EQ(r->fail_score, 1);
  ASSERT_TRUE(p.accept());
  std::string h;
  ASSERT_TRUE(p.read_exact(kHandshakeBytes, &h));
  // The handshake layout: the length byte 19, the 19-byte protocol name, 8 reserved bytes, the
  // 20-byte info-hash and the 20-byte peer id.
  EXPECT_EQ(h.substr(0, 20),
            "\x13"
            "BitTorrent protocol");
  // Only bit 0x10 of reserved byte 5 is set, the bit that advertises the extension protocol. The
  // extension message that follows relies on it.
  EXPECT_EQ(h.substr(20, 8), std::string("\0\0\0\0\0\x10\0\0", 8));
  EXPECT_EQ(h.substr(28, 20), hash_bytes(t->info_hash));
  EXPECT_EQ(h.substr(48, 20), hash_bytes(local_peer_id()));
  // Once the remote side has accepted the connection, it no longer counts as half-open, even
  // before any reply.
  EXPECT_EQ(half_open_count, 0u);
  EXPECT_TRUE(logged(u"Connecting: port " + std::u16string(u16(std::to_string(fake_port)))));

  // Our handshake is answered first by the extension handshake, whose payload starts with sub-id 0
  // and carries the client name and version under key `v`, then by the bitfield.
  p.send_handshake(t->info_hash, id_of('Q'));
  FakePeer::Message m;
  ASSERT_TRUE(p.next_message(&m));
  EXPECT_EQ(m.id, kMsgExtension);
  EXPECT_EQ(m.payload[0], '\0');
  EXPECT_NE(m.payload.find("1:v16:Kestrune 1.1.2.0e"), std::string::npos) << m.payload;
  ASSERT_TRUE(p.next_message(&m));
  EXPECT_EQ(m.id, kMsgBitfield);
  EXPECT_EQ(m.payload, std::string(1, '\xF0'));  // four pieces, first in the highest bit

  // A completed handshake clears the attempt's fail_score back to 0 and stores the remote peer id
  // on the record.
  EXPECT_EQ(handshakes_total, before + 1);
  EXPECT_EQ(r->fail_score, 0);
  EXPECT_TRUE(r->handshaked);
  EXPECT_EQ(r->peer_id, id_of('Q'));
  EXPECT_TRUE(logged(u"Handshake completed"));
}

TEST_F(WireTest, OutgoingReplyRules) {
  struct Case {
    const char* name;
    bool own_id;
    const char16_t* log;
  };
  const Case cases[] = {
      {"wrong info-hash", false, u"Disconnect: Invalid header"},
      {"our own peer id", true, nullptr},
  };
  // A leeching torrent, so no bitfield follows our handshake. Each case gets a fresh fake peer and
  // record, spending the single connect budget on that record (return 0).
  Torrent* t = add_torrent(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines().clear();
    FakePeer& p = new_peer();
    uint16_t fake_port = 0;
    ASSERT_TRUE(p.listen(&fake_port));
    PeerRecord* r = add_record(*t, fake_port);
    EXPECT_EQ(connect_peers(*t, 1), 0);
    ASSERT_TRUE(p.accept());
    ASSERT_TRUE(p.read_exact(kHandshakeBytes, nullptr));
    FakePeer::Hash hash = t->info_hash;
    // Flipping the low bit of the first byte yields an info-hash that matches no torrent.
    if (!c.own_id) hash[0] ^= 1;
    p.send_handshake(hash, c.own_id ? local_peer_id() : id_of('X'));
    EXPECT_TRUE(p.wait_closed());
    EXPECT_EQ(r->banned, c.own_id);
    EXPECT_EQ(r->conn, nullptr);
    if (c.log) {
      EXPECT_TRUE(logged(c.log));
    }
    // Our own peer id bans the record quietly. With last_attempt reset, no retry delay can explain
    // the skip, so a return of 1 (budget unused) comes from the ban alone.
    if (c.own_id) {
      EXPECT_TRUE(lines().size() == 1) << "only the connecting line";
      r->last_attempt = 0;  // past every retry delay
      EXPECT_EQ(connect_peers(*t, 1), 1) << "a banned record is never dialled";
    }
    // The records are detached and the list emptied, so the next case's connect_peers sees only
    // its own record.
    for (PeerRecord* rec : t->peers) peer_detach(rec);
    t->peers.clear();
  }
}

TEST_F(WireTest, RefusedConnectWaitsLongerBeforeTheNextAttempt) {
  Torrent* t = add_torrent(false);
  uint16_t closed_port = 0;
  {
    // This peer has no pump callback. It only reserves a free port, which is closed when the block
    // ends, so dialling it is refused.
    FakePeer gone(nullptr);
    ASSERT_TRUE(gone.listen(&closed_port));
  }  // nothing listens there any more
  PeerRecord* r = add_record(*t, closed_port);
  // The port 0xFFFF marks a record learnt from an incoming peer. With a budget of 2, only the
  // first record is dialled, so 1 is returned.
  PeerRecord* incoming = add_record(*t, 0xFFFF);  // port unknown: never dialled
  incoming->ip = kLoopbackIp + 1;
  EXPECT_EQ(connect_peers(*t, 2), 1);
  // The refusal arrives asynchronously, so passes run until the record loses its connection. Both
  // the global and the per-torrent half-open counts must drop back to 0.
  ASSERT_TRUE(pump_until([&] { return r->conn == nullptr; }));
  EXPECT_EQ(r->fail_score, 3) << "1 for the attempt, 2 for the refusal";
  EXPECT_EQ(half_open_count, 0u);
  EXPECT_EQ(t->half_open, 0u);
  EXPECT_TRUE(logged(u"Disconnect: Peer error: "));

  // fail_score 3: 60 s plus the jitter.
  r->last_attempt = now - 59 - r->retry_jitter;
  EXPECT_EQ(connect_peers(*t, 1), 1);
  r->last_attempt = now - 60 - r->retry_jitter;
  EXPECT_EQ(connect_peers(*t, 1), 0);
  EXPECT_NE(r->conn, nullptr);
}

TEST_F(WireTest, IpFilterKeepsBlockedAddressesOut) {
  Torrent* t = add_torrent(false);
  tmp.write("ipfilter.dat", "127.0.0.90 - 127.0.0.99 , 0 , test range\n");
  set_settings_dir(tmp.wpath());
  ipfilter_load();
  FakePeer& p = new_peer();
  // An incoming connection from a blocked address is closed before the usual incoming-connection
  // line is logged.
  ASSERT_TRUE(p.dial(kLoopbackIp, port_, kLoopbackIp + 94));  // 127.0.0.95
  EXPECT_TRUE(p.wait_closed());
  EXPECT_TRUE(logged(u"IpFilter blocked peer 127.0.0.95"));
  EXPECT_FALSE(logged(u"Incoming connection"));

  // Outgoing, the blocked record is passed over without spending the budget or raising fail_score.
  PeerRecord* r = add_record(*t, 6881);
  r->ip = kLoopbackIp + 94;
  EXPECT_EQ(connect_peers(*t, 1), 1) << "skipped without cost";
  EXPECT_EQ(r->fail_score, 0);
  EXPECT_EQ(r->conn, nullptr);
  // The filter and the settings folder are reset, so that later tests dial 127.0.0.x freely.
  ipfilter_clear();
  set_settings_dir(u"");
}

TEST_F(WireTest, IncomingHeaderRules) {
  struct Case {
    const char* name;
    std::string bytes;
    const char16_t* log;
  };
  Torrent* t = add_torrent(false);
  // A well-formed header with zero reserved bytes, followed by an info-hash of 'z' bytes that no
  // torrent here has (the torrent's hash is all 0xAB).
  std::string unknown =
      "\x13"
      "BitTorrent protocol" +
      std::string(8, '\0') + std::string(20, 'z');
  // The first case imitates an HTTP request, which is a bad header here. The second starts with
  // the right length byte but not the protocol name. Each case is at least 48 bytes, enough to
  // reach the info-hash.
  const Case cases[] = {
      {"web request without the tracker", "get /announce HTTP/1.0\r\n" + std::string(30, 'x'),
       u"Disconnect: Bad header"},
      {"another protocol", std::string(48, '\x13'), u"Disconnect: Bad header"},
      {"unknown torrent", unknown, u"Disconnect: No such torrent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines().clear();
    FakePeer& p = new_peer();
    ASSERT_TRUE(p.dial(kLoopbackIp, port_));
    p.send_raw(c.bytes);
    EXPECT_TRUE(p.wait_closed());
    EXPECT_TRUE(logged(c.log));
    // Each rejection is logged after the incoming connection itself is logged.
    EXPECT_TRUE(logged(u"Incoming connection from 127.0.0.1"));
  }
  // None of the rejected connections joins the torrent.
  EXPECT_TRUE(t->conns.empty());
}

TEST_F(WireTest, SecondConnectionFromTheSameAddressClosedAfterItsPeerId) {
  Torrent* t = add_torrent(false);
  PeerConnection* first = nullptr;
  connected_peer(*t, &first, 'A');
  ASSERT_NE(first, nullptr);
  FakePeer& second = new_peer();
  ASSERT_TRUE(second.dial(kLoopbackIp, port_, first->ip));
  second.send_raw(std::string("\x13"
                              "BitTorrent protocol") +
                  std::string(8, '\0') + hash_bytes(t->info_hash));
  // We answer as soon as the info-hash matches, before the peer id arrives, so for a moment both
  // connections sit in the torrent's list.
  ASSERT_TRUE(second.read_exact(kHandshakeBytes, nullptr)) << "answered after the info-hash";
  EXPECT_EQ(t->conns.size(), 2u);
  // Only with the peer id does the duplicate address surface. The newcomer is closed and the first
  // connection, with its peer id 'A', is kept.
  second.send_raw(hash_bytes(id_of('B')));
  EXPECT_TRUE(second.wait_closed());
  ASSERT_EQ(t->conns.size(), 1u);
  EXPECT_EQ(t->conns[0], first);
  EXPECT_EQ(first->peer->peer_id, id_of('A'));
}

TEST_F(WireTest, ExtensionHandshakeGivesPortAndClientName) {
  Torrent* t = add_torrent(false);
  PeerConnection* c = nullptr;
  FakePeer& p = connected_peer(*t, &c);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->peer->port, 0xFFFF) << "unknown until the peer tells it";
  // Sub-id 0, then a dictionary with the pex id, the listening port 6881 and a client name with a
  // trailing space.
  p.send_message(kMsgExtension, std::string(1, '\0') + "d1:md6:ut_pexi1ee1:pi6881e1:v7:Tester e");
  // The keep-alive follows the extension message, so its log line shows the extension message was
  // read first.
  p.send_keepalive();
  EXPECT_TRUE(pump_until([] { return logged(u"Got KeepAlive"); }));
  ASSERT_EQ(t->conns.size(), 1u);
  EXPECT_EQ(c->peer->port, 6881);
  // The name is kept exactly as sent, trailing space included.
  EXPECT_EQ(c->client_name, u"Tester ");
}

// Every message that breaks a rule ends the connection; the tolerated ones only log.
TEST_F(WireTest, MessageRules) {
  struct Case {
    const char* name;
    std::string bytes;  // after the handshake
    bool closes;
    const char16_t* log;
  };
  // A frame is a big-endian length that counts the id byte plus the payload, then the id, then the
  // payload.
  auto msg = [](uint8_t id, const std::string& payload) {
    return be32(uint32_t(payload.size() + 1)) + char(id) + payload;
  };
  // Request, Cancel and Piece headers carry three big-endian words: piece, offset, length.
  auto triple = [&](uint8_t id, uint32_t a, uint32_t b, uint32_t c) {
    return msg(id, be32(a) + be32(b) + be32(c));
  };
  // The torrent has pieces of 32 768 bytes, except piece 3 of 10 000 bytes. So a Have of 4 is past
  // the end, a bitfield is exactly 1 byte, and a request for piece 3 at offset 0 may ask for at
  // most 10 000 bytes.
  const Case cases[] = {
      {"request of 32 768", triple(kMsgRequest, 0, 0, 32768), true, u"Disconnect: Bad packet"},
      {"request past the last piece's end", triple(kMsgRequest, 3, 0, 16384), true,
       u"Disconnect: Bad packet"},
      {"request with a start past the piece", triple(kMsgRequest, 0, 0xFFFFF000, 16384), true,
       u"Disconnect: Bad packet"},
      {"request of nothing", triple(kMsgRequest, 0, 0, 0), true, u"Disconnect: Bad packet"},
      {"have past the end", msg(kMsgHave, be32(4)), true, u"Disconnect: Bad packet"},
      {"bitfield one byte too long", msg(kMsgBitfield, std::string(2, '\xF0')), true,
       u"Disconnect: Bad packet"},
      {"bitfield one byte too short", msg(kMsgBitfield, ""), true, u"Disconnect: Bad packet"},
      {"extension handshake with first byte 1",
       msg(kMsgExtension,
           "\x01"
           "de"),
       true, u"Disconnect: Bad packet"},
      {"extension handshake with trailing bytes",
       msg(kMsgExtension, std::string(1, '\0') + "dei1e"), true, u"Disconnect: Bad packet"},
      {"choke with a payload", msg(kMsgChoke, "x"), true, u"Disconnect: Bad packet"},
      {"unknown id", msg(9, "abc"), true, u"Disconnect: Bad packet"},
      {"a length of 4 GiB", be32(0xFFFFFFFF) + "xxxx", true, u"Disconnect: Bad packet"},
      {"request while choked", triple(kMsgRequest, 0, 0, 16384), false,
       u"Got Request while choked: 0:0->16384"},
      {"second have of a piece", msg(kMsgHave, be32(2)) + msg(kMsgHave, be32(2)), false,
       u"Got Bad Have 2"},
      {"cancel of nothing", triple(kMsgCancel, 1, 0, 16384), false,
       u"Got Cancel Unrequested: 1:0->16384"},
      {"unrequested piece", msg(kMsgPiece, be32(1) + be32(0) + "data"), false,
       u"Got Piece Unrequested: 1:0->4"},
      {"keep-alive", be32(0), false, u"Got KeepAlive"},
  };
  // A seeding torrent, so connected_peer also reads our bitfield. The peer ids run 'a', 'b', ...
  // so each case's peer has its own id.
  Torrent* t = add_torrent(true);
  char id = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines().clear();
    PeerConnection* conn = nullptr;
    FakePeer& p = connected_peer(*t, &conn, id++);
    ASSERT_NE(conn, nullptr);
    p.send_raw(c.bytes);
    if (c.closes) {
      EXPECT_TRUE(p.wait_closed());
      EXPECT_TRUE(t->conns.empty());
    } else {
      EXPECT_TRUE(pump_until([&] { return logged(c.log); }));
      EXPECT_EQ(t->conns.size(), 1u);
      // A tolerated message leaves the connection open. Closing it here lets the next case start
      // with an empty connection list.
      peer_disconnect(conn);
      EXPECT_TRUE(p.wait_closed());
    }
    EXPECT_TRUE(logged(c.log));
  }
  // Availability follows the peers' Haves and goes when they leave.
  for (uint32_t i = 0; i < t->num_pieces; ++i) EXPECT_EQ(t->piece_info[i] & 0xFFF, 0) << i;
}

TEST_F(WireTest, ChokeWithRequestsOutstandingThenTheLatePiece) {
  Torrent* t = add_torrent(false);
  PeerConnection* c = nullptr;
  FakePeer& p = connected_peer(*t, &c);
  ASSERT_NE(c, nullptr);
  // The peer announces all four pieces. As a leecher we answer with Interested before it unchokes
  // us.
  p.send_message(kMsgBitfield, std::string(1, '\xF0'));
  FakePeer::Message m;
  ASSERT_TRUE(p.wait_for(kMsgInterested, &m));
  c->max_requests = kMinRequests;  // two outstanding requests keep the exchange short
  p.send_message(kMsgUnchoke);
  std::vector<std::string> asked;
  for (int i = 0; i < kMinRequests; ++i) {
    ASSERT_TRUE(p.wait_for(kMsgRequest, &m));
    asked.push_back(m.payload);
  }
  ASSERT_EQ(c->requests.size(), size_t(kMinRequests));
  // A whole block (the short last piece may have been picked too).
  const SentRequest first = c->requests[0].length == 16384 ? c->requests[0] : c->requests[1];
  ASSERT_EQ(first.length, 16384u);

  p.send_message(kMsgChoke);
  // A choke clears the outstanding requests and resets wait_since to 0 without sending Cancels.
  // The block moves from requested to late-ok, so a late copy is still accepted.
  EXPECT_TRUE(p.quiet_for(30)) << "no Cancel after a choke";
  EXPECT_TRUE(c->requests.empty());
  EXPECT_EQ(c->wait_since, 0);
  PartialPiece* pp = find_partial(*t, first.piece);
  ASSERT_NE(pp, nullptr);
  EXPECT_EQ(pp->block_state[first.block] & (kBlockRequested | kBlockLateOk), kBlockLateOk);

  // The block still arrives: stored, as a late one.
  const std::string data =
      content(uint64_t(first.piece) * t->piece_length + first.offset, first.length);
  p.send_message(kMsgPiece, be32(first.piece) + be32(first.offset) + data);
  EXPECT_TRUE(pump_until([&] { return t->done_bytes > 0; }));
  EXPECT_TRUE(logged(u"Got OLD Piece: " + u16(std::to_string(first.piece)) + u":" +
                     u16(std::to_string(first.offset)) + u"->16384"));
  // The late block counts fully as done, and nothing is charged as wasted.
  EXPECT_EQ(t->done_bytes, 16384u);
  EXPECT_EQ(t->wasted, 0u);
  expect_consistent(*t);
}

TEST_F(WireTest, DownloadsARequestedBlock) {
  Torrent* t = add_torrent(false);
  PeerConnection* c = nullptr;
  FakePeer& p = connected_peer(*t, &c);
  p.send_message(kMsgBitfield, std::string(1, '\xF0'));
  p.send_message(kMsgUnchoke);
  FakePeer::Message m;
  ASSERT_TRUE(p.wait_for(kMsgRequest, &m));
  // The request's piece, offset and length are read back to answer with exactly that slice.
  const uint32_t piece = read_be32(m.payload.data()), offset = read_be32(m.payload.data() + 4),
                 length = read_be32(m.payload.data() + 8);
  p.send_message(kMsgPiece, be32(piece) + be32(offset) +
                                content(uint64_t(piece) * t->piece_length + offset, length));
  EXPECT_TRUE(pump_until([&] { return t->done_bytes > 0; }));
  EXPECT_TRUE(logged(u"Got Piece: "));
  EXPECT_EQ(c->peer->downloaded, length);
  EXPECT_GE(t->done_bytes, length);
  expect_consistent(*t);
}

TEST_F(WireTest, KeepAliveAfterTwoMinutesOfSilence) {
  // Ticks run only where the test calls them, and time comes from the fake clock, which
  // refresh_now loads into `now`.
  tick_each_pump_ = false;
  FakeClock clock;
  refresh_now();
  Torrent* t = add_torrent(false);
  PeerConnection* c = nullptr;
  FakePeer& p = connected_peer(*t, &c);
  ASSERT_NE(c, nullptr);
  // At 100 s of silence, no keep-alive is due yet.
  clock.advance_seconds(100);
  pump();
  peer_tick(c);
  EXPECT_TRUE(p.quiet_for(5));
  clock.advance_seconds(21);
  pump();
  peer_tick(c);  // 121 s without sending: a keep-alive, held back for 5 ticks
  EXPECT_TRUE(p.quiet_for(5));
  for (int i = 0; i < 4; ++i) holdback_tick(c);
  FakePeer::Message m;
  ASSERT_TRUE(p.next_message(&m));
  EXPECT_TRUE(m.keepalive);
  EXPECT_TRUE(logged(u"Send Keepalive"));
  // A keep-alive is just a zero length, so the batch that leaves is 4 bytes.
  EXPECT_TRUE(logged(u"Sending 4 bytes of aggregated data"));
}

TEST_F(WireTest, LoneHaveWaitsThirtyTicksUnlessSomethingUrgentFollows) {
  tick_each_pump_ = false;
  Torrent* t = add_torrent(false);
  PeerConnection* c = nullptr;
  FakePeer& p = connected_peer(*t, &c);
  ASSERT_NE(c, nullptr);
  send_have(c, 1);
  // Twenty-nine ticks keep the lone Have held back; the thirtieth sends it. Its payload is the
  // piece index in big-endian order.
  for (int i = 0; i < 29; ++i) holdback_tick(c);
  EXPECT_TRUE(p.quiet_for(10));
  holdback_tick(c);
  FakePeer::Message m;
  ASSERT_TRUE(p.next_message(&m));
  EXPECT_EQ(m.id, kMsgHave);
  EXPECT_EQ(m.payload, be32(1));

  // A Have followed by a request leaves at once, both in one go.
  send_have(c, 2);
  send_request(c, SentRequest{0, 0, 0, 16384, 0});
  ASSERT_TRUE(p.next_message(&m));
  EXPECT_EQ(m.id, kMsgHave);
  ASSERT_TRUE(p.next_message(&m));
  EXPECT_EQ(m.id, kMsgRequest);
}

TEST_F(WireTest, LazyBitfieldHidesPiecesThenAnnouncesAllButTheLast) {
  // Factor 16 with mode 1 hides pieces taken alternately from both ends. With only four pieces,
  // that hides all four.
  g_settings.peer_lazy_bitfield = 1;
  g_settings.peer_lazy_bitfield_factor = 16;
  g_settings.peer_lazy_bitfield_mode = 1;
  g_settings.peer_lazy_bitfield_nohave = 1;
  Torrent* t = add_torrent(true);
  FakePeer& p = new_peer();
  ASSERT_TRUE(p.dial(kLoopbackIp, port_));
  // With the handshake's last argument false, the first message read is our bitfield, not an
  // extension handshake.
  p.send_handshake(t->info_hash, id_of('L'), false);
  ASSERT_TRUE(p.read_exact(kHandshakeBytes, nullptr));
  // Pieces 0, 3, 1, 2 are hidden; Haves go out for 1, 3, 0 (the last announced first) and
  // piece 2 stays unannounced.
  std::vector<std::string> got;
  FakePeer::Message m;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(p.next_message(&m));
    // Each message is recorded as id:value: the piece index for a Have, otherwise the first
    // payload byte. So "5:0" is a bitfield whose first byte is all zero.
    got.push_back(std::to_string(m.id) + ":" +
                  (m.id == kMsgHave ? std::to_string(read_be32(m.payload.data()))
                                    : std::to_string(uint8_t(m.payload[0]))));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"5:0", "4:1", "4:3", "4:0"}));
  // Nothing follows the third Have, so piece 2 is never announced.
  EXPECT_TRUE(p.quiet_for(20));
}

TEST_F(WireTest, SuperSeedingOffersOnePieceAtATime) {
  Torrent* t = add_torrent(true);
  t->flags |= kFlagSuperSeeding;
  // An availability of 1 for piece 2 leaves pieces 0, 1 and 3 at 0, so one of them is offered.
  t->piece_info[2] |= 1;  // pieces 0, 1 and 3 are the rarest
  FakePeer& p = new_peer();
  ASSERT_TRUE(p.dial(kLoopbackIp, port_, next_address()));
  p.send_handshake(t->info_hash, id_of('S'), false);
  ASSERT_TRUE(p.read_exact(kHandshakeBytes, nullptr));
  FakePeer::Message m;
  ASSERT_TRUE(p.next_message(&m)) << "no bitfield: the first message is an offer";
  ASSERT_EQ(m.id, kMsgHave);
  const uint32_t offered = read_be32(m.payload.data());
  EXPECT_NE(offered, 2u);
  PeerConnection* c = t->conns[0];
  EXPECT_EQ(c->superseed_piece, int32_t(offered));

  // Only the offered piece may be asked for.
  p.send_message(kMsgInterested);
  ASSERT_TRUE(pump_until([&] { return c->peer_interested; }));
  // Running the choker unchokes the peer once its interest is recorded.
  choke_torrent(*t, nullptr);
  ASSERT_TRUE(p.wait_for(kMsgUnchoke, &m));
  // Piece 3 is 10 000 bytes, so it is asked for whole. Any other piece is asked for by its first
  // 16 KiB block.
  p.send_triple(kMsgRequest, offered, 0, offered == 3 ? 10000 : 16384);
  ASSERT_TRUE(p.wait_for(kMsgPiece, &m));
  EXPECT_EQ(read_be32(m.payload.data()), offered);
  // A request outside the offered piece ends the connection.
  p.send_triple(kMsgRequest, 2, 0, 16384);
  EXPECT_TRUE(p.wait_closed());
  EXPECT_TRUE(logged(u"Got Bad Request in SS mode: 2:0->16384"));
}

TEST_F(WireTest, UploadsABlockReadFromDisk) {
  Torrent* t = add_torrent(true);
  PeerConnection* c = nullptr;
  FakePeer& p = connected_peer(*t, &c);
  ASSERT_NE(c, nullptr);
  p.send_message(kMsgInterested);
  // The passes let the Interested message be read before the choker runs.
  pump(10);
  choke_torrent(*t, nullptr);  // the periodic run gives the interested peer a slot
  FakePeer::Message m;
  ASSERT_TRUE(p.wait_for(kMsgUnchoke, &m));
  p.send_triple(kMsgRequest, 3, 0, 10000);  // the whole short last piece
  ASSERT_TRUE(p.wait_for(kMsgPiece, &m));
  // A Piece payload is the piece index, the offset and then the data, read from piece 3 at byte 3
  // × 32 768 of the file.
  EXPECT_EQ(m.payload.substr(0, 8), be32(3) + be32(0));
  EXPECT_EQ(m.payload.substr(8), content(3 * 32768, 10000));
  EXPECT_EQ(t->uploaded, 10000u);
  EXPECT_EQ(c->peer->uploaded, 10000u);
  // Once sent, the block leaves the connection's upload queue. Both the torrent and the record
  // count the 10 000 bytes.
  EXPECT_TRUE(c->uploads.empty());
}

// A fresh seeder unchokes an interested peer at once: it does not wait for the first
// periodic choker run to learn its slot count.
TEST_F(WireTest, FreshSeederUnchokesOnInterest) {
  Torrent* t = add_torrent(true);
  // No choker run has set any slots yet, and choke_torrent is never called here, so the unchoke
  // comes from the interest alone.
  ASSERT_EQ(t->upload_slots, 0);
  PeerConnection* c = nullptr;
  FakePeer& p = connected_peer(*t, &c);
  p.send_message(kMsgInterested);
  FakePeer::Message m;
  ASSERT_TRUE(p.wait_for(kMsgUnchoke, &m));
  EXPECT_FALSE(c->am_choking);
}

// A new connection's rate is not known yet: its upload reads still go to the disk several
// at a time, not one block per disk round trip.
TEST_F(WireTest, NewConnectionReadsSeveralBlocksAhead) {
  Torrent* t = add_torrent(true);
  PeerConnection* c = nullptr;
  FakePeer& p = connected_peer(*t, &c);
  p.send_message(kMsgInterested);
  FakePeer::Message m;
  ASSERT_TRUE(p.wait_for(kMsgUnchoke, &m));
  ASSERT_EQ(c->rates.up_rate, 0u);
  // With disk work off, issued reads stay pending. All six requests (three pieces of two blocks
  // each) holding a job shows they were issued together.
  run_disk_ = false;  // the reads stay pending
  for (uint32_t piece = 0; piece < 3; ++piece)
    for (uint32_t offset = 0; offset < 32768; offset += 16384)
      p.send_triple(kMsgRequest, piece, offset, 16384);
  pump_until([&] { return c->uploads.size() == 6; });
  size_t reading = 0;
  for (const UploadRequest* u : c->uploads) reading += u->job != nullptr;
  EXPECT_EQ(reading, 6u);
  // Disk work resumes so the pending reads complete before teardown.
  run_disk_ = true;
  pump(5);
}

// A peer that requests without end, garbage and a slow huge message: memory stays bounded.
TEST_F(WireTest, HostileRequestsStayBounded) {
  Torrent* t = add_torrent(true);
  PeerConnection* c = nullptr;
  FakePeer& p = connected_peer(*t, &c);
  p.send_message(kMsgInterested);
  pump(10);
  choke_torrent(*t, nullptr);
  FakePeer::Message m;
  ASSERT_TRUE(p.wait_for(kMsgUnchoke, &m));
  run_disk_ = false;  // reads stay pending: requests pile up
  std::string flood;
  for (int i = 0; i < 3000; ++i)
    flood += be32(13) + char(kMsgRequest) + be32(uint32_t(i % 3)) + be32(0) + be32(16384);
  p.send_raw(flood);
  // Reading continues until the whole flood is consumed. The upload queue stops at its cap while
  // the connection stays open.
  pump_until([&] { return c->inbuf.empty() && c->uploads.size() >= kMaxQueuedUploads; });
  ASSERT_EQ(t->conns.size(), 1u);
  EXPECT_EQ(c->uploads.size(), size_t(kMaxQueuedUploads));
  // A message announced just under the bound is buffered; one past it is refused at once.
  p.send_raw(be32(kMaxMessageLength + 1));
  EXPECT_TRUE(p.wait_closed());
  EXPECT_TRUE(t->conns.empty());
  run_disk_ = true;
  pump(5);
}

// Answers the connection's requests with the torrent's data (or, when `corrupt`, with
// garbage) until `done` holds or the connection ends.
template <class Done>
void serve(FakePeer& p, const WireTest& test, bool corrupt, Done done) {
  // `done` is checked before each read. A closed connection ends the loop through next_message.
  FakePeer::Message m;
  while (!done() && p.next_message(&m)) {
    if (m.keepalive || m.id != kMsgRequest) continue;
    const uint32_t piece = read_be32(m.payload.data()), off = read_be32(m.payload.data() + 4),
                   len = read_be32(m.payload.data() + 8);
    const std::string data =
        corrupt ? std::string(len, 'x') : test.content(uint64_t(piece) * 16384 + off, len);
    p.send_message(kMsgPiece, be32(piece) + be32(off) + data);
  }
}

TEST_F(WireTest, CorruptingPeerIsBannedOnItsSixthBadPieceAndOthersFinish) {
  // 10 × 16 384 + 700 bytes makes 11 pieces of one block each, the last 700 bytes long.
  auto owned = make({{"data.bin", 10 * 16384 + 700}}, 16384);
  owned->info_hash.fill(0xCD);
  Torrent* t = add_to_list(std::move(owned), false);
  t->state |= kStateRunning;
  const std::string all(2, '\xFF');
  // 0xFF then 0xE0 sets exactly the first 11 bits.
  const std::string bits = all.substr(0, 1) + std::string(1, '\xE0');  // 11 pieces

  PeerConnection* c = nullptr;
  FakePeer& bad = connected_peer(*t, &c, 'B');
  ASSERT_NE(c, nullptr);
  PeerRecord* liar = c->peer;
  // One-block pieces: a deeper pipeline would have more of them spoilt before the ban lands.
  c->max_requests = kMinRequests;
  bad.send_message(kMsgBitfield, bits);
  bad.send_message(kMsgUnchoke);
  serve(bad, *this, true, [&] { return liar->banned; });
  EXPECT_TRUE(liar->banned);
  // Six failed hash checks, counted on the record and on the torrent, ban the record.
  EXPECT_EQ(liar->hashfails, 6u);
  EXPECT_TRUE(bad.wait_closed());
  EXPECT_EQ(t->hashfails, 6u);

  // A banned address is refused when it comes back.
  FakePeer& again = new_peer();
  // Coming back from the banned address with a full handshake is closed at once.
  ASSERT_TRUE(again.dial(kLoopbackIp, port_, liar->ip));
  again.send_handshake(t->info_hash, id_of('B'));
  EXPECT_TRUE(again.wait_closed());

  FakePeer& good = connected_peer(*t, &c, 'G');
  good.send_message(kMsgBitfield, bits);
  good.send_message(kMsgUnchoke);
  // The honest peer serves until every wanted piece is verified, and the file on disk then matches
  // byte for byte.
  serve(good, *this, false, [&] { return all_wanted_verified(*t); });
  ASSERT_TRUE(pump_until([&] { return all_wanted_verified(*t); }));
  EXPECT_EQ(tmp.read("data.bin"), content(0, 10 * 16384 + 700));
  expect_consistent(*t);
}

// Garbage, stalled handshakes, silent connections and request floods at once: each is
// bounded or ended, and an honest peer still downloads the whole torrent.
TEST_F(WireTest, HostilePeersLeaveTheHonestTransferRunning) {
  // Fifty of each kind: 200 hostile connections beside the honest one.
  constexpr int kEach = 50;
  // The limits leave room for the 200 hostile connections plus the honest one.
  g_settings.conns_per_torrent = 4 * kEach + 10;
  g_settings.conns_globally = 4 * kEach + 10;
  Torrent* t = add_torrent(true);
  t->ulslots = 4 * kEach;  // every interested peer may download
  std::vector<FakePeer*> garbage, stalled, silent, flooders;
  for (int i = 0; i < kEach; ++i) {
    FakePeer& p = new_peer();
    ASSERT_TRUE(p.dial(kLoopbackIp, port_, next_address()));
    // 300 bytes of one letter, never a valid header.
    p.send_raw(std::string(300, char('A' + i)));
    garbage.push_back(&p);
    FakePeer& s = new_peer();
    ASSERT_TRUE(s.dial(kLoopbackIp, port_, next_address()));
    // A partial protocol name and then nothing, so the handshake never completes.
    s.send_raw(
        "\x13"
        "BitTorrent");  // and then nothing
    stalled.push_back(&s);
    pump(5);  // the listen backlog is short: let the loop accept them
  }
  PeerConnection* c = nullptr;
  for (int i = 0; i < kEach; ++i) {
    // Peer ids apart from each other and from the honest peer's 'H'.
    silent.push_back(&connected_peer(*t, &c, char(0x01 + i)));
    FakePeer& f = connected_peer(*t, &c, char(0x80 + i));
    f.send_message(kMsgInterested);
    flooders.push_back(&f);
  }
  PeerConnection* honest = nullptr;
  FakePeer& h = connected_peer(*t, &honest, 'H');
  h.send_message(kMsgInterested);
  ASSERT_TRUE(pump_until([&] { return honest->peer_interested; }));
  choke_torrent(*t, nullptr);
  FakePeer::Message m;
  ASSERT_TRUE(h.wait_for(kMsgUnchoke, &m));

  std::string flood;
  for (int i = 0; i < 2000; ++i)
    flood += be32(13) + char(kMsgRequest) + be32(uint32_t(i % 3)) + be32(0) + be32(16384);
  for (FakePeer* f : flooders) f->send_raw(flood);

  // The honest peer asks for every block and gets the right data.
  std::string got;
  // Every block is asked for. The last piece gets a single request of its 10 000 bytes.
  for (uint32_t piece = 0; piece < t->num_pieces; ++piece)
    for (uint32_t off = 0; off < piece_size(*t->storage, piece); off += 16384)
      h.send_triple(kMsgRequest, piece, off,
                    std::min<uint32_t>(16384, piece_size(*t->storage, piece) - off));
  // Pieces are checked against content at piece × 32 768 + offset, until all of the torrent's
  // bytes have arrived.
  while (got.size() < t->storage->total_size) {
    ASSERT_TRUE(h.wait_for(kMsgPiece, &m));
    const uint32_t piece = read_be32(m.payload.data()), off = read_be32(m.payload.data() + 4);
    EXPECT_EQ(m.payload.substr(8), content(uint64_t(piece) * 32768 + off, m.payload.size() - 8));
    got += m.payload.substr(8);
  }
  for (FakePeer* g : garbage) EXPECT_TRUE(g->wait_closed());
  for (PeerConnection* conn : t->conns) {
    EXPECT_LE(conn->uploads.size(), size_t(kMaxQueuedUploads));
    // A receive buffer may hold at most one maximal message plus its 4-byte length.
    EXPECT_LE(conn->inbuf.size(), size_t(kMaxMessageLength) + 4);
  }

  // Stalled handshakes end after 30 s.
  FakeClock clock;
  // Thirty-one fake seconds, one pass each, takes the stalled handshakes past their 30 s limit.
  for (int i = 0; i < 31; ++i) {
    clock.advance_seconds(1);
    pump();
  }
  for (FakePeer* s : stalled) EXPECT_TRUE(s->wait_closed());
  EXPECT_TRUE(logged(u"Disconnect: Timed out"));
  for (FakePeer* s : silent) EXPECT_FALSE(s->ended()) << "kept alive by our keep-alives";
}

}  // namespace
}  // namespace ke::test
