// One release a feed delivered, reduced to what filters match on.
#pragma once

#include <cstdint>
#include <string>

namespace ke {

struct RssItem {
  std::u16string name;   // cleaned show name (title parser)
  std::u16string title;  // the title as published
  std::string url;       // where the .torrent is fetched from
  int32_t quality = 0;   // quality number 1..7, 0 when none
  int64_t date = 0;      // publication time, Unix seconds; 0 when missing or unreadable
  uint16_t season = 0;
  uint16_t episode = 0;
  uint16_t episode_end = 0;  // last episode of a range, or `episode` itself
};

}  // namespace ke
