// The RSS dialog and the torrent maker's dialog driven as a user would: the episode box,
// "&Add to favorites" through the row menu, and the maker's cancel, close while hashing
// and many-files question on real files hashed by the running engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "bencode/bencode.h"
#include "foundation/format.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "rss/rss.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/ui_qt/modal_watcher.h"
#include "ui/qt/dialogs/maker_dialog.h"
#include "ui/qt/dialogs/rss/favorites_page.h"
#include "ui/qt/dialogs/rss/feeds_page.h"
#include "ui/qt/dialogs/rss/history_page.h"
#include "ui/qt/dialogs/rss/releases_page.h"
#include "ui/qt/dialogs/rss_dialog.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {
namespace {

// ---- The RSS dialog ----

RssItem item(const char16_t* name, int32_t quality, uint16_t season, uint16_t episode) {
  // Builds a one-episode item whose title is the name plus "S01E0" and one digit, so `episode`
  // must be 0 to 9 (3 gives "Plain Show S01E03"); `season` is stored but the title always says
  // S01.
  RssItem it;
  it.name = name;
  it.title = std::u16string(name) + u" " + std::u16string(u"S01E0") + char16_t(u'0' + episode);
  it.url = "http://127.0.0.1:1/" + wide_to_utf8(name) + ".torrent";
  it.quality = quality;
  it.season = season;
  it.episode = it.episode_end = episode;
  // Later episodes get later dates.
  it.date = 1700000000 + episode;
  return it;
}

// Two feeds with three items in all and one filter named "Existing"; Plain Show has quality 0,
// Good Show quality 1.
class RssDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The feed line is a name and a URL joined by '|'.
    rss_add_feed(rss, u"Shows|http://127.0.0.1:1/shows.xml");
    rss_add_feed(rss, u"Films|http://127.0.0.1:1/films.xml");
    rss.feeds[0].items = {item(u"Plain Show", 0, 1, 3), item(u"Good Show", 1, 1, 2)};
    rss.feeds[1].items = {item(u"A Film", 3, 0, 0)};
    rss_add_filter(rss, u"Existing");
    // The status line reads the schedule; without a fetch in flight it counts down.
    rss.schedule_time = 0;
  }

  RssState rss;
};

