// Pictures of the detail pages for people to look at: every page, the embedded tracker's
// included, rendered offscreen from a real torrent (checked data, a few connected peers
// that offer pieces, a piece being downloaded) into PNG files. Runs only when
// KESTRUNE_SCREENSHOTS names the output folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <memory>
#include <vector>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "http/embedded_tracker.h"
#include "peer/peer_connection.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "ui/qt/details/detail_page.h"
#include "ui/qt/details/detail_tabs.h"
#include "ui/qt/toolkit/painted_box.h"
#include "tests/session/detail_torrent.h"
#include "tests/support/fake_peer.h"
#include "tests/support/temp_dir.h"

namespace ke {

namespace {

constexpr const char* kPageNames[] = {"general", "peers",  "pieces",  "files",
                                      "speed",   "logger", "tracker"};

// A peer at 127.0.0.n that has the pieces of `wire_bitfield` and lets us download.
std::unique_ptr<test::FakePeer> connect_peer(const TorrentId& id, uint16_t port, int n,
                                             char wire_bitfield, const char* client) {
  auto peer = std::make_unique<test::FakePeer>([] { engine_wait(5); });
  if (!peer->dial(0x7F000000u + uint32_t(n), port, 0x7F000000u + uint32_t(n))) return nullptr;
  std::array<uint8_t, 20> peer_id{};
  const std::string pid = std::string(client) + "abcdefghijkl";
  std::copy_n(pid.begin(), 20, peer_id.begin());
  peer->send_handshake(id, peer_id);
  std::string reply;
  if (!peer->read_exact(68, &reply)) return nullptr;
  peer->send_message(kMsgBitfield, std::string(1, wire_bitfield));
  peer->send_message(kMsgInterested);
  peer->send_message(kMsgUnchoke);
  return peer;
}

// Seven tab names: the embedded tracker's page shows only when the tab text names it.
void name_seven_tabs() {
  static const char16_t kSeven[] = u"General\0Peers\0Pieces\0Files\0Speed\0Logger\0Tracker\0";
  ui_set_text(416, kSeven, sizeof kSeven / sizeof kSeven[0] - 1);
}

}  // namespace

void render_details(const QString& out_dir) {
  QDir().mkpath(out_dir);
  test::TempDir tmp;
  EngineConfig config;
  config.settings = {{"dht", "0"}, {"bind_port", "0"}};
  std::u16string error;
  ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  test::DetailTorrent torrent;
  torrent.write(tmp, 55000);  // the last piece fails its check
  const TorrentId id = torrent.add_checked(tmp);
  ASSERT_TRUE(engine_set_file_priority(id, {0}, 3));
  ASSERT_TRUE(engine_set_file_priority(id, {2}, 1));
  ASSERT_TRUE(engine_act(id, TorrentAction::kForceStart));
  const uint16_t port = engine_info().listen_port;
  std::vector<std::unique_ptr<test::FakePeer>> peers;
  peers.push_back(connect_peer(id, port, 2, char(0xF0), "-AZ2304-"));
  peers.push_back(connect_peer(id, port, 3, char(0x10), "-TR2940-"));
  peers.push_back(connect_peer(id, port, 4, char(0x90), "M4-0-2--"));
  for (const auto& p : peers) ASSERT_NE(p, nullptr);
  ASSERT_TRUE(engine_add_peer(id, 0x0A000005, 51413));
  // Swarms of the embedded tracker.
  embedded_tracker_reset();
  (void)tracker_announce(0x7F000002,
                         "info_hash=%01%02%03%04%05%06%07%08%09%0a%0b%0c%0d%0e%0f%10%11%12%13%14"
                         "&peer_id=ABCDEFGHIJKLMNOPQRST&port=6881&left=0&event=completed");
  for (int i = 0; i < 25; ++i) log(u"Tracker: announce %d answered with %d peers", i, i % 7);

  name_seven_tabs();
  {
    DetailTabs tabs;
    tabs.resize(1000, 340);
    tabs.show();
    for (uint32_t i = 0; i < kSpeedSamples; ++i)
      tabs.speed_history().add({20000 + (i % 30) * 900, 90000 + (i * 37 % 50) * 1500});
    tabs.set_torrent(id);
    // Let requests go out to the peers that unchoked us.
    engine_wait(300);
    for (int i = 0; i < tabs.count(); ++i) {
      tabs.setCurrentIndex(i);
      tabs.refresh();
      QTest::qWait(30);
      const QString file = out_dir + "/details_" + kPageNames[i] + ".png";
      EXPECT_TRUE(tabs.grab().save(file)) << file.toStdString();
    }
    // The General page's lower sections, scrolled into view.
    tabs.setCurrentIndex(kTabGeneral);
    // ScrollBox has no meta-object of its own: look for it by its C++ type.
    ScrollBox* scroll = nullptr;
    for (auto* area : tabs.page(kTabGeneral)->findChildren<QAbstractScrollArea*>())
      if (!scroll) scroll = dynamic_cast<ScrollBox*>(area);
    ASSERT_NE(scroll, nullptr);
    scroll->scroll_to_bottom();
    QTest::qWait(30);
    EXPECT_TRUE(tabs.grab().save(out_dir + "/details_general_end.png"));
  }
  ui_reset_texts();
  embedded_tracker_reset();
  peers.clear();
  engine_stop();
}

TEST(Screens, Details) {
  const char* dir = std::getenv("KESTRUNE_SCREENSHOTS");
  if (!dir || !*dir) GTEST_SKIP() << "KESTRUNE_SCREENSHOTS names no folder";
  render_details(QString::fromLocal8Bit(dir));
}

}  // namespace ke
