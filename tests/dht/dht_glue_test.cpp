// The DHT inside the engine: found peers reach the torrent with that info-hash as known
// peers through the hook the engine installs, only torrents that may use the DHT announce through
// it, and the socket follows the applied settings.
#include "session/dht_glue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dht/dht.h"
#include "dht/krpc.h"
#include "foundation/endpoints.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "http/tracker.h"
#include "net/engine.h"
#include "session/engine_api.h"
#include "session/peer_record.h"
#include "session/session_tick.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "tests/support/temp_dir.h"

namespace ke::test {
namespace {

// A one-piece torrent "NAME" of 1000 bytes, private when asked.
std::string torrent_bytes(const std::string& name, bool is_private) {
  // The 1000 bytes fit inside one 16384-byte piece, so the single SHA-1 digest under "pieces"
  // covers the whole file; the info keys are written in sorted order, with "private" last when
  // asked for.
  const std::string data(1000, 'x');
  uint8_t digest[kSha1Size];
  sha1_digest(data.data(), data.size(), digest);
  return "d4:infod6:lengthi1000e4:name" + std::to_string(name.size()) + ":" + name +
         "12:piece lengthi16384e6:pieces20:" +
         std::string(reinterpret_cast<const char*>(digest), kSha1Size) +
         (is_private ? "7:privatei1e" : "") + "ee";
}

// Packs an address and port into the 6-byte compact form, high byte first: 0x0A000001 with port
// 2000 gives 0A 00 00 01 07 D0.
std::string compact(uint32_t ip, uint16_t port) {
  const char b[6] = {char(ip >> 24), char(ip >> 16),  char(ip >> 8),
                     char(ip),       char(port >> 8), char(port)};
  return std::string(b, 6);
}

class DhtGlue : public TempDirTest {
 protected:
  // The engine runs without networking, and every test gets one public and one private torrent to
  // compare.
  void SetUp() override {
    EngineConfig config;
    config.network = false;
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
    public_ = add("public", false);
    private_ = add("private", true);
  }
  void TearDown() override { (void)engine_stop(); }
  // A failed add is only an EXPECT, so the test goes on with a zero-initialised id.
  TorrentId add(const std::string& name, bool is_private) {
    tmp.write(name + ".torrent", torrent_bytes(name, is_private));
    AddOptions add;
    add.save_path = tmp.wpath();
    TorrentId id{};
    std::u16string error;
    EXPECT_TRUE(engine_add_torrent(tmp.wfile(name + ".torrent"), add, &id, &error));
    return id;
  }
  TorrentId public_{}, private_{};
};

TEST_F(DhtGlue, FoundPeersBecomeKnownPeersOfTheirTorrent) {
  ASSERT_TRUE(engine_add_peer(public_, 0x0A000001, 1000));  // known from elsewhere
  EngineLock lock;
  Torrent& t = *find_torrent(public_);
  // Marks an announce as running, so that the end of it shows as the count dropping back to zero.
  t.dht_busy = 1;
  // Four entries: a new port for the known address, a new address, a zero address, and a repeat of
  // the second entry.
  const std::string peers = compact(0x0A000001, 2000) + compact(0x0A000002, 3000) + compact(0, 5) +
                            compact(0x0A000002, 3000);
  // The count is in 6-byte entries, not bytes.
  dht_peers_found(t.info_hash.data(), reinterpret_cast<const uint8_t*>(peers.data()), 4);
  ASSERT_EQ(t.peers.size(), 2u) << "no zero address, no duplicate";
  for (const PeerRecord* p : t.peers) EXPECT_TRUE(p->from_dht);
  EXPECT_EQ(t.peers[0]->port, 2000);
  EXPECT_EQ(t.dht_peers, 1u) << "only the new record counts";
  EXPECT_EQ(t.dht_busy, 1);
  dht_peers_found(t.info_hash.data(), nullptr, 0);
  EXPECT_EQ(t.dht_busy, 0) << "the final empty call ends the announce";
  // An unknown hash reaches nobody.
  const uint8_t unknown[20] = {};
  // A hash that no added torrent has leaves the public torrent's list unchanged.
  dht_peers_found(unknown, reinterpret_cast<const uint8_t*>(peers.data()), 2);
  EXPECT_EQ(t.peers.size(), 2u);
}

TEST_F(DhtGlue, OnlyTorrentsThatMayUseTheDhtAnnounce) {
  // Both torrents are force-started so that torrent_tick takes them into account.
  ASSERT_TRUE(engine_act(public_, TorrentAction::kForceStart));
  ASSERT_TRUE(engine_act(private_, TorrentAction::kForceStart));
  EngineLock lock;
  dht_init();  // an empty table: no settings folder here
  Torrent& pub = *find_torrent(public_);
  Torrent& priv = *find_torrent(private_);
  // Only the public torrent with both the global setting and its own kOptionDht bit on should
  // announce.
  struct Case {
    const char* name;
    Torrent* t;
    bool dht_setting;
    bool torrent_option;
    bool announces;
  } cases[] = {
      {"public", &pub, true, true, true},
      {"private", &priv, true, true, false},
      {"option off", &pub, true, false, false},
      {"setting off", &pub, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset on every pass so that only the case decides; an announce uses up the permit, which the
    // check reads as !lookup_permit.
    dht_state.bootstrap_state = kBootstrapJoined;
    dht_state.lookup_permit = true;
    g_settings.dht = c.dht_setting;
    // The bit operations promote to int, so the result is cast back to the byte-wide options
    // field.
    c.t->options =
        uint8_t(c.torrent_option ? c.t->options | kOptionDht : c.t->options & ~kOptionDht);
    // A zero countdown makes the torrent due now; an announce sets the countdown to at least 1200.
    c.t->dht_countdown = 0;
    torrent_tick(*c.t, true);
    EXPECT_EQ(!dht_state.lookup_permit, c.announces);
    EXPECT_EQ(c.t->dht_countdown >= 1200, c.announces);
    // With an empty table the lookup ends at once, and so does the announce.
    EXPECT_EQ(c.t->dht_busy, 0);
  }
  // Restores the global setting for later tests and drops the table that dht_init built.
  g_settings.dht = 1;
  dht_shutdown();
}

TEST(DhtGlueSettings, NewTorrentsWithoutDhtWhenThePerTorrentSettingIsOff) {
  TempDir dir;
  EngineConfig config;
  config.network = false;
  // With per-torrent DHT off at start, a torrent added later lacks kOptionDht.
  config.settings = {{"dht_per_torrent", "0"}};
  std::u16string error;
  ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  dir.write("a.torrent", torrent_bytes("a", false));
  AddOptions add;
  add.save_path = dir.wpath();
  TorrentId id{};
  ASSERT_TRUE(engine_add_torrent(dir.wfile("a.torrent"), add, &id, &error));
  {
    EngineLock lock;
    EXPECT_FALSE(find_torrent(id)->options & kOptionDht);
  }
  (void)engine_stop();
}

TEST(DhtGlueSettings, TheSocketFollowsTheAppliedSettings) {
  // The router comes from the environment, and endpoints_reload makes the new value take effect.
  setenv("KESTRUNE_DHT_ROUTER", "127.0.0.1:9", 1);
  endpoints_reload();
  EngineConfig config;
  // With bind_port 0 the system picks the listening port; the DHT starts switched off.
  config.settings = {{"dht", "0"}, {"bind_port", "0"}, {"net.bind_ip", "127.0.0.1"}};
  std::u16string error;
  ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  const uint16_t port = engine_info().listen_port;
  ASSERT_NE(port, 0);
  // Each read takes the engine lock because krpc is engine state.
  const auto dht_port = [] {
    EngineLock lock;
    return krpc.port;
  };
  EXPECT_EQ(dht_port(), 0) << "off while the setting is off";
  g_settings.dht = 1;
  engine_apply_settings();
  // Once applied, the DHT socket takes the same number as the listening port.
  EXPECT_EQ(dht_port(), port) << "the listening port's number";
  g_settings.dht = 0;
  engine_apply_settings();
  EXPECT_EQ(dht_port(), 0);
  (void)engine_stop();
  // Puts the environment and the endpoints back for later tests.
  unsetenv("KESTRUNE_DHT_ROUTER");
  endpoints_reload();
}

}  // namespace
}  // namespace ke::test