TEST_F(RssDialogTest, EpisodeBoxIsRedWhileItsTextIsNoRange) {
  RssDialog dialog(nullptr, rss);
  // The page is made, with its texts, when its tab is first chosen.
  ASSERT_EQ(dialog.favorites(), nullptr);
  dialog.tabs()->setCurrentIndex(RssDialog::kFavorites);
  RssFavoritesPage* page = dialog.favorites();
  ASSERT_NE(page, nullptr);
  // Text 72 is applied when the page is made.
  EXPECT_EQ(page->delete_button()->text(), ui_qstring(72));
  page->list()->setCurrentRow(0);
  QLineEdit* box = page->episode_box();
  // The box's normal base colour must differ from pure red, or the red checks below would prove
  // nothing.
  const QColor normal = box->palette().color(QPalette::Base);
  const QColor red(0xFF, 0, 0);
  ASSERT_NE(normal, red);
  const struct {
    const char* typed;
    bool red;
  } cases[] = {{"1x12-14", false}, {"1x14-12", true}, {"", false},
               {"S01E0", false},   {"S01E0x", true},  {"s2e5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Typed key by key, so every keystroke goes through the edit handlers; red marks reversed
    // ranges and malformed text, while empty text and "s2e5" stay normal.
    box->clear();
    QTest::keyClicks(box, QString::fromLatin1(c.typed));
    EXPECT_EQ(box->palette().color(QPalette::Base) == red, c.red);
    // Typing is stored at once, valid or not.
    EXPECT_EQ(rss.filters[0].episode_filter2, u16(c.typed));
  }
}

TEST_F(RssDialogTest, AddToFavoritesOnAnItemWithoutQualityTakesEveryQuality) {
  RssDialog dialog(nullptr, rss);
  dialog.show();
  dialog.tabs()->setCurrentIndex(RssDialog::kReleases);
  RssReleasesPage* page = dialog.releases();
  ListView* list = page->list();
  ASSERT_EQ(list->row_count(), 3u);  // "(All)" feeds
  size_t plain = 0;
  while (page->rows()[plain].item.name != u"Plain Show") ++plain;
  list->select_records(std::vector<size_t>{plain});

  // The row menu: "&Open", "&Add to favorites".
  QStringList entries;
  // The menu's exec runs its own loop, in which this 50 ms timer fires: it records the entries and
  // chooses the second one with Return; with no popup open it does nothing, leaving `entries`
  // empty so the check below fails with "no row menu".
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions()) entries << a->text();
    menu->setActiveAction(menu->actions().value(1));
    QTest::keyClick(menu, Qt::Key_Return);
  });
  // Emitting the signal opens the row menu at (5, 5) without a real right click.
  emit list->customContextMenuRequested(QPoint(5, 5));
  ASSERT_EQ(entries.size(), 2) << "no row menu";
  EXPECT_EQ(entries[0], ui_qstring(470));
  EXPECT_EQ(entries[1], ui_qstring(469));

  // The new filter is appended after "Existing", at index 1.
  ASSERT_EQ(rss.filters.size(), 2u);
  const RssFilter& f = rss.filters[1];
  EXPECT_EQ(f.name, u"Plain Show");
  EXPECT_TRUE(f.enabled);
  // The item had quality 0, so the filter takes kRssAnyQuality.
  EXPECT_EQ(f.quality, kRssAnyQuality);
  // The filter is tied to the feed the item came from, by that feed's ident.
  EXPECT_EQ(f.feed, int32_t(rss.feeds[0].ident));
  // The dialog moved to the new filter and edits its name; its settings show it.
  EXPECT_EQ(dialog.tabs()->currentIndex(), int(RssDialog::kFavorites));
  RssFavoritesPage* favorites = dialog.favorites();
  EXPECT_EQ(favorites->list()->currentRow(), 1);
  // The name editor opened on the new row lives in the list's viewport.
  const auto* editor = favorites->list()->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), QStringLiteral("Plain Show"));
  EXPECT_EQ(favorites->quality_button()->text(), ui_qstring(466));
  EXPECT_EQ(favorites->feed_list()->currentText(), QStringLiteral("Shows"));
}

TEST_F(RssDialogTest, ReleasesOfOneFeedAndTheStatusLine) {
  RssDialog dialog(nullptr, rss);
  dialog.tabs()->setCurrentIndex(RssDialog::kReleases);
  RssReleasesPage* page = dialog.releases();
  // Index 0 of the selector is "(All)", 1 is Shows and 2 is Films.
  page->feed_selector()->setCurrentIndex(2);  // "Films"
  ASSERT_EQ(page->list()->row_count(), 1u);
  EXPECT_EQ(page->rows()[0].item.name, u"A Film");
  // Items that arrive while the dialog is open show up without a click.
  rss.feeds[1].items.push_back(item(u"B Film", 0, 0, 0));
  // Bumping items_generation is how the page learns of the new item; wait_until polls for the
  // second row.
  ++rss.items_generation;
  ASSERT_TRUE(wait_until([&] { return page->list()->row_count() == 2; }));

  // While a fetch is outstanding the status line shows text 461; at zero it returns to the
  // countdown.
  rss.outstanding = 1;
  ASSERT_TRUE(wait_until([&] { return dialog.status_line()->text() == ui_qstring(461); }));
  rss.outstanding = 0;
  ASSERT_TRUE(
      wait_until([&] { return dialog.status_line()->text().startsWith("Next update in"); }));
}

