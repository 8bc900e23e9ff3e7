#include "dht/lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dht/dht.h"
#include "foundation/endpoints.h"
#include "foundation/files.h"
#include "platform/fs.h"
#include "tests/dht/dht_fixture.h"
#include "tests/support/temp_dir.h"

namespace ke::test {
namespace {

struct Found {
  std::string hash;
  std::string peers;
  size_t count;
};
std::vector<Found> found;
void on_found(const uint8_t hash[20], const uint8_t* peers, size_t count) {
  found.push_back({std::string(reinterpret_cast<const char*>(hash), 20),
                   peers ? std::string(reinterpret_cast<const char*>(peers), count * 6) : "",
                   count});
}

const std::string kTarget(20, '\0');

// Candidate i: id ...i+1 (closer to the zero target for smaller i), address 10.0.1.i.
DhtContact cand(uint32_t i) {
  return DhtContact{NodeId{{0, 0, 0, 0, i + 1}}, 0x0A000100 + i, 6881};
}

std::string compact(const DhtContact& c) {
  uint8_t b[26];
  write_compact_node(c, b);
  return std::string(reinterpret_cast<char*>(b), 26);
}

class LookupTest : public DhtTest {
 protected:
  void SetUp() override {
    DhtTest::SetUp();
    found.clear();
    set_dht_peers_found(on_found);
  }
  void TearDown() override {
    set_dht_peers_found(nullptr);
    DhtTest::TearDown();
  }

  // The decoded datagrams sent to ip, oldest first.
  static std::vector<const SentDatagram*> sent_to(uint32_t ip) {
    std::vector<const SentDatagram*> out;
    for (const SentDatagram& d : sent_datagrams)
      if (d.ip == ip) out.push_back(&d);
    return out;
  }
  static std::string field(const SentDatagram& d, const char* outer, const char* key) {
    BencValue v;
    EXPECT_TRUE(bdecode_all(d.bytes.data(), d.bytes.size(), &v));
    const BencValue* where = outer ? dict_get_dict(&v, outer) : &v;
    size_t n = 0;
    const char* s = dict_get_string(where, key, &n);
    return s ? std::string(s, n) : "<none>";
  }
  // Answers the last query sent to candidate i with the extra keys given.
  static void answer_from(uint32_t i, const std::string& extra) {
    auto to = sent_to(cand(i).ip);
    ASSERT_FALSE(to.empty());
    receive(answer(field(*to.back(), nullptr, "t"), wire_of(cand(i).id), extra), cand(i).ip, 6881);
  }
  static std::string query_name(uint32_t i) {
    auto to = sent_to(cand(i).ip);
    return to.empty() ? "" : field(*to.back(), nullptr, "q");
  }
};

TEST_F(LookupTest, EmptyStartEndsAtOnceWithTheFinalEmptyHandOver) {
  dht_state.bootstrap_state = kBootstrapJoined;
  dht_state.lookup_permit = true;
  uint8_t hash[20] = {7};
  ASSERT_TRUE(dht_announce(hash));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].count, 0u);
  EXPECT_EQ(found[0].hash[0], 7);
  EXPECT_EQ(lookups.count, 0u);
  EXPECT_TRUE(sent_datagrams.empty());
}

TEST_F(LookupTest, AnnounceNeedsToBeJoinedAndAPermit) {
  uint8_t hash[20] = {};
  dht_state.lookup_permit = true;
  dht_state.bootstrap_state = kBootstrapLookup;
  EXPECT_FALSE(dht_announce(hash));
  dht_state.bootstrap_state = kBootstrapJoined;
  EXPECT_TRUE(dht_announce(hash));
  EXPECT_FALSE(dht_announce(hash));  // this window's permit is used
  krpc.port = 6881;
  for (int i = 0; i < 4; ++i) dht_tick();
  EXPECT_TRUE(dht_announce(hash));
}

TEST_F(LookupTest, SlowClosestNodesLetTheSearchGoFurther) {
  std::vector<DhtContact> start;
  for (uint32_t i = 0; i < 20; ++i) start.push_back(cand(19 - i));  // any order
  start_lookup(id_of(kTarget), start.data(), start.size(), kLookupPeers);
  ASSERT_EQ(lookups.count, 1u);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(sent_to(cand(i).ip).size(), i < 8 ? 1u : 0u) << i;
  EXPECT_EQ(query_name(0), "get_peers");
  EXPECT_EQ(field(*sent_to(cand(0).ip)[0], "a", "info_hash"), kTarget);

  for (uint32_t i = 3; i < 8; ++i) answer_from(i, "5:nodes0:");
  EXPECT_EQ(sent_datagrams.size(), 8u);  // the 8 closest have all been asked
  now += 3;
  dht_run_timeouts();  // 0, 1, 2 are slow now
  for (uint32_t i = 8; i < 20; ++i) EXPECT_EQ(sent_to(cand(i).ip).size(), i < 11 ? 1u : 0u) << i;

  // Everything else times out (each failure lets one more candidate be asked): the lookup
  // ends, and the torrent layer hears of it once.
  for (int round = 0; round < 4; ++round) {
    now += 31;
    dht_run_timeouts();
  }
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(sent_to(cand(i).ip).size(), 1u) << i;
  EXPECT_EQ(lookups.count, 0u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].count, 0u);
}

