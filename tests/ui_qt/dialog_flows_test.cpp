// The Settings, maker and RSS dialogs end to end: a running engine, and the widgets driven only by
// clicks, typing and key presses, as a user drives them. What counts is what the engine,
// the settings and the files on disk hold afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "bencode/bencode.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "net/engine.h"
#include "rss/rss.h"
#include "rss/rss_schedule.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "session/torrent_ops.h"
#include "tests/session/add_fixture.h"
#include "tests/support/test_http_server.h"
#include "tests/ui_qt/modal_watcher.h"
#include "ui/preferences_controls.h"
#include "ui/qt/dialogs/maker_dialog.h"
#include "ui/qt/dialogs/preferences/page_widget.h"
#include "ui/qt/dialogs/preferences_dialog.h"
#include "ui/qt/dialogs/rss/favorites_page.h"
#include "ui/qt/dialogs/rss/feeds_page.h"
#include "ui/qt/dialogs/rss/releases_page.h"
#include "ui/qt/dialogs/rss_dialog.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {
namespace {

// ASSERT_NE returns from this void helper on null, so a failed button lookup fails the test
// instead of clicking through a null pointer.
void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton);
}

// Matches the exact visible text and skips hidden buttons, so a same-titled button on a page that
// is not shown is never picked.
QPushButton* button_titled(QWidget* w, const QString& text) {
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == text && b->isVisible()) return b;
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// Three files of 32768, 16384 and 16384 bytes with one tracker on loopback port 1; the RSS test
// renames the torrent.
test::TorrentSpec movie() {
  test::TorrentSpec spec;
  spec.name = "Movie";
  spec.files = {{"a.mkv", 32768}, {"b.nfo", 16384}, {"c.srt", 16384}};
  spec.tiers = {{"http://127.0.0.1:1/a"}};
  return spec;
}

// The engine without the network; settings.dat goes to the test's folder.
class PreferencesFlowTest : public test::EngineAddTest {
 protected:
  void SetUp() override {
    test::EngineAddTest::SetUp();
    set_settings_dir(tmp.wpath() + u"/");
  }
  void TearDown() override {
    set_settings_dir(u"");
    test::EngineAddTest::TearDown();
  }
};

TEST_F(PreferencesFlowTest, ApplyAndOkReachTheSettingsFile) {
  // The port is kept so it can be typed back after the refused commit, and the rate to prove the
  // refused commit stored nothing.
  const int32_t port = g_settings.bind_port;
  const int32_t dl_rate = g_settings.max_dl_rate;
  PreferencesDialog d(nullptr, kPageGeneral);
  d.show();
  // Finds the widget for a setting by page and setting name, as the dialog lays it out.
  const auto box = [&d](int page, const char* setting) {
    return d.page_widget(page)->control(find_control(page, setting));
  };
  // Clicks the centre of the page's tree item, so switching pages goes through the tree as a
  // user's click would.
  const auto choose_page = [&d](int page) {
    auto* tree = d.findChild<QTreeWidget*>(QStringLiteral("pages"));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(tree->topLevelItem(page)).center());
  };

  choose_page(kPageTorrents);
  retype(box(kPageTorrents, "conns_globally"), QStringLiteral("123"));
  click(d.apply_button());
  EXPECT_EQ(g_settings.conns_globally, 123);
  // Once Apply has committed, nothing is pending, so the button greys out.
  EXPECT_FALSE(d.apply_button()->isEnabled());

  choose_page(kPageNetwork);
  retype(box(kPageNetwork, "max_dl_rate"), QStringLiteral("321"));
  // 70000 is beyond the largest TCP port, 65535, so OK must refuse it.
  retype(box(kPageNetwork, "bind_port"), QStringLiteral("70000"));
  // Leaving the Network page lets the test check that the refusal switches back to the page
  // holding the bad value.
  choose_page(kPageTorrents);
  {
    ModalWatcher refused;  // closes the error box
    click(d.ok_button());
    ASSERT_EQ(refused.seen.size(), 1u);
  }
  EXPECT_TRUE(d.isVisible()) << "a bad port keeps the dialog open";
  EXPECT_EQ(d.current_page(), int(kPageNetwork)) << "on the page of the bad value";
  EXPECT_EQ(g_settings.max_dl_rate, dl_rate) << "nothing of the refused commit is stored";

  retype(box(kPageNetwork, "bind_port"), QString::number(port));
  click(d.ok_button());
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(g_settings.max_dl_rate, 321);

  // Reinitialising and then loading from the settings folder shows the values reached the file and
  // were not only held in g_settings.
  settings_init();
  settings_load();
  EXPECT_EQ(g_settings.conns_globally, 123);
  EXPECT_EQ(g_settings.max_dl_rate, 321);
  EXPECT_EQ(g_settings.bind_port, port);
}

