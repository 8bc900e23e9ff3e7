/*
 * Tests how a peer's host name and country are found through the resolver thread, using a scripted
 * system lookup. A reverse lookup supplies the name. When that fails, or the name ends in .com or
 * .net, the country comes from a forward lookup of the reversed address under the zone named by
 * KESTRUNE_COUNTRY_ZONE. The fixture sets that zone, reloads the endpoints and starts the resolver
 * with the scripted lookup, then undoes all three afterwards. settle ticks a peer and delivers
 * results until neither state is pending. The last tests check query names, the lookup decision
 * and host:port parsing directly.
 */
#include "net/country.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/endpoints.h"
#include "net/resolver.h"
#include "platform/error.h"

namespace ke {
namespace {

// Answers forward lookups from a table and fails every reverse lookup except one name.
class CountryZone final : public SystemResolver {
 public:
  // Records each name asked, in order, and answers with the one table address or host-not-found.
  // The mutex guards the table and record, because the resolver calls this from its own thread.
  int lookup_name(const char* host, uint32_t* addresses, int, int* count) override {
    std::lock_guard<std::mutex> hold(m);
    asked.push_back(host);
    auto it = answers.find(host);
    *count = it == answers.end() ? 0 : 1;
    if (*count) addresses[0] = it->second;
    return *count ? 0 : kWsaHostNotFound;
  }
  // Each reverse lookup is recorded only as "rev". Only named_address gets reverse_name back;
  // every other address fails.
  int lookup_address(uint32_t address, std::string* name) override {
    std::lock_guard<std::mutex> hold(m);
    asked.push_back("rev");
    if (address != named_address) return kWsaHostNotFound;
    *name = reverse_name;
    return 0;
  }
  std::mutex m;
  std::map<std::string, uint32_t> answers;
  std::vector<std::string> asked;
  uint32_t named_address = 0;
  std::string reverse_name;
};

class CountryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KESTRUNE_COUNTRY_ZONE", "zone.test", 1);
    endpoints_reload();
    zone.answers["3.2.1.10.zone.test"] = 0x7F00033A;  // 826
    ASSERT_EQ(resolver_init(&zone), 0);
  }
  void TearDown() override {
    resolver_shutdown();
    unsetenv("KESTRUNE_COUNTRY_ZONE");
    endpoints_reload();
  }
  // Ticks the peer once a second, delivering results in between, until its country settles.
  void settle(PeerName& peer, uint32_t ip, bool names, bool country) {
    // The ten-second limit makes a lookup that never finishes fail the expectations instead of
    // hanging the test.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      peer_name_tick(peer, ip, names, country);
      resolver_deliver();
      // Once both states leave pending, one more tick runs, because a finished name lookup can
      // start the country lookup on the next tick. Only if both are still settled after that tick
      // does settle return.
      if (peer.country_state != kCountryPending && peer.host_state != HostState::kPending) {
        peer_name_tick(peer, ip, names, country);
        if (peer.country_state != kCountryPending && peer.host_state != HostState::kPending) {
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < give_up);
  }
  CountryZone zone;
};

TEST_F(CountryTest, FailedNameAsksTheZoneWithTheReversedAddress) {
  PeerName peer;
  settle(peer, 0x0A010203, true, true);
  EXPECT_EQ(peer.host_state, HostState::kFailed);
  EXPECT_EQ(peer.country_state, 826);
  // The reverse lookup happens first, and the zone is queried only after it fails.
  EXPECT_EQ(zone.asked, (std::vector<std::string>{"rev", "3.2.1.10.zone.test"}));
}

TEST_F(CountryTest, NameDecidesUnlessItIsComOrNet) {
  struct Case {
    const char* name;
    int16_t country;
  };
  // Names ending in .com or .net, in any case, still go to the zone for 826. Any other name, even
  // one with no dot, decides the country from the name itself.
  const Case cases[] = {
      {"dsl-10-1-2-3.example.de", kCountryFromName},
      {"host.example.COM", 826},
      {"host.example.net", 826},
      {"localhost", kCountryFromName},
  };
  for (const Case& c : cases) {
    zone.named_address = 0x0A010203;
    zone.reverse_name = c.name;
    PeerName peer;
    settle(peer, 0x0A010203, true, true);
    EXPECT_EQ(peer.host_state, HostState::kKnown) << c.name;
    EXPECT_EQ(peer.host, c.name);
    EXPECT_EQ(peer.country_state, c.country) << c.name;
  }
}

TEST_F(CountryTest, SettingsGateEachStep) {
  PeerName peer;
  // With countries off, the country state stays kCountryNone even after the name lookup fails.
  settle(peer, 0x0A010203, true, false);  // names only
  EXPECT_EQ(peer.host_state, HostState::kFailed);
  EXPECT_EQ(peer.country_state, kCountryNone);

  PeerName unnamed;  // countries only: there is no name to go by, so the zone decides
  settle(unnamed, 0x0A010203, false, true);
  EXPECT_EQ(unnamed.host_state, HostState::kNotLooked);
  EXPECT_EQ(unnamed.country_state, 826);

  PeerName unknown;  // the zone has no answer
  settle(unknown, 0x0B000001, false, true);
  EXPECT_EQ(unknown.country_state, kCountryFailed);
}

TEST(CountryQuery, NameAndDecision) {
  EXPECT_EQ(country_query_name(0x0A010203, "zz.example"), "3.2.1.10.zz.example");
  EXPECT_EQ(country_query_name(0xFF000001, "z"), "1.0.0.255.z");
  // A failed name always needs the zone. For a known name only the last label counts, compared
  // without case: .Net does, .network and .com.au do not.
  EXPECT_TRUE(country_needs_lookup(HostState::kFailed, ""));
  EXPECT_TRUE(country_needs_lookup(HostState::kKnown, "a.b.Net"));
  EXPECT_FALSE(country_needs_lookup(HostState::kKnown, "a.network"));
  EXPECT_FALSE(country_needs_lookup(HostState::kKnown, "a.com.au"));
}

TEST(Endpoints, HostAndPort) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
  };
  // A port that is empty, zero, above 65535 or not all digits falls back to the default passed in,
  // which these cases expect to be 6881.
  const Case cases[] = {
      {"router.test", "router.test", 6881},
      {"127.0.0.1:7000", "127.0.0.1", 7000},
      {"127.0.0.1:", "127.0.0.1", 6881},
      {"h:0", "h", 6881},
      {"h:65536", "h", 6881},
      {"h:12x", "h", 6881},
  };
  for (const Case& c : cases) {
    HostPort hp = split_host_port(c.text, kDhtRouterPort);
    EXPECT_EQ(hp.host, c.host) << c.text;
    EXPECT_EQ(hp.port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace ke
