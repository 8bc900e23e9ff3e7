// Scraping for tools: the .torrent files are loaded into a list of their own, each gets one
// tier per distinct tracker URL, and the network core runs until every request ended.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "http/tracker.h"
#include "http/tracker_reply.h"
#include "net/engine.h"
#include "net/network_loop.h"
#include "session/engine_api.h"
#include "session/metainfo.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"

namespace ke {

namespace {

// Every request ends by its own time-out (60 s); this only guards against a loop that
// never finishes.
constexpr uint64_t kMaxPasses = 2000;

// Gives the torrent one tier per distinct tracker URL, so that every tracker is asked.
void one_tier_per_url(Torrent& t) {
  std::vector<std::u16string> urls;
  for (const TrackerTier* tier : t.trackers) {
    for (const std::u16string& url : tier->urls) {
      bool seen = false;
      for (const std::u16string& u : urls) seen = seen || u == url;
      if (!seen) urls.push_back(url);
    }
  }
  release_all_tiers(t.trackers);
  for (const std::u16string& url : urls) add_tracker_url(t, url, nullptr);
}

bool scrapable(const TrackerTier& tier) {
  std::string base;
  return scrape_url_base(wide_to_utf8(tier.urls[0]), &base);
}

bool any_in_flight() {
  for (const auto& t : torrents) {
    for (const TrackerTier* tier : t->trackers) {
      if (tier->scrape_state & kScrapeInFlight) return true;
    }
  }
  return false;
}

// Scrapes every tier that still waits for its counts; false when none did.
bool scrape_waiting() {
  bool sent = false;
  for (const auto& t : torrents) {
    for (TrackerTier* tier : t->trackers) {
      if (tier->scrape_state & kScrapeInFlight) continue;
      if (tier->last_scrape != 0 || !scrapable(*tier)) continue;
      scrape(*t, tier);
      sent = true;
    }
  }
  return sent;
}

void run_requests() {
  network_loop_begin();
  refresh_now();
  // A tier whose batch came back with one entry is set to be asked again alone.
  while (scrape_waiting()) {
    for (uint64_t i = 0; i < kMaxPasses && any_in_flight(); ++i) network_loop_pass(100);
  }
}

void collect(std::vector<ScrapeLine>* lines) {
  for (const auto& t : torrents) {
    ScrapeLine line;
    std::copy(t->info_hash.begin(), t->info_hash.end(), line.id.begin());
    if (t->trackers.empty()) {
      line.error = u"no trackers";
      lines->push_back(line);
    }
    for (const TrackerTier* tier : t->trackers) {
      line.url = tier->urls[0];
      line.error = scrapable(*tier) ? tier->scrape_text : u"this tracker has no scrape address";
      line.seeds = tier->scrape_seeds;
      line.leechers = tier->scrape_leechers;
      line.completed = tier->scrape_completed;
      lines->push_back(line);
    }
  }
}

}  // namespace

bool engine_scrape(const std::vector<std::u16string>& torrent_files,
                   std::vector<ScrapeLine>* lines, std::vector<std::u16string>* load_errors) {
  if (engine_running()) return false;
  settings_init();
  tracker_identity = make_tracker_identity();
  std::vector<std::unique_ptr<Torrent>> loaded;
  for (const std::u16string& path : torrent_files) {
    std::unique_ptr<Torrent> t = load_torrent_file(path);
    if (!t) {
      load_errors->push_back(load_failure_text(path));
      continue;
    }
    bool duplicate = false;
    for (const auto& other : loaded) duplicate = duplicate || other->info_hash == t->info_hash;
    if (duplicate) continue;  // asked once
    one_tier_per_url(*t);
    loaded.push_back(std::move(t));
  }
  if (network_core_init() != 0) return false;
  {
    EngineLock lock;
    for (auto& t : loaded) torrents.push_back(std::move(t));
    run_requests();
    collect(lines);
    torrents.clear();
  }
  network_core_shutdown();
  return true;
}

}  // namespace ke
