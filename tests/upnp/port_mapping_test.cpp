// The mapping policy against a fake gateway: the external port search, the internal client,
// replacing and removing our mapping, the worker's values, the retry rule and shutdown.
#include "upnp/port_mapping.h"

#include "session/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ke {
namespace {

// A gateway in memory. The worker thread reaches it through opener(); the test looks at it
// only while no worker runs, except for the counters, which take the lock.
struct FakeGateway {
  // What add stored for one external port.
  struct Entry {
    uint16_t internal_port;
    std::string client, description;
  };

  // When false, opener() returns null, as when no gateway is found.
  bool present = true;
  uint32_t local = 0xC0A80105;  // 192.168.1.5
  // When set, every add fails without storing anything.
  bool refuse_add = false;
  // Keyed by external port; holds both map_other's entries and the code's own.
  std::map<uint16_t, Entry> mappings;
  // Highest port ever passed to is_mapped, so tests can bound how far the external port search
  // went.
  uint32_t highest_lookup = 0;

  // Guards only opens and held; the other fields are read by the test while no worker runs.
  std::mutex mutex;
  std::condition_variable cv;
  int opens = 0;
  bool held = false;  // open() waits while set

  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  // The lock is dropped before notify_all so the woken opener can take it at once.
  void release() {
    {
      std::lock_guard lock(mutex);
      held = false;
    }
    cv.notify_all();
  }
  int open_count() {
    std::lock_guard lock(mutex);
    return opens;
  }
  // The uint32_t counter lets last be 65535: a uint16_t one would wrap to 0 and never exceed last.
  void map_other(uint16_t first, uint16_t last) {
    for (uint32_t p = first; p <= last; ++p)
      mappings[uint16_t(p)] = {uint16_t(p), "192.168.1.9", "x"};
  }

  NatOpener opener();
};

// Reads and writes the FakeGateway's fields without its lock, relying on the test not looking
// while a worker runs.
class FakeMappings final : public NatPortMappings {
 public:
  explicit FakeMappings(FakeGateway& g) : g_(g) {}
  uint32_t local_address() const override { return g_.local; }
  bool is_mapped(uint16_t port) override {
    g_.highest_lookup = std::max<uint32_t>(g_.highest_lookup, port);
    return g_.mappings.count(port) != 0;
  }
  // An add at an external port already in the map overwrites that entry.
  bool add(uint16_t external, uint16_t internal, const char* client, const char* desc) override {
    if (g_.refuse_add) return false;
    g_.mappings[external] = {internal, client, desc};
    return true;
  }
  // False when nothing was mapped at that external port.
  bool remove(uint16_t external) override { return g_.mappings.erase(external) != 0; }

