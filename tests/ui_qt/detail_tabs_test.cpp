/*
 * Checks the detail tab widget and its pages against an engine running without a network. Each
 * page is checked through what it shows and through what its commands change in the engine, the
 * clipboard or the log. The fixture writes the data for two torrents into the temp folder, adds
 * both as checked torrents, and then shows a DetailTabs. show<Page> makes a tab current and casts
 * the page it yields, and the tests drive pages through run_command rather than clicks. The peer
 * flag test stands alone; it sets the global resolve option and puts the old value back at the
 * end.
 */
#include "ui/qt/details/detail_tabs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <thread>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "net/country.h"
#include "peer/client_id.h"
#include "peer/peer_connection.h"
#include "session/settings.h"
#include "ui/qt/details/flag_images.h"
#include "ui/detail_files.h"
#include "ui/detail_general.h"
#include "ui/detail_logger.h"
#include "ui/detail_peers.h"
#include "ui/qt/details/files_page.h"
#include "ui/qt/details/general_page.h"
#include "ui/qt/details/logger_page.h"
#include "ui/qt/details/peers_page.h"
#include "ui/qt/toolkit/list_view.h"
#include "tests/session/detail_torrent.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

using test::DetailTorrent;

// A peer whose host name or country number maps to a country shows that country's flag:
// the picture at the index the lookup gives is the right drawing.
TEST(PeerFlags, PeerThatMapsToACountryShowsItsFlag) {
  // A pixel position in the 16x11 rendering of the flag, with the colour expected there.
  struct Probe {
    int x, y;
    QRgb colour;
  };
  // When host is the empty string, the name lookup is marked failed, so only the country number
  // can decide the flag.
  struct Case {
    const char* host;  // decides when country is kCountryFromName
    int16_t country;
    std::vector<Probe> probes;
  };
  // Two cases resolve through the host name and one through the country number; each names pixels
  // that must come out close to the listed colour.
  const Case cases[] = {
      {"dsl-10-1-2-3.example.de", kCountryFromName, {{8, 1, 0x000000}, {8, 9, 0xffce00}}},
      {"", 392, {{8, 5, 0xbc002d}, {1, 1, 0xffffff}}},  // Japan by number
      {"box.example.fr", kCountryFromName, {{2, 5, 0x0055a4}, {13, 5, 0xef4135}}},
  };
  // g_settings is global, so the old value is kept here and restored after the loop for the tests
  // that follow; with the option off no flag is drawn (see the check near the end).
  const int resolve = g_settings.resolve_peerips;
  g_settings.resolve_peerips = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    PeerName name;
    name.host = c.host;
    // Tests only the first character, so an empty host gives kFailed and any other host gives
    // kKnown.
    name.host_state = *c.host ? HostState::kKnown : HostState::kFailed;
    name.country_state = c.country;
    PeerSnapshot peer;
    peer.flag = peer_flag(name, true);
    const QIcon icon = peer_flag_icon(peer);
    ASSERT_FALSE(icon.isNull());
    // Asking for the pixmap at a device pixel ratio of 1.0 makes the probe coordinates plain image
    // pixels whatever the screen scale.
    const QImage image = icon.pixmap(QSize(16, 11), 1.0).toImage();
    for (const Probe& p : c.probes) {
      const QColor got = image.pixelColor(p.x, p.y), want = QColor::fromRgb(p.colour);
      // The summed channel difference must stay under 40, which allows small scaling drift; got
      // (250,200,0) against want (255,206,0) gives 5+6+0 = 11 and passes.
      EXPECT_LT(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                    std::abs(got.blue() - want.blue()),
                40)
          << p.x << "," << p.y << " is " << got.name().toStdString();
    }
  }
  PeerSnapshot none;  // no country: no flag
  EXPECT_TRUE(peer_flag_icon(none).isNull());
  PeerSnapshot german;
  // The flag is set from the host here, yet the check below still expects no icon, because the
  // setting is switched off first.
  german.flag = flag_by_host("example.de");
  g_settings.resolve_peerips = 0;  // addresses not resolved: no flag
  EXPECT_TRUE(peer_flag_icon(german).isNull());
  g_settings.resolve_peerips = resolve;
}

