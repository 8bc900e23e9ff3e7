// resume.dat: what every torrent in the list was doing, kept between runs. One bencoded
// dictionary keyed by each torrent's stored .torrent path (UTF-8); the value is the
// torrent's entry (where its data lives, verified pieces, partial pieces, counters, limits,
// seeding goals, trackers, known peers, slot map, run state). Read once at start-up, after
// the network thread started; written every 30 seconds, when a running torrent stops, when
// a torrent completes and at exit.
//
// A saved entry is "valid" (its verified pieces are trusted without a hash check) only when
// the torrent was checked and nothing was written to its data since, or at exit when its
// disk work is done. A valid entry also records the size and modification time of every
// data file (and of the part file); at load, any difference makes the torrent check its
// data again.
//
// Threads and locks: save_resume and load_resume take the engine lock themselves (it is
// recursive, so callers that hold it may call them). The file is encoded under the lock,
// straight from the torrents into one buffer; a caller that holds the lock also writes
// under it, one that does not (the 30-second save, the save at exit) writes after
// releasing it. A save whose picture is older than one already written is dropped,
// so two saves from different threads never leave the older picture on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bencode/bencode.h"

namespace ke {

struct Torrent;

inline constexpr char16_t kResumeFileName[] = u"resume.dat";
// "Unable to save the resume file. ..." (Retry/Cancel).
inline constexpr int kUiResumeSaveFailed = 288;
// Known peers seen within this many seconds (or connected) are saved.
inline constexpr int64_t kResumePeerRecent = 2400;
// Restored peers count as last seen this many seconds before loading.
inline constexpr int64_t kResumePeerAge = 1800;

// ---- Saving ----

// Builds the dictionary from every torrent in `torrents` and replaces resume.dat in the
// settings folder crash-safely (.new / .old). `at_exit` selects the rule for "valid":
// at exit every checked torrent whose disk work is done is valid; otherwise only those
// not written since they were last known valid. True on success; false as well when there
// is no settings folder.
[[nodiscard]] bool save_resume(bool at_exit = false);
// The same to an explicit path.
[[nodiscard]] bool save_resume_to(std::u16string_view path, bool at_exit);

// save_resume that does not give up quietly. With the question hook installed (the main
// window): while the save fails, asks Retry/Cancel with UI string 288; Cancel gives up.
// Without it: the failure goes to the log and to stderr, and the next save tries again.
// A second caller while one is asking returns false at once. True when the file was saved.
bool save_resume_or_ask(bool at_exit = false);
// The window's Retry/Cancel question (error icon): true for Retry. Null: headless.
void set_resume_question_hook(bool (*ask_retry)(const char16_t* text));

// One torrent's entry as it would be saved (engine lock held).
void build_resume_entry(const Torrent& t, bool at_exit, BencValue* entry);

// ---- Loading ----

// Reads resume.dat from the settings folder with the state-file loader (fallback copies,
// the in-use question, the recovered warning) and adds its torrents: every entry whose
// .torrent loads, in file order, with the entry applied; a torrent whose info-hash is
// already listed is skipped. False when there is no usable file (or no settings folder).
[[nodiscard]] bool load_resume();
[[nodiscard]] bool load_resume_from(std::u16string_view path);

// Values of "started".
enum : int {
  kResumeStopped = 0,
  kResumeForced = 1,  // force_start
  kResumeQueued = 2,  // start
};
// Applies one entry to a torrent that is not yet in the list (everything up to and
// including the piece priorities) and returns what "started" asks for, to be done once the
// torrent is listed (engine lock held). An entry without the matching "info" or without
// "path" only gives the torrent a save location (the active-download folder, else beside its
// .torrent) and gives kResumeStopped. Bad fields fall back to their defaults; a slot map that
// does not hold up, or data that changed on disk, leaves the torrent unchecked.
int apply_resume_entry(Torrent& t, const BencValue& entry);

}  // namespace ke
