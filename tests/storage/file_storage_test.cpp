#include "storage/file_storage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "foundation/sha1.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "storage/disk_thread.h"
#include "tests/storage/recording_ops.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

using test::RecordingOps;
using test::TempDirTest;

std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string pattern(size_t n, size_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + seed) % 26);
  return s;
}

class FileStorageTest : public TempDirTest {
 protected:
  // Album/{a 100, b 50, c 200}, pieces of 64 bytes, saved in tmp.
  void build_three() {
    add_file(st, u"a", 100);
    add_file(st, u"sub/b", 50);
    add_file(st, u"c", 200);
    set_directory_name(st, u"Album");
    set_piece_length(st, 64);
    set_save_path(st, tmp.wpath());
  }
  FileStorage st;
};

TEST_F(FileStorageTest, BuildingComputesOffsetsAndGeometry) {
  build_three();
  EXPECT_EQ(st.total_size, 350u);
  EXPECT_EQ(st.files[1].offset, 100u);
  EXPECT_EQ(st.files[2].offset, 150u);
  EXPECT_EQ(st.files[0].priority, kPriorityNormal);
  EXPECT_EQ(st.num_pieces, 6u);
  EXPECT_EQ(piece_size(st, 0), 64u);
  EXPECT_EQ(piece_size(st, 5), 30u);
  EXPECT_EQ(st.base_path, tmp.wpath() + u"/Album");

  // A size that is a multiple of the piece length keeps a full last piece.
  FileStorage even;
  add_file(even, u"x", 256);
  set_single_name(even);
  set_piece_length(even, 64);
  EXPECT_EQ(even.num_pieces, 4u);
  EXPECT_EQ(piece_size(even, 3), 64u);
  EXPECT_EQ(even.name, u"x");
}

TEST_F(FileStorageTest, SpanEndingOnBoundaryTouchesOneFile) {
  build_three();
  RecordingOps ops;
  const std::string data = pattern(100, 1);
  ASSERT_EQ(storage_io(st, (void*)data.data(), 0, 100, kIoWrite), 0);
  ASSERT_EQ(ops.writes.size(), 1u);
  EXPECT_FALSE(tmp.exists("Album/sub/b"));
  // Without compact allocation the new file has its full size at once.
  EXPECT_EQ(tmp.read("Album/a"), data);
}

TEST_F(FileStorageTest, SpanAcrossThreeFilesWritesThreeChunksInOrder) {
  build_three();
  RecordingOps ops;
  const std::string data = pattern(70, 2);
  ASSERT_EQ(storage_io(st, (void*)data.data(), 90, 70, kIoWrite), 0);
  ASSERT_EQ(ops.writes.size(), 3u);
  EXPECT_EQ(ops.writes[0].offset, 90u);
  EXPECT_EQ(ops.writes[0].size, 10u);
  EXPECT_EQ(ops.writes[1].offset, 0u);
  EXPECT_EQ(ops.writes[1].size, 50u);
  EXPECT_EQ(ops.writes[2].offset, 0u);
  EXPECT_EQ(ops.writes[2].size, 10u);
  EXPECT_EQ(tmp.read("Album/sub/b"), data.substr(10, 50));
  EXPECT_EQ(tmp.read("Album/c").size(), 200u);

  std::string back(70, 'x');
  ASSERT_EQ(storage_io(st, back.data(), 90, 70, kIoRead), 0);
  EXPECT_EQ(back, data);

  // Hashing the span across the files gives the digest of its bytes.
  Sha1 ctx;
  sha1_init(ctx);
  ASSERT_EQ(storage_io(st, &ctx, 90, 70, kIoHash), 0);
  uint8_t got[20], want[20];
  sha1_final(ctx, got);
  sha1_digest(data.data(), data.size(), want);
  EXPECT_EQ(0, memcmp(got, want, 20));
}

TEST_F(FileStorageTest, ReadsOfMissingOrShortDataFail) {
  build_three();
  char buf[10];
  const int missing = storage_io(st, buf, 0, 10, kIoRead);  // no folder yet
  EXPECT_TRUE(missing == kErrFileNotFound || missing == kErrPathNotFound) << missing;
  tmp.write("Album/a", std::string(50, 'q'));
  EXPECT_EQ(storage_io(st, buf, 45, 10, kIoRead), kErrNotFound);
  EXPECT_EQ(std::string(buf, 5), "qqqqq");
  EXPECT_EQ(std::string(buf + 5, 5), std::string(5, '\0'));  // zeroed before reading
}

TEST_F(FileStorageTest, WriteErrorsComeBackAsCodes) {
  build_three();
  RecordingOps ops;
  const std::string data = pattern(20, 3);
  ops.fail_write = kErrDiskFull;
  EXPECT_EQ(storage_io(st, (void*)data.data(), 0, 20, kIoWrite), kErrDiskFull);
  close_files(st, -1);
  ops.fail_write = 0;
  ops.fail_open = kErrAccessDenied;  // a folder we may not write to (root ignores modes)
  EXPECT_EQ(storage_io(st, (void*)data.data(), 100, 20, kIoWrite), kErrAccessDenied);
}

