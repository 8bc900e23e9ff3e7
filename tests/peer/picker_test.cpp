#include "peer/picker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/random.h"
#include "tests/session/torrent_fixture.h"

namespace ke {
namespace {

using test::kPiece;

constexpr uint16_t info(uint16_t cls, uint16_t avail) {
  return uint16_t(cls << 12 | avail);
}

class PickerTest : public test::TorrentTest {
 protected:
  void SetUp() override {
    TorrentTest::SetUp();
    const uint32_t key[] = {9, 5, 2026};
    random_seed_key(key, 3);
    g_settings.bt_few_pieces_thres = 0;  // rarest first from the first piece unless a test says
  }

  // A torrent of `pieces` pieces of `blocks` blocks each (the last piece `last_bytes` long
  // when given), every piece of class 8 with no availability.
  std::unique_ptr<Torrent> torrent(uint32_t pieces, uint32_t blocks, uint64_t last_bytes = 0) {
    const uint32_t plen = uint32_t(blocks * kPiece);
    auto t =
        make({{"a.bin", uint64_t(pieces - 1) * plen + (last_bytes ? last_bytes : plen)}}, plen);
    for (uint16_t& v : t->piece_info) v = info(8, 0);
    return t;
  }

  // The same with the given piece_info per piece.
  std::unique_ptr<Torrent> torrent(const std::vector<uint16_t>& infos, uint32_t blocks) {
    auto t = torrent(uint32_t(infos.size()), blocks);
    for (size_t i = 0; i < infos.size(); ++i) t->piece_info[i] = infos[i];
    return t;
  }

  // The pieces of the requests one pick_blocks of up to max writes, in order.
  static std::vector<uint32_t> picked_pieces(Torrent& t, const std::vector<uint8_t>& bits,
                                             int max) {
    std::vector<OutRequest> out(static_cast<size_t>(max));
    const int n = pick_blocks(t, bits.data(), out.data(), max);
    std::vector<uint32_t> got;
    for (int i = 0; i < n; ++i) got.push_back(out[size_t(i)].piece);
    return got;
  }

  // A peer's bitfield holding the given pieces (all pieces when empty).
  static std::vector<uint8_t> peer(const Torrent& t, std::vector<uint32_t> pieces = {}) {
    std::vector<uint8_t> b((t.num_pieces + 31) / 8, 0);
    if (pieces.empty())
      for (uint32_t i = 0; i < t.num_pieces; ++i) pieces.push_back(i);
    for (uint32_t i : pieces) b[i >> 3] |= uint8_t(1u << (i & 7));
    return b;
  }

  // A verified piece, kept consistent with the piece state's counters.
  static void mark_have(Torrent& t, uint32_t piece) {
    bit_set(t.have, piece);
    bit_clear(t.wanted, piece);
    bit_clear(t.unstarted, piece);
    ++t.num_have;
    t.done_bytes += block_length(t, piece, 0) * blocks_in_piece(t, piece);
  }

