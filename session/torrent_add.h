// The one add operation every way of adding a torrent ends in (menu, drop, hand-off from a
// second start, the auto-load folder, RSS, automation): load the .torrent, refuse
// duplicates, choose where the data goes, keep a copy of the .torrent, hand the torrent to
// the engine.
//
// The window's dialogs are reached through AddQuestions; a quiet add asks nothing and sends
// its problems to the log.
//
// Front-end thread, engine lock NOT held: the function takes it itself, only for the
// duplicate check, the tracker merge and the hand-over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ke {

struct Torrent;

// Bits of add_torrent_file's `options`.
enum : uint32_t {
  kAddAskLocation = 0x1,  // ask where to save even when a default folder is set
  kAddAsSeed = 0x2,       // every piece taken as present without a check
  kAddQuiet = 0x4,        // no questions; problems go to the log
};

// What a window answers. Null entries: the question cannot be asked (a quiet add).
struct AddQuestions {
  // "Load the trackers from it?" for a torrent already in the list.
  bool (*merge_trackers)(const Torrent& existing) = nullptr;
  // Where to save (the Add-new-torrent dialog or a picker); sets the storage's path and
  // returns false when the user cancelled. `start` and `as_seed` may be changed.
  bool (*ask_location)(Torrent& t, bool* start, bool* as_seed) = nullptr;
  // Found in the folder for completed downloads: 1 yes (use it), 0 no, -1 cancel.
  int (*use_completed_folder)(const Torrent& t) = nullptr;
  // "Unable to save .torrent to '%s'." Retry (true) or Cancel.
  bool (*retry_copy)(std::u16string_view destination) = nullptr;
  // Shows why the .torrent could not be loaded ("Unable to load ..."); null: the log.
  void (*load_failed)(std::u16string_view text) = nullptr;
};

// What an add did.
struct AddResult {
  Torrent* torrent = nullptr;  // null: nothing was added (the reason is in the log)
  bool existing = false;       // the torrent was already in the list
};

// Adds the .torrent at `path`. A non-empty `save_folder` becomes the data's folder as it is
// (a multi-file torrent's files go straight into it). Without one: the default download
// folder when it is set and no location is asked for, else the ask_location question (a
// quiet add without it fails).
AddResult add_torrent_file(std::u16string_view path, uint32_t options,
                           std::u16string_view save_folder, const AddQuestions& questions = {});

// Every tracker URL of `from` that `to` lacks is added to `to`, tier by tier (the tier of
// the same index, or a new one). Engine lock held.
void merge_trackers(Torrent& to, const Torrent& from);

// The name the .torrent copy gets in `folder`: the source's file name, or with ".N" put
// before ".torrent" (N = 1, 2, ...) while a file of that name exists. Empty when the copy
// would be the source itself.
[[nodiscard]] std::u16string torrent_copy_name(std::u16string_view source,
                                               std::u16string_view folder);

}  // namespace ke

namespace ke {

// Where a .torrent fetched from `url` is stored until it is added: `temp_folder` (ending
// in '/') joined with the URL's part after its last '/' without '*', ':', '?' and '\'
// ("~ket" when nothing is left), kept within 259 characters, with ".N" (N hexadecimal from
// 0) put after it while a file of that name exists.
[[nodiscard]] std::u16string temp_torrent_path(std::string_view url,
                                               std::u16string_view temp_folder);

// Called once when a download_to_temp ends, on the network thread with the engine lock
// held: error null on success (the file then holds the body), else its text;
// kTempDownloadCancelled when the engine stopped first (the file is already gone).
inline constexpr const char16_t* kTempDownloadCancelled = u"cancelled";
using TempDownloadDone = void (*)(void* user, const std::u16string& path, const char16_t* error);

// Fetches `url` into a fresh temporary file (temp_torrent_path in the system's temporary
// folder). Any thread; takes the engine lock. The caller deletes the file after using it.
void download_to_temp(std::string_view url, TempDownloadDone done, void* user);

}  // namespace ke
