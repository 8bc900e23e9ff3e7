// The file system underneath the engine. Paths are UTF-16 text with '/' separators;
// they are converted to UTF-8 here, at the one place that talks to the system. Every
// function returns 0 or an error code of platform/error.h. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ke {

// UTF-16 to the UTF-8 the system takes: surrogate pairs become one 4-byte sequence, a
// lone surrogate becomes U+FFFD.
[[nodiscard]] std::string path_to_native(std::u16string_view path);
void path_to_native(std::u16string_view path, std::string* out);
// UTF-8 from the system to UTF-16. Invalid bytes become U+FFFD (such names do not round
// trip; the system allows any bytes in a name, we only produce valid UTF-8).
[[nodiscard]] std::u16string path_from_native(std::string_view native);

enum class FsAccess {
  kRead,
  kReadWrite,
  kAttributes,  // only for fs_fstat: needs no read permission
};
enum class FsCreate {
  kOpenExisting,
  kOpenAlways,    // create when missing, keep the contents otherwise
  kCreateAlways,  // create or truncate
};

struct FsOpenFlags {
  FsAccess access = FsAccess::kRead;
  FsCreate create = FsCreate::kOpenExisting;
  bool sequential = false;  // hint: read through once
};

// Opens a regular file (a directory gives 5, as the engine expects). *fd is -1 on failure.
// A path containing NUL gives 123 rather than opening its prefix.
[[nodiscard]] int fs_open(std::u16string_view path, FsOpenFlags flags, int* fd);
void fs_close(int fd);

// Read/write at the current position or at an offset. They loop over partial transfers
// and interrupted calls; *done is what was transferred before the end or the failure.
// Reaching the end of the file early is not an error here (0 with *done < n).
[[nodiscard]] int fs_read(int fd, void* buffer, size_t n, size_t* done);
[[nodiscard]] int fs_write(int fd, const void* buffer, size_t n, size_t* done);
[[nodiscard]] int fs_pread(int fd, void* buffer, size_t n, uint64_t offset, size_t* done);
[[nodiscard]] int fs_pwrite(int fd, const void* buffer, size_t n, uint64_t offset, size_t* done);
[[nodiscard]] int fs_truncate(int fd, uint64_t size);
// Flushes the file's data and size to the disk.
[[nodiscard]] int fs_sync(int fd);
[[nodiscard]] int fs_seek(int fd, uint64_t offset);

struct FsStat {
  bool is_dir = false;
  uint64_t size = 0;
  int64_t mtime = 0;  // Unix seconds
};
[[nodiscard]] int fs_stat(std::u16string_view path, FsStat* st);
[[nodiscard]] int fs_fstat(int fd, FsStat* st);
[[nodiscard]] bool fs_exists(std::u16string_view path);
[[nodiscard]] bool fs_is_dir(std::u16string_view path);
// Sets the modification time (and the access time to the same), Unix seconds.
[[nodiscard]] int fs_set_mtime(std::u16string_view path, int64_t mtime);

// rename(): replaces an existing target file; 17 across file systems.
[[nodiscard]] int fs_rename(std::u16string_view from, std::u16string_view to);
[[nodiscard]] int fs_unlink(std::u16string_view path);
// 183 when the name exists already (as a directory or not).
[[nodiscard]] int fs_mkdir(std::u16string_view path);
[[nodiscard]] int fs_rmdir(std::u16string_view path);
// Flushes a directory's entries (after renames that must survive a crash).
[[nodiscard]] int fs_sync_dir(std::u16string_view path);

struct FsDirEntry {
  std::u16string name;
  bool is_dir = false;
  uint64_t size = 0;
  int64_t mtime = 0;
};
// The entries of a directory without "." and "..", in no particular order.
[[nodiscard]] int fs_list_dir(std::u16string_view path, std::vector<FsDirEntry>* out);

// The soft limit on this process's open descriptors (RLIMIT_NOFILE); a very large value
// when unlimited, 1024 when it cannot be read.
[[nodiscard]] uint64_t fs_descriptor_limit();
// Raises the soft descriptor limit to the hard limit (capped at what the kernel allows a
// process, fs.nr_open) and returns the soft limit in force afterwards. Called once at the
// start of a program, before any thread opens files; a failure leaves the limit as it was.
uint64_t fs_raise_descriptor_limit();

// Copies a regular file's bytes and modification time to a new or replaced file. A failed
// copy removes the partial target.
[[nodiscard]] int fs_copy_file(std::u16string_view from, std::u16string_view to);
// Moves a file: rename, or across file systems copy and then remove the source.
[[nodiscard]] int fs_move_file(std::u16string_view from, std::u16string_view to);

}  // namespace ke