// Each test gets a fresh engine with two checked torrents and a shown tab widget of 700x300.
class DetailTabsTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    EngineConfig config;
    config.network = false;
    std::u16string error;
    ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
    set_.write(tmp, 55000);  // piece 3 fails
    other_.write(tmp);
    // The files are written before the torrents are added checked, so the check reads the data
    // already on disk.
    set_id_ = set_.add_checked(tmp);
    other_id_ = other_.add_checked(tmp);
    tabs_ = std::make_unique<DetailTabs>();
    tabs_->resize(700, 300);
    // The widget is shown because only visible pages refresh; the switching test relies on this.
    tabs_->show();
  }
  void TearDown() override {
    // Tears down in the reverse order of SetUp: the widgets go before the engine stops.
    tabs_.reset();
    engine_stop();
  }

  // Making a tab current is what creates its page. A page of another type yields null and records
  // a failure without ending the test.
  template <class Page>
  Page* show(int tab) {
    tabs_->setCurrentIndex(tab);
    auto* page = dynamic_cast<Page*>(tabs_->page(tab));
    EXPECT_NE(page, nullptr);
    return page;
  }

  DetailTorrent set_;
  DetailTorrent other_{"other", {{"x.bin", 5000}}};
  TorrentId set_id_{};
  TorrentId other_id_{};
  std::unique_ptr<DetailTabs> tabs_;
};

TEST_F(DetailTabsTest, PagesAreMadeWhenFirstShown) {
  ASSERT_EQ(tabs_->count(), 6) << "the seventh tab only when a translation names it";
  EXPECT_EQ(tabs_->tabText(kTabLogger), QStringLiteral("Logger"));
  EXPECT_NE(tabs_->page(kTabGeneral), nullptr);
  // The files page does not exist until its tab is first made current.
  EXPECT_EQ(tabs_->page(kTabFiles), nullptr);
  FilesPage* files = show<FilesPage>(kTabFiles);
  ASSERT_NE(files, nullptr);
  tabs_->setCurrentIndex(kTabGeneral);
  EXPECT_EQ(tabs_->page(kTabFiles), files) << "kept afterwards";
}

TEST_F(DetailTabsTest, FilePrioritiesChangeTheEngine) {
  tabs_->set_torrent(set_id_);
  FilesPage* page = show<FilesPage>(kTabFiles);
  ASSERT_EQ(page->rows().size(), 3u);
  EXPECT_EQ(page->list()->descriptor().cell_text(1, kFilePriority), QStringLiteral("normal"));

  // Skipping b and c leaves no wanted piece missing: the torrent is complete.
  const size_t skip[] = {1, 2};
  // Takes record indices, so 1 and 2 are b and c in the torrent's file order.
  page->list()->select_records(skip);
  page->run_command(kFileSkip);
  std::vector<FileDetail> files;
  ASSERT_TRUE(engine_file_details(set_id_, &files));
  // The engine level reads 2 for normal, 0 for skip, and 3 after kFileHigh further down.
  EXPECT_EQ(files[0].level, 2);
  EXPECT_EQ(files[1].level, 0);
  EXPECT_EQ(files[2].level, 0);
  TorrentSnapshot s;
  ASSERT_TRUE(engine_snapshot(set_id_, &s));
  EXPECT_TRUE(s.complete);
  EXPECT_EQ(page->list()->descriptor().cell_text(2, kFilePriority), QStringLiteral("skip"))
      << "the page shows the new priority at once";
  EXPECT_EQ(page->list()->selected_rows().size(), 2u) << "the selection stays";

  const size_t first[] = {0};
  page->list()->select_records(first);
  page->run_command(kFileHigh);
  ASSERT_TRUE(engine_file_details(set_id_, &files));
  EXPECT_EQ(files[0].level, 3);
  EXPECT_EQ(files[1].level, 0);
}

TEST_F(DetailTabsTest, OpeningFilesUsesTheDiskPaths) {
  tabs_->set_torrent(set_id_);
  FilesPage* page = show<FilesPage>(kTabFiles);
  std::vector<std::u16string> opened;
  // The opener is replaced so that paths are recorded instead of launched; returning true reports
  // the open as successful.
  page->set_opener([&](const std::u16string& p) {
    opened.push_back(p);
    return true;
  });
  const size_t both[] = {0, 2};
  page->list()->select_records(both);
  page->run_command(kFileOpen);
  // One full disk path under the torrent's folder for each selected record, in selection order.
  EXPECT_EQ(opened, (std::vector<std::u16string>{tmp.wfile("set/a.bin"), tmp.wfile("set/c.bin")}));
}

