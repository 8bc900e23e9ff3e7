/*
 * Creates, grows, merges and frees the heap tiers of a torrent's tracker list. add_tracker_url
 * both creates a tier and appends URLs to it. merge_trackers uses it to copy only URLs not yet
 * known. release_tier counts refs down, so a tier with a request in flight outlives its torrent.
 */
#include "http/tracker_tier.h"

#include <algorithm>

namespace ke {

namespace {

bool is_blank(char16_t c) {
  return c == u' ' || c == u'\t';
}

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

void merge_trackers(TrackerList& into, Torrent* owner, const TrackerList& from) {
  auto known = [&into](const std::u16string& url) {
    for (const TrackerTier* tier : into) {
      if (std::find(tier->urls.begin(), tier->urls.end(), url) != tier->urls.end()) return true;
    }
    return false;
  };
  for (const TrackerTier* source : from) {
    // Fresh URLs are collected first, so a source tier whose URLs are all known creates no tier at
    // all.
    std::vector<const std::u16string*> fresh;
    for (const std::u16string& url : source->urls) {
      if (!known(url)) fresh.push_back(&url);
    }
    TrackerTier* tier = nullptr;
    // The first fresh URL creates the tier (tier is null), and the later ones join it.
    for (const std::u16string* url : fresh) tier = add_tracker_url(into, owner, *url, tier);
  }
}

void release_tier(TrackerTier* tier) {
  if (tier != nullptr && --tier->refs == 0) delete tier;
}

void release_all_tiers(TrackerList& trackers) {
  for (TrackerTier* tier : trackers) {
    // The owner is cleared before the release, so a request still holding the tier finds no
    // torrent.
    tier->owner = nullptr;
    release_tier(tier);
  }
  trackers.clear();
}

}  // namespace ke
