// `kestrune-cli verify` against data and .torrent files made by other programs (mktorrent,
// transmission-create, libtorrent's python bindings): complete data verifies, damage fails
// exactly the pieces it touches, missing files count as missing pieces. Then the faults:
// unreadable folders, failing reads in the middle of a check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "net/engine.h"
#include "net/error_text.h"
#include "platform/error.h"
#include "session/metainfo.h"
#include "session/recheck.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"
#include "storage/file_storage.h"
#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"

namespace ke::test {
namespace {

std::string cli() {
  return kestrune_cli();
}

// Pieces verified and in all, from the "verified: H/N pieces" line; -1 when absent.
std::pair<long, long> verified_counts(const std::string& out) {
  // The first line that yields both numbers wins. sscanf returns 2 as soon as both %ld fields are
  // filled, so the trailing " pieces" is not checked. For example, "verified: 12/40 pieces" gives
  // {12, 40}.
  for (const std::string& line : split_lines(out)) {
    long h = 0, n = 0;
    if (std::sscanf(line.c_str(), "verified: %ld/%ld pieces", &h, &n) == 2) return {h, n};
  }
  return {-1, -1};
}

// This is a whole-line, exact comparison with no trimming, so the expected text must match the
// CLI's line character for character.
bool has_line(const std::string& out, const std::string& line) {
  for (const std::string& l : split_lines(out))
    if (l == line) return true;
  return false;
}

// A torrent's layout as `kestrune-cli info` tells it: files in torrent order.
struct Layout {
  uint64_t piece_length = 0;
  long pieces = 0;
  std::vector<std::pair<std::string, uint64_t>> files;  // path, size

  // The offset is the sum of the sizes of all files listed before the first match. For example,
  // with files {x: 10, y: 5}, y starts at 10. A path that is not in the torrent records a test
  // failure but returns 0, so the test carries on.
  uint64_t offset_of(const std::string& path) const {
    uint64_t at = 0;
    for (const auto& [p, size] : files) {
      if (p == path) return at;
      at += size;
    }
    ADD_FAILURE() << path << " not in the torrent";
    return 0;
  }
  // Unlike offset_of, an unknown path quietly gives 0 here.
  uint64_t size_of(const std::string& path) const {
    for (const auto& [p, size] : files)
      if (p == path) return size;
    return 0;
  }
  // Pieces that hold any byte of [first, last].
  long pieces_over(uint64_t first, uint64_t last) const {
    // Subtracts the piece index of the first byte from that of the last byte and adds one.
    // piece_length must be nonzero. For example, with 32768-byte pieces, bytes 300000..370000 give
    // 370000/32768 = 11 and 300000/32768 = 9, so 11 - 9 + 1 = 3 pieces.
    return long(last / piece_length - first / piece_length + 1);
  }
};

// Every output line is tried against all three formats. For "file:", %511[^\n] keeps the rest of
// the line, spaces included, as the path. Files are appended in the order `info` prints them.
Layout layout_of(const std::string& torrent) {
  Layout l;
  RunResult r = run_program({cli(), "info", torrent});
  // This is EXPECT rather than ASSERT, so a failing `info` still returns whatever was parsed, and
  // the callers' own checks report the result.
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& line : split_lines(r.out)) {
    unsigned long long v = 0;
    char path[512];
    if (std::sscanf(line.c_str(), "piece_length: %llu", &v) == 1) l.piece_length = v;
    if (std::sscanf(line.c_str(), "pieces: %llu", &v) == 1) l.pieces = long(v);
    if (std::sscanf(line.c_str(), "file: %llu %511[^\n]", &v, path) == 2)
      l.files.emplace_back(path, v);
  }
  return l;
}

class VerifyInterop : public TempDirTest {
 protected:
  void SetUp() override {
    tmp.write("Set/a.bin", random_bytes(300000, 1));
    tmp.write("Set/sub/b.bin", random_bytes(70001, 2));
    tmp.write("Set/c.txt", random_bytes(5000, 3));
    tmp.write("one.bin", random_bytes(100000, 4));
  }

