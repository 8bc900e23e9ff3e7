/*
 * Checks the KRPC layer through the DhtTest fixture. Our own queries are compared byte for byte.
 * Incoming datagrams go through receive(), and the test inspects the captured answers. Tokens,
 * transaction timeouts, the send budget and the peer store are driven by moving `now` by hand and
 * calling the tick, timeout and refill functions directly. Each fixture test starts from port
 * 6881, rate 4096 and a budget of 16384. The last test runs outside the fixture: it uses a real
 * UDP socket on loopback and drives it through the network loop.
 */
#include "dht/krpc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "platform/socket.h"
#include "tests/dht/dht_fixture.h"

namespace ke::test {
namespace {

constexpr uint32_t kPeerIp = 0x0A000005;  // 10.0.0.5
constexpr uint16_t kPeerPort = 40000;
// The peer id and the hash are both 20-character strings, so they can go onto the wire unchanged
// as ids.
const std::string kPeerId = "peer-node-id-0000001";
const std::string kHash = "info-hash-0123456789";

using KrpcTest = DhtTest;

struct Report {
  int flags;
  bool answered;
  DhtContact contact;
};
std::vector<Report> reports;
// Completion callback: it stores the flags, whether an answer came and the contact; the context is
// unused.
void record(void* context, const DhtContact& c, const BencValue* answer, int flags) {
  (void)context;
  reports.push_back({flags, answer != nullptr, c});
}

TEST_F(KrpcTest, QueriesWeSendByteForByte) {
  DhtContact to{id_of(kPeerId), kPeerIp, kPeerPort};
  // After the fixture's krpc_reset the four sends get transaction ids 1 to 4 in order, which
  // tid_wire writes as 4 little-endian bytes.
  send_ping(to);
  send_get_peers(to, id_of(kHash));
  uint8_t token[5] = {'t', 'o', 'k', 'e', 'n'};
  send_announce_peer(to, id_of(kHash), token, 5);
  // A null token still produces a "token" key, as an empty string.
  send_announce_peer(to, id_of(kHash), nullptr, 0);
  ASSERT_EQ(sent_datagrams.size(), 4u);
  for (const SentDatagram& d : sent_datagrams) {
    EXPECT_EQ(d.ip, kPeerIp);
    EXPECT_EQ(d.port, kPeerPort);
  }
  EXPECT_EQ(sent_datagrams[0].bytes,
            "d1:ad2:id20:" + kOwnWire + "e1:q4:ping1:t4:" + tid_wire(1) + "1:y1:qe");
  EXPECT_EQ(sent_datagrams[1].bytes, "d1:ad2:id20:" + kOwnWire + "9:info_hash20:" + kHash +
                                         "e1:q9:get_peers1:t4:" + tid_wire(2) + "1:y1:qe");
  EXPECT_EQ(sent_datagrams[2].bytes,
            "d1:ad2:id20:" + kOwnWire + "9:info_hash20:" + kHash +
                "4:porti6881e5:token5:tokene1:q13:announce_peer1:t4:" + tid_wire(3) + "1:y1:qe");
  EXPECT_EQ(sent_datagrams[3].bytes,
            "d1:ad2:id20:" + kOwnWire + "9:info_hash20:" + kHash +
                "4:porti6881e5:token0:e1:q13:announce_peer1:t4:" + tid_wire(4) + "1:y1:qe");
  EXPECT_EQ(krpc.stats.sent.count, 4u);
  // Every byte sent is taken from the budget, our own queries included: it ends at 16384 minus the
  // four lengths.
  EXPECT_EQ(krpc.rate_budget,
            16384 - int64_t(sent_datagrams[0].bytes.size() + sent_datagrams[1].bytes.size() +
                            sent_datagrams[2].bytes.size() + sent_datagrams[3].bytes.size()));
}

TEST_F(KrpcTest, PingAnswersEchoTheTransactionIdToTheSourceOnly) {
  // A "t" of up to 16 bytes is echoed and one of 17 is refused; a wrong name, a short id, a bad
  // "y", a missing "t", a list or an error message each get no answer.
  struct Case {
    std::string datagram;
    bool answered;
  } cases[] = {
      {query("ping", "abc", kPeerId), true},
      {query("ping", std::string(16, 'x'), kPeerId), true},
      {query("ping", std::string(17, 'x'), kPeerId), false},
      {query("pingx", "aa", kPeerId), false},  // only whole names count
      {query("pin", "aa", kPeerId), false},
      {query("ping", "aa", "short-id"), false},
      {"d1:ad2:id20:" + kPeerId + "e1:q4:ping1:t2:aa1:y2:qqe", false},  // "y" of two bytes
      {"d1:ad2:id20:" + kPeerId + "e1:q4:ping1:y1:qe", false},          // no "t"
      {"l4:pinge", false},
      {"d1:ad2:id20:" + kPeerId + "e1:q4:ping1:t2:aa1:y1:ee", false},  // an error message
      // Addresses named inside the message change nothing about where the answer goes.
      {"d1:ad2:id20:" + kPeerId + "2:ip4:\x01\x02\x03\x04" + "4:porti80ee1:q4:ping1:t2:aa1:y1:qe",
       true},
  };
  for (const Case& c : cases) {
    sent_datagrams.clear();
    receive(c.datagram, kPeerIp, kPeerPort);
    SCOPED_TRACE(c.datagram);
    // Each case yields either exactly one answer or none.
    ASSERT_EQ(sent_datagrams.size(), c.answered ? 1u : 0u);
    if (!c.answered) continue;
    EXPECT_EQ(sent_datagrams[0].ip, kPeerIp);
    EXPECT_EQ(sent_datagrams[0].port, kPeerPort);
  }
  sent_datagrams.clear();
  // Bytes after the closing "e" are ignored, and the answer echoes the "abc" transaction id.
  receive(query("ping", "abc", kPeerId) + "trailing bytes are ignored", kPeerIp, kPeerPort);
  ASSERT_EQ(sent_datagrams.size(), 1u);
  EXPECT_EQ(sent_datagrams[0].bytes, "d1:rd2:id20:" + kOwnWire + "e1:t3:abc1:y1:re");
  // The sender joined the table as heard directly.
  DhtContact out[1];
  // The table was empty before this, so the closest node to the pinger's id is the pinger itself,
  // stored with its source port.
  ASSERT_EQ(closest_nodes(id_of(kPeerId), 1, 0, out), 1u);
  EXPECT_EQ(out[0].port, kPeerPort);
}

TEST_F(KrpcTest, FindNodeAndGetPeersAnswers) {
  DhtContact known{id_of("known-node-000000001"), 0x7F000002, 7000};
  routing_add(known, true);
  uint8_t compact[26];
  // A compact node is the 20-byte id followed by the 6-byte address and port, 26 bytes in all.
  write_compact_node(known, compact);
  std::string known_info(reinterpret_cast<char*>(compact), 26);
  // The querying node itself joins the table, so it comes back too.
  DhtContact asker{id_of(kPeerId), kPeerIp, kPeerPort};
  uint8_t asker_compact[26];
  write_compact_node(asker, asker_compact);
  std::string asker_info(reinterpret_cast<char*>(asker_compact), 26);

  // The target equals the known node's id, so the known node comes first and the asker second: 2 ×
  // 26 = 52 bytes of "nodes".
  receive(query("find_node", "fn", kPeerId, "6:target20:known-node-000000001"), kPeerIp, kPeerPort);
  ASSERT_EQ(sent_datagrams.size(), 1u);
  EXPECT_EQ(sent_datagrams[0].bytes,
            "d1:rd2:id20:" + kOwnWire + "5:nodes52:" + known_info + asker_info + "e1:t2:fn1:y1:re");
  sent_datagrams.clear();
  // A 3-byte target is not a valid id, so no answer is sent.
  receive(query("find_node", "fn", kPeerId, "6:target3:abc"), kPeerIp, kPeerPort);
  EXPECT_TRUE(sent_datagrams.empty());

  uint8_t token[20];
  // With no stored peers, get_peers answers with nodes plus a token bound to the asker's address
  // and port.
  make_token(kPeerIp, kPeerPort, token);
  std::string token_text(reinterpret_cast<char*>(token), 20);
  receive(query("get_peers", "gp", kPeerId, "9:info_hash20:known-node-000000001"), kPeerIp,
          kPeerPort);
  ASSERT_EQ(sent_datagrams.size(), 1u);
  EXPECT_EQ(sent_datagrams[0].bytes, "d1:rd2:id20:" + kOwnWire + "5:nodes52:" + known_info +
                                         asker_info + "5:token20:" + token_text +
                                         "e1:t2:gp1:y1:re");
}

TEST_F(KrpcTest, GetPeersHandsOutAtMost300StoredPeers) {
  // Stores 301 distinct addresses, one more than the answer may carry.
  for (uint32_t i = 0; i < 301; ++i) store_peer(id_of(kHash), 0x0B000000 + i, 1000);
  receive(query("get_peers", "gp", kPeerId, "9:info_hash20:" + kHash), kPeerIp, kPeerPort);
  ASSERT_EQ(sent_datagrams.size(), 1u);
  BencValue msg;
  ASSERT_TRUE(bdecode_all(sent_datagrams[0].bytes.data(), sent_datagrams[0].bytes.size(), &msg));
  const BencValue* r = dict_get_dict(&msg, "r");
  const BencValue* values = dict_get_list(r, "values");
  ASSERT_NE(values, nullptr);
  // With stored peers, the answer carries at most 300 "values" and no "nodes".
  EXPECT_EQ(values->count, 300u);
  EXPECT_EQ(dict_find(r, "nodes"), nullptr);
  const char* token = dict_get_string_of_len(r, "token", 20);
  ASSERT_NE(token, nullptr);
  EXPECT_TRUE(check_token(kPeerIp, kPeerPort, reinterpret_cast<const uint8_t*>(token)));
  // Keys in sorted order, as bencoding requires.
  EXPECT_EQ(std::string(r->entries[0].key_view()), "id");
  EXPECT_EQ(std::string(r->entries[1].key_view()), "token");
  EXPECT_EQ(std::string(r->entries[2].key_view()), "values");
}

TEST_F(KrpcTest, AnnouncePeerNeedsATokenForTheSourceAddressAndPort) {
  uint8_t token[20];
  make_token(kPeerIp, kPeerPort, token);
  std::string t(reinterpret_cast<char*>(token), 20);
  auto announce = [&](const std::string& port_item, const std::string& tok) {
    return query("announce_peer", "an", kPeerId,
                 "9:info_hash20:" + kHash + port_item + "5:token" + str(tok));
  };
  auto stored = [&] {
    size_t n = 0;
    const StoredPeer* p = peers_for(id_of(kHash), 10, &n);
    return p ? n : 0;
  };
  struct Case {
    std::string port_item;
    uint16_t from_port;
    bool accepted;
  } cases[] = {
      {"4:porti6000e", uint16_t(kPeerPort + 1), false},  // token of another source port
      {"4:porti-1e", kPeerPort, false},
      {"", kPeerPort, false},  // no port
      {"4:port4:6000", kPeerPort, false},
      {"4:porti65536e", kPeerPort, false},
      {"4:porti0e", kPeerPort, true},  // port 0 is kept as it is
  };
  for (const Case& c : cases) {
    sent_datagrams.clear();
    receive(announce(c.port_item, t), kPeerIp, c.from_port);
    SCOPED_TRACE(c.port_item);
    EXPECT_EQ(sent_datagrams.size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(stored(), c.accepted ? 1u : 0u);
  }
  // sent_datagrams was cleared on every pass, so it now holds only the last case's answer, the
  // accepted one.
  EXPECT_EQ(sent_datagrams[0].bytes, "d1:rd2:id20:" + kOwnWire + "e1:t2:an1:y1:re");
  size_t n = 0;
  const StoredPeer* p = peers_for(id_of(kHash), 10, &n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p[0].compact), 6),
            std::string("\x0A\x00\x00\x05\x00\x00", 6));

