/*
 * Tests the process-wide log ring. The ring keeps the last 512 lines with a time-of-day stamp and
 * formats wide and narrow text. It calls a notify hook once until the reader acknowledges it,
 * echoes each line to a second hook, and accepts lines from many threads at once. LoggerTest
 * clears the ring and both hooks before and after each test.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text.h"
#include "platform/local_time.h"
#include "tests/support/fake_clock.h"

namespace ke {
namespace {

// The ring is process-wide: every test starts from an empty log without hooks.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    log_set_notify(nullptr);
    log_set_echo(nullptr);
    // Clearing a pending notice lets the next test's first line notify again.
    log_notify_done();
    log_clear();
  }
  // The text of line i without its "[hh:mm:ss]  " stamp.
  static std::u16string text_of(uint32_t i) {
    std::u16string line = log_line(i);
    // The stamp takes 12 units, ten for [hh:mm:ss] and two spaces; shorter lines come back whole.
    return line.size() >= 12 ? line.substr(12) : line;
  }
};

TEST_F(LoggerTest, RingKeepsTheLast512LinesOldestFirst) {
  for (int i = 1; i <= 513; ++i) log(u"line %d", i);
  ASSERT_EQ(log_count(), 512u);
  EXPECT_EQ(text_of(0), u"line 2");  // the 513th replaced the first
  EXPECT_EQ(text_of(511), u"line 513");
  // An index past the count gives an empty line.
  EXPECT_EQ(log_line(512), u"");
  for (int i = 514; i <= 1100; ++i) log(u"line %d", i);
  EXPECT_EQ(log_count(), 512u);
  EXPECT_EQ(text_of(0), u"line 589");
  EXPECT_EQ(text_of(511), u"line 1100");

  log_clear();
  EXPECT_EQ(log_count(), 0u);
  EXPECT_EQ(log_line(0), u"");
  log_text(u"after clear");
  EXPECT_EQ(log_count(), 1u);
  EXPECT_EQ(text_of(0), u"after clear");
}

TEST_F(LoggerTest, StampsAreLocalTimeOfDayFromStartUp) {
  test::FakeClock clock(1700000000, 5000000);
  LocalTime start;
  ASSERT_TRUE(local_time(1700000000, &start));
  // log_init reads the fake clock, so the stamps below count from this start time.
  log_init();
  const struct { uint64_t after_ms; } cases[] = {{0}, {999}, {3725000}, {25 * 3600 * 1000 + 61000}};
  uint64_t elapsed = 0;
  for (const auto& c : cases) {
    clock.advance_ms(c.after_ms - elapsed);
    elapsed = c.after_ms;
    log_text(u"x");
    // Expected time of day is the start's seconds since midnight plus the elapsed seconds, wrapped
    // at 24 hours, so the 25 h 1 min 1 s case reads 1 h 1 min 1 s past the start.
    uint64_t s = uint64_t(start.hour) * 3600 + start.minute * 60 + start.second + elapsed / 1000;
    char16_t want[32];
    wformat_into(want, u"[%.2d:%.2d:%.2d]  x", uint32_t(s / 3600 % 24), uint32_t(s / 60 % 60),
                 uint32_t(s % 60));
    EXPECT_EQ(log_line(log_count() - 1), want) << c.after_ms;
  }
}

TEST_F(LoggerTest, FormatsWideAndNarrowLines) {
  log(u"%s: Piece %d complete", u"name", 7);
  log_narrow("%s sent %d bytes", "caf\xe9", 12);  // narrow text is widened as ANSI
  log_text(std::u16string_view(u"a\0b", 3));      // a given length is kept whole
  EXPECT_EQ(text_of(0), u"name: Piece 7 complete");
  EXPECT_EQ(text_of(1), u"caf\u00e9 sent 12 bytes");
  EXPECT_EQ(text_of(2), std::u16string(u"a\0b", 3));
}

std::atomic<int> g_notified{0};
std::vector<std::u16string> g_echoed;

TEST_F(LoggerTest, NotifiesOnceUntilTakenAndEchoesEveryLine) {
  g_notified = 0;
  g_echoed.clear();
  log_set_notify([] { ++g_notified; });
  // The echo hook gets the bare text without the stamp.
  log_set_echo([](std::u16string_view line) { g_echoed.emplace_back(line); });
  log_text(u"one");
  log_text(u"two");
  EXPECT_EQ(g_notified, 1);  // the second finds one pending
  log_notify_done();
  log_text(u"three");
  EXPECT_EQ(g_notified, 2);
  EXPECT_EQ(g_echoed, (std::vector<std::u16string>{u"one", u"two", u"three"}));
}

TEST_F(LoggerTest, EveryThreadMayLog) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) log(u"thread %d line %d", t, i);
    });
  }
  // log_line is called while writers run, and the only check is that this completes.
  for (int i = 0; i < 500; ++i) (void)log_line(uint32_t(i));  // readers meanwhile
  for (auto& th : threads) th.join();
  // 4 × 2000 = 8000 lines were written, so the ring is full.
  ASSERT_EQ(log_count(), 512u);
  for (uint32_t i = 0; i < 512; ++i) {
    std::u16string text = text_of(i);
    // Every kept line must be a whole line from one thread, not a torn or mixed one.
    ASSERT_EQ(text.rfind(u"thread ", 0), 0u) << i;
  }
  // Each thread's own lines stay in order.
  int last[4] = {-1, -1, -1, -1};
  for (uint32_t i = 0; i < 512; ++i) {
    std::string s = wide_to_utf8(text_of(i));
    int t = 0, n = 0;
    ASSERT_EQ(std::sscanf(s.c_str(), "thread %d line %d", &t, &n), 2);
    EXPECT_GT(n, last[t]);
    last[t] = n;
  }
}

}  // namespace
}  // namespace ke
