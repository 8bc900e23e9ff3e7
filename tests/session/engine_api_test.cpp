/*
 * Exercises the public engine API with the network off: adding a .torrent, refusing duplicates and
 * bad input, verifying data, reading snapshots, adding a peer and removing the torrent. A separate
 * network test checks which port is sent to a tracker. SetUp builds 40000 bytes of varied data,
 * writes a one-file torrent over it and starts the engine; TearDown stops the engine. `verify`
 * starts a check and polls until it ends, so assertions see the final piece counts.
 */
#include "session/engine_api.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text.h"
#include "session/torrent.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "tests/support/torrent_builder.h"

namespace ke {
namespace {

class EngineApiTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    data_.resize(40000);
    // The truncated `i*31/7` pattern makes the bytes differ along the data, so each piece has its
    // own hash.
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = char(i * 31 / 7);
    tmp.write("one.torrent", test::make_torrent("one.bin", data_, ""));
    EngineConfig config;
    config.network = false;
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  }
  void TearDown() override { engine_stop(); }

  // Polls every 20 ms while checking. The last snapshot passes true; the tests read the per-file
  // rows in `s.files` only from this kind of snapshot.
  TorrentSnapshot verify(const TorrentId& id) {
    EXPECT_TRUE(engine_act(id, TorrentAction::kVerify));
    TorrentSnapshot s;
    while (engine_snapshot(id, &s) && s.checking) engine_wait(20);
    EXPECT_TRUE(engine_snapshot(id, &s, true));
    return s;
  }
  std::string data_;
};

TEST_F(EngineApiTest, AddVerifyAndReadTheState) {
  std::u16string error;
  TorrentId id{};
  AddOptions add;
  add.save_path = tmp.wpath();
  add.keep_names = true;
  ASSERT_TRUE(engine_add_torrent(tmp.wfile("one.torrent"), add, &id, &error));
  TorrentId again{};
  // A second add of the same torrent is refused, and the error says it is already there.
  EXPECT_FALSE(engine_add_torrent(tmp.wfile("one.torrent"), add, &again, &error));
  EXPECT_NE(error.find(u"already"), std::u16string::npos);

  // Nothing on disk: checked at once, nothing verified.
  TorrentSnapshot s;
  ASSERT_TRUE(engine_snapshot(id, &s));
  EXPECT_EQ(s.name, u"one.bin");
  EXPECT_EQ(s.num_pieces, 3u);
  EXPECT_EQ(s.total_size, 40000u);
  EXPECT_FALSE(s.complete);
  // With no file on disk the torrent counts as checked straight away, with no pieces.
  EXPECT_TRUE(s.state & kStateChecked);

  // Two of three pieces on disk.
  std::string damaged = data_;
  // Flipping one bit breaks exactly one piece, so two of the three pieces pass.
  damaged[20000] = char(damaged[20000] ^ 1);
  tmp.write("one.bin", damaged);
  s = verify(id);
  EXPECT_EQ(s.num_have, 2u);
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].pieces, 3u);
  EXPECT_EQ(s.files[0].good, 2u);
  EXPECT_EQ(s.files[0].disk_path, tmp.wfile("one.bin"));

  tmp.write("one.bin", data_);
  s = verify(id);
  EXPECT_TRUE(s.complete);
  // Progress is in permille: 1000 means all of it.
  EXPECT_EQ(s.progress, 1000u);
  EXPECT_EQ(s.done_bytes, 40000u);

  EXPECT_TRUE(engine_add_peer(id, 0x7F000002, 6881));
  ASSERT_TRUE(engine_snapshot(id, &s));
  EXPECT_EQ(s.peers.known_peers, 1u);

  // After removal every call on the id fails, but the data file stays untouched.
  EXPECT_TRUE(engine_act(id, TorrentAction::kRemove));
  EXPECT_FALSE(engine_snapshot(id, &s));
  EXPECT_FALSE(engine_act(id, TorrentAction::kStart));
  EXPECT_FALSE(engine_add_peer(id, 0x7F000002, 6881));
  EXPECT_EQ(tmp.read("one.bin"), data_) << "removal keeps the data";
}

