// The torrent maker end to end on real files and the real disk thread: what it lists, the
// piece hashes against an independent hash of the data, the metainfo as our own reader sees
// it, and the failures (unreadable data, cancel, refused sources, saving).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bencode/bencode.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "maker/maker.h"
#include "session/engine_api.h"
#include "platform/error.h"
#include "session/metainfo.h"
#include "session/torrent.h"
#include "tests/support/temp_dir.h"

namespace ke::test {
namespace {

// A fixed seed gives the same bytes on every run. Each byte is the low 8 bits of one mt19937 draw.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

struct SourceFile {
  std::string path;  // relative to the source, '/'-separated
  size_t size;
};

class MakerTest : public TempDirTest {
 protected:
  // The engine starts once for the whole suite with networking off. A start failure stops every
  // test in the suite.
  static void SetUpTestSuite() {
    EngineConfig config;
    config.network = false;
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  }
  static void TearDownTestSuite() { engine_stop(); }

  void write_files(const std::string& root, const std::vector<SourceFile>& files) {
    // Seeds run 1, 2, 3… in list order, so a file's contents depend on its position in `files`. An
    // empty root writes directly under tmp.
    unsigned seed = 1;
    for (const SourceFile& f : files) {
      tmp.write(root.empty() ? f.path : root + "/" + f.path, random_bytes(f.size, seed++));
    }
  }

  // Hashes a listed maker to the end with the pipeline.
  static void hash(TorrentMaker& m) {
    // Polls up to 20000 times 50 until drained. The ASSERT only returns from this helper, so
    // callers keep running after a stall and then fail on their own checks.
    maker_start(m);
    for (int i = 0; i < 20000 && !maker_drained(m); ++i) engine_wait(50);
    ASSERT_TRUE(maker_drained(m));
  }

  // Lists, hashes and saves `source` (relative to tmp) as tmp/out.torrent.
  std::string make(const std::string& source, uint32_t piece = 0,
                   const MakerOptions& options = MakerOptions()) {
    // Piece 0 leaves the size to the maker. The creation date is fixed, so the output bytes are
    // repeatable.
    TorrentMaker m;
    EXPECT_EQ(maker_list_source(m, tmp.wfile(source)), kMakerListed);
    EXPECT_TRUE(maker_set_piece_length(m, piece));
    hash(m);
    std::string bytes;
    EXPECT_EQ(maker_finish(m, options, 1700000000, tmp.wfile("out.torrent"), true, &bytes), 0);
    // The bytes returned by maker_finish must be exactly what it saved to disk.
    EXPECT_EQ(tmp.read("out.torrent"), bytes);
    return bytes;
  }