  // Once more from the same address and port, later: still one entry, seen again.
  now += 100;
  // The same address and port update the existing entry's seen time instead of adding a second
  // entry.
  receive(announce("4:porti0e", t), kPeerIp, kPeerPort);
  p = peers_for(id_of(kHash), 10, &n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(p[0].seen, now);
}

TEST_F(KrpcTest, TokensLiveAcrossOneRotationOnly) {
  uint8_t token[20];
  make_token(kPeerIp, kPeerPort, token);
  EXPECT_TRUE(check_token(kPeerIp, kPeerPort, token));
  EXPECT_FALSE(check_token(kPeerIp + 1, kPeerPort, token));
  // After one rotation the token still passes; after two it does not.
  rotate_token_secrets();
  EXPECT_TRUE(check_token(kPeerIp, kPeerPort, token));
  rotate_token_secrets();
  EXPECT_FALSE(check_token(kPeerIp, kPeerPort, token));

  // The tick rotates every 5 minutes: a token made 7 minutes ago (one rotation since)
  // still works, one made before two rotations does not. The same duty drops peers not
  // announced again within 30 minutes.
  dht_state.bootstrap_state = kBootstrapJoined;
  dht_state.refresh_timer = 100000;
  // The peer is stored at the old time, then time moves 1801 s forward, just past 30 minutes.
  store_peer(id_of(kHash), 1, 1);
  now += 1801;
  make_token(kPeerIp, kPeerPort, token);
  // 420 ticks are 7 minutes: one rotation has happened, so the token holds, and the stale peer is
  // dropped.
  for (int i = 0; i < 420; ++i) dht_tick();
  EXPECT_TRUE(check_token(kPeerIp, kPeerPort, token));
  EXPECT_EQ(tracked.peers, 0u);
  // 600 ticks in all are 10 minutes: a second rotation has happened, so the token fails.
  for (int i = 0; i < 180; ++i) dht_tick();
  EXPECT_FALSE(check_token(kPeerIp, kPeerPort, token));
}

TEST_F(KrpcTest, AnswersCompleteTheirTransactionOnlyWhenTheyMatch) {
  reports.clear();
  DhtContact to{id_of(kPeerId), kPeerIp, kPeerPort};
  Transaction* t = send_ping(to);
  t->completion = record;
  std::string tid = tid_wire(t->tid);
  // Each of the five answers differs in one respect: the length of "t", the answering id, the
  // address, a malformed id, or an unknown transaction. None completes the ping.
  receive(answer(tid + "x", kPeerId), kPeerIp, kPeerPort);                // 5-byte "t"
  receive(answer(tid, "other-node-id-000001"), kPeerIp, kPeerPort);       // another id
  receive(answer(tid, kPeerId), kPeerIp + 1, kPeerPort);                  // another address
  receive("d1:rd2:id3:abce1:t4:" + tid + "1:y1:re", kPeerIp, kPeerPort);  // bad id
  receive(answer(tid_wire(t->tid + 1), kPeerId), kPeerIp, kPeerPort);     // no such query
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(krpc.stats.answers_accepted.count, 0u);

  now += 3;
  // At 3 s the ping gets its one slow report, with kTxWasActive, and stays open.
  dht_run_timeouts();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].flags, kTxWasActive);
  dht_run_timeouts();
  EXPECT_EQ(reports.size(), 1u);  // reported slow once

