// The RSS downloader's state: feeds, filters and the download history, with the list
// operations the dialog and the command line use, the filter match, and rss.dat.
//
// Threads: one thread owns an RssState, the user-interface thread (the main loop when there
// is no window). Feeds' fetches complete on the network thread and come back through the
// mailbox of rss_schedule.h; nothing here takes the engine lock except where a function says
// so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rss/rss_item.h"

namespace ke {

struct RssFeed {
  uint32_t ident = 0;  // unique, never reused; filters refer to it
  uint8_t enabled = 1;
  std::u16string feed_line;    // "name|URL" as the user typed it (or just the URL)
  std::vector<RssItem> items;  // of the last successful fetch
};

// Filter qualities: -1 any, else bit q - 1 accepts quality q.
inline constexpr int32_t kRssAnyQuality = -1;
// Filter feeds: -1 every feed, else one feed's ident.
inline constexpr int32_t kRssAnyFeed = -1;

struct RssFilter {
  uint8_t enabled = 0;
  std::u16string name;
  std::u16string directory;  // empty: the default location
  int32_t feed = 0;
  int32_t quality = kRssAnyQuality;
  std::u16string label;  // empty: none
  uint8_t match_prefix = 0;
  uint8_t episode_filter = 0;
  std::u16string episode_filter2;  // the episode specification text
};

struct RssHistoryEntry {
  std::u16string name;  // the item's title as published
  int64_t timestamp = 0;
};

// A .torrent being fetched for an item (rss_schedule.h).
struct RssPendingDownload {
  uint32_t id = 0;
  bool from_filter = false;
  std::u16string directory;  // the filter's folder; empty: the normal choice
  std::u16string label;      // the filter's label; empty: none
  std::string url;
};

struct RssState {
  std::vector<RssFeed> feeds;
  uint32_t next_ident = 0;         // the last ident given; the next feed gets one more
  std::vector<RssFilter> filters;  // in matching order
  std::vector<RssHistoryEntry> history;
  bool history_dirty = false;

  // The fetch schedule and what is in flight (rss_schedule.h); not stored.
  int64_t schedule_time = 0;  // when every feed was last fetched on schedule; 0: never
  uint32_t outstanding = 0;   // feed fetches not yet finished
  uint32_t next_download = 0;
  // Raised whenever a feed's items were replaced, so that a view of them knows to refresh.
  uint32_t items_generation = 0;
  std::vector<RssPendingDownload> downloads;
};

// ---- Feeds ----

// Appends an enabled feed with a new ident and no items; returns its ident.
uint32_t rss_add_feed(RssState& s, std::u16string_view feed_line);
// Removes the feed at index i; later feeds move up.
void rss_delete_feed(RssState& s, size_t i);
// The feed's index, or -1.
[[nodiscard]] ptrdiff_t rss_find_feed(const RssState& s, uint32_t ident);
// The URL of a feed line: the text after its first bar, or the whole line.
[[nodiscard]] std::u16string_view rss_feed_url(std::u16string_view feed_line);
// The name of a feed line: the text before its first bar, or the whole line.
[[nodiscard]] std::u16string_view rss_feed_name(std::u16string_view feed_line);

// ---- Filters and history ----

// A filter made by hand: disabled, no feed, any quality.
RssFilter& rss_add_filter(RssState& s, std::u16string_view name);
// A filter made from an item: enabled, its cleaned name, its feed and its quality (any
// quality when it has none).
RssFilter& rss_add_filter_from_item(RssState& s, const RssItem& item, uint32_t feed_ident);
void rss_delete_filter(RssState& s, size_t i);  // later filters move up

void rss_add_history(RssState& s, std::u16string_view title, int64_t timestamp);
// Removes entry i; the last entry moves into its place.
void rss_delete_history(RssState& s, size_t i);
void rss_clear_history(RssState& s);
// Whether the title is in the history, compared exactly.
[[nodiscard]] bool rss_in_history(const RssState& s, std::u16string_view title);

// The first filter, in list order, that accepts the item of the feed `feed_ident`, or null.
[[nodiscard]] const RssFilter* match_filters(const RssState& s, const RssItem& item,
                                             uint32_t feed_ident);
// Whether one filter accepts the item.
[[nodiscard]] bool rss_filter_accepts(const RssFilter& f, const RssItem& item, uint32_t feed_ident);

// ---- rss.dat ----

// Loads feeds, filters and history from the file (with its .new / .old copies and the
// in-use retry of the state-file loader). A missing or unusable file leaves all three
// lists empty. Any earlier content of `s` is replaced.
void rss_load(RssState& s, std::u16string_view path);
// Writes the file atomically: always with force, else only when the history changed since
// it was last written. False when writing failed (the dirty flag then stays).
bool rss_save(RssState& s, std::u16string_view path, bool force);

}  // namespace ke