TEST_F(RssDialogTest, DeletesAskWithCancelAsTheDefault) {
  // A history entry gives "delete all" something to remove.
  rss_add_history(rss, u"Old Show S01E01", 1700000000);
  RssDialog dialog(nullptr, rss);
  dialog.show();
  // Button getters are lambdas because each page is made only when its tab is first chosen; the
  // questions embed the feed line or filter name.
  const struct {
    RssDialog::Page page;
    std::function<QAbstractButton*()> button;
    std::u16string question;
    std::function<size_t()> count;
  } cases[] = {
      {RssDialog::kFeeds, [&] { return dialog.feeds()->delete_button(); },
       wformat_alloc(ui_text(460), rss.feeds[0].feed_line.c_str()),
       [&] { return rss.feeds.size(); }},
      {RssDialog::kFavorites, [&] { return dialog.favorites()->delete_button(); },
       wformat_alloc(ui_text(467), rss.filters[0].name.c_str()),
       [&] { return rss.filters.size(); }},
      {RssDialog::kHistory, [&] { return dialog.history()->delete_all_button(); }, ui_text(468),
       [&] { return rss.history.size(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.page));
    dialog.tabs()->setCurrentIndex(c.page);
    // A current row gives the delete buttons a target.
    if (c.page == RssDialog::kFeeds) dialog.feeds()->list()->setCurrentRow(0);
    if (c.page == RssDialog::kFavorites) dialog.favorites()->list()->setCurrentRow(0);
    const size_t before = c.count();
    {
      // A watcher with no handler answers Cancel: exactly one question is seen, Cancel is its
      // default, and nothing is deleted; the block ends it before the OK watcher is made.
      ModalWatcher cancel;
      c.button()->click();
      ASSERT_EQ(cancel.seen.size(), 1u);
      EXPECT_EQ(to_u16(cancel.seen[0].text), c.question);
      EXPECT_TRUE(cancel.seen[0].cancel_default);
      EXPECT_EQ(c.count(), before);
    }
    // Clicking Ok deletes: one feed or filter goes, while "delete all" empties the history.
    ModalWatcher ok([](QWidget* w) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(QMessageBox::Ok)->click();
    });
    c.button()->click();
    EXPECT_EQ(c.count(), c.page == RssDialog::kHistory ? 0u : before - 1);
  }
}

// ---- The maker's dialog ----

class MakerDialogTest : public test::TempDirTest {
 protected:
  // One engine for the whole suite, on loopback, port 0, without DHT or UPnP; a start error is
  // printed with the failure.
  static void SetUpTestSuite() {
    EngineConfig config;
    config.settings = {
        {"net.bind_ip", "127.0.0.1"}, {"bind_port", "0"}, {"dht", "0"}, {"upnp", "0"}};
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  }
  static void TearDownTestSuite() { engine_stop(); }

  // A sparse file of `size` bytes: many pieces, quickly made.
  void sparse(const std::string& name, off_t size) {
    // One byte written, then truncate extends the file with a hole, so 1 << 30 bytes exist at
    // once; at 32 kB per piece that is 32768 pieces, long enough to catch the hashing in progress.
    tmp.write(name, "x");
    ASSERT_EQ(::truncate(tmp.file(name).c_str(), size), 0);
  }

  // Names of the .torrent files in `dir`, to show that no run left one behind.
  std::vector<std::string> torrents_in(const std::string& dir) const {
    std::vector<std::string> out;
    for (const QString& f : QDir(QString::fromStdString(dir)).entryList({"*.torrent"}, QDir::Files))
      out.push_back(f.toStdString());
    return out;
  }

  // Fills the fields every maker test needs: a source inside the temporary folder and one tracker.
  void fill(MakerDialog& d, const std::string& source) {
    d.source_box()->setText(QString::fromStdString(tmp.file(source)));
    d.trackers_box()->setPlainText(QStringLiteral("http://127.0.0.1:1/announce"));
    d.piece_list()->setCurrentIndex(1);  // 32 kB: many pieces
  }
};

