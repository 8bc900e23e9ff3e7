// The global operator new and delete, all forms, routed through the allocator so that
// object creation shares its wait-and-retry policy and its bookkeeping.
//
// operator new(0) must still give a unique pointer, so it asks for one byte; mem_alloc(0)
// itself gives nothing. Aligned forms ask the C heap for aligned memory under the same
// retry loop; every form is released with free, so all deletes can share mem_free.
#include <cstdlib>
#include <new>

#include "foundation/detail/heap_stats.h"
#include "foundation/memory.h"

namespace {

void* new_block(std::size_t size) {
  return ke::mem_alloc(size ? size : 1);
}

void* new_aligned(std::size_t size, std::align_val_t align) {
  std::size_t a = static_cast<std::size_t>(align);
  if (a <= alignof(std::max_align_t)) return new_block(size);
  // aligned_alloc wants a size that is a multiple of the alignment.
  std::size_t n = size ? (size + a - 1) / a * a : a;
  for (;;) {
    bool simulated = ke::detail::mem_seam_fails();
    void* p = simulated ? nullptr : std::aligned_alloc(a, n);
    if (p) {
      ke::detail::heap_note_alloc(p);
      return p;
    }
    ke::detail::mem_wait_for_memory(n, simulated);
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return new_block(size);
}
void* operator new[](std::size_t size) {
  return new_block(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return new_block(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return new_block(size);
}
void* operator new(std::size_t size, std::align_val_t al) {
  return new_aligned(size, al);
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return new_aligned(size, al);
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return new_aligned(size, al);
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return new_aligned(size, al);
}

void operator delete(void* p) noexcept {
  ke::mem_free(p);
}
void operator delete[](void* p) noexcept {
  ke::mem_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  ke::mem_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  ke::mem_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  ke::mem_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  ke::mem_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  ke::mem_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  ke::mem_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  ke::mem_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  ke::mem_free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  ke::mem_free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  ke::mem_free(p);
}
