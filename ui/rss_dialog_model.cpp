// The RSS dialog's rows, texts and choices.
#include "ui/rss_dialog_model.h"

#include "foundation/format.h"
#include "foundation/strings.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "rss/title_parser.h"

namespace ke {

// Indexed by RssReleaseColumn, so the entries stay in the enum's order.
const ColumnDef kRssReleaseColumns[kRelColumnCount] = {
    {458, 200, true},   // Name
    {454, 80, true},    // Episode: wide enough for "10x12-10x14"
    {456, 60, true},    // Format
    {452, 180, true},   // Date: wide enough for the whole date text
    {455, 200, false},  // Feed
    {457, 200, false},  // Full Name
    {459, 200, false},  // URL
};

std::vector<RssReleaseRow> rss_release_rows(const RssState& s, ptrdiff_t feed) {
  std::vector<RssReleaseRow> rows;
  for (size_t i = 0; i < s.feeds.size(); ++i) {
    // A negative feed takes every feed. An index past the end yields no rows.
    if (feed >= 0 && size_t(feed) != i) continue;
    const RssFeed& f = s.feeds[i];
    // The feed name is worked out once per feed and then copied into each of its rows.
    const std::u16string name(rss_feed_name(f.feed_line));
    for (const RssItem& item : f.items) rows.push_back({item, f.ident, name});
  }
  return rows;
}

std::u16string rss_episode_text(const RssItem& item) {
  // A range is shown whenever episode_end differs from episode, and both ends use the same season.
  // Season 2 with episodes 3 to 5 gives "2x03-2x05".
  if (item.episode_end != item.episode)
    return wformat_alloc(u"%dx%.2d-%dx%.2d", int(item.season), int(item.episode), int(item.season),
                         int(item.episode_end));
  if (item.episode) return wformat_alloc(u"%dx%.2d", int(item.season), int(item.episode));
  // Season only: season 4 gives "s4".
  if (item.season) return wformat_alloc(u"s%d", int(item.season));
  return std::u16string();
}

std::u16string rss_date_cell(int64_t unix_seconds) {
  if (unix_seconds == 0) return std::u16string();
  char16_t buffer[64];
  // date_text fills the buffer and returns the number of units it wrote.
  return std::u16string(buffer, date_text(buffer, unix_seconds));
}

std::u16string rss_release_cell(const RssReleaseRow& row, int column) {
  const RssItem& it = row.item;
  switch (column) {
    case kRelName:
      return it.name;
    case kRelEpisode:
      return rss_episode_text(it);
    case kRelFormat:
      return rss_quality_name(it.quality);
    case kRelDate:
      return rss_date_cell(it.date);
    case kRelFeed:
      return row.feed_name;
    case kRelFullName:
      return it.title;
    case kRelUrl:
      // The stored URL bytes are decoded with detection for display. Sorting compares the raw
      // bytes instead.
      return decode_text(kCodePageDetect, it.url.data(), ptrdiff_t(it.url.size()));
    default:
      return std::u16string();
  }
}

namespace {

// Compares unit by unit after fold_case. When one string is a prefix of the other, the shorter
// sorts first, so "ab" comes before "abc".
int compare_nocase(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = fold_case(a[i]), y = fold_case(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

template <class T>
int compare_values(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

int rss_release_compare(const RssReleaseRow& a, const RssReleaseRow& b, int column) {
  const RssItem& x = a.item;
  const RssItem& y = b.item;
  int r = 0;
  switch (column) {
    case kRelName:
      r = compare_nocase(x.name, y.name);
      break;
    case kRelEpisode:
      // Season, then episode. episode_end plays no part.
      r = compare_values(x.season, y.season);
      if (r == 0) r = compare_values(x.episode, y.episode);
      break;
    case kRelFormat:
      // Format sorts by the quality's name, not by its number.
      r = compare_nocase(rss_quality_name(x.quality), rss_quality_name(y.quality));
      break;
    case kRelFeed:
      r = compare_nocase(a.feed_name, b.feed_name);
      break;
    case kRelFullName:
      r = compare_nocase(x.title, y.title);
      break;
    case kRelUrl:
      r = compare_values(x.url, y.url);
      break;
    default:
      break;
  }
  // kRelDate and unknown columns have no case of their own and fall straight to the date. Rows
  // with equal keys and equal dates compare 0.
  return r != 0 ? r : compare_values(x.date, y.date);
}

ptrdiff_t rss_add_favorites(RssState& s, const std::vector<const RssReleaseRow*>& rows) {
  for (const RssReleaseRow* row : rows)
    (void)rss_add_filter_from_item(s, row->item, row->feed_ident);
  // The result is the last index of the whole filter list, whether or not any row added a filter.
  return rows.empty() ? -1 : ptrdiff_t(s.filters.size()) - 1;
}

int rss_feed_choice_index(const RssState& s, int32_t filter_feed) {
  // "(All)" holds index 0, so the feed at list position i shows at i + 1. Other idents of zero or
  // below give -1.
  if (filter_feed == kRssAnyFeed) return 0;
  if (filter_feed <= 0) return -1;
  const ptrdiff_t i = rss_find_feed(s, uint32_t(filter_feed));
  return i < 0 ? -1 : int(i) + 1;
}

int32_t rss_feed_from_choice(const RssState& s, int index) {
  // Index 0, negative indexes and indexes past the last feed all map to kRssAnyFeed. Index 3 gives
  // the ident of feeds[2].
  if (index <= 0 || size_t(index) > s.feeds.size()) return kRssAnyFeed;
  return int32_t(s.feeds[size_t(index) - 1].ident);
}

namespace {

bool has_quality(int32_t mask, int32_t q) {
  // Quality q uses bit q - 1: mask 0b101 holds qualities 1 and 3.
  return mask == kRssAnyQuality || (uint32_t(mask) >> (q - 1)) & 1;
}

}  // namespace

std::u16string rss_quality_caption(int32_t mask) {
  if (mask == kRssAnyQuality) return ui_text(466);
  std::u16string text;
  for (int32_t q = 1; q <= kRssQualityCount; ++q) {
    if (!has_quality(mask, q)) continue;
    if (!text.empty()) text += u", ";
    text += rss_quality_name(q);
  }
  return text;
}

std::vector<RssQualityEntry> rss_quality_menu(int32_t mask) {
  std::vector<RssQualityEntry> menu;
  // Menu positions: "ALL" at 0, the separator at 1, and quality q at q + 1.
  menu.push_back({0, mask == kRssAnyQuality});
  menu.push_back({-1, false});
  // Under "ALL" no single quality is ticked: choosing one starts a selection of its own.
  for (int32_t q = 1; q <= kRssQualityCount; ++q)
    menu.push_back({q, mask != kRssAnyQuality && has_quality(mask, q)});
  return menu;
}

std::u16string rss_quality_entry_text(const RssQualityEntry& e) {
  if (e.quality == 0) return ui_text(466);
  // The separator gets empty text.
  return e.quality > 0 ? rss_quality_name(e.quality) : u"";
}

int32_t rss_quality_choose(int32_t mask, int32_t quality) {
  // Zero, negative and out-of-range values all select ALL.
  if (quality <= 0 || quality > kRssQualityCount) return kRssAnyQuality;
  if (mask == kRssAnyQuality) mask = 0;
  // From ALL the mask restarts at zero, so choosing quality 3 gives 0b100. Choosing it again
  // clears the bit and leaves 0, an empty mask rather than ALL.
  return int32_t(uint32_t(mask) ^ (1u << (quality - 1)));
}

bool rss_episode_text_ok(std::u16string_view text) {
  EpisodeSpec spec;
  // The parsed spec is discarded; only whether the text parses matters.
  return text.empty() || parse_episode_spec(text, &spec);
}

}  // namespace ke
