// The tracker client against a real tracker: opentracker on 127.0.0.1 answers our announces
// and scrapes (one torrent, and several in one request), directly and through microsocks
// (SOCKS5). Skipped when opentracker is not installed.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/format.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "http/http_client.h"
#include "http/tracker.h"
#include "net/engine.h"
#include "net/rate.h"
#include "session/metainfo.h"
#include "session/peer_record.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "tests/interop/daemon.h"
#include "tests/interop/interop_util.h"
#include "tests/net/loop_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace ke {
namespace {

// The port the hand-made seeder claims in its announce. Nothing listens there; tests look for it
// in the returned peer list.
constexpr uint16_t kSeederPort = 7001;

// Returns the 40-digit lowercase hex of 20 copies of byte `c`. This is the whitelist form of the
// hash torrent(c) gives, since that method fills info_hash with the same byte: 'a' (0x61) yields
// "6161…61".
std::string hex_of(char c) {
  char h[3];
  std::snprintf(h, sizeof h, "%02x", unsigned(uint8_t(c)));
  std::string s;
  for (int i = 0; i < 20; ++i) s += h;
  return s;
}

// The info dictionary of a one-file torrent named `name`, and its info-hash in hex.
std::string info_of(const std::string& name) {
  // Keys appear in sorted bencode order. For "x" this gives "d6:lengthi1e4:name1:x12:piece
  // lengthi16384e6:pieces20:" followed by twenty 'h' bytes and "e".
  return "d6:lengthi1e4:name" + std::to_string(name.size()) + ":" + name +
         "12:piece lengthi16384e6:pieces20:" + std::string(20, 'h') + "e";
}
// The info-hash is the SHA-1 of the bencoded info dictionary, returned as 20 raw bytes.
std::string raw_hash_of(const std::string& info) {
  uint8_t hash[kSha1Size];
  sha1_digest(info.data(), info.size(), hash);
  return std::string(reinterpret_cast<char*>(hash), kSha1Size);
}
std::string hex_hash_of(const std::string& info) {
  const std::string hash = raw_hash_of(info);
  std::string s;
  char h[3];
  for (char b : hash) {
    // Two lowercase digits per byte give 40 characters, matching the whitelist lines that
    // opentracker reads.
    std::snprintf(h, sizeof h, "%02x", unsigned(uint8_t(b)));
    s += h;
  }
  return s;
}

// Marks the reply as arrived (user points at a bool).
void answered(void* user, const char16_t*, uint8_t* body, uint32_t) {
  // Neither the error nor the body matters here, only that the reply arrived.
  mem_free(body);
  *static_cast<bool*>(user) = true;
}

class TrackerInterop : public test::LoopTest {
 protected:
  void SetUp() override {
    // The check comes before LoopTest::SetUp, so a skipped test leaves tracker_ null and the loop
    // never set up; TearDown tests for that.
    if (test::find_program("opentracker").empty()) GTEST_SKIP() << "opentracker not installed";
    LoopTest::SetUp();
    // Global settings, tracker state, identity and the torrent list are reset so nothing carries
    // over from an earlier test.
    settings_init();
    tracker_reset();
    tracker_identity = make_tracker_identity();
    torrents.clear();
    // opentracker answers only the torrents of its whitelist, read as the unprivileged user.
    tmp_.write("whitelist.txt", hex_of('a') + "\n" + hex_of('b') + "\n" +
                                    hex_hash_of(info_of("x")) + "\n" + hex_hash_of(info_of("y")) +
                                    "\n");
    // The directory needs 0755 so the "nobody" user can enter it, and the file needs 0644 so that
    // user can read it.
    chmod(tmp_.path().c_str(), 0755);
    chmod(tmp_.file("whitelist.txt").c_str(), 0644);
    port_ = test::free_port();
    const std::string p = std::to_string(port_);
    tracker_ = std::make_unique<test::Daemon>(
        std::vector<std::string>{"opentracker", "-i", "127.0.0.1", "-p", p, "-P", p, "-d",
                                 tmp_.path(), "-w", "whitelist.txt", "-u", "nobody"},
        tmp_.file("opentracker.log"));
    ASSERT_TRUE(test::wait_listening(port_));
    refresh_now();
  }
  void TearDown() override {
    // Without this return a skipped test would tear down a loop that was never set up.
    if (!tracker_) return;
    torrents.clear();
    tracker_.reset();
    tracker_reset();
    // A proxy left in the global settings by the microsocks test would route later tests through a
    // proxy that is gone.
    net_config.proxy_type = kProxyNone;
    LoopTest::TearDown();
  }

