// What the RSS dialog shows and edits, without widgets: the releases list (rows, columns,
// cell texts, order), the filter settings that need more than a plain control (the feed
// choice, the quality menu, the episode box), and the texts of the other pages' lists.
//
// GUI thread: the rows are copies, so the dialog may keep them while feeds are fetched
// and their items replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rss/rss.h"
#include "ui/list_layout.h"

namespace ke {

// ---- The releases list ----

// One item of one feed, as the releases list shows it.
struct RssReleaseRow {
  RssItem item;
  uint32_t feed_ident = 0;
  std::u16string feed_name;  // the part of the feed's line before the bar
};

// Columns in table order.
enum RssReleaseColumn : int {
  kRelName = 0,
  kRelEpisode,
  kRelFormat,
  kRelDate,
  kRelFeed,
  kRelFullName,
  kRelUrl,
  kRelColumnCount,
};

extern const ColumnDef kRssReleaseColumns[kRelColumnCount];

// The items of the feed at index `feed` (-1: of every feed), feeds in list order.
[[nodiscard]] std::vector<RssReleaseRow> rss_release_rows(const RssState& s, ptrdiff_t feed);

// "1x02-1x05" for a range, "1x02" for one episode, "s1" for a season without an episode,
// "" when neither is known.
[[nodiscard]] std::u16string rss_episode_text(const RssItem& item);
// The date as the lists show it; "" for 0 (unknown).
[[nodiscard]] std::u16string rss_date_cell(int64_t unix_seconds);
[[nodiscard]] std::u16string rss_release_cell(const RssReleaseRow& row, int column);
// Order of two rows by a column (<0, 0, >0): names without regard to case, the episode by
// season then episode, ties and the date column by date.
[[nodiscard]] int rss_release_compare(const RssReleaseRow& a, const RssReleaseRow& b, int column);

// "&Add to favorites": an enabled filter per row, named after its item, limited to its feed
// and to its quality (every quality when it has none). Returns the index of the last new
// filter, or -1 when there were no rows.
ptrdiff_t rss_add_favorites(RssState& s, const std::vector<const RssReleaseRow*>& rows);

// ---- Filter settings ----

// The "Feed:" list: "(All)" at index 0, then the feeds in list order. The index showing a
// filter's feed, -1 when it names none (a new filter, or its feed was deleted).
[[nodiscard]] int rss_feed_choice_index(const RssState& s, int32_t filter_feed);
// The filter's feed for a chosen index (kRssAnyFeed for "(All)").
[[nodiscard]] int32_t rss_feed_from_choice(const RssState& s, int index);

// The "Quality:" button's text: the chosen qualities' names separated by ", ", or "ALL".
[[nodiscard]] std::u16string rss_quality_caption(int32_t mask);

// The quality menu: "ALL", a separator, then the qualities 1..7 by name.
struct RssQualityEntry {
  int32_t quality;  // 0 for "ALL", -1 for the separator
  bool checked;
};
[[nodiscard]] std::vector<RssQualityEntry> rss_quality_menu(int32_t mask);
[[nodiscard]] std::u16string rss_quality_entry_text(const RssQualityEntry& e);
// The mask after choosing an entry: "ALL" selects every quality; a quality toggles its bit,
// starting from none when every quality was selected.
[[nodiscard]] int32_t rss_quality_choose(int32_t mask, int32_t quality);

// The episode box is fine while it is empty or holds a valid episode range; the dialog
// paints it red otherwise.
[[nodiscard]] bool rss_episode_text_ok(std::u16string_view text);

}  // namespace ke
