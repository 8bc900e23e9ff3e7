/*
 * Exercises the file-system layer: UTF-16 paths converted to and from UTF-8, with bad sequences
 * replaced by U+FFFD, and file, directory and descriptor calls that report engine error codes. The
 * FsTest cases run in a fresh temporary directory from TempDirTest, whose helpers give both wide
 * and narrow paths. The descriptor-limit test changes process limits, so it runs in a child
 * process through a death test.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/error.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

using test::TempDirTest;

// Each broken surrogate becomes its own U+FFFD, encoded as EF BF BD. A low-then-high pair
// therefore gives two replacements, not one character.
TEST(PathConversion, Utf16ToUtf8) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"plain/a.txt", "plain/a.txt"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u4e2d", "\xe4\xb8\xad"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a pair is one 4-byte sequence
      {std::u16string(1, char16_t(0xD83D)) + u"x", "\xef\xbf\xbdx"},  // lone high
      {u"x" + std::u16string(1, char16_t(0xDE00)), "x\xef\xbf\xbd"},  // lone low
      {std::u16string(1, char16_t(0xDE00)) + std::u16string(1, char16_t(0xD83D)),
       "\xef\xbf\xbd\xef\xbf\xbd"},  // reversed pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_to_native(c.in), c.out) << c.out;
  }
}

// Invalid UTF-8 decodes to U+FFFD rather than to the code point it seems to encode. A cut-short
// lead byte followed by 'a' yields U+FFFD and then 'a', so decoding resumes at the byte that broke
// the sequence.
TEST(PathConversion, Utf8ToUtf16) {
  const struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"caf\xc3\xa9", u"caf\u00e9"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"a\xff" "b", u"a\uFFFDb"},
      {"\xc0\xaf", u"\uFFFD"},  // overlong '/' must not become a separator
      {"\xed\xa0\x80", u"\uFFFD"},            // encoded surrogate
      {"\xe4\xb8", u"\uFFFD"},                // cut short at the end
      {"\xe4" "a", u"\uFFFDa"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_from_native(c.in), c.out) << c.in;
  }
}

class FsTest : public TempDirTest {};

TEST_F(FsTest, PathWithNulIsRefusedRatherThanTruncated) {
  tmp.write("a", "x");
  std::u16string path = tmp.wfile("a") + std::u16string(1, u'\0') + u"b";
  // fd starts at 0 so that the check below proves fs_open overwrote it with -1 on failure.
  int fd = 0;
  EXPECT_EQ(fs_open(path, {}, &fd), kErrInvalidName);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(fs_unlink(path), kErrInvalidName);
  EXPECT_TRUE(tmp.exists("a"));
}

TEST_F(FsTest, DirectoryOperationsAndTheirErrors) {
  std::u16string dir = tmp.wfile("d");
  EXPECT_EQ(fs_mkdir(dir), 0);
  EXPECT_EQ(fs_mkdir(dir), kErrAlreadyExists);
  EXPECT_TRUE(fs_is_dir(dir));
  tmp.write("d/f", "abc");
  EXPECT_EQ(fs_rmdir(dir), kErrDirNotEmpty);
  FsStat st;
  // A path that continues below a regular file gives kErrPathNotFound, the ENOTDIR mapping, while
  // a missing final name gives kErrFileNotFound.
  EXPECT_EQ(fs_stat(tmp.wfile("d/f/x"), &st), kErrPathNotFound);
  EXPECT_EQ(fs_stat(tmp.wfile("missing"), &st), kErrFileNotFound);
  EXPECT_EQ(fs_unlink(tmp.wfile("missing")), kErrFileNotFound);
  ASSERT_EQ(fs_stat(tmp.wfile("d/f"), &st), 0);
  EXPECT_FALSE(st.is_dir);
  EXPECT_EQ(st.size, 3u);
  EXPECT_GT(st.mtime, 0);
  EXPECT_EQ(fs_unlink(tmp.wfile("d/f")), 0);
  EXPECT_EQ(fs_rmdir(dir), 0);
  EXPECT_FALSE(fs_exists(dir));
}

TEST_F(FsTest, ListDirectory) {
  tmp.write("a.txt", "12");
  tmp.write("sub/inner", "");
  tmp.write("\xe2\x82\xac", "");  // the euro sign
  std::vector<FsDirEntry> entries;
  // The entries are sorted before checking, so the test does not depend on the order fs_list_dir
  // returns. "." and ".." are absent, and the contents of "sub" are not listed, leaving exactly
  // three entries.
  ASSERT_EQ(fs_list_dir(tmp.wpath(), &entries), 0);
  std::sort(entries.begin(), entries.end(),
            [](const FsDirEntry& a, const FsDirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, u"a.txt");
  EXPECT_EQ(entries[0].size, 2u);
  EXPECT_FALSE(entries[0].is_dir);
  EXPECT_EQ(entries[1].name, u"sub");
  EXPECT_TRUE(entries[1].is_dir);
  EXPECT_EQ(entries[2].name, u"\u20ac");
  EXPECT_EQ(fs_list_dir(tmp.wfile("missing"), &entries), kErrFileNotFound);
}

TEST_F(FsTest, CopyKeepsBytesAndTimeAndMoveFallsBackToCopy) {
  // i * 7 cut to a char repeats every 256 bytes and includes zero bytes. A copy that stopped at a
  // NUL or partway through would therefore fail the comparison.
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  tmp.write("src", big);
  ASSERT_EQ(fs_set_mtime(tmp.wfile("src"), 1500000000), 0);
  ASSERT_EQ(fs_copy_file(tmp.wfile("src"), tmp.wfile("copy")), 0);
  EXPECT_EQ(tmp.read("copy"), big);
  FsStat st;
  ASSERT_EQ(fs_stat(tmp.wfile("copy"), &st), 0);
  EXPECT_EQ(st.mtime, 1500000000);
  EXPECT_EQ(fs_copy_file(tmp.wfile("missing"), tmp.wfile("x")), kErrFileNotFound);
  EXPECT_FALSE(tmp.exists("x"));

  // Across file systems when this machine has a second one at hand.
  struct stat here, shm;
  // The move check needs /dev/shm on a different device. If either stat fails or both report the
  // same st_dev, the rest is skipped.
  if (stat(tmp.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  std::u16string target = u"/dev/shm/kestrune-move-test";
  // A plain rename across devices must report kErrNotSameDevice. fs_move_file instead copies the
  // file and removes the source.
  ASSERT_EQ(fs_rename(tmp.wfile("copy"), target), kErrNotSameDevice);
  ASSERT_EQ(fs_move_file(tmp.wfile("copy"), target), 0);
  EXPECT_FALSE(tmp.exists("copy"));
  ASSERT_EQ(fs_stat(target, &st), 0);
  EXPECT_EQ(st.size, big.size());
  EXPECT_EQ(fs_unlink(target), 0);
}

TEST_F(FsTest, PositionedReadWriteAndTruncate) {
  int fd = -1;
  ASSERT_EQ(fs_open(tmp.wfile("f"), {FsAccess::kReadWrite, FsCreate::kOpenAlways}, &fd), 0);
  size_t done = 0;
  // Writing 5 bytes at offset 10 of an empty file makes it 15 bytes long, with zeros before the
  // text. Reading 16 bytes from offset 8 therefore returns 7: two zeros and "hello".
  EXPECT_EQ(fs_pwrite(fd, "hello", 5, 10, &done), 0);
  EXPECT_EQ(done, 5u);
  char buf[16] = {};
  EXPECT_EQ(fs_pread(fd, buf, 16, 8, &done), 0);
  EXPECT_EQ(done, 7u);  // the end comes early: not an error at this level
  EXPECT_EQ(std::string(buf, 7), std::string("\0\0hello", 7));
  // Truncating shortens the 15-byte file to 12, which fs_fstat must then report.
  EXPECT_EQ(fs_truncate(fd, 12), 0);
  FsStat st;
  EXPECT_EQ(fs_fstat(fd, &st), 0);
  EXPECT_EQ(st.size, 12u);
  EXPECT_EQ(fs_sync(fd), 0);
  fs_close(fd);
}

// Runs in a child process (the limits change for good): a soft limit below the hard one is
// raised to it; a soft limit already at the hard one stays.
void raise_limit_in_child() {
  // Soft 64, hard 200: after raising, both limits must read 200, and a second call at the ceiling
  // still returns 200. Each failed step exits with its own code.
  struct rlimit r = {64, 200};
  if (setrlimit(RLIMIT_NOFILE, &r) != 0) _exit(2);
  if (fs_descriptor_limit() != 64) _exit(3);
  if (fs_raise_descriptor_limit() != 200) _exit(4);
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur != 200 || r.rlim_max != 200) _exit(5);
  if (fs_raise_descriptor_limit() != 200) _exit(6);
  _exit(0);
}

TEST(DescriptorLimit, SoftLimitRisesToTheHardLimit) {
  // The threadsafe style re-runs the test binary for the child instead of forking the current
  // process state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(raise_limit_in_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ke