  std::u16string announce_url() const {
    return u16("http://127.0.0.1:" + std::to_string(port_) + "/announce");
  }

  // Builds the smallest running torrent this test needs: info-hash of all `hash_byte`, 4 pieces
  // totalling 65536 bytes, and one tracker. The global list owns it through a unique_ptr, so the
  // returned reference stays valid when more torrents are added.
  Torrent& torrent(char hash_byte) {
    auto t = std::make_unique<Torrent>();
    t->info_hash.fill(uint8_t(hash_byte));
    t->num_pieces = 4;
    t->storage->total_size = 4 * 16384;
    t->state = kStateRunning;
    add_tracker_url(*t, announce_url(), nullptr);
    torrents.push_back(std::move(t));
    return *torrents.back();
  }

  // Another peer, a seed, announces the torrent (20 bytes of info-hash) with its own id.
  void seeder_announces(const std::string& hash) {
    // A hand-built announce: left=0 makes the sender a seed and event=started registers it with
    // the tracker.
    std::string url = wide_to_utf8(announce_url()) + "?info_hash=" + format_temp("%.20U", hash);
    url += "&peer_id=SEEDERSEEDERSEEDER01&port=" + std::to_string(kSeederPort) +
           "&uploaded=0&downloaded=0&left=0&compact=1&event=started";
    // The tracker has counted the seeder once its reply is here.
    bool done = false;
    http_get(url, &done, answered);
    ASSERT_TRUE(run_until([&] { return done; }, 1000));
  }

  void settle(const Torrent& t) {
    // Waits until tier 0 has neither an announce nor a scrape in flight. This presumes `t` has a
    // tracker, which torrent() always adds.
    ASSERT_TRUE(run_until(
        [&] {
          const TrackerTier* tier = t.trackers[0];
          return !tier->in_flight && !(tier->scrape_state & kScrapeInFlight);
        },
        1000));
  }

  // The first announce of `t` ("started"), answered.
  void announce_started(Torrent& t) {
    // tracker_tick sends the first announce and settle waits for its answer.
    tracker_tick(t);
    settle(t);
    const TrackerTier* tier = t.trackers[0];
    EXPECT_EQ(tier->status_text, u"working");
    EXPECT_EQ(t.tracker_mode, 0x1);
  }

