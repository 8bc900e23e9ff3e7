/*
 * Tests the allocator wrappers and containers: zero-size and resize rules, zeroed and aligned
 * blocks, and retrying after failure with one out-of-memory notice shared by concurrent failures.
 * It also covers growth of Array, ByteBuffer and WideBuffer, the fixed-size BlockPool, and the
 * heap report. Block counts come from detail::heap_snapshot, and failures are injected with
 * mem_fail_next_for_test.
 */
#include "foundation/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/detail/heap_stats.h"

namespace ke {
namespace {

// Gives the number of blocks in use now; tests compare it before and after a call to detect
// allocations and frees.
size_t used_blocks() {
  static detail::HeapSnapshot snap;
  detail::heap_snapshot(snap);
  return snap.used_blocks;
}

TEST(MemAlloc, ZeroSizeAllocatesNothingAndReallocToZeroFrees) {
  size_t before = used_blocks();
  // A zero-byte request returns null and adds no block.
  EXPECT_EQ(mem_alloc(0), nullptr);
  EXPECT_EQ(used_blocks(), before);

  void* p = mem_alloc(40);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(used_blocks(), before + 1);
  // Resizing to zero frees the block and returns null.
  EXPECT_EQ(mem_realloc(p, 0), nullptr);
  EXPECT_EQ(used_blocks(), before);
  mem_free(nullptr);  // ignored
}

TEST(MemAlloc, ReallocPreservesContentsAndZeroedIsZero) {
  auto* p = static_cast<uint8_t*>(mem_realloc(nullptr, 16));
  for (int i = 0; i < 16; ++i) p[i] = uint8_t(i + 1);
  p = static_cast<uint8_t*>(mem_realloc(p, 100000));
  // Growing from 16 to 100000 bytes keeps the first 16.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(p[i], i + 1);
  mem_free(p);

  auto* z = static_cast<uint8_t*>(mem_alloc_zeroed(300, 7));
  // mem_alloc_zeroed multiplies its two counts: 300 × 7 = 2100 zeroed bytes.
  for (int i = 0; i < 2100; ++i) ASSERT_EQ(z[i], 0);
  mem_free(z);
  EXPECT_EQ(mem_alloc_zeroed(0, 8), nullptr);
}

TEST(MemAlloc, OperatorNewGivesDistinctAlignedBlocks) {
  // Zero-length arrays still get distinct non-null blocks.
  char* a = new char[0];
  char* b = new char[0];
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  delete[] a;
  delete[] b;
  struct alignas(128) Wide {
    char c[3];
  };
  auto* w = new Wide;
  // Over-aligned types keep their 128-byte alignment through operator new, the nothrow array form
  // included.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 128, 0u);
  delete w;
  auto* n = new (std::nothrow) Wide[3];
  EXPECT_EQ(reinterpret_cast<uintptr_t>(n) % 128, 0u);
  delete[] n;
}

// The notice hook blocks until the test lets it go, so a notice stays "showing" while
// other threads fail.
struct NoticeProbe {
  // The hook and the test share these fields, always under m.
  static inline std::mutex m;
  static inline std::condition_variable cv;
  static inline int shown = 0;
  static inline int closed = 0;
  static inline bool release = false;
  static inline std::string text;

  // Records the text, then waits (with m released) until release is set, so the notice counts as
  // showing until the test lets it go.
  static void hook(const char* t) {
    std::unique_lock lock(m);
    ++shown;
    text = t;
    cv.notify_all();
    cv.wait(lock, [] { return release; });
    ++closed;
    cv.notify_all();
  }
  static void reset() {
    shown = closed = 0;
    release = false;
    text.clear();
  }
  static void wait_shown(int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [n] { return shown == n; });
  }
  // Lets the notice go and waits until the allocator has seen it closed.
  static void close_and_wait(int n) {
    {
      std::unique_lock lock(m);
      release = true;
      cv.notify_all();
      cv.wait(lock, [n] { return closed == n; });
      // Cleared again so the next notice blocks too.
      release = false;
    }
    while (detail::mem_notice_showing()) std::this_thread::yield();
  }
};

TEST(MemAlloc, RetriesAfterFailuresWithOneNoticeForConcurrentFailures) {
  NoticeProbe::reset();
  set_out_of_memory_hook(NoticeProbe::hook);

  auto fail_then_alloc = [](int failures) {
    // Forces the next given number of allocations to fail; mem_alloc must keep retrying until it
    // gets a block.
    mem_fail_next_for_test(failures);
    void* p = mem_alloc(100);
    EXPECT_NE(p, nullptr);
    mem_free(p);
  };
  std::thread t1(fail_then_alloc, 2);
  std::thread t2(fail_then_alloc, 3);
  // The joins return while the hook is still blocked, so the failing calls retry without waiting
  // for the notice to close.
  t1.join();
  t2.join();
  // Five failures across two threads still show only one notice.
  NoticeProbe::wait_shown(1);
  {
    std::lock_guard lock(NoticeProbe::m);
    // The notice names the size of the request that failed.
    EXPECT_EQ(NoticeProbe::text,
              "Windows ran out of memory. Unable to allocate 100 bytes.\r\n"
              "Please close some applications and press OK.");
  }
  NoticeProbe::close_and_wait(1);
  EXPECT_EQ(NoticeProbe::shown, 1);

  // Once the first notice is closed, the next failure shows a new one; a failed resize
  // keeps the block and its contents.
  auto* p = static_cast<uint8_t*>(mem_alloc(8));
  std::memset(p, 0x5a, 8);
  mem_fail_next_for_test(1);
  // One injected failure on the resize shows a second notice, since the first was closed.
  p = static_cast<uint8_t*>(mem_realloc(p, 5000));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0x5a);
  mem_free(p);
  NoticeProbe::close_and_wait(2);
  EXPECT_NE(NoticeProbe::text.find("5000 bytes"), std::string::npos);

