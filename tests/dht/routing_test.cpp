#include "dht/routing.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/random.h"
#include "net/engine.h"

namespace ke {
namespace {

// Our own id lies in the lower half of the space; the tail word is what marks it as ours.
const NodeId kOwn{{0x10000000, 0, 0, 0, 0xABCDEF01}};

DhtContact node(uint32_t top, uint32_t tail, uint16_t port = 6881, uint32_t ip = 0x0A000001) {
  DhtContact c;
  c.id = NodeId{{top, 0, 0, 0, tail}};
  c.ip = ip;
  c.port = port;
  return c;
}

int length(const NodeList& l) {
  int n = 0;
  for (DhtNode* p = l.head; p; p = p->next) ++n;
  return n;
}

bool in_list(const NodeList& l, const DhtContact& c) {
  for (DhtNode* p = l.head; p; p = p->next)
    if (same_contact(p->contact, c)) return true;
  return false;
}

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    now = 1000;
    routing_reset(kOwn);
  }
  void TearDown() override { routing_reset(kOwn); }

  Bucket& bucket_of(const DhtContact& c) { return *routing.buckets[bucket_index(c.id)]; }
};

TEST(NodeIdWire, BigEndianWordsAndXorOrder) {
  NodeId id{{0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10, 0x11121314}};
  uint8_t wire[20];
  id_to_wire(id, wire);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(wire[i], i + 1);
  EXPECT_EQ(id_from_wire(wire), id);

  NodeId target{{0, 0, 0, 0, 0}};
  NodeId a{{0, 0, 0, 0, 0xFFFFFFFF}};
  NodeId b{{0, 0, 0, 1, 0}};
  EXPECT_LT(compare_distance(target, a, b), 0);  // the more significant word decides
  EXPECT_EQ(compare_distance(target, a, a), 0);

  DhtContact c = node(0xDEADBEEF, 7, 51413, 0x7F000002);
  uint8_t compact[kCompactNodeBytes];
  write_compact_node(c, compact);
  EXPECT_EQ(compact[20], 0x7F);
  EXPECT_EQ(compact[23], 0x02);
  EXPECT_EQ(compact[24], 51413 >> 8);
  EXPECT_TRUE(same_contact(read_compact_node(compact), c));
}

TEST_F(RoutingTest, NinthNodeSplitsOnlyTheBucketHoldingOwnId) {
  // Eight nodes in the upper half fill the single bucket; the ninth splits it.
  for (uint32_t i = 0; i < 8; ++i)
    ASSERT_NE(routing_add(node(0x80000000 + i, i + 1), true), nullptr);
  ASSERT_EQ(routing.buckets.count, 1u);
  routing_add(node(0x90000000, 100), true);
  ASSERT_EQ(routing.buckets.count, 2u);
  Bucket& upper = *routing.buckets[1];
  EXPECT_EQ(upper.span, 159u);
  EXPECT_EQ(upper.base.w[0], 0x80000000u);
  EXPECT_EQ(length(upper.live), 8);
  EXPECT_EQ(length(upper.spare), 1);  // the upper half does not hold our id: no more splits
  EXPECT_EQ(length(routing.buckets[0]->live), 0);

  // The lower half holds our id and splits again on its ninth.
  for (uint32_t i = 0; i < 4; ++i) routing_add(node(0x00000010 + i, 200 + i), true);
  for (uint32_t i = 0; i < 5; ++i) routing_add(node(0x40000010 + i, 300 + i), true);
  EXPECT_EQ(routing.buckets.count, 3u);
  EXPECT_EQ(routing.buckets[0]->span, 158u);
  EXPECT_EQ(routing.buckets[1]->base.w[0], 0x40000000u);
  EXPECT_EQ(length(routing.buckets[0]->live), 4);
  EXPECT_EQ(length(routing.buckets[1]->live), 5);
  EXPECT_EQ(routing.nodes, 18u);
}

