// Pictures of the RSS dialog (each page) and of the torrent maker's dialog (idle and while
// hashing), for looking at layouts: nothing cut off, nothing overlapping. Written only when
// KESTRUNE_SCREENSHOTS names a folder; scripts/screenshots.sh calls render_rss for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <string>

#include "foundation/text.h"
#include "rss/rss.h"
#include "session/engine_api.h"
#include "tests/support/temp_dir.h"
#include "ui/qt/dialogs/maker_dialog.h"
#include "ui/qt/dialogs/rss/favorites_page.h"
#include "ui/qt/dialogs/rss/history_page.h"
#include "ui/qt/dialogs/rss/releases_page.h"
#include "ui/qt/dialogs/rss_dialog.h"
#include "ui/qt/toolkit/list_view.h"

namespace ke {

namespace {

// Shows the widget and lets 50 ms of events run so layout and painting catch up. Then it writes
// `<name>.png` into `dir`.
void save(QWidget* w, const QString& dir, const char* name) {
  w->show();
  QTest::qWait(50);
  w->grab().save(QDir(dir).filePath(QString::fromLatin1(name) + ".png"));
}

// Builds a state with two feeds, the second one disabled. All five items go into the first feed,
// each dated one hour after the last. It adds one filter set up in full, one left at its defaults,
// and two history entries, so every page of the dialog has rows to show.
RssState sample_state() {
  RssState s;
  rss_add_feed(s, u"Series|http://127.0.0.1:8080/series.xml");
  rss_add_feed(s, u"Films|http://127.0.0.1:8080/films.xml");
  s.feeds[1].enabled = 0;
  const struct {
    const char16_t* name;
    int32_t quality;
    uint16_t season, episode, end;
  } items[] = {{u"Harbour Lights", 1, 2, 5, 5},
               {u"Harbour Lights", 1, 2, 6, 8},
               {u"The Long Field", 7, 1, 12, 12},
               {u"Quiet Mountain", 0, 3, 0, 0},
               {u"A Story Without Numbers", 3, 0, 0, 0}};
  // `date` is raised before each use. The first item gets 1765503600 and each later one 3600 more.
  int64_t date = 1765500000;
  for (const auto& it : items) {
    RssItem item;
    item.name = it.name;
    item.title = std::u16string(it.name) + u" release";
    item.url = "http://127.0.0.1:8080/t/" + wide_to_utf8(it.name) + ".torrent";
    item.quality = it.quality;
    item.season = it.season;
    item.episode = it.episode;
    item.episode_end = it.end;
    item.date = date += 3600;
    s.feeds[0].items.push_back(item);
  }
  RssFilter& f = rss_add_filter(s, u"Harbour Lights");
  f.enabled = 1;
  f.directory = u"/home/user/Downloads/Series";
  // Ties the filter to the first feed by its ident; that feed holds every sample item.
  f.feed = int32_t(s.feeds[0].ident);
  f.quality = 1 | 4;
  f.episode_filter = 1;
  f.episode_filter2 = u"2x05-9";
  f.label = u"Series";
  rss_add_filter(s, u"The Long Field");
  rss_add_history(s, u"Harbour Lights S02E04 release", 1765400000);
  rss_add_history(s, u"The Long Field 1x11 release", 1765450000);
  s.schedule_time = 0;
  return s;
}

}  // namespace

// Saves the four dialog pages, then the Favorites page once more with an unusable episode range.
// After that it saves the maker dialog idle and while hashing. An engine is started on loopback
// only when none runs. If that start fails, the maker pictures are not written.
void render_rss(const QString& out_dir) {
  QDir().mkpath(out_dir);
  RssState rss = sample_state();
  {
    RssDialog dialog(nullptr, rss);
    const char* names[] = {"rss_feeds", "rss_favorites", "rss_history", "rss_releases"};
    // The loop relies on tab indices 0 to 3 following the order of `names`.
    for (int page = 0; page < 4; ++page) {
      dialog.tabs()->setCurrentIndex(page);
      // Selects the first filter so the Favorites page shows a chosen entry rather than an empty
      // selection.
      if (page == RssDialog::kFavorites) dialog.favorites()->list()->setCurrentRow(0);
      save(&dialog, out_dir, names[page]);
    }
    // The episode box while it holds no valid range.
    dialog.tabs()->setCurrentIndex(RssDialog::kFavorites);
    dialog.favorites()->episode_box()->setText(QStringLiteral("2x9-5"));
    save(&dialog, out_dir, "rss_favorites_bad_episode");
    // Closes the dialog before it is destroyed at the end of the block.
    dialog.done(QDialog::Rejected);
  }

  const bool had_engine = engine_running();
  if (!had_engine) {
    EngineConfig config;
    config.settings = {
        {"net.bind_ip", "127.0.0.1"}, {"bind_port", "0"}, {"dht", "0"}, {"upnp", "0"}};
    std::u16string error;
    if (engine_start(config, &error) != 0) return;
  }
  {
    test::TempDir tmp;
    // Writes one byte, then extends the file to 2^31 bytes (2 GiB) with `truncate`. This makes
    // hashing last long enough to be caught part way. On POSIX the added range reads back as
    // zeros.
    tmp.write("Holiday Photos/a.jpg", "x");
    (void)::truncate(tmp.file("Holiday Photos/a.jpg").c_str(), off_t(1) << 31);
    MakerDialog d(nullptr);
    d.trackers_box()->setPlainText(
        QStringLiteral("http://127.0.0.1:6969/announce\nhttp://127.0.0.1:6970/announce"));
    d.source_box()->setText(QString::fromStdString(tmp.file("Holiday Photos")));
    save(&d, out_dir, "maker_idle");
    // Starts hashing. The loop below polls every 50 ms, for at most 10 s, until the bar leaves
    // zero.
    QTest::mouseClick(d.create_button(), Qt::LeftButton);
    // Until the bar has moved, while the pipeline is still full.
    for (int waited = 0; d.progress_bar()->value() == 0 && waited < 10000; waited += 50)
      QTest::qWait(50);
    save(&d, out_dir, "maker_hashing");
    d.reject();  // cancel; the destructor waits for the jobs in flight
    while (d.busy()) QTest::qWait(20);
  }
  // Stops the engine only if this function started it, so an engine run by a caller keeps running.
  if (!had_engine) engine_stop();
}

// Skips unless the variable names a non-empty folder. `render_rss` creates the folder itself.
TEST(Screens, Rss) {
  const char* dir = std::getenv("KESTRUNE_SCREENSHOTS");
  if (!dir || !*dir) GTEST_SKIP() << "KESTRUNE_SCREENSHOTS names no folder";
  render_rss(QString::fromLocal8Bit(dir));
}

}  // namespace ke
