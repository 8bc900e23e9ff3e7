// Tracker tiers: one record per tier of a torrent's trackers (from the .torrent or from
// resume.dat). A tier is owned by its torrent and, while a request is in flight, also by that
// request; `refs` counts the owners and the last release frees it.
//
// Engine lock held; network thread, or the GUI thread while a torrent is being built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ke {

struct Torrent;

inline constexpr uint32_t kTierInitialInterval = 180;  // seconds between announces

// Values of `last_event`.
enum : uint8_t {
  kEventNone = 0,
  kEventStarted = 1,
  kEventCompleted = 2,
  kEventStopped = 3,
};

// Bits of `scrape_state`.
enum : uint8_t {
  kScrapeInFlight = 0x1,
  kScrapeUnsupported = 0x2,  // kept for the life of the tier
  kScrapeAlone = 0x4,        // the last multi-hash scrape got a single-hash answer
};

struct TrackerTier {
  std::vector<std::u16string> urls;  // blanks and tabs trimmed
  uint32_t url_index = 0;            // URL to use next
  uint32_t sent_index = 0;           // URL of the last announce (shown to the user)
  uint32_t interval = kTierInitialInterval;
  uint32_t failures = 0;       // whole passes through the tier without a usable reply
  uint32_t last_announce = 0;  // Unix seconds; 0 = announce at once
  uint32_t last_scrape = 0;    // Unix seconds; 0 = scrape at once
  Torrent* owner = nullptr;    // null once the torrent is gone
  std::u16string status_text;  // "working", the failure text or a transport error
  uint8_t announce_failed = 0;
  uint8_t last_event = kEventStopped;
  uint8_t scrape_state = 0;
  uint8_t in_flight = 0;  // an announce is outstanding
  uint8_t refs = 1;       // 1 for the torrent, +1 per outstanding request
  uint8_t many_peers = 0;
  uint32_t scrape_seeds = 0;  // from the last scrape or announce reply
  uint32_t scrape_leechers = 0;
  uint32_t scrape_completed = 0;  // downloads the last scrape counted
  std::u16string scrape_text;     // why the last scrape gave no counts; empty when it did
};

// A torrent's tiers in order. The tiers are heap records because requests may outlive the
// torrent's hold on them.
using TrackerList = std::vector<TrackerTier*>;

// The URL with leading and trailing blanks and tabs removed.
[[nodiscard]] std::u16string_view trim_blanks(std::u16string_view text);

// With tier null: creates a tier owned by `owner` and appends it to `trackers`. Appends a
// trimmed copy of `url` to the tier and returns the tier.
TrackerTier* add_tracker_url(TrackerList& trackers, Torrent* owner, std::u16string_view url,
                             TrackerTier* tier);

// For each tier of `from`, the URLs that no tier of `into` holds (exact comparison) form one
// new tier of `into`, owned by `owner`.
void merge_trackers(TrackerList& into, Torrent* owner, const TrackerList& from);

// Drops one reference; the last one frees the tier.
void release_tier(TrackerTier* tier);

// Detaches every tier from its torrent (owner null), releases the torrent's reference and
// empties the list. Tiers with a request in flight live on until that request ends.
void release_all_tiers(TrackerList& trackers);

}  // namespace ke
