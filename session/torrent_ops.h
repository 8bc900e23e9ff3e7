// The torrent list and every operation that changes a torrent's run state: start, force
// start, stop, pause, recheck, remove, plus the queue numbering and the counts for the tray.
//
// Every function here runs with the engine lock held (the network thread, or the GUI thread
// around a command). recheck and remove_torrent may wait for the disk thread; they release
// the lock around 20 ms sleeps while they do, and collect finished disk jobs themselves so
// that a caller without a network thread (kestrune-cli, tests) does not wait forever.
//
// Where an operation acts on connections, trackers, the queue manager or resume data, it goes
// through one of the call sites at the end of this header; those reach the rest of the engine
// through TorrentLinks, so this code does not change shape when those modules arrive.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace ke {

struct Torrent;
struct PeerRecord;
struct PeerConnection;

// ---- The global lists (engine lock) ----

// Every torrent in the list, in the order of addition. The list owns them.
extern std::vector<std::unique_ptr<Torrent>> torrents;
// Torrents the user removed that still owe a "stopped" announce; the session tick destroys
// each once all its tiers are idle.
extern std::vector<std::unique_ptr<Torrent>> removing;
// The torrent whose data is being hash-checked now, or null. Only one checks at a time.
extern Torrent* checking_active;

// Appends a new torrent to `torrents` and returns it. With `seed` every piece is taken as
// verified and the torrent is marked checked; without, it is marked checked only when none
// of its files exists (there is nothing to check).
Torrent* add_to_list(std::unique_ptr<Torrent> t, bool seed);

// ---- Run state ----

// "Start": queued; checks the files first when needed; the queue manager decides when it runs.
void start(Torrent& t);
// "Force Start": runs now (after a check when one is needed), ignoring the queue.
void force_start(Torrent& t);
// Joins the swarm now (used by the queue manager and at the end of a check).
void run(Torrent& t);
// Leaves the swarm: disconnects, saves resume data, closes the files. Keeps checked/error.
void stop(Torrent& t);
// stop, then (unless already in error) stores `text` as error_text and sets the error bit.
void stop_with_error(Torrent& t, std::u16string_view text);
// The same with the system's text for an error code; code 13 (damaged data) also clears the
// checked bit so that the next start re-checks.
void stop_with_error(Torrent& t, int code);
void pause(Torrent& t);
void unpause(Torrent& t);
// Hash-checks the data on disk (nothing while running or checking). See session/recheck.h
// for how a caller without a network thread drives it.
void recheck(Torrent& t);

// Bits of remove_torrent's `how`.
enum : int {
  kRemoveTorrentFile = 0x1,  // delete the stored .torrent
  kRemoveData = 0x2,         // delete the downloaded data
};
// Takes the torrent out of `torrents`, stops it, deletes what `how` says, owes "stopped" to
// its trackers and moves it to `removing`. Never waits for the disk: while the disk thread
// still holds jobs of the torrent (a check, a move of its files, held writes), its data is
// deleted later, by removed_storage_done.
void remove_torrent(Torrent& t, int how);
// A removed torrent's share of the disk: once it has no disk job left, its data is deleted
// when the removal asked for that. True when the disk holds nothing more of it (the record
// may then go).
bool removed_storage_done(Torrent& t);

// Bandwidth priority 0 low, 1 normal, 2 high.
void set_priority(Torrent& t, int priority);
// Announce at the next tick (and scrape, when not running); DHT announce at once.
void update_tracker(Torrent& t);
void pause_all();
void resume_all();

[[nodiscard]] Torrent* find_torrent(const std::array<uint8_t, 20>& info_hash);
[[nodiscard]] bool is_listed(const Torrent* t);

// Renumbers the download queue: incomplete torrents 1, 2, ... in queue order, complete ones
// -1. `move` (optional, one flag per entry of `torrents`) selects torrents to move one place
// up (direction < 0) or down (direction > 0) first.
void renumber_queue(const std::vector<bool>* move = nullptr, int direction = 0);

struct ActiveCounts {
  uint32_t running_incomplete = 0;
  uint32_t running_complete = 0;
  uint32_t active_incomplete = 0;  // running or queued
  uint32_t active_complete = 0;
};
[[nodiscard]] ActiveCounts count_active();

// ---- Call sites into the rest of the engine ----

