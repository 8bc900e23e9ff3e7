/*
 * Checks the per-piece bookkeeping of a torrent: block sizes, priority classes taken from file
 * priorities, the path of a received block through the disk write and the hash check, blame and
 * bans for bad data, disk errors, endgame and availability counts. Each test builds a torrent with
 * the TorrentTest fixture and drives the functions directly or through receive_piece. It then lets
 * queued disk jobs finish with run_disk and checks counters, bitfields and partial-piece state,
 * most ending with expect_consistent. Calls out to the rest of the session go through
 * set_torrent_links; the lambdas capture nothing, so they count into static variables that each
 * test resets first.
 */
#include "session/piece_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "session/peer_record.h"
#include "session/torrent_status.h"
#include "tests/session/torrent_fixture.h"

namespace ke {
namespace {

using test::FileSpec;
using test::kPiece;

class PieceStateTest : public test::TorrentTest {};

// The top four bits of piece_info hold the priority class and the low twelve the availability
// count, as the availability test checks; class 15 marks a skipped piece.
uint8_t piece_class(const Torrent& t, uint32_t piece) {
  return t.piece_info[piece] >> 12;
}

TEST_F(PieceStateTest, BlockGeometry) {
  // 100 000 bytes in pieces of 40 000: the last piece holds 20 000.
  auto t = make({{"a.bin", 100000}}, 40000);
  // Blocks are 16 384 bytes except the last of a piece: piece 0 splits as 16 384 + 16 384 + 7 232
  // = 40 000, block 3 lies past its end and has length 0, and the short last piece splits as 16
  // 384 + 3 616.
  struct Case {
    uint32_t piece, block, length;
  } cases[] = {
      {0, 0, 16384}, {0, 1, 16384}, {0, 2, 7232}, {0, 3, 0}, {2, 0, 16384}, {2, 1, 3616},
  };
  for (const Case& c : cases)
    EXPECT_EQ(block_length(*t, c.piece, c.block), c.length) << c.piece << "/" << c.block;
  EXPECT_EQ(blocks_in_piece(*t, 0), 3u);
  EXPECT_EQ(blocks_in_piece(*t, 2), 2u);
  // start_partial sizes the new partial from the same geometry.
  EXPECT_EQ(start_partial(*t, 0)->num_blocks, 3u);
}

// From the cases, priorities 1, 2 and 3 give classes 12, 8 and 4, the first and last piece of each
// file get one less, and priority 0 gives 15. A piece shared by two files takes the lower class:
// in the second case piece 1 holds the last 3 616 bytes of skipped a and the start of b, so it
// gets b's boosted 7.
TEST_F(PieceStateTest, PriorityClassesFromFilePriorities) {
  struct Case {
    const char* what;
    std::vector<FileSpec> files;
    std::vector<uint8_t> classes;  // piece size 16 384
  } cases[] = {
      {"an empty file gives no piece a priority",
       {{"a", 40000, 0}, {"empty", 0, 3}, {"b", 40000, 0}},
       {15, 15, 15, 15, 15}},
      {"skipped end and normal start share a piece",
       {{"a", 20000, 0}, {"b", 30000, 2}},
       {15, 7, 8, 7}},
      {"skipped end and high start share a piece",
       {{"a", 20000, 0}, {"b", 30000, 3}},
       {15, 3, 4, 3}},
      {"two normal files: first and last pieces of each are boosted",
       {{"a", 40000, 2}, {"b", 60000, 2}},
       {7, 8, 7, 8, 8, 8, 7}},
      {"low file", {{"a", 50000, 1}}, {11, 12, 12, 11}},
  };
  for (const Case& c : cases) {
    auto t = make(c.files, 16384);
    ASSERT_EQ(t->num_pieces, c.classes.size()) << c.what;
    uint32_t skipped = 0;
    uint64_t skipped_bytes = 0;
    for (uint32_t i = 0; i < t->num_pieces; ++i) {
      EXPECT_EQ(piece_class(*t, i), c.classes[i]) << c.what << ", piece " << i;
      // A skipped piece must be neither wanted nor unstarted, and skipped_bytes sums piece_size,
      // which gives a short last piece its real length.
      const bool skip = c.classes[i] == 15;
      EXPECT_EQ(bit_test(t->wanted, i), !skip) << c.what << ", piece " << i;
      EXPECT_EQ(bit_test(t->unstarted, i), !skip) << c.what << ", piece " << i;
      skipped += skip;
      if (skip) skipped_bytes += piece_size(*t->storage, i);
    }
    EXPECT_EQ(t->num_skipped, skipped) << c.what;
    EXPECT_EQ(t->skipped_bytes, skipped_bytes) << c.what;
  }
}

TEST_F(PieceStateTest, SkippingAndUnskippingKeepsPartialAndVerifiedPieces) {
  auto t = make({{"a", 65536, 2}}, 16384);
  // Piece 0 is made verified by hand, with have, wanted, unstarted, num_have and done_bytes
  // changed together so the state still passes the consistency check at the end.
  bit_set(t->have, 0);
  bit_clear(t->wanted, 0);
  bit_clear(t->unstarted, 0);
  t->num_have = 1;
  t->done_bytes = 16384;
  // Piece 1 is started with no blocks yet, so afterwards it is neither unstarted nor counted as
  // skipped.
  start_partial(*t, 1);
  set_file_priority(*t->storage, 0, 0);
  recompute_piece_priorities(*t, true);
  EXPECT_EQ(t->num_skipped, 2u);        // pieces 2 and 3; the verified and the partial one are not
  EXPECT_TRUE(bit_test(t->wanted, 1));  // a partial piece of a skipped file is still finished
  EXPECT_FALSE(bit_test(t->wanted, 2));
  set_file_priority(*t->storage, 0, 2);
  // Endgame is set and interest_dirty cleared first so the test can see the recompute end endgame
  // and set interest_dirty when it unskips pieces.
  t->flags |= kFlagEndGame;
  t->interest_dirty = 0;
  recompute_piece_priorities(*t, true);
  EXPECT_EQ(t->num_skipped, 0u);
  EXPECT_TRUE(bit_test(t->unstarted, 2) && bit_test(t->wanted, 2));
  EXPECT_FALSE(bit_test(t->unstarted, 1));
  EXPECT_FALSE(t->flags & kFlagEndGame);
  EXPECT_EQ(t->interest_dirty, 1);
  expect_consistent(*t);
}

// Sends every block of `piece`: block j from sources[j], bad data where bad[j].
void receive_piece(Torrent& t, uint32_t piece, const std::vector<PeerRecord*>& sources,
                   const std::vector<bool>& bad = {}) {
  // A piece that is already partial is reused, so a retry after a hash failure fills the partial
  // that the failure reset.
  PartialPiece* pp = find_partial(t, piece);
  if (!pp) pp = start_partial(t, piece);
  for (uint32_t j = 0; j < pp->num_blocks; ++j) {
    // Each block is marked requested and taken out of unrequested, as a request would do, so the
    // counters match the block states before block_received runs.
    pp->block_state[j] |= kBlockRequested;
    --pp->unrequested;
    const bool corrupt = j < bad.size() && bad[j];
    // A fill byte of 'x' yields data that later fails the hash check, as the bad-piece test shows.
    void* data = test::TorrentTest::block_data(t, piece, j, corrupt ? 'x' : 0);
    // An ASSERT inside a void helper only returns from the helper; the calling test goes on.
    ASSERT_TRUE(block_received(t, piece, j, data, sources[j]));
  }
}

TEST_F(PieceStateTest, GoodPieceIsWrittenHashedAndVerified) {
  Torrent* t = add_to_list(make({{"a.bin", 100000}}, 65536), false);
  static std::vector<uint32_t> haves;
  haves.clear();
  TorrentLinks links;
  links.broadcast_have = [](Torrent&, uint32_t piece) { haves.push_back(piece); };
  set_torrent_links(links);
  PeerRecord a, b;
  // Piece 0 has four blocks of 16 384; a sends blocks 0 and 2 and holds one reference for each
  // block it sent.
  receive_piece(*t, 0, {&a, &b, &a, &b});
  // done_bytes and downloaded grow as blocks arrive, before anything is written or hashed.
  EXPECT_EQ(t->done_bytes, 65536u);
  EXPECT_EQ(t->downloaded, 65536u);
  EXPECT_EQ(a.refs, 2u);
  EXPECT_FALSE(t->flags & kFlagDataUnchanged);
  // A block that arrives twice is refused and left to the caller.
  void* dup = block_data(*t, 0, 1);
  EXPECT_FALSE(block_received(*t, 0, 1, dup, &a));
  mem_free(dup);
  expect_consistent(*t);

  // Only after the queued writes and the hash check finish is the piece marked have, its partial
  // dropped, every source reference released and broadcast_have called.
  run_disk();
  EXPECT_TRUE(bit_test(t->have, 0));
  EXPECT_EQ(t->num_have, 1u);
  EXPECT_TRUE(t->partials.empty());
  EXPECT_EQ(a.refs + b.refs, 0u);
  EXPECT_EQ(haves, std::vector<uint32_t>{0});
  // The first piece on disk matches the expected content, so each block went to its own offset.
  EXPECT_EQ(tmp.read("a.bin").substr(0, 65536), content(0, 65536));
  EXPECT_EQ(t->hashfails, 0u);
  expect_consistent(*t);
}

TEST_F(PieceStateTest, BadPieceBlamesEachSenderOnceAndStartsOver) {
  Torrent* t = add_to_list(make({{"a.bin", 100000}}, 65536), false);
  static int closed = 0;
  closed = 0;
  TorrentLinks links;
  links.close_peer = [](Torrent&, PeerRecord*) { ++closed; };
  set_torrent_links(links);
  PeerRecord a, b;
  // a sends blocks 0, 1 and 3, and b sends the corrupt block 2.
  receive_piece(*t, 0, {&a, &a, &b, &a}, {false, false, true, false});
  run_disk();

  // a is blamed once for the piece even though it sent three blocks, just like b; the whole 65
  // 536-byte piece counts as wasted and leaves done_bytes.
  EXPECT_EQ(a.hashfails, 1u);
  EXPECT_EQ(b.hashfails, 1u);
  EXPECT_EQ(t->hashfails, 1u);
  EXPECT_EQ(t->wasted, 65536u);
  EXPECT_EQ(t->done_bytes, 0u);
  EXPECT_EQ(t->num_have, 0u);
  EXPECT_TRUE(bit_test(t->wanted, 0));
  ASSERT_EQ(t->partials.size(), 1u);
  const PartialPiece* pp = t->partials[0];
  // The failed piece is reset rather than dropped: every block is unrequested and unwritten again,
  // with no state bits and no source.
  EXPECT_EQ(pp->unrequested, 4u);
  EXPECT_EQ(pp->unwritten, 4u);
  for (uint32_t j = 0; j < 4; ++j) {
    EXPECT_EQ(pp->block_state[j], 0);
    EXPECT_EQ(pp->block_source[j], nullptr);
  }
  EXPECT_EQ(a.refs + b.refs, 0u);
  EXPECT_EQ(closed, 0);
  expect_consistent(*t);

  // The same record is blamed for four more failed pieces, then a sixth bans it.
  for (uint32_t fail = 2; fail <= 6; ++fail) {
    // Only a sends, so each failure blames a alone; it is banned at its sixth, and close_peer runs
    // once in all.
    receive_piece(*t, 0, {&a, &a, &a, &a}, {true, false, false, false});
    run_disk();
    EXPECT_EQ(a.hashfails, fail);
    EXPECT_EQ(a.banned, fail == 6) << "after failure " << fail;
  }
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(b.banned);

  // Good data for the piece still completes it.
  receive_piece(*t, 0, {&b, &b, &b, &b});
  run_disk();
  EXPECT_TRUE(bit_test(t->have, 0));
  expect_consistent(*t);
}

TEST_F(PieceStateTest, LastWantedPieceCompletesTorrentWithSkippedFiles) {
  Torrent* t = add_to_list(make({{"a", 32768, 2}, {"b", 32768, 0}}, 16384), false);
  static int completed = 0, seeds_closed = 0;
  completed = seeds_closed = 0;
  TorrentLinks links;
  links.notify_complete = [](Torrent&) { ++completed; };
  links.close_seeds = [](Torrent&) { ++seeds_closed; };
  set_torrent_links(links);
  // A queue place is given so the test can see completion set it back to -1.
  t->queue_order = 1;
  PeerRecord a;
  // Pieces of 16 384 bytes hold one block, so one source is enough; file b has priority 0, so
  // pieces 2 and 3 are skipped.
  receive_piece(*t, 0, {&a});
  run_disk();
  EXPECT_EQ(completed, 0);
  receive_piece(*t, 1, {&a});
  run_disk();
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(seeds_closed, 1);
  EXPECT_EQ(t->num_have + t->num_skipped, t->num_pieces);
  EXPECT_EQ(t->queue_order, -1);
  // Skipped pieces count as done, so progress reaches 1000 per mille with half the data.
  EXPECT_EQ(progress_permille(*t), 1000u);
  EXPECT_TRUE(t->storage->files[0].complete);
  expect_consistent(*t);
}

// Fails the first write or the first read, lets every other call through.
class FailFirst : public StorageFileOps {
 public:
  explicit FailFirst(bool reads) : reads_(reads) {}
  // In write mode the first write returns kErrDiskFull; failed_ then sends every later call to the
  // base operations.
  int write_at(FileHandle h, const void* buffer, size_t n, uint64_t offset) override {
    if (!reads_ && !failed_) {
      failed_ = true;
      return kErrDiskFull;
    }
    return StorageFileOps::write_at(h, buffer, n, offset);
  }
  int read_at(FileHandle h, void* buffer, size_t n, uint64_t offset) override {
    if (reads_ && !failed_) {
      failed_ = true;
      return kErrIoDevice;
    }
    return StorageFileOps::read_at(h, buffer, n, offset);
  }

