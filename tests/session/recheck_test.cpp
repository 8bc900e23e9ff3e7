#include "session/recheck.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/files.h"
#include "foundation/ui_strings.h"
#include "net/error_text.h"
#include "platform/error.h"
#include "session/torrent_status.h"
#include "tests/fuzz/compact_sequence.h"
#include "tests/session/torrent_fixture.h"

namespace ke {
namespace {

using test::FileSpec;
using test::kPiece;

class RecheckTest : public test::TorrentTest {
 public:
  // Runs the check on the real disk thread the way a caller without a network thread does.
  void check_on_disk_thread(Torrent& t, bool force) {
    disk_start();
    if (force)
      force_start(t);
    else
      recheck(t);
    engine_unlock();  // the pump takes the lock around each collection
    int rounds = 0;
    while (recheck_pump(50) && ++rounds < 20000) {
    }
    engine_lock();
    disk_stop();
    ASSERT_LT(rounds, 20000) << "the check does not end";
  }

  // A torrent with compact allocation whose last piece is 100 bytes.
  Torrent* compact_torrent(uint32_t full_pieces) {
    Torrent* t = add_to_list(make({{"c.bin", full_pieces * kPiece + 100}}, 16384), false);
    EXPECT_TRUE(compact_init_empty(*t->storage));
    return t;
  }
  // Piece p's data arrives: written through the slot maps as a download writes it.
  int write_piece(Torrent& t, uint32_t p) {
    const uint32_t n = piece_size(*t.storage, p);
    std::string d = content(uint64_t(p) * kPiece, n);
    return map_and_io(*t.storage, d.data(), uint64_t(p) * kPiece, n, kIoWrite);
  }
  void recheck_here(Torrent& t) {
    recheck(t);
    run_disk();
    ASSERT_EQ(t.state & (kStateChecking | kStateError), 0) << "the check failed";
  }
};

TEST_F(RecheckTest, FindsGoodPiecesDamagedOnesAndMissingFiles) {
  // Pieces of 16 384: a.bin holds pieces 0-4 (the fifth shared with b.bin), b.bin 4-9.
  Torrent* t = add_to_list(make({{"a.bin", 70000}, {"b.bin", 90000}}, 16384), false);
  write_all(*t);
  std::string a = tmp.read("T/a.bin");
  a[16384 + 5] ^= 1;  // piece 1 damaged
  tmp.write("T/a.bin", a);
  ASSERT_TRUE(delete_file(tmp.wfile("T/b.bin")));  // pieces 4-9 missing
  check_on_disk_thread(*t, false);

  EXPECT_EQ(t->state & (kStateChecking | kStateError), 0);
  EXPECT_TRUE(t->state & kStateChecked);
  EXPECT_EQ(t->num_have, 3u);  // 0, 2, 3
  for (uint32_t i = 0; i < t->num_pieces; ++i) {
    const bool good = i == 0 || i == 2 || i == 3;
    EXPECT_EQ(bit_test(t->have, i), good) << i;
    EXPECT_EQ(bit_test(t->unstarted, i), !good) << i;
  }
  EXPECT_EQ(t->done_bytes, 3 * kPiece);
  EXPECT_FALSE(uses_compact(*t->storage));
  EXPECT_EQ(checking_active, nullptr);
  const RecheckProgress p = recheck_progress(*t);
  EXPECT_EQ(p.checked, t->num_pieces);
  expect_consistent(*t);
}

TEST_F(RecheckTest, ForceStartRunsAfterTheCheckAndTorrentsTakeTurns) {
  auto one = make({{"one.bin", 40 * kPiece}}, 16384);
  auto two = make({{"two.bin", 50000}}, 16384);
  write_all(*one);
  write_all(*two);
  Torrent* first = add_to_list(std::move(one), false);
  Torrent* second = add_to_list(std::move(two), false);
  EXPECT_FALSE(first->state & kStateChecked);  // its file exists: it must be checked
  recheck(*first);
  force_start(*second);
  EXPECT_EQ(checking_active, first);
  EXPECT_EQ(first->check_jobs, kRecheckJobs);
  EXPECT_EQ(second->state, kStateChecking | kStateStartAfterCheck);
  EXPECT_EQ(second->check_next, 0u);
  EXPECT_EQ(status_text(*second), u"Checked 0.0%");
  check_on_disk_thread(*first, false);  // already checking: only pumps

  EXPECT_EQ(first->state, kStateChecked);
  EXPECT_EQ(first->num_have, first->num_pieces);
  EXPECT_EQ(second->state, kStateRunning | kStateChecked);
  EXPECT_EQ(second->num_have, second->num_pieces);
  EXPECT_EQ(status_text(*second), u"Seeding [F]");
}

TEST_F(RecheckTest, OutOfPlaceDataSwitchesToCompactAllocation) {
  // Twelve pieces; slot 3 holds piece 9's data, slot 9 holds nothing useful.
  Torrent* t = add_to_list(make({{"c.bin", 12 * kPiece}}, 16384), false);
  std::string data = content(0, 12 * kPiece);
  data.replace(3 * kPiece, 16384, content(9 * kPiece, 16384));
  data.replace(9 * kPiece, 16384, std::string(16384, 'z'));
  tmp.write("c.bin", data);
  check_on_disk_thread(*t, false);

  const FileStorage& st = *t->storage;
  ASSERT_TRUE(uses_compact(st));
  EXPECT_EQ(st.slot_to_piece[3], 9);
  EXPECT_EQ(st.piece_to_slot[9], 3);
  EXPECT_EQ(st.piece_to_slot[3], kNoSlot);
  EXPECT_EQ(st.slot_to_piece[9], kNoSlot);
  EXPECT_EQ(st.slot_to_piece[5], 5);
  EXPECT_FALSE(bit_test(t->have, 3));
  EXPECT_TRUE(bit_test(t->have, 9));
  EXPECT_EQ(t->num_have, 11u);
  expect_consistent(*t);
}

TEST_F(RecheckTest, VerifiedPieceWithoutASlotIsNotKeptVerified) {
  // Saved state says every piece is verified, but the slot map places piece 2 nowhere, and
  // slot 2 holds no good data: nothing on disk vouches for piece 2.
  Torrent* t = add_to_list(make({{"m.bin", 4 * kPiece}}, 16384), true);
  write_all(*t);
  std::string data = tmp.read("m.bin");
  data[2 * kPiece] ^= 1;
  tmp.write("m.bin", data);
  t->state = kStateChecked;
  const std::string map = {0, 0, 1, 0, char(0xFF), char(0xFF), 3, 0};
  ASSERT_TRUE(load_slot_map(*t->storage, map.data(), map.size()));
  check_on_disk_thread(*t, false);
  EXPECT_FALSE(bit_test(t->have, 2));
  EXPECT_EQ(t->num_have, 3u);
  EXPECT_EQ(t->done_bytes, 3 * kPiece);
  expect_consistent(*t);
}

TEST_F(RecheckTest, ShortLastPieceInAFullSizeSlotStaysVerified) {
  // Pieces 0 and 2 arrive in that order: piece 2 (100 bytes) lies at the start of slot 1,
  // and the file ends right after it.
  Torrent* t = compact_torrent(2);
  ASSERT_EQ(write_piece(*t, 0), 0);
  ASSERT_EQ(write_piece(*t, 2), 0);
  ASSERT_EQ(t->storage->piece_to_slot[2], 1);
  recheck_here(*t);
  EXPECT_TRUE(bit_test(t->have, 0));
  EXPECT_TRUE(bit_test(t->have, 2));
  EXPECT_EQ(t->storage->slot_to_piece[1], 2);
  expect_consistent(*t);
}

TEST_F(RecheckTest, CompactAllocationAfterARecheckThatFreedASlot) {
  // Pieces 2, 3, 1 arrive: slot 0 holds piece 1, slot 1 the short piece 3, slot 2 piece 2,
  // and allocation goes on from slot 2. The recheck finds slot 1 damaged and frees it; the
  // next allocation must take slot 1 and never move a full piece into the short slot 3.
  Torrent* t = compact_torrent(3);
  for (uint32_t p : {2u, 3u, 1u}) ASSERT_EQ(write_piece(*t, p), 0);
  ASSERT_EQ(t->storage->slot_to_piece[1], 3);
  std::string data = tmp.read("c.bin");
  data[kPiece + 5] ^= 1;
  tmp.write("c.bin", data);
  recheck_here(*t);
  ASSERT_EQ(t->num_have, 2u);  // 1 and 2

  EXPECT_EQ(write_piece(*t, 0), 0);
  EXPECT_EQ(write_piece(*t, 3), 0);
  recheck_here(*t);
  EXPECT_EQ(t->num_have, 4u);
  for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(t->storage->piece_to_slot[p], p);
  expect_consistent(*t);
}

TEST_F(RecheckTest, RecheckUnverifiesPiecesWhoseDataChanged) {
  Torrent* t = add_to_list(make({{"s.bin", 5 * kPiece}}, 16384), true);
  write_all(*t);
  t->state = kStateChecked;
  std::string data = tmp.read("s.bin");
  data[4 * kPiece] ^= 0x40;
  tmp.write("s.bin", data);
  check_on_disk_thread(*t, false);
  EXPECT_EQ(t->num_have, 4u);
  EXPECT_TRUE(bit_test(t->wanted, 4) && bit_test(t->unstarted, 4));
  EXPECT_EQ(t->done_bytes, 4 * kPiece);
  expect_consistent(*t);
}

TEST_F(RecheckTest, StoppingACheckCountsNothingAndServesTheNextTorrent) {
  auto one = make({{"one.bin", 40 * kPiece}}, 16384);
  auto two = make({{"two.bin", 3 * kPiece}}, 16384);
  write_all(*one);
  write_all(*two);
  Torrent* first = add_to_list(std::move(one), false);
  Torrent* second = add_to_list(std::move(two), false);
  recheck(*first);
  recheck(*second);
  stop(*first);  // 32 reads are queued and still run
  EXPECT_EQ(checking_active, second);
  run_disk();
  EXPECT_EQ(first->check_jobs, 0);
  EXPECT_EQ(first->num_have, 0u);
  EXPECT_EQ(first->done_bytes, 0u);
  EXPECT_EQ(first->state, 0);
  EXPECT_EQ(second->state, kStateChecked);
  EXPECT_EQ(second->num_have, 3u);
  EXPECT_EQ(checking_active, nullptr);
  expect_consistent(*first);
}

// Reads of the second piece's region fail with a device error.
class FailingReads : public StorageFileOps {
 public:
  int read_at(FileHandle h, void* buffer, size_t n, uint64_t offset) override {
    if (offset == 16384) return kErrIoDevice;
    return StorageFileOps::read_at(h, buffer, n, offset);
  }
};

TEST_F(RecheckTest, DiskErrorStopsTheCheckWithItsText) {
  Torrent* t = add_to_list(make({{"e.bin", 4 * kPiece}}, 16384), false);
  write_all(*t);
  FailingReads ops;
  set_storage_file_ops(&ops);
  t->state |= kStateChecked;
  recheck(*t);
  run_disk();
  EXPECT_TRUE(t->state & kStateError);
  EXPECT_FALSE(t->state & (kStateChecked | kStateChecking));
  EXPECT_EQ(t->error_text, std::u16string(error_text(kErrIoDevice)));
  EXPECT_EQ(checking_active, nullptr);
  EXPECT_EQ(t->check_jobs, 0);
}

TEST_F(RecheckTest, FileCheckAtStart) {
  // A checked torrent with a verified piece whose file is gone.
  Torrent* t = add_to_list(make({{"g.bin", 2 * kPiece}}, 16384), true);
  EXPECT_TRUE(t->state & kStateChecked);
  start(*t);
  EXPECT_TRUE(t->state & kStateError);
  EXPECT_EQ(t->error_text, u"Files missing from job. Please recheck.");
  EXPECT_EQ(status_text(*t), u"Error: Files missing from job. Please recheck.");

  // With the file present the start passes; a preallocation is queued only for an
  // incomplete torrent with prealloc_space on and compact allocation off.
  write_all(*t);
  g_settings.prealloc_space = 1;
  g_settings.bt_compact_allocation = 0;
  start(*t);
  EXPECT_FALSE(t->state & kStateError);
  EXPECT_EQ(t->state, kStateChecked | kStateQueued);
  EXPECT_EQ(disk_state().queued_general, 0u);
  bit_clear(t->have, 1);
  --t->num_have;
  t->done_bytes -= 16384;
  stop(*t);
  run_disk();
  EXPECT_TRUE(check_files_at_start(*t));
  EXPECT_EQ(disk_state().queued_general, 1u);
}

TEST_F(RecheckTest, CompactDownloadsSurviveDamageAndRechecksInAnyOrder) {
  // Hundreds of download orders, partial pieces and damaged slots, with rechecks between
  // them. Sequence i is the fuzz target's input of i's four bytes, little-endian; the fuzz
  // target runs the same sequences from its own inputs for longer.
  for (uint32_t i = 0; i < 400; ++i) {
    const uint8_t seed[4] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i >> 24)};
    test::ChoiceStream choices(seed, sizeof seed);
    ASSERT_EQ(test::CompactSequence::run(choices, tmp.wpath()), "") << "sequence " << i;
  }
}

}  // namespace
}  // namespace ke