  // A request past 2 GB is named with its real size.
  detail::mem_wait_for_memory(size_t{3000000000}, true);
  NoticeProbe::wait_shown(3);
  {
    std::lock_guard lock(NoticeProbe::m);
    EXPECT_NE(NoticeProbe::text.find("allocate 3000000000 bytes."), std::string::npos)
        << NoticeProbe::text;
  }
  NoticeProbe::close_and_wait(3);
  set_out_of_memory_hook(nullptr);
}

TEST(ArrayGrowth, MinimumCapacityThenDoubling) {
  Array<int> records;
  std::vector<size_t> caps;
  for (int i = 0; i < 17; ++i) {
    records.push(i);
    // Records each distinct capacity as the array grows.
    if (caps.empty() || caps.back() != records.capacity) caps.push_back(records.capacity);
  }
  // Capacity starts at 16 and doubles when the 17th element arrives.
  EXPECT_EQ(caps, (std::vector<size_t>{16, 32}));
  EXPECT_EQ(records.count, 17u);
  EXPECT_EQ(records[16], 16);

  // The second template argument sets the first capacity: 128 and 512 here.
  Array<void*, kArrayMinUnchokeCandidates> candidates;
  candidates.push(nullptr);
  EXPECT_EQ(candidates.capacity, 128u);
  Array<void*, kArrayMinSockets> sockets;
  sockets.push(nullptr);
  EXPECT_EQ(sockets.capacity, 512u);
}

TEST(ArrayGrowth, PushingOwnElementOrContentWhileGrowing) {
  // The source is inside the storage that growing moves.
  Array<int64_t> a;
  for (int i = 0; i < 16; ++i) a.push(1000 + i);
  ASSERT_EQ(a.count, a.capacity);
  // a[0] lives in the old storage, so it must be copied before growth frees that storage.
  a.push(a[0]);
  EXPECT_EQ(a[16], 1000);

  ByteBuffer b;
  std::string first(256, 'q');
  b.append(first.data(), first.size());
  ASSERT_EQ(b.count, b.capacity);
  // Appending a buffer to itself when full: the source is the storage that grows.
  b.append(b.data, b.count);
  EXPECT_EQ(std::string(b.chars(), b.count), first + first);

  WideBuffer w;
  std::u16string units(256, u'z');
  w.append(units.data(), units.size());
  // Copies 56 units from inside itself while growing: 256 + 56 = 312.
  w.append(w.data + 200, 56);
  EXPECT_EQ(std::u16string(w.data, w.count), std::u16string(312, u'z'));
}

TEST(ArrayGrowth, RemoveSwapAndRemoveAt) {
  Array<int> a;
  for (int i = 0; i < 5; ++i) a.push(i);
  a.remove_swap(1);  // 0 4 2 3
  a.remove_at(0);    // 4 2 3
  EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{4, 2, 3}));
}

TEST(BufferGrowth, NeededSizeBeatsDoubling) {
  ByteBuffer b;
  std::string big(2000, 'x');
  b.append(big.data(), 10);
  // The first growth reaches the 256-byte minimum.
  EXPECT_EQ(b.capacity, 256u);
  b.append(big.data(), 300);
  // 310 bytes are needed, and doubling to 512 is enough.
  EXPECT_EQ(b.capacity, 512u);
  b.append(big.data(), 2000);
  // 2310 bytes are needed, more than doubling's 1024, so the needed size is taken exactly.
  EXPECT_EQ(b.capacity, 2310u);
  EXPECT_EQ(b.count, 2310u);

  WideBuffer w;
  std::u16string wide(2000, u'y');
  w.append(wide.data(), 10);
  w.append(wide.data(), 300);
  w.append(wide.data(), 2000);
  EXPECT_EQ(w.capacity, 2310u);
}

