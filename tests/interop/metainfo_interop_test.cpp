// .torrent files made by other programs (mktorrent, transmission-create, libtorrent's
// python bindings) read by `kestrune-cli info`, compared with what those programs report;
// then hostile files, which must be refused without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"

namespace ke::test {
namespace {

// Prints a torrent as libtorrent sees it, in the line format of `kestrune-cli info`.
constexpr const char* kLibtorrentShow = R"PY(
import sys, libtorrent as lt
data = open(sys.argv[1], 'rb').read()
multi = b'files' in lt.bdecode(data)[b'info']
ti = lt.torrent_info(sys.argv[1])
fs = ti.files()
print('name: ' + ti.name())
print('info_hash: ' + str(ti.info_hashes().v1))
print('total_size: %d' % ti.total_size())
print('piece_length: %d' % ti.piece_length())
print('pieces: %d' % ti.num_pieces())
print('private: %d' % (1 if ti.priv() else 0))
for t in ti.trackers():
    print('tracker: %d %s' % (t.tier, t.url))
for i in range(fs.num_files()):
    p = fs.file_path(i)
    if multi:
        p = p[len(ti.name()) + 1:]
    print('file: %d %s' % (fs.file_size(i), p))
)PY";

// Makes a torrent with libtorrent: argv content-dir out piece-size private tracker-spec...
// where a tracker spec is TIER:URL.
constexpr const char* kLibtorrentMake = R"PY(
import sys, os, libtorrent as lt
content, out, piece, priv = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == '1'
fs = lt.file_storage()
lt.add_files(fs, content)
ct = lt.create_torrent(fs, piece, flags=lt.create_torrent.v1_only)
for spec in sys.argv[5:]:
    tier, url = spec.split(':', 1)
    ct.add_tracker(url, int(tier))
ct.set_priv(priv)
lt.set_piece_hashes(ct, os.path.dirname(os.path.abspath(content)))
open(out, 'wb').write(lt.bencode(ct.generate()))
)PY";

// The path to the built command-line tool.
std::string cli() { return kestrune_tool("kestrune-cli"); }

// The lines of `kestrune-cli info` that libtorrent can also tell, trackers sorted (libtorrent
// shuffles the URLs of a tier).
std::vector<std::string> comparable(const std::string& text) {
  // Comment and creation_date lines are dropped because the libtorrent script never prints them.
  // Trackers are moved to the end in sorted order so URL order within a tier cannot cause a
  // mismatch.
  std::vector<std::string> keep, trackers;
  for (const std::string& line : split_lines(text)) {
    if (line.rfind("tracker: ", 0) == 0) {
      trackers.push_back(line);
    } else if (line.rfind("comment: ", 0) != 0 && line.rfind("creation_date: ", 0) != 0) {
      keep.push_back(line);
    }
  }
  std::sort(trackers.begin(), trackers.end());
  keep.insert(keep.end(), trackers.begin(), trackers.end());
  return keep;
}

class MetainfoInterop : public TempDirTest {
 protected:
  void SetUp() override {
    // A fixed seed makes the data, and so every hash, the same on each run.
    std::mt19937 rng(7);
    auto bytes = [&rng](size_t n) {
      std::string s(n, '\0');
      for (char& c : s) c = char(rng());
      return s;
    };
    tmp.write("single.bin", bytes(100000));
    tmp.write("tree/top.txt", bytes(5000));
    tmp.write("tree/a/b/deep.bin", bytes(70000));
    // The tree holds 115000 bytes in all, including a zero-length file that every tool must still
    // list.
    tmp.write("tree/a/empty.dat", "");
    tmp.write("tree/c/mid.bin", bytes(40000));
  }

