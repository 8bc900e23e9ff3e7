// The one way programs drive the engine: the command-line tools, the headless program and
// the window all bring it up and down, add torrents, act on them and read their state
// through these calls, never by setting a torrent's fields.
//
// Any thread except the network thread. Every call takes the engine lock itself and holds
// it only briefly; snapshots are copies made under the lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/torrent_status.h"

namespace ke {

struct EngineConfig {
  // Without the network: only the disk thread runs, for tools that check data; engine_wait
  // then collects the disk thread's results itself.
  bool network = true;
  // Folder of settings.dat (and the other state files). Empty: every setting at its
  // default and nothing is written anywhere.
  std::u16string settings_dir;
  // key=value settings applied after loading, in order (any key of the settings table).
  std::vector<std::pair<std::string, std::string>> settings;
  // The program's own start rather than a tool's: a random listening port when
  // rand_port_on_start is set (stored in bind_port), and the saved torrents are loaded
  // once the network thread runs.
  bool program_start = false;
  // Port mapping, which lives above the engine (each may be null). Network thread or the
  // exit routine, engine lock held; none may block.
  struct PortMappingHooks {
    void (*second)() = nullptr;   // once a second, and after the listening socket opened
    void (*rebound)() = nullptr;  // the listening socket was bound anew
    // Every poll of the shutdown status: stop mapping, start removing ours; true while
    // that work still runs (the status then keeps its bit 0x8).
    bool (*busy_at_exit)() = nullptr;
    // The external port the mapping holds (0: none), announced in place of the listening
    // port; and whether the mapping worker runs (announces wait for it). Any thread.
    uint16_t (*mapped_port)() = nullptr;
    bool (*busy)() = nullptr;
  } port_mapping;
};

// Brings the engine up: settings, the disk thread, then with the network the network core,
// the listening socket on net.bind_ip and bind_port (0: a free port), the DHT (while the dht
// setting is on: UDP at the listening port's number, dht.dat from the settings folder) and
// the network thread running the session tick. 0 on success; otherwise the engine is down
// again and *error says why.
[[nodiscard]] int engine_start(const EngineConfig& config, std::u16string* error);
// Takes the engine down: stops every connection, lets trackers hear "stopped" and the disk
// finish its work for at most about 10 seconds (the shutdown status polled every 50 ms, at
// most 200 times), then ends the threads and frees every torrent. dht.dat is saved first
// when there is a settings folder. For the program's own start, resume data is saved the
// first time the disk is idle (the resume module's link; nothing without it). Returns the
// last shutdown status bits (0: everything finished in time).
uint32_t engine_stop();
[[nodiscard]] bool engine_running();

// Lets the engine work for about `ms`: sleeps while the network thread runs; without it,
// collects finished disk jobs as they come.
void engine_wait(uint32_t ms);

struct EngineInfo {
  bool listening = false;
  uint32_t listen_ip = 0;  // host order; 0 = every address
  uint16_t listen_port = 0;
  uint64_t total_sent = 0;  // payload bytes since the engine started
  uint64_t total_received = 0;
};
[[nodiscard]] EngineInfo engine_info();

// A torrent, named by its info-hash.
using TorrentId = std::array<uint8_t, 20>;

struct AddOptions {
  std::u16string save_path;  // as when a torrent is added (a multi-file torrent's folder
                             // inside it unless the path already names or holds it)
  // Read each file where it lies, under its plain or its incomplete-suffix name, and never
  // rename one (tools that only look at data).
  bool keep_names = false;
  // Start it at once, ignoring the queue (after checking data that is already on disk).
  bool force_start = false;
  // Take every piece as verified without a check: the data the torrent was just made from.
  bool seed = false;
};

// Loads a .torrent and adds it. The file stays where it is and is never moved. False with
// the reason in *error for a file that cannot be loaded, a save path that is no folder or
// a torrent that is already in the list.
[[nodiscard]] bool engine_add_torrent(std::u16string_view torrent_file, const AddOptions& options,
                                      TorrentId* id, std::u16string* error);

enum class TorrentAction {
  kStart,       // "Start": queued; checks first when needed
  kForceStart,  // "Force Start"
  kStop,
  kPause,
  kUnpause,
  kRecheck,
  kVerify,          // a hash check that reads what is on disk and renames nothing
  kRemove,          // out of the list; data and .torrent stay
  kRemoveWithData,  // out of the list, deleting the stored .torrent and the data
};
// False when the torrent is not in the list.
bool engine_act(const TorrentId& id, TorrentAction action);

// The one add operation without questions (every problem goes to the log): loads the
// .torrent, returns the torrent already listed under its info-hash (*existing set), puts
// the data in `save_folder` as it is when given, else in the default download folder,
// keeps a copy of the .torrent and starts it unless torrents_start_stopped. False when
// nothing was added.
[[nodiscard]] bool engine_add_torrent_quiet(std::u16string_view torrent_file,
                                            std::u16string_view save_folder, TorrentId* id,
                                            bool* existing);

// Fetches `url` into a fresh file in the temporary folder (for a quiet add later). `done`
// runs once, on the network thread with the engine lock held: error null on success, else
// its text (also when engine_stop comes first; the file is then already gone). The caller
// deletes the file.
void engine_download_to_temp(std::string_view url,
                             void (*done)(void* user, const std::u16string& path,
                                          const char16_t* error),
                             void* user);

// Saves resume.dat now (the periodic save). A failure goes to the log and stderr (or the
// window's Retry/Cancel question when one is installed) and the next save tries again.
// Engine lock not held.
void engine_save_resume();

// The listed torrents, in list order.
[[nodiscard]] std::vector<TorrentId> engine_list();

// Pushes the settings into the engine with the scheduler cell of the local time now.
void engine_apply_settings();
// Recomputes the scheduler cell; when it changed, applies the settings. True when it did.
bool engine_scheduler_check();

// A known peer for the torrent (ip in host order). False when the torrent is not listed.
bool engine_add_peer(const TorrentId& id, uint32_t ip, uint16_t port);

// ---- Scraping ----

struct ScrapeLine {
  TorrentId id{};
  std::u16string url;  // the tracker asked
  uint32_t seeds = 0;
  uint32_t leechers = 0;
  uint32_t completed = 0;
  std::u16string error;  // empty when the tracker answered
};
// Asks every HTTP tracker of the given .torrent files for its swarm counts, once per
// distinct URL; torrents that share a tracker are asked in one request, and a tracker that
// answers such a request for one torrent only is asked again for each of the others.
// The same torrent given twice is asked once. Lines come per torrent and tracker in the
// order given; a torrent without trackers gives one line with an error and no URL. Files
// that cannot be loaded add their text to *load_errors. For tools, while the engine is down:
// the settings at their defaults and the network core for the call only. False when the
// engine runs or the network could not be started.
[[nodiscard]] bool engine_scrape(const std::vector<std::u16string>& torrent_files,
                                 std::vector<ScrapeLine>* lines,
                                 std::vector<std::u16string>* load_errors);

struct FileSnapshot {
  std::u16string path;       // inside the torrent
  std::u16string disk_path;  // where it lives now
  uint64_t size = 0;
  uint32_t pieces = 0;  // pieces holding any of its bytes
  uint32_t good = 0;    // of those, verified
};

struct TorrentSnapshot {
  std::u16string name;
  std::u16string status;      // the status text of the torrent list
  std::u16string error_text;  // empty unless stopped with an error
  uint8_t state = 0;          // kState* bits
  std::array<uint8_t, 20> first_piece_hash{};
  bool complete = false;  // every wanted piece verified
  bool checking = false;
  uint32_t num_pieces = 0;
  uint32_t num_have = 0;
  uint32_t checked = 0;  // pieces whose check finished, while checking
  uint64_t total_size = 0;
  uint64_t wanted_size = 0;  // total without skipped files
  uint64_t done_bytes = 0;
  uint64_t uploaded = 0;
  uint64_t downloaded = 0;
  uint32_t down_rate = 0;  // B/s
  uint32_t up_rate = 0;
  uint32_t progress = 0;  // per mille
  int64_t eta = -1;       // seconds, -1 unknown
  PeerCounts peers;
  std::vector<FileSnapshot> files;  // only when asked for
};
// Copies the torrent's state; false when it is not listed.
[[nodiscard]] bool engine_snapshot(const TorrentId& id, TorrentSnapshot* out,
                                   bool with_files = false);

// ---- The torrent list ----

// One row of the torrent list: a copy of what the list shows of a torrent, made under the
// engine lock. Nothing in it points into the engine; `handle` names the torrent for later
// calls, which skip it once it has left the list.
struct TorrentRow {
  TorrentId handle{};
  std::u16string name;
  uint64_t size = 0;       // the whole torrent, skipped files included
  uint64_t uploaded = 0;   // lifetime payload totals
  uint64_t completed = 0;  // verified pieces plus received blocks
  uint64_t downloaded = 0;
  uint64_t remaining = 0;  // wanted bytes not yet received
  uint32_t progress = 0;   // per mille; 1000 only once every wanted piece is verified
  uint8_t state = 0;       // kState* bits
  uint8_t priority = 1;    // bandwidth priority: 0 low, 1 normal, 2 high
  bool tracker_trouble = false;  // it has trackers and every tier's last announce failed
  bool goal = false;             // running or queued, seeding toward its goal
  uint32_t seeds = 0;            // connected peers that have every piece
  uint32_t peers = 0;            // the other connected peers
  uint32_t swarm_seeds = 0;      // known peers, or the trackers' counts when those are more
  uint32_t swarm_peers = 0;
  uint32_t down_rate = 0;  // B/s
  uint32_t up_rate = 0;
  uint32_t eta = 0;        // seconds; 0 when there is no estimate
  uint64_t ratio = 0;      // per mille
  std::u16string status;   // "Error: ...", "Checked 12.5%", or the state's text
  std::u16string label;    // empty for none
  std::u16string tracker;  // current URL of the first tier whose last announce worked
  uint32_t added_on = 0;   // Unix seconds
  int64_t availability = -1;  // 16.16 fixed point; -1 when not asked for
  int32_t queue_position = -1;
  uint32_t half_open = 0;  // outgoing connects in progress
};

// Rebuilds `rows` from the torrent list, in list order, under one hold of the engine lock.
// Strings reuse the capacity `rows` already has. Availability walks every piece, so it is
// computed only when asked for (the column is shown).
void engine_rows(std::vector<TorrentRow>* rows, bool with_availability);

// Commands on a set of torrents: one hold of the engine lock each; torrents that are no
// longer listed are skipped. Each returns how many listed torrents it acted on.
int engine_act_all(const std::vector<TorrentId>& ids, TorrentAction action);
// Out of the list; with the flags, the stored .torrent and/or the data are deleted too.
int engine_remove(const std::vector<TorrentId>& ids, bool delete_torrent_file, bool delete_data);
// The label; an empty text removes it.
int engine_set_label(const std::vector<TorrentId>& ids, std::u16string_view label);
// Bandwidth priority 0 low, 1 normal, 2 high.
int engine_set_priority(const std::vector<TorrentId>& ids, int priority);
// One place up (direction < 0) or down (> 0) in the download queue, together.
int engine_queue_move(const std::vector<TorrentId>& ids, int direction);
// Announce at the next tick (and scrape, when not running); DHT announce at once.
int engine_update_tracker(const std::vector<TorrentId>& ids);

// Where a torrent's data lies: the folder of its files (multi-file: the torrent's own
// folder), its name and whether it has a folder of its own.
struct TorrentLocation {
  std::u16string base_path;
  std::u16string name;
  bool multi_file = false;
};
[[nodiscard]] bool engine_location(const TorrentId& id, TorrentLocation* out);
// A new save location for a torrent that is neither running nor checking: for a multi-file
// torrent a folder (the torrent's folder is added inside it unless the folder carries the
// torrent's name or already holds its files), for a single-file torrent the file's full
// path (its name may change). Nothing on disk moves. False when the torrent is not listed,
// runs or checks, or the path is unusable.
[[nodiscard]] bool engine_set_save_location(const TorrentId& id, std::u16string_view path);

// ---- The detail pages ----
// Copies for the pages below the torrent list, and the commands those pages give. Each
// call takes the engine lock itself; every snapshot is a copy made under it.

// What the DHT line of the General page says.
enum class DhtLine : uint8_t {
  kOff,           // the dht setting is off: nothing
  kNotAllowed,    // a private torrent
  kDisabled,      // the torrent's own DHT permission is off
  kInactive,      // not running
  kAnnouncing,    // an announce runs now
  kCountdown,     // dht_countdown seconds to the next announce (0: waiting for it)
};

struct GeneralSnapshot {
  // Transfer
  uint32_t runtime = 0;  // seconds
  uint64_t downloaded = 0;
  uint64_t uploaded = 0;
  PeerCounts peers;
  int64_t eta = -1;
  uint32_t down_rate = 0;
  uint32_t up_rate = 0;
  uint32_t down_limit = 0;  // B/s, 0 = none
  uint32_t up_limit = 0;
  uint64_t wasted = 0;
  uint32_t hashfails = 0;
  bool running = false;
  // Tracker: the tier in use
  bool has_tracker = false;
  std::u16string tracker_url;
  std::u16string tracker_status;
  uint32_t tracker_seconds = 0;  // to the next announce; 0 while one runs or it is due
  // DHT
  DhtLine dht = DhtLine::kOff;
  uint32_t dht_countdown = 0;
  uint32_t dht_peers = 0;
  // General
  std::u16string save_as;
  bool multi_file = false;
  uint64_t total_size = 0;
  uint64_t skipped_bytes = 0;
  uint64_t done_bytes = 0;
  uint32_t num_pieces = 0;
  uint32_t piece_length = 0;
  uint32_t creation_date = 0;
  std::array<uint8_t, 20> info_hash{};
  std::u16string comment;
  // Bars
  uint32_t progress = 0;              // per mille
  std::vector<uint8_t> have;          // piece bitfield, memory order
  std::vector<uint8_t> availability;  // per piece: connected peers having it, +1 when we do
  uint32_t copies = 0;                // distributed copies, 16.16 fixed point
};
[[nodiscard]] bool engine_general(const TorrentId& id, GeneralSnapshot* out);

// One connection whose handshake has completed.
struct PeerSnapshot {
  uint32_t ip = 0;  // host order
  uint16_t port = 0;
  std::string host;  // the resolved name, empty when not known
  int flag = -1;     // country flag index (peer/client_id.h), -1 none
  std::u16string client;
  uint32_t have_permille = 0;
  uint32_t relevance = 0;  // per mille of the pieces we still want that it has (asked for)
  uint32_t down_rate = 0;
  uint32_t up_rate = 0;
  uint32_t our_requests = 0;  // outstanding requests to it
  uint32_t its_requests = 0;  // its requests queued with us
  uint32_t waited = 0;        // seconds we have been waiting for a block, 0 when not
  uint64_t uploaded = 0;
  uint64_t downloaded = 0;
  uint32_t hashfails = 0;
  uint32_t peer_rate = 0;  // its estimated download rate, B/s
  uint32_t max_up = 0;     // the bandwidth caps of its rate record, B/s
  uint32_t max_down = 0;
  uint32_t queued = 0;  // bytes queued for sending to it
  uint32_t inactive = 0;  // seconds since the last transfer activity
  uint32_t debug[3] = {};  // upload weight, download weight, request queue length
  // Choke and interest state.
  bool am_choking = true;
  bool am_interested = false;
  bool peer_choking = true;
  bool peer_interested = false;
  bool optimistic = false;
  bool snubbed = false;
  bool incoming = false;
  bool from_dht = false;
};
// The torrent's connections in handshake order; false when it is not listed.
[[nodiscard]] bool engine_peers(const TorrentId& id, bool with_relevance,
                                std::vector<PeerSnapshot>* out);
// Every known peer of the torrent (address in host order, listening port).
[[nodiscard]] std::vector<std::pair<uint32_t, uint16_t>> engine_known_peers(const TorrentId& id);

// One piece being downloaded.
struct PartialSnapshot {
  uint32_t piece = 0;
  uint32_t size = 0;
  uint32_t received = 0;  // blocks
  uint32_t availability = 0;
  std::vector<uint8_t> blocks;  // kBlock* bits of each block (session/piece_state.h)
};
[[nodiscard]] bool engine_partials(const TorrentId& id, std::vector<PartialSnapshot>* out);

// What a file's pieces look like on the Files page.
enum : uint8_t { kFilePieceNone = 0, kFilePieceStarted = 1, kFilePieceVerified = 2 };

struct FileDetail {
  std::u16string path;       // inside the torrent
  std::u16string disk_path;  // where it lives now
  uint64_t size = 0;
  uint64_t done = 0;  // bytes of verified pieces inside the file
  uint32_t first_piece = 0;
  uint32_t num_pieces = 0;  // pieces touching the file
  uint8_t level = 2;        // priority class: 0 skip, 1 low, 2 normal, 3 high
  uint8_t open_mode = 0;    // 0 closed, 1 read, 2 write
  std::vector<uint8_t> pieces;  // kFilePiece* of each piece touching the file
};
[[nodiscard]] bool engine_file_details(const TorrentId& id, std::vector<FileDetail>* out);
// Sets the priority class (0-3) of the given files and recomputes the wanted pieces. False
// when the torrent is not listed; indices out of range are passed by.
bool engine_set_file_priority(const TorrentId& id, const std::vector<uint32_t>& files, int level);

// One swarm of the embedded tracker.
struct SwarmRow {
  std::array<uint8_t, 20> info_hash{};
  uint32_t seeds = 0;
  uint32_t peers = 0;  // members that are not seeds
  uint32_t announces = 0;
  uint32_t scrapes = 0;
  uint32_t completed = 0;
};
[[nodiscard]] std::vector<SwarmRow> engine_tracker_swarms();

// The global rates recorded once a second since *cursor (at most the eight the engine
// keeps), oldest first; *cursor moves past them. Start with a cursor of 0.
struct RateSample {
  uint32_t up = 0;  // B/s
  uint32_t down = 0;
};
[[nodiscard]] std::vector<RateSample> engine_rate_samples(uint32_t* cursor);

// The peer log: which message kinds are written (peer/peer_connection.h kLog* bits) and for
// which address (host order, 0 every peer; given through *ip when asked for).
[[nodiscard]] uint32_t engine_peer_log_mask(uint32_t* ip = nullptr);
void engine_set_peer_log(uint32_t mask, uint32_t ip);
// Writes the DHT routing table (or the peers it stores for others) to the log.
void engine_dht_dump(bool tracked);

}  // namespace ke