 private:
  FakeGateway& g_;
};

// Each call counts one open under the lock, then blocks while held (cv.wait releases the lock
// meanwhile); presence is read only after the wait, so tests can pause the worker mid-search.
NatOpener FakeGateway::opener() {
  return [this]() -> std::unique_ptr<NatPortMappings> {
    std::unique_lock lock(mutex);
    ++opens;
    cv.wait(lock, [this] { return !held; });
    if (!present) return nullptr;
    return std::make_unique<FakeMappings>(*this);
  };
}

// Waits (bounded) until the worker has finished.
void wait_idle(UpnpState& upnp) {
  // Polls every 1 ms for up to 10 s, then fails if the worker is still busy.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (upnp.upnp_busy && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(upnp.upnp_busy);
}

// One second's port-mapping check, then waits for the worker it may have started.
void tick_and_wait(UpnpState& upnp, bool enabled, uint16_t port) {
  // Bind address 0, so the client comes from the fake's local address.
  upnp_second_tick(upnp, enabled, port, 0);
  wait_idle(upnp);
}

// Waits (bounded) until the worker has opened the gateway n times in all.
void wait_opens(FakeGateway& g, int n) {
  // Polls up to 10 s; fails unless exactly n opens have happened.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g.open_count() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(g.open_count(), n);
}

// Starts mapping port 6881 with the worker kept waiting in its gateway search until
// g.release().
void start_held(FakeGateway& g, UpnpState& upnp) {
  // Holding first makes the worker's first open block; waiting for that open ensures the worker is
  // running and stuck when this returns.
  g.hold();
  upnp_second_tick(upnp, true, 6881, 0);
  wait_opens(g, 1);
}

// From 6881, the search covers 256 ports, 6881 through 7136: 255 taken leaves 7136, all 256 taken
// gives 0, and from 65500 it stops at 65535 instead of wrapping.
TEST(UpnpMap, TakesTheFirstFreeExternalPort) {
  struct Case {
    const char* name;
    uint16_t port;
    uint16_t taken_first, taken_last;  // mapped by another device; 0 for none
    uint16_t expected;
  } cases[] = {
      {"port free", 6881, 0, 0, 6881},
      {"port taken", 6881, 6881, 6881, 6882},
      {"only the last of the range free", 6881, 6881, 7135, 7136},
      {"all 256 taken", 6881, 6881, 7136, 0},
      {"search stops at 65535", 65500, 65500, 65535, 0},
      {"top port", 65535, 0, 0, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway g;
    if (c.taken_first) g.map_other(c.taken_first, c.taken_last);
    // Count of the other device's entries, to check that exactly one is added on success and none
    // on failure.
    const size_t others = g.mappings.size();
    EXPECT_EQ(upnp_map(g.opener(), 0, c.port), c.expected);
    // The search never asks about a port above 65535.
    EXPECT_LE(g.highest_lookup, 65535u);
    if (c.expected == 0) {
      EXPECT_EQ(g.mappings.size(), others);
      continue;
    }
    ASSERT_EQ(g.mappings.size(), others + 1);
    // at() is safe here because the size check above fatally stops the case otherwise.
    const FakeGateway::Entry& ours = g.mappings.at(c.expected);
    EXPECT_EQ(ours.internal_port, c.port);
    // With bind address 0 the client is the fake's local address 0xC0A80105 written dotted.
    EXPECT_EQ(ours.client, "192.168.1.5");
    EXPECT_EQ(ours.description, "Kestrune");
  }
}

TEST(UpnpMap, InternalClientAndFailures) {
  {
    SCOPED_TRACE("the bind address, not the gateway-facing one, is the internal client");
    FakeGateway g;
    ASSERT_EQ(upnp_map(g.opener(), 0x0A000007, 6881), 6881);
    EXPECT_EQ(g.mappings.at(6881).client, "10.0.0.7");
  }
  {
    SCOPED_TRACE("no gateway");
    FakeGateway g;
    g.present = false;
    EXPECT_EQ(upnp_map(g.opener(), 0, 6881), 0);
  }
  {
    SCOPED_TRACE("no local address known");
    FakeGateway g;
    // With both the bind address and the local address 0 there is no internal client, so nothing
    // may be added.
    g.local = 0;
    EXPECT_EQ(upnp_map(g.opener(), 0, 6881), 0);
    EXPECT_TRUE(g.mappings.empty());
  }
  {
    SCOPED_TRACE("the gateway refuses; the next port is not tried");
    FakeGateway g;
    g.refuse_add = true;
    EXPECT_EQ(upnp_map(g.opener(), 0, 6881), 0);
    // A refused add ends the search: 6881 was the only port looked up.
    EXPECT_EQ(g.highest_lookup, 6881u);
  }
  {
    SCOPED_TRACE("port 0 asks nothing of the gateway");
    FakeGateway g;
    // Port 0 returns before the opener is ever called.
    EXPECT_EQ(upnp_map(g.opener(), 0, 0), 0);
    EXPECT_EQ(g.open_count(), 0);
  }
}

TEST(UpnpMap, BindAddressSetting) {
  // g_settings is global, so the previous value is saved and restored after the cases.
  const std::u16string saved = g_settings.net_bind_ip;
  struct Case {
    const char16_t* text;
    uint32_t expected;
  } cases[] = {{u"", 0}, {u"10.0.0.7", 0x0A000007}, {u"0.0.0.0", 0}, {u"eth0", 0}, {u"1.2.3", 0}};
  for (const Case& c : cases) {
    g_settings.net_bind_ip = c.text;
    EXPECT_EQ(upnp_bind_address(), c.expected) << "case " << (&c - cases);
  }
  g_settings.net_bind_ip = saved;
}

TEST(UpnpApply, ReplacesAndRemovesExactlyOurMapping) {
  FakeGateway g;
  g.map_other(6881, 6881);
  // Unlike the interop tests, this state is built with the fake's opener.
  UpnpState upnp(g.opener());
  // 6881 belongs to the other device, so ours lands on 6882.
  EXPECT_EQ(upnp_apply(upnp, 0, 6881), 6882);
  EXPECT_EQ(upnp.upnp_mapped_port, 6882);

  // A new port: the old mapping goes first, so our own 6882 does not push us further up.
  EXPECT_EQ(upnp_apply(upnp, 0, 6882), 6882);
  EXPECT_EQ(upnp_apply(upnp, 0, 7000), 7000);
  EXPECT_EQ(g.mappings.count(6882), 0u);

  // Port 0 removes only our 6882-turned-7000 mapping, leaving the other device's 6881.
  EXPECT_EQ(upnp_apply(upnp, 0, 0), 0);
  EXPECT_EQ(upnp.upnp_mapped_port, 0);
  ASSERT_EQ(g.mappings.size(), 1u);
  EXPECT_EQ(g.mappings.count(6881), 1u) << "another device's mapping was removed";
}

TEST(UpnpWorker, OffRemovesTheMappingAndOnMapsAnew) {
  FakeGateway g;
  UpnpState upnp(g.opener());
  tick_and_wait(upnp, true, 6881);
  EXPECT_EQ(upnp.upnp_mapped_port, 6881);
  EXPECT_EQ(upnp.upnp_result, 6881);

  // Disabling removes the mapping and clears both the mapped port and the result.
  tick_and_wait(upnp, false, 6881);
  EXPECT_EQ(upnp.upnp_mapped_port, 0);
  EXPECT_EQ(upnp.upnp_result, 0);
  EXPECT_TRUE(g.mappings.empty());

  tick_and_wait(upnp, true, 6881);
  EXPECT_EQ(upnp.upnp_mapped_port, 6881);
  EXPECT_EQ(g.mappings.size(), 1u);
}

TEST(UpnpWorker, WithoutGatewayNothingIsRetriedUntilSettingOrPortChanges) {
  FakeGateway g;
  g.present = false;
  UpnpState upnp(g.opener());
  // Each step: what happens, then how many times the gateway was searched for in all.
  struct Step {
    const char* name;
    bool enabled;
    bool rebind;
    uint16_t port;
    int opens;
  } steps[] = {
      {"first try", true, false, 6881, 1},
      {"same setting", true, false, 6881, 1},
      {"again", true, false, 6881, 1},
      {"listening port changed", true, true, 6890, 2},
      {"switched off: nothing held, nothing to ask", false, false, 6890, 2},
      {"switched on again", true, false, 6890, 3},
  };
  // Each step ticks and waits; the open count rises only after a port change or when switched from
  // off back on.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.rebind) upnp_listen_port_changed(upnp);
    tick_and_wait(upnp, s.enabled, s.port);
    EXPECT_EQ(g.open_count(), s.opens);
    EXPECT_EQ(upnp.upnp_result, 0);
  }

  // A gateway that turns up later is used only once the port changes.
  g.present = true;
  tick_and_wait(upnp, true, 6890);
  // The gateway now exists, yet an unchanged port is not tried again.
  EXPECT_EQ(upnp.upnp_mapped_port, 0);
  upnp_listen_port_changed(upnp);
  tick_and_wait(upnp, true, 6890);
  EXPECT_EQ(upnp.upnp_mapped_port, 6890);
}

TEST(UpnpWorker, OneWorkerAtATimeAndAChangeWaitsForIt) {
  FakeGateway g;
  UpnpState upnp(g.opener());
  start_held(g, upnp);
  EXPECT_TRUE(upnp.upnp_busy);
  // upnp_start refuses while a worker is busy.
  EXPECT_FALSE(upnp_start(upnp, 0, 7000));
  // Switching off while mapping starts no second worker; the open count stays 1.
  upnp_second_tick(upnp, false, 6881, 0);  // switched off while mapping
  EXPECT_EQ(g.open_count(), 1);

  g.release();
  wait_idle(upnp);
  EXPECT_EQ(upnp.upnp_mapped_port, 6881);
  EXPECT_EQ(upnp.upnp_result, 6881);

  // Once the worker is done, a tick with the still-off setting removes the mapping.
  upnp_second_tick(upnp, false, 6881, 0);  // now the change is applied
  wait_idle(upnp);
  EXPECT_EQ(upnp.upnp_mapped_port, 0);
  EXPECT_TRUE(g.mappings.empty());
}

// Polls the way the exit routine does, bounded.
bool shutdown_finishes(UpnpState& upnp) {
  // Up to 2000 polls 5 ms apart (10 s); true once upnp_shutdown has nothing left to wait for.
  for (int i = 0; i < 2000; ++i) {
    if (!upnp_shutdown(upnp, 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(UpnpShutdown, RemovesTheMappingAndReportsTheWorker) {
  FakeGateway g;
  UpnpState upnp(g.opener());
  tick_and_wait(upnp, true, 6881);
  ASSERT_EQ(upnp.upnp_mapped_port, 6881);

  // Holding makes the removal worker block in opener, so shutdown must report that it still has to
  // wait.
  g.hold();
  EXPECT_TRUE(upnp_shutdown(upnp, 0)) << "the removal runs: shutdown must wait for it";
  g.release();
  EXPECT_TRUE(shutdown_finishes(upnp));
  EXPECT_EQ(upnp.upnp_mapped_port, 0);
  EXPECT_TRUE(g.mappings.empty());

  // After shutdown, even a port change and an enabled tick must not open the gateway.
  const int opens = g.open_count();
  upnp_listen_port_changed(upnp);
  upnp_second_tick(upnp, true, 6881, 0);
  EXPECT_FALSE(upnp.upnp_busy) << "nothing is mapped once shutdown began";
  EXPECT_EQ(g.open_count(), opens);
}

TEST(UpnpShutdown, AMappingStillBeingMadeIsRemovedToo) {
  FakeGateway g;
  UpnpState upnp(g.opener());
  start_held(g, upnp);
  // Shutdown during a held mapping must still remove what that worker adds once released.
  EXPECT_TRUE(upnp_shutdown(upnp, 0));
  g.release();
  EXPECT_TRUE(shutdown_finishes(upnp));
  EXPECT_EQ(upnp.upnp_mapped_port, 0);
  EXPECT_TRUE(g.mappings.empty()) << "the mapping made during shutdown was left behind";
}

TEST(UpnpShutdown, NothingHeldNothingAsked) {
  FakeGateway g;
  UpnpState upnp(g.opener());
  // Nothing mapped and no worker: shutdown returns false without opening the gateway.
  EXPECT_FALSE(upnp_shutdown(upnp, 0));
  EXPECT_EQ(g.open_count(), 0);
}

}  // namespace
}  // namespace ke