  // The answer after the slow report: final, not active; the source port may differ.
  receive(answer(tid, kPeerId, "5:nodes0:"), kPeerIp, kPeerPort + 7);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].flags, kTxFinal);
  EXPECT_TRUE(reports[1].answered);
  EXPECT_EQ(reports[1].contact.port, kPeerPort);  // the port we asked
  // The list of open transactions is empty once the final report is made.
  EXPECT_EQ(krpc.transactions, nullptr);
  EXPECT_EQ(krpc.stats.answers_accepted.count, 1u);
  receive(answer(tid, kPeerId), kPeerIp, kPeerPort);  // a second answer finds nothing
  EXPECT_EQ(reports.size(), 2u);

  // A ping of a bare address takes whatever id answers.
  Transaction* bare = send_ping(DhtContact{NodeId{}, kPeerIp, 9});
  // verify_id 0 drops the id check, so the contact takes the answering id; the ping was never
  // slow, so both flags are set.
  bare->verify_id = 0;
  bare->completion = record;
  receive(answer(tid_wire(bare->tid), "some-node-0000000001"), kPeerIp, 9);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].flags, kTxFinal | kTxWasActive);
  EXPECT_EQ(reports[2].contact.id, id_of("some-node-0000000001"));
}

TEST_F(KrpcTest, TimeOutsReportSlowThenFinal) {
  reports.clear();
  DhtContact to{id_of(kPeerId), kPeerIp, kPeerPort};
  send_ping(to)->completion = record;
  now += 1;
  send_ping(to)->completion = record;
  // The slow report comes at 3 s of age but not at 2.
  now += 2;  // the first is 3 s old, the second 2 s
  dht_run_timeouts();
  ASSERT_EQ(reports.size(), 1u);
  // The first ping is final at 31 s. The second, at 30 s, gets only its slow report.
  now += 28;  // 31 s and 30 s
  dht_run_timeouts();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1].flags, kTxFinal);  // already slow
  EXPECT_EQ(reports[2].flags, kTxWasActive);
  now += 1;
  // One second later the second ping, now 31 s old, is final as well.
  dht_run_timeouts();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[3].flags, kTxFinal);
  EXPECT_FALSE(reports[3].answered);
  EXPECT_EQ(krpc.transactions, nullptr);
  // Both the head and the tail of the transaction list are cleared.
  EXPECT_EQ(krpc.last, nullptr);
}

