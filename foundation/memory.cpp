// The allocator with its wait-and-retry policy, and the growable byte and wide buffers.
//
// Every block comes from the C heap (malloc / realloc / free), so memory from mem_alloc,
// operator new and the containers can be released by any of them. Nothing here may run
// before static construction: all globals are constant-initialised.
#include "foundation/memory.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "foundation/detail/heap_stats.h"

namespace ke {
namespace {

void default_notice(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
}

constinit std::atomic<OutOfMemoryHook> g_hook{nullptr};
// 1 while a notice is showing: several threads failing at once start one notice.
constinit std::atomic<int> g_notice_showing{0};
// Only one notice exists at a time, so its text lives here and needs no heap.
constinit char g_notice_text[192] = {};
// Failures still to simulate on this thread (test seam).
constinit thread_local int t_fail_count = 0;

constexpr int kRetryMs = 1000;

void show_notice() {
  OutOfMemoryHook hook = g_hook.load(std::memory_order_acquire);
  (hook ? hook : default_notice)(g_notice_text);
  g_notice_showing.store(0, std::memory_order_release);
}

}  // namespace

namespace detail {

bool mem_seam_fails() {
  if (t_fail_count <= 0) return false;
  --t_fail_count;
  return true;
}

bool mem_notice_showing() {
  return g_notice_showing.load(std::memory_order_acquire) != 0;
}

void mem_wait_for_memory(size_t size, bool simulated) {
  if (g_notice_showing.exchange(1, std::memory_order_acq_rel) == 0) {
    // Formatted without the heap, which has just failed. The size is shown whole: a
    // request past 2 GB must not read as a negative number.
    std::snprintf(g_notice_text, sizeof g_notice_text,
                  "Windows ran out of memory. Unable to allocate %zu bytes.\r\n"
                  "Please close some applications and press OK.",
                  size);
    // Starting the thread asks the heap for a few bytes itself; should that fail too,
    // this thread simply waits here like any other until the heap recovers.
    std::thread(show_notice).detach();
  }
  if (!simulated) std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
}

}  // namespace detail

void* mem_alloc(size_t size) {
  if (size == 0) return nullptr;
  for (;;) {
    bool simulated = detail::mem_seam_fails();
    void* p = simulated ? nullptr : std::malloc(size);
    if (p) {
      detail::heap_note_alloc(p);
      return p;
    }
    detail::mem_wait_for_memory(size, simulated);
  }
}

void* mem_realloc(void* block, size_t size) {
  if (!block) return mem_alloc(size);
  if (size == 0) {
    mem_free(block);
    return nullptr;
  }
  for (;;) {
    bool simulated = detail::mem_seam_fails();
    if (!simulated) {
      // The block is booked out before the heap may move it, and booked in again
      // whether it moved or (on failure) stayed.
      detail::heap_note_free(block);
      void* p = std::realloc(block, size);
      detail::heap_note_alloc(p ? p : block);
      if (p) return p;
    }
    detail::mem_wait_for_memory(size, simulated);
  }
}

void mem_free(void* block) {
  if (!block) return;
  detail::heap_note_free(block);
  std::free(block);
}

void* mem_alloc_zeroed(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    // No request can be that large; wait as for any other impossible allocation.
    for (;;) detail::mem_wait_for_memory(SIZE_MAX, false);
  }
  size_t n = count * size;
  void* p = mem_alloc(n);
  if (p) std::memset(p, 0, n);
  return p;
}

void set_out_of_memory_hook(OutOfMemoryHook hook) {
  g_hook.store(hook, std::memory_order_release);
}

void mem_fail_next_for_test(int count) {
  t_fail_count = count;
}

// ---- growable buffers -------------------------------------------------------------
// ByteBuffer and WideBuffer share one implementation over their {data, capacity, count}.

namespace {

// Grows the buffer so that n more units fit: max(2 × capacity, count + n, 256).
template <class B>
void buffer_reserve(B& b, size_t n) {
  if (b.count + n <= b.capacity) return;
  size_t cap = b.capacity * 2;
  if (cap < b.count + n) cap = b.count + n;
  if (cap < kBufferMinUnits) cap = kBufferMinUnits;
  b.data = static_cast<decltype(b.data)>(mem_realloc(b.data, cap * sizeof *b.data));
  b.capacity = cap;
}

template <class B>
void buffer_take(B& b, B& from) {
  b.data = std::exchange(from.data, nullptr);
  b.capacity = std::exchange(from.capacity, 0);
  b.count = std::exchange(from.count, 0);
}

template <class B>
B& buffer_move_assign(B& b, B& from) {
  if (&b != &from) {
    mem_free(b.data);
    buffer_take(b, from);
  }
  return b;
}

template <class B, class U>
void buffer_append(B& b, const U* units, size_t n) {
  if (n == 0) return;
  if (b.count + n > b.capacity) {
    // The source may lie inside the buffer itself, which is about to move.
    auto at = reinterpret_cast<uintptr_t>(units);
    auto start = reinterpret_cast<uintptr_t>(b.data);
    bool inside = b.data && at >= start && at < start + b.count * sizeof(U);
    size_t offset = (at - start) / sizeof(U);
    buffer_reserve(b, n);
    if (inside) units = b.data + offset;
  }
  std::memcpy(b.data + b.count, units, n * sizeof(U));
  b.count += n;
}

template <class B>
auto* buffer_terminate(B& b) {
  if (b.count == b.capacity) buffer_reserve(b, 1);
  b.data[b.count] = 0;
  return b.data;
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& o) noexcept {
  buffer_take(*this, o);
}
ByteBuffer& ByteBuffer::operator=(ByteBuffer&& o) noexcept {
  return buffer_move_assign(*this, o);
}
void ByteBuffer::reserve_more(size_t n) {
  buffer_reserve(*this, n);
}
void ByteBuffer::append(const void* bytes, size_t n) {
  buffer_append(*this, static_cast<const uint8_t*>(bytes), n);
}
void ByteBuffer::append_text(const char* text) {
  append(text, std::strlen(text));
}
char* ByteBuffer::terminate() {
  return reinterpret_cast<char*>(buffer_terminate(*this));
}

uint8_t* ByteBuffer::release() {
  capacity = count = 0;
  return std::exchange(data, nullptr);
}

WideBuffer::WideBuffer(WideBuffer&& o) noexcept {
  buffer_take(*this, o);
}
WideBuffer& WideBuffer::operator=(WideBuffer&& o) noexcept {
  return buffer_move_assign(*this, o);
}
void WideBuffer::reserve_more(size_t n) {
  buffer_reserve(*this, n);
}
void WideBuffer::append(const char16_t* units, size_t n) {
  buffer_append(*this, units, n);
}

void WideBuffer::append_text(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  append(text, n);
}

char16_t* WideBuffer::terminate() {
  return buffer_terminate(*this);
}

}  // namespace ke