TEST_F(MakerDialogTest, CancelWhileHashingLeavesNoFileAndReturnsToIdle) {
  sparse("big.bin", off_t(1) << 30);
  ModalWatcher watcher;
  MakerDialog d(nullptr);
  d.show();
  fill(d, "big.bin");
  QTest::mouseClick(d.create_button(), Qt::LeftButton);
  ASSERT_TRUE(d.busy());
  // While hashing, the close button reads text 15 and the inputs are greyed; afterwards it reads
  // text 17 again.
  EXPECT_EQ(d.close_button()->text(), ui_qstring(15));
  EXPECT_FALSE(d.source_box()->isEnabled());
  EXPECT_FALSE(d.create_button()->isEnabled());
  // While busy, this button cancels the job instead of closing.
  QTest::mouseClick(d.close_button(), Qt::LeftButton);
  EXPECT_TRUE(d.isVisible());  // cancel is not close
  ASSERT_TRUE(wait_until([&] { return !d.busy(); }));
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.close_button()->text(), ui_qstring(17));
  EXPECT_TRUE(d.source_box()->isEnabled());
  EXPECT_TRUE(d.create_button()->isEnabled());
  // The streamed message is built only on failure, when seen has an entry.
  EXPECT_TRUE(watcher.seen.empty()) << watcher.seen[0].text.toStdString();
  EXPECT_TRUE(torrents_in(tmp.path()).empty());
}

TEST_F(MakerDialogTest, ClosingWhileHashingWaitsForTheJobsThenEnds) {
  sparse("big.bin", off_t(1) << 30);
  ModalWatcher watcher;
  // On the heap, so the test controls when it is destroyed after the window has hidden.
  auto* d = new MakerDialog(nullptr);
  d->show();
  fill(*d, "big.bin");
  QTest::mouseClick(d->create_button(), Qt::LeftButton);
  ASSERT_TRUE(d->busy());
  // close() is refused while jobs run; the window hides by itself once they drain, with the result
  // Rejected.
  EXPECT_FALSE(d->close());  // the window stays until the jobs in flight have drained
  EXPECT_TRUE(d->isVisible());
  ASSERT_TRUE(wait_until([&] { return !d->isVisible(); }));
  EXPECT_FALSE(d->busy());
  EXPECT_EQ(d->result(), int(QDialog::Rejected));
  delete d;
  EXPECT_TRUE(watcher.seen.empty());
  EXPECT_TRUE(torrents_in(tmp.path()).empty());
}

TEST_F(MakerDialogTest, ManyFilesQuestionComesAfterTheThousandthFileOnly) {
  for (int n : {1000, 1001}) {
    SCOPED_TRACE(n);
    // A separate folder per count keeps the 1000-file run out of the 1001-file one.
    const std::string folder = "f" + std::to_string(n);
    for (int i = 0; i < n; ++i) tmp.write(folder + "/" + std::to_string(i) + ".txt", "data");
    ModalWatcher watcher;  // answers Cancel everywhere
    MakerDialog d(nullptr);
    d.show();
    fill(d, folder);
    QTest::mouseClick(d.create_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !d.busy() && !watcher.seen.empty(); }));
    ASSERT_EQ(watcher.seen.size(), 1u);
    if (n == 1000) {
      // No question: hashed, then the save dialog came (and was cancelled).
      EXPECT_EQ(watcher.seen[0].text, ui_qstring(28));
    } else {
      // At 1001 files the question comes first with Cancel as its default; answering Cancel ends
      // the run with no torrent.
      EXPECT_EQ(watcher.seen[0].text, ui_qstring(19));
      EXPECT_TRUE(watcher.seen[0].cancel_default);
    }
    EXPECT_TRUE(d.create_button()->isEnabled());
    EXPECT_TRUE(torrents_in(tmp.path()).empty());
  }
}