// ---- Adding and properties ----
// The window's add operation (its questions answered by dialogs) and the torrent
// properties dialog: a torrent's own trackers, limits, slots, seeding goal, super-seeding
// and DHT permission, read and changed under the engine lock.

namespace ke {

// A torrent's own settings as the properties dialog edits them.
struct TorrentProps {
  std::vector<std::vector<std::u16string>> tiers;  // tracker URLs, tier by tier
  uint32_t up_limit = 0;                           // B/s, 0 = none
  uint32_t down_limit = 0;
  uint32_t ulslots = 0;  // 0 = the global default
  bool own_goals = false;
  uint32_t wanted_ratio = 0;     // per mille
  uint32_t wanted_seedtime = 0;  // seconds
  bool super_seeding = false;
  bool dht_allowed = false;
  // Read only: the DHT permission can be changed (the dht setting is on and the torrent is
  // not private). Otherwise a change leaves the permission as it is.
  bool dht_changeable = false;
};

// Copies the torrent's own settings; false when it is not listed.
[[nodiscard]] bool engine_properties(const TorrentId& id, TorrentProps* out);
// Stores them. With `tiers_edited` the tracker tiers are rebuilt from props.tiers: each
// existing tier, from the last to the first, takes the group sharing most URLs with it (the
// later group among equals; each group serves one tier) and keeps its announce state, a tier
// sharing no URL with any group goes, and the URLs left over form new tiers (each run of
// them within a group one tier). A change of super-seeding takes effect at once. False when
// the torrent is not listed.
bool engine_set_properties(const TorrentId& id, const TorrentProps& props, bool tiers_edited);

struct PendingFile {
  std::u16string path;  // inside the torrent
  uint64_t size = 0;
};

// A torrent that the add operation is about to add, as its questions show it.
struct PendingTorrent {
  std::u16string name;
  std::u16string comment;
  uint32_t creation_date = 0;  // Unix seconds; 0 when the metainfo has none
  bool multi_file = false;
  uint64_t total_size = 0;
  std::vector<PendingFile> files;
  TorrentProps props;
};

// The answer to "where to save".
struct AddChoices {
  // A multi-file torrent's folder, or a single file's full path, taken as it is. With
  // `in_folder` it is a folder instead, and a multi-file torrent gets its own folder inside
  // it unless the folder already carries the torrent's name.
  std::u16string save_path;
  bool in_folder = false;
  bool start = true;
  bool as_seed = false;    // take every piece as present without a check
  std::vector<bool> skip;  // per file: not downloaded at all
  std::u16string label;    // empty: none
  // The properties as edited before the torrent was added (applied when set).
  bool props_edited = false;
  bool tiers_edited = false;
  TorrentProps props;
};

// What a window answers when the add operation asks. Each runs on the thread that called
// engine_add_with_questions, engine lock NOT held; a null entry cannot be asked.
struct AddAnswers {
  // "Load the trackers from it?" for a torrent already in the list.
  bool (*merge_trackers)() = nullptr;
  // Where to save and how; `choices` comes filled with the defaults (start from the
  // torrents_start_stopped setting, every file wanted). False: the user cancelled.
  bool (*ask_location)(const PendingTorrent& torrent, AddChoices* choices) = nullptr;
  // The data seems to lie in the folder for completed downloads: 1 use it, 0 download
  // anew, -1 cancel.
  int (*use_completed_folder)() = nullptr;
  // "Unable to save .torrent to '%s'.": true to retry.
  bool (*retry_copy)(std::u16string_view destination) = nullptr;
  // The .torrent could not be loaded: shows `text` ("Unable to load ...").
  void (*load_failed)(std::u16string_view text) = nullptr;
};
// Installs the window's answers for engine_add_with_questions. Before any add.
void engine_set_add_answers(const AddAnswers& answers);

// The add operation with the installed answers (options: kAdd* bits of
// session/torrent_add.h). True with *id when a torrent was added or, *existing set, was
// already listed; false when nothing was added (the reason went to the log or the user).
[[nodiscard]] bool engine_add_with_questions(std::u16string_view torrent_file, uint32_t options,
                                             std::u16string_view save_folder, TorrentId* id,
                                             bool* existing);

// A fetch of a .torrent into a file chosen by the caller, with progress and cancel (the
// "Add Torrent from URL" dialog). Both callbacks run on the network thread with the engine
// lock held: progress with the share received in percent, done exactly once unless
// cancelled (error null on success). Returns a handle for engine_cancel_download.
using UrlDownloadId = uint64_t;
UrlDownloadId engine_download_url(std::string_view url, std::u16string_view target,
                                  void (*progress)(void* user, uint32_t percent),
                                  void (*done)(void* user, const char16_t* error), void* user);
// Stops the download before it ends; done will not run. False when it already ended.
bool engine_cancel_download(UrlDownloadId download);

}  // namespace ke