TEST_F(KrpcTest, SendBudgetRefillsCapsAndSilences) {
  krpc.rate_budget = 0;
  // Ten refills of 4096 would reach 40960, but the budget stops at its cap of 16384.
  for (int i = 0; i < 10; ++i) dht_refill_budget();
  EXPECT_EQ(krpc.rate_budget, 16384);

  krpc.rate_budget = 10;
  // An answer goes out whenever the budget is positive, even if it takes the budget below zero.
  receive(query("ping", "aa", kPeerId), kPeerIp, kPeerPort);  // answered: budget goes below 0
  ASSERT_EQ(sent_datagrams.size(), 1u);
  EXPECT_LT(krpc.rate_budget, 0);
  // A negative budget silences answers to incoming queries.
  receive(query("ping", "ab", kPeerId), kPeerIp, kPeerPort);
  EXPECT_EQ(sent_datagrams.size(), 1u);  // silent
  // Our own queries still leave.
  send_ping(DhtContact{id_of(kPeerId), kPeerIp, kPeerPort});
  EXPECT_EQ(sent_datagrams.size(), 2u);

  krpc.rate_budget = -100000;
  dht_refill_budget();
  // A deep debt is not paid back in full: one refill takes -100000 to -4096, and the next takes it
  // to 0.
  EXPECT_EQ(krpc.rate_budget, -4096);
  dht_refill_budget();
  EXPECT_EQ(krpc.rate_budget, 0);
  // A budget of exactly zero is not negative, so this query is answered.
  receive(query("ping", "ac", kPeerId), kPeerIp, kPeerPort);
  EXPECT_EQ(sent_datagrams.size(), 3u);
}

