// kestrune-cli scrape FILE.torrent...: asks every HTTP tracker of the torrents for its swarm
// counts and prints one line per torrent and tracker:
//   INFO_HASH seeders=N leechers=N completed=N URL
// Torrents that share a tracker are asked in one request (a multi-hash scrape); a tracker
// that answers such a request for one torrent only is asked again for each of the others.
//
// Exit status: 0 every tracker answered, 1 a torrent could not be loaded or a tracker failed
// (its text on stderr), 64 a usage error.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "http/tracker.h"
#include "http/tracker_reply.h"
#include "net/engine.h"
#include "net/network_loop.h"
#include "session/metainfo.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"

namespace ke::cli {

namespace {

constexpr const char* kName = "scrape";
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
  return scrape_url_base(to_utf8(tier.urls[0]), &base);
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

// Prints the results; false when any tracker failed.
bool report() {
  bool ok = true;
  for (const auto& t : torrents) {
    const std::string hash = to_hex(t->info_hash.data(), t->info_hash.size());
    if (t->trackers.empty()) {
      std::fprintf(stderr, "kestrune-cli %s: %s: no trackers\n", kName, hash.c_str());
      ok = false;
    }
    for (const TrackerTier* tier : t->trackers) {
      const std::string url = one_line(to_utf8(tier->urls[0]));
      std::u16string failure = tier->scrape_text;
      if (!scrapable(*tier)) failure = u"this tracker has no scrape address";
      if (!failure.empty()) {
        std::fprintf(stderr, "kestrune-cli %s: %s %s: %s\n", kName, hash.c_str(), url.c_str(),
                     one_line(to_utf8(failure)).c_str());
        ok = false;
        continue;
      }
      std::printf("%s seeders=%u leechers=%u completed=%u %s\n", hash.c_str(), tier->scrape_seeds,
                  tier->scrape_leechers, tier->scrape_completed, url.c_str());
    }
  }
  std::fflush(stdout);
  return ok;
}

}  // namespace

int run_scrape(int argc, char** argv) {
  if (argc < 2) return usage_error(kName, "expected one or more .torrent files");
  settings_init();
  tracker_identity = make_tracker_identity();
  bool ok = true;
  std::vector<std::unique_ptr<Torrent>> loaded;
  for (int i = 1; i < argc; ++i) {
    const std::u16string path = arg_to_wide(argv[i]);
    std::unique_ptr<Torrent> t = load_torrent_file(path);
    if (!t) {
      std::fprintf(stderr, "kestrune-cli %s: %s\n", kName,
                   to_utf8(load_failure_text(path)).c_str());
      ok = false;
      continue;
    }
    bool duplicate = false;
    for (const auto& other : loaded) duplicate = duplicate || other->info_hash == t->info_hash;
    if (duplicate) continue;  // asked once
    one_tier_per_url(*t);
    loaded.push_back(std::move(t));
  }
  if (const int err = network_core_init(); err != 0) {
    std::fprintf(stderr, "kestrune-cli %s: the network could not be started (%d)\n", kName, err);
    return kExitFailure;
  }
  {
    EngineLock lock;
    for (auto& t : loaded) torrents.push_back(std::move(t));
    run_requests();
    ok = report() && ok;
    torrents.clear();
  }
  network_core_shutdown();
  return ok ? kExitOk : kExitFailure;
}

}  // namespace ke::cli
