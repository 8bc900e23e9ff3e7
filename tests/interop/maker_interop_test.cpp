// `kestrune-cli create` against the programs people make and use torrents with: the same
// info-hash as mktorrent and the same piece hashes as transmission-create for the same
// source and piece size; transmission-show and libtorrent read what we make as we do, and
// libtorrent and Transmission verify the source data as complete with it. Then the command's
// failures: unreadable data, an existing output, usage, cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bencode/bencode.h"
#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"

namespace ke::test {
namespace {

// A torrent as libtorrent reads it, in the line format of `kestrune-cli info`.
constexpr const char* kLibtorrentView = R"PY(
import sys, libtorrent as lt
ti = lt.torrent_info(sys.argv[1])
multi = b'files' in lt.bdecode(open(sys.argv[1], 'rb').read())[b'info']
fs = ti.files()
print('name: ' + ti.name())
print('info_hash: ' + str(ti.info_hashes().v1))
print('total_size: %d' % ti.total_size())
print('piece_length: %d' % ti.piece_length())
print('pieces: %d' % ti.num_pieces())
print('private: %d' % (1 if ti.priv() else 0))
for i in range(fs.num_files()):
    p = fs.file_path(i)
    print('file: %d %s' % (fs.file_size(i), p[len(ti.name()) + 1:] if multi else p))
)PY";

// Adds a torrent over data in a save folder and prints "have/pieces" once the check is done.
constexpr const char* kLibtorrentCheck = R"PY(
import sys, time, libtorrent as lt
ses = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False,
                  'dht_bootstrap_nodes': '', 'enable_lsd': False, 'enable_upnp': False,
                  'enable_natpmp': False, 'enable_ip_notifier': False,
                  'alert_mask': lt.alert.category_t.status_notification})
atp = lt.add_torrent_params()
atp.ti = lt.torrent_info(sys.argv[1])
atp.save_path = sys.argv[2]
atp.flags &= ~(lt.torrent_flags.auto_managed | lt.torrent_flags.paused)
h = ses.add_torrent(atp)
deadline = time.time() + 60
checked = False
while not checked and time.time() < deadline:
    ses.wait_for_alert(100)
    checked = any(isinstance(a, lt.torrent_checked_alert) for a in ses.pop_alerts())
s = h.status()
print('%d/%d' % (s.num_pieces, atp.ti.num_pieces()))
)PY";

// Has transmission-daemon check a torrent over data in a folder: "complete" once it reports
// 100 % done (which it only does after verifying), else its last report. Args: config
// folder, torrent, data folder, RPC port.
constexpr const char* kTransmissionCheck = R"SH(
cfg=$1 torrent=$2 dir=$3 port=$4
transmission-daemon -f -g "$cfg" -p "$port" -r 127.0.0.1 -T -w "$dir" -O -Y -M \
  -P $((port + 1)) -i 127.0.0.1 --no-utp >"$cfg/log" 2>&1 &
tpid=$!
trap 'kill $tpid 2>/dev/null; wait $tpid 2>/dev/null' EXIT
r() { transmission-remote "127.0.0.1:$port" "$@"; }
for _ in $(seq 100); do r -l >/dev/null 2>&1 && break; sleep 0.1; done
r -a "$torrent" -w "$dir" >/dev/null || exit 2
for _ in $(seq 400); do
  info=$(r -t 1 -i)
  case "$info" in *"Percent Done: 100%"*) echo complete; exit 0 ;; esac
  sleep 0.1
done
echo "$info"
exit 1
)SH";

std::string cli() { return kestrune_tool("kestrune-cli"); }

// Each byte is the low byte of a 32-bit state stirred by three shift-and-xor steps, so one seed
// always gives the same bytes, and different seeds give data whose pieces differ.
std::string random_bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  return s;
}

