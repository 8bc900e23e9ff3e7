/*
 * Decides which queued torrents run. Every tenth call, or the next call after a request,
 * queue_manage ranks incomplete queued torrents by queue order and complete ones by a seed key,
 * then grants places from the download allowance and the total allowance. Torrents past the
 * allowance are stopped but stay queued, and slow running ones may be passed over without using a
 * place.
 */
#include "session/queue.h"

#include <algorithm>
#include <vector>

#include "net/bandwidth.h"
#include "net/engine.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "session/torrent_status.h"

namespace ke {

namespace {

// Runs at 10; a request sets it to 100 so that the next second acts.
uint32_t queue_counter = 0;
constexpr uint32_t kQueueEvery = 10;
constexpr uint32_t kQueueForced = 100;

bool runs(const Torrent& t) {
  return (t.state & kStateRunning) != 0;
}

// True when the torrent may be started by the queue: queued, and neither running,
// checking nor paused.
bool startable(const Torrent& t) {
  return (t.state & (kStateQueued | kStateRunning | kStateChecking | kStatePaused)) == kStateQueued;
}

// A torrent that got no place: a running one stops but stays queued ("Queued").
void deny_place(Torrent& t) {
  if (runs(t) && !(t.state & kStatePaused)) {
    stop(t);
    t.state |= kStateQueued;
  }
}

void sort_by_key(std::vector<Torrent*>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Torrent* a, const Torrent* b) { return a->queue_key > b->queue_key; });
}

}  // namespace

void update_slow(Torrent& t, uint32_t now_s) {
  // A complete torrent is judged by its upload rate and an incomplete one by its download rate;
  // slow_since keeps the first second spent below kSlowRate and is reset once the rate recovers.
  const uint32_t rate = all_wanted_verified(t) ? t.up_rate : t.down_rate;
  if (rate >= kSlowRate) {
    t.slow_since = 0;
  } else if (t.slow_since == 0) {
    t.slow_since = now_s;
  }
}

bool is_slow(const Torrent& t, uint32_t now_s) {
  return t.slow_since != 0 && now_s - t.slow_since > kSlowSeconds;
}

uint32_t seed_key(Torrent& t, uint32_t now_s, const Settings& s) {
  uint32_t key = 0;
  const bool pending = goal_not_reached(t);
  if (pending) {
    key |= kSeedKeyGoalPending;
    t.flags |= kFlagGoalNotReached;
  } else if (t.flags & kFlagGoalNotReached) {
    t.flags &= uint8_t(~kFlagGoalNotReached);
    // When the goal has just been reached, the seed limit setting either stops the torrent (a
    // limit of 0 or less, key 0) or caps its group's upload at limit * 1024, e.g. 50 gives 51200.
    if (s.seed_prio_limitul_flag) {
      if (s.seed_prio_limitul <= 0) {
        stop(t);
        return 0;
      }
      if (t.bw_group) t.bw_group->up_limit = uint32_t(s.seed_prio_limitul) * 1024;
    }
  }
  uint64_t r = ratio_permille(t);
  if (runs(t)) {
    const int32_t minutes = pending ? s.queue_switchtime_prio : s.queue_switchtime;
    if (minutes > 0 && int64_t(now_s) - int64_t(t.started_at) < int64_t(minutes) * 60)
      key |= kSeedKeyMinRunTime;
    key |= kSeedKeyRunning;
  } else if (s.queue_started_bonus > 0) {
    r += uint64_t(s.queue_started_bonus);
  }
  // A lower ratio gives a higher key in the low bits: a ratio of 1000 per mille gives 0x1FFFE -
  // 2000 = 129070, and every ratio from 65535 up gives 0.
  key |= 0x1FFFEu - 2u * uint32_t(std::min<uint64_t>(r, 65535));
  if (s.queue_prio_no_seeds) {
    const PeerCounts c = peer_counts(t);
    // Few seeds means the scrape shows leechers and no seed other than this torrent itself while
    // it runs.
    if (c.scrape_leechers > 0 && c.scrape_seeds <= (runs(t) ? 1u : 0u)) key |= kSeedKeyFewSeeds;
    if (c.scrape_leechers > 0 || c.connected_peers > 0) key |= kSeedKeyLeechers;
  }
  return key;
}

void queue_manage(uint32_t now_s, const Settings& s) {
  KE_ASSERT_ENGINE_LOCK();
  int32_t downloads_left = s.max_active_downloads;
  int32_t torrents_left = s.max_active_torrent;
  int32_t prioritized = 0;
  std::vector<Torrent*> seeds, downloads;
  for (const auto& owned : torrents) {
    Torrent& t = *owned;
    const bool complete = all_wanted_verified(t);
    const bool queued = (t.state & kStateQueued) != 0;
    if (complete && queued) {
      t.queue_key = seed_key(t, now_s, s);
      if (!(t.state & kStateQueued)) continue;  // its goal stopped it
      seeds.push_back(&t);
      if ((t.queue_key & kSeedKeyGoalPending) && s.seeds_prioritized) ++prioritized;
    } else if (complete) {
      t.flags = goal_not_reached(t) ? uint8_t(t.flags | kFlagGoalNotReached)
                                    : uint8_t(t.flags & ~kFlagGoalNotReached);
    } else if (queued) {
      // Inverting queue_order makes earlier positions sort first under the descending sort: order
      // 0 becomes 0xFFFFFFFF.
      t.queue_key = ~uint32_t(t.queue_order);
      downloads.push_back(&t);
    }
  }
  sort_by_key(seeds);
  sort_by_key(downloads);
  // Seeds that must reach their goal take their places out of the download allowance.
  downloads_left -= std::max(0, prioritized + downloads_left - torrents_left);

  // Example of the reduction above: 3 download places, 5 in all and 4 prioritized seeds give 4 + 3
  // - 5 = 2 too many, leaving 1 download place. Each granted download also uses a total place.
  for (Torrent* t : downloads) {
    if (runs(*t) && s.queue_dont_count_slow_dl && is_slow(*t, now_s)) continue;
    if (downloads_left-- <= 0) {
      deny_place(*t);
      continue;
    }
    --torrents_left;
    if (startable(*t)) run(*t);
  }
  // Seeds draw only on the total places that downloads left.
  for (Torrent* t : seeds) {
    if (runs(*t) && s.queue_dont_count_slow_ul && is_slow(*t, now_s)) continue;
    if (torrents_left-- <= 0) {
      deny_place(*t);
      continue;
    }
    if (startable(*t)) run(*t);
  }
}

void queue_run(uint32_t now_s) {
  // The counter counts calls. queue_run_soon's 100 is already past 10, so the next call acts, and
  // the counter then restarts at 0.
  if (++queue_counter < kQueueEvery) return;
  queue_manage(now_s);
  queue_counter = 0;
}

void queue_run_soon() {
  queue_counter = kQueueForced;
}

void queue_reset() {
  queue_counter = 0;
}

}  // namespace ke
