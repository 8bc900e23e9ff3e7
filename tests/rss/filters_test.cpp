/*
 * Checks how RSS filters accept items, how RssState keeps its feeds, filters and history, and how
 * that state is saved to and loaded from a bencoded file. Test items come from item_of, which runs
 * a title through parse_title, so each match depends on the cleaned name and on the season,
 * episode and quality that the parser finds. The file tests use a temporary folder. They write and
 * read rss.dat through rss_save and rss_load, and sometimes they write raw bencoded text by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "bencode/bencode.h"
#include "rss/rss.h"
#include "rss/title_parser.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

// parse_title rewrites the buffer in place into the cleaned show name. Both name and title are
// widened one byte at a time through unsigned char, so a Latin-1 byte such as 0xE9 becomes U+00E9
// and not a negative value.
RssItem item_of(const char* title) {
  std::string text = title;
  RssItem item;
  parse_title(text.data(), &item);
  // c_str() stops at the first null byte. parse_title gets only a char pointer and cannot change
  // the string's size, so it must mark a shorter name with a terminator inside the buffer.
  const std::string name = text.c_str();
  for (unsigned char c : name) item.name.push_back(c);
  for (const char* p = title; *p; ++p) item.title.push_back(static_cast<unsigned char>(*p));
  return item;
}

// The filter is always enabled. episode_filter is switched on exactly when an episode text is
// given, and that text goes into episode_filter2.
RssFilter filter(std::u16string name, int32_t feed = kRssAnyFeed, int32_t quality = kRssAnyQuality,
                 uint8_t prefix = 0, std::u16string episodes = u"") {
  RssFilter f;
  f.enabled = 1;
  f.name = std::move(name);
  f.feed = feed;
  f.quality = quality;
  f.match_prefix = prefix;
  f.episode_filter = !episodes.empty();
  f.episode_filter2 = std::move(episodes);
  return f;
}

// Without match_prefix the filter name must equal the whole cleaned name, "Show " with its
// trailing blank, though case is ignored ("show ", "CAFÉ "). With match_prefix set, "Show" matches
// the start of the name, while an empty name or "Showing" does not.
TEST(RssMatch, OneFilterAgainstOneItem) {
  // The quality cases fit a mask bit of quality − 1. PDTV parses as 7, and 1 << 6 = 64 is bit 6,
  // so it passes. HDTV is 1, which needs bit 0, so it fails. An item with no quality fails even
  // with 0x7f, and a mask of 0 takes nothing. A filter's feed must equal the item's feed, and feed
  // 0 takes none. Episode ranges need only overlap: E05-E07 meets 6-10 but not 8-10.
  struct Case {
    const char* title;
    RssFilter f;
    uint32_t feed;
    bool accepts;
  } cases[] = {
      {"Show.S01E05.HDTV", filter(u"show "), 1, true},
      {"Show.S01E05.HDTV", filter(u"Show"), 1, false},  // the cleaned name ends in a blank
      {"Show.S01E05.HDTV", filter(u"Show", kRssAnyFeed, kRssAnyQuality, 1), 1, true},
      {"Show.S01E05.HDTV", filter(u"", kRssAnyFeed, kRssAnyQuality, 1), 1, false},
      {"Show.S01E05.HDTV", filter(u"Showing", kRssAnyFeed, kRssAnyQuality, 1), 1, false},
      {"Caf\xe9.S01E01", filter(u"CAF\u00c9 "), 1, true},
      // Quality masks.
      {"Show.S01E05.PDTV", filter(u"Show ", kRssAnyFeed, 1 << 6), 1, true},
      {"Show.S01E05.HDTV", filter(u"Show ", kRssAnyFeed, 1 << 6), 1, false},
      {"Show.S01E05", filter(u"Show ", kRssAnyFeed, 0x7f), 1, false},
      {"Show.S01E05.DVDRip", filter(u"Show ", kRssAnyFeed, 0), 1, false},
      // Feeds.
      {"Show.S01E05.HDTV", filter(u"Show ", 2), 2, true},
      {"Show.S01E05.HDTV", filter(u"Show ", 2), 3, false},
      {"Show.S01E05.HDTV", filter(u"Show ", 0), 1, false},
      // Episodes.
      {"Show.S01E05.HDTV", filter(u"Show ", -1, -1, 0, u"1x5"), 1, true},
      {"Show.S01E06.HDTV", filter(u"Show ", -1, -1, 0, u"1x5"), 1, false},
      {"Show.S01E05.HDTV", filter(u"Show ", -1, -1, 0, u"2x5"), 1, false},
      {"Show.S01E05.HDTV", filter(u"Show ", -1, -1, 0, u"1x9-3"), 1, false},
      {"Show.S01E05-E07.HDTV", filter(u"Show ", -1, -1, 0, u"1x6-10"), 1, true},
      {"Show.S01E05-E07.HDTV", filter(u"Show ", -1, -1, 0, u"1x8-10"), 1, false},
      {"Show.S01E05-E07.HDTV", filter(u"Show ", -1, -1, 0, u"S01E01-E05"), 1, true},
      {"Show 1x02", filter(u"Show ", -1, -1, 0, u"S1E2"), 1, true},
      {"Show.E02", filter(u"Show ", -1, -1, 0, u"0x2"), 1, true},
  };
  // Every case is checked a second time with enabled cleared, which must reject the item whatever
  // the other fields say.
  for (const Case& c : cases) {
    RssItem item = item_of(c.title);
    EXPECT_EQ(rss_filter_accepts(c.f, item, c.feed), c.accepts) << c.title;
    RssFilter off = c.f;
    off.enabled = 0;
    EXPECT_FALSE(rss_filter_accepts(off, item, c.feed)) << c.title;
  }
  // An invalid specification matches nothing only while it is in force.
  RssFilter invalid = filter(u"Show ", -1, -1, 0, u"1x9-3");
  // With episode_filter off, the invalid text stays in episode_filter2 but is ignored, so the name
  // alone decides.
  invalid.episode_filter = 0;
  EXPECT_TRUE(rss_filter_accepts(invalid, item_of("Show.S01E05"), 1));
}

// Filter 0 fails on the name. Filter 1 needs feed 7, so it wins only there. For feed 8 the prefix
// filter "sh" accepts, ignoring case, before index 3 is reached. The result points into s.filters.
TEST(RssMatch, FirstAcceptingFilterInListOrderWins) {
  RssState s;
  s.filters.push_back(filter(u"Other "));
  s.filters.push_back(filter(u"Show ", 7));
  s.filters.push_back(filter(u"sh", -1, -1, 1));
  s.filters.push_back(filter(u"Show "));
  RssItem item = item_of("Show.S02E01.HDTV");
  EXPECT_EQ(match_filters(s, item, 7), &s.filters[1]);
  EXPECT_EQ(match_filters(s, item, 8), &s.filters[2]);
  EXPECT_EQ(match_filters(s, item_of("Nothing.S01E01"), 8), nullptr);
}

TEST(RssLists, FeedsFiltersAndHistory) {
  RssState s;
  // Idents count up from 1. rss_find_feed maps an ident to its current index and gives -1 when the
  // ident is absent. After deleting index 1 (ident 2), ident 3 sits at index 1.
  EXPECT_EQ(rss_add_feed(s, u"One|http://a/rss"), 1u);
  EXPECT_EQ(rss_add_feed(s, u"http://b/rss"), 2u);
  EXPECT_EQ(rss_add_feed(s, u"Three|http://c/rss?x=|y"), 3u);
  rss_delete_feed(s, 1);
  EXPECT_EQ(rss_find_feed(s, 3), 1);
  EXPECT_EQ(rss_find_feed(s, 2), -1);
  EXPECT_EQ(rss_add_feed(s, u"Four|x"), 4u);  // idents are never reused
  // The name is the part before the first '|' and the URL is the rest, so later '|' characters
  // stay in the URL. A line with no '|' is all URL.
  EXPECT_EQ(rss_feed_url(u"One|http://a/rss"), u"http://a/rss");
  EXPECT_EQ(rss_feed_url(u"http://b/rss"), u"http://b/rss");
  EXPECT_EQ(rss_feed_url(u"Three|http://c/rss?x=|y"), u"http://c/rss?x=|y");
  EXPECT_EQ(rss_feed_name(u"One|http://a/rss"), u"One");

  // A filter added by hand starts disabled, with feed 0 (no feed) and any quality. A filter made
  // from an item is enabled, copies the cleaned name and the given feed, and gets the mask bit of
  // the item's quality, or any quality when none was parsed.
  RssFilter& by_hand = rss_add_filter(s, u"New Filter");
  EXPECT_FALSE(by_hand.enabled);
  EXPECT_EQ(by_hand.feed, 0);
  EXPECT_EQ(by_hand.quality, kRssAnyQuality);
  RssFilter from_item = rss_add_filter_from_item(s, item_of("Show.S01E01.PDTV"), 3);
  EXPECT_TRUE(from_item.enabled);
  EXPECT_EQ(from_item.name, u"Show ");
  EXPECT_EQ(from_item.feed, 3);
  EXPECT_EQ(from_item.quality, 1 << 6);
  EXPECT_EQ(rss_add_filter_from_item(s, item_of("Show.S01E01"), 3).quality, kRssAnyQuality);
  // Removes the hand-made filter, so a from-item filter named "Show " is left at index 0.
  rss_delete_filter(s, 0);
  EXPECT_EQ(s.filters[0].name, u"Show ");

  // Each add sets history_dirty. Deleting moves the last entry into the freed slot, so order is
  // not kept. Lookups match case exactly.
  rss_add_history(s, u"A", 1);
  rss_add_history(s, u"B", 2);
  rss_add_history(s, u"C", 3);
  EXPECT_TRUE(s.history_dirty);
  rss_delete_history(s, 0);  // the last entry moves into its place
  ASSERT_EQ(s.history.size(), 2u);
  EXPECT_EQ(s.history[0].name, u"C");
  EXPECT_TRUE(rss_in_history(s, u"B"));
  EXPECT_FALSE(rss_in_history(s, u"b"));  // exact comparison
  rss_clear_history(s);
  EXPECT_TRUE(s.history.empty());
}

// Gives each test a fresh temporary folder as tmp.
class RssFile : public test::TempDirTest {};

// Items are not saved. After loading, next_ident equals the largest ident (2). 0x45 sets mask bits
// 0, 2 and 6, and 5000000000 needs more than 32 bits, so both check that values survive the round
// trip whole.
TEST_F(RssFile, SaveAndLoadKeepEverythingButItems) {
  RssState s;
  rss_add_feed(s, u"Caf\u00e9 feed|http://a/rss");
  rss_add_feed(s, u"http://b/rss");
  s.feeds[1].enabled = 0;
  s.feeds[0].items.push_back(item_of("Show.S01E01"));
  RssFilter f = filter(u"Show ", 2, 0x45, 1, u"1x2-3");
  f.directory = u"/data/shows";
  f.label = u"TV \u00fc";
  s.filters.push_back(f);
  s.filters.push_back(filter(u"Other", kRssAnyFeed, kRssAnyQuality));
  s.filters.back().enabled = 0;
  rss_add_history(s, u"Show.S01E01.HDTV", 1700000000);
  rss_add_history(s, u"\u00c9t\u00e9 S01E01", 5000000000LL);

  std::u16string path = tmp.wfile("rss.dat");
  // true forces the write even when nothing changed, and a successful save clears history_dirty.
  ASSERT_TRUE(rss_save(s, path, true));
  EXPECT_FALSE(s.history_dirty);

  RssState t;
  rss_load(t, path);
  ASSERT_EQ(t.feeds.size(), 2u);
  EXPECT_EQ(t.feeds[0].feed_line, s.feeds[0].feed_line);
  EXPECT_EQ(t.feeds[0].ident, 1u);
  EXPECT_TRUE(t.feeds[0].items.empty());
  EXPECT_EQ(t.feeds[1].enabled, 0);
  EXPECT_EQ(t.next_ident, 2u);
  ASSERT_EQ(t.filters.size(), 2u);
  const RssFilter& g = t.filters[0];
  EXPECT_EQ(g.enabled, 1);
  EXPECT_EQ(g.name, f.name);
  EXPECT_EQ(g.directory, f.directory);
  EXPECT_EQ(g.label, f.label);
  EXPECT_EQ(g.feed, 2);
  EXPECT_EQ(g.quality, 0x45);
  EXPECT_EQ(g.match_prefix, 1);
  EXPECT_EQ(g.episode_filter, 1);
  EXPECT_EQ(g.episode_filter2, u"1x2-3");
  EXPECT_EQ(t.filters[1].feed, kRssAnyFeed);
  EXPECT_EQ(t.filters[1].quality, kRssAnyQuality);
  ASSERT_EQ(t.history.size(), 2u);
  EXPECT_EQ(t.history[1].name, u"\u00c9t\u00e9 S01E01");
  EXPECT_EQ(t.history[1].timestamp, 5000000000LL);

  // The file is canonical: a second save of what was loaded writes the same bytes.
  std::string first = tmp.read("rss.dat");
  ASSERT_TRUE(rss_save(t, path, true));
  EXPECT_EQ(tmp.read("rss.dat"), first);
  // Inside a filter dictionary the keys appear in sorted order, directory before enabled. "11:" is
  // the byte length of "/data/shows".
  EXPECT_NE(first.find("7:filtersld9:directory11:/data/shows7:enabledi1e"), std::string::npos);
}

// Without force, the file is written only while history_dirty is set. The first call returns true
// yet writes nothing.
TEST_F(RssFile, SaveWithoutForceWritesOnlyAChangedHistory) {
  RssState s;
  rss_add_feed(s, u"http://a/rss");
  std::u16string path = tmp.wfile("rss.dat");
  EXPECT_TRUE(rss_save(s, path, false));
  EXPECT_FALSE(tmp.exists("rss.dat"));
  rss_add_history(s, u"T", 1);
  EXPECT_TRUE(rss_save(s, path, false));
  EXPECT_TRUE(tmp.exists("rss.dat"));
  EXPECT_FALSE(s.history_dirty);
}

// In the data below, enabled 3 is binary 11 and its lowest bit gives 1. "a|b" followed by a lone
// 0xE9 byte is not UTF-8, so that byte is read as U+00E9. The second feed has no enabled key, so
// it reads 0. next_ident is the larger of idents 9 and 4. The bare i1e in the history list is
// skipped.
TEST_F(RssFile, LenientLoading) {
  // Non-dictionary elements are skipped, missing integers read 0, flags keep their lowest
  // bit, texts fall back to ANSI when they are not UTF-8, the next ident passes the largest.
  tmp.write("rss.dat",
            "d5:feedsl4:junkd7:enabledi3e5:identi9e3:url4:a|b\xe9"
            "ed5:identi4eee"
            "7:filtersld4:name4:Showee"
            "7:historyli1ed4:name1:Xee"
            "e");
  RssState s;
  rss_load(s, tmp.wfile("rss.dat"));
  ASSERT_EQ(s.feeds.size(), 2u);
  EXPECT_EQ(s.feeds[0].enabled, 1);
  EXPECT_EQ(s.feeds[0].feed_line, u"a|b\u00e9");
  EXPECT_EQ(s.feeds[1].enabled, 0);
  EXPECT_EQ(s.next_ident, 9u);
  // The next add uses one past the largest loaded ident: 9 + 1 = 10.
  EXPECT_EQ(rss_add_feed(s, u"x"), 10u);
  ASSERT_EQ(s.filters.size(), 1u);
  EXPECT_EQ(s.filters[0].quality, 0);  // accepts no quality
  EXPECT_EQ(s.filters[0].feed, 0);     // applies to no feed
  ASSERT_EQ(s.history.size(), 1u);
  EXPECT_EQ(s.history[0].timestamp, 0);
}

// Feeds added before a failed load do not survive it. A missing file empties the lists.
TEST_F(RssFile, MissingOrBrokenFilesLeaveEmptyLists) {
  RssState s;
  rss_add_feed(s, u"stale");
  rss_load(s, tmp.wfile("absent.dat"));
  EXPECT_TRUE(s.feeds.empty());
  // A well-formed file whose top level is a list and not a dictionary also clears stale history.
  tmp.write("list.dat", "li1ee");
  rss_add_history(s, u"stale", 1);
  rss_load(s, tmp.wfile("list.dat"));
  EXPECT_TRUE(s.history.empty());
  // A broken file with a good copy beside it loads the copy.
  tmp.write("r.dat", "d5:feed");
  tmp.write("r.dat.old", "d5:feedsld5:identi2e3:url1:uee7:filtersle7:historylee");
  rss_load(s, tmp.wfile("r.dat"));
  ASSERT_EQ(s.feeds.size(), 1u);
  EXPECT_EQ(s.feeds[0].feed_line, u"u");
}

}  // namespace
}  // namespace ke