// The sources, each with the piece size all tools are given. Every name sorts alike with
// and without regard to case, and no name is a prefix of another, so every tool lists the
// files in the same order.
struct Source {
  const char* name;
  int piece;
};
// The two single files are one.bin and exact.bin. At 65536, exact.bin fills exactly one piece with
// no short last piece. The folders are Nested, Empty and Many. Nested holds 5000 + 70001 + 40000 +
// 123 = 115124 bytes, which makes 4 pieces of 32768 with the last one 16820 bytes long.
constexpr Source kSources[] = {
    {"one.bin", 32768},  {"Nested", 32768}, {"Empty", 32768},
    {"exact.bin", 65536}, {"Many", 32768},
};

// The value of "key: " lines of `kestrune-cli info` and friends.
std::string field(const std::string& text, const std::string& key) {
  // The test `rfind(x, 0) == 0` is a starts-with test. The first matching line wins, and a key
  // that never appears gives an empty string.
  for (const std::string& line : split_lines(text))
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  return std::string();
}

// Lines keep the order of the text, so comparing two results also compares the order of files, not
// just the set.
std::vector<std::string> lines_with(const std::string& text, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const std::string& line : split_lines(text))
    for (const std::string& k : keys)
      if (line.rfind(k + ": ", 0) == 0) out.push_back(line);
  return out;
}

// Returns the raw info.pieces bytes, 20 per piece. A marker text stands in for an undecodable file
// or a missing key, so a comparison then fails with something readable.
std::string pieces_of(const std::string& torrent_bytes) {
  BencValue v;
  if (!bdecode_all(torrent_bytes.data(), torrent_bytes.size(), &v)) return "(unreadable)";
  size_t n = 0;
  const char* p = dict_get_string(dict_get_dict(&v, "info"), "pieces", &n);
  return p ? std::string(p, n) : "(none)";
}

// The fixture lays out every source before each test. Empty/b.empty is zero bytes long and sits
// between two 33000-byte files, so at 32768 the second piece crosses both file boundaries and the
// empty file has to be skipped in place.
class MakerInterop : public TempDirTest {
 protected:
  void SetUp() override {
    tmp.write("one.bin", random_bytes(1000000, 1));
    tmp.write("Nested/a.txt", random_bytes(5000, 2));
    tmp.write("Nested/m/c.bin", random_bytes(70001, 3));
    tmp.write("Nested/m/d/e.bin", random_bytes(40000, 4));
    tmp.write("Nested/z.bin", random_bytes(123, 5));
    tmp.write("Empty/a.bin", random_bytes(33000, 6));
    tmp.write("Empty/b.empty", "");
    tmp.write("Empty/c.bin", random_bytes(33000, 7));
    tmp.write("exact.bin", random_bytes(65536, 8));
    // There are 2000 small files of 100 to 799 bytes with distinct seeds, so many files share one
    // piece and the listing is long.
    for (int i = 0; i < 2000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Many/f%04d.dat", i);
      tmp.write(name, random_bytes(100 + i % 700, 100 + i));
    }
  }

  // Makes out/<name>.torrent with our tool; returns the info-hash it printed.
  std::string create(const Source& s) {
    // The output goes into the temp folder root as <name>.torrent, next to the source it was made
    // from.
    const std::string out = tmp.file(std::string(s.name) + ".torrent");
    RunResult r = run_program({cli(), "create", tmp.file(s.name), "-o", out, "-l",
                               std::to_string(s.piece), "-t", "http://127.0.0.1:1/announce"},
                              120);
    EXPECT_EQ(r.status, 0) << r.err;
    // The progress text is optional, but if it is shown it must reach 100 %.
    EXPECT_TRUE(r.err.find("hashing:") == std::string::npos ||
                r.err.find("pieces (100%)") != std::string::npos)
        << r.err;
    const std::vector<std::string> lines = split_lines(r.out);
    // On success the command prints only the info-hash, on a single line. Anything else comes back
    // as a string that cannot match a hash.
    return lines.size() == 1 ? lines[0] : "(bad output: " + r.out + ")";
  }

