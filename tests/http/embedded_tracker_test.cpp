/*
 * Tests the embedded tracker in two layers. First the parsers and tracker_announce are driven
 * directly with query strings; then real sockets are accepted by a handoff object that passes each
 * connection to tracker_accept. The helpers build announce queries whose peer id bytes and port
 * both come from one peer number. decode turns each bencoded answer into a failure text, an
 * interval and "ip:port:first id byte" strings, which tests compare as sets. Every fixture resets
 * the tracker before and after, because swarms live in state shared by all calls.
 */
#include "http/embedded_tracker.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bencode/bencode.h"
#include "net/engine.h"
#include "net/ipv4.h"
#include "tests/net/loop_fixture.h"
#include "tests/support/fake_clock.h"

namespace ke {
namespace {

constexpr uint32_t kAddrA = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kAddrB = 0x0A000002;

// 20 bytes of `fill`, percent-escaped.
std::string id20(int fill, size_t n = 20) {
  // Each byte becomes three characters, so the default gives 60 characters of text; an n of 19 or
  // 21 makes the wrong-length ids the parser must refuse.
  std::string s;
  // Four bytes hold "%XX" and its NUL, and masking with 0xFF keeps any fill to two hex digits.
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%%%02X", fill & 0xFF);
    s += buf;
  }
  return s;
}

// The port is 6000 plus the peer number and every peer id byte equals it, so peer 2 shows up in
// decode as "...:6002:2". hash picks the swarm, 0xAB unless a test needs a second one.
std::string query(int peer, int64_t left, const char* event = nullptr, int hash = 0xAB) {
  std::string q = "info_hash=" + id20(hash) + "&peer_id=" + id20(peer) +
                  "&port=" + std::to_string(6000 + peer) +
                  "&uploaded=0&downloaded=0&left=" + std::to_string(left);
  if (event) q += std::string("&event=") + event;
  return q;
}

struct Answer {
  std::string failure;
  int64_t interval = -1;
  std::vector<std::string> peers;  // "ip:port:first id byte"
};

Answer decode(const std::string& body) {
  Answer a;
  BencValue v;
  // Every answer, failures included, must be bencoded; the body is printed when it is not.
  EXPECT_TRUE(bdecode_all(body.data(), body.size(), &v)) << body;
  if (const BencValue* f = dict_find(&v, "failure reason")) a.failure = std::string(f->view());
  // A missing interval reads as -1, which tells a failure answer from a normal one.
  a.interval = dict_get_int64(&v, "interval", -1);
  const BencValue* list = dict_get_list(&v, "peers");
  // A missing peers list leaves peers empty. Each entry must carry a 20-byte peer id, and a
  // missing ip shows as "?" so the mismatch is visible in the compared strings.
  for (size_t i = 0; list && i < list->count; ++i) {
    const BencValue* p = list_get_dict(list, i);
    const char* id = dict_get_string_of_len(p, "peer id", 20);
    EXPECT_NE(id, nullptr);
    const char* ip = dict_get_string(p, "ip");
    a.peers.push_back(std::string(ip ? ip : "?") + ":" +
                      std::to_string(dict_get_int(p, "port", -1)) + ":" +
                      std::to_string(id ? uint8_t(id[0]) : -1));
  }
  return a;
}

Answer announce(uint32_t ip, const std::string& q) {
  return decode(tracker_announce(ip, q));
}

// at() throws when fewer swarms exist, which fails the test instead of reading past the vector;
// most tests have a single swarm at index 0.
const TrackedSwarm& swarm(size_t i = 0) {
  return *tracked_swarms().at(i);
}

class EmbeddedTrackerTest : public ::testing::Test {
 protected:
  // Resets the shared tracker state and pins `now` to a fixed value, so the interval arithmetic in
  // the expiry test starts from a known time.
  void SetUp() override {
    embedded_tracker_reset();
    now = 1700000000;
  }
  // Resets again so swarms made here cannot reach tests of other suites.
  void TearDown() override { embedded_tracker_reset(); }
};

TEST(EmbeddedTrackerParse, RequestLine) {
  // The cases require an uppercase GET, a non-empty path, a version of exactly HTTP/1.0 or
  // HTTP/1.1 and nothing after it; an accepted path is the text between the two spaces.
  struct Case {
    const char* line;
    const char* path;  // null: refused
  } cases[] = {
      {"GET /announce?a=1 HTTP/1.1", "/announce?a=1"},
      {"GET / HTTP/1.0", "/"},
      {"POST /announce HTTP/1.1", nullptr},
      {"get /announce HTTP/1.1", nullptr},
      {"GET /announce", nullptr},
      {"GET /announce ", nullptr},
      {"GET  HTTP/1.1", nullptr},
      {"GET /a HTTP/2.0", nullptr},
      {"GET /a HTTP/1.1 extra", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::string_view path;
    const bool ok = parse_request_line(c.line, &path);
    EXPECT_EQ(ok, c.path != nullptr) << c.line;
    if (ok && c.path) {
      EXPECT_EQ(path, c.path) << c.line;
    }
  }
}

// The cases show that both ids must decode to exactly 20 bytes and that keys are case-sensitive.
// An invalid event is refused wherever it stands, an empty event counts as none, and unknown keys,
// bare words and empty pairs are skipped.
TEST(EmbeddedTrackerParse, AnnounceQuery) {
  const std::string ids = "info_hash=" + id20(1) + "&peer_id=" + id20(2);
  struct Case {
    std::string q;
    const char* failure;  // null: accepted
  } cases[] = {
      {ids, nullptr},
      {"info_hash=" + id20(1, 19) + "&peer_id=" + id20(2), "invalid info hash and/or peer id"},
      {"info_hash=" + id20(1, 21) + "&peer_id=" + id20(2), "invalid info hash and/or peer id"},
      {"info_hash=" + id20(1), "invalid info hash and/or peer id"},
      {"INFO_HASH=" + id20(1) + "&peer_id=" + id20(2), "invalid info hash and/or peer id"},
      {ids + "&event=paused", "invalid event"},
      {"event=paused&" + ids, "invalid event"},
      {ids + "&event=", nullptr},
      {ids + "&ip=1.2.3.4&compact=1&junk&=&&", nullptr},
      {"", "invalid info hash and/or peer id"},
  };
  for (const Case& c : cases) {
    AnnounceQuery q;
    const char* failure = parse_announce_query(c.q, &q);
    EXPECT_STREQ(failure, c.failure) << c.q;
  }
  // A full query fills every field; a left of 9000000000, above 2^32, shows the counts are 64-bit.
  AnnounceQuery q;
  ASSERT_EQ(parse_announce_query(ids + "&port=6881&uploaded=5&downloaded=7&left=9000000000"
                                       "&event=completed&peer_id=%41",
                                 &q),
            nullptr);
  EXPECT_EQ(q.info_hash[0], 1);
  EXPECT_EQ(q.peer_id[19], 2);  // the short second peer_id is not taken
  EXPECT_EQ(q.port, 6881);
  EXPECT_EQ(q.uploaded, 5);
  EXPECT_EQ(q.downloaded, 7);
  EXPECT_EQ(q.left, 9000000000);
  EXPECT_EQ(q.event, kTrackerEventCompleted);
  // Plus signs and percent escapes decode; a huge number saturates instead of wrapping.
  ASSERT_EQ(parse_announce_query(ids + "&left=99999999999999999999999&port=7x", &q), nullptr);
  EXPECT_EQ(q.left, INT64_MAX);
  // Number parsing stops at the first non-digit, so "7x" gives 7 rather than a refusal.
  EXPECT_EQ(q.port, 7);
}

// A refused announce answers with a reason and creates no swarm, even when the first query's info
// hash was valid.
TEST_F(EmbeddedTrackerTest, FailuresAnswerWithReason) {
  EXPECT_EQ(announce(kAddrA, query(1, 0, "paused")).failure, "invalid event");
  EXPECT_EQ(announce(kAddrA, "peer_id=" + id20(1)).failure, "invalid info hash and/or peer id");
  EXPECT_TRUE(tracked_swarms().empty());
}

// A stopped event from a peer never seen still creates the swarm and gets the normal interval. It
// adds no peer and does not count as an announce.
TEST_F(EmbeddedTrackerTest, FirstStoppedCreatesNoPeer) {
  Answer a = announce(kAddrA, query(1, 100, "stopped"));
  EXPECT_EQ(a.interval, 600);
  EXPECT_TRUE(a.peers.empty());
  ASSERT_EQ(tracked_swarms().size(), 1u);
  EXPECT_TRUE(swarm().peers.empty());
  EXPECT_EQ(swarm().announces, 0u);
}

TEST_F(EmbeddedTrackerTest, LifecycleCountsAndPeerLists) {
  // A seed and two leechers; the address is the connection's, never the "ip" parameter.
  Answer a = announce(kAddrA, query(1, 0, "started") + "&ip=9.9.9.9");
  EXPECT_TRUE(a.peers.empty());  // a seed is not offered to a seed, itself included
  // Peers 2 and 3 share address B but differ in peer id and port, so they are two peers.
  announce(kAddrB, query(2, 500, "started"));
  announce(kAddrB, query(3, 500, "started"));
  // Only peer 1 has left 0, and each of the three accepted announces is counted.
  EXPECT_EQ(swarm().seeds, 1u);
  EXPECT_EQ(swarm().announces, 3u);

  // The seed gets only the leechers; a leecher gets everyone, "compact" or not.
  a = announce(kAddrA, query(1, 0));
  EXPECT_EQ(std::set<std::string>(a.peers.begin(), a.peers.end()),
            (std::set<std::string>{"10.0.0.2:6002:2", "10.0.0.2:6003:3"}));
  a = announce(kAddrB, query(2, 500) + "&compact=1");
  // Three: the seed, peer 3 and the asking peer itself.
  EXPECT_EQ(a.peers.size(), 3u);

  // Completed counts once per peer; the seed flag follows left.
  announce(kAddrB, query(2, 0, "completed"));
  announce(kAddrB, query(2, 0, "completed"));
  // The repeated completed event from peer 2 is not counted again. Its left is now 0, so seeds
  // rises from 1 to 2.
  EXPECT_EQ(swarm().completed, 1u);
  EXPECT_EQ(swarm().seeds, 2u);

  // Stopped: no peers in the answer, no longer a candidate, no longer a seed.
  a = announce(kAddrA, query(1, 0, "stopped"));
  EXPECT_TRUE(a.peers.empty());
  // Peer 1's stop takes it out of the seed count, which drops from 2 to 1.
  EXPECT_EQ(swarm().seeds, 1u);
  a = announce(kAddrB, query(3, 500));
  EXPECT_EQ(a.peers.size(), 2u);  // peer 2 and itself

  // The same peer id from another address is another peer.
  announce(kAddrA, query(3, 500));
  // Four entries: peers 1 and 3 at address A, peers 2 and 3 at address B. The stopped peer 1 is
  // still listed, only no longer offered.
  EXPECT_EQ(swarm().peers.size(), 4u);
  // Another info-hash is another swarm.
  announce(kAddrA, query(1, 0, nullptr, 0xCD));
  EXPECT_EQ(tracked_swarms().size(), 2u);
}

TEST_F(EmbeddedTrackerTest, AtMostFiftyDistinctPeersInRandomOrder) {
  // Sixty leechers on sixty addresses (kAddrA + i), so none merge; the asking peer 0 is one of
  // them.
  for (int i = 0; i < 60; ++i) announce(kAddrA + uint32_t(i), query(i, 100));
  std::set<std::vector<std::string>> orders;
  for (int round = 0; round < 3; ++round) {
    Answer a = announce(kAddrA, query(0, 100));
    EXPECT_EQ(a.peers.size(), 50u);
    EXPECT_EQ(std::set<std::string>(a.peers.begin(), a.peers.end()).size(), 50u);
    orders.insert(a.peers);
  }
  // Three answers of 50 drawn from 60 must not all share one order, which shows the selection is
  // shuffled.
  EXPECT_GT(orders.size(), 1u);
}

TEST_F(EmbeddedTrackerTest, ExpirySweepsSilentPeersEveryTwentiethCall) {
  announce(kAddrA, query(1, 0, "started"));   // a seed, silent from now on
  announce(kAddrB, query(2, 10, "started"));  // a leecher that keeps announcing
  // Both peers are now older than one interval. Peer 2 refreshes at once, while peer 1 stays
  // stale.
  now += kTrackerInterval + 1;
  announce(kAddrB, query(2, 10));
  // Sweeps run only on every kTrackerExpireEvery-th call, so these calls leave the stale seed in
  // place and it is still handed out.
  for (int i = 0; i < kTrackerExpireEvery - 1; ++i) tracker_expire();
  EXPECT_EQ(announce(kAddrB, query(2, 10)).peers.size(), 2u);  // not swept yet: still handed out
  // This call reaches the count and sweeps: only peer 2 (port 6002) remains, and removing the seed
  // drops seeds to zero.
  tracker_expire();
  ASSERT_EQ(swarm().peers.size(), 1u);
  EXPECT_EQ(swarm().peers[0].port, 6002);
  EXPECT_EQ(swarm().seeds, 0u);
  // A peer exactly one interval old stays.
  now += kTrackerInterval;
  for (int i = 0; i < kTrackerExpireEvery; ++i) tracker_expire();
  EXPECT_EQ(swarm().peers.size(), 1u);
}

// ---- Over real sockets ----

// Stands in for the peer layer: waits for the first four bytes, then hands the connection
// to the tracker as a peer connection does.
class EmbeddedHandoff : public StreamSocket {
 public:
  explicit EmbeddedHandoff(uint32_t remote) : remote_(remote) { error_state = 1; }
  bool process() override {
    // The handoff waits for four bytes while proto_state is 0; once that state is nonzero, the
    // socket is closed without a handoff.
    if (proto_state != 0 || inbuf.size() < 4) {
      if (proto_state != 0) close_now();
      return false;
    }
    tracker_accept(*this, remote_);
    close_now();
    return false;
  }

 private:
  uint32_t remote_;
};

class EmbeddedTrackerConnTest : public test::LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    embedded_tracker_reset();
    // Accepted sockets go to accept_handoff, so every test connection on port_ reaches the tracker
    // through EmbeddedHandoff.
    set_accept_handler(&EmbeddedTrackerConnTest::accept_handoff);
    port_ = listen_local();
  }
  void TearDown() override {
    embedded_tracker_reset();
    LoopTest::TearDown();
  }