TEST_F(FileStorageTest, EmptyFilesAreCreatedAndNeverMakeDataMissing) {
  // Empty files at offset 0, on the piece boundary, inside the second piece and at the end.
  const struct {
    const char16_t* path;
    uint64_t size;
  } layout[] = {{u"e0", 0}, {u"a", 64}, {u"e1", 0}, {u"b", 30}, {u"e2", 0}, {u"c", 34}, {u"e3", 0}};
  for (const auto& f : layout) add_file(st, f.path, f.size);
  set_directory_name(st, u"Empties");
  set_piece_length(st, 64);
  set_save_path(st, tmp.wpath());
  const std::string data = pattern(128, 5);
  for (uint64_t at = 0; at < 128; at += 32)  // blocks as a download writes them
    ASSERT_EQ(storage_io(st, (void*)(data.data() + at), at, 32, kIoWrite), 0) << at;
  close_files(st, -1);
  for (const char* name : {"e0", "e1", "e2", "e3"}) {
    EXPECT_TRUE(tmp.exists(std::string("Empties/") + name)) << name;
    (void)::unlink(tmp.file(std::string("Empties/") + name).c_str());
  }

  // Without them, every piece still reads, hashes and checks as written.
  for (IoMode mode : {kIoHash, kIoRecheck}) {
    for (uint32_t p = 0; p < 2; ++p) {
      Sha1 ctx;
      sha1_init(ctx);
      ASSERT_EQ(storage_io(st, &ctx, p * 64u, 64, mode), 0) << int(mode) << " piece " << p;
      uint8_t got[20], want[20];
      sha1_final(ctx, got);
      sha1_digest(data.data() + p * 64, 64, want);
      EXPECT_EQ(0, memcmp(got, want, 20));
    }
  }
  std::string back(128, 'x');
  ASSERT_EQ(storage_io(st, back.data(), 0, 128, kIoRead), 0);
  EXPECT_EQ(back, data);
  const uint8_t have[1] = {0x03};
  EXPECT_TRUE(check_files(st, have));
  close_files(st, -1);
}

TEST(FileStorageDisk, RealFullDeviceReportsDiskFull) {
  if (!fs_exists(u"/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  FileStorage dev;
  add_file(dev, u"full", 64);
  set_single_name(dev);
  set_piece_length(dev, 64);
  set_file_path(dev, u"/dev/full");
  ASSERT_TRUE(compact_init_empty(dev));  // compact: the device is not sized first
  const std::string data(64, 'z');
  EXPECT_EQ(map_and_io(dev, (void*)data.data(), 0, 64, kIoWrite), kErrDiskFull);
}

TEST_F(FileStorageTest, SavePathChoosesTheFolder) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/data/Movie", "/data/Movie"},
      {"/data/movie", "/data/movie/Movie"},  // another folder: names on disk are exact
      {"/data", "/data/Movie"},
      {"Movie", "Movie"},
  };
  for (const Case& c : cases) {
    FileStorage s;
    add_file(s, u"x", 1);
    set_directory_name(s, u"Movie");
    set_save_path(s, w(c.path));
    EXPECT_EQ(s.base_path, w(c.want)) << c.path;
  }
  // Files already lying directly in the folder keep it as the base path.
  tmp.write("one", std::string(10, 'x'));
  tmp.write("two.!ke", std::string(3, 'x'));  // found with the suffix, wrong size: +1
  FileStorage found;
  add_file(found, u"one", 10);
  add_file(found, u"two", 20);
  set_directory_name(found, u"Movie");
  set_save_path(found, tmp.wpath());
  EXPECT_EQ(found.base_path, tmp.wpath());
  // One file of the wrong size alone does not reach the score.
  FileStorage weak;
  add_file(weak, u"two", 20);
  add_file(weak, u"three", 20);
  set_directory_name(weak, u"Movie");
  set_save_path(weak, tmp.wpath());
  EXPECT_EQ(weak.base_path, tmp.wpath() + u"/Movie");
}

TEST_F(FileStorageTest, SaveFolderNamedLikeTheTorrentInAnotherCaseHoldsItsFolder) {
  // The data of "Many" lie in many/Many; many/ is not the torrent's own folder.
  tmp.write("many/Many/a", std::string(100, 'x'));
  tmp.write("many/Many/sub/b", std::string(50, 'x'));
  tmp.write("many/Many/c", std::string(200, 'x'));
  add_file(st, u"a", 100);
  add_file(st, u"sub/b", 50);
  add_file(st, u"c", 200);
  set_directory_name(st, u"Many");
  set_piece_length(st, 64);
  set_save_path(st, tmp.wfile("many"));
  EXPECT_EQ(st.base_path, tmp.wfile("many/Many"));
  const uint8_t have[1] = {0x3F};  // all six pieces
  EXPECT_TRUE(check_files(st, have));
}

