/*
 * Tests the RSS schedule by replacing its HTTP fetch, torrent add and notify hooks with fakes that
 * record every call in globals. rss_tick starts fetches for feeds that are due. A test then
 * finishes a fetch by passing the id recorded in g_started to rss_fetch_completed, and only the
 * next tick delivers the result. That tick parses the feed, matches items against filters, starts
 * .torrent downloads and adds finished ones. A FakeClock stands in for the time, which drives both
 * the 30-minute period and the history timestamps.
 */
#include "rss/rss_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/logger.h"
#include "platform/fs.h"
#include "session/torrent.h"
#include "tests/support/fake_clock.h"

namespace ke {
namespace {

struct Started {
  std::string url;
  RssFetchId id;
};
// file_existed_in_private_folder records whether reading the .torrent succeeded when the add hook
// was called.
struct Added {
  std::u16string path, directory;
  bool quiet;
  std::string bytes;
  bool file_existed_in_private_folder;
};

// These globals are shared by the hooks and the tests, and SetUp resets them before each test.
std::vector<Started> g_started;
std::vector<Added> g_added;
std::vector<Torrent*> g_notified;
// The single torrent that fake_add hands back, so a test can check the label the schedule set on
// it.
Torrent g_torrent;
bool g_add_fails = false;

bool fake_get(const std::string& url, RssFetchId id) {
  g_started.push_back({url, id});
  return true;
}

// Reads the file during the call, because the schedule deletes the temporary .torrent and its
// folder afterwards.
Torrent* fake_add(const std::u16string& path, const std::u16string& directory, bool quiet) {
  WholeFile f = read_whole_file(path);
  g_added.push_back({path, directory, quiet, f.data, f.ok});
  return g_add_fails ? nullptr : &g_torrent;
}

void fake_notify(Torrent* t) {
  g_notified.push_back(t);
}

// Titles and URLs are pasted in without escaping, so they must not contain XML special characters.
std::string feed_xml(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string s = "<rss version=\"2.0\"><channel><title>t</title>";
  for (const auto& [title, url] : items)
    s += "<item><title>" + title + "</title><enclosure url=\"" + url + "\"/></item>";
  return s + "</channel></rss>";
}

std::u16string last_log() {
  uint32_t n = log_count();
  // n - 1 is the index of the newest line, and an empty log gives an empty string.
  return n ? log_line(n - 1) : std::u16string();
}

class RssSchedule : public ::testing::Test {
 protected:
  void SetUp() override {
    g_started.clear();
    g_added.clear();
    g_notified.clear();
    g_torrent.label.clear();
    g_add_fails = false;
    RssHooks hooks;
    hooks.http_get = fake_get;
    hooks.add_torrent = fake_add;
    hooks.notify = fake_notify;
    set_rss_hooks(hooks);
    // Delivering into a throwaway state clears out fetch results still queued from an earlier test
    // before s sees them.
    RssState drain;
    rss_deliver_fetches(drain);
  }
  // Empty hooks keep later tests from calling into these fakes.
  void TearDown() override { set_rss_hooks({}); }

  // Completes the i-th started fetch with a body (or an error); the next tick delivers it.
  void complete(size_t i, const std::string& body, const char16_t* error = nullptr) {
    // A null error means success, and the body is passed as a pointer and size.
    rss_fetch_completed(g_started[i].id, error, body.data(), body.size());
  }

