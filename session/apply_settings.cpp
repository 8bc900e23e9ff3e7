#include "session/apply_settings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/text.h"
#include "net/engine.h"
#include "net/ipfilter.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "net/rate.h"
#include "session/dht_glue.h"
#include "session/queue.h"
#include "session/settings.h"

namespace ke {

uint8_t scheduler_cell_in_effect = 0;

namespace {

constexpr uint16_t kDefaultProxyPort = 8000;

// "host:port" (port 8000 without a colon) into the HTTP client's proxy fields.
void apply_proxy(const Settings& s) {
  NetConfig& c = net_config;
  c.low_cpu = s.net_low_cpu != 0;
  std::memset(c.proxy_host, 0, sizeof c.proxy_host);
  c.proxy_port = kDefaultProxyPort;
  if (s.proxy.empty()) {
    c.proxy_type = 0;
    return;
  }
  c.proxy_type = uint32_t(s.proxy_type) + 1;
  std::string text = wide_to_utf8(s.proxy);
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    c.proxy_port = uint16_t(std::strtoul(text.c_str() + colon + 1, nullptr, 10));
    text.resize(colon);
  }
  std::memcpy(c.proxy_host, text.data(), std::min(text.size(), sizeof c.proxy_host - 1));
}

}  // namespace

uint8_t scheduler_cell(const Settings& s, const LocalTime& when) {
  if (!s.sched_enable) return 0;
  const int row = (when.weekday + 6) % 7;
  const uint8_t cell = s.sched_table[when.hour + row * 24];
  return cell <= 2 ? cell : 0;
}

uint32_t upload_slots_per_torrent(const Settings& s) {
  const int64_t by_rate = s.max_ul_rate == 0 ? 20 : s.max_ul_rate / 3;
  return uint32_t(std::max<int64_t>(1, std::min<int64_t>(s.ul_slots_per_torrent - 1, by_rate)));
}

void apply_settings(uint8_t cell) {
  const Settings& s = g_settings;
  EngineLock lock;
  scheduler_cell_in_effect = cell;
  apply_proxy(s);
  if (network_thread_running() && s.bind_port > 0) {
    bool valid = true;
    const uint32_t ip = s.net_bind_ip.empty() ? 0 : parse_ipv4(s.net_bind_ip, &valid);
    (void)open_listener(valid ? ip : 0, uint16_t(s.bind_port));
  }
  engine_dht_apply(listen_port());
  if (s.ipfilter_enable)
    ipfilter_load();
  else
    ipfilter_clear();
  // Queue places and limits may have changed.
  queue_run_soon();
}

}  // namespace ke
