// Our DHT node among libtorrent nodes on loopback (tests/dht/dht_partners.py): it joins
// through the first of them as its router, its table fills, its lookup finds the peer a
// libtorrent node announced, and a libtorrent node finds us after our announce.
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

#include "dht/dht.h"
#include "dht/krpc.h"
#include "foundation/endpoints.h"
#include "foundation/files.h"
#include "foundation/sha1.h"
#include "net/engine.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "platform/socket.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace ke::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The partner script, running; its standard input stays open while it should run.
class Partners {
 public:
  bool start(uint16_t base, int seconds) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string port = std::to_string(base), time = std::to_string(seconds);
    char* argv[] = {const_cast<char*>(kPython), const_cast<char*>(KESTRUNE_DHT_PARTNERS),
                    port.data(), time.data(), nullptr};
    int rc = posix_spawn(&pid_, kPython, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    fcntl(stdout_, F_SETFL, O_NONBLOCK);
    return rc == 0;
  }
  ~Partners() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(100000);
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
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

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string pending_;
};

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
  if (access(kPython, X_OK) != 0 ||
      system("/usr/bin/python3 -c 'import libtorrent' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-libtorrent is not installed";
  uint16_t base = uint16_t(30000 + (getpid() % 5000) * 4);
  Partners partners;
  ASSERT_TRUE(partners.start(base, 120));
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    for (const std::string& l : partners.lines()) ready = ready || l == "READY";
    if (!ready) usleep(100000);
  }
  ASSERT_TRUE(ready);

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

}  // namespace
}  // namespace ke::test
