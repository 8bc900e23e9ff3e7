// Renders the Settings dialog on each of its pages to PNG files (scripts/screenshots.sh
// runs it at 100 % and 200 %).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <cstdlib>

#include "session/settings.h"
#include "ui/preferences_controls.h"
#include "ui/qt/dialogs/preferences_dialog.h"

namespace ke {

namespace {

void settle() {
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

// A week with a limited evening and a night without transfers, for the scheduler page.
void sample_schedule() {
  g_settings.sched_enable = 1;
  g_settings.sched_ul_rate = 20;
  for (int day = 0; day < 7; ++day) {
    for (int hour = 18; hour < 23; ++hour) g_settings.sched_table[day * 24 + hour] = 1;
    for (int hour = 1; hour < 6; ++hour) g_settings.sched_table[day * 24 + hour] = 2;
  }
}

}  // namespace

void render_prefs(const QString& out_dir) {
  settings_init();
  g_settings.language = 0;  // start-up has chosen one
  sample_schedule();
  PreferencesHost host;  // nothing reaches the engine or the disk
  host.apply = [] {};
  host.save = [] { return true; };
  set_preferences_host(host);
  for (int page = 0; page < kPreferencesPageCount; ++page) {
    PreferencesDialog d(nullptr, page);
    d.show();
    settle();
    const QString name = QStringLiteral("prefs_%1.png").arg(page);
    EXPECT_TRUE(d.grab().save(QDir(out_dir).filePath(name))) << name.toStdString();
  }
  set_preferences_host({});
  settings_init();
}

TEST(Screens, Prefs) {
  const char* out = std::getenv("KESTRUNE_SCREENSHOTS");
  if (!out || !*out) GTEST_SKIP() << "KESTRUNE_SCREENSHOTS names no folder";
  QDir().mkpath(QString::fromUtf8(out));
  render_prefs(QString::fromUtf8(out));
}

}  // namespace ke
