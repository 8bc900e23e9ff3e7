/*
 * Builds torrents in memory from a valid single-file or multi-file template, changes one thing at
 * a time, encodes them with `bencode` and feeds the bytes to `read_metainfo`. Together the tests
 * pin down what the reader refuses, the piece geometry it accepts, the initial piece state, the
 * info hash over the stored bytes and how file and folder names are cleaned, renamed on collision
 * and cut to length. They also cover tracker tiers, text encodings and DHT bootstrap contacts from
 * the metainfo. The bootstrap contacts sit in one shared queue, so tests that count them drain it
 * first with `dht_take_bootstrap_contacts`. The last tests load torrent files from disk and write
 * and read data through the storage.
 */
#include "session/metainfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bencode/bencode.h"
#include "dht/bootstrap.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

// The default piece length, and the smallest one the reader accepts: a piece length of `kPiece -
// 1` is refused below.
constexpr int64_t kPiece = 16384;

// The cases below call these helpers both to add keys and to put a new value under an existing
// key.
void set_str(BencValue* dict, std::string_view key, std::string_view text) {
  benc_set_string(dict_set(dict, key), text);
}
void set_int(BencValue* dict, std::string_view key, int64_t n) {
  benc_set_int(dict_set(dict, key), n);
}
// An empty `parts` list gives an empty path list, which the reader refuses.
void set_path(BencValue* file, std::string_view key, const std::vector<std::string>& parts) {
  BencValue* list = dict_set(file, key);
  benc_make_list(list);
  for (const std::string& p : parts) benc_set_string(list_append(list), p);
}
void add_file(BencValue* files, int64_t length, const std::vector<std::string>& parts) {
  BencValue* f = list_append(files);
  benc_make_dict(f);
  set_int(f, "length", length);
  set_path(f, "path", parts);
}

// A valid single-file torrent of `length` bytes in pieces of `piece_length`.
BencValue single_file(int64_t length = 3 * kPiece + 5, int64_t piece_length = kPiece) {
  // With the defaults, 3 * 16384 + 5 = 49157 bytes need 4 pieces, so "pieces" is 80 bytes long,
  // and the refusal cases use 79 and 81.
  BencValue top;
  benc_make_dict(&top);
  set_str(&top, "announce", "http://t.example/announce");
  BencValue* info = dict_set(&top, "info");
  benc_make_dict(info);
  set_str(info, "name", "file.bin");
  set_int(info, "length", length);
  set_int(info, "piece length", piece_length);
  // Ceiling division: (49157 + 16383) / 16384 = 4.
  int64_t pieces = (length + piece_length - 1) / piece_length;
  set_str(info, "pieces", std::string(size_t(20 * pieces), 'h'));
  return top;
}

// A valid multi-file torrent named "dir" with files a (10 bytes) and sub/b (kPiece bytes).
BencValue multi_file() {
  // The total is 10 + 16384 = 16394 bytes, which needs 2 pieces, hence 40 bytes of "pieces".
  BencValue top;
  benc_make_dict(&top);
  BencValue* info = dict_set(&top, "info");
  benc_make_dict(info);
  set_str(info, "name", "dir");
  set_int(info, "piece length", kPiece);
  BencValue* files = dict_set(info, "files");
  benc_make_list(files);
  add_file(files, 10, {"a"});
  add_file(files, kPiece, {"sub", "b"});
  set_str(info, "pieces", std::string(40, 'h'));
  return top;
}

BencValue* info_of(BencValue& top) { return dict_get_dict(&top, "info"); }
BencValue* files_of(BencValue& top) { return dict_get_list(info_of(top), "files"); }

// Sets "pieces" to match the current geometry.
void fix_pieces(BencValue& top, uint64_t total) {
  BencValue* info = info_of(top);
  int64_t pl = dict_get_int64(info, "piece length", kPiece);
  set_str(info, "pieces", std::string(size_t(20 * ((total + pl - 1) / pl)), 'h'));
}

// A refused torrent gives `nullptr`, which the tests compare against.
std::unique_ptr<Torrent> read(const std::string& bytes) {
  auto t = std::make_unique<Torrent>();
  if (!read_metainfo(*t, bytes.data(), bytes.size())) return nullptr;
  return t;
}
std::unique_ptr<Torrent> read(const BencValue& top) { return read(bencode(top)); }

