// The RSS downloader driven through the instance socket: the payloads of the RSS requests,
// and a headless instance that follows feeds served on loopback (plain, gzip, with
// enclosures, malformed), set up with kestrune-remote, across a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "app/automation.h"
#include "bencode/bencode.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "session/control_socket.h"
#include "tests/app/program_instance.h"
#include "tests/interop/interop_util.h"
#include "tests/rss/feed_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace ke::test {
namespace {

using namespace std::chrono_literals;
using app::rss_filter_from_request;

// Joining puts the four fields one per line; splitting takes back only text of exactly four
// fields, so three newlines are needed even when the last three fields are empty.
TEST(RssFilterText, JoinsAndSplitsFourFields) {
  std::string text;
  ASSERT_TRUE(join_rss_filter_text({"Show", "1x2-3", "HDTV,PDTV", "TV"}, &text));
  EXPECT_EQ(text, "Show\n1x2-3\nHDTV,PDTV\nTV");
  RssFilterText back;
  ASSERT_TRUE(split_rss_filter_text(text, &back));
  EXPECT_EQ(back.name, "Show");
  EXPECT_EQ(back.label, "TV");
  ASSERT_TRUE(split_rss_filter_text("Show\n\n\n", &back));
  EXPECT_EQ(back.episodes + back.quality + back.label, "");

  // Join refuses a field that holds a newline, since it would shift every later field on split,
  // and a field of 257 characters.
  EXPECT_FALSE(join_rss_filter_text({"Sh\now", "", "", ""}, &text));
  EXPECT_FALSE(join_rss_filter_text({std::string(257, 'a'), "", "", ""}, &text));
  for (const char* bad : {"Show", "Show\n1x2\nHDTV", "a\nb\nc\nd\ne"})
    EXPECT_FALSE(split_rss_filter_text(bad, &back)) << bad;
}

// rss_filter_from_request reads text_a as name, episodes, quality and label, text_b as the folder
// and argument as the feed ident. A bad value gives kAutoInvalid, while a payload without four
// fields gives kAutoUnknown. Qualities are case-insensitive bit flags: "hdtv" gives 1, and
// "HDTV,PDTV,DVDRip" gives 1|4|64.
TEST(RssFilterRequest, TableOfPayloads) {
  RssState state;
  // The first feed gets ident 1, so arguments 2 and 0 name no feed.
  rss_add_feed(state, u"Feed|http://x/rss");  // ident 1
  struct Case {
    const char* text_a;
    int32_t feed;
    int32_t result;
    int32_t quality = kRssAnyQuality;
    uint8_t episode_filter = 0;
  };
  const Case cases[] = {
      {"Show\n\n\n", -1, kAutoOk, kRssAnyQuality, 0},
      {"Show\nS01E05\nhdtv\nTV", 1, kAutoOk, 1, 1},
      {"Show\n1x12-14\nHDTV,PDTV,DVDRip\n", -1, kAutoOk, 1 | 4 | 64, 1},
      {"\n\n\n", -1, kAutoInvalid},             // no name
      {"Show\nlater\n\n", -1, kAutoInvalid},    // not an episode specification
      {"Show\n1x14-12\n\n", -1, kAutoInvalid},  // a range running backwards
      {"Show\n\nBluRay\n", -1, kAutoInvalid},   // no such quality
      {"Show\n\nHDTV,\n", -1, kAutoInvalid},
      {"Show\n\n\n", 2, kAutoInvalid},  // no such feed
      {"Show\n\n\n", 0, kAutoInvalid},
      {"Show\n\n", -1, kAutoUnknown},  // three fields
  };
  for (const Case& c : cases) {
    AutomationRequest q;
    q.command = kAutoRssAddFilter;
    q.text_a = c.text_a;
    q.text_b = "/srv/tv";
    q.argument = c.feed;
    RssFilter f;
    ASSERT_EQ(rss_filter_from_request(q, state, &f), c.result) << c.text_a << " " << c.feed;
    // Only accepted payloads fill the filter, so refused cases check nothing more.
    if (c.result != kAutoOk) continue;
    EXPECT_EQ(f.enabled, 1);
    // The stored name gets a trailing space: "Show" becomes "Show ".
    EXPECT_EQ(f.name, u"Show ");
    EXPECT_EQ(f.directory, u"/srv/tv");
    EXPECT_EQ(f.feed, c.feed);
    EXPECT_EQ(f.quality, c.quality) << c.text_a;
    EXPECT_EQ(f.episode_filter, c.episode_filter) << c.text_a;
  }
}

// With nothing stored, both replies are a single NUL byte.
TEST(RssReplies, ListAndHistoryLines) {
  RssState s;
  EXPECT_EQ(app::rss_list_reply(s), std::string(1, '\0'));
  EXPECT_EQ(app::rss_history_reply(s), std::string(1, '\0'));
  rss_add_feed(s, u"Tab\tbed|http://x/a");
  rss_add_feed(s, u"http://x/b");
  RssFilter& f = rss_add_filter(s, u"Show ");
  f.feed = kRssAnyFeed;
  f.quality = 1 | 64;
  f.episode_filter = 1;
  f.episode_filter2 = u"1x2";
  f.label = u"TV";
  rss_add_filter(s, u"Other ").feed = 2;
  // A feed line is ident, name, URL and item count. The tab inside "Tab\tbed" is dropped, and a
  // feed added without "name|" has an empty name. A filter line is ident, name, feed or "any",
  // quality names or "any", episodes, folder and label; quality 1|64 reads back as "HDTV,PDTV".
  EXPECT_EQ(app::rss_list_reply(s),
            "feed\t1\tTabbed\thttp://x/a\t0\n"
            "feed\t2\t\thttp://x/b\t0\n"
            "filter\t1\tShow \tany\tHDTV,PDTV\t1x2\t\tTV\n"
            "filter\t2\tOther \t2\tany\t\t\t\n");
  // A history line is the time, a tab and the title; the title's own trailing newline makes no
  // second line.
  rss_add_history(s, u"Show.S01E02\n", 1700000000);
  EXPECT_EQ(app::rss_history_reply(s), "1700000000\tShow.S01E02\n");
}

// ---- The program ----

constexpr int kExitBoundSeconds = 15;

// Runs the real program against a loopback HTTP server that serves the feed fixtures and the
// torrents they point to, with a private config folder.
class RssRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server_.port(), 0);
    ASSERT_EQ(mkdir(dir_.file("cfg").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.file("cfg/kestrune").c_str(), 0700), 0);
    dir_.write("cfg/kestrune/settings.dat", "d9:bind_porti0e11:net.bind_ip9:127.0.0.14:upnpi0ee");
  }

  // Drives the instance through kestrune-remote on the automation socket inside the test's own
  // config folder; each call is bounded at 60 seconds.
  RunResult remote(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kestrune_tool("kestrune-remote"), "--socket",
                                     dir_.file("cfg/kestrune/") + kAutomationSocketName};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, 60);
  }

  // The listed torrents' names, once `count` are listed (or what is there after 20 s).
  std::vector<std::string> names_once(size_t count) {
    std::vector<std::string> names;
    // Up to 200 polls of 100 ms each gives the 20 seconds. Names are cut from the JSON text
    // between `"name": "` and the next quote, so a name holding a quote would be cut short.
    for (int i = 0; i < 200; ++i) {
      names.clear();
      const std::string json = remote({"--json", "list"}).out;
      for (size_t at = 0; (at = json.find("\"name\": \"", at)) != std::string::npos;) {
        // 9 is the length of the `"name": "` marker.
        at += 9;
        names.push_back(json.substr(at, json.find('"', at) - at));
      }
      if (names.size() >= count) break;
      std::this_thread::sleep_for(100ms);
    }
    // Sorted so the result compares with a sorted expectation whatever the add order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // resume.dat as written at exit: each torrent's name -> {data path, label}.
  std::map<std::string, std::pair<std::string, std::string>> saved_torrents() {
    std::map<std::string, std::pair<std::string, std::string>> out;
    const std::string text = dir_.read("cfg/kestrune/resume.dat");
    BencValue top;
    // A missing or undecodable resume.dat yields an empty map rather than a failure.
    if (!bdecode_all(text.data(), text.size(), &top) || !top.is_dict()) return out;
    for (size_t i = 0; i < top.count; ++i) {
      const BencValue& e = top.entries[i].value;
      const char* path = e.is_dict() ? dict_get_string(&e, "path") : nullptr;
      if (!path) continue;
      const char* label = dict_get_string(&e, "label");
      const std::string p = path;
      // Keyed by the last path component. With the filter folders used here, that is the torrent's
      // name.
      out[p.substr(p.rfind('/') + 1)] = {p, label ? label : ""};
    }
    return out;
  }

  // Torrent downloads are served under /t/; every other request counts as a feed fetch.
  size_t torrent_requests() const {
    const auto requests = server_.requests();
    return size_t(std::count_if(requests.begin(), requests.end(), [](const HttpServerRequest& r) {
      return r.target.starts_with("/t/");
    }));
  }

  TempDir dir_;
  // The handler passes the server's own port so that the fixtures' links point back at this
  // server.
  TestHttpServer server_{
      [this](const HttpServerRequest& r) { return serve_feed_fixtures(r, server_.port()); }};
};