TEST_F(RoutingTest, SplitKeepsListOrderAndAdvancesRefreshCursor) {
  routing.refresh_cursor = 1;
  for (uint32_t i = 0; i < 8; ++i) routing_add(node(i % 2 ? 0x80000000 + i : i, i + 1), true);
  routing_add(node(0x80000100, 50), true);  // split
  ASSERT_EQ(routing.buckets.count, 2u);
  EXPECT_EQ(routing.refresh_cursor, 2);
  // Odd ones moved up, in order, followed by the newcomer.
  uint32_t expect[] = {0x80000001, 0x80000003, 0x80000005, 0x80000007, 0x80000100};
  int i = 0;
  for (DhtNode* n = routing.buckets[1]->live.head; n; n = n->next)
    EXPECT_EQ(n->contact.id.w[0], expect[i++]);
  EXPECT_EQ(i, 5);
}

TEST_F(RoutingTest, SparesNeverExceedNine) {
  // Fill the upper bucket, which cannot split.
  for (uint32_t i = 0; i < 9; ++i) routing_add(node(0x80000000 + i, i + 1), true);
  Bucket& b = *routing.buckets[1];
  for (uint32_t i = 0; i < 8; ++i) routing_add(node(0x90000000 + i, 100 + i), false);
  EXPECT_EQ(length(b.spare), 9);
  DhtContact newest = node(0xA0000000, 300);
  routing_add(newest, false);
  EXPECT_EQ(length(b.spare), 9);
  EXPECT_TRUE(same_contact(b.spare.head->contact, newest));  // most recent first
  // The oldest spare (the first to overflow) is gone.
  EXPECT_FALSE(in_list(b.spare, node(0x80000008, 9)));
  EXPECT_EQ(routing.nodes, 8u + 9u);

  // A known spare heard again moves to the head; the walk that finds it also cuts the
  // list back to eight.
  DhtContact old = node(0x90000002, 102);
  DhtNode* again = routing_add(old, true);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(b.spare.head, again);
  EXPECT_EQ(again->confirmed, 1);
  EXPECT_EQ(length(b.spare), 8);
  EXPECT_EQ(routing.nodes, 8u + 8u);
}

TEST_F(RoutingTest, KnownLiveNodeMovesToTail) {
  DhtContact a = node(0x80000001, 1), b = node(0x80000002, 2);
  routing_add(a, false);
  routing_add(b, false);
  now = 2000;
  DhtNode* n = routing_add(a, false);
  EXPECT_EQ(bucket_of(a).live.tail, n);
  EXPECT_EQ(n->confirmed, 0);             // not heard directly: unchanged
  EXPECT_EQ(bucket_of(a).changed, 1000);  // nobody joined
}

TEST_F(RoutingTest, FailuresReplaceOrDrop) {
  struct Case {
    bool confirmed;
    bool spare;
    int misses;
    bool still_live;
  } cases[] = {
      {false, true, 1, false},   // replaced at once
      {false, false, 1, false},  // dropped at once
      {true, true, 1, true},     // survives one miss
      {true, true, 2, false},    // replaced after the second
      {true, false, 4, true},    // kept while no spare waits
      {true, false, 5, false},   // dropped after the fifth
  };
  for (const Case& c : cases) {
    routing_reset(kOwn);
    for (uint32_t i = 0; i < 9; ++i) routing_add(node(0x80000000 + i, i + 1), false);
    Bucket& b = *routing.buckets[1];
    DhtContact victim = node(0x80000003, 4);
    if (c.confirmed) routing_add(victim, true);
    if (!c.spare) {
      routing_failed(node(0x80000008, 9));  // the spare fails once and is gone
      ASSERT_EQ(b.spare.head, nullptr);
    }
    now = 5000;
    for (int m = 0; m < c.misses; ++m) routing_failed(victim);
    SCOPED_TRACE(testing::Message() << c.confirmed << c.spare << c.misses);
    EXPECT_EQ(in_list(b.live, victim), c.still_live);
    if (c.spare && !c.still_live) {
      EXPECT_TRUE(in_list(b.live, node(0x80000008, 9)));
      EXPECT_EQ(b.changed, 5000);
      EXPECT_EQ(length(b.live), 8);
    }
  }
}

