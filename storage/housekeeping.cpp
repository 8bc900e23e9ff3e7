// Moving a finished download, renaming single files, removing emptied folders and deleting
// a torrent's data.
#include "storage/housekeeping.h"

#include <vector>

#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "storage/detail/file_io.h"
#include "storage/file_storage.h"

namespace ke {

namespace {

HousekeepingLinks g_links;

void close_all(FileStorage& st) {
  for (FileEntry& e : st.files) storage_detail::close_entry(e);
  storage_detail::part_file_close(st.part_file);
}

// Deletes the thumbs.db in dir. Its name is matched without regard to case because the
// picture viewers that leave it write it on file systems that ignore case ("Thumbs.db" or
// "thumbs.db"); here both may lie side by side, so each goes. False when there is none or
// one cannot be deleted.
bool delete_thumbs_db(const std::u16string& dir) {
  std::vector<FsDirEntry> entries;
  if (fs_list_dir(dir, &entries) != 0) return false;
  bool deleted = false;
  for (const FsDirEntry& e : entries) {
    if (e.is_dir || !equal_nocase(e.name, u"thumbs.db")) continue;
    if (fs_unlink(join_path(dir, e.name)) != 0) return false;
    deleted = true;
  }
  return deleted;
}

// The base path without trailing '/' (the root stays).
std::u16string_view trimmed_base(const FileStorage& st) {
  std::u16string_view base = st.base_path;
  while (base.size() > 1 && base.back() == u'/') base.remove_suffix(1);
  return base;
}

// The part file, then every file in order, each keeping the name it has on disk. The first
// error ends the move; the emptied old folders go afterwards.
int move_one_by_one(const FileStorage& st, std::u16string_view old_base,
                    std::u16string_view new_base) {
  const std::u16string part = part_file_path(st);
  int err = move_one(file_name_of(part), old_base, new_base, 0);
  for (size_t i = 0; err == 0 && i < st.files.size(); ++i) {
    const FileEntry& e = st.files[i];
    err = move_one(e.path, old_base, new_base,
                   e.has_suffix ? kMoveOldSuffixed | kMoveNewSuffixed : 0);
  }
  if (err == 0) remove_empty_dirs(st);
  return err;
}

// A multi-file torrent's folder as a whole: renamed, or where that cannot cross file systems
// its files one by one.
int move_own_folder(const FileStorage& st, std::u16string_view old_base,
                    std::u16string_view new_base) {
  int err = fs_rename(old_base, new_base);
  if (err != 0 && err != kErrNotSameDevice) {
    // Usually the new folder's parents are missing: create them and try once more.
    (void)create_directories(new_base);
    err = fs_rename(old_base, new_base);
  }
  return err == kErrNotSameDevice ? move_one_by_one(st, old_base, new_base) : err;
}

}  // namespace

void set_housekeeping_links(const HousekeepingLinks& links) {
  g_links = links;
}

bool path_within(std::u16string_view path, std::u16string_view folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  return folder.back() == u'/' || path.size() == folder.size() || path[folder.size()] == u'/';
}

bool path_in_folder(std::u16string_view path, std::u16string_view folder) {
  return folder.size() >= 3 && path_within(path, folder);
}

bool is_own_folder(const FileStorage& st) {
  return st.multi_file && file_name_of(trimmed_base(st)) == st.name;
}

int move_file_keeping(std::u16string_view from, std::u16string_view to) {
  if (from == to || !fs_exists(from)) return 0;
  if (fs_exists(to)) return kErrAlreadyExists;
  return fs_move_file(from, to);
}

int move_one(std::u16string_view relative, std::u16string_view old_base,
             std::u16string_view new_base, int flags) {
  std::u16string from = join_path(old_base, relative);
  std::u16string to = join_path(new_base, relative);
  if (flags & kMoveOldSuffixed) from += kIncompleteSuffix;
  if (flags & kMoveNewSuffixed) to += kIncompleteSuffix;
  int err = move_file_keeping(from, to);
  if (err == kErrPathNotFound || err == kErrFileNotFound) {
    // The target folder is missing (the source was there a moment ago).
    (void)create_directories(to);
    err = move_file_keeping(from, to);
  }
  return err;
}

int move_files(FileStorage& st, std::u16string_view new_base_in) {
  std::u16string new_base(new_base_in);
  strip_trailing_slashes(new_base);
  const std::u16string old_base(trimmed_base(st));
  if (new_base == old_base) return 0;
  // Only the torrent's own folder moves whole. A save folder that merely holds the files
  // is the user's, with whatever else lies there: then only the torrent's files move.
  const bool own = is_own_folder(st);
  // A folder cannot go inside itself: refused before anything on disk changes.
  if (own && path_within(new_base, old_base)) return kErrInvalidParameter;
  close_all(st);

  int err;
  if (st.multi_file) {
    log(u"Moving files from '%s' to '%s'", old_base, new_base);
    err = own ? move_own_folder(st, old_base, new_base) : move_one_by_one(st, old_base, new_base);
  } else {
    const FileEntry& e = st.files.front();
    err = move_one(e.path, old_base, new_base,
                   e.has_suffix ? kMoveOldSuffixed | kMoveNewSuffixed : 0);
  }
  if (err != 0) return err;

  if (g_links.lock) g_links.lock();
  st.base_path = std::move(new_base);
  if (g_links.unlock) g_links.unlock();
  return 0;
}

void remove_empty_dirs(const FileStorage& st) {
  const std::u16string_view base = trimmed_base(st);
  // The base path itself goes only when it is the torrent's own folder, never the user's.
  const size_t floor = is_own_folder(st) ? base.size() : base.size() + 1;
  std::u16string dir;
  for (const FileEntry& e : st.files) {
    dir = join_path(base, e.path);
    for (;;) {
      const size_t slash = dir.rfind(u'/');
      if (slash == std::u16string::npos || slash < floor) break;
      dir.resize(slash);
      int err = fs_rmdir(dir);
      if (err == kErrDirNotEmpty) {
        if (!delete_thumbs_db(dir)) break;
        if (fs_rmdir(dir) == kErrDirNotEmpty) break;
      }
      // Any other failure (a folder already gone) goes on with the parent.
    }
  }
}

void delete_data(FileStorage& st) {
  close_all(st);
  (void)fs_unlink(part_file_path(st));
  std::u16string path;
  for (const FileEntry& e : st.files) {
    path = join_path(st.base_path, e.path);
    (void)fs_unlink(path);
    path += kIncompleteSuffix;
    (void)fs_unlink(path);
  }
  if (st.multi_file) remove_empty_dirs(st);
}

}  // namespace ke