  std::string info(const std::string& torrent) {
    RunResult r = run_program({cli(), "info", torrent});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

// Each partner is used when present. The test is skipped only when both are missing.
TEST_F(MakerInterop, InfoHashEqualsMktorrentsAndPiecesEqualTransmissionCreates) {
  const bool mktorrent = !find_program("mktorrent").empty();
  const bool transmission = !find_program("transmission-create").empty();
  if (!mktorrent && !transmission) GTEST_SKIP() << "neither mktorrent nor transmission-cli installed";
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    const std::string hash = create(s);
    // Our file is read now because the partners write their own outputs beside it.
    const std::string ours = tmp.read(std::string(s.name) + ".torrent");
    // The hash printed at creation must be the same one `info` reads back from the file.
    EXPECT_EQ(field(info(tmp.file(std::string(s.name) + ".torrent")), "info_hash"), hash);
    if (mktorrent) {
      int log2 = 0;
      while ((1 << log2) < s.piece) ++log2;
      const std::string out = tmp.file("mk.torrent");
      RunResult r = run_program({"mktorrent", "-l", std::to_string(log2), "-a",
                                 "http://127.0.0.1:1/announce", "-o", out, tmp.file(s.name)},
                                120);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(field(info(out), "info_hash"), hash);
      ::unlink(out.c_str());
    }
    if (transmission) {
      const std::string out = tmp.file("tr.torrent");
      // transmission-create takes the size in KiB: 32768 / 1024 = 32.
      RunResult r = run_program(
          {"transmission-create", "-s", std::to_string(s.piece / 1024), "-o", out, tmp.file(s.name)},
          120);
      ASSERT_EQ(r.status, 0) << r.err;
      // Only the concatenated piece hashes are compared with transmission-create's output, not the
      // info-hash.
      EXPECT_TRUE(pieces_of(tmp.read("tr.torrent")) == pieces_of(ours));
      ::unlink(out.c_str());
    }
  }
}

TEST_F(MakerInterop, OtherClientsReadAndVerifyWhatWeMake) {
  const std::string python = python_with("libtorrent");
  const bool show = !find_program("transmission-show").empty();
  const bool daemon =
      !find_program("transmission-daemon").empty() && !find_program("transmission-remote").empty();
  if (python.empty() && !show && !daemon) GTEST_SKIP() << "no partner installed";
  // The run counter gives each source its own daemon config folder and RPC port.
  int run = 0;
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    (void)create(s);
    const std::string torrent = tmp.file(std::string(s.name) + ".torrent");
    const std::string ours = info(torrent);
    if (!python.empty()) {
      // The script is passed with `-c`, and the torrent path becomes sys.argv[1].
      RunResult view = run_program({python, "-c", kLibtorrentView, torrent});
      ASSERT_EQ(view.status, 0) << view.err;
      const std::vector<std::string> keys = {"name",   "info_hash", "total_size", "piece_length",
                                             "pieces", "private",   "file"};
      // Only the keys libtorrent can report are kept, in each tool's printed order. This relies on
      // the sources' names sorting alike in every tool.
      EXPECT_EQ(lines_with(view.out, keys), lines_with(ours, keys));
      // The save path is the temp root, where each source lives under the name the torrent gives
      // it. A full check therefore prints N/N, with N being our own piece count.
      RunResult check = run_program({python, "-c", kLibtorrentCheck, torrent, tmp.path()}, 90);
      EXPECT_EQ(check.out, field(ours, "pieces") + "/" + field(ours, "pieces") + "\n")
          << check.err;
    }
    if (show) {
      RunResult view = run_program({"transmission-show", torrent});
      ASSERT_EQ(view.status, 0) << view.err;
      std::vector<std::string> files;
      bool in_files = false;
      for (const std::string& line : split_lines(view.out)) {
        // File entries follow the FILES header, indented two spaces, each with a " (size)" suffix
        // that gets cut off.
        if (line == "FILES") in_files = true;
        else if (in_files && line.rfind("  ", 0) == 0) files.push_back(line.substr(2, line.rfind(" (") - 2));
        else if (line.rfind("  Hash: ", 0) == 0) EXPECT_EQ(line.substr(8), field(ours, "info_hash"));
        else if (line.rfind("  Piece Count: ", 0) == 0) EXPECT_EQ(line.substr(15), field(ours, "pieces"));
        else if (line.rfind("  Name: ", 0) == 0) { EXPECT_EQ(line.substr(8), field(ours, "name")); }
      }
      std::vector<std::string> expected;
      // The only names containing a dot are the two single files. transmission-show prefixes
      // folder entries with the torrent name, for example Nested/a.txt.
      const bool multi = std::string(s.name).find('.') == std::string::npos;
      for (const std::string& line : lines_with(ours, {"file"})) {
        // "file: " is six characters long, so the next space ends the size. In "file: 5000 a.txt"
        // the space is at 10, leaving "a.txt".
        const std::string path = line.substr(line.find(' ', 6) + 1);
        expected.push_back(multi ? std::string(s.name) + "/" + path : path);
      }
      EXPECT_EQ(files, expected);
    }
    if (daemon) {
      const std::string cfg = tmp.file("transmission-" + std::to_string(run));
      // A fresh folder per run keeps each daemon's state and log apart. mkdir fails if the folder
      // is left over.
      ASSERT_EQ(::mkdir(cfg.c_str(), 0700), 0);
      // This gives ports from 20000 to 39999. Runs step by two because the script also takes port
      // + 1 for peers, so consecutive runs cannot collide.
      const int port = 20000 + int((::getpid() * 13 + run * 2) % 20000);
      RunResult check = run_program(
          {"sh", "-c", kTransmissionCheck, "check", cfg, torrent, tmp.path(), std::to_string(port)},
          90);
      EXPECT_EQ(check.out, "complete\n") << check.err;
    }
    ++run;
  }
}

