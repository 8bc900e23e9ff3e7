#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <string>

namespace ke {
namespace {

TEST(AutoResetEvent, OneSetReleasesOneWait) {
  AutoResetEvent event;
  EXPECT_FALSE(event.wait(0));
  event.set();
  event.set();  // setting a set event adds nothing
  EXPECT_TRUE(event.wait(0));
  EXPECT_FALSE(event.wait(0));  // taken: reset again
  EXPECT_FALSE(event.wait(5));  // times out
}

TEST(AutoResetEvent, WakesAWaiterOnAnotherThread) {
  AutoResetEvent request, reply;
  std::atomic<int> rounds{0};
  std::thread worker = start_thread("test-worker", [&] {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(request.wait());
      rounds.fetch_add(1);
      reply.set();
    }
  });
  for (int i = 0; i < 100; ++i) {
    request.set();
    ASSERT_TRUE(reply.wait(kWaitForever));
  }
  worker.join();
  EXPECT_EQ(rounds.load(), 100);
}

TEST(Threads, NamesAndIds) {
  std::string name;
  uint32_t worker_id = 0;
  std::thread t = start_thread("kestrune-disk-thread-long", [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    worker_id = current_thread_id();
  });
  t.join();
  EXPECT_EQ(name, "kestrune-disk-t");  // cut to what the system keeps
  EXPECT_NE(worker_id, 0u);
  EXPECT_NE(worker_id, current_thread_id());
  EXPECT_GE(processor_count(), 1u);
}

stack_t current_signal_stack() {
  stack_t ss{};
  (void)sigaltstack(nullptr, &ss);
  return ss;
}

// Every thread start_thread starts handles its signals on a stack of its own (a stack
// overflow must still reach the crash handler); a stack set up by hand puts back the one
// the thread had before.
TEST(Threads, OwnSignalStackPerThread) {
  stack_t worker{};
  start_thread("test-stack", [&] { worker = current_signal_stack(); }).join();
  EXPECT_FALSE(worker.ss_flags & SS_DISABLE);
  EXPECT_GE(worker.ss_size, size_t(64 * 1024));

  const stack_t before = current_signal_stack();
  {
    const ThreadSignalStack stack;
    ASSERT_TRUE(stack.installed());
    const stack_t now = current_signal_stack();
    EXPECT_FALSE(now.ss_flags & SS_DISABLE);
    EXPECT_NE(now.ss_sp, before.ss_sp);
    // The stack is usable memory.
    static_cast<volatile char*>(now.ss_sp)[now.ss_size - 1] = 1;
  }
  const stack_t after = current_signal_stack();
  EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);
  if (!(before.ss_flags & SS_DISABLE)) {
    EXPECT_EQ(after.ss_sp, before.ss_sp);
  }
}

}  // namespace
}  // namespace ke
