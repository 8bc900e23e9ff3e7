#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/sha1.h"
#include "platform/error.h"
#include "storage/detail/file_io.h"
#include "storage/file_storage.h"
#include "tests/storage/recording_ops.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

using test::TempDirTest;

constexpr uint32_t kLen = 16;

std::string piece_data(uint32_t piece, uint32_t size) { return std::string(size, char('A' + piece)); }

class CompactTest : public TempDirTest {
 protected:
  // Two files (70 + 90 bytes) in ten pieces of 16 bytes, compact allocation.
  void SetUp() override {
    add_file(st, u"one", 70);
    add_file(st, u"two", 90);
    set_directory_name(st, u"C");
    set_save_path(st, tmp.wpath());
    set_piece_length(st, kLen);
    ASSERT_TRUE(compact_init_empty(st));
  }
  int write(uint32_t piece, uint32_t from, uint32_t n) {
    const std::string d = piece_data(piece, piece_size(st, piece)).substr(from, n);
    return map_and_io(st, (void*)d.data(), uint64_t(piece) * kLen + from, n, kIoWrite);
  }
  std::string read(uint32_t piece, int* err) {
    std::string out(piece_size(st, piece), '?');
    *err = map_and_io(st, out.data(), uint64_t(piece) * kLen, uint32_t(out.size()), kIoRead);
    return out;
  }
  void expect_inverse_maps() {
    for (uint32_t p = 0; p < st.num_pieces; ++p) {
      const uint16_t s = st.piece_to_slot[p];
      if (s != kNoSlot) {
        EXPECT_EQ(st.slot_to_piece[s], p) << "piece " << p;
      }
    }
  }
  FileStorage st;
};

TEST_F(CompactTest, PieceSevenThenPieceZero) {
  // Only the first half of piece 7 arrives before piece 0 needs its slot: the move must
  // carry the half that exists and not fail on the half that does not.
  ASSERT_EQ(write(7, 0, 8), 0);
  EXPECT_EQ(st.piece_to_slot[7], 0);
  EXPECT_EQ(tmp.read("C/one").size(), 8u);  // files grow as slots are written

  ASSERT_EQ(write(0, 0, kLen), 0);
  EXPECT_EQ(st.piece_to_slot[0], 0);
  EXPECT_EQ(st.piece_to_slot[7], 1);
  EXPECT_EQ(st.slot_to_piece[1], 7);
  ASSERT_EQ(write(7, 8, 8), 0);  // the rest of piece 7 goes to its new slot

  int err = -1;
  EXPECT_EQ(read(7, &err), piece_data(7, kLen));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(read(0, &err), piece_data(0, kLen));
  EXPECT_EQ(err, 0);
  read(3, &err);
  EXPECT_EQ(err, kErrNotFound);  // a piece without a slot is not there
  expect_inverse_maps();

  // The recheck reads slots as they lie, without the maps: slot 1 holds piece 7.
  Sha1 ctx;
  sha1_init(ctx);
  ASSERT_EQ(map_and_io(st, &ctx, kLen, kLen, kIoRecheck), 0);
  uint8_t got[20], want[20];
  sha1_final(ctx, got);
  const std::string seven = piece_data(7, kLen);
  sha1_digest(seven.data(), seven.size(), want);
  EXPECT_EQ(0, memcmp(got, want, 20));
}

TEST_F(CompactTest, AnyOrderEndsWithEveryPieceReadable) {
  std::vector<uint32_t> order(st.num_pieces);
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    FileStorage fresh;
    add_file(fresh, u"one", 70);
    add_file(fresh, u"two", 90);
    set_directory_name(fresh, u"S" + std::u16string(1, char16_t(u'0' + seed)));
    set_save_path(fresh, tmp.wpath());
    set_piece_length(fresh, kLen);
    ASSERT_TRUE(compact_init_empty(fresh));
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    for (size_t k = 0; k < order.size(); ++k) {
      const uint32_t p = order[k];
      const std::string d = piece_data(p, piece_size(fresh, p));
      ASSERT_EQ(map_and_io(fresh, (void*)d.data(), uint64_t(p) * kLen, uint32_t(d.size()), kIoWrite), 0);
      for (size_t j = 0; j <= k; ++j) {  // nothing written so far is lost by the moves
        const uint32_t q = order[j];
        std::string out(piece_size(fresh, q), '?');
        ASSERT_EQ(map_and_io(fresh, out.data(), uint64_t(q) * kLen, uint32_t(out.size()), kIoRead), 0);
        ASSERT_EQ(out, piece_data(q, uint32_t(out.size()))) << "seed " << seed << " piece " << q;
      }
    }
    // When every piece is in, the chain has brought each one home.
    for (uint32_t p = 0; p < fresh.num_pieces; ++p) EXPECT_EQ(fresh.piece_to_slot[p], p);
  }
}

TEST_F(CompactTest, FailedMoveFailsTheWriteAndResetsTheHint) {
  ASSERT_EQ(write(7, 0, kLen), 0);
  ASSERT_EQ(write(8, 0, kLen), 0);
  EXPECT_EQ(st.alloc_hint, 1u);
  test::RecordingOps ops;
  ops.fail_write = kErrDiskFull;
  EXPECT_EQ(write(0, 0, kLen), kErrDiskFull);
  EXPECT_EQ(st.alloc_hint, 0u);
  EXPECT_EQ(st.piece_to_slot[0], kNoSlot);
  EXPECT_EQ(st.piece_to_slot[7], 0);  // the failed move left the maps as they were
  expect_inverse_maps();
}