TEST_F(DetailTabsTest, SwitchingTorrentsEmptiesAndRefillsThePages) {
  tabs_->set_torrent(set_id_);
  auto* general = dynamic_cast<GeneralPage*>(tabs_->page(kTabGeneral));
  ASSERT_NE(general, nullptr);
  EXPECT_EQ(general->texts()[kGenSaveAs], tmp.wfile("set"));
  FilesPage* files = show<FilesPage>(kTabFiles);
  EXPECT_EQ(files->rows().size(), 3u);

  tabs_->set_torrent(std::nullopt);
  // The files page is current, so clearing the torrent empties it at once.
  EXPECT_TRUE(files->rows().empty());
  EXPECT_EQ(files->list()->row_count(), 0u);
  EXPECT_EQ(general->texts()[kGenSaveAs], tmp.wfile("set")) << "hidden pages do not refresh";

  tabs_->set_torrent(other_id_);
  ASSERT_EQ(files->rows().size(), 1u);
  EXPECT_EQ(files->list()->descriptor().cell_text(0, kFileName), QStringLiteral("x.bin"));
  tabs_->setCurrentIndex(kTabGeneral);
  EXPECT_EQ(general->texts()[kGenSaveAs], tmp.wfile("other")) << "refreshed when shown";
  tabs_->set_torrent(std::nullopt);
  // The general page is current now, so clearing the torrent blanks its text straight away.
  EXPECT_TRUE(general->texts()[kGenSaveAs].empty());
}

TEST_F(DetailTabsTest, PeersMenuCopiesTheKnownPeers) {
  // The address is a 32-bit number whose high byte comes first in the text: 0x7F000002 is copied
  // out as 127.0.0.2.
  ASSERT_TRUE(engine_add_peer(set_id_, 0x7F000002, 6881));
  ASSERT_TRUE(engine_add_peer(set_id_, 0x0A000001, 51413));
  tabs_->set_torrent(set_id_);
  PeersPage* page = show<PeersPage>(kTabPeers);
  EXPECT_TRUE(page->rows().empty()) << "known peers without a connection are no rows";
  page->run_command(kPeersCopyList);
  // Each peer ends with CRLF, in the order the peers were added.
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("127.0.0.2:6881\r\n10.0.0.1:51413\r\n"));
  page->run_command(kPeersLogTraffic);
  // Starts at a value other than zero, so the check proves the call overwrote it.
  uint32_t ip = 1;
  EXPECT_EQ(engine_peer_log_mask(&ip), kPeerLogAll);
  EXPECT_EQ(ip, 0u) << "no selection: every peer";
  // The peer log setting is engine-wide; switching it off keeps later tests from starting with
  // traffic logging on.
  engine_set_peer_log(0, 0);
}

// Waits (bounded) until the logger page shows `rows` lines.
bool wait_rows(ListView* list, size_t rows) {
  // Up to 200 waits of 10 ms, about two seconds in all. The waits run the event loop, which is how
  // lines logged on other threads reach the page.
  for (int i = 0; i < 200 && list->row_count() != rows; ++i) QTest::qWait(10);
  return list->row_count() == rows;
}

TEST_F(DetailTabsTest, LoggerShowsLinesLoggedFromAnotherThread) {
  log_clear();
  LoggerPage* page = show<LoggerPage>(kTabLogger);
  ListView* list = page->list();
  // The lines are logged off the GUI thread, and the join only ensures they were logged, not that
  // the page has them yet.
  std::thread writer([] {
    for (int i = 0; i < 60; ++i) log(u"line %d from the network", i);
  });
  writer.join();
  ASSERT_TRUE(wait_rows(list, 60));
  // endsWith leaves room for whatever the page puts in front of the message.
  EXPECT_TRUE(list->descriptor().cell_text(59, 0).endsWith(QStringLiteral("line 59 from the network")));
  QScrollBar* bar = list->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum()) << "following the newest line";

  // Scrolled up, a new line does not move the view.
  bar->setValue(0);
  std::thread([] { log(u"one more"); }).join();
  ASSERT_TRUE(wait_rows(list, 61));
  EXPECT_EQ(bar->value(), 0);
  // Back at the end, the view follows again.
  bar->setValue(bar->maximum());
  std::thread([] { log(u"and another"); }).join();
  ASSERT_TRUE(wait_rows(list, 62));
  EXPECT_EQ(bar->value(), bar->maximum());

  // A full ring: the oldest lines go, the page still shows 512 with the newest last.
  std::thread([] {
    for (int i = 0; i < 600; ++i) log(u"filler %d", i);
  }).join();
  // By now 62 + 600 = 662 lines have been logged, more than kLogLines, so only the last kLogLines
  // remain and the newest is filler 599.
  ASSERT_TRUE(wait_rows(list, kLogLines));
  EXPECT_TRUE(list->descriptor().cell_text(kLogLines - 1, 0).endsWith(QStringLiteral("filler 599")));

  // The same command toggles: the first call turns peer traffic logging on and the second turns it
  // off.
  page->run_command(kLoggerPeerTraffic);
  EXPECT_TRUE(peer_traffic_on(engine_peer_log_mask()));
  page->run_command(kLoggerPeerTraffic);
  EXPECT_EQ(engine_peer_log_mask(), 0u);
  page->run_command(kLoggerClear);
  EXPECT_EQ(list->row_count(), 0u);
}

}  // namespace
}  // namespace ke