  test::TempDir tmp_;
  uint16_t port_ = 0;
  std::unique_ptr<test::Daemon> tracker_;
};

TEST_F(TrackerInterop, AnnounceFindsTheSeedAndScrapeCountsBoth) {
  seeder_announces(std::string(20, 'a'));
  Torrent& t = torrent('a');
  // With scraping off, the announce does not start a scrape of its own; the explicit scrape below
  // is the only one.
  g_settings.enable_scrape = 0;  // no scrape after the announce: this test asks itself
  announce_started(t);
  bool seeder_found = false;
  for (const PeerRecord* p : t.peers) {
    seeder_found |= p->ip == test::kLoopback && p->port == kSeederPort;
  }
  EXPECT_TRUE(seeder_found) << t.peers.size() << " peers";
  const TrackerTier* tier = t.trackers[0];
  // Only a lower bound is checked, since the interval is opentracker's own choice.
  EXPECT_GE(tier->interval, 60u);
  EXPECT_EQ(tier->scrape_seeds, 1u);  // counts come with the announce reply
  g_settings.enable_scrape = 1;
  scrape(t, t.trackers[0]);
  settle(t);
  EXPECT_EQ(tier->scrape_text, u"");
  EXPECT_EQ(tier->scrape_seeds, 1u);
  // Our own "started" announce was for an incomplete torrent, so the tracker counts us as a
  // leecher.
  EXPECT_EQ(tier->scrape_leechers, 1u);  // ourselves
  EXPECT_EQ(tier->scrape_state, 0);
}

TEST_F(TrackerInterop, MultiScrapeAsksForSeveralTorrentsAtOnce) {
  seeder_announces(std::string(20, 'a'));
  seeder_announces(std::string(20, 'b'));
  Torrent& a = torrent('a');
  Torrent& b = torrent('b');
  g_settings.enable_scrape = 0;
  // Only b announces, so b counts one seed and one leecher, while a counts the seeder alone.
  announce_started(b);
  b.trackers[0]->last_scrape = 0;  // the counts of that reply are long gone: due again
  g_settings.enable_scrape = 1;
  scrape(a, a.trackers[0]);
  // Checked right after scrape(a) and before the loop runs, so b must be marked as in flight when
  // the scrape request is built.
  EXPECT_TRUE(b.trackers[0]->scrape_state & kScrapeInFlight) << "b did not join a's scrape";
  settle(a);
  settle(b);
  EXPECT_EQ(a.trackers[0]->scrape_seeds, 1u);
  EXPECT_EQ(a.trackers[0]->scrape_leechers, 0u);
  EXPECT_EQ(b.trackers[0]->scrape_seeds, 1u);
  EXPECT_EQ(b.trackers[0]->scrape_leechers, 1u);
  EXPECT_EQ(b.trackers[0]->scrape_state, 0);  // the tracker listed both
  EXPECT_EQ(b.trackers[0]->last_scrape, uint32_t(now));
}

TEST_F(TrackerInterop, AnnounceThroughMicrosocks) {
  if (test::find_program("microsocks").empty()) GTEST_SKIP() << "microsocks not installed";
  const uint16_t port = test::free_port();
  test::Daemon proxy({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)},
                     tmp_.file("microsocks.log"));
  ASSERT_TRUE(test::wait_listening(port));
  net_config.proxy_type = kProxySocks5;
  std::snprintf(net_config.proxy_host, sizeof net_config.proxy_host, "127.0.0.1");
  net_config.proxy_port = port;
  seeder_announces(std::string(20, 'a'));
  Torrent& t = torrent('a');
  g_settings.enable_scrape = 0;
  announce_started(t);
  // A non-empty peer list shows that the announce reply came back through the proxy.
  EXPECT_FALSE(t.peers.empty());
}

TEST_F(TrackerInterop, CliScrapesEveryTrackerOfEveryTorrent) {
  const std::string url = wide_to_utf8(announce_url());
  const std::string dead = "http://127.0.0.1:1/announce";
  // Writes a torrent with "announce" plus an "announce-list" of tiers, each tier being a list of
  // URLs.
  auto write_torrent = [&](const std::string& name, const std::string& list) {
    tmp_.write(name + ".torrent", "d8:announce" + std::to_string(url.size()) + ":" + url +
                                      "13:announce-listl" + list + "e4:info" + info_of(name) + "e");
  };
  const std::string one = "l" + std::to_string(url.size()) + ":" + url + "e";
  write_torrent("x", one);
  // y has the live tracker as one tier and a tracker on port 1, where nothing listens, as a second
  // tier.
  write_torrent("y", one + "l" + std::to_string(dead.size()) + ":" + dead + "e");
  const std::string hx = hex_hash_of(info_of("x")), hy = hex_hash_of(info_of("y"));

  // Only x gets a seed, so y, which is still on the whitelist, scrapes with all counts at zero.
  seeder_announces(raw_hash_of(info_of("x")));

  const std::string cli = test::kestrune_tool("kestrune-cli");
  test::RunResult r = test::run_program({cli, "scrape", tmp_.file("x.torrent")}, 90);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, hx + " seeders=1 leechers=0 completed=0 " + url + "\n");

  r = test::run_program({cli, "scrape", tmp_.file("x.torrent"), tmp_.file("y.torrent")}, 90);
  // One failing tracker makes the exit status 1. The working scrapes are still printed, and the
  // failure goes to stderr with the system's error text.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, hx + " seeders=1 leechers=0 completed=0 " + url + "\n" + hy +
                       " seeders=0 leechers=0 completed=0 " + url + "\n");
  EXPECT_EQ(r.err, "kestrune-cli scrape: " + hy + " " + dead + ": Connection refused\n");
}

