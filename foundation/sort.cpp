// The in-place sort: a quicksort over raw bytes that keeps pending ranges on an explicit
// stack instead of recursing. Small ranges are finished by selection sort.
#include "foundation/memory.h"

namespace ke {
namespace {

constexpr size_t kSortStack = 30;
constexpr size_t kSelectionMax = 6;

// Elements are exchanged byte by byte, so any element size works.
inline void swap_bytes(unsigned char* a, unsigned char* b, size_t size) {
  if (a == b) return;
  for (size_t i = 0; i < size; ++i) {
    unsigned char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// Repeatedly moves the largest element of the unsorted prefix to its end. Of equal
// maxima the first one found is kept.
void selection_sort(unsigned char* base, size_t n, size_t size, SortCompare compare) {
  for (size_t m = n; m > 1; --m) {
    unsigned char* best = base;
    for (size_t k = 1; k < m; ++k) {
      unsigned char* e = base + k * size;
      if (compare(e, best) > 0) best = e;
    }
    swap_bytes(best, base + (m - 1) * size, size);
  }
}

// Partitions around the middle element; returns the pivot's final index. Everything left
// of it compares <= the pivot, everything right of it >= the pivot.
size_t partition(unsigned char* base, size_t n, size_t size, SortCompare compare) {
  swap_bytes(base, base + (n / 2) * size, size);
  size_t lo = 1, hi = n - 1;
  for (;;) {
    while (lo < n && compare(base + lo * size, base) <= 0) ++lo;
    while (hi > 0 && compare(base + hi * size, base) >= 0) --hi;
    if (lo >= hi) break;
    swap_bytes(base + lo * size, base + hi * size, size);
    ++lo;
    --hi;
  }
  swap_bytes(base, base + hi * size, size);
  return hi;
}

}  // namespace

void sort_array(void* base, size_t count, size_t element_size, SortCompare compare) {
  if (count < 2 || element_size == 0) return;
  struct Range {
    unsigned char* first;
    size_t n;
  };
  // Only the larger part of each split waits here, so the depth stays within log2(count).
  Range stack[kSortStack];
  size_t depth = 0;
  unsigned char* first = static_cast<unsigned char*>(base);
  size_t n = count;
  for (;;) {
    while (n > kSelectionMax) {
      size_t p = partition(first, n, element_size, compare);
      Range left{first, p};
      Range right{first + (p + 1) * element_size, n - p - 1};
      Range& larger = left.n >= right.n ? left : right;
      Range& smaller = left.n >= right.n ? right : left;
      if (larger.n > 1) stack[depth++] = larger;
      first = smaller.first;
      n = smaller.n;
    }
    selection_sort(first, n, element_size, compare);
    if (depth == 0) return;
    --depth;
    first = stack[depth].first;
    n = stack[depth].n;
  }
}

}  // namespace ke
