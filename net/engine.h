// The engine lock and the engine clock.
//
// engine_lock guards all engine state. The network thread holds it for all its work and
// lets go only while it waits for socket events; any other thread takes it around every
// command and every snapshot and must not hold it long. It is recursive: a nesting count
// and the owning thread are kept so that code can assert it holds the lock.
//
// `now` is Unix time in whole seconds (UTC), refreshed by the network loop after every
// wait; every stored or compared engine time uses it. Read and written under engine_lock.
#pragma once

#include <cstdint>
#include <mutex>

namespace ke {

extern int64_t now;

// Refreshes `now` from the clock seam (platform/clock.h).
void refresh_now();

void engine_lock();
void engine_unlock();
// True when the calling thread holds engine_lock.
[[nodiscard]] bool engine_lock_held();
// The current nesting depth (0 when nobody holds it); meaningful to the holder only.
[[nodiscard]] int engine_lock_depth();

// Debug builds stop when engine state is touched without the lock.
#ifndef NDEBUG
void engine_assert_held_failed(const char* where);
#define KE_ASSERT_ENGINE_LOCK()                                               \
  do {                                                                        \
    if (!::ke::engine_lock_held()) ::ke::engine_assert_held_failed(__func__); \
  } while (0)
#else
#define KE_ASSERT_ENGINE_LOCK() \
  do {                          \
  } while (0)
#endif

// Scoped holder.
class EngineLock {
 public:
  EngineLock() { engine_lock(); }
  ~EngineLock() { engine_unlock(); }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;
};

}  // namespace ke