  // The piece that a one-block pick starts, drawn `draws` times from the same state; counts
  // per piece.
  static std::vector<int> new_piece_counts(Torrent& t, const std::vector<uint8_t>& bits,
                                           int draws) {
    std::vector<int> counts(t.num_pieces, 0);
    for (int i = 0; i < draws; ++i) {
      OutRequest r;
      if (pick_blocks(t, bits.data(), &r, 1) == 1) ++counts[r.piece];
      drop_partials(t);  // back to unstarted for the next draw
    }
    return counts;
  }
};

TEST_F(PickerTest, AssignBlocksTakesBlocksInOrderAndUnwantsAFullyRequestedPiece) {
  // Three pieces of three blocks; the last piece holds 20 000 bytes (blocks of 16 384, 3 616).
  for (bool endgame : {false, true}) {
    auto t = torrent(3, 3, 20000);
    if (endgame) t->flags |= kFlagEndGame;
    PartialPiece* pp = start_partial(*t, 2);
    pp->block_state[0] |= kBlockRequested;  // already asked of another peer
    --pp->unrequested;
    t->interest_dirty = 0;
    OutRequest out[4];
    ASSERT_EQ(assign_blocks(*t, pp, out, 4), 1);
    EXPECT_EQ(out[0].piece, 2u);
    EXPECT_EQ(out[0].block, 1u);
    EXPECT_EQ(out[0].offset, 16384u);
    EXPECT_EQ(out[0].length, 3616u);
    EXPECT_EQ(pp->unrequested, 0u);
    EXPECT_EQ(bit_test(t->wanted, 2), endgame) << endgame;
    EXPECT_EQ(t->interest_dirty, endgame ? 0 : 1);
    EXPECT_EQ(assign_blocks(*t, pp, out, 4), 0);
    expect_consistent(*t);
  }
  // max stops the walk; the piece stays wanted while blocks are left.
  auto t = torrent(2, 3);
  PartialPiece* pp = start_partial(*t, 0);
  OutRequest out[3];
  ASSERT_EQ(assign_blocks(*t, pp, out, 2), 2);
  EXPECT_EQ(out[1].block, 1u);
  EXPECT_EQ(out[1].offset, 16384u);
  EXPECT_EQ(out[1].length, 16384u);
  EXPECT_EQ(pp->unrequested, 1u);
  EXPECT_TRUE(bit_test(t->wanted, 0));
}

TEST_F(PickerTest, PartialPiecesComeFirstBestInfoThenEarliest) {
  struct Case {
    const char* what;
    std::vector<uint16_t> infos;     // per piece
    std::vector<uint32_t> partials;  // started in this order
    std::vector<uint32_t> peer_has;  // empty: everything
    int max;
    std::vector<uint32_t> want;  // pieces of the requests, in order
  } cases[] = {
      {"a normal partial piece before a high-priority new one",
       {info(8, 5), info(4, 1), info(8, 5)},
       {0},
       {},
       4,
       {0, 0, 1, 1}},
      {"the better partial piece first",
       {info(8, 1), info(8, 2), info(4, 9)},
       {1, 0, 2},
       {},
       4,
       {2, 2, 0, 0}},
      {"equal partial pieces in the order they were started",
       {info(8, 3), info(8, 3), info(8, 3)},
       {2, 0},
       {},
       3,
       {2, 2, 0}},
      {"a partial piece the peer lacks is passed over",
       {info(8, 0), info(8, 9), info(8, 5)},
       {0},
       {1, 2},
       3,
       {2, 2, 1}},
  };
  for (const Case& c : cases) {
    auto t = torrent(c.infos, 2);
    for (uint32_t p : c.partials) start_partial(*t, p);
    EXPECT_EQ(picked_pieces(*t, peer(*t, c.peer_has), c.max), c.want) << c.what;
    expect_consistent(*t);
  }
}

TEST_F(PickerTest, NewPiecesByClassThenRarity) {
  struct Case {
    const char* what;
    std::vector<uint16_t> infos;
    std::vector<uint32_t> have;      // verified already
    std::vector<uint32_t> peer_has;  // empty: everything
    std::vector<uint32_t> want;      // pieces started, one block each
  } cases[] = {
      {"rarest first", {info(8, 7), info(8, 2), info(8, 4)}, {}, {}, {1, 2, 0}},
      {"class before rarity", {info(8, 1), info(4, 30), info(12, 0)}, {}, {}, {1, 0, 2}},
      {"only what the peer has", {info(8, 1), info(8, 2), info(8, 3)}, {}, {2, 0}, {0, 2}},
      {"verified pieces are not asked for", {info(8, 1), info(8, 2)}, {0}, {}, {1}},
      {"a peer with nothing we want gets nothing", {info(8, 1), info(8, 2)}, {1}, {1}, {}},
      {"more pieces than one byte of the bitfield",
       {info(8, 5), info(8, 5), info(8, 5), info(8, 5), info(8, 5), info(8, 5), info(8, 5),
        info(8, 5), info(8, 5), info(8, 3), info(8, 4)},
       {},
       {10, 9},
       {9, 10}},
  };
  for (const Case& c : cases) {
    auto t = torrent(c.infos, 1);
    for (uint32_t p : c.have) mark_have(*t, p);
    EXPECT_EQ(picked_pieces(*t, peer(*t, c.peer_has), 16), c.want) << c.what;
    if (c.want.empty()) {
      EXPECT_TRUE(t->partials.empty()) << c.what;
    }
    expect_consistent(*t);
  }
}

TEST_F(PickerTest, TiesAndFewPiecesAreDrawnAtRandom) {
  // Pieces 0 and 1 tie on everything; piece 2 (availability 1) and 3 (availability 10)
  // tie only while the torrent has fewer than bt.few_pieces_thres pieces; pieces 4.. are
  // verified and serve to set that count.
  struct Case {
    const char* what;
    uint8_t threshold;
    uint32_t verified;
    std::vector<uint32_t> peer_has;
    std::vector<uint32_t> expect_share;  // per cent of draws of pieces 0..3, within 10
  } cases[] = {
      {"equal pieces", 0, 0, {0, 1}, {50, 50, 0, 0}},
      {"few pieces: rarity ignored", 4, 3, {2, 3}, {0, 0, 50, 50}},
      {"enough pieces: the rarer always", 4, 4, {2, 3}, {0, 0, 100, 0}},
      {"few pieces still prefer the class", 4, 0, {0, 3}, {100, 0, 0, 0}},
  };
  constexpr int kDraws = 2000;
  for (const Case& c : cases) {
    auto t = torrent(10, 1);
    t->piece_info[0] = t->piece_info[1] = info(7, 3);
    t->piece_info[2] = info(8, 1);
    t->piece_info[3] = info(8, 10);
    for (uint32_t i = 0; i < c.verified; ++i) mark_have(*t, 4 + i);
    g_settings.bt_few_pieces_thres = c.threshold;
    const auto counts = new_piece_counts(*t, peer(*t, c.peer_has), kDraws);
    for (uint32_t p = 0; p < 4; ++p) {
      const int share = counts[p] * 100 / kDraws;
      EXPECT_NEAR(share, int(c.expect_share[p]), 10) << c.what << ", piece " << p;
    }
    expect_consistent(*t);
  }
}

class EndgameTest : public PickerTest {
 protected:
  // Two pieces of two blocks, all requested, block 0/0 received: endgame with the open
  // blocks 0/1, 1/0 and 1/1.
  void SetUp() override {
    PickerTest::SetUp();
    t = torrent(2, 2);
    all = peer(*t);
    OutRequest out[8];
    ASSERT_EQ(pick_blocks(*t, all.data(), out, 8), 4);
    ASSERT_TRUE(endgame_due(*t));
    enter_endgame(*t);
    ASSERT_TRUE(block_received(*t, 0, 0, block_data(*t, 0, 0), nullptr));
  }
  void TearDown() override {
    PickerTest::TearDown();  // drops the queued writes before their storage goes
    t.reset();
  }
  // The endgame request a peer gets through pick_blocks, as {piece, block}, {9, 9} for none.
  std::pair<uint32_t, uint32_t> ask(const std::vector<uint8_t>& bits) {
    OutRequest out[4];
    const int n = pick_blocks(*t, bits.data(), out, 4);
    EXPECT_LE(n, 1);
    return n ? std::pair{out[0].piece, out[0].block} : std::pair{9u, 9u};
  }
  std::unique_ptr<Torrent> t;
  std::vector<uint8_t> all;
};

TEST_F(EndgameTest, RoundsHandOutEachOpenBlockOnceThenStartOver) {
  using P = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(ask(all), (P{0, 1}));
  EXPECT_EQ(ask(all), (P{1, 0}));
  EXPECT_EQ(ask(all), (P{1, 1}));
  const uint8_t marked = kBlockRequested | kBlockEndgame | kBlockPicked;
  EXPECT_EQ(find_partial(*t, 1)->block_state[0], marked);
  // Everything is marked: one piece, drawn at random, starts a new round.
  int restarts[2] = {0, 0};
  std::vector<uint8_t> saved[2];
  for (uint32_t p = 0; p < 2; ++p) {
    PartialPiece* pp = find_partial(*t, p);
    saved[p].assign(pp->block_state, pp->block_state + pp->num_blocks);
  }
  for (int i = 0; i < 400; ++i) {
    const P got = ask(all);
    ASSERT_TRUE(got == (P{0, 1}) || got == (P{1, 0})) << got.first << "/" << got.second;
    ++restarts[got.first];
    // The other piece keeps its marks.
    const PartialPiece* other = find_partial(*t, 1 - got.first);
    EXPECT_TRUE(other->block_state[other->num_blocks - 1] & kBlockPicked);
    for (uint32_t p = 0; p < 2; ++p)
      std::memcpy(find_partial(*t, p)->block_state, saved[p].data(), saved[p].size());
  }
  EXPECT_GT(restarts[0], 120);
  EXPECT_GT(restarts[1], 120);
  expect_consistent(*t);
}

TEST_F(EndgameTest, PeersGetOnlyWhatTheyHaveAndTheBestPieceFirst) {
  using P = std::pair<uint32_t, uint32_t>;
  t->piece_info[1] = info(4, 0);
  EXPECT_EQ(ask(all), (P{1, 0}));  // the better piece first
  EXPECT_EQ(ask(peer(*t, {0})), (P{0, 1}));
  EXPECT_EQ(ask(peer(*t, {0})), (P{0, 1}));  // its only candidate starts a new round
  // Once every block of the peer's pieces has arrived, it gets nothing.
  ASSERT_TRUE(block_received(*t, 0, 1, block_data(*t, 0, 1), nullptr));
  EXPECT_EQ(ask(peer(*t, {0})), (P{9, 9}));
  EXPECT_EQ(ask(all), (P{1, 1}));
  expect_consistent(*t);
}

}  // namespace
}  // namespace ke