  static void accept_handoff(ListenSocket& l) {
    uint32_t ip = 0;
    // accept_one reports the remote IPv4 address, which the handoff passes on as the announcing
    // peer's address.
    int s = l.accept_one(&ip, nullptr);
    if (s == kNoSocket) return;
    (new EmbeddedHandoff(ip))->adopt_socket(s);
  }

  // Sends a request and reads until the tracker closes.
  std::string exchange(const std::string& request) {
    int fd = connect_peer(port_);
    peer_send(fd, request);
    bool ended = false;
    std::string got = peer_read(fd, 0, &ended);
    // ended must be set: every answer, success or failure, is followed by the tracker closing the
    // connection.
    EXPECT_TRUE(ended);
    return got;
  }
  // The body of a 200 answer whose Content-Length matches.
  Answer announce_over_socket(const std::string& q) {
    std::string reply = exchange("GET /announce?" + q + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // The head ends at the first blank line. When there is none, the failure is recorded and an
    // empty Answer is returned, whose interval of -1 also fails later checks.
    const size_t end = reply.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos) << reply;
    if (end == std::string::npos) return {};
    const std::string body = reply.substr(end + 4);
    // The head must be exactly these lines, with Content-Length equal to the body actually
    // received, so an extra header or a wrong length fails.
    EXPECT_EQ(reply.substr(0, end), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                                        std::to_string(body.size()));
    return decode(body);
  }

