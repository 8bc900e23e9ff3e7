// Live-block bookkeeping of the allocator. The C heap has no walk, so the allocator counts
// for itself: blocks and bytes in use, and blocks in use per block size.
//
// The counts are sharded by thread so that allocating threads rarely write the same cache
// line; the size-to-slot table is shared and only ever grows (a slot's key is set once by
// compare-and-swap). Counts are relaxed: a report is a picture, not a transaction.
#include <malloc.h>

#include <atomic>

#include "foundation/detail/heap_stats.h"

namespace ke::detail {
namespace {

constexpr size_t kShards = 8;
constexpr size_t kProbe = 32;
constexpr size_t kOther = kHeapSlots;  // count index for sizes without a slot

// Only the count per slot is kept on the allocation path; the totals are summed from the
// slots when a report asks (blocks of sizes without a slot keep their bytes apart).
struct alignas(64) Shard {
  std::atomic<int32_t> by_slot[kHeapSlots + 1] = {};
  std::atomic<int64_t> other_bytes{0};
};

constinit std::atomic<size_t> g_keys[kHeapSlots] = {};
constinit Shard g_shards[kShards];
constinit std::atomic<unsigned> g_next_shard{0};
constinit thread_local int t_shard = -1;

Shard& my_shard() {
  if (t_shard < 0) {
    t_shard = static_cast<int>(g_next_shard.fetch_add(1, std::memory_order_relaxed) % kShards);
  }
  return g_shards[t_shard];
}

// The slot of a block size, claiming a free one on first sight.
size_t slot_of(size_t size) {
  size_t h = static_cast<size_t>((uint64_t(size) * 0x9E3779B97F4A7C15ull) >> 52);
  for (size_t i = 0; i < kProbe; ++i) {
    size_t s = (h + i) & (kHeapSlots - 1);
    size_t key = g_keys[s].load(std::memory_order_acquire);
    if (key == size) return s;
    if (key == 0) {
      if (g_keys[s].compare_exchange_strong(key, size, std::memory_order_acq_rel)) return s;
      if (key == size) return s;
    }
  }
  return kOther;
}

void note(void* block, int sign) {
  size_t size = malloc_usable_size(block);
  Shard& sh = my_shard();
  size_t slot = slot_of(size);
  sh.by_slot[slot].fetch_add(sign, std::memory_order_relaxed);
  if (slot == kOther) sh.other_bytes.fetch_add(sign * int64_t(size), std::memory_order_relaxed);
}

}  // namespace

void heap_note_alloc(void* block) {
  note(block, 1);
}
void heap_note_free(void* block) {
  note(block, -1);
}

void heap_snapshot(HeapSnapshot& out) {
  out.group_count = 0;
  int64_t other = 0, bytes = 0;
  for (const Shard& sh : g_shards) {
    other += sh.by_slot[kOther].load(std::memory_order_relaxed);
    bytes += sh.other_bytes.load(std::memory_order_relaxed);
  }
  int64_t blocks = other;
  for (size_t s = 0; s < kHeapSlots; ++s) {
    size_t key = g_keys[s].load(std::memory_order_acquire);
    if (key == 0) continue;
    int64_t n = 0;
    // A block may be counted in by one thread's shard and out by another's.
    for (const Shard& sh : g_shards) n += sh.by_slot[s].load(std::memory_order_relaxed);
    if (n <= 0) continue;
    out.groups[out.group_count++] = {static_cast<size_t>(n), key};
    blocks += n;
    bytes += n * int64_t(key);
  }
  out.other_blocks = other > 0 ? static_cast<size_t>(other) : 0;
  out.used_blocks = blocks > 0 ? static_cast<size_t>(blocks) : 0;
  out.used_bytes = bytes > 0 ? static_cast<size_t>(bytes) : 0;
  struct mallinfo2 mi = mallinfo2();
  out.free_blocks = mi.ordblks;
  out.free_bytes = mi.fordblks;
}

}  // namespace ke::detail