std::vector<std::string> file_list(const Torrent& t) {
  std::vector<std::string> out;
  for (const FileEntry& f : t.storage->files) {
    // Each entry becomes "path:size", so a whole file list can be compared as one vector of
    // strings.
    out.push_back(wide_to_utf8(f.path) + ":" + std::to_string(f.size));
  }
  return out;
}

struct Case {
  const char* what;
  std::function<void(BencValue&)> change;
};

// Each case changes a fresh valid torrent from `make`; every result must be refused.
template <size_t N>
void expect_all_refused(BencValue (*make)(), const Case (&cases)[N]) {
  // Each case starts from a fresh template, so one change never leaks into the next case.
  for (const Case& c : cases) {
    BencValue top = make();
    c.change(top);
    EXPECT_EQ(read(top), nullptr) << c.what;
  }
}

TEST(Metainfo, RefusesBrokenTorrents) {
  const Case cases[] = {
      {"piece length one below the minimum",
       [](BencValue& t) { set_int(info_of(t), "piece length", kPiece - 1); }},
      {"piece length one above the maximum",
       [](BencValue& t) { set_int(info_of(t), "piece length", 16777217); }},
      {"piece length missing",
       [](BencValue& t) { benc_free(dict_find(info_of(t), "piece length")); }},
      {"name missing", [](BencValue& t) { benc_free(dict_find(info_of(t), "name")); }},
      {"name not a string", [](BencValue& t) { set_int(info_of(t), "name", 5); }},
      {"length missing gives zero pieces",
       [](BencValue& t) {
         // Without "length" the torrent has no bytes, and an empty "pieces" string matches that
         // zero-piece count, so only the missing length is at fault.
         benc_free(dict_find(info_of(t), "length"));
         set_str(info_of(t), "pieces", "");
       }},
      {"negative length", [](BencValue& t) { set_int(info_of(t), "length", -kPiece); }},
      {"pieces one byte short",
       [](BencValue& t) { set_str(info_of(t), "pieces", std::string(79, 'h')); }},
      {"pieces one byte long",
       [](BencValue& t) { set_str(info_of(t), "pieces", std::string(81, 'h')); }},
      {"pieces not a string", [](BencValue& t) { set_int(info_of(t), "pieces", 1); }},
      {"65535 pieces",
       [](BencValue& t) {
         // 65535 pieces are refused while 65534 are accepted below, which fixes the upper bound on
         // the piece count.
         set_int(info_of(t), "length", 65535 * kPiece);
         fix_pieces(t, 65535 * kPiece);
       }},
      {"one TiB",
       [](BencValue& t) {
         // 16777216 is the largest piece length accepted below, and 2^40 / 2^24 = 65536 pieces,
         // past the piece-count bound.
         set_int(info_of(t), "piece length", 16777216);
         set_int(info_of(t), "length", int64_t(1) << 40);
         fix_pieces(t, uint64_t(1) << 40);
       }},
      {"info not a dictionary", [](BencValue& t) { set_str(&t, "info", "x"); }},
      {"single-file name that is only dots", [](BencValue& t) { set_str(info_of(t), "name", ".."); }},
      {"empty single-file name", [](BencValue& t) { set_str(info_of(t), "name", ""); }},
  };
  // `single_file` has default arguments, so it does not convert to `BencValue (*)()`, while a
  // captureless lambda does.
  expect_all_refused([] { return single_file(); }, cases);
  // The unchanged template is accepted, so each refusal above comes from its own change.
  EXPECT_NE(read(single_file()), nullptr);
}

