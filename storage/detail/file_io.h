// Internals shared by the storage's I/O files: the file-call seam, handle caching, the
// part file and a per-thread scratch buffer. Disk thread only.
#pragma once

#include <cstdint>

#include "storage/file_storage.h"

namespace ke::storage_detail {

// Internal mode of storage_io used by compact-allocation moves: a read where missing data
// (short file, missing file, unassigned part-file chunk) reads as zeros instead of failing.
inline constexpr int kIoReadLenient = 4;
inline constexpr uint32_t kScratchSize = 65536;

[[nodiscard]] StorageFileOps& file_ops();
// 64 KiB buffer owned by the calling thread.
[[nodiscard]] uint8_t* scratch();

// Returns the entry's cached handle in a state that allows `mode`, opening (and for writes
// creating and sizing) the file when needed. 0 or the error.
[[nodiscard]] int get_handle(FileStorage& st, FileEntry& entry, int mode);
void close_entry(FileEntry& entry);

// I/O on the part file for a byte span of the torrent range (physical offsets).
[[nodiscard]] int part_file_io(FileStorage& st, void* buffer, uint64_t offset, uint32_t length,
                               int mode);
// Opens the part file if closed (validating and repairing its header). 0 or the error.
[[nodiscard]] int part_file_open(FileStorage& st);
void part_file_close(PartFile& pf);
// Header entry of 64 KiB chunk n (0 = none). 0 or the error.
[[nodiscard]] int part_file_entry(FileStorage& st, uint32_t chunk, uint32_t* slot);

[[nodiscard]] inline bool have_bit(const uint8_t* have, uint32_t i) {
  return have && ((have[i >> 3] >> (i & 7)) & 1) != 0;
}

}  // namespace ke::storage_detail
