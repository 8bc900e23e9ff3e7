/*
 * Tests for reading tracker replies and building tracker requests. interpret decodes a bencoded
 * string and passes it to interpret_tracker_reply, which fills ok, status, interval, counts and
 * peers. The checks cover refusals, interval bounds, compact and dictionary peer lists, and the
 * cap on peer count. The remaining tests cover scrape URL derivation, announce URL encoding,
 * scrape entry lookup, and the layout of a generated peer id.
 */
#include "http/tracker_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text.h"
#include "http/tracker.h"

namespace ke {
namespace {

// Passed as our own id. ListPeers expects the entry carrying it to be dropped, and its first
// twelve bytes equal the fixed prefix PeerIdLayout expects from make_tracker_identity.
const uint8_t kOwnId[20] = {'-', 'K', 'E', '1', '3', '1', 'B', '-', 0x7C, 0x81,
                            1,   1,   2,   3,   4,   5,   6,   7,   8,    9};

TrackerReply interpret(const std::string& bencoded) {
  BencValue v;
  // A malformed test string fails here instead of surfacing as an odd reply result.
  EXPECT_TRUE(bdecode_all(bencoded.data(), bencoded.size(), &v)) << bencoded;
  TrackerReply r;
  interpret_tracker_reply(v, kOwnId, &r);
  return r;
}

TEST(TrackerReply, RefusedReplies) {
  struct Case {
    std::string reply;
    std::string status;
  };
  // A non-dictionary, an explicit failure reason, a compact peer string whose length is not a
  // multiple of six, and a missing or non-string peers field are each refused with their own
  // status text.
  const Case cases[] = {
      {"li1ee", "Tracker reply in bad format"},
      {"d14:failure reason6:bannede", "Failure: banned"},
      {"d8:intervali900e5:peers13:0123456789abce", "Peers field is of invalid length"},
      {"d8:intervali900ee", "Tracker reply has no peers field"},
      {"d5:peersi5ee", "Tracker reply has no peers field"},
  };
  for (const Case& c : cases) {
    const TrackerReply r = interpret(c.reply);
    EXPECT_FALSE(r.ok) << c.reply;
    EXPECT_EQ(wide_to_utf8(r.status), c.status) << c.reply;
    EXPECT_TRUE(r.peers.empty()) << c.reply;
  }
  // A refusal before the interval leaves it alone; a refused peer list does not.
  EXPECT_EQ(interpret("d14:failure reason1:x8:intervali900ee").interval, 0u);
  EXPECT_EQ(interpret("d8:intervali900ee").interval, 900u);
}

TEST(TrackerReply, IntervalIsClamped) {
  // The interval is clamped to the range 60 to 3600. A missing or negative interval falls to the
  // 60 minimum.
  EXPECT_EQ(interpret("d8:intervali10e5:peers0:e").interval, 60u);
  EXPECT_EQ(interpret("d8:intervali7200e5:peers0:e").interval, 3600u);
  EXPECT_EQ(interpret("d5:peers0:e").interval, 60u);
  EXPECT_EQ(interpret("d8:intervali-5e5:peers0:e").interval, 60u);
}

TEST(TrackerReply, CompactPeersAndCounts) {
  // Twelve bytes form two six-byte compact entries. The expectations below read the first four
  // bytes as the address and the last two as the port, high byte first.
  std::string peers("\x7F\x00\x00\x01\x1A\xE1\x0A\x00\x00\x02\x00\x50", 12);
  const TrackerReply r =
      interpret("d8:completei7e10:incompletei3e8:intervali1800e5:peers12:" + peers + "e");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.complete, 7);
  EXPECT_EQ(r.incomplete, 3);
  ASSERT_EQ(r.peers.size(), 2u);
  EXPECT_EQ(r.peers[0].ip, 0x7F000001u);
  EXPECT_EQ(r.peers[0].port, 6881);
  EXPECT_EQ(r.peers[1].ip, 0x0A000002u);
  EXPECT_EQ(r.peers[1].port, 80);
  EXPECT_FALSE(r.peers[0].has_id);
  EXPECT_TRUE(interpret("d5:peers0:e").ok);  // an empty swarm is a good answer
}

TEST(TrackerReply, ListPeers) {
  const std::string own(reinterpret_cast<const char*>(kOwnId), 20);
  const std::string other(20, 'p');
  // Six entries, two kept. Our own id, an entry with no ip, a port above 65535 and a
  // non-dictionary entry are dropped. A non-numeric ip becomes host with ip left 0.
  const TrackerReply r = interpret(
      "d5:peersl"
      "d2:ip8:10.0.0.77:peer id20:" +
      other +
      "4:porti6881ee"
      "d2:ip9:127.0.0.17:peer id20:" +
      own +
      "4:porti6882ee"  // ourselves
      "d2:ip12:peer.example4:porti51413ee"
      "d4:porti1ee"                    // no "ip"
      "d2:ip8:10.0.0.94:porti70000ee"  // no such port
      "i5e"
      "ee");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.peers.size(), 2u);
  EXPECT_EQ(r.peers[0].ip, 0x0A000007u);
  EXPECT_TRUE(r.peers[0].has_id);
  EXPECT_EQ(std::string(r.peers[0].peer_id.begin(), r.peers[0].peer_id.end()), other);
  EXPECT_EQ(r.peers[1].ip, 0u);
  EXPECT_EQ(r.peers[1].host, "peer.example");
  EXPECT_EQ(r.peers[1].port, 51413);
}

