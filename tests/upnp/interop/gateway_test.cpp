// The port mapping against a real Internet gateway: miniupnpd, checked with upnpc.
//
// Each test moves this whole process into a network namespace of its own (the gateway needs
// nftables chains, which must never touch the machine's own rules), brings up lo with
// multicast for discovery and starts miniupnpd there. The namespace goes away with the
// process. Needs root; skips without it or without the programs.
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"
#include "upnp/port_mapping.h"

namespace ke {
namespace {

using test::find_program;
using test::run_program;
using test::RunResult;

// HTTP port for miniupnpd, matching the port= line in kConfig; start_gateway polls it to know the
// gateway answers, and upnpc fetches the root description from it.
constexpr int kGatewayHttpPort = 47001;
// The port the tests ask to have mapped; when no other device holds it, the external port equals
// it.
constexpr uint16_t kListenPort = 40000;

// nftables ruleset loaded in SetUp; its table and chain names must match the upnp_*_table_name and
// upnp_*_chain lines of kConfig, which point the gateway at these chains.
const char kRules[] = R"(table inet miniupnpd {
  chain forward { type filter hook forward priority 0; policy accept; }
  chain prerouting { type nat hook prerouting priority -100; }
  chain postrouting { type nat hook postrouting priority 100; }
  chain miniupnpd { }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
)";

// ext_ip must look public: the gateway refuses private and documentation ranges.
const char kConfig[] = R"(ext_ifname=lo
listening_ip=lo
port=47001
ext_ip=44.1.2.3
enable_natpmp=no
enable_upnp=yes
secure_mode=no
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
allow 1024-65535 127.0.0.0/8 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
upnp_table_name=miniupnpd
upnp_nat_table_name=miniupnpd
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
)";

// One line of `upnpc -l`.
struct Listed {
  // Parsed from one regex match in mappings(): external port, internal client as dotted text,
  // internal port, and the text between the quotes.
  int external;
  std::string client;
  int internal;
  std::string description;
  // The defaulted equality lets EXPECT_EQ compare whole vectors of listings field by field.
  bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& l, std::ostream* os) {
  *os << l.external << "->" << l.client << ":" << l.internal << " '" << l.description << "'";
}

// Inode of the calling thread's network namespace, which differs between namespaces; 0 when stat
// fails. SetUp compares it around unshare to prove the move happened.
ino_t network_namespace() {
  struct stat st {};
  return stat("/proc/thread-self/ns/net", &st) == 0 ? st.st_ino : 0;
}

