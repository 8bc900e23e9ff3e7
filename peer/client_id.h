// What the peer list shows about a peer's program and country: the client name read from
// its 20-byte peer id by the conventions clients follow, and the index of its country flag.
//
// Flag indices follow the order of the flag pictures: the built-in list of 61 countries, or
// the order flags.conf gives. The tables are set up at start-up (load_flags_conf) and only
// read afterwards, from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ke {

struct PeerName;

// The client name and version, e.g. "Azureus/2304", "Mainline 4.0.2", "Unknown XX/1000";
// an id that follows no known style is shown as its 20 bytes, one character each.
[[nodiscard]] std::u16string identify_client(const uint8_t peer_id[20]);

// Reads flags.conf from the settings folder, when there is one. Start-up, before any lookup.
void load_flags_conf();
// The same on the file's text. The first section (lines of codes separated by blanks, up to
// the first empty line) replaces the flag list when it holds a code; the second adds
// "domain|CC" lines naming the country of a .com or .net provider. '#' starts a comment line.
void parse_flags_conf(std::string_view text);
// Back to the built-in flag list and no providers (tests).
void reset_flags();

// The flag of an ISO 3166 numeric country code (0 is "no country"), or -1.
[[nodiscard]] int flag_by_number(int code);
// The flag of a host name's top-level domain: a country domain, EDU and GOV as US, COM and
// NET through the provider list (the "no country" flag when not listed); -1 otherwise.
[[nodiscard]] int flag_by_host(std::string_view host);

// The flag the peer list shows for a peer: with country lookup on and a country found by
// number, that one; while the lookup is pending or failed none; otherwise by host name.
[[nodiscard]] int peer_flag(const PeerName& name, bool resolve_country);

}  // namespace ke
