#include "session/torrent_ops.h"

#include <algorithm>
#include <utility>

#include "foundation/files.h"
#include "foundation/logger.h"
#include "foundation/random.h"
#include "foundation/ui_strings.h"
#include "net/bandwidth.h"
#include "net/engine.h"
#include "net/error_text.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "session/peer_record.h"
#include "session/piece_state.h"
#include "session/recheck.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "storage/disk_thread.h"
#include "storage/housekeeping.h"

namespace ke {

std::vector<std::unique_ptr<Torrent>> torrents;
std::vector<std::unique_ptr<Torrent>> removing;
Torrent* checking_active = nullptr;

namespace {

TorrentLinks g_links;

constexpr uint8_t kStateActive = kStateRunning | kStateChecking;

// Each tier starts again at its first URL, in a new random order (a tier of two URLs always
// swaps them).
void shuffle_tiers(Torrent& t) {
  for (TrackerTier* tier : t.trackers) {
    const size_t count = tier->urls.size();
    for (size_t j = 1; j < count; ++j)
      std::swap(tier->urls[j - 1], tier->urls[j + random_u32() % (count - j)]);
    tier->url_index = 0;
  }
}

// Confirms at a start that the files holding verified data are there. The check renames
// files to bring their suffix into line, and so does the close job that a stop just before
// queued, on the disk thread: the storage's jobs finish first. False when the torrent stopped
// with an error, or when it left the list or became active while the lock was released.
bool confirm_files(Torrent& t) {
  if (t.storage->pending_jobs.load() > 0) {
    wait_storage_idle(t);
    if (!is_listed(&t) || (t.state & kStateActive)) return false;
  }
  return check_files_at_start(t);
}

}  // namespace

// ---- The record ----

Torrent::Torrent()
    : storage(std::make_unique<FileStorage>()), added_on(uint32_t(clock_unix_seconds())) {
  wanted_seedtime = uint32_t(std::max(g_settings.seed_time, 0));
  wanted_ratio = uint32_t(std::max(g_settings.seed_ratio, 0));
  storage->append_incomplete = g_settings.append_incomplete != 0;
}

Torrent::~Torrent() {
  for (PartialPiece* pp : partials) free_partial(pp);
  for (PeerRecord* p : peers) peer_detach(p);
  release_all_tiers(trackers);
  if (bw_group) bw_group_destroy(bw_group);
}

// ---- Links ----

void set_torrent_links(const TorrentLinks& links) {
  g_links = links;
}
const TorrentLinks& torrent_links() {
  return g_links;
}

void disconnect_all(Torrent& t) {
  if (g_links.disconnect_all) g_links.disconnect_all(t);
}
void request_queue_run() {
  if (g_links.request_queue_run) g_links.request_queue_run();
}
void save_resume_data() {
  if (g_links.save_resume_data) g_links.save_resume_data();
}
namespace {
bool g_resume_save_requested = false;  // engine lock
}  // namespace
void request_resume_save() {
  g_resume_save_requested = true;
}
bool take_resume_save_request() {
  const bool requested = g_resume_save_requested;
  g_resume_save_requested = false;
  return requested;
}
void engine_log(const char16_t* line) {
  log_text(line);
}
void close_all_files(Torrent& t) {
  DiskJob* job = disk_job_new(kJobClose, t.storage.get(), nullptr, nullptr);
  job->length = -1;
  disk_submit(job);
}

void wait_storage_idle(Torrent& t) {
  if (t.storage->pending_jobs.load() == 0) return;
  // A close of every file makes the disk thread take held-back writes at once.
  close_all_files(t);
  while (t.storage->pending_jobs.load() > 0) {
    if (disk_collect() > 0) continue;
    const int depth = engine_lock_held() ? engine_lock_depth() : 0;
    for (int i = 0; i < depth; ++i) engine_unlock();
    sleep_ms(20);
    for (int i = 0; i < depth; ++i) engine_lock();
  }
}

// ---- The list ----

Torrent* add_to_list(std::unique_ptr<Torrent> owned, bool seed) {
  KE_ASSERT_ENGINE_LOCK();
  Torrent& t = *owned;
  if (!t.bw_group) t.bw_group = bw_group_create();
  torrents.push_back(std::move(owned));
  if (seed) {
    std::fill(t.wanted.begin(), t.wanted.end(), 0);
    std::fill(t.unstarted.begin(), t.unstarted.end(), 0);
    for (uint32_t i = 0; i < t.num_pieces; ++i) bit_set(t.have, i);
    t.num_have = t.num_pieces;
    t.done_bytes = t.storage->total_size;
    t.state |= kStateChecked;
  } else if (!any_file_present(*t.storage)) {
    t.state |= kStateChecked;  // nothing on disk to check
  }
  return &t;
}

Torrent* find_torrent(const std::array<uint8_t, 20>& info_hash) {
  for (const auto& t : torrents)
    if (t->info_hash == info_hash) return t.get();
  return nullptr;
}

bool is_listed(const Torrent* t) {
  return std::any_of(torrents.begin(), torrents.end(), [t](const auto& p) { return p.get() == t; });
}

// ---- Run state ----

void start(Torrent& t) {
  KE_ASSERT_ENGINE_LOCK();
  unpause(t);
  t.state = uint8_t((t.state | kStateQueued) & ~kStateError);
  if (t.state & kStateRunning) return;
  if (t.state & kStateChecking) {
    t.state &= uint8_t(~kStateStartAfterCheck);  // the queue starts it
  } else if (t.state & kStateChecked) {
    // A torrent whose files are missing stops with its error; the queue runs all the same,
    // so that another torrent may take its place.
    (void)confirm_files(t);
  } else {
    recheck(t);
  }
  request_queue_run();
}

void force_start(Torrent& t) {
  KE_ASSERT_ENGINE_LOCK();
  if (t.state & kStateQueued) {
    t.state &= uint8_t(~kStateQueued);
    request_queue_run();
  }
  if (t.state & kStateRunning) {
    unpause(t);
    return;
  }
  t.state &= uint8_t(~(kStateError | kStatePaused));
  if (t.state & kStateChecking) {
    t.state |= kStateStartAfterCheck;
  } else if (t.state & kStateChecked) {
    if (confirm_files(t)) run(t);
  } else {
    t.state |= kStateStartAfterCheck;
    recheck(t);
  }
}

void run(Torrent& t) {
  KE_ASSERT_ENGINE_LOCK();
  t.started_at = uint32_t(now);
  t.choke_ticks = 0;
  t.optimistic_ticks = 0;
  t.flags = uint8_t((t.flags & ~kFlagEndGame) | kFlagGoalNotReached);
  t.interest_dirty = 0;
  t.state = uint8_t((t.state & kStateQueued) | kStateRunning | kStateChecked);
  t.uploaded_base = t.uploaded;
  t.downloaded_base = t.downloaded;
  if (g_settings.bt_compact_allocation && !uses_compact(*t.storage) && t.done_bytes == 0 &&
      t.num_have == 0)
    (void)compact_init_empty(*t.storage);
  t.tracker_mode = (t.num_have == t.num_pieces && t.tracker_mode != 1) ? 2 : 0;
  shuffle_tiers(t);
}

void stop(Torrent& t) {
  KE_ASSERT_ENGINE_LOCK();
  const bool was_checking_active = checking_active == &t;
  if (t.state & kStateRunning) {
    disconnect_all(t);
    save_resume_data();
    close_all_files(t);
  } else if (t.state & kStateChecking) {
    close_all_files(t);
  }
  t.state &= uint8_t(
      ~(kStateRunning | kStateChecking | kStateStartAfterCheck | kStatePaused | kStateQueued));
  if (was_checking_active) {
    // Reads still in flight finish on their own; the next torrent may check meanwhile.
    checking_active = nullptr;
    recheck_next_torrent();
  }
}

void stop_with_error(Torrent& t, std::u16string_view text) {
  stop(t);
  if (t.state & kStateError) return;
  t.error_text.assign(text);
  t.state |= kStateError;
  if (g_links.notify_error) g_links.notify_error(t);
}

void stop_with_error(Torrent& t, int code) {
  if (code == kErrInvalidData) t.state &= uint8_t(~kStateChecked);
  stop_with_error(t, std::u16string_view(error_text(code)));
}

void pause(Torrent& t) {
  KE_ASSERT_ENGINE_LOCK();
  if (t.state & kStateRunning) {
    if (t.state & kStatePaused) return;
    t.interest_dirty = 1;
    if (g_links.choke_all) g_links.choke_all(t);
    t.state |= kStatePaused;
  } else if (t.state & kStateQueued) {
    t.state |= kStatePaused;
  }
}

void unpause(Torrent& t) {
  KE_ASSERT_ENGINE_LOCK();
  t.state &= uint8_t(~kStatePaused);
  if (!(t.state & kStateRunning)) return;
  if (g_links.run_choker) g_links.run_choker(t);
  t.interest_dirty = 1;
}

void recheck(Torrent& t) {
  KE_ASSERT_ENGINE_LOCK();
  if (t.state & kStateActive) return;
  wait_storage_idle(t);
  drop_partials(t);
  (void)check_files(*t.storage, t.have.data());  // brings the files' flags up to date
  t.state = uint8_t((t.state & (kStateStartAfterCheck | kStateQueued)) | kStateChecking);
  t.check_next = 0;
  t.check_jobs = 0;
  start_recheck(t);
}

void remove_torrent(Torrent& t, int how) {
  KE_ASSERT_ENGINE_LOCK();
  auto it =
      std::find_if(torrents.begin(), torrents.end(), [&t](const auto& p) { return p.get() == &t; });
  if (it == torrents.end()) return;
  std::unique_ptr<Torrent> owned = std::move(*it);
  torrents.erase(it);
  stop(t);
  if ((how & kRemoveTorrentFile) && !t.torrent_file.empty()) (void)delete_file(t.torrent_file);
  t.removal = uint8_t(how & kRemoveData);
  // Held writes already go at once: stop closed the files of a running or checking torrent.
  (void)removed_storage_done(t);
  if (g_links.announce_stopped) g_links.announce_stopped(t);
  removing.push_back(std::move(owned));
  renumber_queue();
}

bool removed_storage_done(Torrent& t) {
  if (t.storage->pending_jobs.load() > 0) return false;
  // Added again meanwhile: the data is wanted after all.
  if ((t.removal & kRemoveData) && !find_torrent(t.info_hash)) delete_data(*t.storage);
  t.removal = 0;
  return true;
}

void set_priority(Torrent& t, int priority) {
  KE_ASSERT_ENGINE_LOCK();
  t.priority = uint8_t(std::clamp(priority, 0, 2));
  if (g_links.update_weights) g_links.update_weights(t);
}

void update_tracker(Torrent& t) {
  KE_ASSERT_ENGINE_LOCK();
  for (TrackerTier* tier : t.trackers) {
    tier->last_announce = 0;
    if (!(t.state & kStateRunning)) tier->last_scrape = 0;
  }
  t.dht_countdown = 0;
}

void pause_all() {
  EngineLock lock;
  for (const auto& t : torrents) pause(*t);
}

void resume_all() {
  EngineLock lock;
  for (const auto& t : torrents) unpause(*t);
}

// ---- Queue numbering and counts ----

void renumber_queue(const std::vector<bool>* move, int direction) {
  KE_ASSERT_ENGINE_LOCK();
  struct Entry {
    Torrent* t;
    bool selected;
  };
  std::vector<Entry> order;
  order.reserve(torrents.size());
  for (size_t i = 0; i < torrents.size(); ++i)
    order.push_back({torrents[i].get(), move && i < move->size() && (*move)[i]});
  // -1 compares as the largest number, so complete torrents sort last.
  std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    return uint32_t(a.t->queue_order) < uint32_t(b.t->queue_order);
  });
  const size_t n = order.size();
  if (direction < 0) {
    for (size_t i = 1; i < n; ++i)
      if (order[i].selected) std::swap(order[i], order[i - 1]);
  } else if (direction > 0 && n >= 2) {
    for (size_t i = n - 1; i-- > 0;)
      if (order[i].selected) std::swap(order[i], order[i + 1]);
  }
  int32_t next = 1;
  for (const Entry& e : order) e.t->queue_order = all_wanted_verified(*e.t) ? -1 : next++;
}

ActiveCounts count_active() {
  KE_ASSERT_ENGINE_LOCK();
  ActiveCounts c;
  for (const auto& p : torrents) {
    const Torrent& t = *p;
    const bool complete = all_wanted_verified(t);
    if (t.state & kStateRunning) ++(complete ? c.running_complete : c.running_incomplete);
    if (t.state & (kStateRunning | kStateQueued))
      ++(complete ? c.active_complete : c.active_incomplete);
  }
  return c;
}

}  // namespace ke
