// File and path helpers: fixed open modes, whole-file reads and writes, the crash-safe save
// with its fallback load, directories and '/'-separated wide paths. Failures are results,
// never messages. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ke {

using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

// Open modes: 0 read, 1 read/write open-always, 2 read, 3 read sequential, 4 read (whole
// file), 5 read/write create-always (truncate), 6 attributes only.
enum FileMode : int {
  kModeRead = 0,
  kModeReadWrite = 1,
  kModeRead2 = 2,
  kModeReadSequential = 3,
  kModeReadWhole = 4,
  kModeCreate = 5,
  kModeAttributes = 6,
};

[[nodiscard]] FileHandle open_file(std::u16string_view path, int mode);
// The error code of the last failed open_file on this thread (0 after a success).
[[nodiscard]] int open_file_error();
void close_file(FileHandle h);
void close_and_clear(FileHandle* h);

// Sequential read/write at the handle's position. 0, an error code, 1168 on a short read,
// 112 on a short write.
[[nodiscard]] int file_read(FileHandle h, void* buffer, size_t n);
[[nodiscard]] int file_write(FileHandle h, const void* buffer, size_t n);
// Positioned forms (pread/pwrite) with the same results.
[[nodiscard]] int file_read_at(FileHandle h, void* buffer, size_t n, uint64_t offset);
[[nodiscard]] int file_write_at(FileHandle h, const void* buffer, size_t n, uint64_t offset);
[[nodiscard]] int file_set_size(FileHandle h, uint64_t size);
// Size of an open file, or -1.
[[nodiscard]] int64_t file_size(FileHandle h);
// Modification time of an open file (any mode, 6 included) in Unix seconds, or -1.
[[nodiscard]] int64_t file_mtime(FileHandle h);

// The file's bytes followed by one NUL (not counted). ok=false on any failure; an empty file
// gives ok=true with empty data.
struct WholeFile {
  bool ok = false;
  int error = 0;
  std::string data;
};
[[nodiscard]] WholeFile read_whole_file(std::u16string_view path);
[[nodiscard]] bool write_whole_file(std::u16string_view path, const void* bytes, size_t n);

// Writes path.tmp and flushes it, moves it to path.new, moves path to path.old, moves
// path.new to path. A failure before the moves leaves path, .new and .old as they were.
[[nodiscard]] bool save_atomic(std::u16string_view path, const void* bytes, size_t n);
// Tries path, path.new, path.old. The parser returns true when it accepts the bytes.
// Result: 0 the file itself, 1 a fallback copy, 2 none exists or accepted, 3 read failure.
using LoadParser = std::function<bool(const char* bytes, size_t length)>;
[[nodiscard]] int load_with_fallback(std::u16string_view path, const LoadParser& parser);

[[nodiscard]] bool file_exists(std::u16string_view path);
// Creates every directory named by a prefix that ends in '/'.
[[nodiscard]] bool create_directories(std::u16string_view path);
[[nodiscard]] std::u16string join_path(std::u16string_view dir, std::u16string_view name);
[[nodiscard]] std::u16string_view file_name_of(std::u16string_view path);
// The part after the last dot of the file-name part; empty view when there is none.
[[nodiscard]] std::u16string_view extension_of(std::u16string_view path);
void strip_trailing_slashes(std::u16string& path);  // the root "/" stays
void parent_of(std::u16string& path);
// settings_dir() (ending in '/' or empty) followed by the name; per-thread temporary,
// valid until the next call on the same thread.
[[nodiscard]] const char16_t* settings_path(std::u16string_view name);
[[nodiscard]] const std::u16string& settings_dir();
// Set once at start-up, before other threads read it; a missing final '/' is added.
void set_settings_dir(std::u16string dir);
[[nodiscard]] bool move_replacing(std::u16string_view from, std::u16string_view to);
[[nodiscard]] bool delete_file(std::u16string_view path);

// table: library, functions..., "", library, ..., "" and a final "" (NUL-separated).
[[nodiscard]] bool load_functions(const char* table, void** out);

}  // namespace ke