  test::FakeClock clock{1700000000};
  RssState s;
};

TEST_F(RssSchedule, FetchesEveryEnabledFeedEveryHalfHour) {
  rss_add_feed(s, u"One|http://a/rss?x=1");
  rss_add_feed(s, u"http://b/rss");
  rss_add_feed(s, u"Off|http://c/rss");
  s.feeds[2].enabled = 0;

  // Only two fetches start because the third feed is disabled. The fetch id carries the feed's
  // ident, here 2.
  rss_tick(s);  // the first tick fetches
  ASSERT_EQ(g_started.size(), 2u);
  EXPECT_EQ(g_started[0].url, "http://a/rss?x=1");
  EXPECT_EQ(g_started[1].url, "http://b/rss");
  EXPECT_EQ(g_started[1].id.kind, kRssFetchFeed);
  EXPECT_EQ(g_started[1].id.id, 2u);
  EXPECT_EQ(rss_status_text(s), u"Downloading feeds...");

  complete(0, feed_xml({}));
  complete(1, "", u"HTTP Error 500");
  clock.advance_seconds(1);
  rss_tick(s);
  EXPECT_EQ(s.outstanding, 0u);
  // Both fetches finished one second after the first tick, and 29:59 remaining shows that the
  // period runs from that tick and lasts 30 minutes.
  EXPECT_EQ(rss_status_text(s), u"Next update in 29:59");
  EXPECT_EQ(g_started.size(), 2u);

  clock.advance_seconds(kRssFetchPeriod - 2);
  rss_tick(s);
  EXPECT_EQ(g_started.size(), 2u);
  EXPECT_EQ(rss_status_text(s), u"Next update in 0:01");
  clock.advance_seconds(1);
  // At exactly one period after the first tick, both enabled feeds are fetched again, making 4.
  rss_tick(s);
  EXPECT_EQ(g_started.size(), 4u);

  // The next tick fetches at once, whatever time is left.
  rss_update_now(s);
  rss_tick(s);
  EXPECT_EQ(g_started.size(), 6u);
}

TEST_F(RssSchedule, MatchingItemsAreDownloadedOnceWithTheirFolderAndLabel) {
  rss_add_feed(s, u"One|http://a/rss");
  rss_add_feed(s, u"Two|http://b/rss");
  RssFilter& f = rss_add_filter(s, u"Show ");
  f.enabled = 1;
  f.feed = kRssAnyFeed;
  f.directory = u"/srv/tv";
  f.label = u"TV";
  rss_tick(s);
  ASSERT_EQ(g_started.size(), 2u);

  const std::string doc = feed_xml({{"Show.S01E01.HDTV", "http://t/Show.S01E01.torrent"},
                                    {"Other.S01E01.HDTV", "http://t/other.torrent"}});
  complete(0, doc);
  complete(1, doc);  // the second feed carries the same title
  rss_tick(s);
  ASSERT_EQ(s.feeds[0].items.size(), 2u);
  ASSERT_EQ(s.feeds[1].items.size(), 2u);
  // The first feed's match goes into the history, so the same title in the second feed is skipped.
  // The history timestamp is the fake clock's time.
  ASSERT_EQ(g_started.size(), 3u);  // one download, not two
  EXPECT_EQ(g_started[2].url, "http://t/Show.S01E01.torrent");
  EXPECT_EQ(g_started[2].id.kind, kRssFetchTorrent);
  ASSERT_EQ(s.history.size(), 1u);
  EXPECT_EQ(s.history[0].name, u"Show.S01E01.HDTV");
  EXPECT_EQ(s.history[0].timestamp, 1700000000);
  EXPECT_TRUE(s.history_dirty);

  complete(2, "d8:announce1:xe");
  rss_tick(s);
  ASSERT_EQ(g_added.size(), 1u);
  EXPECT_TRUE(g_added[0].file_existed_in_private_folder);
  EXPECT_EQ(g_added[0].bytes, "d8:announce1:xe");
  // The temporary file is named from the last part of the URL.
  EXPECT_EQ(file_name_of(g_added[0].path), u"Show.S01E01.torrent");
  EXPECT_EQ(g_added[0].directory, u"/srv/tv");
  // Filter downloads are added quietly, into the filter's folder, and get its label and a notify
  // call.
  EXPECT_TRUE(g_added[0].quiet);
  EXPECT_EQ(g_torrent.label, u"TV");
  ASSERT_EQ(g_notified.size(), 1u);
  // The .torrent sat in a folder of its own in the temporary folder; both are gone.
  std::u16string folder = g_added[0].path;
  // parent_of shortens folder in place to the folder that held the .torrent.
  parent_of(folder);
  EXPECT_TRUE(file_name_of(folder).starts_with(u"ket-"));
  EXPECT_FALSE(file_exists(g_added[0].path));
  FsStat st;
  // A nonzero result means the folder no longer exists.
  EXPECT_NE(fs_stat(folder, &st), 0);

  // The next scheduled fetch brings the same items: nothing more is downloaded.
  clock.advance_seconds(kRssFetchPeriod);
  // The titles are already in the history, so refetching the same items starts no downloads.
  rss_tick(s);
  ASSERT_EQ(g_started.size(), 5u);
  complete(3, doc);
  complete(4, doc);
  rss_tick(s);
  EXPECT_EQ(g_started.size(), 5u);
}

TEST_F(RssSchedule, FailuresChangeNothingAndAreLogged) {
  rss_add_feed(s, u"http://a/rss");
  RssFilter& f = rss_add_filter(s, u"Show ");
  f.enabled = 1;
  f.feed = kRssAnyFeed;
  rss_tick(s);
  complete(0, feed_xml({{"Show.S01E01", "http://t/1.torrent"}, {"Nope", "http://t/2"}}));
  rss_tick(s);
  ASSERT_EQ(s.feeds[0].items.size(), 2u);
  ASSERT_EQ(g_started.size(), 2u);

  // A failed download is logged, not added; its title stays in the history.
  complete(1, "<html>404</html>", u"HTTP Error 404");
  // The title went into the history when the download started, so a failure does not free it for
  // another try.
  rss_tick(s);
  EXPECT_TRUE(g_added.empty());
  EXPECT_NE(last_log().find(u"RSS: Unable to add torrent: HTTP Error 404"), std::u16string::npos);
  EXPECT_TRUE(rss_in_history(s, u"Show.S01E01"));

  // A failed feed fetch and a refused document keep the items of the last good fetch.
  rss_update_now(s);
  rss_tick(s);
  complete(2, "", u"HTTP Error 503");
  rss_tick(s);
  EXPECT_EQ(s.feeds[0].items.size(), 2u);
  rss_update_now(s);
  rss_tick(s);
  // A document that declares an entity is refused and logged, and the items from the last good
  // fetch stay.
  complete(3, "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><rss/>");
  rss_tick(s);
  EXPECT_EQ(s.feeds[0].items.size(), 2u);
  EXPECT_NE(last_log().find(u"refused"), std::u16string::npos);

  // A feed deleted while its fetch ran: the document is dropped.
  rss_update_now(s);
  rss_tick(s);
  // The result for a deleted feed is dropped and starts nothing, and outstanding still returns to
  // 0.
  rss_delete_feed(s, 0);
  complete(4, feed_xml({{"Show.S01E02", "http://t/3"}}));
  rss_tick(s);
  EXPECT_EQ(g_started.size(), 5u);
  EXPECT_EQ(s.outstanding, 0u);
}

// A download the user asks for enters the history as soon as it starts. It is not quiet, gets no
// folder or label, and sends no notify. Its URL ends in '/', so the temporary name falls back to
// "~ket".
TEST_F(RssSchedule, UserDownloadsAddTheNormalWayWithoutLabel) {
  RssItem item;
  item.title = u"Some.Release";
  item.url = "http://t/dir/";
  rss_download_item(s, item, nullptr);
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_TRUE(rss_in_history(s, u"Some.Release"));
  complete(0, "d1:ai1ee");
  rss_tick(s);
  ASSERT_EQ(g_added.size(), 1u);
  EXPECT_FALSE(g_added[0].quiet);
  EXPECT_EQ(g_added[0].directory, u"");
  EXPECT_EQ(file_name_of(g_added[0].path), u"~ket");
  EXPECT_TRUE(g_notified.empty());
}

// The last path segment is kept, minus characters such as '?', ':', '*' and '\'. So
// "get.php?id=5:6*\" becomes "get.phpid=56". An empty segment, "..", or text with no '/' gives
// "~ket", and long names are cut to 200 characters.
TEST(RssTempName, FromTheUrl) {
  EXPECT_EQ(rss_temp_file_name("http://t/a/Show.S01E01.torrent"), u"Show.S01E01.torrent");
  EXPECT_EQ(rss_temp_file_name("http://t/get.php?id=5:6*\\"), u"get.phpid=56");
  EXPECT_EQ(rss_temp_file_name("http://t/x/"), u"~ket");
  EXPECT_EQ(rss_temp_file_name("http://t/.."), u"~ket");
  EXPECT_EQ(rss_temp_file_name("nothing"), u"~ket");
  EXPECT_EQ(rss_temp_file_name("http://t/" + std::string(300, 'a')).size(), 200u);
}

}  // namespace
}  // namespace ke
