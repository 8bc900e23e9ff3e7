/*
 * Runs the system resolver for IPv4 names and addresses, copying results into caller-owned storage
 * and mapping getaddrinfo and getnameinfo failures onto the engine's socket codes through
 * error_from_eai.
 */
#include "platform/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/error.h"

namespace ke {
namespace {

// EAI_SYSTEM carries its cause in errno, read by last_error(); every code not listed, EAI_NONAME
// included, becomes host not found.
int error_from_eai(int eai) {
  switch (eai) {
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_FAIL:
      return kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_ADDRFAMILY:
      return kWsaNoData;
    case EAI_MEMORY:
      return kErrNotEnoughMemory;
    case EAI_SYSTEM:
      return last_error();
    default:
      return kWsaHostNotFound;
  }
}

}  // namespace

int platform_lookup_ipv4(const char* host, uint32_t* addresses, int max, int* count) {
  *count = 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &list);
  if (rc != 0) return error_from_eai(rc);
  // Stops once max addresses are kept; with max 0 nothing is stored and the result is kWsaNoData.
  // Entries too short for a sockaddr_in are skipped.
  for (addrinfo* ai = list; ai && *count < max; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sin;
    // Copied out rather than cast, so the address is read without relying on the alignment of
    // ai_addr.
    std::memcpy(&sin, ai->ai_addr, sizeof sin);
    uint32_t a = ntohl(sin.sin_addr.s_addr);
    bool seen = false;
    // Linear check against the addresses kept so far, which keeps the order of first appearance.
    for (int i = 0; i < *count; ++i) seen = seen || addresses[i] == a;
    if (!seen) addresses[(*count)++] = a;
  }
  freeaddrinfo(list);
  return *count ? 0 : kWsaNoData;
}

int platform_reverse_ipv4(uint32_t address, std::string* name) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(address);
  char host[NI_MAXHOST];
  int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, host, sizeof host,
                       nullptr, 0, NI_NAMEREQD);
  if (rc != 0) return error_from_eai(rc);
  name->assign(host);
  return 0;
}

}  // namespace ke
