// The choker's policies over records, as tables, and the ranking key on a torrent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer/choker.h"
#include "peer/peer_connection.h"
#include "session/piece_state.h"
#include "tests/session/torrent_fixture.h"

namespace ke::test {
namespace {

// Peers from a compact description: one letter per peer, rate 100 * (position from the end)
// so that earlier letters rank higher. 'i' interested and choked, 'u' interested and
// unchoked, 'o' interested optimistic (unchoked), 's' interested but snubbed, 'n' not
// interested and unchoked, '-' not interested and choked.
std::vector<ChokePeer> peers_of(const std::string& spec) {
  std::vector<ChokePeer> v(spec.size());
  for (size_t i = 0; i < spec.size(); ++i) {
    ChokePeer& p = v[i];
    p.rate = uint32_t(100 * (spec.size() - i));
    const char k = spec[i];
    p.interested = k != 'n' && k != '-';
    p.snubbed = k == 's';
    p.choked = k == 'i' || k == 's' || k == '-';
    p.optimistic = k == 'o';
    p.never_unchoked = p.choked;
  }
  return v;
}

// 'C' choked, 'U' unchoked, 'O' optimistic (unchoked).
std::string state_of(const std::vector<ChokePeer>& v) {
  std::string s;
  for (const ChokePeer& p : v) s += p.optimistic ? (p.choked ? '?' : 'O') : (p.choked ? 'C' : 'U');
  return s;
}

TEST(ChokerTest, DefaultSlots) {
  struct Case {
    int slots_setting, max_ul_rate, expected;
  };
  const Case cases[] = {
      {5, 0, 4},    // one slot left for the optimistic peer
      {5, 6, 2},    // 6 kB/s: two slots whatever the setting
      {30, 6, 2},   //
      {1, 0, 1},    // never below one
      {5, 2, 1},    //
      {40, 0, 20},  // no limit: at most 20
      {40, 90, 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(default_upload_slots(c.slots_setting, c.max_ul_rate), c.expected)
        << c.slots_setting << " " << c.max_ul_rate;
}

TEST(ChokerTest, PeriodicRun) {
  struct Case {
    const char* name;
    std::string before;
    int slots;
    std::string after;
    bool rotate;
  };
  const Case cases[] = {
      {"the four fastest of six", "iiiiii", 4, "UUUUCC", false},
      {"slow unchoked peers lose their slot", "iiuuuu", 2, "UUCCCC", false},
      {"an optimistic peer within the slots turns regular", "ioii", 2, "UUCC", true},
      {"an optimistic peer beyond the slots keeps its turn", "iiio", 2, "UUCO", false},
      {"snubbed and uninterested peers are left alone", "snn-i", 1, "CUUCU", false},
      {"no candidates", "nn--", 4, "UUCC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChokePeer> v = peers_of(c.before);
    EXPECT_EQ(choke_periodic(v.data(), v.size(), c.slots), c.rotate);
    EXPECT_EQ(state_of(v), c.after);
  }
}

TEST(ChokerTest, IncrementalRun) {
  struct Case {
    const char* name;
    std::string before;  // the peer of interest already has its new state
    size_t who;
    int slots;
    std::string after;
    bool rotate;
  };
  const Case cases[] = {
      {"a new candidate gets a free slot", "ui", 1, 2, "UU", false},
      {"a new candidate ranked first pushes the slowest out", "iuu", 0, 2, "UUC", false},
      {"a new candidate without a slot stays choked", "uui", 2, 2, "UUC", false},
      {"an optimistic peer is left alone", "ou", 0, 1, "OU", false},
      {"a lost interest frees the slot for the best choked", "unii", 1, 2, "UCUC", false},
      {"a lost interest hands the slot to the optimistic peer", "unoi", 1, 2, "UCUC", true},
      {"the optimistic peer losing interest rotates", "uni", 1, 2, "UCC", true},
      {"an already choked peer changes nothing", "u-i", 1, 2, "UCC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChokePeer> v = peers_of(c.before);
    if (c.before == "uni") v[1].optimistic = true;
    EXPECT_EQ(choke_incremental(v.data(), v.size(), c.who, c.slots), c.rotate);
    EXPECT_EQ(state_of(v), c.after);
  }
}

TEST(ChokerTest, OptimisticLotteryFavoursNewcomersAndCycles) {
  // A was never unchoked (three tickets), B was (one ticket): draws 0-2 give A, 3 gives B.
  for (uint32_t draw = 0; draw < 8; ++draw) {
    std::vector<ChokePeer> v = peers_of("ii");
    v[1].never_unchoked = false;
    const int pick = rotate_optimistic(v.data(), v.size(), draw);
    EXPECT_EQ(pick, draw % 4 < 3 ? 0 : 1) << draw;
    EXPECT_TRUE(v[size_t(pick)].optimistic && !v[size_t(pick)].choked);
  }

  // The new optimistic peer takes over: the old one is choked.
  std::vector<ChokePeer> v = peers_of("oi");
  v[0].optimistic_done = true;
  EXPECT_EQ(rotate_optimistic(v.data(), v.size(), 0), 1);
  EXPECT_EQ(state_of(v), "CO");

  // Everyone had a turn: the marks are cleared and the cycle starts again.
  v = peers_of("ii");
  for (ChokePeer& p : v) p.optimistic_done = true;
  EXPECT_GE(rotate_optimistic(v.data(), v.size(), 5), 0);
  EXPECT_EQ(int(v[0].optimistic_done) + int(v[1].optimistic_done), 1);

  // Nobody interested: nothing happens.
  v = peers_of("nn");
  EXPECT_EQ(rotate_optimistic(v.data(), v.size(), 0), -1);
  EXPECT_EQ(state_of(v), "UU");
}

TEST(ChokerTest, ExtraSlotsFollowTheUnusedUploadLimit) {
  ExtraSlotInputs in;
  in.enabled = true;
  in.global_limit = 100000;
  uint8_t extra = 0;
  in.global_rate = 50000;  // half the limit: climbs to the maximum
  for (int i = 0; i < 20; ++i) extra = next_extra_slots(extra, in);
  EXPECT_EQ(extra, 7);
  EXPECT_EQ(extra / 2, 3) << "at most three more slots";
  in.global_rate = 95000;  // 95 %: drifts down to none
  for (int i = 0; i < 20; ++i) extra = next_extra_slots(extra, in);
  EXPECT_EQ(extra, 0);

  in.global_rate = 50000;
  in.torrent_limit = 40000;  // the torrent's own lower limit counts: 50 000 is above 90 %
  EXPECT_EQ(next_extra_slots(3, in), 2);
  in.torrent_limit = 0;
  in.draw = 200;  // a failed draw leaves it
  EXPECT_EQ(next_extra_slots(3, in), 3);
  in.draw = 0;
  in.enabled = false;
  EXPECT_EQ(next_extra_slots(3, in), 0);
  in.enabled = true;
  in.global_limit = 0;
  EXPECT_EQ(next_extra_slots(3, in), 0);
}

// The ranking key: upload rate while seeding, download rate while something downloads.
class ChokerTorrentTest : public TorrentTest {};

TEST_F(ChokerTorrentTest, RanksSeedsByUploadAndDownloadsByDownload) {
  auto t = make({{"a", 4 * kPiece}}, uint32_t(kPiece));
  t->ulslots = 1;
  g_settings.extra_ulslots = 0;
  std::vector<PeerConnection*> conns;
  for (int i = 0; i < 2; ++i) {
    PeerConnection* c = peer_new();
    peer_attach_torrent(c, *t);
    c->peer_interested = 1;
    conns.push_back(c);
  }
  conns[0]->rates.up_rate = 1000;
  conns[1]->rates.down_rate = 1000;
  choke_torrent(*t, nullptr);
  EXPECT_FALSE(conns[0]->am_choking);
  EXPECT_TRUE(conns[1]->am_choking);
  EXPECT_EQ(t->upload_slots, 1);

  start_partial(*t, 0);
  choke_torrent(*t, nullptr);
  EXPECT_TRUE(conns[0]->am_choking);
  EXPECT_FALSE(conns[1]->am_choking);

  for (PeerConnection* c : conns) {
    peer_disconnect(c);
    c->remove();
  }
}

}  // namespace
}  // namespace ke::test
