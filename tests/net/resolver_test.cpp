/*
 * Drives the resolver with a scripted system lookup installed through resolver_init. Results
 * arrive through record into g_delivered, either at once inside resolve when the cache answers or
 * later through resolver_deliver on the test thread. The fake's block, wait_started and release
 * hold a lookup in progress on the resolver thread, so each test can fix what is queued, running
 * or finished before it cancels or delivers. The tests cover cache lifetime, uncached and failed
 * names, address choice under failure marks, head and tail queue order, cancellation, and a real
 * platform lookup of localhost.
 */
#include "net/resolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/ipv4.h"
#include "platform/error.h"
#include "tests/net/fake_resolver.h"
#include "tests/support/fake_clock.h"

namespace ke {
namespace {

using test::FakeSystemResolver;

// Holds one callback's arguments; the name is copied so that it outlives the pointer passed to the
// callback.
struct Delivered {
  void* context;
  uint32_t arg;
  int error;
  std::string name;
  uint32_t address;
};
// Global because record is a plain function pointer with no state of its own; each test clears it
// first.
std::vector<Delivered> g_delivered;

void record(void* context, uint32_t arg, int error, const char* name, uint32_t address) {
  g_delivered.push_back({context, arg, error, name, address});
}

// Delivers until `count` results arrived (or a generous bound passed).
void deliver_until(size_t count) {
  // The bound makes a lost result fail the test instead of hanging it.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_delivered.size() < count && std::chrono::steady_clock::now() < give_up) {
    // Runs the callbacks of finished lookups on this thread; it only sleeps while results are
    // still missing.
    resolver_deliver();
    if (g_delivered.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A fresh fake is installed for each test, and TearDown releases any lookup still blocked in it
// before the resolver is shut down.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_delivered.clear();
    ASSERT_EQ(resolver_init(&fake), 0);
  }
  void TearDown() override {
    fake.release_all();
    resolver_shutdown();
  }
  // Constructed before each test, so cache ages change only through advance_seconds.
  test::FakeClock clock;
  FakeSystemResolver fake;
};

TEST_F(ResolverTest, SecondLookupWithinTheHourCompletesFromTheCache) {
  fake.add("tracker.test", {0x0A000001});
  int ctx;
  resolve("tracker.test", 0, &ctx, 80, record);
  deliver_until(1);
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].error, 0);
  EXPECT_EQ(g_delivered[0].arg, 80u);
  EXPECT_EQ(g_delivered[0].name, "tracker.test");
  EXPECT_EQ(g_delivered[0].address, 0x0A000001u);

  // At an age of exactly kResolveCacheSeconds the entry still answers; one second more makes it
  // stale.
  clock.advance_seconds(kResolveCacheSeconds);
  resolve("tracker.test", 0, &ctx, 81, record);  // at once, on this thread
  ASSERT_EQ(g_delivered.size(), 2u);
  EXPECT_EQ(g_delivered[1].arg, 81u);
  EXPECT_EQ(g_delivered[1].address, 0x0A000001u);
  // A miss is not answered at once, so the count stays at 2 until deliver_until reaches the third
  // result.
  resolve("TRACKER.test", 0, &ctx, 82, record);  // names are compared exactly
  EXPECT_EQ(g_delivered.size(), 2u);
  deliver_until(3);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"tracker.test", "TRACKER.test"}));

  clock.advance_seconds(1);  // now stale: dropped and asked again
  resolve("tracker.test", 0, &ctx, 83, record);
  EXPECT_EQ(g_delivered.size(), 3u);
  deliver_until(4);
  EXPECT_EQ(fake.calls().size(), 3u);
}

// Neither a kResolveNoCache result nor a kWsaHostNotFound failure, which is delivered with address
// 0, is stored, so the second round answers nothing at once and makes two more system calls.
TEST_F(ResolverTest, UncachedAndFailedLookupsAreAskedEveryTime) {
  fake.add("once.test", {0x0A000002});
  int ctx;
  resolve("once.test", kResolveNoCache, &ctx, 0, record);
  resolve("missing.test", 0, &ctx, 0, record);
  deliver_until(2);
  ASSERT_EQ(g_delivered.size(), 2u);
  for (const Delivered& d : g_delivered) {
    bool missing = d.name == "missing.test";
    EXPECT_EQ(d.error, missing ? kWsaHostNotFound : 0);
    EXPECT_EQ(d.address, missing ? 0u : 0x0A000002u);
  }

  resolve("once.test", 0, &ctx, 0, record);
  resolve("missing.test", 0, &ctx, 0, record);
  EXPECT_EQ(g_delivered.size(), 2u);
  deliver_until(4);
  EXPECT_EQ(fake.calls().size(), 4u);
}

