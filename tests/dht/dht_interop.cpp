// Our DHT node among libtorrent nodes on loopback (tests/dht/dht_partners.py): it joins
// through the first of them as its router, its table fills, its lookup finds the peer a
// libtorrent node announced, and a libtorrent node finds us after our announce. Then the
// same through kestrune-cli download, for a torrent without trackers: it finds a libtorrent
// seeder through the DHT alone and downloads from it, and a libtorrent node finds it
// seeding and downloads from it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dht/dht.h"
#include "dht/krpc.h"
#include "foundation/endpoints.h"
#include "foundation/files.h"
#include "foundation/sha1.h"
#include "net/engine.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "platform/socket.h"
#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"

namespace ke::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

bool have_libtorrent() {
  return access(kPython, X_OK) == 0 &&
         system("/usr/bin/python3 -c 'import libtorrent' >/dev/null 2>&1") == 0;
}

// A program running beside the test; its standard input stays open while it should run,
// and what it prints is read line by line without waiting.
class Child {
 public:
  bool start(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    fcntl(stdout_, F_SETFL, O_NONBLOCK);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  // The partner script on loopback ports from `base`, for at most `seconds`, with the mode
  // arguments of the script.
  bool start_partners(uint16_t base, int seconds, std::vector<std::string> mode = {}) {
    std::vector<std::string> argv = {kPython, KESTRUNE_DHT_PARTNERS, std::to_string(base),
                                     std::to_string(seconds)};
    argv.insert(argv.end(), mode.begin(), mode.end());
    return start(std::move(argv));
  }
  // Waits (at most `seconds`) for a line that starts with `prefix`.
  bool wait_for(const std::string& prefix, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      for (const std::string& l : lines())
        if (l.rfind(prefix, 0) == 0) return true;
      usleep(100000);
    }
    return false;
  }
  // Sends `signo` (after closing its input) and waits for the end, killing it after 5 s.
  void stop(int signo = 0) {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return;
    if (signo) kill(pid_, signo);
    for (int i = 0; i < 50 && waitpid(pid_, &status_, WNOHANG) == 0; ++i) usleep(100000);
    if (waitpid(pid_, &status_, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
    pid_ = -1;
  }
  ~Child() {
    stop();
    if (stdout_ >= 0) close(stdout_);
  }
  // Whole lines printed since the last call.
  std::vector<std::string> lines() {
    char buf[4096];
    ssize_t n;
    while ((n = read(stdout_, buf, sizeof buf)) > 0) pending_.append(buf, size_t(n));
    std::vector<std::string> out;
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1))
      out.push_back(pending_.substr(0, nl));
    return out;
  }
  [[nodiscard]] int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  int status_ = 0;
  std::string pending_;
};

// Loopback ports for one test: four for the partners from the returned base, distinct per
// test of a run and per process.
uint16_t partner_base(int test) {
  return uint16_t(30000 + (getpid() % 2500) * 8 + test * 4);
}

std::set<std::string> seeded_peers;
uint8_t seeded_hash[20];

void on_found(const uint8_t hash[20], const uint8_t* peers, size_t count) {
  if (std::memcmp(hash, seeded_hash, 20) != 0) return;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = peers + 6 * i;
    char ip[kIpv4TextSize];
    format_ipv4(ip, uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    seeded_peers.insert(std::string(ip) + ":" + std::to_string(p[4] << 8 | p[5]));
  }
}

void tick(uint32_t elapsed_ms, bool per_second) {
  (void)elapsed_ms;
  if (per_second) dht_tick();
}

uint16_t free_udp_port() {
  int s;
  if (udp_socket_create(&s) != 0) return 0;
  uint16_t port = 0;
  if (socket_bind(s, 0x7F000001, 0) != 0 || socket_local_address(s, nullptr, &port) != 0) port = 0;
  socket_close(s);
  return port;
}