TEST(Metainfo, RefusesBrokenFileLists) {
  const Case cases[] = {
      {"entry not a dictionary", [](BencValue& t) { benc_set_int(list_append(files_of(t)), 1); }},
      {"path element not a string",
       [](BencValue& t) {
         BencValue* path = dict_get_list(list_get_dict(files_of(t), 0), "path");
         benc_set_int(list_append(path), 7);
       }},
      {"empty path list", [](BencValue& t) { set_path(list_get_dict(files_of(t), 0), "path", {}); }},
      {"path missing", [](BencValue& t) { benc_free(dict_find(list_get_dict(files_of(t), 0), "path")); }},
      {"path of nothing but dots",
       [](BencValue& t) { set_path(list_get_dict(files_of(t), 0), "path", {"..", ".", ""}); }},
      {"negative file length",
       [](BencValue& t) { set_int(list_get_dict(files_of(t), 0), "length", -10); }},
      {"lengths that wrap to a small total",
       [](BencValue& t) {
         // Each length is valid on its own, and "pieces" stays sized for the original 16394 bytes.
         set_int(list_get_dict(files_of(t), 0), "length", INT64_MAX);
         set_int(list_get_dict(files_of(t), 1), "length", INT64_MAX);
       }},
      {"directory name ..", [](BencValue& t) { set_str(info_of(t), "name", " .. "); }},
      {"directory name of blanks", [](BencValue& t) { set_str(info_of(t), "name", " \t "); }},
  };
  expect_all_refused(multi_file, cases);
  EXPECT_NE(read(multi_file()), nullptr);
}

TEST(Metainfo, RefusesWhatIsNotMetainfo) {
  const char* inputs[] = {
      "",
      "l4:infoe",                                       // top level is a list
      "d8:announce3:urle",                              // no info
      "d4:infod4:name1:a",                              // truncated
      "d4:infod6:lengthi-0ee",                          // bad integer
      "d4:infod4:name99999999999999999999:xee",         // huge string length
      "d4:infod4:name18446744073709551615:xee",         // length that wraps
  };
  // These go through the string overload, so the bytes are read exactly as written, with no
  // re-encoding.
  for (const char* in : inputs) EXPECT_EQ(read(std::string(in)), nullptr) << in;
  // Nesting far deeper than any real file.
  std::string deep = "d4:info" + std::string(100000, 'l') + std::string(100000, 'e') + "e";
  EXPECT_EQ(read(deep), nullptr);
}

TEST(Metainfo, AcceptsPieceGeometryAtTheLimits) {
  struct Geometry {
    int64_t length, piece_length;
    uint32_t pieces;
  } cases[] = {
      {kPiece, kPiece, 1},
      {kPiece + 1, kPiece, 2},
      {16777216, 16777216, 1},
      {3 * kPiece * 5 - 1, 3 * kPiece, 5},  // not a power of two
      {65534 * kPiece, kPiece, 65534},
      {1, kPiece, 1},
  };
  // Each geometry gives its piece count by ceiling division. For example, 3 * 16384 * 5 - 1 =
  // 245759 bytes in pieces of 49152 bytes need 5 pieces.
  for (const Geometry& g : cases) {
    auto t = read(single_file(g.length, g.piece_length));
    ASSERT_NE(t, nullptr) << g.length << "/" << g.piece_length;
    EXPECT_EQ(t->num_pieces, g.pieces);
    EXPECT_EQ(t->piece_length, uint32_t(g.piece_length));
    EXPECT_EQ(t->storage->num_pieces, g.pieces);
    EXPECT_EQ(t->storage->piece_length, uint32_t(g.piece_length));
    EXPECT_EQ(t->storage->total_size, uint64_t(g.length));
    // The hash string holds 20 bytes per piece.
    EXPECT_EQ(t->piece_hashes.size(), size_t(20) * g.pieces);
  }
}

TEST(Metainfo, PieceStateStartsAllWanted) {
  auto t = read(single_file(37 * kPiece + 1));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->num_pieces, 38u);
  // Rounded up to whole 32-bit words: (38 + 31) / 8 = 8 bytes, that is 64 bits, of which only the
  // first 38 belong to pieces.
  const size_t bytes = (38 + 31) / 8;
  EXPECT_EQ(t->have, Bitfield(bytes, 0));
  ASSERT_EQ(t->wanted.size(), bytes);
  ASSERT_EQ(t->unstarted.size(), bytes);
  for (uint32_t i = 0; i < bytes * 8; ++i) {
    // Bits past the last piece (38 to 63) must stay clear in both bitfields.
    EXPECT_EQ(bit_test(t->wanted, i), i < 38) << i;
    EXPECT_EQ(bit_test(t->unstarted, i), i < 38) << i;
  }
  EXPECT_EQ(t->piece_info, std::vector<uint16_t>(38, 0x8000));
  EXPECT_EQ(t->num_have, 0u);
}