  // SHA-1 of each piece of the files laid end to end in the given order.
  std::string expected_pieces(const std::string& root, const std::vector<std::string>& order,
                              uint32_t piece) {
    // Files are concatenated in torrent order, and each piece-sized slice is hashed, with a
    // shorter last one. For example, 1000000 bytes at 32768 give 30 full pieces and one of 16960,
    // so 31 digests.
    std::string data;
    for (const std::string& p : order) data += tmp.read(root.empty() ? p : root + "/" + p);
    std::string out;
    for (size_t at = 0; at < data.size(); at += piece) {
      uint8_t d[kSha1Size];
      sha1_digest(data.data() + at, std::min<size_t>(piece, data.size() - at), d);
      out.append(reinterpret_cast<char*>(d), kSha1Size);
    }
    return out;
  }
};

// One source to make: expect_piece is the size the torrent must carry, which is what the automatic
// choice must reach when piece is 0.
struct SourceCase {
  const char* title;
  bool folder;
  std::vector<SourceFile> files;  // in the order the torrent must list them
  uint32_t piece;                 // 0: automatic
  uint32_t expect_piece;
};

TEST_F(MakerTest, SourcesHashAndLoadAsTheyLieOnDisk) {
  std::vector<SourceFile> many;
  // Spreads 2000 files over four folders, d0..d3, at 500 each. Zero-padded names keep numeric
  // order equal to name order. Sizes run from 100 to 799.
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%d/f%04d.dat", i / 500, i);
    many.push_back({name, size_t(100 + i % 700)});
  }
  // In "nested folder", B/ sorts with the lowercase "b" names, ahead of b2.bin. In "empty file
  // among others", b.empty adds no bytes, so c's data directly follows a's: 66000 bytes, 3 pieces.
  const SourceCase cases[] = {
      {"one file", false, {{"one.bin", 1000000}}, 0, 32768},
      {"nested folder", true,
       {{"a.txt", 5000}, {"B/c.bin", 70001}, {"B/d/e.bin", 40000}, {"b2.bin", 123}, {"z", 1}},
       32768, 32768},
      {"empty file among others", true, {{"a", 33000}, {"b.empty", 0}, {"c", 33000}}, 0, 32768},
      {"exactly one piece", false, {{"exact.bin", 65536}}, 65536, 65536},
      {"2000 small files", true, many, 0, 32768},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string root = c.folder ? std::string("Src") : std::string();
    write_files(root, c.files);
    // A folder case makes from Src. A single-file case makes from the file itself at tmp's top.
    const std::string source = c.folder ? root : c.files[0].path;
    const std::string bytes = make(source, c.piece);

    BencValue v;
    ASSERT_TRUE(bdecode_all(bytes.data(), bytes.size(), &v));
    const BencValue* info = dict_get_dict(&v, "info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(dict_get_int(info, "piece length", 0), int32_t(c.expect_piece));
    std::vector<std::string> order;
    for (const SourceFile& f : c.files) order.push_back(f.path);
    size_t n = 0;
    const char* pieces = dict_get_string(info, "pieces", &n);
    ASSERT_NE(pieces, nullptr);
    EXPECT_TRUE(std::string(pieces, n) == expected_pieces(root, order, c.expect_piece));

    // Our own reader takes it, with the files in the same order and sizes.
    Torrent t;
    // Read back through the session's own metainfo parser, not just the bencode tree.
    ASSERT_TRUE(read_metainfo(t, bytes.data(), bytes.size()));
    ASSERT_EQ(t.storage->files.size(), c.files.size());
    for (size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(wide_to_utf8(t.storage->files[i].path), c.files[i].path);
      EXPECT_EQ(t.storage->files[i].size, c.files[i].size);
    }
    EXPECT_EQ(wide_to_utf8(t.storage->name), c.folder ? "Src" : c.files[0].path);
    if (!c.folder) {
      // A single-file torrent must not carry a "files" list.
      EXPECT_EQ(dict_find(info, "files"), nullptr);
    }
    // Src is removed so the next folder case lists only its own files.
    ASSERT_EQ(std::system(("rm -rf " + tmp.file("Src")).c_str()), 0);
  }
}

TEST_F(MakerTest, FolderListsByNameWithoutCaseSubFoldersInPlace) {
  // Listed in any order by the system; the torrent always has this one.
  const std::vector<SourceFile> files = {{"a", 1},     {"B", 2},      {"b.txt", 3},
                                         {"c/x", 4},   {"c/Y", 5},    {"C.dat", 6},
                                         {"d", 7},     {"É.txt", 8}};
  write_files("Src", files);
  TorrentMaker m;
  ASSERT_EQ(maker_list_source(m, tmp.wfile("Src/")), kMakerListed);
  EXPECT_EQ(wide_to_utf8(m.name), "Src");  // a trailing '/' is ignored
  ASSERT_EQ(m.layout->files.size(), files.size());
  uint64_t offset = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(wide_to_utf8(m.layout->files[i].path), files[i].path) << i;
    // Offsets are running sums of the sizes before each file. For example, c/x starts at 1 + 2 + 3
    // = 6.
    EXPECT_EQ(m.layout->files[i].offset, offset);
    offset += files[i].size;
  }
  EXPECT_EQ(wide_to_utf8(maker_save_location(m)), tmp.file("Src"));
  TorrentMaker single;
  ASSERT_EQ(maker_list_source(single, tmp.wfile("Src/d")), kMakerListed);
  // A single file inside Src reports Src, its folder, as its save location, the same as the folder
  // source did.
  EXPECT_EQ(wide_to_utf8(maker_save_location(single)), tmp.file("Src"));
}

TEST_F(MakerTest, ManyFilesQuestionComesOnceBeforeFile1001) {
  for (int count : {1000, 1002}) {
    SCOPED_TRACE(count);
    // The folder is cleared, so the 1002-file run does not reuse the 1000-file listing.
    ASSERT_EQ(std::system(("rm -rf " + tmp.file("Many")).c_str()), 0);
    for (int i = 0; i < count; ++i) tmp.write("Many/" + std::to_string(i), "x");
    struct Asked {
      int times = 0;
      size_t files_then = 0;
      TorrentMaker* m = nullptr;
      bool answer = true;
    } asked;
    // A capture-free lambda, so it can pass as a plain callback. Its state lives in `asked`
    // through the context pointer.
    auto ask = [](void* ctx) {
      auto* a = static_cast<Asked*>(ctx);
      ++a->times;
      a->files_then = a->m->layout->files.size();
      return a->answer;
    };
    TorrentMaker m;
    asked.m = &m;
    ASSERT_EQ(maker_list_source(m, tmp.wfile("Many"), ask, &asked), kMakerListed);
    EXPECT_EQ(m.layout->files.size(), size_t(count));
    // The question comes only past 1000 files, and at most once. files_then records how many files
    // were listed when it was asked.
    EXPECT_EQ(asked.times, count > 1000 ? 1 : 0);
    if (count > 1000) {
      EXPECT_EQ(asked.files_then, kMakerManyFiles);
      // Declining the same question makes the listing fail with kMakerDeclined.
      asked.answer = false;
      TorrentMaker declined;
      asked.m = &declined;
      EXPECT_EQ(maker_list_source(declined, tmp.wfile("Many"), ask, &asked), kMakerDeclined);
    }
  }
}

TEST_F(MakerTest, SourcesThatCannotBeMadeAreRefused) {
  tmp.write("Zeros/a", "");
  tmp.write("Zeros/sub/b", "");
  tmp.write("empty.bin", "");
  struct Case {
    std::u16string path;
    MakerListResult result;
  };
  // Covers an empty path, an absent path, the filesystem root, a folder holding only empty files,
  // and an empty file.
  const Case cases[] = {
      {u"", kMakerNoSource},
      {tmp.wfile("missing"), kMakerNotFound},
      {u"/", kMakerNotFound},  // the root cannot be shared
      {tmp.wfile("Zeros"), kMakerZeroSize},
      {tmp.wfile("empty.bin"), kMakerZeroSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wide_to_utf8(c.path));
    TorrentMaker m;
    MakerError error;
    EXPECT_EQ(maker_list_source(m, c.path, nullptr, nullptr, &error), c.result);
    // Only the absent path reports a file-not-found code. The root is refused without that code
    // being checked.
    if (c.result == kMakerNotFound && c.path != u"/") {
      EXPECT_EQ(error.code, kErrFileNotFound);
    }
  }
  // A folder that cannot be listed fails the walk and says which.
  tmp.write("Src/a", "data");
  tmp.write("Src/sub/b", "data");
  // Root ignores permission bits, so the unreadable-folder case runs only for other users.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(tmp.file("Src/sub").c_str(), 0), 0);
    TorrentMaker m;
    MakerError error;
    EXPECT_EQ(maker_list_source(m, tmp.wfile("Src"), nullptr, nullptr, &error), kMakerWalkFailed);
    EXPECT_EQ(error.code, kErrAccessDenied);
    EXPECT_EQ(wide_to_utf8(error.path), tmp.file("Src/sub"));
    // Restores the mode once the walk has failed.
    ASSERT_EQ(::chmod(tmp.file("Src/sub").c_str(), 0755), 0);
  }
}

