/*
 * Returns service host names and addresses, each read from its environment variable and falling
 * back to a built-in default when the variable is unset or empty. The values live in a
 * function-local static built on first use, and endpoints_reload reads the environment again into
 * the same strings. split_host_port separately splits host:port text, keeping a default port when
 * none is usable.
 */
#include "foundation/endpoints.h"

#include <cstdlib>
#include <string>

namespace ke {
namespace {

struct Endpoint {
  const char* variable;
  const char* fallback;
};

constexpr Endpoint kEndpoints[] = {
    {"KESTRUNE_UPDATE_HOST", "update.kestrune.org"},
    {"KESTRUNE_CRASH_HOST", "crash.kestrune.org"},
    {"KESTRUNE_WEB_PAGE", "https://www.kestrune.org/"},
    {"KESTRUNE_DHT_ROUTER", "dht.transmissionbt.com"},
    {"KESTRUNE_COUNTRY_ZONE", "zz.countries.nerd.dk"},
};
constexpr int kEndpointCount = int(sizeof kEndpoints / sizeof kEndpoints[0]);

struct Values {
  std::string text[kEndpointCount];
  Values() { read(); }
  void read() {
    for (int i = 0; i < kEndpointCount; ++i) {
      const char* v = std::getenv(kEndpoints[i].variable);
      text[i] = v && *v ? v : kEndpoints[i].fallback;
    }
  }
};

Values& values() {
  static Values v;
  return v;
}

// The pointer refers into the stored string, so a later endpoints_reload can invalidate it.
const char* endpoint(int i) { return values().text[i].c_str(); }

}  // namespace

const char* endpoint_update_host() { return endpoint(0); }
const char* endpoint_crash_host() { return endpoint(1); }
const char* endpoint_web_page() { return endpoint(2); }
const char* endpoint_dht_router() { return endpoint(3); }
const char* endpoint_country_zone() { return endpoint(4); }

void endpoints_reload() { values().read(); }

HostPort split_host_port(std::string_view text, uint16_t default_port) {
  HostPort out{text, default_port};
  // Splits at the last colon: "host:6881" gives host "host" and port 6881; when the text after it
  // is empty, not all digits, 0 or above 65535, the host is still cut at the colon and
  // default_port is kept.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return out;
  out.host = text.substr(0, colon);
  std::string_view digits = text.substr(colon + 1);
  uint32_t port = 0;
  for (char c : digits) {
    // Checking before multiplying keeps port below 655360, well within 32 bits.
    if (c < '0' || c > '9' || port > 65535) return out;
    port = port * 10 + uint32_t(c - '0');
  }
  if (!digits.empty() && port >= 1 && port <= 65535) out.port = uint16_t(port);
  return out;
}

}  // namespace ke
