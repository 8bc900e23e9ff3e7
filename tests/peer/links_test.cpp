// What the session tick reaches through the peer links: per-second sums, the once-a-minute
// peer-rate estimate and idle disconnects, on connections without sockets.
#include <gtest/gtest.h>

#include <vector>

#include "peer/peer_connection.h"
#include "peer/peer_links.h"
#include "tests/session/torrent_fixture.h"

namespace ke::test {
namespace {

class LinksTest : public TorrentTest {
 protected:
  void SetUp() override {
    TorrentTest::SetUp();
    t_ = make({{"a", 4 * kPiece}}, uint32_t(kPiece));
    for (int i = 0; i < 3; ++i) {
      PeerConnection* c = peer_new();
      peer_attach_torrent(c, *t_);
      c->active = 1;
      conns_.push_back(c);
    }
  }
  void TearDown() override {
    for (PeerConnection* c : conns_) {
      // Connections that disconnect_idle already closed have no torrent any more, so they must not
      // be disconnected twice.
      if (c->torrent) peer_disconnect(c);
      c->remove();
    }
    // The torrent goes before the base TearDown, once every connection has left it.
    t_.reset();
    TorrentTest::TearDown();
  }
  std::unique_ptr<Torrent> t_;
  std::vector<PeerConnection*> conns_;
};

TEST_F(LinksTest, SecondTickSumsTheRates) {
  conns_[0]->rates.down_rate = 1000;
  conns_[1]->rates.down_rate = 500;
  conns_[2]->rates.up_rate = 70;
  conns_[2]->active = 0;  // still counted in the sums, not ticked
  uint32_t down = 0, up = 0;
  second_tick(*t_, &down, &up);
  EXPECT_EQ(down, 1500u);
  EXPECT_EQ(up, 70u);
}

TEST_F(LinksTest, PeerRateFollowsTheHaveBytesOfEachMinute) {
  PeerConnection* c = conns_[0];
  const uint32_t minutes[] = {60000, 120000, 0};
  // 60000 and 120000 bytes in a minute give 1000 and 2000 bytes per second, and a minute with no
  // bytes keeps two thirds of the previous rate.
  const float expected[] = {1000, 2000, 2000 * 2.0f / 3};
  for (int m = 0; m < 3; ++m) {
    c->have_bytes = minutes[m];
    estimate_peer_rates(*t_);
    EXPECT_NEAR(c->peer_rate, expected[m], 0.01) << m;
    // Each estimate resets the minute's byte counter.
    EXPECT_EQ(c->have_bytes, 0u);
  }
}

TEST_F(LinksTest, IdleConnectionsAreClosed) {
  // The limit is inclusive: exactly 300 seconds idle is closed, while 299 seconds is kept.
  conns_[0]->last_active = now - 300;
  conns_[1]->last_active = now - 299;
  conns_[2]->last_active = now;
  disconnect_idle(*t_, 300);
  // Only the closed connection leaves the torrent's list, and it is left in kSockClosing.
  ASSERT_EQ(t_->conns.size(), 2u);
  EXPECT_EQ(conns_[0]->torrent, nullptr);
  EXPECT_EQ(conns_[0]->sstate, kSockClosing);
}

}  // namespace
}  // namespace ke::test
