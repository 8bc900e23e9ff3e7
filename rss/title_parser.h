// Release titles and episode specifications: the cleaned show name, season, episode or range
// and quality of a title, and the "1x12-14" form filters use. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "rss/rss_item.h"

namespace ke {

inline constexpr int kRssQualityCount = 7;
// The name of quality number q (1..7: HDTV, TVRip, DVDRip, SVCD, DSRip, DVBRip, PDTV), or
// "" for any other number.
[[nodiscard]] const char16_t* rss_quality_name(int32_t q);

// Rewrites the NUL-terminated 8-bit title in place into the cleaned show name and sets the
// item's season, episode, episode_end (the range end, or the episode itself) and quality.
// Season and episode numbers above 65535 keep their low 16 bits.
void parse_title(char* title, RssItem* item);

struct EpisodeSpec {
  uint16_t season = 0;
  uint16_t from = 0;
  uint16_t to = 0;
};
// "SnEn", "nxn", "nxn-n", "SnEn-n", "SnEn-En" (letters in any case, blanks before numbers)
// and nothing after; a range must not run backwards. False when the text is none of these.
[[nodiscard]] bool parse_episode_spec(std::u16string_view text, EpisodeSpec* out);

}  // namespace ke
