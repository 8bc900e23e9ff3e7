// The RSS and maker dialogs' decisions without widgets: the episode box, favorites made
// from releases, the releases list's texts and order, the quality menu, the piece size
// list and the trackers text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "maker/maker.h"
#include "ui/maker_dialog_model.h"
#include "ui/rss_dialog_model.h"

namespace ke {
namespace {

// Ranges must not run backwards and must be complete, and stray spaces count as errors, so
// "1x14-12", "1x12-" and "1x12 " are rejected.
TEST(RssDialogModel, EpisodeBoxIsFineOnlyWhenEmptyOrAValidRange) {
  const struct {
    const char16_t* text;
    bool ok;
  } cases[] = {
      {u"", true},        {u"1x12-14", true},   {u"1x05", true},     {u"S01E05", true},
      {u"s1e2-e4", true}, {u"S01E05-07", true}, {u"1x14-12", false}, {u"1x", false},
      {u"x12", false},    {u"1x12-", false},    {u"1x12 ", false},   {u"abc", false},
      {u" ", false},      {u"1x12-14x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wide_to_utf8(c.text));
    EXPECT_EQ(rss_episode_text_ok(c.text), c.ok);
  }
}

// The title is the name plus " full", so cells can tell the title from the name. The feed ident
// defaults to 7.
RssReleaseRow release(const char16_t* name, int32_t quality, uint16_t season, uint16_t episode,
                      uint16_t episode_end, int64_t date, uint32_t feed = 7) {
  RssReleaseRow r;
  r.item.name = name;
  r.item.title = std::u16string(name) + u" full";
  r.item.quality = quality;
  r.item.season = season;
  r.item.episode = episode;
  r.item.episode_end = episode_end;
  r.item.date = date;
  r.feed_ident = feed;
  return r;
}

TEST(RssDialogModel, AddToFavoritesLimitsToFeedAndQualityOrAllWithoutOne) {
  RssState s;
  rss_add_filter(s, u"earlier");
  const RssReleaseRow plain = release(u"Show A", 0, 1, 2, 2, 100, 3);
  const RssReleaseRow dvd = release(u"Show B", 3, 1, 2, 2, 100, 5);
  // An empty selection gives -1 and adds nothing.
  EXPECT_EQ(rss_add_favorites(s, {}), -1);
  EXPECT_EQ(rss_add_favorites(s, {&plain, &dvd}), 2);
  ASSERT_EQ(s.filters.size(), 3u);
  const RssFilter& a = s.filters[1];
  EXPECT_EQ(a.name, u"Show A");
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.feed, 3);
  // Quality 0 makes a filter for any quality, while quality 3 sets bit 1 << 2.
  EXPECT_EQ(a.quality, kRssAnyQuality);
  EXPECT_EQ(s.filters[2].quality, 1 << 2);
  EXPECT_EQ(s.filters[2].feed, 5);
  // The new filter takes exactly the items it was made from.
  EXPECT_TRUE(rss_filter_accepts(a, plain.item, 3));
  EXPECT_FALSE(rss_filter_accepts(a, plain.item, 4));
}

TEST(RssDialogModel, ReleaseCells) {
  const struct {
    uint16_t season, episode, end;
    const char16_t* text;
  } episodes[] = {
      {1, 2, 5, u"1x02-1x05"}, {3, 12, 12, u"3x12"}, {2, 0, 0, u"s2"},
      {0, 0, 0, u""},          {0, 7, 7, u"0x07"},
  };
  // The season comes before an x and a two-digit episode, and a range repeats the season. Episode
  // 0 gives s plus the season, all zeros give nothing, and season 0 still shows.
  for (const auto& e : episodes) {
    RssItem it;
    it.season = e.season;
    it.episode = e.episode;
    it.episode_end = e.end;
    EXPECT_EQ(rss_episode_text(it), e.text);
  }
  RssReleaseRow r = release(u"Show", 3, 1, 1, 1, 0);
  r.feed_name = u"Feed one";
  r.item.url = "http://127.0.0.1/a.torrent";
  // Quality 3 shows as DVDRip and quality 0 as nothing. Date 0 is blank, while a year past it
  // gives text.
  EXPECT_EQ(rss_release_cell(r, kRelFormat), u"DVDRip");
  EXPECT_EQ(rss_release_cell(r, kRelDate), u"");
  EXPECT_EQ(rss_release_cell(r, kRelFeed), u"Feed one");
  EXPECT_EQ(rss_release_cell(r, kRelFullName), u"Show full");
  EXPECT_EQ(rss_release_cell(r, kRelUrl), u"http://127.0.0.1/a.torrent");
  r.item.quality = 0;
  EXPECT_EQ(rss_release_cell(r, kRelFormat), u"");
  r.item.date = 86400 * 365;
  EXPECT_FALSE(rss_release_cell(r, kRelDate).empty());
}

TEST(RssDialogModel, SortingByColumnThenDate) {
  std::vector<RssReleaseRow> rows = {
      release(u"beta", 1, 2, 1, 1, 50),
      release(u"Alpha", 2, 1, 10, 10, 40),
      release(u"alpha", 3, 1, 9, 9, 30),
      release(u"Beta", 4, 10, 1, 1, 20),
  };
  // Sorts a copy stably on compare < 0 and returns the dates, which identify the rows.
  auto order = [&](int column) {
    std::vector<RssReleaseRow> v = rows;
    std::stable_sort(v.begin(), v.end(), [&](const RssReleaseRow& a, const RssReleaseRow& b) {
      return rss_release_compare(a, b, column) < 0;
    });
    std::vector<int64_t> dates;
    for (const RssReleaseRow& r : v) dates.push_back(r.item.date);
    return dates;
  };
  // Names without regard to case, equal names by date.
  EXPECT_EQ(order(kRelName), (std::vector<int64_t>{30, 40, 20, 50}));
  // Season before episode, numerically (10 after 9, season 10 after 2).
  EXPECT_EQ(order(kRelEpisode), (std::vector<int64_t>{30, 40, 50, 20}));
  EXPECT_EQ(order(kRelDate), (std::vector<int64_t>{20, 30, 40, 50}));
}

TEST(RssDialogModel, RowsOfOneFeedOrAll) {
  RssState s;
  // A feed is "name|url" or just a URL, and an unnamed feed's name shows as its URL. -1 asks for
  // the rows of all feeds.
  rss_add_feed(s, u"One|http://127.0.0.1/1");
  rss_add_feed(s, u"http://127.0.0.1/2");
  s.feeds[0].items.resize(2);
  s.feeds[1].items.resize(1);
  EXPECT_EQ(rss_release_rows(s, -1).size(), 3u);
  const std::vector<RssReleaseRow> second = rss_release_rows(s, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].feed_ident, s.feeds[1].ident);
  EXPECT_EQ(second[0].feed_name, u"http://127.0.0.1/2");
  EXPECT_EQ(rss_release_rows(s, 0)[0].feed_name, u"One");
}

TEST(RssDialogModel, FeedChoiceFollowsIdentsAcrossDeletes) {
  RssState s;
  rss_add_feed(s, u"a|u");
  rss_add_feed(s, u"b|u");
  rss_add_feed(s, u"c|u");
  const int32_t c = int32_t(s.feeds[2].ident);
  // Choice 0 is any feed and the feed at position p is choice p + 1, so c moves from 3 to 2 once
  // the first feed is deleted.
  EXPECT_EQ(rss_feed_choice_index(s, kRssAnyFeed), 0);
  EXPECT_EQ(rss_feed_choice_index(s, 0), -1);  // a new filter names no feed
  EXPECT_EQ(rss_feed_choice_index(s, c), 3);
  rss_delete_feed(s, 0);
  EXPECT_EQ(rss_feed_choice_index(s, c), 2);
  EXPECT_EQ(rss_feed_from_choice(s, 2), c);
  EXPECT_EQ(rss_feed_from_choice(s, 0), kRssAnyFeed);
  EXPECT_EQ(rss_feed_choice_index(s, 999), -1);  // a deleted feed
}

TEST(RssDialogModel, QualityMenuStartsFromNoneUnderAll) {
  int32_t mask = kRssAnyQuality;
  EXPECT_EQ(rss_quality_caption(mask), ui_text(466));
  // Entry 0 is ALL, entry 1 holds quality -1, and entry k + 1 is quality k, so menu[2] is HDTV and
  // menu[4] is DVDRip.
  std::vector<RssQualityEntry> menu = rss_quality_menu(mask);
  ASSERT_EQ(menu.size(), 9u);
  EXPECT_TRUE(menu[0].checked);
  EXPECT_EQ(menu[1].quality, -1);
  EXPECT_FALSE(menu[2].checked);
  EXPECT_EQ(rss_quality_entry_text(menu[8]), u"PDTV");

  // From ALL, choosing a quality keeps only it. Choosing again toggles that quality, and choosing
  // 0 returns to any.
  mask = rss_quality_choose(mask, 3);  // from ALL: only DVDRip
  EXPECT_EQ(mask, 1 << 2);
  mask = rss_quality_choose(mask, 1);
  EXPECT_EQ(rss_quality_caption(mask), u"HDTV, DVDRip");
  menu = rss_quality_menu(mask);
  EXPECT_FALSE(menu[0].checked);
  EXPECT_TRUE(menu[2].checked);
  EXPECT_FALSE(menu[3].checked);
  EXPECT_TRUE(menu[4].checked);
  mask = rss_quality_choose(mask, 1);  // toggles off again
  EXPECT_EQ(mask, 1 << 2);
  EXPECT_EQ(rss_quality_choose(mask, 0), kRssAnyQuality);
}

TEST(MakerDialogModel, PieceSizeListMatchesItsTexts) {
  std::vector<std::u16string> items;
  // Walks the items of text 14 until an empty one; each item after the first starts with a size in
  // kB.
  for (const char16_t* it = ui_text(14); *it; it = ui_next_item(it)) items.push_back(it);
  ASSERT_EQ(items.size(), size_t(kMakerPieceChoices));
  EXPECT_EQ(maker_piece_choice(0), 0u);  // "(default)": automatic
  for (int i = 1; i < kMakerPieceChoices; ++i) {
    const std::string text = wide_to_utf8(items[size_t(i)]);
    SCOPED_TRACE(text);
    // Item i gives its kB number times 1024, which must be a valid piece length. An index out of
    // range gives 0.
    EXPECT_EQ(maker_piece_choice(i), uint32_t(std::stoul(text)) * 1024u);
    EXPECT_TRUE(valid_piece_length(maker_piece_choice(i)));
  }
  EXPECT_EQ(maker_piece_choice(-1), 0u);
  EXPECT_EQ(maker_piece_choice(kMakerPieceChoices), 0u);
}

TEST(MakerDialogModel, TrackersTextToTiers) {
  using Tiers = std::vector<std::vector<std::u16string>>;
  const struct {
    const char16_t* text;
    Tiers tiers;
  } cases[] = {
      {u"", {}},
      {u"a", {{u"a"}}},
      {u"a\nb\n\nc", {{u"a", u"b"}, {u"c"}}},
      {u"a\r\nb\r\n\r\nc\r\n", {{u"a", u"b"}, {u"c"}}},
      {u"\n\na\n\n\n\nb\n\n", {{u"a"}, {u"b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wide_to_utf8(c.text));
    Tiers got;
    for (const auto& tier : maker_tracker_tiers(c.text)) got.emplace_back(tier.begin(), tier.end());
    EXPECT_EQ(got, c.tiers);
  }
  // The http scheme is accepted in any case, while udp, a leading blank line and empty text are
  // rejected.
  EXPECT_TRUE(maker_trackers_look_valid(u"HTTP://127.0.0.1/announce"));
  EXPECT_FALSE(maker_trackers_look_valid(u"udp://127.0.0.1:1"));
  EXPECT_FALSE(maker_trackers_look_valid(u"\nhttp://127.0.0.1/announce"));
  EXPECT_FALSE(maker_trackers_look_valid(u""));
}

}  // namespace
}  // namespace ke