// `kestrune-cli download --seed` with complete data, a tracker of the test's own and
// optionally a proxy: "started" once it runs, "stopped" when it is told to end.
class DownloadAnnounces : public ::testing::Test {
 protected:
  // A one-file torrent of complete data in the temporary folder, announcing to `url`.
  std::string make_torrent(const std::string& url) {
    // The content is 15 bytes and so fits in one piece of 16384. The pieces string is the single
    // SHA-1 of the content, which makes the data on disk complete for the client.
    const std::string content = "tracked content";
    tmp_.write("data/t.bin", content);
    uint8_t hash[kSha1Size];
    sha1_digest(content.data(), content.size(), hash);
    const std::string info = "d6:lengthi" + std::to_string(content.size()) +
                             "e4:name5:t.bin12:piece lengthi16384e6:pieces20:" +
                             std::string(reinterpret_cast<char*>(hash), 20) + "e";
    tmp_.write("t.torrent",
               "d8:announce" + std::to_string(url.size()) + ":" + url + "4:info" + info + "e");
    return tmp_.file("t.torrent");
  }

  // Runs the download until the tracker heard `event` (at most ~20 s); the object ends it.
  std::unique_ptr<test::Daemon> run_until_event(std::vector<std::string> args,
                                                const std::string& event) {
    // The Daemon starts the process on construction. The loop below polls at most 200 times at 100
    // ms each, about 20 s.
    auto d = std::make_unique<test::Daemon>(args, tmp_.file("download.log"));
    for (int i = 0; i < 200 && !heard(event); ++i) usleep(100000);
    // The Daemon is returned even when the event never came, so callers check heard() themselves.
    return d;
  }
  bool heard(const std::string& event) {
    for (const test::HttpServerRequest& r : server_.requests()) {
      // The event is looked for as "&event=<name>", so it must follow another query parameter.
      if (r.target.find("&event=" + event) != std::string::npos) return true;
    }
    return false;
  }

  test::TempDir tmp_;
  test::TestHttpServer server_{[](const test::HttpServerRequest&) {
    // Every request is answered with an interval of 1800 and an empty compact peer list.
    return test::HttpServerReply{test::TestHttpServer::reply(200, "d8:intervali1800e5:peers0:e")};
  }};
};

TEST_F(DownloadAnnounces, StartedWhileRunningStoppedAtExit) {
  const std::string torrent = make_torrent(server_.url("/announce"));
  auto download = run_until_event({test::kestrune_tool("kestrune-cli"), "download", torrent,
                                   tmp_.file("data"), "--seed", "--port", "0"},
                                  "started");
  EXPECT_TRUE(heard("started")) << tmp_.read("download.log");
  // The "stopped" check right after needs the final announce to have reached the server by the
  // time the Daemon is destroyed.
  download.reset();  // SIGTERM
  EXPECT_TRUE(heard("stopped")) << tmp_.read("download.log");
  EXPECT_FALSE(heard("completed"));  // complete from the start: nothing owed
}

