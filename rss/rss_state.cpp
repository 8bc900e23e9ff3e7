// Feed, filter and history lists, and which filter accepts an item.
#include "rss/rss.h"

#include "foundation/strings.h"
#include "rss/title_parser.h"

namespace ke {

// Idents come from ++next_ident, so they do not repeat while the state lives, even after
// deletions; fetches and filters refer to feeds by ident, not position.
uint32_t rss_add_feed(RssState& s, std::u16string_view feed_line) {
  RssFeed& f = s.feeds.emplace_back();
  f.ident = ++s.next_ident;
  f.enabled = 1;
  f.feed_line = feed_line;
  return f.ident;
}

void rss_delete_feed(RssState& s, size_t i) {
  // An index out of range is ignored, here and in rss_delete_filter.
  if (i < s.feeds.size()) s.feeds.erase(s.feeds.begin() + ptrdiff_t(i));
}

ptrdiff_t rss_find_feed(const RssState& s, uint32_t ident) {
  for (size_t i = 0; i < s.feeds.size(); ++i)
    if (s.feeds[i].ident == ident) return ptrdiff_t(i);
  return -1;
}

std::u16string_view rss_feed_url(std::u16string_view feed_line) {
  size_t bar = feed_line.find(u'|');
  return bar == std::u16string_view::npos ? feed_line : feed_line.substr(bar + 1);
}

std::u16string_view rss_feed_name(std::u16string_view feed_line) {
  return feed_line.substr(0, feed_line.find(u'|'));
}

RssFilter& rss_add_filter(RssState& s, std::u16string_view name) {
  RssFilter& f = s.filters.emplace_back();
  f.name = name;
  return f;
}

RssFilter& rss_add_filter_from_item(RssState& s, const RssItem& item, uint32_t feed_ident) {
  RssFilter& f = rss_add_filter(s, item.name);
  f.enabled = 1;
  f.feed = int32_t(feed_ident);
  // Quality 3 gives the mask 1 << 2 = 4; quality 0 or above 7 gives any quality.
  f.quality = item.quality >= 1 && item.quality <= kRssQualityCount ? 1 << (item.quality - 1)
                                                                    : kRssAnyQuality;
  return f;
}

void rss_delete_filter(RssState& s, size_t i) {
  if (i < s.filters.size()) s.filters.erase(s.filters.begin() + ptrdiff_t(i));
}

void rss_add_history(RssState& s, std::u16string_view title, int64_t timestamp) {
  s.history.push_back({std::u16string(title), timestamp});
  s.history_dirty = true;
}

void rss_delete_history(RssState& s, size_t i) {
  if (i >= s.history.size()) return;
  // The last entry fills the gap, so removal does not keep the history's order.
  if (i + 1 != s.history.size()) s.history[i] = std::move(s.history.back());
  s.history.pop_back();
  s.history_dirty = true;
}

void rss_clear_history(RssState& s) {
  s.history.clear();
  s.history_dirty = true;
}

bool rss_in_history(const RssState& s, std::u16string_view title) {
  for (const RssHistoryEntry& h : s.history)
    if (h.name == title) return true;
  return false;
}

bool rss_filter_accepts(const RssFilter& f, const RssItem& item, uint32_t feed_ident) {
  if (!f.enabled) return false;
  // In prefix mode an empty name never matches; otherwise the whole name must equal the item's,
  // ignoring case.
  if (f.match_prefix ? f.name.empty() || !starts_nocase(item.name, f.name)
                     : !equal_nocase(item.name, f.name))
    return false;
  // Bit q-1 of the mask selects quality q: mask 5 accepts qualities 1 and 3, and an item with
  // quality 0 never passes a specific mask.
  if (f.quality != kRssAnyQuality &&
      !(item.quality >= 1 && item.quality <= 32 && (uint32_t(f.quality) >> (item.quality - 1)) & 1))
    return false;
  if (f.episode_filter) {
    EpisodeSpec spec;
    // A spec that does not parse makes the filter reject every item.
    if (!parse_episode_spec(f.episode_filter2, &spec)) return false;
    // The item's episodes must overlap the spec's range in the same season: spec 1x12-14 accepts
    // S01E14-E16 but not S01E15.
    if (item.season != spec.season || item.episode > spec.to || item.episode_end < spec.from)
      return false;
  }
  return f.feed == kRssAnyFeed || uint32_t(f.feed) == feed_ident;
}

const RssFilter* match_filters(const RssState& s, const RssItem& item, uint32_t feed_ident) {
  // Filters are tried in list order and the first that accepts wins, so its folder and label are
  // used.
  for (const RssFilter& f : s.filters)
    if (rss_filter_accepts(f, item, feed_ident)) return &f;
  return nullptr;
}

}  // namespace ke
