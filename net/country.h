// Peer host names and countries.
//
// Once a second, for every connected peer, the peer connection's timer calls
// peer_name_tick() on the peer's known-peer record. With peer names enabled it asks the
// resolver for the name of the peer's address; with country lookup enabled it then finds the
// country: from the name's top-level domain when that says something, else through a DNS
// zone that answers a reversed address (10.1.2.3 -> "3.2.1.10.<zone>") with an address whose
// low 12 bits are the ISO 3166 numeric country code.
//
// Network thread, engine lock held. The record is the resolver context: it must stay at one
// address while a lookup is pending, and whoever frees it calls resolver_cancel(&record)
// first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ke {

// country_state values; 0..4095 is a numeric country code.
inline constexpr int16_t kCountryNone = -1;
inline constexpr int16_t kCountryPending = -2;
inline constexpr int16_t kCountryFailed = -3;
inline constexpr int16_t kCountryFromName = -4;  // the host name's domain decides

enum class HostState : uint8_t { kNotLooked, kPending, kFailed, kKnown };

// The name and country part of a known-peer record.
struct PeerName {
  HostState host_state = HostState::kNotLooked;
  std::string host;  // the name when host_state is kKnown
  int16_t country_state = kCountryNone;
  bool resolve_country = false;  // the setting as of the last tick, for the completions
};

// One step for a peer at `ip` (host order): starts the reverse lookup, or the country
// decision once the name is settled. resolve_peerips and resolve_country are the settings.
void peer_name_tick(PeerName& peer, uint32_t ip, bool resolve_peerips, bool resolve_country);

// True when the country must come from the DNS zone rather than from the host name: the
// name lookup failed or was never made, or the name ends in ".com" or ".net" (any case).
[[nodiscard]] bool country_needs_lookup(HostState state, std::string_view host);

// "%d.%d.%d.%d.%s" with the four numbers of ip from the last to the first, then the zone.
[[nodiscard]] std::string country_query_name(uint32_t ip, std::string_view zone);

}  // namespace ke