TEST_F(LookupTest, AnswersFeedCandidatesOrPeers) {
  DhtContact start[2] = {cand(5), cand(6)};
  start_lookup(id_of(kTarget), start, 2, kLookupPeers);
  // Values and nodes together: the peers are taken, the nodes are not.
  answer_from(5, "5:nodes26:" + compact(cand(0)) + "6:valuesl6:\x01\x02\x03\x04\x1a\xe1" +
                     std::string("3:bad6:\x05\x06\x07\x08\x00\x50"
                                 "e",
                                 14));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].count, 2u);
  EXPECT_EQ(found[0].peers, std::string("\x01\x02\x03\x04\x1a\xe1\x05\x06\x07\x08\x00\x50", 12));
  EXPECT_TRUE(sent_to(cand(0).ip).empty());

  // Nodes alone are walked on; our own id among them is not.
  DhtContact me{routing.own_id, 0x0A0000FF, 1};
  answer_from(6, "5:nodes52:" + compact(cand(1)) + compact(me));
  EXPECT_EQ(query_name(1), "get_peers");
  EXPECT_TRUE(sent_to(me.ip).empty());

  // An answer whose nodes do not divide into entries counts as a failure.
  answer_from(1, "5:nodes5:abcde");
  EXPECT_EQ(lookups.count, 0u);
  EXPECT_EQ(found.back().count, 0u);
}

TEST_F(LookupTest, AnnouncePhaseAimsAtThreeAcceptingNodes) {
  std::vector<DhtContact> start;
  for (uint32_t i = 0; i < 6; ++i) start.push_back(cand(i));
  start_lookup(id_of(kTarget), start.data(), start.size(), kLookupPeers | kLookupAnnounce);
  // 0 gives no token, 1 fails, the rest give tokens.
  answer_from(0, "5:nodes0:");
  now += 31;
  for (uint32_t i = 2; i < 6; ++i) answer_from(i, "5:nodes0:5:token3:tk" + std::to_string(i));
  dht_run_timeouts();  // 1 times out: the search is over
  EXPECT_EQ(query_name(0), "announce_peer");
  EXPECT_EQ(field(*sent_to(cand(0).ip).back(), "a", "token"), "");
  EXPECT_EQ(query_name(1), "get_peers");
  EXPECT_EQ(query_name(2), "announce_peer");
  EXPECT_EQ(field(*sent_to(cand(2).ip).back(), "a", "token"), "tk2");
  EXPECT_EQ(query_name(3), "announce_peer");
  EXPECT_EQ(query_name(4), "get_peers");  // three at a time

  answer_from(0, "");
  answer_from(2, "");
  EXPECT_EQ(query_name(4), "get_peers");  // 3 is still out: 2 accepted + 1 in flight
  now += 31;
  dht_run_timeouts();  // 3 fails: 4 is next
  EXPECT_EQ(query_name(4), "announce_peer");
  answer_from(4, "");
  EXPECT_EQ(query_name(5), "get_peers");  // three accepted: no more
  EXPECT_EQ(lookups.count, 0u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].count, 0u);
}

TEST_F(LookupTest, BootstrapPingsTheRouterRetriesAndJoins) {
  setenv("KESTRUNE_DHT_ROUTER", "127.0.0.9:7000", 1);
  endpoints_reload();
  krpc.port = 6881;
  dht_tick();
  EXPECT_EQ(dht_state.bootstrap_state, 0);
  ASSERT_EQ(sent_datagrams.size(), 1u);
  EXPECT_EQ(sent_datagrams[0].ip, 0x7F000009u);
  EXPECT_EQ(sent_datagrams[0].port, 7000);

  // Silence and an empty table: again in a minute.
  for (int i = 0; i < 32; ++i, ++now) dht_tick();
  // Set to 60 by the time-out early in the tick, then counted down by the same tick.
  EXPECT_EQ(dht_state.bootstrap_state, kBootstrapRetrySeconds - 1);
  for (int i = 0; i < kBootstrapRetrySeconds - 1; ++i, ++now) dht_tick();
  ASSERT_EQ(sent_datagrams.size(), 2u);

  // The router answers with a node: the bootstrap lookup walks from it.
  std::string t = field(sent_datagrams[1], nullptr, "t");
  receive(answer(t, wire_of(cand(0).id)), 0x7F000009, 7000);
  EXPECT_EQ(dht_state.bootstrap_state, kBootstrapLookup);
  ASSERT_EQ(lookups.count, 1u);
  NodeId expect = routing.own_id;
  expect.w[4] ^= 1;
  EXPECT_EQ(lookups[0]->target, expect);
  ASSERT_EQ(sent_datagrams.size(), 3u);
  EXPECT_EQ(sent_datagrams[2].ip, 0x7F000009u);  // the router, now in the table
  receive(answer(field(sent_datagrams[2], nullptr, "t"), wire_of(cand(0).id), "5:nodes0:"),
          0x7F000009, 7000);
  EXPECT_EQ(dht_state.bootstrap_state, kBootstrapJoined);
  EXPECT_TRUE(dht_state.refresh_forced);
  EXPECT_EQ(routing.refresh_cursor, 0);
  unsetenv("KESTRUNE_DHT_ROUTER");
  endpoints_reload();
}