TEST_F(KrpcTest, QueryFloodStaysWithinBudgetAndMemory) {
  // 20 000 queries from as many addresses, no refill: what goes out is bounded by the
  // budget plus the one answer that crosses it.
  uint8_t token[20];
  size_t biggest = 0;
  for (uint32_t i = 0; i < 20000; ++i) {
    uint32_t ip = 0x7F000000 + 1 + i;
    char id[21];
    // "flood-" plus 14 digits makes a 20-character id.
    snprintf(id, sizeof id, "flood-%014u", i);
    make_token(ip, 5000, token);
    std::string tok(reinterpret_cast<char*>(token), 20);
    // Cycles through get_peers, announce_peer with a valid token for its own address, and
    // find_node.
    switch (i % 3) {
      case 0:
        receive(query("get_peers", "g", id, "9:info_hash20:" + kHash), ip, 5000);
        break;
      case 1:
        receive(query("announce_peer", "a", id,
                      "9:info_hash20:" + std::string(id) + "4:porti1e5:token20:" + tok),
                ip, 5000);
        break;
      default:
        receive(query("find_node", "f", id, "6:target20:" + std::string(id)), ip, 5000);
    }
  }
  size_t total = 0;
  for (const SentDatagram& d : sent_datagrams) {
    EXPECT_EQ(d.port, 5000);
    total += d.bytes.size();
    biggest = std::max(biggest, d.bytes.size());
  }
  // Everything sent fits within the initial budget plus the single largest answer, the one that
  // took the budget below zero.
  EXPECT_LE(total, 16384 + biggest);
  // The table stays within 161 buckets of full buckets, spares and one more each.
  EXPECT_LE(routing.nodes, 161u * (kBucketSize + kBucketSpares + 1));

  // With the budget topped up for every query, the store still stays within its bounds.
  for (uint32_t i = 0; i < 20000; ++i) {
    krpc.rate_budget = 16384;
    uint32_t ip = 0x7F000000 + 1 + i;
    make_token(ip, 5000, token);
    std::string tok(reinterpret_cast<char*>(token), 20);
    // Odd queries announce kHash; even ones announce one of 26 other 20-byte hashes, since
    // "other-hash-" is 11 characters plus 9 more.
    std::string hash = i % 2 ? kHash : "other-hash-" + std::string(9, char('a' + i % 26));
    receive(
        query("announce_peer", "a", kPeerId, "9:info_hash20:" + hash + "4:porti1e5:token20:" + tok),
        ip, 5000);
  }
  size_t n = 0;
  (void)peers_for(id_of(kHash), 100000, &n);
  // kHash holds exactly the per-torrent cap, and the whole store stays within its overall cap.
  EXPECT_EQ(n, kMaxPeersPerTorrent);
  EXPECT_LE(tracked.peers, kMaxStoredPeers);
}

