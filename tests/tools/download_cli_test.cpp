// `kestrune-cli download` run as a user would: usage errors, data that is already complete,
// data that is missing (the command waits for peers until interrupted), seeding until a
// signal, the DHT only with --dht, and that it keeps no state outside the save folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torrent_builder.h"

namespace ke::test {
namespace {

std::string cli() {
  return kestrune_cli();
}

struct File {
  std::string path;  // inside the torrent's folder, '/'-separated
  std::string data;
};

// A multi-file .torrent over `files` in a folder called `name`.
std::string multi_file_torrent(const std::string& name, const std::vector<File>& files,
                               uint32_t piece) {
  TorrentSpec spec;
  spec.name = name;
  spec.piece = piece;
  std::string all;
  for (const File& f : files) {
    spec.files.push_back({f.path, f.data.size()});
    all += f.data;
  }
  return metainfo_over(spec, all);
}

bool has_line_starting(const std::string& out, const std::string& prefix) {
  for (const std::string& l : split_lines(out))
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// Every entry under a folder, relative, sorted; "" when it does not exist.
std::vector<std::string> tree(const std::string& dir) {
  RunResult r = run_program({"find", dir, "-mindepth", "1", "-printf", "%P\n"}, 30);
  std::vector<std::string> lines = split_lines(r.out);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A socket of `type` bound to a free port of 127.0.0.1 (-1 on failure).
int loopback_socket(int type, uint16_t* port) {
  const int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return s;
}

class DownloadCli : public TempDirTest {
 protected:
  void SetUp() override {
    files_ = {{"a.bin", random_bytes(300000, 1)},
              {"sub/b.bin", random_bytes(70001, 2)},
              {"empty.txt", ""},
              {"c.txt", random_bytes(5000, 3)}};
    tmp.write("Set.torrent", multi_file_torrent("Set", files_, 32768));
    // The command must keep no state: a home and configuration folder that stay empty.
    tmp.write("home/.keep", "");
    setenv("HOME", tmp.file("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", tmp.file("home/.config").c_str(), 1);
  }
  void write_data(const std::string& folder) {
    for (const File& f : files_) tmp.write(folder + "/Set/" + f.path, f.data);
  }
  // The command with `args`, ended by `signal` after `after` seconds when signal is given.
  RunResult download(std::vector<std::string> args, const char* signal = nullptr, int after = 3) {
    std::vector<std::string> argv;
    if (signal) argv = {"timeout", "--preserve-status", "-s", signal, std::to_string(after)};
    argv.push_back(cli());
    argv.push_back("download");
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_program(argv, 60);
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  std::vector<File> files_;
};

TEST_F(DownloadCli, UsageErrorsExit64) {
  const std::string t = tmp.file("Set.torrent"), d = tmp.file("out");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {t},
      {t, d, "extra"},
      {t, d, "--peer"},
      {t, d, "--peer", "127.0.0.1"},
      {t, d, "--peer", "127.0.0.1:0"},
      {t, d, "--peer", "example.org:6881"},
      {t, d, "--port", "65536"},
      {t, d, "--port", "-1"},
      {t, d, "--bind", "localhost"},
      {t, d, "--set", "max_ul_rate"},
      {t, d, "--set", "no.such_key=1"},
      {t, d, "--dht-bootstrap"},
      {t, d, "--dht-bootstrap", "127.0.0.1"},
      {t, d, "--dht-bootstrap", "127.0.0.1:0"},
      {t, d, "--dht-bootstrap", ":6881"},
      {t, d, "--dht-bootstrap", "no host:6881"},
      {t, d, "--frobnicate"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    RunResult r = download(args);
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.err.find("usage: kestrune-cli download"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(tmp.exists("out"));
}

TEST_F(DownloadCli, ErrorsExitOneWithTheirText) {
  tmp.write("not-a-torrent", "hello");
  tmp.write("a-file", "x");
  struct Case {
    std::vector<std::string> args;
    const char* err_has;
  } cases[] = {
      {{tmp.file("missing.torrent"), tmp.file("out")}, "Unable to load"},
      {{tmp.file("not-a-torrent"), tmp.file("out")}, "Unable to load"},
      {{tmp.file("Set.torrent"), tmp.file("a-file")}, "cannot create the folder"},
      {{tmp.file("Set.torrent"), tmp.file("out"), "--config", tmp.file("nowhere")}, "not a folder"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.err_has);
    // Any free port: the configured one may be taken by another test running beside this.
    c.args.insert(c.args.end(), {"--port", "0"});
    RunResult r = download(c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
}

TEST_F(DownloadCli, PortInUseIsAnError) {
  uint16_t bound = 0;
  const int s = loopback_socket(SOCK_STREAM, &bound);
  ASSERT_GE(s, 0);
  ASSERT_EQ(listen(s, 1), 0);
  const std::string port = std::to_string(bound);
  RunResult r =
      download({tmp.file("Set.torrent"), tmp.file("out"), "--bind", "127.0.0.1", "--port", port});
  close(s);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << "nothing is listening: " << r.out;
}

TEST_F(DownloadCli, CompleteDataIsCheckedAndReportedAtOnce) {
  write_data("save");
  const std::vector<std::string> before = tree(tmp.file("save"));
  RunResult r = download({tmp.file("Set.torrent"), tmp.file("save"), "--bind", "127.0.0.1",
                          "--port", "0", "--set", "net.low_cpu=0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> out = split_lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  unsigned port = 0;
  EXPECT_EQ(std::sscanf(out[0].c_str(), "listening: 127.0.0.1:%u", &port), 1) << out[0];
  EXPECT_GT(port, 0u);
  EXPECT_LT(port, 65536u);
  EXPECT_EQ(out[1].rfind("complete: Set 375001 bytes in ", 0), 0u) << out[1];
  EXPECT_EQ(out[1].substr(out[1].size() - 2), " s");
  // The data are untouched and nothing was added, in the folder or elsewhere.
  EXPECT_EQ(tree(tmp.file("save")), before);
  for (const File& f : files_) EXPECT_EQ(tmp.read("save/Set/" + f.path), f.data) << f.path;
  EXPECT_EQ(tree(tmp.file("home")), std::vector<std::string>{".keep"});
}

TEST_F(DownloadCli, MissingDataWaitsForPeersUntilInterrupted) {
  // Half the data present: checked first, then the rest is awaited from a peer that never
  // answers.
  write_data("save");
  tmp.write("save/Set/a.bin", files_[0].data.substr(0, 100000));
  RunResult r = download({tmp.file("Set.torrent"), tmp.file("save"), "--bind", "127.0.0.1",
                          "--port", "0", "--peer", "127.0.0.1:9"},
                         "INT");
  EXPECT_EQ(r.status, 130) << r.out << r.err;
  const std::vector<std::string> out = split_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_EQ(out[0].rfind("listening: 127.0.0.1:", 0), 0u);
  EXPECT_FALSE(has_line_starting(r.out, "complete:"));
  EXPECT_NE(r.err.find("%"), std::string::npos) << "progress on stderr: " << r.err;
  EXPECT_EQ(tmp.read("save/Set/sub/b.bin"), files_[1].data) << "present data is kept";

  // Nothing at all present: no check, and the folder is made.
  r = download(
      {tmp.file("Set.torrent"), tmp.file("fresh/save"), "--bind", "127.0.0.1", "--port", "0"},
      "TERM", 2);
  EXPECT_EQ(r.status, 128 + 15) << r.out << r.err;
  EXPECT_FALSE(has_line_starting(r.out, "complete:"));
  EXPECT_TRUE(tmp.exists("fresh/save"));
  EXPECT_EQ(tree(tmp.file("home")), std::vector<std::string>{".keep"});
}

TEST_F(DownloadCli, SeedingEndsCleanlyOnASignal) {
  write_data("save");
  for (const char* signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    RunResult r = download(
        {tmp.file("Set.torrent"), tmp.file("save"), "--bind", "127.0.0.1", "--port", "0", "--seed"},
        signal);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has_line_starting(r.out, "complete: Set 375001 bytes")) << r.out;
  }
}

TEST_F(DownloadCli, ConfigFolderSettingsApply) {
  // A settings folder whose settings.dat names a port and a bind address; --set wins over it.
  write_data("save");
  tmp.write("conf/settings.dat", "d9:bind_porti0e11:net.bind_ip9:127.0.0.1e");
  RunResult r = download({tmp.file("Set.torrent"), tmp.file("save"), "--config", tmp.file("conf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has_line_starting(r.out, "listening: 127.0.0.1:")) << r.out;
}

TEST_F(DownloadCli, DhtOnlyWithTheOptionAndItsStateOnlyInASettingsFolder) {
  // The first DHT contact is a UDP socket of ours: the command pings it when on the DHT.
  uint16_t udp_port = 0;
  const int udp = loopback_socket(SOCK_DGRAM, &udp_port);
  ASSERT_GE(udp, 0);
  const std::string contact = "127.0.0.1:" + std::to_string(udp_port);
  write_data("save");
  tmp.write("conf/.keep", "");
  // dht.dat goes into the settings folder at the end of every run that has one (the DHT on or
  // off), and the next run takes its node id from it.
  struct Case {
    std::vector<std::string> extra;
    bool pinged;
  } cases[] = {
      {{"--dht-bootstrap", contact, "--config", tmp.file("conf")}, true},
      {{"--dht", "--set", "dht=0", "--config", tmp.file("conf")}, false},
      {{"--dht", "--dht-bootstrap", contact}, true},
      // The settings folder has the DHT on by default; without --dht it stays off.
      {{"--config", tmp.file("conf")}, false},
  };
  const std::vector<std::string> before = tree(tmp.file("save"));
  std::string first_id;
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& e : c.extra) line += e + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> args = {
        tmp.file("Set.torrent"), tmp.file("save"), "--bind", "127.0.0.1", "--port", "0", "--seed"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = download(args, "TERM", 3);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    char buffer[1500];
    const ssize_t n = recv(udp, buffer, sizeof buffer, MSG_DONTWAIT);
    const std::string datagram = n > 0 ? std::string(buffer, size_t(n)) : std::string();
    EXPECT_EQ(datagram.find("1:q4:ping") != std::string::npos, c.pinged) << datagram;
    while (recv(udp, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    const std::string state = tmp.read("conf/dht.dat");
    ASSERT_EQ(state.rfind("d2:id20:", 0), 0u) << state;
    if (first_id.empty()) first_id = state.substr(8, 20);
    EXPECT_EQ(state.substr(8, 20), first_id);
  }
  close(udp);
  EXPECT_EQ(tree(tmp.file("save")), before);
  EXPECT_EQ(tree(tmp.file("home")), std::vector<std::string>{".keep"});
  struct stat st;
  EXPECT_NE(stat("dht.dat", &st), 0) << "nothing in the working directory";
}

}  // namespace
}  // namespace ke::test