TEST(MakerPieceLength, AutomaticSizeAndLimits) {
  struct Case {
    uint64_t total;
    uint32_t piece;
  };
  const Case cases[] = {
      {1, 32768},
      {1000000, 32768},
      {33554431, 32768},
      {33554432, 65536},  // 32768 is not larger than total / 1024
      {(uint64_t(1) << 31) - 1, 2097152},
      {uint64_t(1) << 31, 4194304},
      {uint64_t(10) << 30, 4194304},  // the cap
  };
  for (const Case& c : cases) EXPECT_EQ(default_piece_length(c.total), c.piece) << c.total;

  // These accepted sizes are all powers of two from 16384 to 16777216. Of the refused ones, 8192
  // is below that range, 49152 is not a power of two, and 33554432 is above it.
  for (uint64_t ok : {16384ull, 32768ull, 1048576ull, 16777216ull}) EXPECT_TRUE(valid_piece_length(ok));
  for (uint64_t bad : {0ull, 8192ull, 49152ull, 33554432ull}) EXPECT_FALSE(valid_piece_length(bad));

  // More pieces than a torrent may have: refused until the pieces are large enough.
  TorrentMaker m;
  // The layout is built by hand, with no file on disk, so only the piece-count limit is exercised.
  m.layout = std::make_unique<FileStorage>();
  add_file(*m.layout, u"huge", uint64_t(500) << 30);
  // 500 GiB at the automatic 4 MiB would be 128000 pieces, which is refused. At 16 MiB it is 500 ×
  // 64 = 32000, which is accepted.
  EXPECT_FALSE(maker_set_piece_length(m, 0));
  EXPECT_TRUE(maker_set_piece_length(m, 16777216));
  EXPECT_EQ(m.piece_count, 32000u);
  EXPECT_EQ(m.layout->num_pieces, 32000u);
}