 private:
  bool reads_;
  bool failed_ = false;
};

TEST_F(PieceStateTest, DiskErrorResetsThePieceAndStopsTheTorrent) {
  struct Case {
    const char* what;
    bool reads;
    uint32_t wasted;  // a whole piece that cannot be read back is thrown away
  };
  const Case cases[] = {{"write fails", false, 0}, {"hash read fails", true, 32768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made complete, then stripped of piece 1, the torrent holds one verified piece on disk beside
    // the one being fetched.
    Torrent* t = add_to_list(make({{c.reads ? "r.bin" : "w.bin", 65536}}, 32768), true);
    // Start from a torrent that needs piece 1 only.
    bit_clear(t->have, 1);
    bit_set(t->wanted, 1);
    bit_set(t->unstarted, 1);
    t->num_have = 1;
    t->done_bytes = 32768;
    t->state = kStateRunning | kStateChecked | kStateQueued;
    FailFirst ops(c.reads);
    // The fake stays in place only until run_disk is done and is reset before ops leaves scope.
    set_storage_file_ops(&ops);
    PeerRecord a;
    receive_piece(*t, 1, {&a, &a});
    run_disk();
    set_storage_file_ops(nullptr);

    EXPECT_EQ(t->num_have, 1u);
    EXPECT_FALSE(bit_test(t->have, 1));
    EXPECT_EQ(t->done_bytes, 32768u);  // only the verified piece
    EXPECT_EQ(t->wasted, c.wasted);
    EXPECT_EQ(t->hashfails, 0u);
    ASSERT_EQ(t->partials.size(), 1u);
    // The piece is reset as after a hash failure, with both blocks to fetch again and references
    // released, but hashfails stays 0.
    EXPECT_EQ(t->partials[0]->unwritten, 2u);
    EXPECT_EQ(t->partials[0]->unrequested, 2u);
    EXPECT_EQ(a.refs, 0u);
    EXPECT_TRUE(bit_test(t->wanted, 1));
    EXPECT_TRUE(t->state & kStateError);
    EXPECT_FALSE(t->state & kStateRunning);
    EXPECT_FALSE(t->error_text.empty());
    expect_consistent(*t);
  }
}

TEST_F(PieceStateTest, BlocksRestoredAsWrittenMustCarryTheReceivedBit) {
  // Block 0 of piece 0 restored as already on disk: requested and written, attributed to a
  // placeholder record, with or without its bytes in done_bytes.
  struct Case {
    const char* what;
    uint8_t bits;
    bool counted;
    bool consistent;
  };
  const Case cases[] = {
      {"received bit missing", kBlockRequested | kBlockWritten, true, false},
      {"received bit and bytes missing", kBlockRequested | kBlockWritten, false, false},
      {"all three bits", kBlockRequested | kBlockReceived | kBlockWritten, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Torrent* t = add_to_list(make({{"r" + std::to_string(n++), 65536}}, 32768), false);
    PeerRecord placeholder;
    PartialPiece* pp = start_partial(*t, 0);
    // The bits are set directly instead of through block_received; the source takes a reference
    // and both counters drop by one, as for a received block.
    pp->block_state[0] = c.bits;
    pp->block_source[0] = &placeholder;
    peer_acquire(&placeholder);
    --pp->unrequested;
    --pp->unwritten;
    if (c.counted) t->done_bytes += block_length(*t, 0, 0);
    const char* why = "";
    // why names the first rule broken; a written block without kBlockReceived fails whether or not
    // its bytes are in done_bytes.
    EXPECT_EQ(piece_state_check(*t, &why), c.consistent);
    if (!c.consistent) {
      EXPECT_STREQ(why, "written block not received");
    } else {
      // A second copy of the restored block is refused; the piece still lacks one block.
      void* dup = block_data(*t, 0, 0);
      EXPECT_FALSE(block_received(*t, 0, 0, dup, nullptr));
      mem_free(dup);
      run_disk();
      EXPECT_EQ(pp->unwritten, 1u);
      expect_consistent(*t);
    }
    // The partial points to the local placeholder, so it is dropped before the next case.
    drop_partials(*t);
  }
}

TEST_F(PieceStateTest, WithdrawingBlocksInAndOutOfEndgame) {
  Torrent* t = add_to_list(make({{"a", 49152}}, 49152), false);  // one piece of three blocks
  static int outstanding = 0;
  TorrentLinks links;
  links.count_outstanding = [](Torrent&, uint32_t, uint32_t) { return outstanding; };
  set_torrent_links(links);
  PartialPiece* pp = start_partial(*t, 0);
  // With all three blocks requested and the piece not wanted nothing is left to ask for, so
  // endgame is due, and entering it makes the piece wanted again.
  for (uint32_t j = 0; j < 3; ++j) pp->block_state[j] = kBlockRequested;
  pp->unrequested = 0;
  bit_clear(t->wanted, 0);
  EXPECT_TRUE(endgame_due(*t));
  enter_endgame(*t);
  EXPECT_TRUE(t->flags & kFlagEndGame);
  EXPECT_TRUE(bit_test(t->wanted, 0));
  bit_clear(t->wanted, 0);

  // Each case sets block 1's bits and what count_outstanding returns, then withdraws one request.
  // With 2 the block loses only kBlockPicked; with 1 it loses kBlockEndgame too; with 0 it goes
  // back to unrequested, keeping only kBlockLateOk when late_ok is set, which makes the piece
  // wanted and ends endgame. A received block is left as it is.
  struct Case {
    uint8_t before;
    int outstanding;
    bool late_ok;
    uint8_t after;
    bool unrequested;
  } cases[] = {
      {kBlockRequested | kBlockEndgame | kBlockPicked, 2, false, kBlockRequested | kBlockEndgame,
       false},
      {kBlockRequested | kBlockEndgame | kBlockPicked, 1, false, kBlockRequested, false},
      {kBlockRequested | kBlockEndgame, 0, true, kBlockLateOk, true},
      {kBlockRequested | kBlockReceived, 0, false, kBlockRequested | kBlockReceived, false},
      {kBlockRequested, 0, false, 0, true},
  };
  for (const Case& c : cases) {
    // Each case starts from no unrequested block, endgame on and the piece not wanted, so nothing
    // carries over from the case before.
    pp->block_state[1] = c.before;
    pp->unrequested = 0;
    t->flags |= kFlagEndGame;
    bit_clear(t->wanted, 0);
    outstanding = c.outstanding;
    block_withdrawn(*t, 0, 1, c.late_ok);
    EXPECT_EQ(pp->block_state[1], c.after) << int(c.before) << "/" << c.outstanding;
    EXPECT_EQ(pp->unrequested, c.unrequested ? 1u : 0u);
    EXPECT_EQ(bit_test(t->wanted, 0), c.unrequested);
    EXPECT_EQ((t->flags & kFlagEndGame) == 0, c.unrequested);
  }
  EXPECT_FALSE(endgame_due(*t));  // a block is unrequested again

  // The withdrawn block arrives late after all: it is not asked for again.
  t->flags &= uint8_t(~kFlagEndGame);
  // After the last case block 1 has no bits and counts as unrequested; block_received still takes
  // it and removes it from that count, so the piece is no longer wanted and endgame is due again.
  ASSERT_TRUE(block_received(*t, 0, 1, block_data(*t, 0, 1), nullptr));
  EXPECT_EQ(pp->unrequested, 0u);
  EXPECT_FALSE(bit_test(t->wanted, 0));
  EXPECT_TRUE(endgame_due(*t));
  expect_consistent(*t);
}

TEST_F(PieceStateTest, EndgameIsDueOnlyWhenEverythingIsRequested) {
  auto t = make({{"a", 65536}}, 32768);
  EXPECT_FALSE(endgame_due(*t));  // nothing partial
  // Piece 0 fully requested while piece 1 is untouched still leaves work to ask for.
  PartialPiece* p0 = start_partial(*t, 0);
  p0->block_state[0] = p0->block_state[1] = kBlockRequested;
  p0->unrequested = 0;
  EXPECT_FALSE(endgame_due(*t));  // piece 1 not started
  PartialPiece* p1 = start_partial(*t, 1);
  p1->block_state[0] = kBlockRequested | kBlockReceived | kBlockWritten;
  p1->block_state[1] = kBlockRequested | kBlockReceived;
  p1->unrequested = 0;
  p1->unwritten = 1;
  EXPECT_TRUE(endgame_due(*t));
  // Both pieces are made unwanted first so the test sees which ones enter_endgame makes wanted:
  // piece 0 still has blocks in flight, piece 1 has none.
  bit_clear(t->wanted, 0);
  bit_clear(t->wanted, 1);
  enter_endgame(*t);
  EXPECT_TRUE(bit_test(t->wanted, 0));
  EXPECT_FALSE(bit_test(t->wanted, 1));  // every block arrived; only its write is pending
}

TEST_F(PieceStateTest, AvailabilityCountsKeepTheClass) {
  auto t = make({{"a", 10 * kPiece}}, 16384);  // ten pieces
  const uint16_t class_of_0 = t->piece_info[0] & 0xF000;
  const uint8_t all[2] = {0xFF, 0xFF};  // bits 10..15 are beyond the pieces
  // Two full bitfields raise every piece to 2 and add_have takes piece 3 to 3; the single byte
  // 0x01 then lowers piece 0 to 1, so a byte's lowest bit stands for its first piece here.
  add_availability(*t, all, 2, +1);
  add_availability(*t, all, 2, +1);
  add_have(*t, 3);
  add_have(*t, 10);  // ignored
  const uint8_t first[1] = {0x01};
  add_availability(*t, first, 1, -1);
  EXPECT_EQ(t->piece_info[0] & 0x0FFF, 1);
  EXPECT_EQ(t->piece_info[3] & 0x0FFF, 3);
  EXPECT_EQ(t->piece_info[9] & 0x0FFF, 2);
  EXPECT_EQ(t->piece_info[0] & 0xF000, class_of_0);
  // Two more full decrements take piece 0 from 1 to 0 and then leave it there.
  add_availability(*t, all, 2, -1);
  add_availability(*t, all, 2, -1);
  EXPECT_EQ(t->piece_info[0] & 0x0FFF, 0);  // never below zero
}

}  // namespace
}  // namespace ke
