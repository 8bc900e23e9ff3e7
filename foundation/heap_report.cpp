// The heap report: the allocator's bookkeeping by block size, written line by line.
//
// There is no heap walk to be had, so the groups are the block sizes the allocator has
// counted in use; free blocks and bytes are what the C heap reports about its free lists.
// The copy is taken into memory outside the allocator so that taking it changes nothing.
#include <cstdlib>

#include "foundation/detail/heap_stats.h"
#include "foundation/format.h"
#include "foundation/memory.h"

namespace ke {
namespace {

constexpr size_t kInUseBit = size_t(1) << (sizeof(size_t) * 8 - 1);

// Most blocks first; for equal counts the larger key (blocks in use, larger sizes) first.
int compare_groups(const void* a, const void* b) {
  const auto* x = static_cast<const detail::HeapGroup*>(a);
  const auto* y = static_cast<const detail::HeapGroup*>(b);
  if (x->blocks != y->blocks) return x->blocks > y->blocks ? -1 : 1;
  if (x->size != y->size) return x->size > y->size ? -1 : 1;
  return 0;
}

}  // namespace

void heap_report(LogSink sink) {
  auto* snap = static_cast<detail::HeapSnapshot*>(std::malloc(sizeof(detail::HeapSnapshot)));
  if (!snap) return;
  detail::heap_snapshot(*snap);
  // Each group is keyed by its size with the top bit set for blocks in use.
  detail::HeapGroup* groups = snap->groups;
  for (size_t i = 0; i < snap->group_count; ++i) groups[i].size |= kInUseBit;
  sort_array(groups, snap->group_count, sizeof *groups, compare_groups);
  char line[96];
  for (size_t i = 0; i < snap->group_count; ++i) {
    format_into(line, "%5d: %s: %d", groups[i].blocks,
                (groups[i].size & kInUseBit) ? "USED" : "FREE", groups[i].size & ~kInUseBit);
    sink(line);
  }
  format_into(line, "%d/%d blocks. %d/%d bytes.", snap->used_blocks, snap->free_blocks,
              snap->used_bytes, snap->free_bytes);
  sink(line);
  std::free(snap);
}

}  // namespace ke