TEST(Metainfo, InfoHashIsTheDigestOfTheStoredBytes) {
  // Unsorted keys: a re-encoding would sort them and change the digest.
  const std::string info = "d6:lengthi5e4:name1:x12:piece lengthi16384e6:pieces20:" +
                           std::string(20, 'p') + "1:ai1ee";
  // The "a" key comes after "pieces", so the keys are out of order.
  const std::string file = "d7:comment2:hi4:info" + info + "e";
  auto t = read(file);
  ASSERT_NE(t, nullptr);
  uint8_t expected[20];
  // The digest is taken over the exact text of `info`, which `read` must hash as stored.
  sha1_digest(info.data(), info.size(), expected);
  EXPECT_EQ(0, memcmp(t->info_hash.data(), expected, 20));
  EXPECT_EQ(t->comment, u"hi");

  // With two "info" keys the content comes from the one the hash covers (the last).
  const std::string other = "d6:lengthi9e4:name1:y12:piece lengthi16384e6:pieces20:" +
                            std::string(20, 'q') + "e";
  // Both "info" values are valid, and the name "x" and the hash must both come from the second
  // one.
  t = read("d4:info" + other + "4:info" + info + "e");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(0, memcmp(t->info_hash.data(), expected, 20));
  EXPECT_EQ(t->storage->name, u"x");
  // When the last "info" is not a dictionary the torrent is refused, even though an earlier one is
  // valid.
  EXPECT_EQ(read("d4:info" + info + "4:infoi1ee"), nullptr);
}

TEST(Metainfo, SingleAndMultiFileLayout) {
  auto single = read(single_file(100));
  ASSERT_NE(single, nullptr);
  EXPECT_FALSE(single->storage->multi_file);
  EXPECT_EQ(single->storage->name, u"file.bin");
  // A single file's only path is the torrent's name.
  EXPECT_EQ(file_list(*single), std::vector<std::string>{"file.bin:100"});

  BencValue top = multi_file();
  set_str(info_of(top), "name", " \tdir ");
  auto multi = read(top);
  ASSERT_NE(multi, nullptr);
  EXPECT_TRUE(multi->storage->multi_file);
  EXPECT_EQ(multi->storage->name, u"dir");  // blanks trimmed
  EXPECT_EQ(file_list(*multi), (std::vector<std::string>{"a:10", "sub/b:16384"}));
  // A file's offset is the sum of the lengths before it: only "a" with 10 bytes.
  EXPECT_EQ(multi->storage->files[1].offset, 10u);
  EXPECT_EQ(multi->num_pieces, 2u);
}

TEST(Metainfo, PathsNeverLeaveTheTorrentFolder) {
  struct PathCase {
    std::vector<std::string> parts;
    std::string expected;
  } cases[] = {
      {{"..", "a", ".", "b"}, "a/b"},
      {{"", "a", "", "b", ""}, "a/b"},
      {{"a/../../etc", "passwd"}, "a_.._.._etc/passwd"},
      {{"/abs"}, "_abs"},
      {{std::string("x\0y", 3)}, "x_y"},
      {{"...", "..a"}, ".../..a"},
      {{"a\\..\\b"}, "a\\..\\b"},  // a backslash is an ordinary character here
  };
  for (const PathCase& c : cases) {
    BencValue top = multi_file();
    set_path(list_get_dict(files_of(top), 0), "path", c.parts);
    auto t = read(top);
    ASSERT_NE(t, nullptr) << c.expected;
    EXPECT_EQ(wide_to_utf8(t->storage->files[0].path), c.expected);
  }

  BencValue top = multi_file();
  // The whole name is one component, so its slash becomes "_" and the dots stay.
  set_str(info_of(top), "name", "../up");
  auto t = read(top);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->storage->name, u".._up");

  BencValue single = single_file();
  // A single-file name gets the same treatment: each slash becomes "_".
  set_str(info_of(single), "name", "/etc/passwd");
  t = read(single);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->storage->name, u"_etc_passwd");
}