TEST(BufferGrowth, TerminateMakesRoomWithoutCounting) {
  ByteBuffer b;
  std::string full(256, 'a');
  b.append(full.data(), full.size());
  ASSERT_EQ(b.capacity, 256u);
  // A full buffer grows to fit the terminator, doubling 256 to 512, while count stays 256.
  EXPECT_EQ(std::string(b.terminate()), full);
  EXPECT_EQ(b.count, 256u);
  EXPECT_EQ(b.capacity, 512u);

  ByteBuffer empty;
  // An empty buffer still yields an empty terminated string.
  EXPECT_STREQ(empty.terminate(), "");
  EXPECT_EQ(empty.count, 0u);

  WideBuffer w;
  w.append_text(u"abc");
  WideBuffer moved(std::move(w));
  // The moved-from buffer is left without storage.
  EXPECT_EQ(w.data, nullptr);
  EXPECT_EQ(std::u16string(moved.terminate()), u"abc");
  w = std::move(moved);
  EXPECT_EQ(w.count, 3u);

  b.clear();
  b.append_text("xyz");
  // release hands the block to the caller, who frees it with mem_free, and leaves the buffer
  // empty.
  uint8_t* owned = b.release();
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(std::memcmp(owned, "xyz", 3), 0);
  mem_free(owned);
}

TEST(BlockPoolTest, ChunksInAddressOrderSecondChunkAndReuse) {
  // 24-byte blocks, four per chunk as the address checks show, starting with a null free list.
  BlockPool pool{24, 4, nullptr};
  std::vector<uint8_t*> got;
  for (int i = 0; i < 4; ++i) got.push_back(static_cast<uint8_t*>(pool_get(pool)));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(got[i], got[0] + 24 * i);
  // Four gets use up the first chunk, leaving nothing on the free list.
  EXPECT_EQ(pool.free_head, nullptr);

  auto* fifth = static_cast<uint8_t*>(pool_get(pool));
  // The fifth block comes from a new chunk outside the first chunk's 96 bytes.
  EXPECT_TRUE(fifth < got[0] || fifth >= got[0] + 96);

  pool_put(pool, got[2]);
  // A returned block is the next one handed out.
  EXPECT_EQ(pool_get(pool), got[2]);
  // The rest of the second chunk is still handed out in address order.
  EXPECT_EQ(pool_get(pool), fifth + 24);
  // The pool never returns its chunks; the test does (each head block is its chunk's start).
  mem_free(got[0]);
  mem_free(fifth);
}

std::vector<std::string> g_lines;
void collect(const char* line) {
  g_lines.emplace_back(line);
}

TEST(HeapReport, GroupsBySizeMostBlocksFirstThenSummary) {
  std::vector<void*> blocks;
  for (int i = 0; i < 300; ++i) blocks.push_back(mem_alloc(12345));
  // The report groups blocks by the allocator's usable size, which can exceed the 12345 bytes
  // requested.
  size_t usable = malloc_usable_size(blocks[0]);

  g_lines.clear();
  g_lines.reserve(10000);  // keep the sink from reallocating while it is called
  heap_report(collect);
  ASSERT_GE(g_lines.size(), 2u);

  std::regex group_line(R"( *(\d+): USED: (\d+))");
  long previous = -1;
  bool found = false;
  // Every line except the last is a group line.
  for (size_t i = 0; i + 1 < g_lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(g_lines[i], m, group_line)) << g_lines[i];
    EXPECT_GE(g_lines[i].find(':'), 5u);  // count right-aligned in five columns
    long count = std::stol(m[1]);
    if (previous >= 0) {
      // Groups come with the largest count first.
      EXPECT_LE(count, previous);
    }
    previous = count;
    // Other blocks of the same usable size may share the group, so the count only has to reach at
    // least 300.
    if (std::stoul(m[2]) == usable && count >= 300) found = true;
  }
  EXPECT_TRUE(found);
  // The last line is the summary, with blocks and bytes each given as an a/b pair.
  EXPECT_TRUE(std::regex_match(g_lines.back(), std::regex(R"(\d+/\d+ blocks\. \d+/\d+ bytes\.)")))
      << g_lines.back();
  for (void* p : blocks) mem_free(p);
}

}  // namespace
}  // namespace ke
