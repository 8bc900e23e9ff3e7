/*
 * Exercises the file layer: crash-safe saving with .new and .old copies and the load that falls
 * back through them, whole-file and handle-based reads and writes with their error codes, open
 * modes, UTF-16 paths, path string helpers, the settings folder and the table-driven function
 * loader. Most tests run in a fresh temporary directory from TempDirTest and check results through
 * its narrow-name helpers. Two tests fork a child so that a file-size limit or dropped privileges
 * stay out of the test process.
 */
#include "foundation/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

using test::TempDirTest;

// Widens each char to one UTF-16 unit, so it only suits the ASCII paths in these tables.
std::u16string w(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// A parser that accepts bytes starting with "ok" and records every text it was shown.
struct RecordingParser {
  std::vector<std::string> seen;
  // The lambda captures this, so the parser must outlive every load that uses the returned
  // callback.
  LoadParser fn() {
    return [this](const char* bytes, size_t n) {
      seen.emplace_back(bytes, n);
      // Needs at least two bytes, so an empty or one-byte file is always rejected.
      return n >= 2 && bytes[0] == 'o' && bytes[1] == 'k';
    };
  }
};

class FilesTest : public TempDirTest {};

TEST_F(FilesTest, SaveAtomicTwiceKeepsPreviousAsOld) {
  std::u16string path = tmp.wfile("state.dat");
  // The first save has no earlier file, so no .old copy should appear.
  ASSERT_TRUE(save_atomic(path, "first", 5));
  EXPECT_EQ(tmp.read("state.dat"), "first");
  EXPECT_FALSE(tmp.exists("state.dat.old"));
  ASSERT_TRUE(save_atomic(path, "second", 6));
  EXPECT_EQ(tmp.read("state.dat"), "second");
  // The second save moves the first content aside to .old and leaves no .new behind.
  EXPECT_EQ(tmp.read("state.dat.old"), "first");
  EXPECT_FALSE(tmp.exists("state.dat.new"));
}

TEST_F(FilesTest, SaveAtomicFailureLeavesFileAndOldAlone) {
  tmp.write("state.dat", "current");
  tmp.write("state.dat.old", "older");
  // A directory in the way of the .new copy makes the first step fail.
  ASSERT_EQ(mkdir(tmp.file("state.dat.new").c_str(), 0700), 0);
  // With .new blocked the save must fail before touching either existing file.
  EXPECT_FALSE(save_atomic(tmp.wfile("state.dat"), "next", 4));
  EXPECT_EQ(tmp.read("state.dat"), "current");
  EXPECT_EQ(tmp.read("state.dat.old"), "older");
}

TEST_F(FilesTest, SaveAfterACrashOnAFullDiskKeepsTheOnlyNewestCopy) {
  // After a crash between the moves only .new holds the newest state (.old is older). A
  // save that runs out of room must leave that copy as it was.
  tmp.write("state.dat.new", "ok newest");
  tmp.write("state.dat.old", "ok older");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Child process: the limit and the ignored signal must not leak into the test runner.
  if (pid == 0) {
    // A file size limit stands in for the full disk: writes stop after 4 bytes.
    rlimit limit{4, 4};
    // Ignoring SIGXFSZ makes an over-limit write fail with an error instead of killing the child.
    signal(SIGXFSZ, SIG_IGN);
    // Exit code 100 marks a setup failure, kept apart from the 0 and 1 that report the save's
    // result.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    _exit(save_atomic(tmp.wfile("state.dat"), "ok next state", 13) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 100);
  EXPECT_EQ(WEXITSTATUS(status), 0);  // the save failed
  EXPECT_EQ(tmp.read("state.dat.new"), "ok newest");
  EXPECT_EQ(tmp.read("state.dat.old"), "ok older");
  // The failed save must neither create the main file nor leave its scratch .tmp file behind.
  EXPECT_FALSE(tmp.exists("state.dat"));
  EXPECT_FALSE(tmp.exists("state.dat.tmp"));
  RecordingParser parser;
  // Result 1 means the load fell back to a copy, and the last text the parser saw is the one it
  // accepted.
  EXPECT_EQ(load_with_fallback(tmp.wfile("state.dat"), parser.fn()), 1);
  EXPECT_EQ(parser.seen.back(), "ok newest");

  // With room again the next save takes the file's place and the load finds it first.
  ASSERT_TRUE(save_atomic(tmp.wfile("state.dat"), "ok next state", 13));
  EXPECT_EQ(tmp.read("state.dat"), "ok next state");
  EXPECT_FALSE(tmp.exists("state.dat.new"));
  EXPECT_FALSE(tmp.exists("state.dat.tmp"));
  // Result 0: the main file was tried first and accepted.
  EXPECT_EQ(load_with_fallback(tmp.wfile("state.dat"), parser.fn()), 0);
}

// Each row is what a crash (or damage) may leave behind, and what the load must make of it.
struct FallbackCase {
  const char* name;
  const char* main;   // nullptr: absent
  const char* fresh;  // the .new copy
  const char* old;
  int result;
  const char* accepted;  // the text the parser accepted, "" when none
};

TEST_F(FilesTest, LoadWithFallbackInEachState) {
  // As these rows pin them, results are 0 when the main file parses, 1 when .new or .old does
  // (tried in that order), and 2 when nothing parses or nothing exists.
  const FallbackCase cases[] = {
      {"all good", "ok main", "ok new", "ok old", 0, "ok main"},
      {"only .new (crash before the final move)", nullptr, "ok new", nullptr, 1, "ok new"},
      {"damaged main, good .old", "garbage", nullptr, "ok old", 1, "ok old"},
      {"damaged main and .new, good .old", "bad", "bad", "ok old", 1, "ok old"},
      {"nothing at all", nullptr, nullptr, nullptr, 2, ""},
      {"all damaged", "x", "y", "z", 2, ""},
      {"empty main is given to the parser", "", nullptr, "ok old", 1, "ok old"},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each row keeps one row's leftovers out of the next.
    test::TempDir dir;
    if (c.main) dir.write("f", c.main);
    if (c.fresh) dir.write("f.new", c.fresh);
    if (c.old) dir.write("f.old", c.old);
    RecordingParser parser;
    EXPECT_EQ(load_with_fallback(dir.wfile("f"), parser.fn()), c.result);
    std::string last = parser.seen.empty() ? "" : parser.seen.back();
    // For results of 2 or more nothing was accepted, so the parser's last text is not compared.
    EXPECT_EQ(c.result >= 2 ? "" : last, c.accepted);
  }
}

TEST_F(FilesTest, UnreadableMainGivesThreeWithoutTryingCopies) {
  // A directory by the main name exists but cannot be read as a file.
  ASSERT_EQ(mkdir(tmp.file("f").c_str(), 0700), 0);
  tmp.write("f.new", "ok new");
  tmp.write("f.old", "ok old");
  RecordingParser parser;
  // Result 3 means the main path exists but can't be read, and then no copy is offered to the
  // parser.
  EXPECT_EQ(load_with_fallback(tmp.wfile("f"), parser.fn()), 3);
  EXPECT_TRUE(parser.seen.empty());
}

TEST_F(FilesTest, ReadWholeFile) {
  tmp.write("empty", "");
  // Contents with an embedded NUL check that the length, not a terminator, bounds the data.
  tmp.write("bytes", std::string("a\0b", 3));
  WholeFile empty = read_whole_file(tmp.wfile("empty"));
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.data.empty());
  WholeFile bytes = read_whole_file(tmp.wfile("bytes"));
  ASSERT_TRUE(bytes.ok);
  EXPECT_EQ(bytes.data, std::string("a\0b", 3));
  // The data also carries a terminator after its last byte.
  EXPECT_EQ(bytes.data.c_str()[3], '\0');
  WholeFile missing = read_whole_file(tmp.wfile("missing"));
  EXPECT_FALSE(missing.ok);
  // A missing file reports kErrFileNotFound through the error field instead of an empty success.
  EXPECT_EQ(missing.error, kErrFileNotFound);
}

TEST_F(FilesTest, WriteWholeFileReplacesOldContents) {
  tmp.write("f", "a much longer old text");
  // The longer old text must be truncated, not just overwritten at the front.
  ASSERT_TRUE(write_whole_file(tmp.wfile("f"), "new", 3));
  EXPECT_EQ(tmp.read("f"), "new");
  // A missing parent directory makes the write fail, so no folders are created here.
  EXPECT_FALSE(write_whole_file(tmp.wfile("no/such/dir/f"), "x", 1));
}

TEST_F(FilesTest, ShortReadGives1168) {
  tmp.write("f", "12345");
  FileHandle h = open_file(tmp.wfile("f"), kModeRead);
  ASSERT_NE(h, kInvalidFile);
  char buf[8];
  // A read returns 0 only when the whole request is filled.
  EXPECT_EQ(file_read(h, buf, 3), 0);
  // A short read reports kErrNotFound, not a partial byte count.
  EXPECT_EQ(file_read(h, buf, 3), kErrNotFound);  // two bytes left
  EXPECT_EQ(file_read_at(h, buf, 5, 0), 0);
  // Positioned reads follow the same rule: from offset 4 only one of the two requested bytes
  // exists.
  EXPECT_EQ(file_read_at(h, buf, 2, 4), kErrNotFound);
  close_and_clear(&h);
  // close_and_clear also sets the caller's handle to kInvalidFile.
  EXPECT_EQ(h, kInvalidFile);
}

TEST_F(FilesTest, WriteToFullDiskGives112) {
  FileHandle h = open_file(u"/dev/full", kModeReadWrite);
  // Skipped where the device is absent; every write to it fails for lack of space.
  if (h == kInvalidFile) GTEST_SKIP() << "no /dev/full";
  char buf[4096] = {};
  EXPECT_EQ(file_write(h, buf, sizeof buf), kErrDiskFull);
  EXPECT_EQ(file_write_at(h, buf, 10, 0), kErrDiskFull);
  close_file(h);
}

TEST_F(FilesTest, OpenModes) {
  std::u16string path = tmp.wfile("f");
  EXPECT_EQ(open_file(path, kModeRead), kInvalidFile);
  // open_file_error reports the reason for the latest failed open, and 0 after a success.
  EXPECT_EQ(open_file_error(), kErrFileNotFound);
  // Attribute mode does not create a missing file either.
  EXPECT_EQ(open_file(path, kModeAttributes), kInvalidFile);

  // Open-always creates and keeps; positioned writes land where asked.
  FileHandle h = open_file(path, kModeReadWrite);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_EQ(open_file_error(), 0);
  // Writing 3 bytes at offset 5 of an empty file extends it to 8.
  EXPECT_EQ(file_write_at(h, "xyz", 3, 5), 0);
  EXPECT_EQ(file_size(h), 8);
  // file_set_size can shrink the file, and the size of 4 survives the reopen below.
  EXPECT_EQ(file_set_size(h, 4), 0);
  EXPECT_EQ(file_size(h), 4);
  close_file(h);
  h = open_file(path, kModeReadWrite);
  EXPECT_EQ(file_size(h), 4);
  close_file(h);

  // Attributes only: size and time, without reading.
  h = open_file(path, kModeAttributes);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_EQ(file_size(h), 4);
  // A real file has a nonzero modification time.
  EXPECT_GT(file_mtime(h), 0);
  close_file(h);

  // Create-always truncates.
  h = open_file(path, kModeCreate);
  EXPECT_EQ(file_size(h), 0);
  close_file(h);

  // A directory is not a file in any reading or writing mode.
  for (int mode : {kModeRead, kModeReadSequential, kModeReadWhole, kModeReadWrite}) {
    // Opening the temp directory itself fails with access denied in every listed mode.
    EXPECT_EQ(open_file(tmp.wpath(), mode), kInvalidFile) << mode;
    EXPECT_EQ(open_file_error(), kErrAccessDenied) << mode;
  }
  EXPECT_EQ(open_file(path, 7), kInvalidFile);
}

TEST_F(FilesTest, ReadOnlyFolderGivesAccessDenied) {
  std::string ro = tmp.file("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
  std::u16string target = tmp.wfile("ro/f");
  // Without superuser rights the permissions apply directly in this process.
  if (geteuid() != 0) {
    EXPECT_EQ(open_file(target, kModeCreate), kInvalidFile);
    EXPECT_EQ(open_file_error(), kErrAccessDenied);
    return;
  }
  // The superuser ignores permissions: try as an unprivileged user in a child process.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is dropped first, because after setuid the process could no longer change it; exit
    // code 100 means the drop failed and the test skips.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    FileHandle h = open_file(target, kModeCreate);
    // The child's exit status carries the open error, so that error must fit in an exit code.
    _exit(h == kInvalidFile ? open_file_error() : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(WEXITSTATUS(status), kErrAccessDenied);
}

TEST_F(FilesTest, NonAsciiNamesRoundTripThroughTheFileSystem) {
  // "é", a CJK character and U+1F600 as a surrogate pair.
  std::u16string name = u"caf\u00e9-\u4e2d-\U0001F600.txt";
  // Paths are built as UTF-16 and must reach the narrow file system API intact.
  std::u16string path = tmp.wpath() + u"/" + name;
  ASSERT_TRUE(write_whole_file(path, "x", 1));
  // Read back under its narrow byte name, so the wide name must reach the file system converted to
  // exactly these bytes.
  EXPECT_EQ(tmp.read("caf\xc3\xa9-\xe4\xb8\xad-\xf0\x9f\x98\x80.txt"), "x");
  EXPECT_TRUE(file_exists(path));
  WholeFile back = read_whole_file(path);
  EXPECT_TRUE(back.ok);
  EXPECT_EQ(back.data, "x");
}

TEST_F(FilesTest, CreateDirectoriesCreatesOnlyComponentsFollowedBySlash) {
  // A trailing slash makes the last component a directory to create.
  ASSERT_TRUE(create_directories(tmp.wpath() + u"/a/b/"));
  EXPECT_TRUE(tmp.exists("a/b"));
  // Without a trailing slash, d counts as a file name and only c is made.
  ASSERT_TRUE(create_directories(tmp.wpath() + u"/c/d"));
  EXPECT_TRUE(tmp.exists("c"));
  EXPECT_FALSE(tmp.exists("c/d"));
  // Existing folders are fine; a file in the way is not.
  EXPECT_TRUE(create_directories(tmp.wpath() + u"/a/b/"));
  tmp.write("file", "");
  // A plain file where a folder is needed fails the call.
  EXPECT_FALSE(create_directories(tmp.wpath() + u"/file/x/"));
  // The root alone succeeds because it already exists.
  EXPECT_TRUE(create_directories(u"/"));
}

TEST_F(FilesTest, MoveReplacingAndDelete) {
  tmp.write("a", "A");
  tmp.write("b", "B");
  EXPECT_TRUE(move_replacing(tmp.wfile("a"), tmp.wfile("b")));
  // move_replacing overwrites an existing target.
  EXPECT_EQ(tmp.read("b"), "A");
  EXPECT_FALSE(tmp.exists("a"));
  // With the source gone the move fails.
  EXPECT_FALSE(move_replacing(tmp.wfile("a"), tmp.wfile("b")));
  EXPECT_TRUE(delete_file(tmp.wfile("b")));
  // Deleting a file that is already gone reports failure.
  EXPECT_FALSE(delete_file(tmp.wfile("b")));
}

TEST(PathHelpers, JoinPath) {
  struct {
    const char* dir;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/", "f", "/f"}, {"/d", "f", "/d/f"}, {"/d/", "f", "/d/f"},
      {"", "f", "f"},   {"/d", "", "/d"},    {"", "", ""},
  };
  for (const auto& c : cases) {
    // Exactly one slash joins the parts, and an empty side leaves the other as it is.
    EXPECT_EQ(join_path(w(c.dir), w(c.name)), w(c.expected)) << c.dir << " + " << c.name;
  }
}

TEST(PathHelpers, NameAndExtension) {
  struct {
    const char* path;
    const char* name;
    const char* extension;
  } cases[] = {
      {"/dir.x/file", "file", ""},   {"/d/a.tar.gz", "a.tar.gz", "gz"},
      {"plain", "plain", ""},        {"/d/", "", ""},
      {"/d/trailing.", "trailing.", ""},
  };
  for (const auto& c : cases) {
    // The name is everything after the last slash, so a dot in a folder name doesn't count.
    EXPECT_EQ(file_name_of(w(c.path)), w(c.name)) << c.path;
    // The extension follows the last dot of the name, and a trailing dot gives an empty one.
    EXPECT_EQ(extension_of(w(c.path)), w(c.extension)) << c.path;
  }
}

TEST(PathHelpers, ParentAndStrip) {
  struct {
    const char* path;
    const char* parent;
    const char* stripped;
  } cases[] = {
      {"/", "/", "/"},          {"/a", "/", "/a"},       {"/a/b", "/a", "/a/b"},
      {"/a/b//", "/a/b/", "/a/b"}, {"//", "/", "/"},   {"name", "name", "name"},
      {"rel/x", "rel", "rel/x"},
  };
  for (const auto& c : cases) {
    std::u16string parent = w(c.path);
    // parent_of works in place and cuts at the last slash but keeps a lone root, so /a/b// loses
    // only its final slash; a path without a slash stays unchanged.
    parent_of(parent);
    EXPECT_EQ(parent, w(c.parent)) << c.path;
    std::u16string stripped = w(c.path);
    // Stripping removes every trailing slash but never the root.
    strip_trailing_slashes(stripped);
    EXPECT_EQ(stripped, w(c.stripped)) << c.path;
  }
}

TEST(PathHelpers, SettingsPath) {
  // The settings folder is process-wide, so it is saved here and restored at the end.
  std::u16string saved = settings_dir();
  set_settings_dir(u"/home/u/.config/kestrune");
  // A trailing slash is added to the stored folder.
  EXPECT_EQ(settings_dir(), u"/home/u/.config/kestrune/");
  EXPECT_EQ(std::u16string(settings_path(u"settings.dat")), u"/home/u/.config/kestrune/settings.dat");
  set_settings_dir(u"");
  // With an empty folder, settings_path returns the bare name.
  EXPECT_EQ(std::u16string(settings_path(u"resume.dat")), u"resume.dat");
  set_settings_dir(saved);
}

TEST(LoadFunctions, FillsSlotsInOrderAndStopsAtFirstFailure) {
  // Each library name is followed by its function names, an empty name ends that library, and a
  // final empty name (here the literal's own terminator) ends the table. Slots fill in table order
  // across libraries, three here.
  static const char kTable[] =
      "libc.so.6\0strlen\0memcpy\0\0"
      "libm.so.6\0cos\0\0";
  void* slots[3] = {};
  ASSERT_TRUE(load_functions(kTable, slots));
  using Strlen = size_t (*)(const char*);
  EXPECT_EQ(reinterpret_cast<Strlen>(slots[0])("four"), 4u);
  EXPECT_NE(slots[1], nullptr);
  EXPECT_NE(slots[2], nullptr);

  static const char kMissingFunction[] = "libc.so.6\0strlen\0no_such_function_here\0\0";
  void* partial[2] = {};
  EXPECT_FALSE(load_functions(kMissingFunction, partial));
  // Slots filled before the failing name keep their addresses.
  EXPECT_NE(partial[0], nullptr);
  static const char kMissingLibrary[] = "libkestrune-none.so\0f\0\0";
  // A library that can't be opened also fails the whole load.
  EXPECT_FALSE(load_functions(kMissingLibrary, partial));
}

}  // namespace
}  // namespace ke
