// The arithmetic of the request pipeline and of sending: request time-outs, the queue length
// from the rate, the hold-back rules and the pieces the lazy bitfield hides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/engine.h"
#include "peer/peer_connection.h"

namespace ke::test {
namespace {

constexpr int64_t kNow = 1000000;

TEST(PipelineTest, RequestTimeouts) {
  struct Case {
    const char* name;
    uint32_t rate;
    std::vector<int64_t> ages;  // oldest first
    std::vector<size_t> expired;
  };
  const Case cases[] = {
      // No rate: 5 s a block, a limit of 10 + 50 s that is already at the 60 s cap.
      {"first request waits twice the limit", 0, {119, 61, 60}, {1}},
      {"first request at twice the limit", 0, {120}, {0}},
      {"later requests after the limit", 0, {10, 61, 61}, {1, 2}},
      // 16 KiB/s: 1 s a block, a limit of 20 s growing by 1 s per request examined.
      {"the limit grows along the queue", 16384, {30, 21, 21, 23}, {1, 3}},
      {"a young queue", 16384, {20, 20, 21}, {}},
      // Just above the slow threshold the block time is computed, not 5 s.
      {"fast enough to compute", 3276, {30, 30}, {}},
      {"at the slow threshold", 3275, {30, 61}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SentRequest> reqs;
    for (int64_t age : c.ages) reqs.push_back(SentRequest{0, 0, 0, 16384, kNow - age});
    EXPECT_EQ(expired_requests(reqs, kNow, c.rate), c.expired);
  }

  // A request stamped in the future (the clock went back) is restamped, not expired.
  std::vector<SentRequest> reqs = {SentRequest{0, 0, 0, 16384, kNow + 500}};
  EXPECT_TRUE(expired_requests(reqs, kNow, 0).empty());
  EXPECT_EQ(reqs[0].sent, kNow);
}

TEST(PipelineTest, QueueLengthFromTheRate) {
  struct Case {
    uint32_t rate;
    uint8_t factor;
    bool snubbed;
    uint8_t expected;
  };
  const Case cases[] = {
      {0, 6, false, 2},           // at least two
      {100000, 6, false, 36},     // six seconds of 16 KiB blocks
      {100000, 6, true, 1},       // snubbed: one at a time
      {50000000, 6, false, 200},  // at most 200
      {0xFFFFFFFF, 255, false, 200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(target_requests(c.rate, 16384, c.factor, c.snubbed), c.expected) << c.rate;
}

TEST(PipelineTest, NewConnectionKeepsItsStartDepthUntilARateIsMeasured) {
  struct Case {
    uint8_t current;
    bool known;
    uint32_t rate;
    bool snubbed;
    uint8_t expected;
  };
  const Case cases[] = {
      {kStartRequests, false, 0, false, kStartRequests},  // nothing measured yet
      {kStartRequests, false, 100000, false, 36},         // the first rate sets it
      {kStartRequests, false, 0, true, 1},                // snubbed all the same
      {36, true, 0, false, 2},                            // a rate that fell to 0 counts
  };
  for (const Case& c : cases)
    EXPECT_EQ(next_max_requests(c.current, c.known, c.rate, 16384, 6, c.snubbed), c.expected)
        << int(c.current) << " " << c.known << " " << c.rate;
}

// Sending without a socket: what is queued and whether it is held back.
class HoldBackTest : public ::testing::Test {
 protected:
  void TearDown() override { c_->remove(); }
  void send(uint8_t id) {
    if (id == kMsgKeepAlive)
      send_keepalive(c_);
    else
      send_message(c_, id, "abcd", id == kMsgHave ? 4 : 0);
  }
  [[nodiscard]] std::string state() const {
    return std::string((c_->sflags & kSockCorked) ? "corked " : "open ") +
           std::to_string(c_->cork_ticks);
  }
  EngineLock lock_;
  PeerConnection* c_ = peer_new();
};

TEST_F(HoldBackTest, Rules) {
  struct Case {
    const char* name;
    std::vector<uint8_t> sent;  // in order, onto an empty send queue
    std::string after;
  };
  const Case cases[] = {
      {"a lone Have waits 30 ticks", {kMsgHave}, "corked 30"},
      {"a keep-alive waits 5", {kMsgKeepAlive}, "corked 5"},
      {"a shorter hold-back wins", {kMsgHave, kMsgKeepAlive, kMsgCancel}, "corked 1"},
      {"a longer one does not extend it", {kMsgInterested, kMsgHave}, "corked 1"},
      {"a request sends everything now", {kMsgHave, kMsgRequest}, "open 0"},
      {"nothing is held behind bytes already queued", {kMsgRequest, kMsgHave}, "open 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c_->outbuf.clear();
    apply_holdback(c_, 0);
    for (uint8_t id : c.sent) send(id);
    EXPECT_EQ(state(), c.after);
  }
}

TEST_F(HoldBackTest, CountdownReleasesTheQueue) {
  send(kMsgHave);
  for (int i = 0; i < 29; ++i) holdback_tick(c_);
  EXPECT_EQ(state(), "corked 1");
  holdback_tick(c_);
  EXPECT_EQ(state(), "open 0");
  EXPECT_EQ(c_->outbuf.size(), 9u);
}

TEST(LazyBitfieldTest, HiddenPieces) {
  std::vector<uint8_t> all(16, 0xFF), even(16, 0x55);
  auto never = []() -> uint32_t { return 0; };
  struct Case {
    const char* name;
    const std::vector<uint8_t>* have;
    uint32_t pieces;
    int factor, mode;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"from both ends",
       &all,
       100,
       16,
       1,
       {0, 99, 1, 98, 2, 97, 3, 96, 4, 95, 5, 94, 6, 93, 7, 92}},
      {"pieces we lack are skipped", &even, 100, 4, 1, {0, 98, 2, 96}},
      {"at most 24", &all, 100, 30, 1, {0, 99, 1, 98, 2, 97, 3, 96, 4,  95, 5,  94,
                                        6, 93, 7, 92, 8, 91, 9, 90, 10, 89, 11, 88}},
      {"a tiny torrent hides each piece once", &all, 3, 16, 1, {0, 2, 1}},
      {"a repeated random piece counts once", &all, 100, 4, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lazy_hidden_pieces(c.have->data(), c.pieces, c.factor, c.mode, never), c.expected);
  }
}

}  // namespace
}  // namespace ke::test
