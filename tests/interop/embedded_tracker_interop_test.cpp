// The embedded tracker as the only tracker of a swarm: kestrune-cli seeds with
// bt.enable_tracker on, and a seeder and a downloader of another program announce to it on
// its listening port and must find each other there.
#include <gtest/gtest.h>

#include <string>

#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"

namespace ke::test {
namespace {

// The swarm around kestrune-cli, for python: argv is kestrune-cli and a folder. It makes a
// torrent whose one tracker is kestrune-cli's listening port, starts kestrune-cli seeding it
// with the tracker on, runs swarm(folder, torrent, seeder ip, downloader ip) (defined by the
// partner's part before it) and prints "complete" once the downloader has a copy.
constexpr char kDriver[] = R"PY(
import filecmp, os, random, socket, subprocess, sys, time
def free_port(ip):
    s = socket.socket(); s.bind((ip, 0)); p = s.getsockname()[1]; s.close(); return p
cli, d = sys.argv[1], sys.argv[2]
base = '127.%d.%d.' % (random.randint(1, 250), random.randint(1, 250))
kip, sip, lip = base + '1', base + '2', base + '3'
kport = free_port(kip)
for sub in ('k', 's', 'l'):
    os.makedirs(d + '/' + sub, exist_ok=True)
data = os.urandom(2000000)
for sub in ('k', 's'):
    open(d + '/' + sub + '/data.bin', 'wb').write(data)
torrent = d + '/t.torrent'
subprocess.run([cli, 'create', d + '/s/data.bin', '-o', torrent, '-t',
                'http://%s:%d/announce' % (kip, kport), '-l', '262144'], check=True,
               stdout=subprocess.DEVNULL)
k = subprocess.Popen([cli, 'download', torrent, d + '/k', '--seed', '--bind', kip,
                      '--port', str(kport), '--set', 'bt.enable_tracker=1'],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    time.sleep(1)
    swarm(d, torrent, sip, lip)
    if filecmp.cmp(d + '/s/data.bin', d + '/l/data.bin', shallow=False):
        print('complete')
    sys.stdout.flush()
finally:
    k.terminate(); k.wait(20)
)PY";

// Two libtorrent sessions; tracker replies and errors are printed.
constexpr char kLibtorrentSwarm[] = R"PY(
import libtorrent as lt, time
def swarm(d, torrent, sip, lip):
    def sess(ip):
        return lt.session({'listen_interfaces': '%s:%d' % (ip, free_port(ip)),
            'outgoing_interfaces': ip, 'enable_dht': False, 'dht_bootstrap_nodes': '',
            'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
            'enable_ip_notifier': False, 'enable_outgoing_utp': False,
            'enable_incoming_utp': False,
            'alert_mask': lt.alert.category_t.tracker_notification})
    s1, s2 = sess(sip), sess(lip)
    s1.add_torrent({'ti': lt.torrent_info(torrent), 'save_path': d + '/s'})
    h2 = s2.add_torrent({'ti': lt.torrent_info(torrent), 'save_path': d + '/l'})
    t0 = time.time()
    while time.time() - t0 < 60 and not h2.status().is_seeding:
        for s in (s1, s2):
            for a in s.pop_alerts():
                if isinstance(a, lt.tracker_reply_alert):
                    print('tracker peers', a.num_peers)
                elif isinstance(a, lt.tracker_error_alert):
                    print('tracker error', a.message())
        time.sleep(0.2)
    del s1, s2
)PY";

// An aria2 seeder and an aria2 downloader that exits once done.
constexpr char kAria2Swarm[] = R"PY(
import subprocess
def swarm(d, torrent, sip, lip):
    common = ['aria2c', '--no-conf=true', '--disable-ipv6=true', '--enable-dht=false',
              '--enable-dht6=false', '--bt-enable-lpd=false', '--enable-peer-exchange=false',
              '--file-allocation=none', '--auto-save-interval=0', '--summary-interval=0']
    seeder = subprocess.Popen(common + ['--interface=' + sip, '--listen-port=%d' % free_port(sip),
        '--dir=' + d + '/s', '--bt-seed-unverified=true', '--seed-ratio=0.0', '--seed-time=2',
        torrent], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        subprocess.run(common + ['--interface=' + lip, '--listen-port=%d' % free_port(lip),
            '--dir=' + d + '/l', '--seed-time=0', torrent], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, timeout=60)
    finally:
        seeder.kill(); seeder.wait()
)PY";

RunResult run_swarm(const std::string& python, const char* partner) {
  TempDir dir;
  return run_program({python, "-c", std::string(partner) + kDriver, kestrune_cli(), dir.path()},
                     120);
}

TEST(EmbeddedTrackerInterop, LibtorrentSwarmFindsItselfThroughIt) {
  const std::string python = python_with("libtorrent");
  if (python.empty()) GTEST_SKIP() << "python3-libtorrent is not installed";
  RunResult r = run_swarm(python, kLibtorrentSwarm);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("tracker error"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("complete"), std::string::npos) << r.out << r.err;
}

TEST(EmbeddedTrackerInterop, Aria2SwarmFindsItselfThroughIt) {
  const std::string python = python_with("socket");
  if (python.empty() || find_program("aria2c").empty()) GTEST_SKIP() << "aria2 is not installed";
  RunResult r = run_swarm(python, kAria2Swarm);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("complete"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace ke::test