TEST_F(DownloadAnnounces, ThroughAnHttpProxy) {
  if (test::find_program("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy not installed";
  const uint16_t port = test::free_port();
  tmp_.write("tinyproxy.conf", "Port " + std::to_string(port) +
                                   "\nListen 127.0.0.1\nAllow 127.0.0.1\nMaxClients 10\n");
  test::Daemon proxy({"tinyproxy", "-d", "-c", tmp_.file("tinyproxy.conf")},
                     tmp_.file("tinyproxy.log"));
  ASSERT_TRUE(test::wait_listening(port));
  const std::string torrent = make_torrent(server_.url("/announce"));
  auto download = run_until_event(
      {test::kestrune_tool("kestrune-cli"), "download", torrent, tmp_.file("data"), "--seed",
       "--port", "0", "--proxy", "http://127.0.0.1:" + std::to_string(port)},
      "started");
  ASSERT_TRUE(heard("started")) << tmp_.read("download.log");
  // The first request is the "started" announce. Its Via header is added by tinyproxy, which shows
  // it went through the proxy.
  EXPECT_TRUE(server_.requests()[0].has_header("Via")) << server_.requests()[0].head;
}

// The whole road: aria2 seeds a torrent that names opentracker; `kestrune-cli download`
// finds it through the tracker alone (no --peer) and completes.
TEST(TrackerSwarm, DownloadFindsAnAria2SeedThroughOpentracker) {
  for (const char* program : {"opentracker", "aria2c", "mktorrent"}) {
    if (test::find_program(program).empty()) GTEST_SKIP() << program << " not installed";
  }
  test::TempDir tmp;
  // A 3 MiB deterministic pattern, so the downloaded copy can be compared byte for byte.
  std::string payload(3 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7 + i / 4099);
  tmp.write("src/payload.bin", payload);
  // The hash is known only after the torrent is made and loaded, so the whitelist is rewritten
  // below.
  tmp.write("ot/whitelist.txt", "");
  ASSERT_EQ(mkdir(tmp.file("dst").c_str(), 0755), 0);
  const uint16_t tracker_port = test::free_port();
  const std::string announce = "http://127.0.0.1:" + std::to_string(tracker_port) + "/announce";
  // mktorrent's -l 18 means pieces of 2^18 = 262144 bytes, so the 3145728-byte payload makes 12
  // pieces.
  ASSERT_EQ(test::run_program({"mktorrent", "-l", "18", "-a", announce, "-o", tmp.file("p.torrent"),
                               tmp.file("src/payload.bin")})
                .status,
            0);
  // The info-hash is taken as the client computes it, so the whitelist matches what the download
  // will announce.
  std::unique_ptr<Torrent> t = load_torrent_file(u16(tmp.file("p.torrent")));
  ASSERT_TRUE(t);
  char hex[41];
  // Each snprintf writes two digits and a NUL. The last NUL lands in hex[40], ending the 40-digit
  // string.
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", unsigned(t->info_hash[i]));
  tmp.write("ot/whitelist.txt", std::string(hex) + "\n");
  chmod(tmp.path().c_str(), 0755);
  chmod(tmp.file("ot").c_str(), 0755);
  chmod(tmp.file("ot/whitelist.txt").c_str(), 0644);
  const std::string p = std::to_string(tracker_port);
  test::Daemon tracker({"opentracker", "-i", "127.0.0.1", "-p", p, "-P", p, "-d", tmp.file("ot"),
                        "-w", "whitelist.txt", "-u", "nobody"},
                       tmp.file("opentracker.log"));
  ASSERT_TRUE(test::wait_listening(tracker_port));
  // DHT, local peer discovery and peer exchange are off, and the download is given no --peer, so
  // the tracker is the only way the two sides meet.
  test::Daemon seed(
      {"aria2c", "--seed-ratio=0.0", "--check-integrity=true", "-d", tmp.file("src"),
       "--listen-port=" + std::to_string(test::free_port()), "--enable-dht=false",
       "--bt-enable-lpd=false", "--enable-peer-exchange=false", tmp.file("p.torrent")},
      tmp.file("aria2.log"));
  const test::RunResult r =
      test::run_program({test::kestrune_tool("kestrune-cli"), "download", tmp.file("p.torrent"),
                         tmp.file("dst"), "--port", "0"},
                        180);
  // The aria2 log is printed too, so a failure shows whether the seed ever got its data checked
  // and announced.
  EXPECT_EQ(r.status, 0) << r.err << tmp.read("aria2.log");
  EXPECT_NE(r.out.find("complete: payload.bin"), std::string::npos) << r.out;
  EXPECT_TRUE(tmp.read("dst/payload.bin") == payload);
}

}  // namespace
}  // namespace ke