  uint16_t port_ = 0;
};

TEST_F(EmbeddedTrackerConnTest, AnnouncesTakeTheConnectionsAddress) {
  // A leecher with left 100 is offered itself as the only peer, listed at its connection's
  // loopback address rather than 9.9.9.9.
  Answer a = announce_over_socket(query(1, 100, "started") + "&ip=9.9.9.9");
  EXPECT_EQ(a.interval, 600);
  EXPECT_EQ(a.peers, std::vector<std::string>{"127.0.0.1:6001:1"});  // itself
  // Peer 2 is a seed, so it gets only the leecher, peer 1.
  a = announce_over_socket(query(2, 0, "started") + "&compact=1");
  EXPECT_EQ(a.peers, std::vector<std::string>{"127.0.0.1:6001:1"});
  a = announce_over_socket(query(1, 0, "completed"));
  EXPECT_EQ(swarm().completed, 1u);
  // Peer 1's completed event makes both peers seeds.
  EXPECT_EQ(swarm().seeds, 2u);
  a = announce_over_socket(query(2, 0, "stopped"));
  EXPECT_TRUE(a.peers.empty());
  EXPECT_EQ(swarm().seeds, 1u);
  EXPECT_EQ(announce_over_socket(query(1, 0, "paused")).failure, "invalid event");
  // Every tracker connection is closed once its answer has been sent.
  EXPECT_TRUE(run_until([] { return tracker_conn_count() == 0; }));
}