TEST(DhtInterop, JoinsLibtorrentNodesFindsAPeerAndIsFound) {
  if (!have_libtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
  uint16_t base = partner_base(0);
  Child partners;
  ASSERT_TRUE(partners.start_partners(base, 120));
  ASSERT_TRUE(partners.wait_for("READY", 10));

  TempDir dir;
  set_settings_dir(dir.wpath());
  std::string router = "127.0.0.2:" + std::to_string(base);
  setenv("KESTRUNE_DHT_ROUTER", router.c_str(), 1);
  endpoints_reload();
  sha1_digest("dht-interop-seeded", 18, seeded_hash);
  uint8_t our_hash[20];
  sha1_digest("dht-interop-ours", 16, our_hash);
  std::string seeded_peer = "127.0.0.4:" + std::to_string(base + 2);

  ASSERT_EQ(network_core_init(), 0);
  engine_lock();
  network_loop_begin();
  set_session_tick(tick);
  set_dht_peers_found(on_found);
  dht_init();
  uint16_t port = free_udp_port();
  dht_configure(port, 0);
  std::string ours = "127.0.0.1:" + std::to_string(port);

  bool found_us = false, table_filled = false;
  bool turn = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  while (std::chrono::steady_clock::now() < until) {
    network_loop_pass();
    for (const std::string& l : partners.lines()) found_us = found_us || l == "FOUND " + ours;
    table_filled = table_filled || routing.nodes >= 4;
    bool found_seeder = seeded_peers.count(seeded_peer) > 0;
    if (found_us && found_seeder && table_filled) break;
    if (dht_state.bootstrap_state == kBootstrapJoined) {
      // Look for the seeded torrent until found; announce ours until they see us.
      bool want_seeded = !found_seeder && (turn || found_us);
      if (want_seeded ? dht_announce(seeded_hash) : !found_us && dht_announce(our_hash))
        turn = !turn;
    }
  }
  EXPECT_EQ(dht_state.bootstrap_state, kBootstrapJoined);
  EXPECT_TRUE(table_filled) << routing.nodes;
  EXPECT_TRUE(seeded_peers.count(seeded_peer)) << "peers found: " << seeded_peers.size();
  EXPECT_TRUE(found_us);
  EXPECT_GT(krpc.stats.queries_answered.count, 0u);

  dht_configure(0, 0);
  dht_shutdown();
  set_dht_peers_found(nullptr);
  set_session_tick(nullptr);
  engine_unlock();
  network_core_shutdown();
  unsetenv("KESTRUNE_DHT_ROUTER");
  endpoints_reload();
}

// A torrent without trackers over a few MiB of data in share/, made by libtorrent.
class DhtTransfer : public TempDirTest {
 protected:
  void SetUp() override {
    if (!have_libtorrent()) GTEST_SKIP() << "python3-libtorrent is not installed";
    data_ = random_bytes(3 * 1024 * 1024 + 12345, 7);
    tmp.write("share/blob.bin", data_);
    RunResult made = run_program(
        {kPython, KESTRUNE_DHT_PARTNERS, "make", tmp.file("share/blob.bin"), torrent()}, 30);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  std::string torrent() const { return tmp.file("blob.torrent"); }
  // kestrune-cli download on the DHT, its first contact the partners' first node.
  std::vector<std::string> download(const std::string& dir, uint16_t base) const {
    return {kestrune_cli(),
            "download",
            torrent(),
            dir,
            "--port",
            "0",
            "--dht",
            "--dht-bootstrap",
            "127.0.0.2:" + std::to_string(base)};
  }
  std::string data_;
};

TEST_F(DhtTransfer, DownloadsFromALibtorrentSeederFoundThroughTheDht) {
  const uint16_t base = partner_base(1);
  Child partners;
  ASSERT_TRUE(partners.start_partners(base, 90, {"seed", torrent(), tmp.file("share")}));
  ASSERT_TRUE(partners.wait_for("READY", 40));

  RunResult r = run_program(download(tmp.file("out"), base), 60);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("complete: blob.bin " + std::to_string(data_.size()) + " bytes"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(tmp.read("out/blob.bin") == data_);
}

TEST_F(DhtTransfer, LibtorrentFindsAKestruneSeederThroughTheDht) {
  const uint16_t base = partner_base(2);
  tmp.write("fetched/.keep", "");
  Child partners;
  ASSERT_TRUE(partners.start_partners(base, 90, {"fetch", torrent(), tmp.file("fetched")}));
  ASSERT_TRUE(partners.wait_for("READY", 10));

  std::vector<std::string> seed = download(tmp.file("share"), base);
  seed.push_back("--seed");
  Child seeder;
  ASSERT_TRUE(seeder.start(seed));
  ASSERT_TRUE(seeder.wait_for("complete: blob.bin", 20));
  EXPECT_TRUE(partners.wait_for("DONE", 60));
  seeder.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(seeder.status()) && WEXITSTATUS(seeder.status()) == 0) << seeder.status();
  EXPECT_TRUE(tmp.read("fetched/blob.bin") == data_);
}

}  // namespace
}  // namespace ke::test