TEST_F(KrpcTest, PeerStoreExpiresAndStaysBounded) {
  store_peer(id_of(kHash), 1, 1);
  now += 100;
  store_peer(id_of(kHash), 2, 2);
  store_peer(id_of(kPeerId), 3, 3);
  // The cutoff removes only the peer stored before the 100 s step; two peers under two hashes
  // remain.
  expire_peers(now - 50);
  EXPECT_EQ(tracked.torrents.count, 2u);
  EXPECT_EQ(tracked.peers, 2u);
  expire_peers(now + 1);
  EXPECT_EQ(tracked.torrents.count, 0u);
  EXPECT_EQ(tracked.peers, 0u);

  // A full torrent replaces its oldest peer.
  for (uint32_t i = 0; i < kMaxPeersPerTorrent; ++i, ++now) store_peer(id_of(kHash), 100 + i, 1);
  store_peer(id_of(kHash), 99, 1);
  size_t n = 0;
  const StoredPeer* p = peers_for(id_of(kHash), kMaxPeersPerTorrent, &n);
  ASSERT_EQ(n, kMaxPeersPerTorrent);
  bool oldest_left = true, newest_in = false;
  for (size_t i = 0; i < n; ++i) {
    // The lower two bytes of the compact address identify the small test addresses, 100 and 99.
    if (p[i].compact[3] == 100 && p[i].compact[2] == 0) oldest_left = false;
    if (p[i].compact[3] == 99 && p[i].compact[2] == 0) newest_in = true;
  }
  EXPECT_TRUE(oldest_left);
  EXPECT_TRUE(newest_in);
}

