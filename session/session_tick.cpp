#include "session/session_tick.h"

#include <algorithm>

#include "foundation/random.h"
#include "http/embedded_tracker.h"
#include "net/bandwidth.h"
#include "net/engine.h"
#include "net/rate.h"
#include "session/apply_settings.h"
#include "session/completion.h"
#include "session/peer_record.h"
#include "session/piece_state.h"
#include "session/queue.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"

namespace ke {

bool shutting_down = false;

namespace {

SessionLinks g_session_links;
uint32_t minute_counter = 0;  // 0 .. 59

// Per second, a random byte below this runs the connect step.
constexpr uint32_t kConnectChance = 200;
constexpr uint32_t kDhtInterval = 1200;
constexpr uint32_t kDhtJitter = 300;
constexpr int32_t kMinIdleSeconds = 300;

uint32_t three_quarters(int32_t n) {
  return n > 0 ? uint32_t(n) * 3 / 4 : 0;
}

uint32_t half_open_now() {
  const TorrentLinks& l = torrent_links();
  return l.half_open_count ? l.half_open_count() : 0;
}
uint32_t connections_now() {
  const TorrentLinks& l = torrent_links();
  return l.connection_count ? l.connection_count() : 0;
}

// The torrent has just become complete: move its files, tell the user, save the state.
void complete_torrent(Torrent& t) {
  const int done = on_torrent_complete(t);
  renumber_queue();  // a complete torrent leaves the download queue
  if (torrent_links().notify_complete) torrent_links().notify_complete(t);
  if (done == 0) save_resume_data();  // the moves already saved it
}

void connect_step(Torrent& t) {
  const uint32_t r = random_u32();
  const uint8_t chance = uint8_t(r);
  if (chance >= kConnectChance) return;
  const int n = connect_budget(random_u32(), uint32_t(t.conns.size()), half_open_now(),
                               connections_now(), g_settings);
  if (n <= 0) return;
  const TorrentLinks& l = torrent_links();
  const int unused = l.connect_peers ? l.connect_peers(t, n) : n;
  if (unused >= 2 && l.early_reannounce) l.early_reannounce(t, chance);
}

void dht_step(Torrent& t) {
  if (t.dht_countdown != 0) {
    --t.dht_countdown;
    return;
  }
  if (!(t.options & kOptionDht) || (t.options & kOptionPrivate)) return;
  const TorrentLinks& l = torrent_links();
  if (!l.dht_announce) return;
  // Busy before the call: a lookup that ends at once clears it again from inside.
  const uint8_t was_busy = t.dht_busy;
  t.dht_busy = 1;
  if (l.dht_announce(t)) {
    t.dht_countdown = kDhtInterval + random_u32() % kDhtJitter;
  } else {
    t.dht_busy = was_busy;
  }
}

void choker_step(Torrent& t) {
  const TorrentLinks& l = torrent_links();
  if (++t.choke_ticks >= std::max<uint8_t>(g_settings.choker_interval, 1)) {
    t.choke_ticks = 0;
    if (l.choker_tick) l.choker_tick(t);
    if (!(t.flags & kFlagEndGame) && endgame_due(t)) enter_endgame(t);
  }
  if (++t.optimistic_ticks >= std::max<uint8_t>(g_settings.choker_interval_optim, 1)) {
    t.optimistic_ticks = 0;
    if (l.rotate_optimistic) l.rotate_optimistic(t);
  }
}

void tracker_step(Torrent& t) {
  if (torrent_links().tracker_tick) torrent_links().tracker_tick(t);
}

bool trackers_done(Torrent& t) {
  const TorrentLinks& l = torrent_links();
  return l.announce_stopped_all ? l.announce_stopped_all(t) : true;
}

// Destroys every removed torrent whose trackers have all been told "stopped" and whose disk
// jobs are done (its data deleted first when its removal asked for that).
void finish_removals() {
  for (size_t i = 0; i < removing.size();) {
    const bool trackers_idle = trackers_done(*removing[i]);
    if (removed_storage_done(*removing[i]) && trackers_idle) {
      removing.erase(removing.begin() + ptrdiff_t(i));
    } else {
      ++i;
    }
  }
}

void apply_global_limits() {
  const Settings& s = g_settings;
  LimitInputs in;
  in.max_ul_rate = uint32_t(std::max(s.max_ul_rate, 0));
  in.max_dl_rate = uint32_t(std::max(s.max_dl_rate, 0));
  in.max_ul_rate_seed_flag = s.max_ul_rate_seed_flag != 0;
  in.max_ul_rate_seed = uint32_t(std::max(s.max_ul_rate_seed, 0));
  in.ul_rate_download_thres = uint32_t(std::max(s.ul_rate_download_thres, 0));
  in.scheduler_limits = scheduler_cell_in_effect != 0;
  in.sched_ul_rate = uint32_t(std::max(s.sched_ul_rate, 0));
  in.sched_dl_rate = uint32_t(std::max(s.sched_dl_rate, 0));
  in.running_incomplete = count_active().running_incomplete > 0;
  compute_global_limits(in, net_config, bandwidth);
  // While the disk cannot keep up, downloads go no faster than it writes.
  net_config.down_limit = disk_rate_cap(net_config.down_limit);
}

}  // namespace

void set_session_links(const SessionLinks& links) {
  g_session_links = links;
}

int connect_budget(uint32_t random_pick, uint32_t torrent_conns, uint32_t half_open, uint32_t conns,
                   const Settings& s) {
  const int64_t speed = int64_t(uint32_t(std::max(s.bt_connect_speed, 0)) | 1u);
  int64_t n = int64_t(random_pick % uint64_t(speed));
  n = std::min(n, int64_t(s.net_max_halfopen) - int64_t(half_open));
  n = std::min(n, 2 * (int64_t(three_quarters(s.conns_per_torrent)) - int64_t(torrent_conns)));
  n = std::min(n, int64_t(s.conns_globally) - int64_t(conns));
  return int(std::max<int64_t>(n, 0));
}

float next_peer_rate(uint8_t& minutes, uint32_t have_bytes, float peer_rate) {
  const float sample = float(have_bytes) / 60.0f;
  if (minutes < 2) {
    ++minutes;
    return sample;
  }
  return sample / 3.0f + peer_rate * 2.0f / 3.0f;
}

// Every wanted block has arrived but some piece is not verified yet: those pieces wait only
// for their writes, and nothing more will come to fill the write queue, so it goes now
// instead of after the idle seconds.
void flush_when_all_received(const Torrent& t) {
  if (all_wanted_verified(t) || !t.storage) return;
  if (t.done_bytes + t.skipped_bytes >= t.storage->total_size) disk_flush();
}

void torrent_tick(Torrent& t, bool per_second) {
  const TorrentLinks& l = torrent_links();
  if (!(t.state & kStateRunning)) {
    if (!per_second) return;
    tracker_step(t);
    t.down_rate = t.up_rate = 0;
    t.slow_since = 0;
    return;
  }
  if (per_second) {
    if (!(t.state & kStatePaused)) {
      choker_step(t);
      connect_step(t);
      dht_step(t);
    }
    tracker_step(t);
    ++t.runtime;
    if (all_wanted_verified(t)) {
      ++t.seedtime;
      if (!(t.flags & kFlagCompletionHandled)) complete_torrent(t);
    }
  }
  if (t.interest_dirty) {
    t.interest_dirty = 0;
    if (l.recompute_interest) l.recompute_interest(t);
  }
  flush_when_all_received(t);
  if (per_second) {
    uint32_t down = 0, up = 0;
    if (l.second_tick) l.second_tick(t, &down, &up);
    t.down_rate = down;
    t.up_rate = up;
    update_slow(t, uint32_t(now));
  }
}

void minute_jobs() {
  const Settings& s = g_settings;
  const TorrentLinks& l = torrent_links();
  tracker_expire();  // the embedded tracker's sweep of silent peers
  if (l.estimate_peer_rates)
    for (const auto& t : torrents) l.estimate_peer_rates(*t);
  const int64_t idle_s = std::max(s.peer_disconnect_inactive_interval, kMinIdleSeconds);
  for (const auto& owned : torrents) {
    Torrent& t = *owned;
    (void)prune_known_peers(t, now);
    if (s.peer_disconnect_inactive && !(t.flags & kFlagSuperSeeding) && l.disconnect_idle &&
        (t.peers.size() >= three_quarters(s.conns_per_torrent) ||
         connections_now() > uint32_t(std::max(s.conns_globally, 0))))
      l.disconnect_idle(t, idle_s);
    if (s.diskio_flush_files && (t.state & kStateRunning)) close_all_files(t);
  }
}

void session_tick(uint32_t elapsed_ms, bool per_second) {
  KE_ASSERT_ENGINE_LOCK();
  (void)elapsed_ms;
  (void)disk_collect();
  if (per_second) {
    disk_tick(shutting_down);
    finish_removals();
  }
  if (shutting_down) return;
  // By index: a tick may stop or start torrents but never adds or removes one.
  for (size_t i = 0; i < torrents.size(); ++i) torrent_tick(*torrents[i], per_second);
  if (!per_second) return;
  if (g_session_links.port_mapping_check) g_session_links.port_mapping_check();
  if (g_session_links.dht_second) g_session_links.dht_second();
  queue_run(uint32_t(now));
  apply_global_limits();
  if (take_resume_save_request()) save_resume_data();
  if (++minute_counter >= 60) {
    minute_counter = 0;
    minute_jobs();
  }
}

uint32_t engine_shutdown_status() {
  KE_ASSERT_ENGINE_LOCK();
  if (!shutting_down) {
    shutting_down = true;
    if (g_session_links.port_mapping_remove) g_session_links.port_mapping_remove();
    for (const auto& t : torrents) {
      disconnect_all(*t);
      t->state &= uint8_t(~kStateChecking);  // running stays: it says what to resume
    }
    checking_active = nullptr;  // reads in flight complete without starting more
    disk_tick(true);
  }
  uint32_t status = 0;
  for (const auto& t : torrents) {
    if (!trackers_done(*t)) status |= 0x1;
    if (t->storage->pending_jobs.load() > 0) status |= 0x2;
  }
  finish_removals();
  if (!removing.empty()) status |= 0x4;
  return status;
}

void session_tick_reset() {
  shutting_down = false;
  minute_counter = 0;
  queue_reset();
}

}  // namespace ke
