// The embedded tracker as the only tracker of a libtorrent swarm: kestrune-cli seeds with
// bt.enable_tracker on, and two libtorrent sessions (a seeder and a downloader) announce to
// it on its listening port and must find each other there.
#include <gtest/gtest.h>

#include <string>

#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"

namespace ke::test {
namespace {

// argv: python kestrune-cli DIR. Prints "tracker peers N" per reply and "complete" once the
// downloader has everything.
constexpr char kSwarmScript[] = R"PY(
import libtorrent as lt, os, random, socket, subprocess, sys, time
cli, d = sys.argv[1], sys.argv[2]
def free_port(ip):
    s = socket.socket(); s.bind((ip, 0)); p = s.getsockname()[1]; s.close(); return p
base = '127.%d.%d.' % (random.randint(1, 250), random.randint(1, 250))
kip, sip, lip = base + '1', base + '2', base + '3'
kport = free_port(kip)
os.makedirs(d + '/k', exist_ok=True); os.makedirs(d + '/s', exist_ok=True)
data = os.urandom(2000000)
for sub in ('k', 's'):
    open(d + '/' + sub + '/data.bin', 'wb').write(data)
url = 'http://%s:%d/announce' % (kip, kport)
subprocess.run([cli, 'create', d + '/s/data.bin', '-o', d + '/t.torrent', '-t', url, '-l',
                '262144'], check=True, stdout=subprocess.DEVNULL)
k = subprocess.Popen([cli, 'download', d + '/t.torrent', d + '/k', '--seed', '--bind', kip,
                      '--port', str(kport), '--set', 'bt.enable_tracker=1'],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    time.sleep(1)
    def sess(ip):
        return lt.session({'listen_interfaces': '%s:%d' % (ip, free_port(ip)),
            'outgoing_interfaces': ip, 'enable_dht': False, 'dht_bootstrap_nodes': '',
            'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
            'enable_ip_notifier': False, 'enable_outgoing_utp': False,
            'enable_incoming_utp': False,
            'alert_mask': lt.alert.category_t.tracker_notification})
    s1, s2 = sess(sip), sess(lip)
    h1 = s1.add_torrent({'ti': lt.torrent_info(d + '/t.torrent'), 'save_path': d + '/s'})
    h2 = s2.add_torrent({'ti': lt.torrent_info(d + '/t.torrent'), 'save_path': d + '/l'})
    t0 = time.time()
    while time.time() - t0 < 60:
        for s in (s1, s2):
            for a in s.pop_alerts():
                if isinstance(a, lt.tracker_reply_alert):
                    print('tracker peers', a.num_peers)
                elif isinstance(a, lt.tracker_error_alert):
                    print('tracker error', a.message())
        if h2.status().is_seeding:
            print('complete'); break
        time.sleep(0.2)
    sys.stdout.flush()
finally:
    k.terminate(); k.wait(20)
)PY";

TEST(EmbeddedTrackerInterop, LibtorrentSwarmFindsItselfThroughIt) {
  const std::string python = python_with("libtorrent");
  if (python.empty()) GTEST_SKIP() << "python3-libtorrent is not installed";
  TempDir dir;
  RunResult r = run_program({python, "-c", kSwarmScript, kestrune_cli(), dir.path()}, 120);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("tracker error"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("complete"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace ke::test
