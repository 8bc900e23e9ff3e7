#include "session/peer_record.h"

#include <gtest/gtest.h>

#include "tests/session/torrent_fixture.h"
#include "tests/support/fake_clock.h"

namespace ke {
namespace {

using test::kPiece;

class AddPeerTest : public test::TorrentTest {
 public:
  void SetUp() override {
    TorrentTest::SetUp();
    refresh_now();
    t = add_to_list(make({{"x.bin", 2 * kPiece}}, kPiece), false);
  }
  void advance(int64_t s) {
    clock_.advance_seconds(s);
    refresh_now();
  }
  test::FakeClock clock_;
  Torrent* t = nullptr;
};

constexpr uint32_t kIp = 0x7F000002;  // 127.0.0.2

TEST_F(AddPeerTest, FindsByAddressOrHostAndUpdatesTheRecord) {
  bool added = false;
  PeerRecord* p = add_peer(*t, nullptr, {}, kIp, 6881, &added);
  ASSERT_TRUE(added);
  EXPECT_EQ(p->ip, kIp);
  EXPECT_EQ(p->port, 6881);
  EXPECT_FALSE(p->handshaked);
  EXPECT_EQ(p->last_seen, now);

  // Found again: a new port, a peer id; -1 keeps the port; the failure score drops by 3.
  advance(100);
  p->fail_score = 5;
  p->resumed = true;
  uint8_t id[20] = {'-', 'X', 'X'};
  EXPECT_EQ(add_peer(*t, id, {}, kIp, 7000, &added), p);
  EXPECT_FALSE(added);
  EXPECT_EQ(p->port, 7000);
  EXPECT_TRUE(p->handshaked);
  EXPECT_EQ(p->peer_id[1], 'X');
  EXPECT_EQ(p->fail_score, 2);
  EXPECT_FALSE(p->resumed);
  EXPECT_EQ(p->last_seen, now);
  EXPECT_EQ(add_peer(*t, nullptr, {}, kIp, -1), p);
  EXPECT_EQ(p->port, 7000);
  EXPECT_EQ(p->fail_score, 2) << "a score of 2 or less stays";

  // Known by name: a later mention of the name in another case finds it; an address of 0
  // never matches another record of address 0.
  PeerRecord* named = add_peer(*t, nullptr, "Peer.Example", 0, 51413, &added);
  ASSERT_TRUE(added);
  EXPECT_NE(named, p);
  EXPECT_EQ(add_peer(*t, nullptr, "peer.example", 0, -1), named);
  PeerRecord* other = add_peer(*t, nullptr, "other.example", 0, 1, &added);
  EXPECT_TRUE(added);
  EXPECT_EQ(other, t->peers.back());
  EXPECT_EQ(t->peers.size(), 3u);

  // A peer that connected to us and never said its port.
  PeerRecord* incoming = add_peer(*t, nullptr, {}, kIp + 1, -1);
  EXPECT_EQ(incoming->port, kPortUnknown);
}

TEST_F(AddPeerTest, PruningForgetsOnlyUnreferencedRecordsUnseenForAnHour) {
  PeerRecord* old_free = add_peer(*t, nullptr, {}, kIp, 1);
  PeerRecord* old_referenced = add_peer(*t, nullptr, {}, kIp + 1, 1);
  peer_acquire(old_referenced);  // a block of a partial piece came from it
  advance(3000);
  PeerRecord* recent = add_peer(*t, nullptr, {}, kIp + 2, 1);
  advance(600);  // the first two: 3600 s, not yet more
  EXPECT_EQ(prune_known_peers(*t, now), 0u);
  advance(1);
  EXPECT_EQ(prune_known_peers(*t, now), 1u);
  EXPECT_EQ(t->peers, (std::vector<PeerRecord*>{old_referenced, recent}));
  (void)old_free;  // freed
  peer_release(old_referenced);
  EXPECT_EQ(prune_known_peers(*t, now), 1u);
  EXPECT_EQ(t->peers, (std::vector<PeerRecord*>{recent}));
}

}  // namespace
}  // namespace ke
