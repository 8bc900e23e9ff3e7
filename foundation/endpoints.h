// The outside services the program talks to, in one place.
//
// Each has a built-in default and an environment variable that replaces it, so that tests
// (and anyone running a private mirror) can point the program at 127.0.0.1. The variable is
// read the first time its endpoint is asked for; endpoints_reload() reads them again.
//
//   variable                 default                    used for
//   KESTRUNE_UPDATE_HOST     update.kestrune.org        update check and download (HTTP
//                                                       host, "host" or "host:port")
//   KESTRUNE_CRASH_HOST      crash.kestrune.org         crash-report upload (HTTP host,
//                                                       "host" or "host:port", port 80)
//   KESTRUNE_WEB_PAGE        https://www.kestrune.org/  the web page named in messages
//   KESTRUNE_DHT_ROUTER      dht.transmissionbt.com     DHT bootstrap router ("host" or
//                                                       "host:port", UDP port 6881)
//   KESTRUNE_COUNTRY_ZONE    zz.countries.nerd.dk       DNS zone answering a reversed IPv4
//                                                       address with 127.0.x.y, where the low
//                                                       12 bits are the ISO 3166 numeric code
//
// An empty variable counts as unset. Any thread; the returned texts stay valid until the
// next endpoints_reload().
#pragma once

#include <cstdint>
#include <string_view>

namespace ke {

inline constexpr uint16_t kCrashReportPort = 80;
inline constexpr uint16_t kDhtRouterPort = 6881;

[[nodiscard]] const char* endpoint_update_host();
[[nodiscard]] const char* endpoint_crash_host();
[[nodiscard]] const char* endpoint_web_page();
[[nodiscard]] const char* endpoint_dht_router();
[[nodiscard]] const char* endpoint_country_zone();

// Splits "host" or "host:port" (the port a decimal 1..65535). The port is default_port
// when none is given or it does not parse.
struct HostPort {
  std::string_view host;
  uint16_t port = 0;
};
[[nodiscard]] HostPort split_host_port(std::string_view text, uint16_t default_port);

// Reads the environment again (tests). Not safe while other threads use the endpoints.
void endpoints_reload();

}  // namespace ke