// The engine on loopback with its network thread (HTTP client, hash jobs).
class NetworkFlowTest : public test::TempDirTest {
 protected:
  // Started once for the whole suite on loopback. Port 0 lets the system pick a port, DHT and UPnP
  // are off, and torrents are added stopped.
  static void SetUpTestSuite() {
    EngineConfig config;
    config.settings = {{"net.bind_ip", "127.0.0.1"},
                       {"bind_port", "0"},
                       {"dht", "0"},
                       {"upnp", "0"},
                       {"torrents_start_stopped", "1"}};
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  }
  static void TearDownTestSuite() { engine_stop(); }
  void TearDown() override {
    // Removes every torrent after each test, so the next one starts with an empty engine_list; the
    // results are ignored.
    for (const TorrentId& id : engine_list()) (void)engine_act(id, TorrentAction::kRemove);
  }
};

// ---- The maker ----

using MakerFlowTest = NetworkFlowTest;

TEST_F(MakerFlowTest, TypedSourceAndTrackerGiveATorrentFileThatDecodes) {
  // Two files, one in a subfolder, so the maker builds a torrent with a files list.
  tmp.write("Album/one.bin", std::string(70000, 'a'));
  tmp.write("Album/sub/two.bin", std::string(5000, 'b'));
  const std::string target = tmp.file("typed.torrent");
  // Fills in and accepts only a file dialog; any other modal is rejected, but every one is still
  // counted in seen, which the check after creation limits to one.
  ModalWatcher save_as([&](QWidget* w) {
    auto* files = qobject_cast<QFileDialog*>(w);
    if (!files) return static_cast<QDialog*>(w)->reject();
    files->selectFile(QString::fromStdString(target));
    QMetaObject::invokeMethod(files, "accept");
  });
  MakerDialog d(nullptr);
  d.show();
  retype(d.source_box(), QString::fromStdString(tmp.file("Album")));
  // The tracker box gets focus first so the key clicks land in it.
  d.trackers_box()->setFocus();
  QTest::keyClicks(d.trackers_box(), QStringLiteral("http://127.0.0.1:1/announce"));
  click(d.create_button());
  // The maker hashes in the background, so the file exists only once busy() turns false;
  // wait_until bounds the wait.
  ASSERT_TRUE(wait_until([&] { return !d.busy(); }));
  ASSERT_EQ(save_as.seen.size(), 1u) << "only the save dialog";

  const std::string bytes = tmp.read("typed.torrent");
  BencValue root;
  ASSERT_TRUE(bdecode_all(bytes.data(), bytes.size(), &root));
  size_t n = 0;
  const char* announce = dict_get_string(&root, "announce", &n);
  // A missing key gives null, and the null check turns it into an empty string so the comparison
  // fails instead of crashing.
  EXPECT_EQ(std::string(announce ? announce : "", n), "http://127.0.0.1:1/announce");
  const BencValue* info = dict_get_dict(&root, "info");
  ASSERT_NE(info, nullptr);
  const char* name = dict_get_string(info, "name", &n);
  EXPECT_EQ(std::string(name ? name : "", n), "Album");
  const BencValue* files = dict_get_list(info, "files");
  ASSERT_NE(files, nullptr);
  // One entry for each of the two files written under Album.
  EXPECT_EQ(files->count, 2u);
}

// ---- RSS, over the network to a local server ----

class RssFlowTest : public NetworkFlowTest {
 protected:
  void SetUp() override {
    // Used by the add hook whenever the feed supplies no directory.
    g_save_folder = tmp.wfile("downloads");
    RssHooks hooks;
    hooks.http_get = rss_http_get;
    // Adds quietly and hands back the engine's Torrent, looked up under EngineLock; a failed add
    // returns null, and existing is ignored.
    hooks.add_torrent = [](const std::u16string& path, const std::u16string& directory,
                           bool) -> Torrent* {
      TorrentId id{};
      bool existing = false;
      if (!engine_add_torrent_quiet(path, directory.empty() ? g_save_folder : directory, &id,
                                    &existing))
        return nullptr;
      EngineLock lock;
      return find_torrent(id);
    };
    set_rss_hooks(hooks);
  }
  void TearDown() override {
    // Clears the hooks so later tests never call lambdas that point into this fixture.
    set_rss_hooks({});
    NetworkFlowTest::TearDown();
  }

  // Static, because the add hook lambda captures nothing and can reach the folder only through the
  // class.
  static inline std::u16string g_save_folder;
};

