#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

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

}  // namespace
}  // namespace ke
