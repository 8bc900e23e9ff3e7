// Renders "Add new torrent", "Add Torrent from URL" and "Torrent Properties" to PNG files
// (scripts/screenshots.sh runs it at 100 % and 200 %).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <cstdlib>

#include "session/settings.h"
#include "ui/qt/dialogs/add_torrent_dialog.h"
#include "ui/qt/dialogs/add_url_dialog.h"
#include "ui/qt/dialogs/properties_dialog.h"

namespace ke {

namespace {

// A fixed number of event passes lets layout and painting finish before the grab, with no timed
// wait.
void settle() {
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

// Shows, settles, saves a picture of the widget to `file`, then hides it; the result of save is
// not checked.
void shoot(QWidget* w, const QString& file) {
  w->show();
  settle();
  w->grab().save(file);
  w->hide();
}

PendingTorrent sample_torrent() {
  PendingTorrent t;
  t.name = u"Field Recordings Vol 2";
  t.comment =
      u"Lossless recordings of a spring morning in the hills, released into the public domain "
      u"by the recordist; 24-bit, 96 kHz, unedited apart from fades at both ends of each take.";
  t.creation_date = 1760000000;
  t.multi_file = true;
  t.files = {{u"01 Dawn Chorus.flac", 48'300'000},
             {u"02 Creek at Noon.flac", 61'250'000},
             {u"03 Thunderstorm Over the Valley (long take).flac", 187'400'000},
             {u"cover.jpg", 1'240'000},
             {u"notes.txt", 3'100}};
  // total_size is the sum of the file sizes.
  for (const PendingFile& f : t.files) t.total_size += f.size;
  t.props.tiers = {
      {u"http://tracker.example.org:6969/announce", u"http://backup.example.org/announce"},
      {u"http://tracker.example.net/announce"}};
  // 50 * 1024 = 51200.
  t.props.up_limit = 50 * 1024;
  t.props.ulslots = 4;
  t.props.own_goals = true;
  t.props.wanted_ratio = 2000;
  t.props.wanted_seedtime = 7200;
  t.props.dht_allowed = true;
  t.props.dht_changeable = true;
  return t;
}

}  // namespace

void render_add(const QString& out_dir) {
  // The history and labels are swapped for sample values for the pictures and restored at the end.
  const std::vector<std::u16string> kept = g_settings.add_dialog_hist;
  g_settings.add_dialog_hist = {u"/home/user/Music", u"/home/user/Downloads"};
  const std::u16string kept_labels = g_settings.gui_persistent_labels;
  g_settings.gui_persistent_labels = u"audio|nature";
  const PendingTorrent t = sample_torrent();
  {
    AddTorrentDialog d(t, AddChoices{}, nullptr);
    // Rows 3 and 4, cover.jpg and notes.txt, are shown unchecked.
    d.files()->topLevelItem(3)->setCheckState(0, Qt::Unchecked);
    d.files()->topLevelItem(4)->setCheckState(0, Qt::Unchecked);
    shoot(&d, out_dir + "/add_new_torrent.png");
  }
  {
    AddUrlDialog d(nullptr);
    d.location()->setText("http://www.example.org/torrents/field-recordings-vol-2.torrent");
    d.progress()->setValue(40);
    shoot(&d, out_dir + "/add_torrent_from_url.png");
  }
  {
    PropertiesDialog d(t.props, nullptr);
    shoot(&d, out_dir + "/torrent_properties.png");
  }
  g_settings.add_dialog_hist = kept;
  g_settings.gui_persistent_labels = kept_labels;
}

TEST(Screens, Add) {
  const char* dir = std::getenv("KESTRUNE_SCREENSHOTS");
  // Skipped unless the variable is set and not empty; mkpath then creates the folder if needed.
  if (!dir || !*dir) GTEST_SKIP() << "KESTRUNE_SCREENSHOTS names no folder";
  ASSERT_TRUE(QDir().mkpath(dir));
  render_add(QString::fromLocal8Bit(dir));
}

}  // namespace ke