TEST_F(EmbeddedTrackerConnTest, OtherRequestsAnswers) {
  const std::string unauthorized =
      "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n"
      "WWW-Authenticate: Basic realm=\"Kestrune\"\r\n\r\n";
  // An announce path without a query and a scrape request both get the 401 head, whatever headers
  // follow.
  EXPECT_EQ(exchange("GET /announce HTTP/1.1\r\n\r\n"), unauthorized);
  EXPECT_EQ(exchange("GET /scrape?info_hash=" + id20(1) + " HTTP/1.0\r\nA: b\r\n\r\n"),
            unauthorized);
  // A method other than GET, or a request line without a version, gets the bare text "invalid
  // request" with no HTTP head.
  EXPECT_EQ(exchange("POST /announce?x HTTP/1.1\r\n\r\n"), "invalid request");
  EXPECT_EQ(exchange("GET /announce?x\r\n\r\n"), "invalid request");
  // A request line or head beyond its cap is refused as it arrives, without waiting for the end.
  EXPECT_EQ(exchange("GET /announce?" + std::string(kTrackerMaxRequestLine, 'a')),
            "invalid request");
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\n" + std::string(kTrackerMaxHead, 'h')), "invalid request");
  // None of these requests reached announce handling, so no swarm exists.
  EXPECT_TRUE(tracked_swarms().empty());
}