struct Entry {
  std::vector<std::string> parts;
  // One byte unless a case says otherwise, so the piece count stays small.
  int64_t length = 1;
};

// A multi-file torrent `name` of the given entries.
BencValue torrent_of(const std::string& name, const std::vector<Entry>& entries) {
  BencValue top = multi_file();
  set_str(info_of(top), "name", name);
  BencValue* files = files_of(top);
  benc_make_list(files);
  uint64_t total = 0;
  for (const Entry& e : entries) {
    add_file(files, e.length, e.parts);
    total += uint64_t(e.length);
  }
  fix_pieces(top, total);
  return top;
}

// The paths as the file system gets them.
std::vector<std::string> paths_of(const Torrent& t) {
  std::vector<std::string> out;
  // Compared in the form handed to the file system, so the tests see the names that will land on
  // disk.
  for (const FileEntry& f : t.storage->files) out.push_back(path_to_native(f.path));
  return out;
}

TEST(Metainfo, CollidingPathsGetDistinctNames) {
  struct PathsCase {
    const char* what;
    std::vector<Entry> entries;
    std::vector<std::string> expected;
  } cases[] = {
      {"the same path", {{{"a.mkv"}}, {{"a.mkv"}}, {{"a.mkv"}}}, {"a.mkv", "a.1.mkv", "a.2.mkv"}},
      {"a file where a later entry needs a folder; the folder stays together",
       {{{"d"}}, {{"d", "x"}}, {{"d", "y"}}},
       {"d", "d.1/x", "d.1/y"}},
      {"a folder where a later entry is a file",
       {{{"d", "x"}}, {{"d"}}, {{"d", "y"}}},
       {"d/x", "d.1", "d/y"}},
      {"deeper down", {{{"a", "b", "c"}}, {{"a", "b"}}}, {"a/b/c", "a/b.1"}},
      {"the same file but for the incomplete suffix",
       {{{"f"}}, {{"f.!ke"}}, {{"g.!ke"}}, {{"g"}}},
       {"f", "f.1.!ke", "g.!ke", "g.1"}},
      {"a folder named as a file's incomplete form",
       {{{"h"}}, {{"h.!ke", "x"}}},
       {"h", "h.!ke.1/x"}},
      {"a number already taken", {{{"n"}}, {{"n.1"}}, {{"n"}}}, {"n", "n.1", "n.2"}},
      {"names differing in case are different files", {{{"A"}}, {{"a"}}}, {"A", "a"}},
      {"dropped components make the same path",
       {{{"p", "q"}}, {{"p", "..", "q"}}},
       {"p/q", "p/q.1"}},
      {"lone surrogates the file system writes alike",
       {{{"s\xED\xA0\x80"}}, {{"s\xED\xA0\x81"}}},
       {"s\xEF\xBF\xBD", "s\xEF\xBF\xBD.1"}},
      {"the part file's name is taken",
       {{{"~KestrunePartFile_1A.dat"}, 10}, {{"b"}, 16}},
       {"~KestrunePartFile_1A.1.dat", "b"}},
  };
  for (const PathsCase& c : cases) {
    auto t = read(torrent_of("T", c.entries));
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(paths_of(*t), c.expected) << c.what;
  }
}

