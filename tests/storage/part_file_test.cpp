/*
 * Tests the part file that holds the data of skipped files in a multi-file torrent. The fixture
 * skips the first file of two and migrates, so its bytes go to the part file. The tests then read
 * the part file from disk. Its layout, as the assertions show, is a header of one little-endian
 * 32-bit slot number per 64 KiB chunk of the torrent, with 0 for a chunk that has no slot,
 * followed by slot k at header + (k-1) * 65536.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "storage/file_storage.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

using test::TempDirTest;

// Reads the four bytes at `at` as a little-endian number; going through uint8_t stops a negative
// char from spreading sign bits into the upper bytes.
uint32_t le32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(uint8_t(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Turns a value back into four little-endian bytes, for writing a hand-made header.
std::string le32_bytes(uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

class PartFileTest : public TempDirTest {
 protected:
  // Two files, the first skipped: its data goes to the part file.
  void SetUp() override {
    // The setting is global, so each fixture sets it before it builds its storage.
    storage_settings().use_partfile = true;
    add_file(st, u"skipped.bin", 200000);
    add_file(st, u"wanted.bin", 1000);
    set_directory_name(st, u"T");
    set_save_path(st, tmp.wpath());
    set_piece_length(st, 32768);
    // Priority 0 on the 200000-byte file is what makes migrate_part_file put it in the part file;
    // the 1000-byte file keeps a plain file.
    set_file_priority(st, 0, 0);
    ASSERT_EQ(migrate_part_file(st), 0);
    ASSERT_TRUE(st.files[0].in_part_file);
    ASSERT_FALSE(st.files[1].in_part_file);
  }
  std::string part_name() const { return "T/~KestrunePartFile_31128.dat"; }  // 201000
  FileStorage st;
};

TEST_F(PartFileTest, OneByteAtSeventyThousand) {
  char buf[4];
  // Chunk 1 (65536..131071) has no slot yet, so the read fails rather than returning zeros.
  EXPECT_EQ(storage_io(st, buf, 70000, 1, kIoRead), kErrNotFound);  // never written

  const char b = 'Z';
  ASSERT_EQ(storage_io(st, (void*)&b, 70000, 1, kIoWrite), 0);
  char back = 0;
  ASSERT_EQ(storage_io(st, &back, 70000, 1, kIoRead), 0);
  EXPECT_EQ(back, 'Z');
  // Bytes of a skipped file never create its own file.
  EXPECT_FALSE(tmp.exists("T/skipped.bin"));

  close_files(st, -1);
  const std::string pf = tmp.read(part_name());
  const size_t header = 4 * 4;  // 201000 bytes: four 64 KiB chunks
  // Only chunk 1 got a slot, slot 1, and the file ends at the written byte: 16 + (70000 - 65536) +
  // 1 = 4481 bytes.
  ASSERT_EQ(pf.size(), header + (70000 - 65536) + 1);  // one slot, written up to the byte
  EXPECT_EQ(le32(pf, 0), 0u);
  EXPECT_EQ(le32(pf, 4), 1u);
  EXPECT_EQ(le32(pf, 8), 0u);
  EXPECT_EQ(pf.back(), 'Z');
}

TEST_F(PartFileTest, SpanAcrossChunksTakesSlotsInOrderOfUse) {
  const std::string data(70000, 'q');
  // Bytes 130000..199999 touch chunks 1, 2 and 3, which take slots 1, 2 and 3 in that order; chunk
  // 0, written afterwards, gets slot 4.
  ASSERT_EQ(storage_io(st, (void*)data.data(), 130000, 70000, kIoWrite), 0);  // chunks 1..3
  ASSERT_EQ(storage_io(st, (void*)"x", 0, 1, kIoWrite), 0);                    // chunk 0
  std::string back(70000, '\0');
  ASSERT_EQ(storage_io(st, back.data(), 130000, 70000, kIoRead), 0);
  EXPECT_EQ(back, data);
  close_files(st, -1);
  const std::string pf = tmp.read(part_name());
  EXPECT_EQ(le32(pf, 0), 4u);
  EXPECT_EQ(le32(pf, 4), 1u);
  EXPECT_EQ(le32(pf, 8), 2u);
  EXPECT_EQ(le32(pf, 12), 3u);
}

TEST_F(PartFileTest, DamagedHeaderIsRepairedAfterOneFailure) {
  // Header naming slot 5 while only 3 slots exist, and slot 1 twice.
  std::string pf = le32_bytes(1) + le32_bytes(5) + le32_bytes(1) + le32_bytes(2);
  // Two full slots and 10 bytes of a third follow the header.
  pf += std::string(2 * 65536 + 10, 'd');  // three slots present, the last one partly
  tmp.write(part_name(), pf);
  char buf[1];
  EXPECT_EQ(storage_io(st, buf, 0, 1, kIoRead), kErrInvalidData);
  const std::string fixed = tmp.read(part_name());
  // Repair clears the out-of-range 5 and the second use of slot 1, and keeps chunk 0 on slot 1 and
  // chunk 3 on slot 2.
  EXPECT_EQ(le32(fixed, 0), 1u);
  EXPECT_EQ(le32(fixed, 4), 0u);
  EXPECT_EQ(le32(fixed, 8), 0u);
  EXPECT_EQ(le32(fixed, 12), 2u);
  // The next open finds a clean header; the surviving chunks still read.
  ASSERT_EQ(storage_io(st, buf, 0, 1, kIoRead), 0);
  EXPECT_EQ(buf[0], 'd');
  // Chunk 1 lost its slot in the repair, so it reads as never written.
  EXPECT_EQ(storage_io(st, buf, 65536, 1, kIoRead), kErrNotFound);
  // New chunks are numbered after the largest slot named.
  ASSERT_EQ(storage_io(st, (void*)"n", 65536, 1, kIoWrite), 0);
  close_files(st, -1);
  EXPECT_EQ(le32(tmp.read(part_name()), 4), 3u);
}

TEST_F(PartFileTest, MigrateCopiesChunksOutAndDeletesThePartFile) {
  const std::string data(1000, 'm');
  // The write starts 500 bytes before the end of the skipped file, so 500 bytes land in the part
  // file and 500 at the start of wanted.bin.
  ASSERT_EQ(storage_io(st, (void*)data.data(), 199500, 1000, kIoWrite), 0);  // spans both
  EXPECT_EQ(tmp.read("T/wanted.bin").substr(0, 500), data.substr(0, 500));
  ASSERT_TRUE(tmp.exists(part_name()));

  set_file_priority(st, 0, 2);
  ASSERT_EQ(migrate_part_file(st), 0);
  EXPECT_FALSE(st.files[0].in_part_file);
  EXPECT_FALSE(tmp.exists(part_name()));
  close_files(st, -1);
  const std::string file = tmp.read("T/skipped.bin");
  ASSERT_EQ(file.size(), 200000u);
  EXPECT_EQ(file.substr(199500), data.substr(0, 500));
  // Chunks that were never written come out as zeros in the rebuilt file.
  EXPECT_EQ(file[0], '\0');

  // Skipped again while the file exists: it stays where it is.
  set_file_priority(st, 0, 0);
  ASSERT_EQ(migrate_part_file(st), 0);
  EXPECT_FALSE(st.files[0].in_part_file);
}

// With one file there is no torrent folder to hold a part file, and a skipped file stays out of
// it.
TEST(PartFileSingle, SingleFileTorrentNeverUsesThePartFile) {
  test::TempDir tmp;
  storage_settings().use_partfile = true;
  FileStorage st;
  add_file(st, u"one.bin", 100);
  set_single_name(st);
  set_save_path(st, tmp.wpath());
  set_file_priority(st, 0, 0);
  ASSERT_EQ(migrate_part_file(st), 0);
  EXPECT_FALSE(st.files[0].in_part_file);
}

}  // namespace
}  // namespace ke