TEST_F(EmbeddedTrackerConnTest, SlowConnectionsAreDroppedByTheTimeOut) {
  test::FakeClock clock;
  network_loop_begin();
  // Five hundred stalled connections, each added only after the tracker counts it, so all are live
  // before the clock moves.
  constexpr int kSlow = 500;
  std::vector<int> fds;
  for (int i = 0; i < kSlow; ++i) {
    fds.push_back(connect_peer(port_));
    // Half stop inside the request line, half inside a header just short of the cap.
    peer_send(fds.back(),
              i % 2 ? "GET /announce?info_hash="
                    : "GET / HTTP/1.1\r\nHost: " + std::string(kTrackerMaxHead - 40, 'x'));
    ASSERT_TRUE(run_until([&] { return tracker_conn_count() == size_t(i) + 1; }));
  }
  // What they hold stays within the head cap each.
  size_t held = 0;
  for (size_t i = 0; i < socket_table.count; ++i)
    if (auto* t = dynamic_cast<TrackerConn*>(socket_table.items[i]))
      held += t->inbuf.capacity_total();
  // Each connection may exceed the head cap only by up to two pool nodes of buffer slack.
  EXPECT_LE(held, kSlow * (kTrackerMaxHead + 2 * kPoolNodeBytes));
  // With the fake clock, each pass moves time by one second, and kTrackerHeadTimeout + 1 seconds
  // pass the head time-out of every connection.
  for (int s = 0; s < kTrackerHeadTimeout + 1; ++s) {
    clock.advance_seconds(1);
    network_loop_pass(0);
  }
  ASSERT_TRUE(run_until([] { return tracker_conn_count() == 0; }));
  // Each client sees its connection end without a single byte, because timed-out connections are
  // closed with no answer.
  for (int fd : fds) {
    bool ended = false;
    EXPECT_EQ(peer_read(fd, 0, &ended), "");
    EXPECT_TRUE(ended);
  }
}

}  // namespace
}  // namespace ke