  // Makes tmp/<out> from tmp/<source> with pieces of `piece` bytes. False (with the reason
  // in *why) when the maker is not installed.
  bool make(const std::string& maker, const std::string& source, const std::string& out, int piece,
            std::string* why) {
    RunResult r;
    // mktorrent takes the piece size as a power of two. The loop below finds the smallest exponent
    // whose power is at least `piece`: 32768 gives 15, and 40000 would round up to 16 (65536).
    if (maker == "mktorrent") {
      // The comma operator stores the reason and then returns false. An absent maker is a quiet
      // skip, not a failure.
      if (find_program(maker).empty()) return *why = "mktorrent not installed", false;
      int log2 = 0;
      while ((1 << log2) < piece) ++log2;
      r = run_program({maker, "-l", std::to_string(log2), "-o", tmp.file(out), tmp.file(source)});
    } else if (maker == "transmission-create") {
      if (find_program(maker).empty()) return *why = "transmission-cli not installed", false;
      // transmission-create takes the size in KiB, so 32768 becomes 32.
      r = run_program(
          {maker, "-s", std::to_string(piece / 1024), "-o", tmp.file(out), tmp.file(source)});
    } else {
      // Any maker name other than the two above goes to the libtorrent Python script, which gets
      // the source, the output and the piece size in bytes.
      std::string python = python_with("libtorrent");
      if (python.empty()) return *why = "python3-libtorrent not installed", false;
      r = run_program(
          {python, "-c", kLibtorrentMake, tmp.file(source), tmp.file(out), std::to_string(piece)});
    }
    // A maker that is installed but exits nonzero is a test failure, and it also returns false.
    EXPECT_EQ(r.status, 0) << maker << ": " << r.err;
    return r.status == 0;
  }

  RunResult verify(const std::string& torrent, const std::string& save) {
    // The result is returned even after a timeout, so callers can still print its output.
    RunResult r = run_program({cli(), "verify", tmp.file(torrent), save}, 120);
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  // Makes Set.torrent with whichever maker is installed; false when none is.
  bool make_any(int piece) {
    std::string why;
    // Makers are tried in this order and the first success wins. An installed maker that fails
    // records a failure and then falls through to the next one.
    for (const char* maker : {"mktorrent", "transmission-create", "libtorrent"}) {
      if (make(maker, "Set", "Set.torrent", piece, &why)) return true;
    }
    return false;
  }
};

TEST_F(VerifyInterop, TorrentsFromOtherMakersVerifyCompletely) {
  int made = 0;
  // This covers up to six torrents: three makers times a folder source and a single-file source.
  // The test skips only when none could be made.
  for (const char* maker : {"mktorrent", "transmission-create", "libtorrent"}) {
    for (const char* source : {"Set", "one.bin"}) {
      SCOPED_TRACE(std::string(maker) + " " + source);
      std::string why;
      const std::string torrent = std::string(maker) + "-" + source + ".torrent";
      if (!make(maker, source, torrent, 32768, &why)) continue;
      ++made;
      const Layout l = layout_of(tmp.file(torrent));
      // The save folder is the one holding the data, as a client would be given it.
      RunResult r = verify(torrent, tmp.path());
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      // Complete data means the "verified" line reads N/N, with N taken from the maker's own
      // torrent via `info`.
      EXPECT_EQ(verified_counts(r.out), std::make_pair(l.pieces, l.pieces)) << r.out;
      EXPECT_EQ(r.out.find("missing:"), std::string::npos) << r.out;
    }
  }
  if (made == 0) GTEST_SKIP() << "no torrent maker installed";
}

TEST_F(VerifyInterop, DamageFailsExactlyThePiecesItCovers) {
  if (!make_any(32768)) GTEST_SKIP() << "no torrent maker installed";
  const Layout l = layout_of(tmp.file("Set.torrent"));
  // The piece arithmetic below uses l.piece_length, and this confirms the maker kept the requested
  // size.
  ASSERT_EQ(l.piece_length, 32768u);
  const std::string b = tmp.read("Set/sub/b.bin");
  const std::string a = tmp.read("Set/a.bin");
  const std::string c = tmp.read("Set/c.txt");
  // Gives the pieces that hold any byte of a whole file. Paths are relative to the torrent,
  // without the "Set/" folder.
  const auto pieces_of = [&l](const std::string& path) {
    const uint64_t at = l.offset_of(path);
    return l.pieces_over(at, at + l.size_of(path) - 1);
  };

  // One flipped byte: exactly its piece. The save path may also name the folder itself.
  std::string flipped = b;
  // XOR with 0x40 changes exactly one byte, which lies in exactly one piece. Only that piece's
  // hash can fail, and it is counted against b.bin's pieces in the "incomplete" line.
  flipped[1000] = char(flipped[1000] ^ 0x40);
  tmp.write("Set/sub/b.bin", flipped);
  RunResult r = verify("Set.torrent", tmp.file("Set"));
  // Exit status 2 marks data that is incomplete but was checked without error.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(verified_counts(r.out), std::make_pair(l.pieces - 1, l.pieces)) << r.out;
  const long b_pieces = pieces_of("sub/b.bin");
  EXPECT_TRUE(has_line(r.out, "incomplete: sub/b.bin (" + std::to_string(b_pieces - 1) + "/" +
                                  std::to_string(b_pieces) + " pieces)"))
      << r.out;
  // Each damage is undone before the next one, so every case below starts from intact data.
  tmp.write("Set/sub/b.bin", b);

  // A truncated file: every piece from the cut to the file's end.
  ASSERT_EQ(::truncate(tmp.file("Set/a.bin").c_str(), 100000), 0);
  r = verify("Set.torrent", tmp.path());
  EXPECT_EQ(r.status, 2) << r.err;
  const uint64_t a_at = l.offset_of("a.bin");
  // Every piece holding a byte at or after the cut fails, including the one that straddles it. For
  // example, if a.bin started at offset 0, bytes 100000..299999 give 100000/32768 = 3 through
  // 299999/32768 = 9, so 7 pieces.
  const long lost = l.pieces_over(a_at + 100000, a_at + a.size() - 1);
  EXPECT_EQ(verified_counts(r.out), std::make_pair(l.pieces - lost, l.pieces)) << r.out;
  tmp.write("Set/a.bin", a);

  // A missing file is missing pieces, not an error.
  ASSERT_EQ(::unlink(tmp.file("Set/c.txt").c_str()), 0);
  r = verify("Set.torrent", tmp.path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(verified_counts(r.out), std::make_pair(l.pieces - pieces_of("c.txt"), l.pieces))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "missing: c.txt")) << r.out;
  // Empty stderr confirms the absent file was reported only as missing pieces on stdout.
  EXPECT_TRUE(r.err.empty()) << r.err;