TEST_F(LookupTest, RefreshPassesOneBucketPerPermit) {
  krpc.port = 6881;
  // Two buckets: the ninth node splits the first.
  for (uint32_t i = 0; i < 9; ++i)
    routing_add(DhtContact{NodeId{{0x80000000 + i, 0, 0, 0, i + 1}}, 1, 1}, true);
  ASSERT_EQ(routing.buckets.count, 2u);
  dht_state.bootstrap_state = kBootstrapJoined;
  dht_state.refresh_timer = 1000;
  routing.refresh_cursor = 0;
  dht_state.refresh_forced = true;
  for (int i = 0; i < 4; ++i) dht_tick();
  EXPECT_EQ(routing.refresh_cursor, 1);
  for (int i = 0; i < 3; ++i) dht_tick();
  EXPECT_EQ(routing.refresh_cursor, 1);  // one per 4 seconds
  dht_tick();
  EXPECT_EQ(routing.refresh_cursor, 2);
  for (int i = 0; i < 4; ++i) dht_tick();
  EXPECT_EQ(routing.refresh_cursor, -1);
  EXPECT_FALSE(dht_state.refresh_forced);
  // Both buckets were refreshed just now.
  for (Bucket* b : routing.buckets) EXPECT_EQ(b->changed, now);

  // A later pass skips buckets that changed within 810 seconds without using the permit.
  now += 100;
  dht_run_timeouts();  // the refresh lookups end first
  routing.refresh_cursor = 0;
  dht_state.lookup_permit = true;
  size_t before = sent_datagrams.size();
  int running = int(lookups.count);
  dht_tick();
  EXPECT_EQ(routing.refresh_cursor, 1);
  EXPECT_TRUE(dht_state.lookup_permit);
  EXPECT_EQ(int(lookups.count), running);
  EXPECT_EQ(sent_datagrams.size(), before);
}

TEST_F(LookupTest, StateFileRoundTrip) {
  TempDir dir;
  std::u16string old_dir = settings_dir();
  set_settings_dir(dir.wpath());
  NodeId own = routing.own_id;
  routing_add(cand(0), true);
  routing_add(cand(1), true);
  routing_failed(cand(1));  // confirmed, one failure: kept but not saved
  ASSERT_TRUE(dht_save());

  dht_init();
  EXPECT_EQ(routing.own_id, own);
  EXPECT_EQ(routing.nodes, 1u);
  DhtContact out[2];
  ASSERT_EQ(closest_nodes(id_of(kTarget), 2, 0, out), 1u);
  EXPECT_TRUE(same_contact(out[0], cand(0)));
  EXPECT_EQ(routing.buckets[0]->live.head->confirmed, 0);

  // No good nodes: an empty "nodes" string, read back as an empty table and the same id.
  routing_failed(cand(0));
  ASSERT_TRUE(dht_save());
  EXPECT_EQ(dir.read("dht.dat"), "d2:id20:" + wire_of(own) + "5:nodes0:e");
  dht_init();
  EXPECT_EQ(routing.own_id, own);
  EXPECT_EQ(routing.nodes, 0u);

  // A damaged node list is ignored as a whole; a short id gives a new one.
  dir.write("dht.dat", "d2:id3:abc5:nodes27:" + compact(cand(0)) + "xe");
  dht_init();
  EXPECT_NE(routing.own_id, own);
  EXPECT_EQ(routing.nodes, 0u);

  // The loader the settings layer hands in is used; a missing file leaves a fresh start.
  static int loads = 0;
  dht_init([](std::u16string_view, BencValue*) { return ++loads, false; });
  EXPECT_EQ(loads, 1);

  // Without a settings directory nothing is read or written, in the working directory or
  // anywhere else.
  set_settings_dir(u"");
  dht_init([](std::u16string_view, BencValue*) { return ++loads, false; });
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(dht_save());
  EXPECT_FALSE(fs_exists(u"dht.dat"));
  set_settings_dir(old_dir);
}

}  // namespace
}  // namespace ke::test