TEST(TrackerReply, PeerCountIsBounded) {
  // Ten entries past kTrackerReplyMaxPeers are truncated silently; the reply stays ok.
  const std::string peers((kTrackerReplyMaxPeers + 10) * 6, '\x01');
  const TrackerReply r = interpret("d5:peers" + std::to_string(peers.size()) + ":" + peers + "e");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.peers.size(), kTrackerReplyMaxPeers);
}

TEST(TrackerReply, ScrapeUrlDerivation) {
  struct Case {
    const char* announce;
    const char* scrape;  // null: no scrape possible
  };
  // The last path segment must start with "announce", matched in any case, and is replaced by
  // "scrape". A '?' or '&' is appended for further parameters. A slash inside the query does not
  // count as a path separator, and a host named announce is not a path.
  const Case cases[] = {
      {"http://t.example/announce", "http://t.example/scrape?"},
      {"http://t.example:81/x/announce.php?passkey=x",
       "http://t.example:81/x/scrape.php?passkey=x&"},
      {"http://t.example/ANNOUNCE", "http://t.example/scrape?"},
      {"http://t.example/a/announce?k=a/b", "http://t.example/a/scrape?k=a/b&"},
      {"http://t.example/tracker", nullptr},
      {"http://t.example/announce/x", nullptr},
      {"http://announce", nullptr},
      {"http://t.example", nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(scrape_url_base(c.announce, &out), c.scrape != nullptr) << c.announce;
    if (c.scrape) {
      EXPECT_EQ(out, c.scrape);
    }
  }
}

TEST(TrackerReply, AnnounceUrl) {
  uint8_t hash[20];
  for (int i = 0; i < 20; ++i) hash[i] = uint8_t(i * 13);
  AnnounceParams p;
  p.info_hash = hash;
  p.peer_id = kOwnId;
  p.key = 0xAB12;
  p.port = 6881;
  p.uploaded = 5;
  // 1 << 33 prints as 8589934592, so byte counts must not be truncated to 32 bits.
  p.downloaded = 1ull << 33;
  p.left = 16384;
  p.event = kEventStarted;
  // Letters and digits stay literal, and other bytes become lowercase %xx, including '-' and '\''.
  // The key prints as eight uppercase hex digits. A base that already has a query gets '&'.
  EXPECT_EQ(announce_url("http://t/a?pk=1", p),
            "http://t/a?pk=1&info_hash=%00%0d%1a%274AN%5bhu%82%8f%9c%a9%b6%c3%d0%dd%ea%f7"
            "&peer_id=%2dKE131B%2d%7c%81%01%01%02%03%04%05%06%07%08%09&port=6881&uploaded=5"
            "&downloaded=8589934592&left=16384&key=0000AB12&event=started&numwant=200"
            "&compact=1&no_peer_id=1");
  // With stopped the request asks for no peers (numwant=0), and a set ip is appended last in
  // dotted form.
  p.event = kEventStopped;
  p.ip = 0x01020304;
  const std::string stopped = announce_url("http://t/announce", p);
  EXPECT_NE(stopped.find("/announce?info_hash="), std::string::npos);
  EXPECT_NE(stopped.find("&event=stopped&numwant=0&compact=1&no_peer_id=1&ip=1.2.3.4"),
            std::string::npos);
}

TEST(TrackerReply, ScrapeEntries) {
  const std::string a(20, 'a'), b(20, 'b');
  // The second entry's negative complete must read back as 0.
  const std::string reply = "d5:filesd20:" + a +
                            "d8:completei5e10:downloadedi9e10:incompletei2ee20:" + b +
                            "d8:completei-1eeee";
  BencValue v;
  ASSERT_TRUE(bdecode_all(reply.data(), reply.size(), &v));
  EXPECT_EQ(scrape_file_count(v), 2u);
  ScrapeCounts c;
  ASSERT_TRUE(scrape_entry(v, reinterpret_cast<const uint8_t*>(a.data()), &c));
  EXPECT_EQ(c.complete, 5u);
  EXPECT_EQ(c.incomplete, 2u);
  EXPECT_EQ(c.downloaded, 9u);
  ASSERT_TRUE(scrape_entry(v, reinterpret_cast<const uint8_t*>(b.data()), &c));
  EXPECT_EQ(c.complete, 0u);
  const std::string none(20, 'c');
  EXPECT_FALSE(scrape_entry(v, reinterpret_cast<const uint8_t*>(none.data()), &c));
}

TEST(TrackerReply, PeerIdLayout) {
  // Digits are taken lowest first, each plus one. 254 + 255 * 3 gives 254 then 3 then 0 then 0,
  // stored as 255, 4, 1, 1. The third draw becomes the key.
  static const uint32_t draws[] = {254 + 255 * 3, 0xFFFFFFFF, 77};
  // Static so the capture-less lambda can use it; it is reset so the draws start from the first
  // one.
  static int next;
  next = 0;
  const TrackerIdentity id = make_tracker_identity([] { return draws[next++]; });
  // Bytes 12.. are base-255 digits (plus one) of the first draw, 16.. of the second.
  const uint8_t expect[16] = {'-',  'K',  'E', '1', '3', '1', 'B', '-',
                              0x7C, 0x81, 1,   1,   255, 4,   1,   1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(id.peer_id[i], expect[i]) << i;
  uint32_t v = 0xFFFFFFFF;
  for (int i = 16; i < 20; ++i, v /= 255) EXPECT_EQ(id.peer_id[i], v % 255 + 1) << i;
  EXPECT_EQ(id.key, 77u);
}

}  // namespace
}  // namespace ke