TEST_F(RssRemoteTest, FollowsFeedsAndAddsEachMatchOnceAcrossARestart) {
  const std::vector<std::string> expected = {"doc-s02e01", "doc-s02e02", "show-s01e01",
                                             "show-s01e02", "show-s01e03"};
  {
    Instance app(dir_.file("cfg"), {"/AUTOMATION"});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    EXPECT_EQ(remote({"rss", "list"}).out, "");
    // Feeds get idents 1 to 4 in the order they are added, and each add prints its ident.
    EXPECT_EQ(remote({"rss", "add", "Plain", server_.url("/plain.xml")}).out, "1\n");
    EXPECT_EQ(remote({"rss", "add", "", server_.url("/gzip.xml")}).out, "2\n");
    EXPECT_EQ(remote({"rss", "add", "Docs", server_.url("/enclosures.xml")}).out, "3\n");
    EXPECT_EQ(remote({"rss", "add", "Broken", server_.url("/malformed.xml")}).out, "4\n");

    // Refused values and usage errors leave no filter behind.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--episodes", "soon"},
                                                {"--quality", "BluRay"},
                                                {"--feed", "9"}}) {
      std::vector<std::string> args = {"rss", "filter", "add", "Show"};
      args.insert(args.end(), bad.begin(), bad.end());
      const RunResult r = remote(args);
      // Exit status 1 with "refused a value" marks a value the instance rejected. Usage errors
      // caught by the tool itself exit with 64.
      EXPECT_EQ(r.status, 1) << bad[0];
      EXPECT_NE(r.err.find("refused a value"), std::string::npos) << r.err;
    }
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"rss", "filter", "add"},
                                                {"rss", "filter", "add", "A", "B"},
                                                {"rss", "filter", "add", "A", "--feed", "x"},
                                                {"rss", "filter", "add", "A", "--dir"},
                                                {"rss", "add", "A"},
                                                {"rss", "bogus"},
                                                {"rss", "history", "x"}})
      EXPECT_EQ(remote(bad).status, 64) << bad.back();
    // Feed adds travel as "name|url", so a name holding '|' is refused.
    EXPECT_EQ(remote({"rss", "add", "A|B", "http://x/"}).status, 1);

    // Any HDTV release of "Show" from any feed; episodes 1-3 of season 2 of the documentary
    // from its own feed only.
    RunResult r = remote({"rss", "filter", "add", "Show", "--quality", "HDTV", "--dir",
                          dir_.file("shows"), "--label", "TV"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(remote({"rss", "filter", "add", "Documentary", "--episodes", "S02E01-E03", "--feed",
                      "3", "--dir", dir_.file("docs"), "--label", "Docs"})
                  .out,
              "2\n");
    // The first tick may have fetched a feed already: item counts are left out.
    const std::string list = remote({"rss", "list"}).out;
    for (const std::string& line :
         {"feed\t1\tPlain\t" + server_.url("/plain.xml") + "\t",
          "\nfeed\t2\t\t" + server_.url("/gzip.xml") + "\t",
          "\nfeed\t3\tDocs\t" + server_.url("/enclosures.xml") + "\t",
          "\nfeed\t4\tBroken\t" + server_.url("/malformed.xml") + "\t",
          "\nfilter\t1\tShow \tany\tHDTV\t\t" + dir_.file("shows") + "\tTV\n" +
              "filter\t2\tDocumentary \t3\tany\tS02E01-E03\t" + dir_.file("docs") + "\tDocs\n"})
      EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;
    // Saved at once: rss.dat already holds both filters.
    EXPECT_NE(dir_.read("cfg/kestrune/rss.dat").find("Documentary"), std::string::npos);

    // names_once then waits until the five expected torrents are listed, or until its 20 seconds
    // run out.
    ASSERT_EQ(remote({"rss", "update"}).status, 0);
    // Show E01-E03 (E02 from whichever feed delivered it first: the same title comes once)
    // and documentary E01 and E02; E05 is out of range, Other.Show is another show.
    std::vector<std::string> names = names_once(expected.size());
    // The same show title may come first from another feed as its mirror torrent; renaming it lets
    // either order pass.
    if (std::find(names.begin(), names.end(), "show-s01e02-mirror") != names.end()) {
      names.erase(std::find(names.begin(), names.end(), "show-s01e02-mirror"));
      names.push_back("show-s01e02");
      std::sort(names.begin(), names.end());
    }
    EXPECT_EQ(names, expected) << app.err();
    // One download per listed torrent shows that no title was fetched twice.
    EXPECT_EQ(torrent_requests(), expected.size());
    r = remote({"rss", "history"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
    EXPECT_NE(r.out.find("\tDocumentary.S02E02.HDTV.XviD-GRP\n"), std::string::npos) << r.out;
    // After the fetch, the plain feed's item count reads 3.
    EXPECT_NE(remote({"rss", "list"}).out.find("\tPlain\t" + server_.url("/plain.xml") + "\t3\n"),
              std::string::npos);
    EXPECT_EQ(remote({"exit"}).status, 0);
    EXPECT_EQ(app.wait_exit(kExitBoundSeconds), 0);
  }
  // Each in its filter's folder with its label.
  const auto saved = saved_torrents();
  ASSERT_EQ(saved.size(), expected.size());
  for (const auto& [name, where] : saved) {
    const bool show = name.starts_with("show");
    // A filter's folder holds each torrent directly under its name, with no extra level.
    EXPECT_EQ(where.first, dir_.file(show ? "shows/" : "docs/") + name);
    EXPECT_EQ(where.second, show ? "TV" : "Docs") << name;
  }

  // After a restart the first tick fetches every feed again and nothing comes twice.
  Instance again(dir_.file("cfg"), {"/AUTOMATION"});
  ASSERT_TRUE(again.wait_ready()) << again.err();
  // Counts only the feed fetches so far. The first tick after start adds four, one per feed, and
  // the forced update adds four more.
  const size_t feed_requests = server_.requests().size() - torrent_requests();
  for (int i = 0; i < 200 && server_.requests().size() - torrent_requests() < feed_requests + 4;
       ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(remote({"rss", "update"}).status, 0);
  for (int i = 0; i < 200 && server_.requests().size() - torrent_requests() < feed_requests + 8;
       ++i)
    std::this_thread::sleep_for(100ms);
  // Exactly eight more fetches: the update added no further requests.
  EXPECT_EQ(server_.requests().size() - torrent_requests(), feed_requests + 8);
  std::this_thread::sleep_for(1s);  // room for a wrong download to show
  // The names must still number five after the pause; a title downloaded again would show here as
  // an extra torrent.
  EXPECT_EQ(names_once(expected.size()).size(), expected.size());
  EXPECT_EQ(torrent_requests(), expected.size());
  const std::string list = remote({"rss", "list"}).out;
  // Six lines are the four feeds and two filters, reloaded from rss.dat.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 6) << list;
  EXPECT_EQ(remote({"exit"}).status, 0);
  EXPECT_EQ(again.wait_exit(kExitBoundSeconds), 0);
}

}  // namespace
}  // namespace ke::test