// Usage errors exit 64 and runtime errors exit 1, and in either case nothing reaches stdout.
TEST_F(MakerInterop, FailuresExitOneWithTheirTextAndWriteNothing) {
  // An output that exists is kept without -f and replaced with it.
  tmp.write("taken.torrent", "keep me");
  RunResult r = run_program({cli(), "create", tmp.file("one.bin"), "-o", tmp.file("taken.torrent")});
  // Without -f the existing file is refused, and the message points to -f.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-f"), std::string::npos) << r.err;
  EXPECT_EQ(tmp.read("taken.torrent"), "keep me");
  r = run_program({cli(), "create", tmp.file("one.bin"), "-o", tmp.file("taken.torrent"), "-f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pieces_of(tmp.read("taken.torrent")).size(), 31u * 20);  // 1 000 000 bytes, 32 KiB

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err_has;
  };
  // These are runtime failures (a missing source, a zero-byte source, a folder that does not
  // exist) and usage errors (a missing source or output, a bad -l, an unknown option, two
  // sources).
  const Case cases[] = {
      {{"create", tmp.file("missing"), "-o", tmp.file("x.torrent")}, 1, "cannot be found"},
      {{"create", tmp.file("Empty/b.empty"), "-o", tmp.file("x.torrent")}, 1, "0 bytes"},
      {{"create", tmp.file("one.bin")}, 64, "usage:"},
      {{"create", "-o", tmp.file("x.torrent")}, 64, "usage:"},
      {{"create", tmp.file("one.bin"), "-o", tmp.file("x.torrent"), "-l", "3000"}, 64, "power of two"},
      {{"create", tmp.file("one.bin"), "-o", tmp.file("x.torrent"), "-l", "32M"}, 64, "power of two"},
      {{"create", tmp.file("one.bin"), "-o", tmp.file("x.torrent"), "-x"}, 64, "unknown option"},
      {{"create", tmp.file("one.bin"), tmp.file("Nested"), "-o", tmp.file("x.torrent")}, 64, "one source"},
      {{"create", tmp.file("one.bin"), "-o", tmp.file("no-folder/x.torrent")}, 1, "Unable to save"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {cli()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    r = run_program(argv, 60);
    // args[1] is the source path or "-o", enough to tell which case failed.
    EXPECT_EQ(r.status, c.status) << c.args[1] << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // No failing case may leave its output behind, even a partly written one.
  EXPECT_FALSE(tmp.exists("x.torrent"));

  // -l with a suffix, K and M binary.
  r = run_program({cli(), "create", tmp.file("one.bin"), "-o", tmp.file("k.torrent"), "-l", "64K"});
  EXPECT_EQ(r.status, 0) << r.err;
  // K and M are binary, so 64K is 64 × 1024 = 65536.
  EXPECT_EQ(field(info(tmp.file("k.torrent")), "piece_length"), "65536");
}

TEST_F(MakerInterop, UnreadableFileStopsCreationWithItsError) {
  if (find_program("setpriv").empty()) GTEST_SKIP() << "setpriv not installed";
  // Made as nobody, who can list the folder but not read one file in it.
  for (const char* p : {"", "/Nested", "/Nested/m", "/Nested/m/d"})
    ASSERT_EQ(::chmod((tmp.path() + p).c_str(), 0777), 0);
  // Mode 0 makes this one file unreadable to anyone but root, while every folder above it stays
  // open.
  ASSERT_EQ(::chmod(tmp.file("Nested/m/c.bin").c_str(), 0), 0);
  RunResult r = run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", cli(),
                             "create", tmp.file("Nested"), "-o", tmp.file("n.torrent")},
                            60);
  // `started` separates a failure to launch setpriv from the command's own exit status.
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("There was an error computing the hash."), std::string::npos) << r.err;
  // The error names the file by full path together with the system's message.
  EXPECT_NE(r.err.find(tmp.file("Nested/m/c.bin") + ": Permission denied"), std::string::npos)
      << r.err;
  EXPECT_FALSE(tmp.exists("n.torrent"));
}

TEST_F(MakerInterop, InterruptCancelsAndLeavesNoOutput) {
  // 4 GiB that take no disk space and a few seconds to hash.
  const std::string big = tmp.file("big.bin");
  {
    // An empty file is created first so that truncate has something to extend.
    FILE* f = std::fopen(big.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // 4 << 30 is 4294967296 bytes. With -l 4M this is 1024 pieces, all of them zeros read from a
    // sparse file.
    ASSERT_EQ(::truncate(big.c_str(), 4ll << 30), 0);
  }
  // Interrupted once it shows progress (its handler is in place by then).
  RunResult r = run_program({"sh", "-c",
                             "\"$0\" create \"$1\" -o \"$2\" -l 4M 2>\"$3\" & pid=$!\n"
                             "for _ in $(seq 200); do grep -q hashing: \"$3\" && break; sleep 0.05; done\n"
                             "kill -INT $pid; wait $pid; s=$?; cat \"$3\" >&2; exit $s",
                             cli(), big, tmp.file("big.torrent"), tmp.file("create.err")},
                            120);
  // A machine fast enough to finish before the signal proves nothing here, so the test is skipped.
  if (r.status == 0) GTEST_SKIP() << "hashing 4 GiB ended before the interrupt";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
  EXPECT_FALSE(tmp.exists("big.torrent"));
  // No entry whose name starts with big.torrent may remain, whether the finished output or
  // anything named after it.
  std::vector<std::string> left;
  RunResult ls = run_program({"ls", "-A", tmp.path()});
  for (const std::string& name : split_lines(ls.out))
    if (name.rfind("big.torrent", 0) == 0) left.push_back(name);
  EXPECT_TRUE(left.empty());
}

}  // namespace
}  // namespace ke::test
