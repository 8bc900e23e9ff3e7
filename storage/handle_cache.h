// The process-wide cache of open data-file handles.
//
// Every data file and part file that the storage reads or writes stays open in this cache
// until it is closed on purpose (a close job, a move, the storage's end) or the cache needs
// its descriptor: the cache holds at most `handle_cache_bound()` handles and closes the least
// recently used one first. Running out of descriptors while opening (too many open files)
// closes a share of the cached handles and tries again; it only fails the I/O when nothing
// is left to close and the descriptors stay exhausted.
//
// The bound is derived from the process's descriptor limit (platform/fs.h) when the cache is
// first used, so a program raises its limit (fs_raise_descriptor_limit) at start before
// any storage opens a file.
//
// Threads: any thread; the cache has a lock of its own, never held during reads or writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ke {

// The bound for a process allowed `descriptor_limit` open descriptors: half of them, the
// other half left for sockets, state files and the rest, within [4, 2048].
[[nodiscard]] size_t handle_cache_bound_for(uint64_t descriptor_limit);
// Sets the bound (0: derive it from the descriptor limit in force now). Handles above a
// lower bound are closed as they fall out of use.
void handle_cache_set_bound(size_t bound);
[[nodiscard]] size_t handle_cache_bound();
// Handles open in the cache now.
[[nodiscard]] size_t handle_cache_open_count();

struct FileEntry;
// How the file's handle is open now: 0 not open, 1 for reading, 2 for writing.
[[nodiscard]] int cached_open_mode(const FileEntry& entry);

}  // namespace ke
