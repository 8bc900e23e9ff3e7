// The queue manager: which queued torrents run, within the active-torrent and
// active-download limits; the seeding goals and what happens when one is reached; the slow
// test that lets a crawling torrent stop counting against the limits.
//
// These are free functions over the torrent records and the settings; they take no lock
// themselves. Network thread (or a holder of the engine lock).
#pragma once

#include <cstdint>

#include "session/settings.h"

namespace ke {

struct Torrent;

// Rates below this (B/s) count as slow; a torrent is slow once it has been below it for
// more than kSlowSeconds.
inline constexpr uint32_t kSlowRate = 1000;
inline constexpr uint32_t kSlowSeconds = 120;

// Once a second for a running torrent: feeds the rate that matters (download while
// incomplete, upload once complete) into slow_since.
void update_slow(Torrent& t, uint32_t now_s);
// The torrent has been slow for more than kSlowSeconds.
[[nodiscard]] bool is_slow(const Torrent& t, uint32_t now_s);

// Bits of the seed key (higher keys run first).
enum : uint32_t {
  kSeedKeyRunning = 1u << 0,
  kSeedKeyLeechers = 1u << 17,     // the swarm has leechers (scrape) or non-seed connections
  kSeedKeyFewSeeds = 1u << 18,     // leechers by scrape and (almost) no seeds
  kSeedKeyMinRunTime = 1u << 19,   // running for less than its minimum run time
  kSeedKeyGoalPending = 1u << 20,  // seeding goal not reached yet
};

// The rank of a complete, queued torrent among the seeds. Computing it also applies the
// goal transition: while the goal is not reached the torrent's goal bit is set; when it has
// just been reached the bit is cleared and, with seed_prio_limitul_flag, a limit of 0 stops
// the torrent (key 0) and any other limit becomes its upload limit (kB/s).
[[nodiscard]] uint32_t seed_key(Torrent& t, uint32_t now_s, const Settings& s = g_settings);

// Decides now which queued torrents of `torrents` run: starts those within the limits and
// stops running ones beyond them (they stay queued). max_active_downloads and
// max_active_torrent are the limits.
void queue_manage(uint32_t now_s, const Settings& s = g_settings);

// Once a second: runs queue_manage every tenth call, or at the next call after
// queue_run_soon().
void queue_run(uint32_t now_s);
// Makes the next queue_run act (the request_queue_run link).
void queue_run_soon();
// The counter back to 0 (tests).
void queue_reset();

}  // namespace ke