TEST(Metainfo, OverlongNamesAreCutToFitTheFileSystem) {
  const std::string l300(300, 'L');
  const std::string e2 = "\xC3\xA9";          // é: 2 bytes
  const std::string e4 = "\xF0\x9F\x98\x80";  // a character outside the BMP: 4 bytes
  std::string two_byte, four_byte;
  // 200 two-byte and 100 four-byte characters, both well over 255 bytes.
  for (int i = 0; i < 200; ++i) two_byte += e2;
  for (int i = 0; i < 100; ++i) four_byte += e4;
  std::string cut_two, cut_four;  // whole characters up to 251 bytes
  // 125 * 2 = 250 and 62 * 4 = 248 bytes are the most whole characters within 251, since one more
  // character would make 252.
  for (int i = 0; i < 125; ++i) cut_two += e2;
  for (int i = 0; i < 62; ++i) cut_four += e4;
  const std::string long_ext = "x." + std::string(40, 'e');  // no extension worth keeping

  struct CutCase {
    const char* what;
    std::vector<Entry> entries;
    std::vector<std::string> expected;
  } cases[] = {
      {"a file keeps its extension and room for the suffix",
       {{{l300 + ".mkv"}}},
       {std::string(247, 'L') + ".mkv"}},
      {"names alike up to the cut stay apart",
       {{{l300 + "1.mkv"}}, {{l300 + "2.mkv"}}},
       {std::string(247, 'L') + ".mkv", std::string(245, 'L') + ".1.mkv"}},
      {"never inside a character", {{{two_byte}}, {{four_byte}}}, {cut_two, cut_four}},
      {"a long extension is cut with the rest",
       {{{long_ext + l300}}},
       {(long_ext + l300).substr(0, 251)}},
      {"folders: 255 bytes, kept together, kept apart",
       {{{l300 + "A", "x"}}, {{l300 + "B", "y"}}, {{l300 + "A", "z"}}},
       {std::string(255, 'L') + "/x", std::string(253, 'L') + ".1/y",
        std::string(255, 'L') + "/z"}},
  };
  for (const CutCase& c : cases) {
    auto t = read(torrent_of("T", c.entries));
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(paths_of(*t), c.expected) << c.what;
  }

  // The torrent's name, as a folder and as a single file.
  auto multi = read(torrent_of(l300, {{{"f"}}}));
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(path_to_native(multi->storage->name), std::string(255, 'L'));
  BencValue single = single_file();
  set_str(info_of(single), "name", l300 + ".iso");
  auto one = read(single);
  ASSERT_NE(one, nullptr);
  // The single-file name follows the same rule as a file: 247 bytes plus ".iso", which makes 251.
  EXPECT_EQ(path_to_native(one->storage->name), std::string(247, 'L') + ".iso");
  EXPECT_EQ(one->storage->files[0].path, one->storage->name);
}

TEST(Metainfo, TrackerTiers) {
  auto tiers_of = [](const Torrent& t) {
    std::vector<std::vector<std::string>> out;
    for (const TrackerTier* tier : t.trackers) {
      out.emplace_back();
      for (const auto& url : tier->urls) out.back().push_back(wide_to_utf8(url));
    }
    return out;
  };
  auto set_list = [](BencValue& top, const std::vector<std::vector<std::string>>& tiers) {
    BencValue* list = dict_set(&top, "announce-list");
    benc_make_list(list);
    for (const auto& tier : tiers) {
      BencValue* inner = list_append(list);
      benc_make_list(inner);
      for (const auto& url : tier) benc_set_string(list_append(inner), url);
    }
  };

  BencValue top = single_file();
  // Blanks around a URL are trimmed, and the empty middle tier is dropped.
  set_list(top, {{"a", " \tb\t "}, {}, {"c"}});
  benc_set_int(list_append(dict_get_list(&top, "announce-list")), 3);  // not a list: skipped
  // The third element of the list is the tier {"c"}, and the integer appended to it is skipped.
  benc_set_int(list_append(list_get_list(dict_get_list(&top, "announce-list"), 2)), 3);
  auto t = read(top);
  ASSERT_NE(t, nullptr);
  // The integer appended as a fourth tier is skipped too, which leaves two tiers.
  EXPECT_EQ(tiers_of(*t), (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
  for (const TrackerTier* tier : t->trackers) {
    EXPECT_EQ(tier->owner, t.get());
    EXPECT_EQ(tier->interval, 180u);
    EXPECT_EQ(tier->last_event, kEventStopped);
  }

  BencValue hidden = single_file();
  // An empty "announce-list" gives no trackers at all, even though "announce" is present.
  set_list(hidden, {});
  t = read(hidden);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->trackers.empty());

  // Without "announce-list", the "announce" URL becomes the only tier.
  t = read(single_file());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tiers_of(*t),
            (std::vector<std::vector<std::string>>{{"http://t.example/announce"}}));
}