TEST_F(ResolverTest, ChoiceAvoidsFailingAddressesUntilAllFail) {
  fake.add("three.test", {0x0A000001, 0x0A000002, 0x0A000003});
  int ctx;
  resolve("three.test", 0, &ctx, 0, record);
  deliver_until(1);
  ASSERT_EQ(g_delivered.size(), 1u);
  // Both marks apply to the cached entry, so each of the 100 later calls is answered from it with
  // the one unmarked address.
  resolver_mark(0x0A000001, false);
  resolver_mark(0x0A000002, false);
  g_delivered.clear();
  for (int i = 0; i < 100; ++i) resolve("three.test", 0, &ctx, 0, record);
  ASSERT_EQ(g_delivered.size(), 100u);
  for (const Delivered& d : g_delivered) EXPECT_EQ(d.address, 0x0A000003u);

  resolver_mark(0x0A000003, false);  // all failing: all three are possible again
  g_delivered.clear();
  std::set<uint32_t> seen;
  // Up to 300 tries are given to see all three addresses rather than expecting a fixed order.
  for (int i = 0; i < 300 && seen.size() < 3; ++i) {
    resolve("three.test", 0, &ctx, 0, record);
    seen.insert(g_delivered.back().address);
  }
  EXPECT_EQ(seen.size(), 3u);

  resolver_mark(0x0A000001, false);
  resolver_mark(0x0A000002, false);
  resolver_mark(0x0A000002, true);  // a success clears the mark
  seen.clear();
  for (int i = 0; i < 300; ++i) {
    resolve("three.test", 0, &ctx, 0, record);
    seen.insert(g_delivered.back().address);
  }
  EXPECT_EQ(seen, (std::set<uint32_t>{0x0A000002, 0x0A000003}));
  // Every choice after the first lookup came from the cache.
  EXPECT_EQ(fake.calls().size(), 1u);
}

TEST_F(ResolverTest, HeadRequestsRunBeforeTailRequests) {
  fake.add("busy.test", {1});
  fake.add("head1.test", {2});
  fake.add("head2.test", {3});
  fake.name_address(0x01020304, "host.example.org");
  fake.block("busy.test");
  int ctx;
  resolve("busy.test", 0, &ctx, 0, record);
  fake.wait_started("busy.test");
  resolve_address(0x01020304, kResolveTail, &ctx, 1, record);
  resolve("tail.test", kResolveTail, &ctx, 2, record);
  resolve("head1.test", 0, &ctx, 3, record);
  resolve("head2.test", 0, &ctx, 4, record);
  fake.release("busy.test");
  deliver_until(5);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"busy.test", "head2.test", "head1.test",
                                                    "rev 1.2.3.4", "tail.test"}));
  ASSERT_EQ(g_delivered.size(), 5u);
  for (const Delivered& d : g_delivered) {
    if (d.arg != 1) continue;
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.name, "host.example.org");
    EXPECT_EQ(d.address, 0u);
  }
}

TEST_F(ResolverTest, CancelledRequestsAreNeverDelivered) {
  fake.add("a.test", {1});
  fake.add("b.test", {2});
  fake.add("sentinel.test", {3});
  int gone, kept;
  // In progress when cancelled.
  fake.block("a.test");
  // Waiting until a.test has started makes it an in-progress request at the cancel, and b.test a
  // queued one that never reaches the fake.
  resolve("a.test", 0, &gone, 0, record);
  fake.wait_started("a.test");
  resolve("b.test", 0, &gone, 0, record);  // still queued when cancelled
  resolver_cancel(&gone);
  fake.release("a.test");
  // Finished but not yet delivered when cancelled: the sentinel starts only after b.test
  // has been put on the finished list.
  resolve("c.test", kResolveTail, &gone, 0, record);
  fake.block("sentinel.test");
  resolve("sentinel.test", kResolveTail, &kept, 0, record);
  fake.wait_started("sentinel.test");
  resolver_cancel(&gone);
  fake.release("sentinel.test");
  deliver_until(1);
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].context, &kept);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"a.test", "c.test", "sentinel.test"}));
}

// Global so that the plain-function callback below can name the context to cancel.
int g_victim;
void cancel_victim(void*, uint32_t, int, const char*, uint32_t) { resolver_cancel(&g_victim); }

TEST_F(ResolverTest, CompletionMayCancelAnotherRequesterInTheSameBatch) {
  fake.add("victim.test", {1});
  fake.add("killer.test", {2});
  fake.block("victim.test");
  int killer;
  resolve("victim.test", 0, &g_victim, 0, record);
  fake.wait_started("victim.test");
  resolve("killer.test", 0, &killer, 0, cancel_victim);
  // The killer finishes last, so it is delivered first in the batch that holds both.
  fake.block("end.test");
  resolve("end.test", kResolveTail, &killer, 0, record);
  fake.release("victim.test");
  // Once end.test has started, killer.test has finished and sits in the batch.
  fake.wait_started("end.test");
  resolver_deliver();
  // Nothing is recorded: killer's callback only cancels, and the victim is dropped before its
  // turn.
  EXPECT_TRUE(g_delivered.empty());
  fake.release("end.test");
  deliver_until(1);
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].name, "end.test");
}

TEST(ResolverPlatform, LocalhostResolves) {
  g_delivered.clear();
  ASSERT_EQ(resolver_init(), 0);
  int ctx;
  resolve("localhost", kResolveNoCache, &ctx, 7, record);
  resolve_address(0x7F000001, 0, &ctx, 8, record);
  deliver_until(2);
  resolver_shutdown();
  ASSERT_EQ(g_delivered.size(), 2u);
  for (const Delivered& d : g_delivered) {
    EXPECT_EQ(d.error, 0) << d.arg;
    if (d.arg == 7) {
      EXPECT_EQ(d.address >> 24, 127u);
    } else {
      EXPECT_FALSE(d.name.empty());
    }
  }
}

}  // namespace
}  // namespace ke
