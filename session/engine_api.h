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
// its text. The caller deletes the file.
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
  std::vector<std::u16string> labels;  // the labels of the listed torrents, sorted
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
