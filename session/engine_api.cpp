#include "session/engine_api.h"

#include <algorithm>

#include "dht/dht.h"
#include "foundation/files.h"
#include "foundation/logger.h"
#include "foundation/random.h"
#include "foundation/text.h"
#include "http/http_client.h"
#include "http/tracker.h"
#include "http/embedded_tracker.h"
#include "net/engine.h"
#include "net/error_text.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "net/rate.h"
#include "peer/peer_connection.h"
#include "peer/peer_links.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "session/apply_settings.h"
#include "session/completion.h"
#include "session/dht_glue.h"
#include "session/metainfo.h"
#include "session/peer_record.h"
#include "session/piece_state.h"
#include "session/queue.h"
#include "session/recheck.h"
#include "session/resume_data.h"
#include "session/session_tick.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_add.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"

namespace ke {

namespace {

bool g_running = false;
bool g_program_start = false;  // the program's own engine: it keeps resume data
bool (*g_mapping_busy)() = nullptr;
// Bit of the shutdown status: port mapping work still runs.
constexpr uint32_t kShutdownMappingBusy = 0x8;
uint8_t g_sched_cell = 0;
bool g_network = false;
EngineInfo g_info;

// How long shutdown waits for trackers and the disk: 200 polls 50 ms apart.
constexpr int kShutdownPolls = 200;
constexpr uint32_t kShutdownPollMs = 50;
// Bit of the shutdown status: a storage still has disk jobs.
constexpr uint32_t kShutdownDiskBusy = 0x2;
// Attempts at a free port when the listening port is left to us.
constexpr int kFreePortAttempts = 8;

// Applies key=value pairs; false with the reason for an unknown key or a setting that
// cannot be given as text.
bool apply_overrides(const EngineConfig& config, std::u16string* error) {
  for (const auto& [key, value] : config.settings) {
    const SettingId id = settings_find(key);
    if (id < 0) {
      *error = u"unknown setting " + u16(key);
      return false;
    }
    if (!settings_set_text(id, u16(value))) {
      *error = u"setting " + u16(key) + u" cannot be given as text";
      return false;
    }
  }
  return true;
}

// The engine-wide settings the threads read, pushed in as the settings are applied.
void push_settings() {
  disk_settings().write_queue_size = g_settings.diskio_write_queue_size;
  disk_settings().coalesce_writes = g_settings.diskio_coalesce_writes != 0;
  disk_settings().sleep_ms = g_settings.diskio_sleep;
}

// Resume data kept as torrents stop and complete (the program's own engine only).
void save_resume_now() {
  (void)save_resume();
}

void install_links(const EngineConfig& config) {
  install_peer_links();  // connections, the choker and the accept handler
  set_tracker_handoff(tracker_accept);  // taken only while bt.enable_tracker is on
  TorrentLinks links = torrent_links();
  links.request_queue_run = queue_run_soon;
  links.dht_announce = torrent_dht_announce;
  if (config.program_start) links.save_resume_data = save_resume_now;
  links.tracker_tick = tracker_tick;
  links.early_reannounce = early_reannounce;
  links.announce_stopped_all = announce_stopped_all;
  set_torrent_links(links);
  set_dht_peers_found(dht_peers_found);
  ListenerHooks hooks;
  hooks.request_queue_run = queue_run_soon;
  hooks.forget_port_mapping = config.port_mapping.rebound;
  hooks.port_mapping_check = config.port_mapping.second;
  set_listener_hooks(hooks);
  TrackerLinks tracker;
  tracker.mapped_port = config.port_mapping.mapped_port;
  tracker.port_mapping_busy = config.port_mapping.busy;
  set_tracker_links(tracker);
  SessionLinks session;
  session.port_mapping_check = config.port_mapping.second;
  session.dht_second = dht_tick;
  set_session_links(session);
}

// A port nobody listens on at `ip` now (0 when none could be found).
uint16_t pick_free_port(uint32_t ip) {
  int s = -1;
  if (tcp_socket_create(&s) != 0) return 0;
  uint16_t port = 0;
  uint32_t bound_ip = 0;
  if (socket_bind(s, ip, 0) != 0 || socket_local_address(s, &bound_ip, &port) != 0) port = 0;
  socket_close(s);
  return port;
}

// Opens the listening socket at net.bind_ip and bind_port (a free port for 0).
void open_listening_socket() {
  const uint32_t ip = bind_ip_setting(g_settings);
  g_info.listen_ip = ip;
  const bool any_port = g_settings.bind_port <= 0;
  for (int attempt = 0; attempt < (any_port ? kFreePortAttempts : 1); ++attempt) {
    const uint16_t port =
        any_port ? pick_free_port(g_info.listen_ip) : uint16_t(g_settings.bind_port);
    if (port == 0) continue;
    EngineLock lock;
    if (open_listener(g_info.listen_ip, port)) {
      g_info.listening = true;
      g_info.listen_port = port;
      return;
    }
  }
}

Torrent* find(const TorrentId& id) {
  return find_torrent(id);
}

// The hash check of data as it lies on disk: no file is brought into line with the suffix
// setting first, so nothing is renamed.
void verify_in_place(Torrent& t) {
  if (t.state & (kStateRunning | kStateChecking)) return;
  t.state = uint8_t((t.state & kStateQueued) | kStateChecking);
  t.check_next = 0;
  t.check_jobs = 0;
  start_recheck(t);
}

void remove_keeping_files(Torrent& t) {
  remove_torrent(t, 0);
}

void remove_with_data(Torrent& t) {
  remove_torrent(t, kRemoveTorrentFile | kRemoveData);
}

// Indexed by TorrentAction.
constexpr void (*kActions[])(Torrent&) = {
    &start,
    &force_start,
    &stop,
    &pause,
    &unpause,
    &recheck,
    &verify_in_place,
    &remove_keeping_files,
    &remove_with_data,
};

void fill_files(const Torrent& t, TorrentSnapshot* out) {
  const FileStorage& st = *t.storage;
  for (const FileEntry& f : st.files) {
    FileSnapshot fs;
    fs.path = f.path;
    fs.disk_path = file_path(st, f);
    fs.size = f.size;
    if (f.size > 0 && st.piece_length > 0) {
      const uint32_t first = uint32_t(f.offset / st.piece_length);
      const uint32_t last = uint32_t((f.offset + f.size - 1) / st.piece_length);
      fs.pieces = last - first + 1;
      for (uint32_t i = first; i <= last; ++i) fs.good += bit_test(t.have, i) ? 1 : 0;
    }
    out->files.push_back(std::move(fs));
  }
}

// A listening port picked at random in 10000..64999 from the millisecond tick, stored in
// the setting itself so that it is saved.
void random_port_on_start() {
  if (!g_settings.rand_port_on_start) return;
  const uint32_t mixed = uint32_t(clock_tick_ms()) * 0xDEADBEEFu;
  g_settings.bind_port = int32_t(mixed % 55000 + 10000);
}

// The torrents of the previous run.
void load_saved_torrents() {
  (void)load_resume();
}

}  // namespace

int engine_start(const EngineConfig& config, std::u16string* error) {
  if (g_running) {
    *error = u"the engine is already running";
    return kErrInvalidParameter;
  }
  random_seed();
  tracker_identity = make_tracker_identity();
  set_local_peer_id(tracker_identity.peer_id);  // one identity for trackers and peers
  log_init();
  settings_init();
  if (!config.settings_dir.empty()) {
    std::u16string dir = config.settings_dir;
    if (dir.back() != u'/') dir.push_back(u'/');
    set_settings_dir(dir);
    settings_load();
  }
  if (!apply_overrides(config, error)) return kErrInvalidParameter;
  push_settings();
  session_tick_reset();
  install_links(config);
  g_mapping_busy = config.port_mapping.busy_at_exit;
  housekeeping_init();
  install_disk_links();
  disk_start();
  g_info = EngineInfo{};
  g_network = config.network;
  if (g_network) {
    int rc = network_core_init();
    if (rc == 0) {
      push_net_settings(g_settings);
      set_session_tick(session_tick);
      if (config.program_start) random_port_on_start();
      open_listening_socket();
      {
        EngineLock lock;
        engine_dht_start();
      }
      g_sched_cell = scheduler_cell(g_settings, local_time_now());
      apply_settings(g_sched_cell);  // opens the DHT's socket too
      rc = network_thread_start();
      if (rc != 0) {
        EngineLock lock;
        engine_dht_free();
      }
    }
    if (rc != 0) {
      *error = std::u16string(u"the network could not start: ") + error_text(rc);
      network_core_shutdown();
      disk_stop();
      return rc;
    }
  }
  g_running = true;
  g_program_start = config.program_start;
  if (config.program_start) load_saved_torrents();
  return 0;
}

uint32_t engine_stop() {
  if (!g_running) return 0;
  uint32_t status = 0;
  if (g_network) {
    {
      EngineLock lock;
      engine_dht_stop();
    }
    // Only the program keeps resume data; tools leave no state behind.
    bool saved = !g_program_start;
    for (int poll = 0; poll < kShutdownPolls; ++poll) {
      {
        EngineLock lock;
        status = engine_shutdown_status();
        if (g_mapping_busy && g_mapping_busy()) status |= kShutdownMappingBusy;
      }
      // Once the disk is idle the pieces on disk are what resume data describes.
      if (!saved && !(status & kShutdownDiskBusy)) {
        saved = true;
        (void)save_resume_or_ask(true);
      }
      if (status == 0) break;
      sleep_ms(kShutdownPollMs);
    }
    // Out of time: the status counts as 0, and resume data is saved as it stands.
    if (!saved) (void)save_resume_or_ask(true);
    {
      EngineLock lock;
      engine_dht_free();
    }
    network_core_shutdown();
    set_tracker_links({});
  }
  {
    EngineLock lock;
    for (const auto& t : torrents) {
      if (!(t->state & kStateRunning) && !(t->state & kStateChecking)) continue;
      stop(*t);
    }
    for (const auto& t : torrents) wait_storage_idle(*t);
    for (const auto& t : removing) {
      wait_storage_idle(*t);
      (void)removed_storage_done(*t);
    }
  }
  disk_stop();
  {
    EngineLock lock;
    torrents.clear();
    removing.clear();
    checking_active = nullptr;
  }
  session_tick_reset();
  g_running = false;
  g_info = EngineInfo{};
  return status;
}

bool engine_running() {
  return g_running;
}

void engine_wait(uint32_t ms) {
  if (g_network) {
    sleep_ms(ms);
    return;
  }
  (void)recheck_pump(ms);
}

EngineInfo engine_info() {
  EngineLock lock;
  EngineInfo info = g_info;
  info.total_sent = bandwidth.total_sent;
  info.total_received = bandwidth.total_received;
  return info;
}

bool engine_add_torrent_quiet(std::u16string_view torrent_file, std::u16string_view save_folder,
                              TorrentId* id, bool* existing) {
  const AddResult r = add_torrent_file(torrent_file, kAddQuiet, save_folder);
  if (!r.torrent) return false;
  EngineLock lock;
  *id = r.torrent->info_hash;
  *existing = r.existing;
  return true;
}

void engine_download_to_temp(std::string_view url,
                             void (*done)(void* user, const std::u16string& path,
                                          const char16_t* error),
                             void* user) {
  download_to_temp(url, done, user);
}

void engine_save_resume() {
  (void)save_resume_or_ask(false);
}

std::vector<TorrentId> engine_list() {
  EngineLock lock;
  std::vector<TorrentId> ids;
  ids.reserve(torrents.size());
  for (const auto& t : torrents) ids.push_back(t->info_hash);
  return ids;
}

void engine_apply_settings() {
  g_sched_cell = scheduler_cell(g_settings, local_time_now());
  apply_settings(g_sched_cell);
}

bool engine_scheduler_check() {
  const uint8_t cell = scheduler_cell(g_settings, local_time_now());
  if (cell == g_sched_cell) return false;
  g_sched_cell = cell;
  apply_settings(cell);
  return true;
}

bool engine_add_torrent(std::u16string_view torrent_file, const AddOptions& options, TorrentId* id,
                        std::u16string* error) {
  std::unique_ptr<Torrent> loaded = load_torrent_file(torrent_file);
  if (!loaded) {
    *error = load_failure_text(torrent_file);
    return false;
  }
  std::u16string save_path = options.save_path;
  strip_trailing_slashes(save_path);
  if (!fs_is_dir(save_path)) {
    *error = save_path + u": not a folder";
    return false;
  }
  if (!g_settings.dht_per_torrent) loaded->options &= uint8_t(~kOptionDht);
  // The caller's file: never moved into the folder for finished torrents.
  loaded->torrent_file.clear();
  FileStorage& st = *loaded->storage;
  set_save_path(st, save_path);
  if (options.keep_names) {
    st.keep_names = true;
    // Finds each file under either name; with nothing verified yet, no file is required.
    (void)check_files(st, nullptr);
  }
  EngineLock lock;
  if (find_torrent(loaded->info_hash)) {
    *error = u"the torrent is already in the list";
    return false;
  }
  Torrent* t = add_to_list(std::move(loaded), options.seed);
  recompute_piece_priorities(*t, true);
  renumber_queue();
  *id = t->info_hash;
  if (options.force_start) force_start(*t);
  return true;
}

bool engine_act(const TorrentId& id, TorrentAction action) {
  EngineLock lock;
  Torrent* t = find(id);
  if (!t) return false;
  kActions[size_t(action)](*t);
  return true;
}

bool engine_add_peer(const TorrentId& id, uint32_t ip, uint16_t port) {
  EngineLock lock;
  Torrent* t = find(id);
  if (!t) return false;
  (void)add_peer(*t, nullptr, {}, ip, port);
  return true;
}

bool engine_snapshot(const TorrentId& id, TorrentSnapshot* out, bool with_files) {
  EngineLock lock;
  const Torrent* t = find(id);
  if (!t) return false;
  const FileStorage& st = *t->storage;
  *out = TorrentSnapshot{};
  out->name = st.name;
  out->status = status_text(*t);
  if (t->state & kStateError) out->error_text = t->error_text;
  out->state = t->state;
  if (t->piece_hashes.size() >= 20)
    std::copy_n(reinterpret_cast<const uint8_t*>(t->piece_hashes.data()), 20,
                out->first_piece_hash.begin());
  out->checking = (t->state & kStateChecking) != 0;
  out->complete = all_wanted_verified(*t);
  out->num_pieces = t->num_pieces;
  out->num_have = t->num_have;
  if (out->checking) out->checked = recheck_progress(*t).checked;
  out->total_size = st.total_size;
  out->wanted_size = st.total_size - t->skipped_bytes;
  out->done_bytes = t->done_bytes;
  out->uploaded = t->uploaded;
  out->downloaded = t->downloaded;
  out->down_rate = t->down_rate;
  out->up_rate = t->up_rate;
  out->progress = progress_permille(*t);
  out->eta = eta_seconds(*t);
  out->peers = peer_counts(*t);
  if (with_files) fill_files(*t, out);
  return true;
}

}  // namespace ke