TEST_F(CompactTest, MovedPieceCarriesZerosWhereItsFileIsMissing) {
  for (uint32_t p : {9u, 8u, 7u, 6u}) ASSERT_EQ(write(p, 0, kLen), 0);  // slots 0-3
  ASSERT_EQ(write(5, 0, 6), 0);  // slot 4 ends file one after 6 bytes
  ASSERT_EQ(st.piece_to_slot[5], 4);
  ASSERT_FALSE(tmp.exists("C/two"));
  // Whatever the copy buffer held before must not end up in the moved slot.
  memset(storage_detail::scratch(), 0xEE, storage_detail::kScratchSize);
  ASSERT_EQ(write(4, 0, kLen), 0);  // piece 5 moves on to slot 5 (in file two)
  EXPECT_EQ(st.piece_to_slot[5], 5);
  int err = -1;
  EXPECT_EQ(read(5, &err), piece_data(5, 6) + std::string(kLen - 6, '\0'));
  EXPECT_EQ(err, 0);
}

TEST_F(CompactTest, FileCheckMeasuresSlotsAndWantsPiecesAtHome) {
  ASSERT_EQ(write(7, 0, kLen), 0);  // slot 0 (file one) holds piece 7
  uint8_t have[2] = {0x80, 0x00};   // piece 7 verified
  EXPECT_TRUE(check_files(st, have));  // file one holds the 16 bytes of slot 0
  EXPECT_FALSE(st.files[0].complete);
  EXPECT_FALSE(st.files[1].complete);  // piece 7 covers file two but is not at home

  tmp.write("C/one", std::string(15, 'H'));  // a byte short of slot 0's end
  close_files(st, -1);
  EXPECT_FALSE(check_files(st, have));

  // Every piece of file two verified and at home: complete.
  ASSERT_TRUE(compact_init_identity(st));
  uint8_t all[2] = {0xFF, 0x03};
  tmp.write("C/one", std::string(70, 'x'));
  tmp.write("C/two", std::string(90, 'x'));
  EXPECT_TRUE(check_files(st, all));
  EXPECT_TRUE(st.files[0].complete);
  EXPECT_TRUE(st.files[1].complete);
}

TEST(CompactFileCheck, ShortLastPieceInAFullSlot) {
  // Pieces of 16 bytes, the last one 8. Pieces 0 and 2 arrive in that order, so the short
  // piece 2 lies at the start of slot 1: the data reach byte 24, not the slot's end at 32.
  struct Case {
    const char* what;
    std::vector<uint64_t> sizes;
    size_t cut_file;  // this file loses its last byte on disk (npos: none)
    bool passes;
  };
  const Case cases[] = {
      {"one file", {40}, std::string::npos, true},
      {"one file a byte short", {40}, 0, false},
      // Piece 2's data end inside the first file and never reach the second.
      {"second file beyond the data", {28, 12}, std::string::npos, true},
      {"first file a byte short", {28, 12}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    FileStorage st;
    for (size_t i = 0; i < c.sizes.size(); ++i)
      add_file(st, u"f" + std::u16string(1, char16_t(u'0' + i)), c.sizes[i]);
    if (c.sizes.size() > 1)
      set_directory_name(st, u"C");
    else
      set_single_name(st);
    set_save_path(st, tmp.wpath());
    set_piece_length(st, kLen);
    ASSERT_EQ(piece_size(st, 2), 8u);
    ASSERT_TRUE(compact_init_empty(st));
    for (uint32_t p : {0u, 2u}) {
      const std::string d = piece_data(p, piece_size(st, p));
      ASSERT_EQ(map_and_io(st, (void*)d.data(), uint64_t(p) * kLen, uint32_t(d.size()), kIoWrite), 0);
    }
    ASSERT_EQ(st.piece_to_slot[2], 1);
    close_files(st, -1);
    if (c.cut_file != std::string::npos) {
      const std::string name = (c.sizes.size() > 1 ? "C/f" : "f") + std::to_string(c.cut_file);
      const std::string data = tmp.read(name);
      tmp.write(name, data.substr(0, data.size() - 1));
    }
    const uint8_t have[1] = {0x05};  // pieces 0 and 2 verified
    EXPECT_EQ(check_files(st, have), c.passes);
  }
}

TEST_F(CompactTest, SlotMapValidation) {
  auto map = [](std::initializer_list<uint16_t> v) {
    std::string s;
    for (uint16_t x : v) s += {char(x & 0xFF), char(x >> 8)};
    return s;
  };
  const std::string good = map({7, 0xFFFF, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 9});
  ASSERT_TRUE(load_slot_map(st, good.data(), good.size()));
  EXPECT_EQ(st.piece_to_slot[7], 0);
  EXPECT_EQ(st.piece_to_slot[9], 9);
  EXPECT_EQ(st.piece_to_slot[0], kNoSlot);
  EXPECT_EQ(save_slot_map(st), good);

  const std::string bad[] = {
      good.substr(2),                                            // wrong length
      map({7, 0xFFFF, 7, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 9}),  // piece twice
      map({10, 0xFFFF, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 9}), // out of range
  };
  for (const std::string& b : bad) {
    ASSERT_TRUE(load_slot_map(st, good.data(), good.size()));
    EXPECT_FALSE(load_slot_map(st, b.data(), b.size()));
    EXPECT_FALSE(uses_compact(st));  // both maps dropped: the torrent must be rechecked
    EXPECT_TRUE(save_slot_map(st).empty());
  }
}

}  // namespace
}  // namespace ke