TEST(Metainfo, EncodingNames) {
  struct {
    const char* name;
    unsigned code_page;
  } cases[] = {
      {"Windows-1251", 1251}, {"wINDOWS-1251", 1251}, {"CP1251", 1251},  {"cp932", 932},
      {"SHIFT-JIS", 932},     {"UTF8", 65001},        {"utf-8", 65001},  {"ansi", 0},
      {"Big5", 950},          {"korean", 949},        {"uhc", 949},      {"GBK", 936},
      {"gb2312", 936},        {"chinese", 936},       {"japanese", 932}, {"latin-1", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(code_page_from_name(c.name), c.code_page) << c.name;
}

TEST(Metainfo, NamesFollowTheChosenEncoding) {
  // 0xC0 0xE1 is "Аб" in code page 1251 and not valid UTF-8.
  const std::string cyrillic = "\xC0\xE1";
  // Both spellings select the same code page, which then applies to the comment, the name and the
  // paths.
  for (const char* enc : {"Windows-1251", "CP1251"}) {
    BencValue top = multi_file();
    set_str(&top, "encoding", enc);
    set_str(&top, "comment", cyrillic);
    set_str(info_of(top), "name", cyrillic);
    set_path(list_get_dict(files_of(top), 0), "path", {cyrillic});
    auto t = read(top);
    ASSERT_NE(t, nullptr) << enc;
    EXPECT_EQ(t->storage->name, u"\u0410\u0431") << enc;
    EXPECT_EQ(t->comment, u"\u0410\u0431") << enc;
    EXPECT_EQ(t->storage->files[0].path, u"\u0410\u0431") << enc;
  }

  BencValue by_number = single_file();
  // The encoding may also be given as a code page number.
  set_int(&by_number, "encoding", 1251);
  set_str(info_of(by_number), "name", cyrillic);
  auto t = read(by_number);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->storage->name, u"\u0410\u0431");

  // "name.utf-8" wins and switches the paths to "path.utf-8".
  BencValue utf8 = multi_file();
  set_str(&utf8, "encoding", "CP1251");
  // The UTF-8 name is taken over the code page name.
  set_str(info_of(utf8), "name.utf-8", "\xC3\xA9t\xC3\xA9");
  for (size_t i = 0; i < 2; ++i) {
    set_path(list_get_dict(files_of(utf8), i), "path.utf-8", {"\xC3\xA9" + std::to_string(i)});
  }
  t = read(utf8);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->storage->name, u"\u00E9t\u00E9");
  EXPECT_EQ(t->storage->files[1].path, u"\u00E91");
  // Two UTF-16 units, "é" and "1", so the path came from the UTF-8 key and was decoded once.
  EXPECT_EQ(t->storage->files[1].path.size(), 2u);

  // Without "path.utf-8" entries such a torrent has no usable paths.
  BencValue missing = multi_file();
  set_str(info_of(missing), "name.utf-8", "x");
  EXPECT_EQ(read(missing), nullptr);
}

TEST(Metainfo, PrivateDateAndDhtContacts) {
  (void)dht_take_bootstrap_contacts();
  BencValue top = single_file();
  set_int(info_of(top), "private", 1);
  set_int(&top, "creation date", 1700000000);
  BencValue* nodes = dict_set(&top, "nodes");
  benc_make_list(nodes);
  auto node = [&](const char* host, int64_t port, bool extra = false) {
    BencValue* n = list_append(nodes);
    benc_make_list(n);
    benc_set_string(list_append(n), host);
    benc_set_int(list_append(n), port);
    if (extra) benc_set_int(list_append(n), 1);
  };
  node("router.example", 6881);
  node("10.0.0.1", 0);          // port 0: skipped
  node("10.0.0.2", 7, true);    // three elements: skipped
  node("10.0.0.3", 70000);      // not a port
  node("10.0.0.4", 51413);
  auto t = read(top);
  ASSERT_NE(t, nullptr);
  // The "private" flag shows up in `options` next to `kOptionDht`.
  EXPECT_EQ(t->options, kOptionDht | kOptionPrivate);
  EXPECT_EQ(t->creation_date, 1700000000u);
  auto contacts = dht_take_bootstrap_contacts();
  // Only the first and last nodes have a host, a port in range and exactly two elements, and they
  // keep the file's order.
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0].host, "router.example");
  EXPECT_EQ(contacts[0].port, 6881);
  EXPECT_EQ(contacts[1].host, "10.0.0.4");

  // A refused torrent hands nothing to the DHT.
  set_str(info_of(top), "pieces", "short");
  EXPECT_EQ(read(top), nullptr);
  // The earlier take emptied the queue, so a count of zero shows that the refused read added no
  // contacts.
  EXPECT_EQ(dht_bootstrap_contact_count(), 0u);
}

