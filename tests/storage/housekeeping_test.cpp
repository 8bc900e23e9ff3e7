#include "storage/housekeeping.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "storage/file_storage.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

using test::TempDir;
using test::TempDirTest;

std::u16string w(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

dev_t device_of(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0 ? s.st_dev : dev_t(0);
}

// A temporary folder on another file system than `near` (the tmpfs of /dev/shm), or null.
std::unique_ptr<TempDir> other_fs_dir(const std::string& near) {
  const char* shm = "/dev/shm";
  if (::access(shm, W_OK) != 0 || device_of(shm) == device_of(near)) return nullptr;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", shm, 1);
  auto dir = std::make_unique<TempDir>();
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  return dir;
}

class HousekeepingTest : public TempDirTest {
 protected:
  // Album/{a, sub/b (stored as "sub/b.!ke"), c} saved in tmp/Down, with a part file and a
  // Thumbs.db of the folder viewer beside the files.
  void build_album() {
    add_file(st, u"a", 5);
    add_file(st, u"sub/b", 6);
    add_file(st, u"c", 7);
    set_directory_name(st, u"Album");
    set_piece_length(st, 16384);
    st.files[1].has_suffix = true;
    tmp.write("Down/Album/a", "aaaaa");
    tmp.write("Down/Album/sub/b.!ke", "bbbbbb");
    tmp.write("Down/Album/c", "ccccccc");
    tmp.write("Down/Album/Thumbs.db", "thumbs");
    set_save_path(st, tmp.wfile("Down"));
    ASSERT_EQ(st.base_path, tmp.wfile("Down/Album"));
    const std::u16string part_path = part_file_path(st);
    const std::u16string_view part_name = file_name_of(part_path);
    part.assign(part_name.begin(), part_name.end());
    tmp.write("Down/Album/" + part, "part");
  }

  void expect_album_at(const std::string& dir) {
    EXPECT_EQ(tmp.read(dir + "/a"), "aaaaa");
    EXPECT_EQ(tmp.read(dir + "/sub/b.!ke"), "bbbbbb");
    EXPECT_EQ(tmp.read(dir + "/c"), "ccccccc");
    EXPECT_EQ(tmp.read(dir + "/" + part), "part");
  }

  // Album's files a and sub/b lying directly in tmp/<save> beside the user's own file and
  // another torrent's folder, so that the save folder is the base path without being the
  // torrent's own folder.
  void build_loose(FileStorage& s, const std::string& save) {
    add_file(s, u"a", 5);
    add_file(s, u"sub/b", 6);
    set_directory_name(s, u"Album");
    set_piece_length(s, 16384);
    tmp.write(save + "/a", "aaaaa");
    tmp.write(save + "/sub/b", "bbbbbb");
    tmp.write(save + "/mine.txt", "mine");
    tmp.write(save + "/Other/x", "other");
    set_save_path(s, tmp.wfile(save));
    ASSERT_EQ(s.base_path, tmp.wfile(save));
    ASSERT_FALSE(is_own_folder(s));
  }

  FileStorage st;
  std::string part;
};

TEST_F(HousekeepingTest, MultiFileMoveWithinFileSystemRenamesTheFolder) {
  build_album();
  // A cached handle must not survive the move.
  char byte = 0;
  ASSERT_EQ(storage_io(st, &byte, 0, 1, kIoRead), 0);
  ASSERT_NE(st.files[0].handle, kInvalidFile);

  // The destination's parents do not exist yet.
  const std::u16string dest = tmp.wfile("Done/Music/Album");
  ASSERT_EQ(move_files(st, dest), 0);
  EXPECT_EQ(st.base_path, dest);
  EXPECT_EQ(st.files[0].handle, kInvalidFile);
  expect_album_at("Done/Music/Album");
  EXPECT_TRUE(tmp.exists("Done/Music/Album/Thumbs.db"));  // the folder moved whole
  EXPECT_FALSE(tmp.exists("Down/Album"));
  EXPECT_TRUE(tmp.exists("Down"));
}

TEST_F(HousekeepingTest, MoveFromTheUsersFolderTakesOnlyTheTorrentsFiles) {
  struct Case {
    std::string save;
    std::string done;
  } cases[] = {
      {"Down", "Down/Done/Album"},  // a finished folder inside the user's folder is fine
      // Differs from the torrent's name in case only: still the user's folder.
      {"album", "Done/Album"},
  };
  for (const auto& [save, done] : cases) {
    SCOPED_TRACE(save);
    FileStorage s;
    build_loose(s, save);
    ASSERT_EQ(move_files(s, tmp.wfile(done)), 0);
    EXPECT_EQ(s.base_path, tmp.wfile(done));
    EXPECT_EQ(tmp.read(done + "/a"), "aaaaa");
    EXPECT_EQ(tmp.read(done + "/sub/b"), "bbbbbb");
    EXPECT_FALSE(tmp.exists(done + "/mine.txt"));
    EXPECT_FALSE(tmp.exists(done + "/Other"));
    // The user's folder keeps the rest; only the folder the torrent's files emptied goes.
    EXPECT_EQ(tmp.read(save + "/mine.txt"), "mine");
    EXPECT_EQ(tmp.read(save + "/Other/x"), "other");
    EXPECT_FALSE(tmp.exists(save + "/a"));
    EXPECT_FALSE(tmp.exists(save + "/sub"));
  }
}

TEST_F(HousekeepingTest, MoveOfTheOwnFolderIntoItselfIsRefusedUntouched) {
  build_album();
  EXPECT_EQ(move_files(st, tmp.wfile("Down/Album/sub/deeper/Album")), kErrInvalidParameter);
  EXPECT_EQ(move_files(st, tmp.wfile("Down/Album/Album")), kErrInvalidParameter);
  EXPECT_EQ(st.base_path, tmp.wfile("Down/Album"));
  expect_album_at("Down/Album");
  EXPECT_FALSE(tmp.exists("Down/Album/sub/deeper"));
  EXPECT_FALSE(tmp.exists("Down/Album/Album"));
  // A sibling whose name only begins with the folder's is not inside it.
  ASSERT_EQ(move_files(st, tmp.wfile("Down/Album2")), 0);
  expect_album_at("Down/Album2");
}

TEST_F(HousekeepingTest, MultiFileMoveAcrossFileSystemsGoesFileByFile) {
  auto other = other_fs_dir(tmp.path());
  if (!other) GTEST_SKIP() << "no second file system (/dev/shm) to move to";
  build_album();

  const std::u16string dest = other->wfile("Done/Music/Album");
  ASSERT_EQ(move_files(st, dest), 0);
  EXPECT_EQ(st.base_path, dest);
  EXPECT_EQ(other->read("Done/Music/Album/a"), "aaaaa");
  EXPECT_EQ(other->read("Done/Music/Album/sub/b.!ke"), "bbbbbb");
  EXPECT_EQ(other->read("Done/Music/Album/c"), "ccccccc");
  EXPECT_EQ(other->read("Done/Music/Album/" + part), "part");
  // The old folder held only a Thumbs.db once the files had gone: it is removed as well.
  EXPECT_FALSE(tmp.exists("Down/Album"));
  EXPECT_TRUE(tmp.exists("Down"));
}

TEST_F(HousekeepingTest, FailedMoveKeepsBasePathAndFiles) {
  build_album();
  // A non-empty folder already stands where the album should go.
  tmp.write("Done/Album/other", "x");
  EXPECT_NE(move_files(st, tmp.wfile("Done/Album")), 0);
  EXPECT_EQ(st.base_path, tmp.wfile("Down/Album"));
  expect_album_at("Down/Album");
  EXPECT_EQ(tmp.read("Done/Album/other"), "x");
}

TEST_F(HousekeepingTest, AcrossFileSystemsAFileInTheWayStopsTheMove) {
  auto other = other_fs_dir(tmp.path());
  if (!other) GTEST_SKIP() << "no second file system (/dev/shm) to move to";
  build_album();
  other->write("Album/c", "mine");
  EXPECT_EQ(move_files(st, other->wfile("Album")), kErrAlreadyExists);
  EXPECT_EQ(st.base_path, tmp.wfile("Down/Album"));
  EXPECT_EQ(other->read("Album/c"), "mine");  // never overwritten
  EXPECT_EQ(tmp.read("Down/Album/c"), "ccccccc");
}

TEST_F(HousekeepingTest, FullDiskStopsAFileByFileMoveWithoutLosingData) {
  // A 64 KiB file system of our own (needs root), too small for the album's big file.
  ASSERT_EQ(fs_mkdir(tmp.wfile("small")), 0);
  if (::mount("tmpfs", tmp.file("small").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
  tmp.write("Down/Album/a", "aaaaa");
  const std::string big(200000, 'x');
  FileStorage big_st;
  add_file(big_st, u"a", 5);
  add_file(big_st, u"big", big.size());
  set_directory_name(big_st, u"Album");
  set_piece_length(big_st, 16384);
  tmp.write("Down/Album/big", big);
  set_save_path(big_st, tmp.wfile("Down"));

  const int err = move_files(big_st, tmp.wfile("small/Album"));
  ::umount2(tmp.file("small").c_str(), MNT_DETACH);
  EXPECT_EQ(err, kErrDiskFull);
  EXPECT_EQ(big_st.base_path, tmp.wfile("Down/Album"));
  // The file that did not fit is whole where it was; nothing half-copied remains.
  EXPECT_EQ(tmp.read("Down/Album/big"), big);
}

TEST_F(HousekeepingTest, ReadOnlyDestinationIsAccessDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  build_album();
  // nobody owns the data but may not write into ro/.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  for (const char* p : {"Down", "Down/Album", "Down/Album/sub", "Down/Album/a"})
    ASSERT_EQ(::chown(tmp.file(p).c_str(), 65534, 65534), 0);
  ASSERT_EQ(fs_mkdir(tmp.wfile("ro")), 0);
  ASSERT_EQ(::chmod(tmp.file("ro").c_str(), 0555), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    const int multi = move_files(st, tmp.wfile("ro/Album"));
    const int single = move_one(u"a", tmp.wfile("Down/Album"), tmp.wfile("ro"), 0);
    ::_exit(multi == kErrAccessDenied && single == kErrAccessDenied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expect_album_at("Down/Album");
}

TEST_F(HousekeepingTest, SingleFileMovesOnlyItsFileKeepingItsSuffix) {
  for (bool suffixed : {false, true}) {
    SCOPED_TRACE(suffixed);
    FileStorage one;
    add_file(one, u"movie.mkv", 4);
    set_single_name(one);
    set_piece_length(one, 16384);
    one.files[0].has_suffix = suffixed;
    const std::string name = suffixed ? "movie.mkv.!ke" : "movie.mkv";
    tmp.write("In/" + name, "film");
    tmp.write("In/notes.txt", "keep");
    set_save_path(one, tmp.wfile("In"));

    auto other = other_fs_dir(tmp.path());
    const std::u16string dest = other ? other->wfile("Out") : tmp.wfile("Out");
    ASSERT_EQ(move_files(one, dest), 0);
    EXPECT_EQ(one.base_path, dest);
    EXPECT_EQ(file_path(one, one.files[0]), dest + u"/" + w(name));
    EXPECT_TRUE(fs_exists(dest + u"/" + w(name)));
    EXPECT_FALSE(tmp.exists("In/" + name));
    EXPECT_EQ(tmp.read("In/notes.txt"), "keep");
    (void)fs_unlink(dest + u"/" + w(name));
  }
}

TEST_F(HousekeepingTest, MoveOneRenamesBySuffixFlags) {
  struct Case {
    const char* existing;  // relative to tmp, "" for none
    int flags;
    const char* expect;  // where the data is afterwards
    int result;
  };
  const Case cases[] = {
      {"old/f.!ke", kMoveOldSuffixed, "new/f", 0},
      {"old/f", kMoveNewSuffixed, "new/f.!ke", 0},
      {"old/f.!ke", kMoveOldSuffixed | kMoveNewSuffixed, "new/f.!ke", 0},
      {"", 0, "", 0},                           // nothing to move is success
      {"old/f", kMoveOldSuffixed, "old/f", 0},  // the suffixed name is not there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.existing) + " flags " + std::to_string(c.flags));
    TempDir dir;
    if (*c.existing) dir.write(c.existing, "data");
    // new/ does not exist: move_one creates it.
    EXPECT_EQ(move_one(u"f", dir.wfile("old"), dir.wfile("new"), c.flags), c.result);
    if (*c.expect) {
      EXPECT_EQ(dir.read(c.expect), "data");
    }
  }

  // Same base on both sides: a suffix change in place; a file in the way is kept.
  tmp.write("d/g.!ke", "old");
  tmp.write("d/g", "new");
  EXPECT_EQ(move_one(u"g", tmp.wfile("d"), tmp.wfile("d"), kMoveOldSuffixed), kErrAlreadyExists);
  EXPECT_EQ(tmp.read("d/g"), "new");
  EXPECT_EQ(move_one(u"g", tmp.wfile("d"), tmp.wfile("d"), 0), 0);  // same name
}

TEST_F(HousekeepingTest, RemoveEmptyDirsAndTheThumbsRule) {
  FileStorage s;
  add_file(s, u"x/y/f1", 1);
  add_file(s, u"x/z/f2", 1);
  add_file(s, u"top", 1);
  set_directory_name(s, u"T");
  set_piece_length(s, 16384);
  set_save_path(s, tmp.wpath());
  ASSERT_EQ(s.base_path, tmp.wfile("T"));
  ASSERT_EQ(fs_mkdir(tmp.wfile("T")), 0);
  tmp.write("T/x/y/thumbs.db", "t");  // only thumbs.db files: removed with them
  tmp.write("T/x/y/Thumbs.db", "t");
  tmp.write("T/x/z/Thumbs.db", "t");  // and a file that is not ours: stays
  tmp.write("T/x/z/keep", "k");

  remove_empty_dirs(s);
  EXPECT_FALSE(tmp.exists("T/x/y"));
  // The thumbs.db went, the folder stayed, and so did everything above it.
  EXPECT_FALSE(tmp.exists("T/x/z/Thumbs.db"));
  EXPECT_TRUE(tmp.exists("T/x/z/keep"));
  EXPECT_TRUE(tmp.exists("T/x"));

  ASSERT_EQ(fs_unlink(tmp.wfile("T/x/z/keep")), 0);
  remove_empty_dirs(s);
  // The base folder itself goes, the save folder above it stays.
  EXPECT_FALSE(tmp.exists("T"));
  EXPECT_TRUE(fs_is_dir(tmp.wpath()));
}

TEST_F(HousekeepingTest, DeleteDataRemovesPlainAndSuffixedCopies) {
  build_album();
  tmp.write("Down/Album/a.!ke", "stale");  // a leftover copy beside the plain file
  tmp.write("Down/Album/Thumbs.db", "t");
  delete_data(st);
  EXPECT_FALSE(tmp.exists("Down/Album"));
  EXPECT_TRUE(tmp.exists("Down"));

  // Single file: only the file and its suffixed copy go; the folder stays with the rest.
  FileStorage one;
  add_file(one, u"song.mp3", 3);
  set_single_name(one);
  set_piece_length(one, 16384);
  tmp.write("Solo/song.mp3", "abc");
  tmp.write("Solo/song.mp3.!ke", "ab");
  tmp.write("Solo/other.mp3", "x");
  set_save_path(one, tmp.wfile("Solo"));
  delete_data(one);
  EXPECT_FALSE(tmp.exists("Solo/song.mp3"));
  EXPECT_FALSE(tmp.exists("Solo/song.mp3.!ke"));
  EXPECT_TRUE(tmp.exists("Solo/other.mp3"));
}

TEST_F(HousekeepingTest, DeleteDataNeverRemovesTheUsersFolder) {
  build_loose(st, "Down");
  ASSERT_EQ(fs_unlink(tmp.wfile("Down/mine.txt")), 0);
  ASSERT_EQ(fs_unlink(tmp.wfile("Down/Other/x")), 0);
  ASSERT_EQ(fs_rmdir(tmp.wfile("Down/Other")), 0);
  tmp.write("Down/Thumbs.db", "t");
  delete_data(st);
  // The torrent's files and the folder they alone filled are gone; the save folder stays,
  // with what the user's viewer left in it.
  EXPECT_FALSE(tmp.exists("Down/a"));
  EXPECT_FALSE(tmp.exists("Down/sub"));
  EXPECT_TRUE(tmp.exists("Down/Thumbs.db"));
}

TEST(PathInFolder, RestrictingFolderRule) {
  struct Case {
    const char16_t* path;
    const char16_t* folder;
    bool in;
  };
  const Case cases[] = {
      {u"/data/Down/Album", u"/data/Down", true},
      {u"/data/Down", u"/data/Down", true},
      {u"/data/down/Album", u"/data/Down", false},  // another folder: names are exact
      {u"/data/Downloads/Album", u"/data/Down", false},
      {u"/data/Downloads/Album", u"/data/Down/", false},
      {u"/data/Down/Album", u"/data/Down/", true},
      {u"/data/Down", u"/data/Down/", false},
      {u"/a/x", u"/a", false},  // a folder under 3 characters never holds anything
      {u"/a", u"/data", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_in_folder(c.path, c.folder), c.in)
        << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)) << " in "
        << std::string(c.folder, c.folder + std::char_traits<char16_t>::length(c.folder));
  }
}

}  // namespace
}  // namespace ke
