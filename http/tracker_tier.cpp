#include "http/tracker_tier.h"

namespace ke {

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::u16string_view trim_blanks(std::u16string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

TrackerTier* add_tracker_url(TrackerList& trackers, Torrent* owner, std::u16string_view url,
                             TrackerTier* tier) {
  if (tier == nullptr) {
    tier = new TrackerTier;
    tier->owner = owner;
    trackers.push_back(tier);
  }
  tier->urls.emplace_back(trim_blanks(url));
  return tier;
}

void release_tier(TrackerTier* tier) {
  if (tier != nullptr && --tier->refs == 0) delete tier;
}

void release_all_tiers(TrackerList& trackers) {
  for (TrackerTier* tier : trackers) {
    tier->owner = nullptr;
    release_tier(tier);
  }
  trackers.clear();
}

}  // namespace ke