TEST(BootstrapContacts, BoundedAndDeduplicated) {
  (void)dht_take_bootstrap_contacts();
  EXPECT_FALSE(dht_add_bootstrap_contact("", 1));
  EXPECT_FALSE(dht_add_bootstrap_contact("bad host", 1));
  // A host of 254 characters is refused, as are an empty host, a host with a blank in it and a
  // negative port.
  EXPECT_FALSE(dht_add_bootstrap_contact(std::string(254, 'a'), 1));
  EXPECT_FALSE(dht_add_bootstrap_contact("h", -5));
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(dht_add_bootstrap_contact("h" + std::to_string(i), 1000 + i));
    // A duplicate still returns true but adds no second entry, since 100 distinct hosts fill the
    // list and the same host is never kept twice.
    EXPECT_TRUE(dht_add_bootstrap_contact("h" + std::to_string(i), 1000 + i));
  }
  auto list = dht_take_bootstrap_contacts();
  ASSERT_EQ(list.size(), kMaxBootstrapContacts);
  // With h36 first and h99 last, adding past the bound drops the oldest entries first.
  EXPECT_EQ(list.front().host, "h36");  // the oldest were pushed out
  EXPECT_EQ(list.back().host, "h99");
  // Taking the list empties the queue.
  EXPECT_EQ(dht_bootstrap_contact_count(), 0u);
}

class MetainfoFile : public test::TempDirTest {};

TEST_F(MetainfoFile, LoadsFromDiskAndRemembersThePath) {
  tmp.write("ok.torrent", bencode(multi_file()));
  tmp.write("bad.torrent", "d4:infoi1ee");
  auto t = load_torrent_file(tmp.wfile("ok.torrent"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->torrent_file, tmp.wfile("ok.torrent"));
  EXPECT_EQ(t->storage->files.size(), 2u);
  EXPECT_EQ(load_torrent_file(tmp.wfile("bad.torrent")), nullptr);
  EXPECT_EQ(load_torrent_file(tmp.wfile("missing.torrent")), nullptr);
  // The failure text names only the file, not its folder.
  EXPECT_EQ(load_failure_text(tmp.wfile("bad.torrent")), u"Unable to load \"bad.torrent\"!");
}

TEST_F(MetainfoFile, CollidingAndOverlongNamesEachKeepTheirOwnData) {
  // Two entries of one path, a file where another entry needs a folder, and a name longer
  // than the file system takes: every entry stores its own bytes on disk.
  const std::string long_name = std::string(300, 'n') + ".txt";
  auto t = read(torrent_of("T", {{{"same.bin"}, 100},
                                 {{"same.bin"}, 50},
                                 {{"d"}, 10},
                                 {{"d", "inner"}, 20},
                                 {{long_name}, 30}}));
  ASSERT_NE(t, nullptr);
  FileStorage& st = *t->storage;
  // Files are created under the temporary folder, inside the torrent's "T" folder.
  set_save_path(st, tmp.wpath());
  std::string data(size_t(st.total_size), '\0');
  // A pattern with a period of 23 bytes, so a slice read at the wrong offset or from another
  // file's data differs from the one expected.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 23);
  // One write at offset 0 spans every file, so the bytes must be split across them by their
  // offsets.
  ASSERT_EQ(storage_io(st, data.data(), 0, uint32_t(data.size()), kIoWrite), 0);
  std::string back(data.size(), '\0');
  ASSERT_EQ(storage_io(st, back.data(), 0, uint32_t(back.size()), kIoRead), 0);
  EXPECT_EQ(back, data);
  // The files are closed before the test reads them back directly from disk.
  close_files(st, -1);
  for (const FileEntry& f : st.files) {
    // Each entry's renamed or shortened path must hold exactly its own slice of the data.
    EXPECT_EQ(tmp.read("T/" + wide_to_utf8(f.path)), data.substr(size_t(f.offset), size_t(f.size)))
        << wide_to_utf8(f.path);
  }
}

}  // namespace
}  // namespace ke