TEST_F(MakerDialogTest, CreatesSavesAndSeedsWhatItMade) {
  tmp.write("Album/one.bin", std::string(70000, 'a'));
  tmp.write("Album/sub/two.bin", std::string(5000, 'b'));
  const std::string target = tmp.file("made.torrent");
  QString proposed;
  // Rejects any dialog that is not a file dialog; for the save dialog it records the proposed
  // path, points it at `target` and accepts.
  ModalWatcher watcher([&](QWidget* w) {
    auto* files = qobject_cast<QFileDialog*>(w);
    if (!files) return static_cast<QDialog*>(w)->reject();
    proposed = files->selectedFiles().value(0);
    files->selectFile(QString::fromStdString(target));
    QMetaObject::invokeMethod(files, "accept");
  });
  // Listed before creating, so the torrent added by the seed box shows up as one extra entry.
  const std::vector<TorrentId> before = engine_list();
  MakerDialog d(nullptr);
  d.show();
  fill(d, "Album");
  // The blank line is kept: tracker_last stores the text exactly as typed.
  d.trackers_box()->setPlainText(
      QStringLiteral("http://127.0.0.1:1/a\nhttp://127.0.0.1:1/b\n\nhttp://127.0.0.1:2/c"));
  d.comment_box()->setText(QStringLiteral("made here"));
  d.private_box()->setChecked(true);
  d.seed_box()->setChecked(true);
  QTest::mouseClick(d.create_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !d.busy(); }));
  ASSERT_EQ(watcher.seen.size(), 1u) << "only the save dialog";
  EXPECT_EQ(watcher.seen[0].text, ui_qstring(28));
  EXPECT_TRUE(proposed.endsWith(QStringLiteral("Album.torrent")));
  EXPECT_EQ(d.progress_bar()->value(), 100);
  EXPECT_EQ(g_settings.tracker_last,
            u"http://127.0.0.1:1/a\nhttp://127.0.0.1:1/b\n\nhttp://127.0.0.1:2/c");

  const std::string bytes = tmp.read("made.torrent");
  BencValue root;
  ASSERT_TRUE(bdecode_all(bytes.data(), bytes.size(), &root));
  size_t n = 0;
  const char* announce = dict_get_string(&root, "announce", &n);
  // The first tracker becomes "announce".
  EXPECT_EQ(std::string(announce ? announce : "", n), "http://127.0.0.1:1/a");
  const char* comment = dict_get_string(&root, "comment", &n);
  EXPECT_EQ(std::string(comment ? comment : "", n), "made here");
  const BencValue* info = dict_get_dict(&root, "info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(dict_get_int(info, "private", 0), 1);
  // 32768 follows from piece list index 1.
  EXPECT_EQ(dict_get_int(info, "piece length", 0), 32768);

  // Added as a seed of the source, complete without a check.
  const std::vector<TorrentId> after = engine_list();
  ASSERT_EQ(after.size(), before.size() + 1);
  TorrentSnapshot snap;
  ASSERT_TRUE(engine_snapshot(after.back(), &snap));
  EXPECT_TRUE(snap.complete);
  // 70000 + 5000 bytes from the two source files.
  EXPECT_EQ(snap.total_size, 75000u);
  // Removed so the suite-wide engine does not carry it into later tests.
  EXPECT_TRUE(engine_act(after.back(), TorrentAction::kRemove));
}

TEST_F(MakerDialogTest, SourceAndTrackerChecksComeBeforeAnyWork) {
  tmp.write("a.bin", std::string(1000, 'a'));
  tmp.write("empty.bin", "");
  const std::u16string missing = tmp.wfile("missing");
  const struct {
    const char* source;
    const char* trackers;
    std::u16string message;
    bool source_focused;
  } cases[] = {
      {"", "http://127.0.0.1:1/a", ui_text(21), true},
      {"missing", "http://127.0.0.1:1/a", wformat_alloc(ui_text(26), missing.c_str()), true},
      {"empty.bin", "http://127.0.0.1:1/a", ui_text(18), true},
      {"a.bin", "udp://127.0.0.1:1", ui_text(22), false},  // answered No
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ModalWatcher watcher;  // Cancel / No
    MakerDialog d(nullptr);
    d.show();
    // An empty source leaves the box empty instead of naming the temporary folder.
    d.source_box()->setText(*c.source ? QString::fromStdString(tmp.file(c.source)) : QString());
    d.trackers_box()->setPlainText(QString::fromLatin1(c.trackers));
    QTest::mouseClick(d.create_button(), Qt::LeftButton);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(to_u16(watcher.seen[0].text), c.message);
    EXPECT_FALSE(d.busy());
    EXPECT_TRUE(d.create_button()->isEnabled());
    EXPECT_EQ(d.focusWidget() == d.source_box(), c.source_focused);
    EXPECT_EQ(d.focusWidget() == d.trackers_box(), !c.source_focused);
  }
  EXPECT_TRUE(torrents_in(tmp.path()).empty());
}

}  // namespace
}  // namespace ke
