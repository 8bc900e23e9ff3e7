// Internals shared by the storage's I/O files: the file-call seam, the handle cache, the
// part file and a per-thread scratch buffer. Disk thread, and the hash crew for reads.
#pragma once

#include <cstdint>

#include "storage/file_storage.h"

namespace ke::storage_detail {

inline constexpr uint32_t kScratchSize = 65536;

[[nodiscard]] StorageFileOps& file_ops();
// 64 KiB buffer owned by the calling thread.
[[nodiscard]] uint8_t* scratch();

// ---- the handle cache (handle_cache.cpp) ----

// A hold on a cached handle for the I/O that uses it: the cache does not close a held handle.
// Released when the hold ends (or by release_handle after detach).
class HandleHold {
 public:
  HandleHold() = default;
  ~HandleHold() { release(); }
  HandleHold(const HandleHold&) = delete;
  HandleHold& operator=(const HandleHold&) = delete;

  // The entry's handle in a state that allows `mode`, opening it (for writes creating and
  // sizing the file) when needed. 0 or the error.
  [[nodiscard]] int take(FileStorage& st, FileEntry& entry, IoMode mode);
  // As take, but out of descriptors with nothing left to close fails at once (4) instead
  // of waiting for the rest of the process to give one back.
  [[nodiscard]] int try_take(FileStorage& st, FileEntry& entry, IoMode mode);
  // The part file's handle, opening (and validating) it when needed. 0 or the error.
  [[nodiscard]] int take_part_file(FileStorage& st);
  [[nodiscard]] FileHandle handle() const { return handle_; }
  // Hands the hold over to the caller, who ends it with release_handle.
  [[nodiscard]] HandleLink* detach();
  void release();

 private:
  int take(FileStorage& st, FileEntry& entry, IoMode mode, bool wait);

  HandleLink* link_ = nullptr;
  FileHandle handle_ = kInvalidFile;
};
void release_handle(HandleLink& link);

// Opens a file for the cache: room is made first, and running out of descriptors closes
// cached handles that are not held and tries again; with none left, it waits up to a second
// for a descriptor when `wait` is set. kInvalidFile with *err set on failure.
[[nodiscard]] FileHandle cache_open(std::u16string_view path, int open_mode, int* err,
                                    bool wait = true);
// Puts a handle that cache_open gave into the cache, held once. index -1 = the part file.
void cache_insert(FileStorage& st, int32_t index, HandleLink& link);

// Closes the entry's handle (not held by anyone) and takes it out of the cache.
void close_entry(FileEntry& entry);
void part_file_close(PartFile& pf);

// ---- the part file (part_file.cpp) ----

// I/O on the part file for a byte span of the torrent range (physical offsets).
[[nodiscard]] int part_file_io(FileStorage& st, void* buffer, uint64_t offset, uint32_t length,
                               IoMode mode);
// Opens the part file if closed (validating and repairing its header) and puts it in the
// cache, held once. 0 or the error. Use HandleHold::take_part_file.
[[nodiscard]] int part_file_open(FileStorage& st);
// Header entry of 64 KiB chunk n (0 = none), the part file held open. 0 or the error.
[[nodiscard]] int part_file_entry(FileStorage& st, uint32_t chunk, uint32_t* slot);

[[nodiscard]] inline bool have_bit(const uint8_t* have, uint32_t i) {
  return have && ((have[i >> 3] >> (i & 7)) & 1) != 0;
}

}  // namespace ke::storage_detail
