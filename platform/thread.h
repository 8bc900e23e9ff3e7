// Threads, the auto-reset event and sleeping. Any thread.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace ke {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// An event that stays set until one waiter takes it: set() wakes exactly one wait (or the
// next one, when nobody waits yet), and that wait resets it. Setting a set event does
// nothing more.
class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void set();
  // True when the event was taken, false when timeout_ms passed first. kWaitForever waits
  // without a limit; 0 only polls.
  [[nodiscard]] bool wait(uint32_t timeout_ms = kWaitForever);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

// Gives up the processor for at least ms milliseconds (0 yields).
void sleep_ms(uint32_t ms);

// An alternate stack for the signal handlers of the calling thread, so that a fault from
// an exhausted stack still reaches a handler installed with SA_ONSTACK: installed by the
// constructor, unmapped by the destructor (on the same thread), which puts back the stack
// the thread had before (if any). Without memory for it the thread keeps what it had.
class ThreadSignalStack {
 public:
  ThreadSignalStack();
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;
  [[nodiscard]] bool installed() const { return memory_ != nullptr; }

 private:
  void* memory_ = nullptr;
  stack_t previous_{};
};

// Starts a thread with a name (at most 15 bytes are shown by the system tools) and its own
// alternate signal stack for as long as it runs.
[[nodiscard]] std::thread start_thread(const char* name, std::function<void()> body);
// Names the calling thread.
void set_thread_name(const char* name);
// A small number that identifies the calling thread in logs and crash reports.
[[nodiscard]] uint32_t current_thread_id();
// Processors available to this process, at least 1.
[[nodiscard]] unsigned processor_count();
// The process id.
[[nodiscard]] uint32_t current_process_id();

}  // namespace ke