// Links to modules that act on connections, trackers, the queue and the user interface.
// Null entries do nothing (what is right while a torrent has no connections). Install once
// at start-up.
struct TorrentLinks {
  void (*disconnect_all)(Torrent& t) = nullptr;
  // Chokes every connection and clears its optimistic flag (pause).
  void (*choke_all)(Torrent& t) = nullptr;
  // Runs the choker and the optimistic rotation now (unpause).
  void (*run_choker)(Torrent& t) = nullptr;
  // Recomputes every connection's bandwidth weights after a priority change.
  void (*update_weights)(Torrent& t) = nullptr;
  // Sends Have for a verified piece to every active connection.
  void (*broadcast_have)(Torrent& t, uint32_t piece) = nullptr;
  // Sends Cancel for a block to every active connection that has it outstanding.
  void (*cancel_block)(Torrent& t, uint32_t piece, uint32_t block) = nullptr;
  // Connections of the torrent listing the block among their outstanding requests.
  int (*count_outstanding)(Torrent& t, uint32_t piece, uint32_t block) = nullptr;
  // Closes every connection whose peer has all pieces (the torrent just completed).
  void (*close_seeds)(Torrent& t) = nullptr;
  // Closes the connection of a banned peer record, if it has one.
  void (*close_peer)(Torrent& t, PeerRecord* peer) = nullptr;
  // Sends "stopped" to every tier that has not been told yet (removal).
  void (*announce_stopped)(Torrent& t) = nullptr;
  // Asks the queue manager to run at the next tick.
  void (*request_queue_run)() = nullptr;
  // Saves resume.dat (the periodic rule).
  void (*save_resume_data)() = nullptr;
  // Notifies the main window: the torrent stopped with an error, or it completed.
  void (*notify_error)(Torrent& t) = nullptr;
  void (*notify_complete)(Torrent& t) = nullptr;
  // A connection's peer has every piece.
  bool (*conn_is_seed)(const PeerConnection* c) = nullptr;
  // The piece offered to a connection while super-seeding; -1 for none or while its
  // handshake is not done.
  int32_t (*conn_offered_piece)(const PeerConnection* c) = nullptr;
  // Whether piece completions are logged.
  bool (*piece_log)() = nullptr;

  // ---- The session tick (session/session_tick.h) ----
  // Opens up to `budget` outgoing connections to known peers of a running torrent; returns
  // the part of the budget it could not use (too few eligible peers). Absent: returns budget.
  int (*connect_peers)(Torrent& t, int budget) = nullptr;
  // The periodic choker run (every choker.interval seconds while not paused).
  void (*choker_tick)(Torrent& t) = nullptr;
  // Rotates the optimistic unchoke (every choker.interval_optim seconds while not paused).
  void (*rotate_optimistic)(Torrent& t) = nullptr;
  // Recomputes our interest in every connection whose handshake is done (interest_dirty).
  void (*recompute_interest)(Torrent& t) = nullptr;
  // Once a second: the per-second tick of every connection whose handshake is done, then
  // the sums of all the torrent's connections' download and upload rates (B/s) in *down and
  // *up. Absent: both 0.
  void (*second_tick)(Torrent& t, uint32_t* down, uint32_t* up) = nullptr;
  // Once a minute: for every connection whose handshake is done, peer_rate =
  // next_peer_rate(...) (session/session_tick.h) over its rate_samples, have_bytes and
  // peer_rate, then have_bytes = 0.
  void (*estimate_peer_rates)(Torrent& t) = nullptr;
  // Disconnects every connection of the torrent whose last transfer activity (requests sent
  // or a block uploaded) is at least `idle_s` seconds before `now`.
  void (*disconnect_idle)(Torrent& t, int64_t idle_s) = nullptr;
  // Outgoing connects pending and connections alive, process-wide. Absent: none.
  uint32_t (*half_open_count)() = nullptr;
  uint32_t (*connection_count)() = nullptr;
  // Trackers: the per-second step of a torrent, running or not (announces, "stopped",
  // scrapes); and the early re-announce when a connect step ran out of known peers,
  // `random` the byte that decided the step.
  void (*tracker_tick)(Torrent& t) = nullptr;
  void (*early_reannounce)(Torrent& t, uint8_t random) = nullptr;
  // Sends "stopped" (and whatever else is owed) to every idle tier; true once every tier is
  // idle and has said "stopped". Absent: true (no tracker owes anything).
  bool (*announce_stopped_all)(Torrent& t) = nullptr;
  // Asks the DHT to announce the torrent's info-hash; true when it took the request.
  bool (*dht_announce)(Torrent& t) = nullptr;
};
void set_torrent_links(const TorrentLinks& links);
[[nodiscard]] const TorrentLinks& torrent_links();

// One call site for each; each does nothing while its link is absent.
void disconnect_all(Torrent& t);
void request_queue_run();
void save_resume_data();
// Saves the resume data at the next second of the session tick: many requests within a
// second (a folder of torrents added at once) make one save. Engine lock held.
void request_resume_save();
// True once, after request_resume_save (the session tick asks).
[[nodiscard]] bool take_resume_save_request();
void engine_log(const char16_t* line);
// Queues the close of every file of the torrent (and its part file).
void close_all_files(Torrent& t);

// Waits until the storage has no disk job left: collects finished jobs, and releases the
// engine lock (when held) around 20 ms sleeps.
void wait_storage_idle(Torrent& t);

}  // namespace ke
