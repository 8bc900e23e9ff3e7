// The engine calls of the main window: one snapshot for the status bar and the tray, the
// tray's pause/resume all, and the notifications of finished and failed torrents.
#include "dht/dht.h"
#include "dht/routing.h"
#include "net/engine.h"
#include "net/rate.h"
#include "peer/peer_connection.h"
#include "session/apply_settings.h"
#include "session/engine_api.h"
#include "session/session_tick.h"
#include "session/settings.h"
#include "session/torrent.h"
#include "session/torrent_ops.h"
#include "storage/disk_thread.h"

namespace ke {

namespace {

// The window's callback, null until engine_set_notify installs one; the wrappers below pass kind 1
// for a finished torrent and kind 2 for a failed one.
void (*g_notify)(int kind, const TorrentId& id) = nullptr;

void notify_complete(Torrent& t) {
  if (g_notify) g_notify(1, t.info_hash);
}

void notify_error(Torrent& t) {
  if (g_notify) g_notify(2, t.info_hash);
}

}  // namespace

// Disk state and engine_info are read before this function's own lock is taken, since engine_info
// locks for itself; the remaining fields come from one hold of the lock, so they describe the same
// moment.
EngineStatus engine_status() {
  EngineStatus s;
  const DiskState disk = disk_state();
  s.disk_overloaded = disk.throttle_countdown > 0;
  s.disk_queue = disk.queued_writes + disk.queued_general;
  const EngineInfo info = engine_info();  // takes the lock itself
  s.listening = info.listening;
  EngineLock lock;
  // A shutdown in progress already counts as not running.
  s.running = engine_running() && !shutting_down;
  s.scheduler_cell = scheduler_cell_in_effect;
  s.incoming = incoming_total;
  s.outgoing = handshakes_total;
  s.connections = peer_conn_count;
  s.half_open = half_open_count;
  s.dht_enabled = g_settings.dht != 0;
  s.dht_bootstrap = dht_state.bootstrap_state;
  s.dht_nodes = routing.nodes;
  s.dht_lookups = dht_state.lookups;
  s.down_rate = bandwidth.down_rate;
  s.up_rate = bandwidth.up_rate;
  s.total_sent = bandwidth.total_sent;
  s.total_received = bandwidth.total_received;
  const ActiveCounts c = count_active();
  s.running_incomplete = c.running_incomplete;
  s.active_incomplete = c.active_incomplete;
  s.running_complete = c.running_complete;
  s.active_complete = c.active_complete;
  // Running, checking or queued torrents count as active; with no torrents, any_active keeps its
  // default.
  for (const auto& t : torrents)
    if (t->state & (kStateRunning | kStateChecking | kStateQueued)) s.any_active = true;
  return s;
}

void engine_pause_all() {
  EngineLock lock;
  pause_all();
}

void engine_resume_all() {
  EngineLock lock;
  resume_all();
}

// The callback and the torrent links change under one hold of the lock, so the torrent code
// reaches the wrappers only while a callback is set; null clears both links.
void engine_set_notify(void (*notify)(int kind, const TorrentId& id)) {
  EngineLock lock;
  g_notify = notify;
  TorrentLinks links = torrent_links();
  links.notify_complete = notify ? notify_complete : nullptr;
  links.notify_error = notify ? notify_error : nullptr;
  set_torrent_links(links);
}

}  // namespace ke
