// The allocator's own bookkeeping: live blocks and bytes by block size, kept by
// memory.cpp and read by heap_report.cpp. Lock-free; any thread.
#pragma once

#include <cstddef>

namespace ke::detail {

// Records that `block` (from the C heap) went live or is about to be released.
void heap_note_alloc(void* block);
void heap_note_free(void* block);

// A copy of the bookkeeping. Sizes are the heap's block sizes (usable bytes), so they
// come in the heap's size classes; sizes that find no slot are counted in `other_blocks`.
struct HeapGroup {
  size_t blocks;
  size_t size;
};
inline constexpr size_t kHeapSlots = 4096;
struct HeapSnapshot {
  HeapGroup groups[kHeapSlots];
  size_t group_count;
  size_t other_blocks;
  size_t used_blocks;
  size_t used_bytes;
  size_t free_blocks;  // as far as the C heap tells; 0 where it does not
  size_t free_bytes;
};
void heap_snapshot(HeapSnapshot& out);

// One retry step of the allocator: shows the out-of-memory notice if none is showing
// and waits before the caller asks the heap again (not when the failure was simulated by
// the test seam). Also used by the aligned operator new.
void mem_wait_for_memory(size_t size, bool simulated);
// True while an out-of-memory notice is showing (tests wait for it to close).
bool mem_notice_showing();
// True when the failure seam says this request must fail (consumes one failure).
bool mem_seam_fails();

}  // namespace ke::detail