TEST_F(RssFlowTest, AFeedShowsItsItemsAndAMatchingFavoriteAddsTheTorrent) {
  test::TorrentSpec spec = movie();
  spec.name = "Harbour Lights S02E05";
  const std::string torrent = test::torrent_bytes(spec);
  std::string feed;
  // Only the feed and hl.torrent are served; everything else, qm.torrent included, gets a 404.
  test::TestHttpServer server([&](const test::HttpServerRequest& r) {
    if (r.target == "/feed.xml")
      return test::HttpServerReply{test::TestHttpServer::reply(200, feed)};
    if (r.target == "/hl.torrent")
      return test::HttpServerReply{test::TestHttpServer::reply(200, torrent)};
    return test::HttpServerReply{test::TestHttpServer::reply(404, "")};
  });
  ASSERT_NE(server.port(), 0);
  // Built after the server starts because the item links need its port; the handler captures feed
  // by reference, so it serves this final string.
  feed =
      "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Shows</title>"
      "<item><title>Harbour Lights S02E05 HDTV</title><link>" +
      server.url("/hl.torrent") +
      "</link></item>"
      "<item><title>Quiet Mountain S01E01</title><link>" +
      server.url("/qm.torrent") + "</link></item></channel></rss>";

  RssState rss;
  // The user-interface tick of the program: finished fetches come back through it.
  QTimer tick;
  // rss_tick runs every 20 ms while the test waits in the event loop.
  QObject::connect(&tick, &QTimer::timeout, [&rss] { rss_tick(rss); });
  tick.start(20);
  RssDialog dialog(nullptr, rss);
  dialog.show();
  QTabBar* tabs = dialog.tabs();
  const auto choose_tab = [tabs](int tab) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
  };

  // "&Add" on Feeds asks for the feed in an input box.
  when_modal([&](QWidget* box) {
    QLineEdit* edit = box->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // The leading blank is typed on purpose; the list check below shows the stored feed without
    // it.
    QTest::keyClicks(edit,
                     QStringLiteral(" Shows|") + QString::fromStdString(server.url("/feed.xml")));
    QTest::keyClick(edit, Qt::Key_Return);
  });
  click(button_titled(dialog.feeds(), ui_qstring(69)));
  // Return in the input box stores the feed at once, before any fetch.
  ASSERT_EQ(rss.feeds.size(), 1u);
  EXPECT_EQ(dialog.feeds()->list()->item(0)->text().toStdString(),
            "Shows|" + server.url("/feed.xml"));

  choose_tab(RssDialog::kReleases);
  RssReleasesPage* releases = dialog.releases();
  ASSERT_NE(releases, nullptr);
  // Both items must be listed after the first fetch, although neither has been acted on.
  ASSERT_TRUE(wait_until([&] { return releases->list()->row_count() == 2; }));
  EXPECT_TRUE(engine_list().empty()) << "nothing matched yet";

  // A favorite for the show: "&Add", its name typed into the editor, enabled, any feed.
  choose_tab(RssDialog::kFavorites);
  RssFavoritesPage* favorites = dialog.favorites();
  ASSERT_NE(favorites, nullptr);
  click(button_titled(favorites, ui_qstring(71)));
  QListWidget* filters = favorites->list();
  // The in-place line edit opened over the new filter's row.
  auto* editor = filters->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr) << "the new filter's name is edited";
  // Ctrl+A selects the default name, so the typed text replaces it.
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, QStringLiteral("Harbour Lights"));
  QTest::keyClick(editor, Qt::Key_Return);
  // The edit is committed from the event loop, so the test waits until the default name is gone.
  ASSERT_TRUE(wait_until([&] {
    return rss.filters.size() == 1 && rss.filters[0].name != u"New Filter";
  }));                                      // committed from the event loop
  // Space toggles the current row's check, which is what makes the filter enabled in the checks
  // below.
  QTest::keyClick(filters, Qt::Key_Space);  // the new filter is the current row
  favorites->feed_list()->setFocus();
  // Home picks the first entry, which is stored as kRssAnyFeed.
  QTest::keyClick(favorites->feed_list(), Qt::Key_Home);  // "(All)"
  // The cleaned name keeps the blank before the episode: the name typed is its prefix.
  click(favorites->prefix_box());
  ASSERT_EQ(rss.filters.size(), 1u);
  EXPECT_EQ(rss.filters[0].name, u"Harbour Lights");
  EXPECT_TRUE(rss.filters[0].enabled);
  EXPECT_EQ(rss.filters[0].feed, kRssAnyFeed);
  EXPECT_TRUE(rss.filters[0].match_prefix);

  // "Update Now": the feed comes again, the favorite matches, the torrent is fetched.
  choose_tab(RssDialog::kReleases);
  click(button_titled(releases, ui_qstring(83)));
  // The update fetches the feed again. Only the first item's title starts with the favorite's
  // name, so exactly one torrent is added.
  ASSERT_TRUE(wait_until([] { return engine_list().size() == 1; }));
  TorrentSnapshot s;
  ASSERT_TRUE(engine_snapshot(engine_list()[0], &s));
  EXPECT_EQ(s.name, u"Harbour Lights S02E05");
  ASSERT_EQ(rss.history.size(), 1u);
  // History records the feed item's title, while the engine shows the name inside the torrent.
  EXPECT_EQ(rss.history[0].name, u"Harbour Lights S02E05 HDTV");
  // Closes the dialog as accepted before rss and the timer go out of scope.
  dialog.done(QDialog::Accepted);
}

}  // namespace
}  // namespace ke
