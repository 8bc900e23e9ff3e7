/*
 * Works out a peer's host name and country in steps, driven by the once-a-second tick and by
 * resolver completions. The PeerName record is the only state and also the resolver context.
 * peer_name_tick starts one reverse lookup, and on_name stores its result and tries the country
 * step at once. start_country_step settles the country from the name or starts one DNS zone query,
 * and on_country stores that answer.
 */
#include "net/country.h"

#include "foundation/endpoints.h"
#include "net/ipv4.h"
#include "net/resolver.h"

namespace ke {
namespace {

// Only a is folded to lower case, so b must already be lower case: "COM" matches "com", but "com"
// does not match "COM".
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

void start_country_step(PeerName& peer, uint32_t ip);

void on_country(void* context, uint32_t, int error, const char*, uint32_t address) {
  auto& peer = *static_cast<PeerName*>(context);
  // The low 12 bits of the answer are the code: an answer of 0x7F000339 gives 0x339, that is 825.
  peer.country_state = error ? kCountryFailed : int16_t(address & 0xFFF);
}

void on_name(void* context, uint32_t ip, int error, const char* name, uint32_t) {
  auto& peer = *static_cast<PeerName*>(context);
  if (error) {
    peer.host_state = HostState::kFailed;
    peer.host.clear();
  } else {
    peer.host_state = HostState::kKnown;
    peer.host = name;
  }
  start_country_step(peer, ip);
}

void start_country_step(PeerName& peer, uint32_t ip) {
  // A pending, failed or decided country keeps country_state away from kCountryNone, so this
  // record never starts a second query. Nothing starts while the name is still pending either.
  if (!peer.resolve_country || peer.host_state == HostState::kPending ||
      peer.country_state != kCountryNone) {
    return;
  }
  if (!country_needs_lookup(peer.host_state, peer.host)) {
    peer.country_state = kCountryFromName;
    return;
  }
  // The state is set to pending before the query, so ticks that come meanwhile return at the guard
  // above.
  peer.country_state = kCountryPending;
  std::string query = country_query_name(ip, endpoint_country_zone());
  resolve(query.c_str(), kResolveTail | kResolveNoCache, &peer, ip, on_country);
}

}  // namespace

bool country_needs_lookup(HostState state, std::string_view host) {
  if (state != HostState::kKnown) return true;
  size_t dot = host.rfind('.');
  std::string_view tld = dot == std::string_view::npos ? host : host.substr(dot + 1);
  return equals_ignore_case(tld, "com") || equals_ignore_case(tld, "net");
}

std::string country_query_name(uint32_t ip, std::string_view zone) {
  uint32_t reversed = (ip & 0xFF) << 24 | (ip >> 8 & 0xFF) << 16 | (ip >> 16 & 0xFF) << 8 |
                      ip >> 24;
  char text[kIpv4TextSize];
  std::string out = format_ipv4(text, reversed);
  out += '.';
  out += zone;
  return out;
}

void peer_name_tick(PeerName& peer, uint32_t ip, bool resolve_peerips, bool resolve_country) {
  peer.resolve_country = resolve_country;
  // The name lookup starts only from kNotLooked, so it is asked for once, and the country waits
  // for on_name. With peer names off the state stays kNotLooked, which sends the country straight
  // to the zone query.
  if (resolve_peerips && peer.host_state == HostState::kNotLooked) {
    peer.host_state = HostState::kPending;
    resolve_address(ip, kResolveTail, &peer, ip, on_name);
    return;
  }
  start_country_step(peer, ip);
}

}  // namespace ke
