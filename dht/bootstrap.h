// Bootstrap contacts handed over by torrents (their "nodes" list): hosts the DHT pings to
// find its way into the network. Torrents may arrive before the DHT is up, so the contacts
// wait here, in a bounded first-in first-out list, until the DHT takes them.
//
// Any thread: the list has a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ke {

// At most this many contacts wait; a newer one pushes the oldest out.
inline constexpr size_t kMaxBootstrapContacts = 64;
// Longest host text kept (a DNS name has at most 253 characters).
inline constexpr size_t kMaxBootstrapHostLength = 253;

struct BootstrapContact {
  std::string host;  // dotted quad or host name
  uint16_t port = 0;
};

// Queues a contact for the DHT. Returns false (and keeps nothing) for an empty or overlong
// host, a host with bytes that cannot be part of a name (NUL, blanks, control bytes), or a
// port outside 1..65535. A contact already waiting is not queued twice.
bool dht_add_bootstrap_contact(std::string_view host, int64_t port);

// Hands every waiting contact to the caller, oldest first, and empties the list.
[[nodiscard]] std::vector<BootstrapContact> dht_take_bootstrap_contacts();

// Number of contacts waiting.
[[nodiscard]] size_t dht_bootstrap_contact_count();

}  // namespace ke
