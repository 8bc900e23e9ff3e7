// The allocator and the growable containers built on it.
//
// mem_alloc and mem_realloc never fail for a non-zero size: on exhaustion they show one
// out-of-memory notice at a time and retry every second. The global operator new routes
// here too. Any thread; containers have no locks of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace ke {

// A size of 0 returns nullptr and allocates nothing.
[[nodiscard]] void* mem_alloc(size_t size);
// nullptr block allocates fresh; size 0 frees and returns nullptr; contents are preserved.
[[nodiscard]] void* mem_realloc(void* block, size_t size);
void mem_free(void* block);
[[nodiscard]] void* mem_alloc_zeroed(size_t count, size_t size);

// The out-of-memory notice. The user interface installs a hook that shows a message box;
// until then the text goes to stderr. The hook runs on a thread of its own and returns
// when the user has dismissed the notice.
using OutOfMemoryHook = void (*)(const char* text);
void set_out_of_memory_hook(OutOfMemoryHook hook);

// Test seam: the calling thread's next `count` heap requests fail (each one goes through
// the out-of-memory path as a real failure would), and the retry sleep after a simulated
// failure is skipped. Other threads are not affected. Debug aid only.
void mem_fail_next_for_test(int count);

// Minimum capacity on first growth for arrays of records and pointers.
inline constexpr size_t kArrayMinRecords = 16;
inline constexpr size_t kArrayMinUnchokeCandidates = 128;
inline constexpr size_t kArrayMinSockets = 512;
inline constexpr size_t kBufferMinUnits = 256;

// Growable array {items, capacity, count} of trivially copyable elements; grows to
// max(2 × capacity, kMin) with mem_realloc. Owns its element storage.
template <class T, size_t kMin = kArrayMinRecords>
struct Array {
  static_assert(std::is_trivially_copyable_v<T>, "Array holds plain records");
  T* items = nullptr;
  size_t capacity = 0;
  size_t count = 0;

  Array() = default;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  Array(Array&& o) noexcept : items(o.items), capacity(o.capacity), count(o.count) {
    o.items = nullptr;
    o.capacity = o.count = 0;
  }
  Array& operator=(Array&& o) noexcept {
    if (this != &o) {
      mem_free(items);
      items = std::exchange(o.items, nullptr);
      capacity = std::exchange(o.capacity, 0);
      count = std::exchange(o.count, 0);
    }
    return *this;
  }
  ~Array() { mem_free(items); }

  void grow() {
    size_t n = capacity * 2 > kMin ? capacity * 2 : kMin;
    items = static_cast<T*>(mem_realloc(items, n * sizeof(T)));
    capacity = n;
  }
  T& push(const T& v) {
    if (count == capacity) {
      T copy = v;  // v may be one of our own elements, which grow() is about to move
      grow();
      items[count] = copy;
    } else {
      items[count] = v;
    }
    return items[count++];
  }
  // Removes element i by moving the last one into its place.
  void remove_swap(size_t i) { items[i] = items[--count]; }
  // Removes element i keeping the order.
  void remove_at(size_t i) {
    std::memmove(items + i, items + i + 1, (count - i - 1) * sizeof(T));
    --count;
  }
  void clear() { count = 0; }
  T& operator[](size_t i) { return items[i]; }
  const T& operator[](size_t i) const { return items[i]; }
  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
  [[nodiscard]] bool empty() const { return count == 0; }
};

// Byte buffer {data, capacity, count}: content is not terminated unless terminate() runs.
// Appending n grows the capacity to max(2 × capacity, count + n, 256).
struct ByteBuffer {
  uint8_t* data = nullptr;
  size_t capacity = 0;
  size_t count = 0;

  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& o) noexcept;
  ByteBuffer& operator=(ByteBuffer&& o) noexcept;
  ~ByteBuffer() { mem_free(data); }

  void reserve_more(size_t n);  // ensure room for n more bytes
  void append(const void* bytes, size_t n);
  void append_text(const char* text);  // without its NUL
  void push(uint8_t b) { append(&b, 1); }
  char* terminate();                    // writes a NUL after the content, not counted
  uint8_t* release();                   // hands the storage to the caller (mem_free it)
  void clear() { count = 0; }
  [[nodiscard]] const char* chars() const { return reinterpret_cast<const char*>(data); }
};

// The same for 16-bit units.
struct WideBuffer {
  char16_t* data = nullptr;
  size_t capacity = 0;
  size_t count = 0;

  WideBuffer() = default;
  WideBuffer(const WideBuffer&) = delete;
  WideBuffer& operator=(const WideBuffer&) = delete;
  WideBuffer(WideBuffer&& o) noexcept;
  WideBuffer& operator=(WideBuffer&& o) noexcept;
  ~WideBuffer() { mem_free(data); }

  void reserve_more(size_t n);
  void append(const char16_t* units, size_t n);
  void append_text(const char16_t* text);
  void push(char16_t u) { append(&u, 1); }
  char16_t* terminate();
  void clear() { count = 0; }
};

// Fixed-size block pool: chunks come from the allocator and are never returned.
struct BlockPool {
  uint16_t block_size = 0;        // bytes, at least sizeof(void*)
  uint16_t blocks_per_chunk = 0;
  void* free_head = nullptr;
};
[[nodiscard]] void* pool_get(BlockPool& pool);
void pool_put(BlockPool& pool, void* block);

// In-place unstable sort: explicit stack of 30 ranges, selection sort up to 6 elements,
// byte-wise exchanges. Comparator returns <0, 0, >0.
using SortCompare = int (*)(const void* a, const void* b);
void sort_array(void* base, size_t count, size_t element_size, SortCompare compare);

// Writes the allocator's bookkeeping by block size to the log sink given, one line per
// group ("%5d: %s: %d") and the summary "%d/%d blocks. %d/%d bytes.".
using LogSink = void (*)(const char* line);
void heap_report(LogSink sink);

}  // namespace ke
