// Renders the main window with a few torrents in different states, and the tray menu, to PNG
// files (scripts/screenshots.sh runs it at 100 % and 200 %).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTimer>
#include <cstdlib>

#include "foundation/sha1.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torrent_builder.h"
#include "tests/ui_qt/shipped_translation.h"
#include "ui/qt/main_window.h"
#include "ui/qt/tray.h"
#include "ui/qt/window_program.h"

namespace ke {

namespace {

void settle() {
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

// Shows the window at 1000 x 640, refreshed, and saves it to `file`.
void show_refreshed(MainWindow& w, const QString& file) {
  w.resize(1000, 640);
  w.show();
  settle();
  w.refresh();
  settle();
  w.grab().save(file);
}

}  // namespace

void render_main(const QString& out_dir) {
  test::TempDir tmp;
  EngineConfig config;
  config.settings_dir = tmp.wpath();
  // The network on loopback only: a listening port, no gateway search, no DHT.
  config.settings = {{"bind_port", "0"}, {"net.bind_ip", "127.0.0.1"}, {"upnp", "0"}, {"dht", "0"}};
  std::u16string error;
  if (engine_start(config, &error) != 0) {
    ADD_FAILURE() << wide_to_utf8(error);
    return;
  }
  g_settings.check_assoc_on_start = 0;
  // A seeding torrent (its data made here), one stopped, one paused, one queued.
  struct Sample {
    const char* name;
    size_t size;
    bool have_data;
    TorrentAction action;
  } samples[] = {
      {"Open Hardware Handbook.pdf", 180000, true, TorrentAction::kForceStart},
      {"Field Recordings Vol 2.flac", 260000, false, TorrentAction::kStop},
      {"Public Domain Film 1925.mkv", 400000, false, TorrentAction::kPause},
      {"Debian netinst 12.iso", 300000, false, TorrentAction::kStart},
  };
  for (const Sample& s : samples) {
    const std::string data(s.size, char('a' + s.size % 23));
    if (s.have_data) tmp.write(std::string("data/") + s.name, data);
    tmp.write(std::string("in/") + s.name + ".torrent", test::make_torrent(s.name, data));
    (void)QDir().mkpath(QString::fromStdString(tmp.file("data")));
    AddOptions options;
    options.save_path = tmp.wfile("data");
    options.seed = s.have_data;
    TorrentId id;
    if (!engine_add_torrent(tmp.wfile(std::string("in/") + s.name + ".torrent"), options, &id,
                            &error))
      ADD_FAILURE() << wide_to_utf8(error);
    (void)engine_act(id, s.action);
  }
  engine_wait(300);

  WindowHost host;
  host.title = u"Kestrune 1.3.1 BETA";
  {
    MainWindow w(host);
    show_refreshed(w, out_dir + "/main_window.png");

    QMenu* menu = w.tray()->menu();
    menu->adjustSize();
    menu->show();
    settle();
    menu->grab().save(out_dir + "/tray_menu.png");
    menu->hide();

    // The About box, grabbed while it runs.
    QTimer::singleShot(0, [&] {
      QWidget* about = QApplication::activeModalWidget();
      if (!about) return;
      settle();
      about->grab().save(out_dir + "/about.png");
      about->close();
    });
    w.run_command(kCmdAbout);
  }
  // The same window in the shipped German translation, as a user with a German desktop
  // sees it (texts are read when a window is made, so a new window follows the table).
  if (test::apply_shipped_translation("de")) {
    MainWindow w(host);
    show_refreshed(w, out_dir + "/main_window_de.png");
  }
  ui_reset_texts();
  (void)engine_stop();
}

TEST(Screens, Main) {
  const char* dir = std::getenv("KESTRUNE_SCREENSHOTS");
  if (!dir || !*dir) GTEST_SKIP() << "KESTRUNE_SCREENSHOTS names no folder";
  ASSERT_TRUE(QDir().mkpath(dir));
  render_main(QString::fromLocal8Bit(dir));
}

}  // namespace ke