class UpnpGateway : public test::TempDirTest {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body and leaves gateway_ at -1, so TearDown does
    // nothing.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    // A program counts as present when it is on PATH or executable under /usr/sbin, the same
    // fallback that run() and start_gateway use.
    for (const char* program : {"miniupnpd", "upnpc", "nft", "ip"}) {
      if (find_program(program).empty() &&
          access((std::string("/usr/sbin/") + program).c_str(), X_OK) != 0)
        GTEST_SKIP() << program << " is not installed";
    }
    const ino_t before = network_namespace();
    // The new namespace starts with only a down lo; the miniupnpd child forked later inherits it.
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no private network namespace here";
    // Nothing below may run in the machine's own namespace.
    ASSERT_NE(network_namespace(), before);
    // A zero means the first stat failed, and then the comparison above proves nothing.
    ASSERT_NE(before, 0u);
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "lo", "up"},
             {"ip", "link", "set", "lo", "multicast", "on"},
             {"ip", "route", "add", "239.0.0.0/8", "dev", "lo"}}) {
      // The failure message names the command by its second and third words, e.g. "link set".
      ASSERT_EQ(run(command).status, 0) << command[1] << " " << command[2];
    }
    // The rules must be in place before miniupnpd starts, since it works in these chains.
    tmp.write("rules.nft", kRules);
    RunResult nft = run({"nft", "-f", tmp.file("rules.nft")});
    ASSERT_EQ(nft.status, 0) << nft.err;
    // Only written here; start_gateway passes its path to miniupnpd.
    tmp.write("miniupnpd.conf", kConfig);
  }

  // gateway_ is -1 until start_gateway forks, so tests that never start the gateway skip this.
  void TearDown() override {
    if (gateway_ <= 0) return;
    // SIGTERM first, then up to 100 polls 50 ms apart (about 5 s) for the child to exit and be
    // reaped.
    kill(gateway_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(gateway_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Signal 0 only tests that the pid still exists; a child still alive after the wait is killed
    // and reaped with a blocking waitpid.
    if (kill(gateway_, 0) == 0) {
      kill(gateway_, SIGKILL);
      waitpid(gateway_, nullptr, 0);
    }
  }

  // Programs under /usr/sbin are found even when PATH lacks it.
  static RunResult run(std::vector<std::string> argv) {
    // An empty result means the program is not on PATH, so its /usr/sbin path is used instead.
    if (find_program(argv[0]).empty()) argv[0] = "/usr/sbin/" + argv[0];
    return run_program(argv, 60);
  }

  // Starts miniupnpd and waits until it answers.
  void start_gateway() {
    std::string program = find_program("miniupnpd");
    if (program.empty()) program = "/usr/sbin/miniupnpd";
    const std::string config = tmp.file("miniupnpd.conf"), pid = tmp.file("miniupnpd.pid");
    const std::string log = tmp.file("miniupnpd.log");
    // Child and parent both continue from here; gateway_ is 0 in the child and the child's pid in
    // the parent.
    gateway_ = fork();
    ASSERT_GE(gateway_, 0);
    if (gateway_ == 0) {
      // The child gets SIGKILL if the parent dies, so the gateway does not outlive a crashed test.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // stdout and stderr go to the log so failure messages can show it; if the log cannot be
      // opened the child keeps the test's own streams.
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      // -d keeps miniupnpd in the foreground, so the forked pid stays the gateway's own and
      // TearDown can signal it.
      execl(program.c_str(), program.c_str(), "-d", "-f", config.c_str(), "-P", pid.c_str(),
            static_cast<char*>(nullptr));
      // Reached only when execl fails; the polling loop below then sees the child exit.
      _exit(127);
    }
    // Up to 200 tries 50 ms apart, about 10 s.
    for (int i = 0; i < 200; ++i) {
      if (accepts(kGatewayHttpPort)) return;
      // WNOHANG returns 0 while the child still runs; anything else means it died, and the
      // assertion fails with its log. The fatal failure only leaves this function, hence
      // ASSERT_NO_FATAL_FAILURE in callers.
      ASSERT_EQ(waitpid(gateway_, nullptr, WNOHANG), 0) << tmp.read("miniupnpd.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "miniupnpd did not start: " << tmp.read("miniupnpd.log");
  }

  // A fresh socket per try, closed either way; true once something listens on the loopback port.
  static bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(s);
    return ok;
  }

  // upnpc, the reference client, straight at the gateway's description.
  static RunResult upnpc(std::vector<std::string> args) {
    // Prepends the program name and -u with the root description URL, so upnpc skips discovery and
    // talks straight to this gateway.
    args.insert(
        args.begin(),
        {"upnpc", "-u", "http://127.0.0.1:" + std::to_string(kGatewayHttpPort) + "/rootDesc.xml"});
    return run(args);
  }

  // The TCP mappings the gateway lists, by external port.
  static std::vector<Listed> mappings() {
    // Checked with EXPECT, so an upnpc that did not start yields an empty list rather than
    // stopping the test.
    RunResult r = upnpc({"-l"});
    EXPECT_TRUE(r.started);
    static const std::regex line(R"(TCP\s+(\d+)->([0-9.]+):(\d+)\s+'([^']*)')");
    std::vector<Listed> found;
    for (const std::string& text : test::split_lines(r.out)) {
      std::smatch m;
      if (std::regex_search(text, m, line))
        found.push_back({std::stoi(m[1]), m[2], std::stoi(m[3]), m[4]});
    }
    // Sorting by external port makes comparisons independent of the gateway's listing order.
    std::sort(found.begin(), found.end(),
              [](const Listed& a, const Listed& b) { return a.external < b.external; });
    return found;
  }

  // Up to 600 polls 50 ms apart, about 30 s, for the worker to clear upnp_busy.
  static void wait_idle(UpnpState& upnp) {
    for (int i = 0; i < 600 && upnp.upnp_busy; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(upnp.upnp_busy) << "the mapping worker did not finish";
  }

  // Polls the way the exit routine does, bounded.
  static void shut_down(UpnpState& upnp) {
    // upnp_shutdown returns true while its removal still needs waiting for; polled up to 600
    // times, 50 ms apart.
    for (int i = 0; i < 600 && upnp_shutdown(upnp, 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(upnp.upnp_busy) << "the removal did not finish";
  }

  // -1 means no gateway was forked; set by start_gateway, read by TearDown.
  pid_t gateway_ = -1;
};

TEST_F(UpnpGateway, MapsTheListeningPortAndRemovesItAtExit) {
  ASSERT_NO_FATAL_FAILURE(start_gateway());
  UpnpState upnp;
  // A bind address of 0 leaves the internal client to the gateway-facing local address, here
  // 127.0.0.1.
  upnp_second_tick(upnp, true, kListenPort, 0);
  ASSERT_NO_FATAL_FAILURE(wait_idle(upnp));
  EXPECT_EQ(upnp.upnp_result, kListenPort);
  EXPECT_EQ(upnp.upnp_mapped_port, kListenPort);
  EXPECT_EQ(mappings(), (std::vector<Listed>{{kListenPort, "127.0.0.1", kListenPort, "Kestrune"}}));

  ASSERT_NO_FATAL_FAILURE(shut_down(upnp));
  EXPECT_EQ(upnp.upnp_mapped_port, 0);
  EXPECT_EQ(mappings(), std::vector<Listed>{});
}

TEST_F(UpnpGateway, TakesTheNextPortWhenAnotherDeviceHasTheFirst) {
  ASSERT_NO_FATAL_FAILURE(start_gateway());
  const std::string port = std::to_string(kListenPort);
  RunResult other = upnpc({"-a", "127.0.0.3", port, port, "TCP"});
  ASSERT_EQ(other.status, 0) << other.out << other.err;
  const Listed others{kListenPort, "127.0.0.3", kListenPort, "libminiupnpc"};
  ASSERT_EQ(mappings(), std::vector<Listed>{others});

  UpnpState upnp;
  upnp_second_tick(upnp, true, kListenPort, 0);
  ASSERT_NO_FATAL_FAILURE(wait_idle(upnp));
  // 40000 belongs to the other client, so ours moves one up while keeping internal port 40000.
  EXPECT_EQ(upnp.upnp_mapped_port, kListenPort + 1);
  EXPECT_EQ(mappings(),
            (std::vector<Listed>{others, {kListenPort + 1, "127.0.0.1", kListenPort, "Kestrune"}}));

  ASSERT_NO_FATAL_FAILURE(shut_down(upnp));
  EXPECT_EQ(mappings(), std::vector<Listed>{others}) << "exactly our mapping is removed";
}

TEST_F(UpnpGateway, TheBindAddressIsTheInternalClient) {
  ASSERT_NO_FATAL_FAILURE(start_gateway());
  UpnpState upnp;
  // A nonzero bind address replaces the local address as the internal client.
  upnp_second_tick(upnp, true, kListenPort, 0x7F000002);  // 127.0.0.2
  ASSERT_NO_FATAL_FAILURE(wait_idle(upnp));
  EXPECT_EQ(mappings(), (std::vector<Listed>{{kListenPort, "127.0.0.2", kListenPort, "Kestrune"}}));
  ASSERT_NO_FATAL_FAILURE(shut_down(upnp));
}

// No gateway runs yet, so the first mapping fails and leaves result and mapped port at 0.
TEST_F(UpnpGateway, WithoutAGatewayNothingIsRetriedUntilThePortChanges) {
  UpnpState upnp;
  upnp_second_tick(upnp, true, kListenPort, 0);
  ASSERT_NO_FATAL_FAILURE(wait_idle(upnp));
  EXPECT_EQ(upnp.upnp_result, 0);
  EXPECT_EQ(upnp.upnp_mapped_port, 0);

  ASSERT_NO_FATAL_FAILURE(start_gateway());
  // The gateway now answers, but the same enabled state and port must not start a worker;
  // upnp_busy is checked straight after the tick.
  upnp_second_tick(upnp, true, kListenPort, 0);
  EXPECT_FALSE(upnp.upnp_busy) << "a failed mapping was tried again";
  EXPECT_EQ(mappings(), std::vector<Listed>{});

  // Marking the port as changed re-arms the mapping, which then succeeds on the new port 40005.
  upnp_listen_port_changed(upnp);
  upnp_second_tick(upnp, true, kListenPort + 5, 0);
  ASSERT_NO_FATAL_FAILURE(wait_idle(upnp));
  EXPECT_EQ(upnp.upnp_mapped_port, kListenPort + 5);
  EXPECT_EQ(mappings().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(shut_down(upnp));
}

}  // namespace
}  // namespace ke
