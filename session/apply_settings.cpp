/*
 * Turns the settings into engine state: the bind address, the network config, the scheduler cell
 * for a local time and the upload slot count. apply_settings does all of it under one engine lock,
 * reopening the listener and then reloading the DHT, IP filter and queue.
 */
#include "session/apply_settings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/text.h"
#include "net/engine.h"
#include "net/ipfilter.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "http/http_client.h"
#include "net/rate.h"
#include "session/dht_glue.h"
#include "session/queue.h"
#include "session/settings.h"

namespace ke {

uint8_t scheduler_cell_in_effect = 0;

namespace {

}  // namespace

uint32_t bind_ip_setting(const Settings& s) {
  bool valid = true;
  // valid starts true, so an empty bind_ip gives 0 without parsing; a failed parse clears valid
  // and also gives 0.
  const uint32_t ip = s.net_bind_ip.empty() ? 0 : parse_ipv4(s.net_bind_ip, &valid);
  return valid ? ip : 0;
}

void push_net_settings(const Settings& s) {
  net_config.low_cpu = s.net_low_cpu != 0;
  net_config.outgoing_ip = bind_ip_setting(s);
  apply_proxy_setting(s.proxy_type, s.proxy);
}

uint8_t scheduler_cell(const Settings& s, const LocalTime& when) {
  if (!s.sched_enable) return 0;
  // Shifts the weekday so weekday 1 lands in row 0 and weekday 0 in row 6; for example weekday 2
  // at 15h reads entry 15 + 1 * 24 = 39.
  const int row = (when.weekday + 6) % 7;
  const uint8_t cell = s.sched_table[when.hour + row * 24];
  return cell <= 2 ? cell : 0;
}

uint32_t upload_slots_per_torrent(const Settings& s) {
  const int64_t by_rate = s.max_ul_rate == 0 ? 20 : s.max_ul_rate / 3;
  // For example, 4 slots with max_ul_rate 0 gives min(3, 20) = 3; max_ul_rate 2 gives 2 / 3 = 0,
  // raised to 1.
  return uint32_t(std::max<int64_t>(1, std::min<int64_t>(s.ul_slots_per_torrent - 1, by_rate)));
}

void apply_settings(uint8_t cell) {
  const Settings& s = g_settings;
  EngineLock lock;
  // Stored under the lock before the rest is pushed, so engine code that reads it sees it together
  // with the new settings.
  scheduler_cell_in_effect = cell;
  push_net_settings(s);
  if (network_thread_running() && s.bind_port > 0)
    (void)open_listener(bind_ip_setting(s), uint16_t(s.bind_port));
  engine_dht_apply(listen_port());
  if (s.ipfilter_enable)
    ipfilter_load();
  else
    ipfilter_clear();
  // Queue places and limits may have changed.
  queue_run_soon();
}

}  // namespace ke