TEST_F(FileStorageTest, SingleFilePathsAndPartFileName) {
  FileStorage s;
  add_file(s, u"orig.bin", 0x1F2A);
  set_single_name(s);
  set_file_path(s, u"/down/load/new.bin");
  EXPECT_EQ(s.base_path, u"/down/load");
  EXPECT_EQ(s.name, u"new.bin");
  EXPECT_EQ(file_path(s, s.files[0]), u"/down/load/new.bin");
  s.files[0].has_suffix = true;
  EXPECT_EQ(file_path(s, s.files[0]), u"/down/load/new.bin.!ke");
  EXPECT_EQ(part_file_path(s), u"/down/load/~KestrunePartFile_1F2A.dat");
  set_file_path(s, u"bare.bin");
  EXPECT_EQ(s.base_path, u"");
  EXPECT_EQ(s.name, u"bare.bin");
}

TEST_F(FileStorageTest, CheckFilesRequiresVerifiedBytes) {
  st.append_incomplete = true;
  build_three();
  uint8_t have[1] = {0x03};  // pieces 0 and 1: bytes 0..127 (a whole, b up to 27)
  // Nothing on disk: files with verified data are missing.
  EXPECT_FALSE(check_files(st, have));
  EXPECT_FALSE(any_file_present(st));

  tmp.write("Album/a", std::string(100, 'x'));
  tmp.write("Album/sub/b.!ke", std::string(28, 'x'));
  EXPECT_TRUE(check_files(st, have));
  EXPECT_TRUE(st.files[0].complete);
  EXPECT_FALSE(st.files[1].complete);
  EXPECT_FALSE(st.files[0].has_suffix);
  EXPECT_TRUE(st.files[1].has_suffix);  // found under the suffixed name, still incomplete
  EXPECT_TRUE(st.files[2].has_suffix);  // missing: takes the setting
  EXPECT_TRUE(any_file_present(st));

  tmp.write("Album/sub/b.!ke", std::string(27, 'x'));  // one byte short
  EXPECT_FALSE(check_files(st, have));
}

TEST_F(FileStorageTest, SuffixFollowsCompleteness) {
  st.append_incomplete = true;
  build_three();
  EXPECT_TRUE(st.files[0].has_suffix);
  const std::string data = pattern(100, 4);
  ASSERT_EQ(storage_io(st, (void*)data.data(), 0, 100, kIoWrite), 0);
  EXPECT_EQ(tmp.read("Album/a.!ke"), data);

  uint8_t have[1] = {0x03};
  mark_complete_files(st, have);  // queues a close job for file a
  EXPECT_TRUE(st.files[0].complete);
  EXPECT_FALSE(st.files[1].complete);
  EXPECT_EQ(st.pending_jobs.load(), 1);
  (void)disk_run_once();
  EXPECT_EQ(disk_collect(), 1);
  EXPECT_EQ(st.pending_jobs.load(), 0);
  EXPECT_FALSE(st.files[0].has_suffix);
  EXPECT_EQ(tmp.read("Album/a"), data);
  EXPECT_FALSE(tmp.exists("Album/a.!ke"));

  // A rename never replaces a file that already has the target name.
  tmp.write("Album/c", "mine");
  tmp.write("Album/c.!ke", "partial");
  st.files[2].has_suffix = true;
  st.append_incomplete = false;
  EXPECT_EQ(apply_suffix(st, 2), kErrAlreadyExists);
  EXPECT_EQ(tmp.read("Album/c"), "mine");
  EXPECT_TRUE(st.files[2].has_suffix);
  st.append_incomplete = true;

  // The setting turned off: every file loses the suffix on the next close-all.
  st.append_incomplete = false;
  st.files[1].has_suffix = true;  // never written: nothing to rename, flag follows
  close_files(st, -1);
  EXPECT_FALSE(st.files[1].has_suffix);

  // A read-only check reads a file where it lies and renames nothing.
  tmp.write("Album/sub/b.!ke", std::string(50, 'b'));
  st.files[1].has_suffix = true;
  st.keep_names = true;
  char buf[50];
  ASSERT_EQ(storage_io(st, buf, 100, 50, kIoRead), 0);
  close_files(st, -1);
  EXPECT_TRUE(st.files[1].has_suffix);
  EXPECT_TRUE(tmp.exists("Album/sub/b.!ke"));
  EXPECT_FALSE(tmp.exists("Album/sub/b"));
}

TEST_F(FileStorageTest, PreallocateCreatesWantedFilesOnly) {
  build_three();
  set_file_priority(st, 1, 0);
  EXPECT_EQ(st.files[1].priority, kPrioritySkip);
  set_file_priority(st, 2, 3);
  EXPECT_EQ(st.files[2].priority, kPriorityHigh);
  ASSERT_EQ(preallocate(st), 0);
  EXPECT_EQ(tmp.read("Album/a").size(), 100u);
  EXPECT_FALSE(tmp.exists("Album/sub/b"));
  EXPECT_EQ(tmp.read("Album/c").size(), 200u);
}

}  // namespace
}  // namespace ke