  // Runs our info on one torrent and checks it against libtorrent (when its bindings are
  // installed) and against transmission-show (when installed).
  void expect_same_view(const std::string& torrent, const std::string& name, int pieces) {
    RunResult ours = run_program({cli(), "info", torrent});
    ASSERT_EQ(ours.status, 0) << ours.err;
    // The trailing newline makes this a whole-line match, so a longer name with the same start
    // cannot pass.
    EXPECT_NE(ours.out.find("name: " + name + "\n"), std::string::npos) << ours.out;
    EXPECT_NE(ours.out.find("pieces: " + std::to_string(pieces) + "\n"), std::string::npos)
        << ours.out;

    std::string python = python_with("libtorrent");
    if (!python.empty()) {
      RunResult ref = run_program({python, "-c", kLibtorrentShow, torrent});
      ASSERT_EQ(ref.status, 0) << ref.err;
      EXPECT_EQ(comparable(ours.out), comparable(ref.out)) << "ours:\n"
                                                           << ours.out << "libtorrent:\n"
                                                           << ref.out;
    }
    if (!find_program("transmission-show").empty()) {
      RunResult show = run_program({"transmission-show", torrent});
      ASSERT_EQ(show.status, 0) << show.err;
      for (const std::string& line : split_lines(show.out)) {
        if (line.rfind("  Hash: ", 0) == 0) {
          // transmission-show's hash must appear as our info_hash line.
          EXPECT_NE(ours.out.find("info_hash: " + line.substr(8) + "\n"), std::string::npos);
        } else if (line.rfind("  Piece Count: ", 0) == 0) {
          EXPECT_EQ(line.substr(15), std::to_string(pieces));
        }
      }
    }
  }
};

