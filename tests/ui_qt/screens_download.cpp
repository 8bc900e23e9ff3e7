// Renders the main window while a torrent downloads from a local seeder (kestrune-cli at
// 127.0.0.2, sending at a bounded rate), its General page shown: the list as a user sees a
// download under way (scripts/screenshots.sh).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>

#include "foundation/text.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "tests/support/temp_dir.h"
#include "ui/qt/main_view.h"
#include "ui/qt/main_window.h"
#include "ui/qt/torrent_list.h"
#include "ui/qt/window_program.h"

#ifdef KESTRUNE_BIN_DIR
#include "tests/ui_qt/local_seeder.h"
#endif

namespace ke {

void render_download(const QString& out_dir) {
#ifndef KESTRUNE_BIN_DIR
  (void)out_dir;
  GTEST_SKIP() << "kestrune-cli is not built";
#else
  test::TempDir tmp;
  tmp.write("data/.keep", "");
  const test::LocalSeeder swarm =
      test::start_local_seeder(tmp, "Community Radio Archive 2019.ogg", 8u << 20, 1024);
  ASSERT_TRUE(swarm.seeder);

  EngineConfig config;
  config.settings_dir = tmp.wpath();
  config.settings = {{"bind_port", "0"}, {"net.bind_ip", "127.0.0.1"}, {"upnp", "0"}, {"dht", "0"}};
  std::u16string error;
  ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  g_settings.check_assoc_on_start = 0;
  TorrentId id{};
  bool existing = false;
  ASSERT_TRUE(engine_add_torrent_quiet(u16(swarm.torrent), tmp.wfile("data"), &id,
                                       &existing));
  {
    WindowHost host;
    host.title = u"Kestrune 1.3.1 BETA";
    MainWindow w(host);
    w.resize(1000, 640);
    w.show();
    w.refresh();
    w.view()->torrent_list()->select({id});
    // Under way: a third to two thirds done, with peers and a rate to show.
    TorrentSnapshot s;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000 && engine_snapshot(id, &s) && s.progress < 330)
      QTest::qWait(100);
    EXPECT_GE(s.progress, 330u);
    EXPECT_LT(s.progress, 1000u) << "complete before it could be seen downloading";
    QTest::qWait(1200);  // one more timer tick: rates and the General page up to date
    w.refresh();
    QApplication::processEvents();
    w.grab().save(out_dir + "/main_window_downloading.png");
  }
  (void)engine_stop();
#endif
}

TEST(Screens, Download) {
  const char* dir = std::getenv("KESTRUNE_SCREENSHOTS");
  if (!dir || !*dir) GTEST_SKIP() << "KESTRUNE_SCREENSHOTS names no folder";
  ASSERT_TRUE(QDir().mkpath(dir));
  render_download(QString::fromLocal8Bit(dir));
}

}  // namespace ke
