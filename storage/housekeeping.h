// Moving, renaming and deleting a torrent's data on disk.
//
// move_files is the work of a move job (kind 4) and runs on the disk thread; move_one is
// also what suffix changes use. delete_data runs where a torrent is removed with its data
// (the network thread, after the torrent's disk jobs have finished). None of them touch
// engine state except the base path that a successful move replaces, which happens inside
// the guard installed with set_housekeeping_links (the engine lock in the running program).
//
// Paths are wide text with '/' separators; results are 0 or an error code of
// platform/error.h.
#pragma once

#include <string>
#include <string_view>

namespace ke {

struct FileStorage;

// Flags of move_one.
enum : int {
  kMoveOldSuffixed = 1,  // the old name carries ".!ke"
  kMoveNewSuffixed = 2,  // the new name carries ".!ke"
};

struct HousekeepingLinks {
  // Taken around the change of a storage's base path after a move (the engine lock).
  void (*lock)() = nullptr;
  void (*unlock)() = nullptr;
};
// Install before disk jobs run; null entries do nothing.
void set_housekeeping_links(const HousekeepingLinks& links);

// Moves or renames a file like the system's plain move: success when `from` does not exist
// or names the same path as `to`; 183 when a file named `to` exists already (it is never
// replaced); across file systems the file is copied and the original removed.
[[nodiscard]] int move_file_keeping(std::u16string_view from, std::u16string_view to);

// Moves or renames old_base/relative (+ ".!ke" with flag 1) to new_base/relative (+ ".!ke"
// with flag 2). Success when no file has the old name or both names are the same file; a
// missing target folder is created and the move tried once more. Otherwise as
// move_file_keeping.
[[nodiscard]] int move_one(std::u16string_view relative, std::u16string_view old_base,
                           std::u16string_view new_base, int flags);

// Closes every handle and the part file, then moves the torrent's files so that new_base
// becomes the base path. A multi-file torrent's own folder (is_own_folder) is renamed as a
// whole; across file systems, and always when the base path is not the torrent's own
// folder, its part file and files move one by one (each keeping the suffix it has on disk)
// and the emptied folders are removed. Moving the own folder into itself is refused with
// 87 before anything changes. On failure the base path stays; files moved one by one
// before the failure stay moved. Disk thread.
[[nodiscard]] int move_files(FileStorage& st, std::u16string_view new_base);

// Removes the folders of every file from the file's own folder up to the base path, as long
// as they are empty; a folder that holds only thumbs.db files (any case) is emptied first.
// The base path itself goes too only when it is the torrent's own folder.
void remove_empty_dirs(const FileStorage& st);

// Closes every handle, deletes the part file and each file under its plain and its
// suffixed name, and for a multi-file torrent removes the emptied folders (never a base
// path that is not the torrent's own folder). Failures are ignored.
void delete_data(FileStorage& st);

// True when the base path is the torrent's own folder: a multi-file torrent whose base path's
// last component is its name, compared exactly (file names here are case-sensitive).
[[nodiscard]] bool is_own_folder(const FileStorage& st);

// True when `path` is `folder` or lies in it: path begins with folder, compared exactly, and
// folder ends with '/' or path continues with '/' or ends there. False for an empty folder.
[[nodiscard]] bool path_within(std::u16string_view path, std::u16string_view folder);
// path_within for the folder that moves are restricted to, which must be at least 3
// characters long.
[[nodiscard]] bool path_in_folder(std::u16string_view path, std::u16string_view folder);

}  // namespace ke
