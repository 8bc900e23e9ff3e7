// The downloader end to end over loopback: feeds served by a local HTTP server (plain, gzip,
// with enclosures, malformed), fetched by the engine's HTTP client, matched, and their
// .torrent files fetched and added once, with folder and label, also after a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bencode/bencode.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "rss/rss.h"
#include "rss/rss_schedule.h"
#include "session/metainfo.h"
#include "session/torrent.h"
#include "tests/net/loop_fixture.h"
#include "tests/rss/feed_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace ke {
namespace {

using test::HttpServerReply;
using test::HttpServerRequest;
using test::TestHttpServer;

struct AddedTorrent {
  std::unique_ptr<Torrent> torrent;
  std::u16string directory;
  bool quiet;
};
std::vector<AddedTorrent> g_added;

// Stands in for the session's quiet add: reads the file as the session would.
Torrent* load_and_keep(const std::u16string& path, const std::u16string& directory, bool quiet) {
  std::unique_ptr<Torrent> t = load_torrent_file(path);
  if (!t) return nullptr;
  g_added.push_back({std::move(t), directory, quiet});
  return g_added.back().torrent.get();
}

class RssFetch : public test::LoopTest {
 protected:
  void SetUp() override {
    test::LoopTest::SetUp();
    g_added.clear();
    RssHooks hooks;
    hooks.http_get = rss_http_get;
    hooks.add_torrent = load_and_keep;
    set_rss_hooks(hooks);
  }
  void TearDown() override {
    set_rss_hooks({});
    g_added.clear();
    test::LoopTest::TearDown();
  }

  // Ticks until every fetch and download has finished.
  void run_fetches(RssState& s) {
    ASSERT_TRUE(run_until(
        [&] {
          rss_tick(s);
          return s.outstanding == 0 && s.downloads.empty();
        },
        3000));
  }

  std::vector<std::string> torrent_requests() const {
    std::vector<std::string> out;
    for (const HttpServerRequest& r : server_.requests())
      if (r.target.starts_with("/t/")) out.push_back(r.target);
    return out;
  }

  test::FakeClock clock_{1700000000};
  test::TempDir tmp_;
  TestHttpServer server_{
      [this](const HttpServerRequest& r) { return test::serve_feed_fixtures(r, server_.port()); }};
};

TEST_F(RssFetch, AddsExactlyTheMatchingTorrentsOnceAcrossARestart) {
  ASSERT_NE(server_.port(), 0);
  RssState s;
  rss_add_feed(s, u"Plain|" + u16(server_.url("/plain.xml")));
  rss_add_feed(s, u16(server_.url("/gzip.xml")));
  uint32_t docs = rss_add_feed(s, u"Docs|" + u16(server_.url("/enclosures.xml")));
  rss_add_feed(s, u"Broken|" + u16(server_.url("/malformed.xml")));

  RssFilter& show = rss_add_filter(s, u"show ");
  show.enabled = 1;
  show.feed = kRssAnyFeed;
  show.directory = tmp_.wfile("shows");
  show.label = u"TV";
  RssFilter& doc = rss_add_filter(s, u"Documentary ");
  doc.enabled = 1;
  doc.feed = int32_t(docs);
  doc.quality = 1 << (3 - 1);  // DVDRip
  doc.episode_filter = 1;
  doc.episode_filter2 = u"2x1-3";
  doc.directory = tmp_.wfile("docs");
  doc.label = u"Docs";
  rss_add_filter(s, u"Other Show ");  // made by hand: disabled, so Other.Show never comes

  run_fetches(s);
  EXPECT_EQ(s.feeds[0].items.size(), 3u);
  EXPECT_EQ(s.feeds[1].items.size(), 2u);  // unpacked from gzip
  EXPECT_EQ(s.feeds[2].items.size(), 3u);
  EXPECT_TRUE(s.feeds[3].items.empty());  // nothing usable in the broken one
  EXPECT_EQ(s.feeds[2].items[0].url,
            server_.url("/t/doc-s02e01.torrent"));  // the enclosure, not the page

  // Show S01E01 to E03 (E02 from the first feed that carried it) and one documentary.
  std::vector<std::string> names;
  for (const AddedTorrent& a : g_added) {
    EXPECT_TRUE(a.quiet);
    const std::u16string& dir = a.directory;
    std::string name = wide_to_utf8(a.torrent->storage->name);
    names.push_back(name);
    if (name.starts_with("show"))
      EXPECT_EQ(dir, tmp_.wfile("shows")) << name;
    else
      EXPECT_EQ(dir, tmp_.wfile("docs")) << name;
    EXPECT_EQ(a.torrent->label, name.starts_with("show") ? u"TV" : u"Docs") << name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"doc-s02e01", "show-s01e01", "show-s01e02", "show-s01e03"}));
  EXPECT_EQ(torrent_requests().size(), 4u);
  EXPECT_EQ(s.history.size(), 4u);

  // Restart: the state goes through rss.dat, the first tick fetches every feed again, and
  // nothing is added twice.
  std::u16string dat = tmp_.wfile("rss.dat");
  ASSERT_TRUE(rss_save(s, dat, false));
  RssState again;
  rss_load(again, dat);
  clock_.advance_seconds(60);
  run_fetches(again);
  EXPECT_EQ(again.feeds[0].items.size(), 3u);
  EXPECT_EQ(g_added.size(), 4u);
  EXPECT_EQ(torrent_requests().size(), 4u);
  EXPECT_EQ(again.history.size(), 4u);
}

}  // namespace
}  // namespace ke