TEST_F(KrpcTest, DumpsWriteTheTableAndTheStore) {
  log_clear();
  routing_add(DhtContact{id_of(kPeerId), 0x7F000001, 6881}, true);
  store_peer(id_of(kHash), 1, 2);
  receive(query("ping", "aa", kPeerId), kPeerIp, kPeerPort);
  dht_dump_buckets();
  dht_dump_tracked();
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < log_count(); ++i) {
    std::u16string l = log_line(i);
    // Drops everything up to and including "]  ", keeping the text of the log line.
    std::string narrow(l.begin() + l.find(u"]  ") + 3, l.end());
    lines.push_back(narrow);
  }
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Num buckets: 1. My DHT ID: 4142434445464748494A4B4C4D4E4F5051525354");
  EXPECT_EQ(lines[1], "Bucket 0: 0000000000000000000000000000000000000000");
  EXPECT_EQ(lines[2],
            "  706565722D6E6F64652D69642D30303030303031       127.0.0.1:6881  fail:0 seen:1");
  EXPECT_EQ(lines[3],
            "  706565722D6E6F64652D69642D30303030303031        10.0.0.5:40000 fail:0 seen:1");
  EXPECT_EQ(lines[4], "Total peers: 2");
  EXPECT_EQ(lines[5].rfind("Recieved: 1 requests (", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6].rfind("Sent: 0 requests (0 bytes), 1 replies (", 0), 0u) << lines[6];
  EXPECT_EQ(lines[7], "List of tracked torrents:");
  EXPECT_EQ(lines[8], "0: 696E666F2D686173682D30313233343536373839: 1 peers");
}

}  // namespace
}  // namespace ke::test

namespace ke::test {
namespace {

// The real socket on 127.0.0.1: a query from a plain UDP socket is answered through the
// network loop, and closing the port stops that.
TEST(DhtSocket, AnswersOverUdpAndClosesOnPortZero) {
  ASSERT_EQ(network_core_init(), 0);
  engine_lock();
  network_loop_begin();
  routing_reset(id_of(kOwnWire));
  krpc_reset();
  dht_state = DhtMaintenance{};
  // The probe socket plays the remote node that sends the ping.
  int probe;
  ASSERT_EQ(udp_socket_create(&probe), 0);
  ASSERT_EQ(socket_bind(probe, 0x7F000001, 0), 0);
  uint16_t probe_port = 0;
  ASSERT_EQ(socket_local_address(probe, nullptr, &probe_port), 0);
  // A free port for the DHT: bind one, note it, let it go.
  int scratch;
  ASSERT_EQ(udp_socket_create(&scratch), 0);
  ASSERT_EQ(socket_bind(scratch, 0x7F000001, 0), 0);
  uint16_t port = 0;
  ASSERT_EQ(socket_local_address(scratch, nullptr, &port), 0);
  socket_close(scratch);

  dht_configure(port, 0);
  // Rate 0 in the call gives kDhtMinRate.
  EXPECT_EQ(krpc.rate, kDhtMinRate);
  // A refill so that the answer has budget to go out.
  dht_refill_budget();
  dht_state.bootstrap_state = -2;
  std::string ping = "d1:ad2:id20:" + kPeerId + "e1:q4:ping1:t2:zz1:y1:qe";
  ASSERT_EQ(socket_send_to(probe, ping.data(), ping.size(), 0x7F000001, port), 0);
  std::string got;
  // Polls for the answer for up to 200 loop passes.
  for (int i = 0; i < 200 && got.empty(); ++i) {
    network_loop_pass(10);
    char buf[1500];
    size_t size = sizeof buf;
    if (socket_recv_from(probe, buf, &size, nullptr, nullptr) == 0) got.assign(buf, size);
  }
  EXPECT_EQ(got, "d1:rd2:id20:" + kOwnWire + "e1:t2:zz1:y1:re");
  EXPECT_EQ(krpc.stats.received.count, 1u);

  // Another port: the old socket goes, the bootstrap starts again.
  dht_configure(0, 2048);
  EXPECT_EQ(krpc.rate, 2048u);
  EXPECT_EQ(dht_state.bootstrap_state, 1);
  EXPECT_EQ(krpc.port, 0);
  socket_close(probe);

  // The network core going down first takes the socket with it; closing later is safe.
  dht_configure(port, 0);
  engine_unlock();
  network_core_shutdown();
  engine_lock();
  dht_configure(0, 0);
  dht_shutdown();
  engine_unlock();
}

}  // namespace
}  // namespace ke::test