  tmp.write("Set/c.txt", c);

  // A file kept under the incomplete suffix is read where it lies, and not renamed.
  ASSERT_EQ(::rename(tmp.file("Set/a.bin").c_str(), tmp.file("Set/a.bin.!ke").c_str()), 0);
  r = verify("Set.torrent", tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(verified_counts(r.out), std::make_pair(l.pieces, l.pieces)) << r.out;
  EXPECT_EQ(r.out.find("missing:"), std::string::npos) << r.out;
  EXPECT_TRUE(tmp.exists("Set/a.bin.!ke"));
  EXPECT_FALSE(tmp.exists("Set/a.bin"));
}

// 5000 files are spread over 50 folders, with sizes cycling from 1 to 300 bytes. This test needs
// mktorrent specifically and skips without it.
TEST_F(VerifyInterop, ThousandsOfFilesVerifyUnderALowDescriptorLimit) {
  std::string why;
  for (int i = 0; i < 5000; ++i)
    tmp.write("Many/d" + std::to_string(i % 50) + "/f" + std::to_string(i),
              random_bytes(1 + i % 300, unsigned(i)));
  if (!make("mktorrent", "Many", "Many.torrent", 32768, &why)) GTEST_SKIP() << why;
  const Layout l = layout_of(tmp.file("Many.torrent"));
  // Confirms the maker listed every file before the verify result is trusted.
  ASSERT_EQ(l.files.size(), 5000u);
  // sh takes "$0", "$1" and "$2" from the arguments after the script. `exec` replaces the shell,
  // so the exit status is the CLI's own, run under a 256-descriptor limit.
  RunResult r = run_program({"sh", "-c", "ulimit -n 256 && exec \"$0\" verify \"$1\" \"$2\"",
                             cli(), tmp.file("Many.torrent"), tmp.path()},
                            120);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(verified_counts(r.out), std::make_pair(l.pieces, l.pieces)) << r.out;
}

TEST_F(VerifyInterop, ErrorsExitOneWithTheirText) {
  if (!make_any(32768)) GTEST_SKIP() << "no torrent maker installed";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err_has;
  };
  // Each case gives the argument list, the expected exit status and a substring that stderr must
  // contain. A missing save-path argument is a usage error with status 64; the other errors exit
  // 1.
  const Case cases[] = {
      {{"verify", tmp.file("nothing.torrent"), tmp.path()}, 1, "Unable to load"},
      {{"verify", tmp.file("Set/a.bin"), tmp.path()}, 1, "Unable to load"},  // not metainfo
      {{"verify", tmp.file("Set.torrent"), tmp.file("no-such-folder")}, 1, "not a folder"},
      {{"verify", tmp.file("Set.torrent")}, 64, "usage:"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {cli()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = run_program(argv, 60);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
}

TEST_F(VerifyInterop, UnreadableFolderGivesAccessDenied) {
  // setpriv runs the CLI as uid and gid 65534 with no supplementary groups.
  if (find_program("setpriv").empty()) GTEST_SKIP() << "setpriv not installed";
  if (!make_any(32768)) GTEST_SKIP() << "no torrent maker installed";
  // The check runs as nobody, who may enter the save folder but not the torrent's folder.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp.file("Set.torrent").c_str(), 0644), 0);
  // Mode 0 on Set blocks the unprivileged user from entering it, while tmp (0755) and the torrent
  // file (0644) stay reachable.
  ASSERT_EQ(::chmod(tmp.file("Set").c_str(), 0), 0);
  RunResult r = run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", cli(),
                             "verify", tmp.file("Set.torrent"), tmp.path()},
                            60);
  // started is false only when setpriv itself could not be launched.
  ASSERT_TRUE(r.started);
  // If the torrent cannot even be loaded, the folders above tmp are closed to that user, and the
  // test cannot reach the case it means to check.
  if (r.err.find("Unable to load") != std::string::npos)
    GTEST_SKIP() << "nobody cannot reach the temporary folder: " << r.err;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The expected text is the platform's access-denied message, converted to UTF-8 for comparison
  // with stderr.
  EXPECT_NE(r.err.find(wide_to_utf8(error_text(kErrAccessDenied))), std::string::npos) << r.err;
}

// Reads of one byte of a.bin fail with a chosen error.
class FailingReads : public StorageFileOps {
 public:
  FailingReads(uint64_t at, int code) : at_(at), code_(code) {}
  FileHandle open(std::u16string_view path, int mode) override {
    FileHandle h = StorageFileOps::open(path, mode);
    // Remembers the handle of the most recent open whose path ends in "/a.bin". Opens of other
    // files pass through unchanged.
    if (path.size() >= 6 && path.substr(path.size() - 6) == u"/a.bin") target_ = h;
    return h;
  }
  int read_at(FileHandle h, void* buffer, size_t n, uint64_t offset) override {
    // A read fails when its range [offset, offset + n) covers byte at_. For example, with at_ =
    // 200000, a 32768-byte read at 196608 reaches 229375 and fails, while one at 229376 passes.
    if (h == target_ && offset <= at_ && offset + n > at_) return code_;
    return StorageFileOps::read_at(h, buffer, n, offset);
  }

