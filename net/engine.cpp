/*
 * Wraps a recursive mutex so that a thread can ask whether it holds it. The outermost lock records
 * the owning thread and the innermost unlock clears it, with a nesting count kept by the holder.
 */
#include "net/engine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"

namespace ke {

int64_t now = 0;

namespace {

std::recursive_mutex lock_;
// It is atomic because engine_lock_held reads it without the lock. A thread only compares it with
// its own id, which only that thread stores.
std::atomic<std::thread::id> owner_{};
int depth_ = 0;  // written only by the holder

}  // namespace

void refresh_now() {
  now = clock_unix_seconds();
}

void engine_lock() {
  lock_.lock();
  if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void engine_unlock() {
  if (--depth_ == 0) owner_.store(std::thread::id{}, std::memory_order_relaxed);
  lock_.unlock();
}

bool engine_lock_held() {
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

int engine_lock_depth() {
  return engine_lock_held() ? depth_ : 0;
}

#ifndef NDEBUG
void engine_assert_held_failed(const char* where) {
  std::fprintf(stderr, "engine_lock not held in %s\n", where);
  std::abort();
}
#endif

}  // namespace ke
