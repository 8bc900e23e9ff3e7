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