TEST_F(EngineApiTest, BadInputIsRefusedWithItsReason) {
  std::u16string error;
  TorrentId id{};
  AddOptions add;
  // A save path that does not exist is refused before the .torrent is read.
  add.save_path = tmp.wfile("no-such-folder");
  EXPECT_FALSE(engine_add_torrent(tmp.wfile("one.torrent"), add, &id, &error));
  EXPECT_NE(error.find(u"not a folder"), std::u16string::npos);
  add.save_path = tmp.wpath();
  EXPECT_FALSE(engine_add_torrent(tmp.wfile("missing.torrent"), add, &id, &error));
  EXPECT_NE(error.find(u"Unable to load"), std::u16string::npos);

  // A second start is refused; unknown settings stop a start.
  EngineConfig config;
  config.network = false;
  // SetUp already started the engine, so this start fails; stopping first lets the next starts
  // test settings.
  EXPECT_NE(engine_start(config, &error), 0);
  engine_stop();
  config.settings = {{"no.such_key", "1"}};
  // An unknown key aborts the start, names itself in the error and leaves the engine stopped; a
  // valid key then starts it, and TearDown stops it.
  EXPECT_NE(engine_start(config, &error), 0);
  EXPECT_NE(error.find(u"no.such_key"), std::u16string::npos);
  EXPECT_FALSE(engine_running());
  config.settings = {{"max_ul_rate", "100"}};
  EXPECT_EQ(engine_start(config, &error), 0);
}

// The port a gateway maps for us is the one announced; without a mapping, the listening port.
TEST(EngineAnnounce, AnnouncesTheMappedPortWhenOneIsHeld) {
  // Static, so the captureless hook below can read the current case's value.
  static uint16_t mapped = 0;
  // 4242 stands for a held mapping; 0 means no mapping, in which case the listening port is
  // expected.
  for (const uint16_t m : {uint16_t(4242), uint16_t(0)}) {
    SCOPED_TRACE(m);
    mapped = m;
    test::TempDir tmp;
    test::TestHttpServer tracker([](const test::HttpServerRequest&) {
      return test::HttpServerReply{test::TestHttpServer::reply(200, "d8:intervali1800e5:peers0:e")};
    });
    const std::string url = tracker.url("/announce");
    std::string data(20000, 'k');
    tmp.write("one.torrent", test::make_torrent("one.bin", data, url));
    tmp.write("one.bin", data);
    EngineConfig config;
    // Loopback only, with DHT and UPnP off, so the test tracker's announces are the only traffic
    // the test waits on.
    config.settings = {{"net.bind_ip", "127.0.0.1"}, {"dht", "0"}, {"upnp", "0"}};
    config.port_mapping.mapped_port = [] { return mapped; };
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
    TorrentId id{};
    AddOptions add;
    add.save_path = tmp.wpath();
    // Starts the torrent at once so that it announces.
    add.force_start = true;
    ASSERT_TRUE(engine_add_torrent(tmp.wfile("one.torrent"), add, &id, &error));
    // Waits at most 200 × 50 ms = 10 s for the first announce.
    for (int i = 0; i < 200 && tracker.requests().empty(); ++i) engine_wait(50);
    // Read before engine_stop, while the engine still reports its port.
    const uint16_t listen = engine_info().listen_port;
    engine_stop();
    ASSERT_FALSE(tracker.requests().empty());
    // The `&` on both sides keeps e.g. "&port=42420" from matching "&port=4242".
    const std::string want = "&port=" + std::to_string(m != 0 ? m : listen) + "&";
    EXPECT_NE(tracker.requests()[0].target.find(want), std::string::npos)
        << tracker.requests()[0].target;
  }
}

}  // namespace
}  // namespace ke
