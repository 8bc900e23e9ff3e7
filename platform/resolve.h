// Blocking host-name lookups (IPv4 only). Call them only from a thread that may block: the
// resolver thread.
#pragma once

#include <cstdint>
#include <string>

namespace ke {

// Up to `max` IPv4 addresses of host (host byte order, duplicates dropped, in the order the
// system returns them) into addresses and their number into *count. 0, or 11001 host not
// found, 11002 try again, 11003 no recovery, 11004 no IPv4 address.
[[nodiscard]] int platform_lookup_ipv4(const char* host, uint32_t* addresses, int max,
                                       int* count);

// The name registered for an address (host byte order). 0 or one of the codes above; an
// address without a name gives 11001.
[[nodiscard]] int platform_reverse_ipv4(uint32_t address, std::string* name);

}  // namespace ke