 private:
  uint64_t at_;
  int code_;
  FileHandle target_ = kInvalidFile;
};

TEST_F(VerifyInterop, FailingReadStopsTheCheckWithItsTextAndCountsNothingUnread) {
  if (!make_any(32768)) GTEST_SKIP() << "no torrent maker installed";
  const Layout l = layout_of(tmp.file("Set.torrent"));
  // Piece index of a.bin's byte 200000 across the whole torrent. For example, if a.bin began at
  // offset 0, 200000/32768 = 6.
  const uint32_t bad_piece = uint32_t((l.offset_of("a.bin") + 200000) / l.piece_length);
  disk_start();
  // Each error code gets a freshly loaded torrent, so the first run's error state does not carry
  // into the second.
  for (int code : {kErrDiskFull, kErrIoDevice}) {
    SCOPED_TRACE(code);
    std::unique_ptr<Torrent> loaded = load_torrent_file(tmp.wfile("Set.torrent"));
    ASSERT_TRUE(loaded);
    set_save_path(*loaded->storage, tmp.wpath());
    FailingReads ops(200000, code);
    // The hooks stay installed until the recheck has finished. They are removed at the end of the
    // iteration, before `ops` goes out of scope.
    set_storage_file_ops(&ops);
    Torrent* t = nullptr;
    {
      // Adding and queuing the recheck happen under one lock. The lock is released before pumping,
      // and the state checks take it again.
      EngineLock lock;
      t = add_to_list(std::move(loaded), false);
      recheck(*t);
    }
    // Pumps in steps of 50 until recheck_pump reports there is nothing left to do.
    while (recheck_pump(50)) {
    }
    {
      EngineLock lock;
      EXPECT_TRUE(t->state & kStateError);
      EXPECT_FALSE(t->state & kStateChecked);
      EXPECT_EQ(t->error_text, std::u16string(error_text(code)));
      // The piece whose read failed must not be marked as had, and the count stays below the
      // total.
      EXPECT_FALSE(bit_test(t->have, bad_piece));
      EXPECT_LT(t->num_have, t->num_pieces);
      // Removing the torrent keeps the second code's torrent from meeting this one in the list.
      remove_torrent(*t, 0);
    }
    set_storage_file_ops(nullptr);
  }
}

}  // namespace
}  // namespace ke::test