TEST_F(MakerTest, MetainfoCarriesTrackersTiersCommentAndFlags) {
  tmp.write("one.bin", random_bytes(5000, 9));
  struct Case {
    std::u16string trackers;
    const char* announce;  // null: none
    const char* list;      // the announce-list as "a,b|c"; null: none
  };
  // Blank lines separate tiers, and single newlines separate trackers within a tier. Runs of blank
  // lines collapse, and CR characters are dropped. The first tracker becomes "announce".
  // "announce-list" appears only when there is more than one tracker.
  const Case cases[] = {
      {u"", nullptr, nullptr},
      {u"http://a/announce", "http://a/announce", nullptr},
      {u"http://a\r\n\r\n", "http://a", nullptr},
      {u"a\nb", "a", "a,b"},
      {u"a\nb\n\nc", "a", "a,b|c"},
      {u"\n\na\n\n\nudp://b:80", "a", "a|udp://b:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wide_to_utf8(c.trackers));
    MakerOptions o;
    o.trackers = c.trackers;
    const std::string bytes = make("one.bin", 0, o);
    BencValue v;
    ASSERT_TRUE(bdecode_all(bytes.data(), bytes.size(), &v));
    const char* announce = dict_get_string(&v, "announce");
    EXPECT_EQ(announce ? std::string(announce) : "(none)", c.announce ? c.announce : "(none)");
    std::string list;
    // Flattens the tiers into the same "a,b|c" form used in the table.
    if (const BencValue* tiers = dict_get_list(&v, "announce-list")) {
      for (size_t i = 0; i < tiers->count; ++i) {
        if (i) list += '|';
        const BencValue* tier = list_get_list(tiers, i);
        for (size_t k = 0; k < tier->count; ++k) {
          if (k) list += ',';
          list += list_get_string(tier, k);
        }
      }
    } else {
      list = "(none)";
    }
    EXPECT_EQ(list, c.list ? c.list : "(none)");
  }

  // The fixed keys, the comment and the private flag only when asked for.
  for (bool priv : {false, true}) {
    MakerOptions o;
    o.private_torrent = priv;
    o.comment = priv ? u"Grüße" : u"";
    const std::string bytes = make("one.bin", 0, o);
    BencValue v;
    ASSERT_TRUE(bdecode_all(bytes.data(), bytes.size(), &v));
    EXPECT_STREQ(dict_get_string(&v, "created by"), "Kestrune/131B");
    EXPECT_STREQ(dict_get_string(&v, "encoding"), "utf-8");
    // This matches the creation date that make() passes to maker_finish.
    EXPECT_EQ(dict_get_int64(&v, "creation date", 0), 1700000000);
    const char* comment = dict_get_string(&v, "comment");
    if (priv) {
      ASSERT_NE(comment, nullptr);
      // The UTF-8 bytes of "Grüße", split so that the hex escape does not swallow the following
      // "e".
      EXPECT_EQ(std::string(comment), "Gr\xC3\xBC\xC3\x9F" "e");
    } else {
      EXPECT_EQ(comment, nullptr);
    }
    const BencValue* info = dict_get_dict(&v, "info");
    EXPECT_EQ(dict_find(info, "private") != nullptr, priv);
    if (priv) {
      EXPECT_EQ(dict_get_int(info, "private", 0), 1);
    }
    // The encoder sees sorted keys: the output is canonical.
    EXPECT_EQ(bencode(v), bytes);
  }
}

// Opens of one file fail with a chosen error.
class FailingOpen : public StorageFileOps {
 public:
  FailingOpen(std::u16string suffix, int code) : suffix_(std::move(suffix)), code_(code) {}
  // Any path ending in suffix_ fails. failed_ remembers this for open_error, and each successful
  // open clears it.
  FileHandle open(std::u16string_view path, int mode) override {
    if (path.ends_with(suffix_)) {
      failed_ = true;
      return kInvalidFile;
    }
    failed_ = false;
    return StorageFileOps::open(path, mode);
  }
  int open_error() override { return failed_ ? code_ : StorageFileOps::open_error(); }

 private:
  std::u16string suffix_;
  int code_;
  bool failed_ = false;
};

TEST_F(MakerTest, UnreadableFileStopsCreationWithItsErrorAndWritesNothing) {
  // a ends on a piece boundary: every piece that reads b starts in b. The failure is injected
  // below the file calls, so the error's file is told by the failed piece alone; which of
  // b's pieces fails first depends on the disk thread's timing.
  tmp.write("Src/a", random_bytes(3 * 32768, 1));
  tmp.write("Src/b", random_bytes(100000, 2));
  tmp.write("Src/c", random_bytes(8 << 20, 3));
  FailingOpen ops(u"/Src/b", kErrAccessDenied);
  set_storage_file_ops(&ops);
  TorrentMaker m;
  ASSERT_EQ(maker_list_source(m, tmp.wfile("Src")), kMakerListed);
  ASSERT_TRUE(maker_set_piece_length(m, 32768));
  hash(m);
  // The hooks are removed once hashing has drained, before `ops` goes out of scope.
  set_storage_file_ops(nullptr);
  EXPECT_EQ(maker_outcome(m), kErrAccessDenied);
  // Nothing after the failure is handed out: the pipeline ends well before the last piece.
  EXPECT_LT(m.next_piece.load(), m.piece_count);
  const MakerError why = maker_hash_error(m);
  EXPECT_EQ(why.code, kErrAccessDenied);
  EXPECT_EQ(wide_to_utf8(why.path), tmp.file("Src/b"));
  // With the hash failed, finishing returns that error and must not write a file.
  EXPECT_EQ(maker_finish(m, MakerOptions(), 0, tmp.wfile("out.torrent"), false), kErrAccessDenied);
  EXPECT_FALSE(tmp.exists("out.torrent"));
}

TEST_F(MakerTest, CancelDrainsAndWritesNothing) {
  // 8 MiB at 32768 gives 256 pieces, enough that some are still unhashed when cancel lands.
  tmp.write("big.bin", random_bytes(8 << 20, 5));
  for (bool closing : {false, true}) {
    TorrentMaker m;
    ASSERT_EQ(maker_list_source(m, tmp.wfile("big.bin")), kMakerListed);
    ASSERT_TRUE(maker_set_piece_length(m, 32768));
    maker_start(m);
    engine_wait(50);  // some pieces done, many in flight
    maker_cancel(m, closing ? kMakerClosed : kMakerCancelled);
    // The first reason is kept: in the closing run, the outcome stays kMakerClosed.
    maker_cancel(m, kMakerCancelled);  // a second cancel changes nothing
    for (int i = 0; i < 2000 && !maker_drained(m); ++i) engine_wait(50);
    ASSERT_TRUE(maker_drained(m));
    // Draining means every job the disk thread took has come back.
    EXPECT_EQ(m.layout->pending_jobs.load(), 0);
    EXPECT_EQ(maker_outcome(m), closing ? kMakerClosed : kMakerCancelled);
    EXPECT_LT(m.next_piece.load(), m.piece_count);
    // Finishing a cancelled maker returns the cancel reason as its error and saves nothing.
    EXPECT_EQ(maker_finish(m, MakerOptions(), 0, tmp.wfile("out.torrent"), true),
              maker_outcome(m));
    EXPECT_FALSE(tmp.exists("out.torrent"));
  }
}

TEST_F(MakerTest, SavingNeverReplacesWithoutLeaveNorLeavesAPartialFile) {
  tmp.write("out.torrent", "precious");
  // Without the replace flag, an existing file is refused and its contents are kept.
  EXPECT_EQ(maker_save(tmp.wfile("out.torrent"), "new bytes", false), kErrFileExists);
  EXPECT_EQ(tmp.read("out.torrent"), "precious");
  EXPECT_EQ(maker_save(tmp.wfile("out.torrent"), "new bytes", true), 0);
  EXPECT_EQ(tmp.read("out.torrent"), "new bytes");
  EXPECT_EQ(maker_save(tmp.wfile("no-folder/out.torrent"), "x", true), kErrFileNotFound);
  // A name taken by a folder: the write succeeds, the rename fails, the temporary goes.
  tmp.write("taken.torrent/inside", "x");
  EXPECT_NE(maker_save(tmp.wfile("taken.torrent"), "x", true), 0);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only the two names made by this test remain, so the failed save left no temporary file behind.
  EXPECT_EQ(names, (std::vector<std::string>{"out.torrent", "taken.torrent"}));
}

TEST_F(MakerTest, NewTorrentSeedsItsSourceWithoutACheck) {
  tmp.write("Show/e01.mkv", random_bytes(100000, 1));
  tmp.write("Show/extra/e02.mkv", random_bytes(50000, 2));
  tmp.write("single.bin", random_bytes(70000, 3));
  for (const char* source : {"Show", "single.bin"}) {
    SCOPED_TRACE(source);
    TorrentMaker m;
    ASSERT_EQ(maker_list_source(m, tmp.wfile(source)), kMakerListed);
    ASSERT_TRUE(maker_set_piece_length(m, 32768));
    hash(m);
    const std::u16string torrent = tmp.wfile(std::string(source) + ".torrent");
    std::string bytes;
    // The creation date is 0 here. The torrent is saved before being added as a seed.
    ASSERT_EQ(maker_finish(m, MakerOptions(), 0, torrent, false, &bytes), 0);
    std::u16string error;
    ASSERT_TRUE(maker_add_seed(m, torrent, &error)) << wide_to_utf8(error);
    Torrent parsed;
    ASSERT_TRUE(read_metainfo(parsed, bytes.data(), bytes.size()));
    TorrentSnapshot snap;
    // The parsed info hash finds the seeded torrent in the engine. It must be complete at once,
    // with no check running.
    ASSERT_TRUE(engine_snapshot(parsed.info_hash, &snap, true));
    EXPECT_TRUE(snap.complete);
    EXPECT_FALSE(snap.checking);
    EXPECT_EQ(snap.num_have, m.piece_count);
    // Its files are the source's own, where they lie.
    for (const FileSnapshot& f : snap.files) {
      // Each disk path must lie under tmp and exist, which shows the torrent points at the source
      // files and not at copies.
      EXPECT_TRUE(wide_to_utf8(f.disk_path).rfind(tmp.path() + "/", 0) == 0) << wide_to_utf8(f.disk_path);
      EXPECT_TRUE(std::filesystem::exists(wide_to_utf8(f.disk_path))) << wide_to_utf8(f.disk_path);
    }
    EXPECT_EQ(snap.files.size(), m.layout->files.size());
    // A second add of the same torrent is refused with its reason.
    EXPECT_FALSE(maker_add_seed(m, torrent, &error));
    EXPECT_FALSE(error.empty());
    // Removed at the end of each run, so the next source starts with an empty engine list.
    EXPECT_TRUE(engine_act(parsed.info_hash, TorrentAction::kRemove));
  }
}

}  // namespace
}  // namespace ke::test
