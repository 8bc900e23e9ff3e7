#include "session/torrent_status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "session/peer_record.h"
#include "tests/session/torrent_fixture.h"

namespace ke {
namespace {

using test::kPiece;

class TorrentStatusTest : public test::TorrentTest {
 public:
  // Ten pieces of 16 384 bytes.
  std::unique_ptr<Torrent> ten() { return make({{"a.bin", 10 * kPiece}}, 16384); }
  // Marks pieces [0, n) verified.
  static void verify_first(Torrent& t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      bit_set(t.have, i);
      bit_clear(t.wanted, i);
      bit_clear(t.unstarted, i);
    }
    t.num_have = n;
    t.done_bytes = n * kPiece;
  }
};

constexpr uint8_t kR = kStateRunning, kC = kStateChecking, kK = kStateChecked, kE = kStateError,
                  kP = kStatePaused, kQ = kStateQueued;

TEST_F(TorrentStatusTest, StatusTexts) {
  struct Case {
    uint8_t state;
    bool complete;
    bool super;
    const char16_t* text;
  } cases[] = {
      {kR | kK | kQ | kE, false, false, u"Error: disk on fire"},
      {kC | kQ, false, false, u"Checked 30.0%"},
      {kR | kK | kQ | kP, true, false, u"Paused"},
      {kR | kK | kQ, false, false, u"Downloading"},
      {kR | kK | kQ, true, false, u"Seeding"},
      {kR | kK | kQ, true, true, u"Super-Seeding"},
      {kR | kK, false, false, u"Downloading [F]"},
      {kR | kK, true, false, u"Seeding [F]"},
      {kR | kK, true, true, u"Super-Seeding [F]"},
      {kK | kQ | kP, false, false, u"Paused"},
      {kK | kQ, true, false, u"Queued Seed"},
      {kK, true, false, u"Finished"},
      {kK | kQ, false, false, u"Queued"},
      {kK, false, false, u"Stopped"},
  };
  for (const Case& c : cases) {
    auto t = ten();
    t->state = c.state;
    t->error_text = u"disk on fire";
    t->check_next = 4;  // four queued, one still reading: three of ten done
    t->check_jobs = 1;
    if (c.complete) verify_first(*t, 10);
    if (c.super) t->flags |= kFlagSuperSeeding;
    EXPECT_EQ(status_text(*t), c.text) << int(c.state);
  }
}

TEST_F(TorrentStatusTest, Progress) {
  auto t = ten();
  EXPECT_EQ(progress_permille(*t), 0u);
  t->done_bytes = kPiece * 10 / 3;
  EXPECT_EQ(progress_permille(*t), 333u);
  // Every byte received but the last piece not verified yet.
  verify_first(*t, 9);
  t->done_bytes = 10 * kPiece;
  EXPECT_EQ(progress_permille(*t), 999u);
  // 999.6 per mille rounds up, but only verification makes it 1000.
  t->done_bytes = 10 * kPiece - 60;
  EXPECT_EQ(progress_permille(*t), 999u);
  verify_first(*t, 10);
  EXPECT_EQ(progress_permille(*t), 1000u);

  // Everything skipped: complete once the wanted (none) are verified.
  auto s = make({{"s.bin", 16384, 0}}, 16384);
  EXPECT_EQ(progress_permille(*s), 1000u);
}

TEST_F(TorrentStatusTest, RatioEtaAndGoal) {
  g_settings.seed_ratio = 1500;
  g_settings.seed_time = 0;
  auto t = ten();  // 163 840 bytes
  t->uploaded = 81920;
  EXPECT_EQ(ratio_permille(*t), 500u);  // against the total size: nothing downloaded
  t->downloaded = 40960;
  EXPECT_EQ(ratio_permille(*t), 2000u);
  t->downloaded = 0;

  // Downloading: the wanted bytes left over the rate.
  EXPECT_EQ(eta_seconds(*t), -1);
  t->down_rate = 1000;
  t->done_bytes = 163840 - 5000;
  EXPECT_EQ(eta_seconds(*t), 5);

  // Seeding towards 1.5 times the total size.
  verify_first(*t, 10);
  t->up_rate = 100;
  EXPECT_EQ(eta_seconds(*t), -1);  // too slow to promise anything
  t->up_rate = 1024;
  EXPECT_EQ(eta_seconds(*t), (245760 - 81920) / 1024);
  EXPECT_TRUE(goal_not_reached(*t));
  t->uploaded = 245760;
  EXPECT_EQ(eta_seconds(*t), 0);
  EXPECT_FALSE(goal_not_reached(*t));

  // The torrent's own goals: a time goal alone.
  t->flags |= kFlagOwnGoals;
  t->wanted_ratio = 0;
  t->wanted_seedtime = 3600;
  t->seedtime = 600;
  EXPECT_EQ(eta_seconds(*t), 3000);
  EXPECT_TRUE(goal_not_reached(*t));
  t->seedtime = 4000;
  EXPECT_EQ(eta_seconds(*t), 0);
  EXPECT_FALSE(goal_not_reached(*t));
}

TEST_F(TorrentStatusTest, SuperSeedOfferTakesARarePieceNobodyIsOffered) {
  auto t = ten();
  verify_first(*t, 8);  // pieces 8 and 9 we do not have
  for (uint32_t i = 0; i < 10; ++i) t->piece_info[i] = uint16_t((t->piece_info[i] & 0xF000) | 3);
  t->piece_info[2] = (t->piece_info[2] & 0xF000) | 1;
  t->piece_info[5] = (t->piece_info[5] & 0xF000) | 1;
  t->piece_info[6] = (t->piece_info[6] & 0xF000) | 1;
  t->piece_info[8] = (t->piece_info[8] & 0xF000) | 0;
  // Piece 6 is being offered to a connection that finished its handshake.
  static int32_t offered = 6;
  TorrentLinks links;
  links.conn_offered_piece = [](const PeerConnection*) { return offered; };
  set_torrent_links(links);
  t->conns.push_back(nullptr);
  const uint8_t peer_has[2] = {0x20, 0x00};  // the peer has piece 5
  std::set<int32_t> seen;
  for (int i = 0; i < 64; ++i) seen.insert(super_seed_offer(*t, peer_has, 2));
  EXPECT_EQ(seen, std::set<int32_t>{2});
  t->piece_info[4] &= 0xF000;  // now rarer
  const uint8_t none[2] = {0, 0};
  EXPECT_EQ(super_seed_offer(*t, none, 2), 4);
  const uint8_t all[2] = {0xFF, 0xFF};
  EXPECT_EQ(super_seed_offer(*t, all, 2), -1);
  t->conns.clear();
}

TEST_F(TorrentStatusTest, AvailabilityAndCounts) {
  auto t = ten();
  verify_first(*t, 2);
  const uint8_t first_four[2] = {0x0F, 0};
  add_availability(*t, first_four, 2, +1);
  add_availability(*t, first_four, 2, +1);
  EXPECT_EQ(piece_availability(*t, 0), 3);  // two peers and ourselves
  EXPECT_EQ(piece_availability(*t, 3), 2);
  EXPECT_EQ(piece_availability(*t, 9), 0);
  for (int i = 0; i < 300; ++i) add_have(*t, 1);
  EXPECT_EQ(piece_availability(*t, 1), 255);  // capped for display

  // Lowest availability 0 (pieces 4-9); 4 of 10 pieces above it.
  DistributedCopies d = distributed_copies(*t);
  EXPECT_EQ(d.copies, uint32_t(4 * 65536 / 10));
  EXPECT_EQ(d.highest, 303u);
  const uint8_t rest[2] = {0xF0, 0x03};
  add_availability(*t, rest, 2, +1);
  d = distributed_copies(*t);
  EXPECT_EQ(d.copies >> 16, 1u);
  EXPECT_EQ(d.copies & 0xFFFF, uint32_t(4 * 65536 / 10));

  PeerRecord seed, leech;
  seed.seed = true;
  t->peers = {new PeerRecord(seed), new PeerRecord(leech), new PeerRecord(leech)};
  TrackerTier* a = add_tracker_url(*t, u"http://a/", nullptr);
  TrackerTier* b = add_tracker_url(*t, u"http://b/", nullptr);
  a->scrape_seeds = 4;
  a->scrape_leechers = 9;
  b->scrape_seeds = 7;
  b->scrape_leechers = 2;
  const PeerCounts n = peer_counts(*t);
  EXPECT_EQ(n.known_seeds, 1u);
  EXPECT_EQ(n.known_peers, 2u);
  EXPECT_EQ(n.scrape_seeds, 7u);
  EXPECT_EQ(n.scrape_leechers, 9u);
  EXPECT_EQ(n.connected_seeds + n.connected_peers, 0u);
}

}  // namespace
}  // namespace ke
