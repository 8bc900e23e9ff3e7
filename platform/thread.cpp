/*
 * Implements the platform thread helpers on POSIX. The auto-reset event is a flag guarded by a
 * mutex and condition variable. Sleeping resumes after signal interruptions, and thread names are
 * cut to the system's limit. Each thread can get an alternate signal stack with a guard page below
 * it. start_thread wraps every body so that this stack is installed on the new thread before the
 * body runs and removed on the same thread after it returns.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <errno.h>

namespace ke {

void AutoResetEvent::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
  }
  // Notifying after the lock is released means the woken waiter does not at once block again on a
  // mutex still held.
  cv_.notify_one();
}

bool AutoResetEvent::wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout_ms == kWaitForever) {
    // The predicate covers a set() that came before the wait and any spurious wakeup; with a
    // timeout of 0, wait_for checks it once and returns.
    cv_.wait(lock, [this] { return signaled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return signaled_; })) {
    return false;
  }
  // Only the wait that takes the event clears the flag, under the lock, so one set() releases one
  // waiter.
  signaled_ = false;
  return true;
}

void sleep_ms(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  // For example, 1500 ms becomes 1 second and 500000000 nanoseconds.
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // nanosleep writes the time still left back into ts, so a retry after EINTR sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void set_thread_name(const char* name) {
  char shown[16];
  // Linux thread names hold at most 15 bytes plus the terminator, and longer names are rejected.
  // strncpy leaves the copy unterminated when the source fills all 15 bytes, hence the next line.
  std::strncpy(shown, name ? name : "", sizeof shown - 1);
  shown[sizeof shown - 1] = '\0';
  pthread_setname_np(pthread_self(), shown);
}

namespace {

// Room for a crash report's handler (its buffers and the unwinder), below it a guard page.
constexpr size_t kSignalStackSize = 256 * 1024;

size_t page_size() {
  const long n = sysconf(_SC_PAGESIZE);
  return n > 0 ? size_t(n) : 4096;
}

}  // namespace

ThreadSignalStack::ThreadSignalStack() {
  const size_t guard = page_size();
  // The guard page and the stack are one mapping, so one munmap frees both; MAP_NORESERVE asks for
  // no swap reservation for memory that is rarely touched.
  void* memory = ::mmap(nullptr, guard + kSignalStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return;
  // An overflow of the handler's own stack faults instead of writing over other memory.
  (void)::mprotect(memory, guard, PROT_NONE);
  stack_t ss{};
  // Stacks grow downward, so the usable part starts above the guard page, and an overflow runs
  // into the guard page.
  ss.ss_sp = static_cast<char*>(memory) + guard;
  ss.ss_size = kSignalStackSize;
  // previous_ keeps the thread's former stack for the destructor. On failure the memory is freed
  // and memory_ stays null, so installed() is false and the destructor does nothing.
  if (::sigaltstack(&ss, &previous_) != 0) {
    ::munmap(memory, guard + kSignalStackSize);
    return;
  }
  memory_ = memory;
}

ThreadSignalStack::~ThreadSignalStack() {
  if (!memory_) return;
  // When the thread had no alternate stack before, only the disable flag is passed back, with no
  // stale address or size.
  if (previous_.ss_flags & SS_DISABLE) {
    previous_ = {};
    previous_.ss_flags = SS_DISABLE;
  }
  (void)::sigaltstack(&previous_, nullptr);
  ::munmap(memory_, page_size() + kSignalStackSize);
}

std::thread start_thread(const char* name, std::function<void()> body) {
  // The name is copied into a std::string, so the caller's pointer need not outlive this call.
  return std::thread([name = std::string(name ? name : ""), body = std::move(body)] {
    // The stack object lives exactly as long as the body and is destroyed on this thread, as the
    // destructor requires.
    const ThreadSignalStack signal_stack;
    set_thread_name(name.c_str());
    body();
  });
}

uint32_t current_thread_id() { return uint32_t(::syscall(SYS_gettid)); }

unsigned processor_count() {
  cpu_set_t set;
  // The affinity mask can allow fewer processors than are online; the online count, and then 1,
  // are the fallbacks.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? unsigned(n) : 1;
}

uint32_t current_process_id() { return uint32_t(getpid()); }

}  // namespace ke