// ---- The main window: status bar, tray, pause/resume all, notifications ----
namespace ke {

struct EngineStatus {
  bool running = false;        // the engine is up and not shutting down
  bool disk_overloaded = false;  // the disk-speed cap holds the download rate down
  uint8_t scheduler_cell = 0;  // 0 full speed, 1 limited, 2 stopped
  bool listening = false;
  uint32_t incoming = 0;  // connections accepted since start
  uint32_t outgoing = 0;  // outgoing handshakes completed since start
  uint32_t connections = 0;
  uint32_t half_open = 0;
  uint32_t disk_queue = 0;  // jobs waiting for the disk thread
  bool dht_enabled = false;
  int dht_bootstrap = 1;  // >0 countdown, 0 pinging, -1 lookup, -2 joined
  uint32_t dht_nodes = 0;
  int dht_lookups = 0;
  uint32_t down_rate = 0;  // B/s, all torrents
  uint32_t up_rate = 0;
  uint64_t total_sent = 0;  // payload since the engine started
  uint64_t total_received = 0;
  // Torrents running / running or queued, incomplete and complete.
  uint32_t running_incomplete = 0, active_incomplete = 0;
  uint32_t running_complete = 0, active_complete = 0;
  bool any_active = false;  // a torrent running, checking or queued
};
[[nodiscard]] EngineStatus engine_status();

// Pauses / unpauses every torrent in the list.
void engine_pause_all();
void engine_resume_all();

// What the engine tells the window: a torrent finished (1) or stopped with an error (2).
// `notify` runs on the network thread with the engine lock held and must only hand the
// record on (post it); null removes it. Install after engine_start.
void engine_set_notify(void (*notify)(int kind, const TorrentId& id));

// ---- The window's commands that would wait for the disk thread ----

// True when any listed torrent of `ids` still has jobs queued for the disk thread (the end
// of a check, a close, a move of its files). Starting, checking or removing such a torrent
// waits until they are done, so the window defers those commands rather than wait.
[[nodiscard]] bool engine_storage_busy(const std::vector<TorrentId>& ids);

// ---- The disk thread's links to the engine ----

// Gives the disk thread the global download rate (its write limit follows it) and has it
// wake the network thread when finished jobs wait. engine_start installs them.
void install_disk_links();

}  // namespace ke