TEST_F(MetainfoInterop, MktorrentSingleFileAndNestedPrivateTree) {
  if (find_program("mktorrent").empty()) GTEST_SKIP() << "mktorrent not installed";
  // -l 15 means 32768-byte pieces, and 100000 bytes then need 4 pieces, since three hold only
  // 98304.
  RunResult r = run_program({"mktorrent", "-l", "15", "-a", "http://127.0.0.1:1/announce", "-o",
                             tmp.file("single.torrent"), tmp.file("single.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same_view(tmp.file("single.torrent"), "single.bin", 4);

  // The second -a makes tier 1, which the tracker check below expects.
  r = run_program({"mktorrent", "-p", "-l", "15", "-c", "made by mktorrent", "-a",
                   "http://127.0.0.1:1/a,http://127.0.0.1:2/a", "-a", "http://127.0.0.1:3/a",
                   "-o", tmp.file("tree.torrent"), tmp.file("tree")});
  ASSERT_EQ(r.status, 0) << r.err;
  // 115000 bytes at 32768 also need 4 pieces.
  expect_same_view(tmp.file("tree.torrent"), "tree", 4);
  RunResult ours = run_program({cli(), "info", tmp.file("tree.torrent")});
  EXPECT_NE(ours.out.find("private: 1\n"), std::string::npos);
  EXPECT_NE(ours.out.find("comment: made by mktorrent\n"), std::string::npos);
  EXPECT_NE(ours.out.find("tracker: 1 http://127.0.0.1:3/a\n"), std::string::npos);
  EXPECT_NE(ours.out.find("file: 70000 a/b/deep.bin\n"), std::string::npos);
  EXPECT_NE(ours.out.find("file: 0 a/empty.dat\n"), std::string::npos);
}

TEST_F(MetainfoInterop, TransmissionCreate) {
  if (find_program("transmission-create").empty()) GTEST_SKIP() << "transmission-cli missing";
  // -s 16 means 16384-byte pieces, and 115000 / 16384 = 7.02, which rounds up to 8 pieces.
  RunResult r = run_program({"transmission-create", "-p", "-s", "16", "-t",
                             "http://127.0.0.1:1/announce", "-t", "http://127.0.0.1:2/announce",
                             "-o", tmp.file("tree.torrent"), tmp.file("tree")});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same_view(tmp.file("tree.torrent"), "tree", 8);

  // This single file is made with the tool's default piece size, so only its file line is checked.
  r = run_program({"transmission-create", "-o", tmp.file("single.torrent"),
                   tmp.file("single.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult ours = run_program({cli(), "info", tmp.file("single.torrent")});
  ASSERT_EQ(ours.status, 0) << ours.err;
  EXPECT_NE(ours.out.find("file: 100000 single.bin\n"), std::string::npos) << ours.out;
}

TEST_F(MetainfoInterop, LibtorrentPieceLengthNotAPowerOfTwo) {
  std::string python = python_with("libtorrent");
  if (python.empty()) GTEST_SKIP() << "python3-libtorrent not installed";
  // Two trackers go on tier 0 and one on tier 1, and the torrent is private.
  RunResult r = run_program({python, "-c", kLibtorrentMake, tmp.file("tree"),
                             tmp.file("lt.torrent"), std::to_string(3 * 16384), "1",
                             "0:http://127.0.0.1:1/a", "0:http://127.0.0.1:2/a",
                             "1:http://127.0.0.1:3/a"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 115000 bytes in pieces of 49152.
  expect_same_view(tmp.file("lt.torrent"), "tree", 3);

  RunResult json = run_program({cli(), "info", "--json", tmp.file("lt.torrent")});
  ASSERT_EQ(json.status, 0) << json.err;
  // Our info prints the odd length as it is, without rounding it to a power of two.
  EXPECT_NE(json.out.find("\"piece_length\":49152,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"tier\":1,\"url\":\"http://127.0.0.1:3/a\"}"), std::string::npos);
}

TEST_F(MetainfoInterop, HostileFilesAreRefusedWithoutACrash) {
  if (find_program("mktorrent").empty()) GTEST_SKIP() << "mktorrent not installed";
  RunResult r = run_program({"mktorrent", "-l", "15", "-a", "http://127.0.0.1:1/a", "-o",
                             tmp.file("base.torrent"), tmp.file("tree")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string base = tmp.read("base.torrent");
  ASSERT_FALSE(base.empty());

  // Files that must all be refused.
  std::vector<std::string> refused;
  auto add_refused = [&](const std::string& name, const std::string& bytes) {
    tmp.write(name, bytes);
    refused.push_back(name);
  };
  // Prefixes at every 37th byte, starting with the empty one, are all shorter than the whole file,
  // so none of them is complete.
  for (size_t cut = 0; cut < base.size(); cut += 37) {
    add_refused("cut" + std::to_string(cut) + ".torrent", base.substr(0, cut));
  }
  // The lists are nested 200000 deep, which a decoder that recurses once per level has to survive.
  add_refused("deep.torrent", "d4:info" + std::string(200000, 'l') + std::string(200000, 'e') + "e");
  // The declared string lengths are far beyond the file's size.
  add_refused("huge.torrent", "d4:infod4:name4294967296:x6:pieces99999999999999:ee");
  // This integer is too large for 64 bits.
  add_refused("hugeint.torrent", "d4:infod6:lengthi99999999999999999999999e4:name1:xee");
  add_refused("empty.torrent", "");
  // The top level is a list rather than a dict, although its contents are valid.
  add_refused("list.torrent", "l" + base + "e");

  std::vector<std::string> args = {cli(), "info"};
  for (const std::string& n : refused) args.push_back(tmp.file(n));
  // All the files go to a single run. One bad file must not stop the rest, and the exit status
  // must still be 1.
  r = run_program(args, 120);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  for (const std::string& n : refused) {
    EXPECT_NE(r.err.find("Unable to load \"" + n + "\"!\n"), std::string::npos) << n;
  }

  // Random damage: each file is either shown or refused, and nothing crashes.
  std::mt19937 rng(11);
  std::vector<std::string> damaged = {cli(), "info"};
  for (int i = 0; i < 200; ++i) {
    std::string bytes = base;
    // Each copy gets one to four random byte changes, cycling with i.
    for (int k = 0; k < 1 + i % 4; ++k) bytes[rng() % bytes.size()] = char(rng());
    std::string name = "flip" + std::to_string(i) + ".torrent";
    tmp.write(name, bytes);
    damaged.push_back(tmp.file(name));
  }
  r = run_program(damaged, 120);
  // Any status other than 0 or 1, such as death by a signal, fails the test.
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
  size_t shown = 0, failed = 0;
  for (const std::string& line : split_lines(r.out)) shown += line.rfind("info_hash: ", 0) == 0;
  for (const std::string& line : split_lines(r.err)) failed += line.rfind("Unable to load", 0) == 0;
  // Every damaged file must be accounted for exactly once, either as shown or as refused.
  EXPECT_EQ(shown + failed, 200u);
}

TEST_F(MetainfoInterop, InfoEscapesOddNames) {
  // Name: a "q" \ <newline> and U+1F600 (four bytes in UTF-8, a surrogate pair inside).
  const std::string name = "a \"q\" \\\n\xF0\x9F\x98\x80";
  // A minimal single-file torrent is written by hand, with a comment holding byte 0x01 and a tab.
  tmp.write("odd.torrent", "d7:comment3:\x01\t.4:infod6:lengthi1e4:name" +
                               std::to_string(name.size()) + ":" + name +
                               "12:piece lengthi16384e6:pieces20:" + std::string(20, 'p') +
                               "ee");
  RunResult text = run_program({cli(), "info", tmp.file("odd.torrent")});
  ASSERT_EQ(text.status, 0) << text.err;
  // In text output the quote and backslash stay as they are, the newline becomes \n, and the emoji
  // bytes pass through unchanged.
  EXPECT_NE(text.out.find("name: a \"q\" \\\\n\xF0\x9F\x98\x80\n"), std::string::npos) << text.out;
  // A control byte becomes \x01 while the tab stays raw.
  EXPECT_NE(text.out.find("comment: \\x01\t.\n"), std::string::npos) << text.out;
  RunResult json = run_program({cli(), "info", "--json", tmp.file("odd.torrent")});
  ASSERT_EQ(json.status, 0) << json.err;
  // JSON escapes the quotes, the backslash and the newline, and passes the UTF-8 through
  // unchanged.
  EXPECT_NE(json.out.find("\"name\":\"a \\\"q\\\" \\\\\\n\xF0\x9F\x98\x80\""), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"comment\":\"\\u0001\\t.\""), std::string::npos) << json.out;
  // The JSON is a single line with one final newline, so the escaped newline never splits it.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
}

TEST_F(MetainfoInterop, UsageAndBdecode) {
  struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 64},
      {{"frobnicate"}, 64},
      {{"info"}, 64},
      {{"info", "--bogus", "x"}, 64},
      {{"bdecode"}, 64},
      {{"bdecode", "a", "b"}, 64},
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  // Usage mistakes exit 64 and mention usage, while --help and --version succeed.
  for (const auto& c : cases) {
    std::vector<std::string> argv = {cli()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = run_program(argv);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    if (c.status == 64) {
      EXPECT_NE(r.err.find("usage"), std::string::npos);
    }
  }

  // The binary value "id" must print as hex with its length, the string with its quote and newline
  // escaped, and the nested list with an empty dict.
  tmp.write("state.dat", "d3:bini1e2:id3:" + std::string("\x01\xff\x00", 3) +
                             "5:listsl1:xdee4:text6:a \"q\"\ne");
  RunResult r = run_program({cli(), "bdecode", tmp.file("state.dat")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"bin\": 1\n"
            "  \"id\": hex:01ff00 (3 bytes)\n"
            "  \"lists\": [\n"
            "    \"x\"\n"
            "    {}\n"
            "  ]\n"
            "  \"text\": \"a \\\"q\\\"\\n\"\n"
            "}\n");
  // A dict cut off in the middle of a key cannot be decoded and exits 1.
  tmp.write("junk.dat", "d3:bin");
  EXPECT_EQ(run_program({cli(), "bdecode", tmp.file("junk.dat")}).status, 1);
}

}  // namespace
}  // namespace ke::test