TEST_F(RoutingTest, HeardDirectlyAfterFailuresIsGoodAgain) {
  DhtContact a = node(0x80000001, 1);
  routing_add(a, true);
  routing_failed(a);
  DhtNode* n = routing_add(a, false);
  EXPECT_EQ(n->fails, 1);
  n = routing_add(a, true);
  EXPECT_EQ(n->fails, 0);
  EXPECT_TRUE(node_good(*n));
}

TEST_F(RoutingTest, IdentityIsAddressPortAndIdAndOwnTailIsIgnored) {
  routing_add(node(0x80000001, 1, 1000), true);
  routing_add(node(0x80000001, 1, 1001), true);
  EXPECT_EQ(routing.nodes, 2u);
  EXPECT_EQ(routing_add(node(0x80000009, kOwn.w[4]), true), nullptr);
  EXPECT_EQ(routing.nodes, 2u);
}

TEST_F(RoutingTest, ClosestNodesSortsAndLimitsQuestionable) {
  // Upper half: eight confirmed nodes, every other one failed twice (kept, not good).
  for (uint32_t i = 0; i < 8; ++i) routing_add(node(0x80000000 + (i << 20), i + 1), true);
  for (uint32_t i = 0; i < 8; i += 2) {
    routing_failed(node(0x80000000 + (i << 20), i + 1));
    routing_failed(node(0x80000000 + (i << 20), i + 1));
  }
  // Lower half: a few good nodes in other buckets.
  for (uint32_t i = 0; i < 3; ++i) routing_add(node(0x20000000 + i, 50 + i), true);

  NodeId target{{0x80300000, 0, 0, 0, 0}};
  DhtContact out[8];
  size_t n = closest_nodes(target, 8, 0, out);
  ASSERT_EQ(n, 7u);  // only 4 good ones above; the other buckets make up the rest
  for (size_t i = 1; i < n; ++i) EXPECT_LE(compare_distance(target, out[i - 1].id, out[i].id), 0);
  EXPECT_EQ(out[0].id.w[0], 0x80300000u);
  std::set<uint32_t> seen;
  for (size_t i = 0; i < n; ++i) seen.insert(out[i].id.w[0]);
  EXPECT_FALSE(seen.count(0x80000000));  // failed, none allowed

  n = closest_nodes(target, 8, 2, out);
  EXPECT_EQ(n, 8u);
  int questionable = 0;
  for (size_t i = 0; i < n; ++i)
    questionable += ((out[i].id.w[0] >> 20) & 1) == 0 && out[i].id.w[0] >= 0x80000000;
  EXPECT_EQ(questionable, 2);

  EXPECT_EQ(closest_nodes(target, 2, 0, out), 2u);
}

TEST_F(RoutingTest, RandomIdStaysInTheRange) {
  uint32_t key = 7;
  random_seed_key(&key, 1);
  Bucket whole;
  whole.span = 160;
  std::set<uint32_t> tops;
  for (int i = 0; i < 16; ++i) tops.insert(random_id_in(whole).w[0]);
  EXPECT_GT(tops.size(), 8u);  // random in the top bits too

  Bucket part;
  part.base = NodeId{{0x12345678, 0x9ABCDEF0, 0x0F000000, 0, 0}};
  part.span = 90;  // the two low words and 26 bits of the third
  std::set<uint32_t> thirds;
  for (int i = 0; i < 16; ++i) {
    NodeId id = random_id_in(part);
    EXPECT_EQ(id.w[0], 0x12345678u);
    EXPECT_EQ(id.w[1], 0x9ABCDEF0u);
    EXPECT_EQ(id.w[2] & 0xFC000000u, 0x0C000000u);
    thirds.insert(id.w[2]);
  }
  EXPECT_GT(thirds.size(), 8u);
}

}  // namespace
}  // namespace ke
