/*
 * Runs the network thread's loop, one pass per call, with engine_lock held except while it waits
 * on the poller. A pass runs the timed send, rate and distribute passes, then unlocks and waits.
 * It then relocks, refreshes now, dispatches events in batches, services sockets, calls the
 * session tick and delivers resolver results. The pass clocks and the work_left/more_requested
 * flags carry state between passes, and network_loop_begin must set the clocks before the first
 * pass. The listener part keeps one ListenSocket and reopens it only when its address changes.
 */
#include "net/network_loop.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "net/bandwidth.h"
#include "net/engine.h"
#include "net/resolver.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace ke {

namespace {

constexpr uint64_t kSendPassMs = 200;
constexpr uint64_t kRatePassMs = 1000;
constexpr int kWaitMs = 100;
constexpr int kLowCpuSleepMs = 100;
// Rate passes come about once a second, so a trim happens roughly every 30 seconds.
constexpr uint64_t kTrimEvery = 30;  // rate passes
constexpr int kPollBatch = 256;

SessionTick session_tick = nullptr;
LoopStats stats;

// Pass clocks (tick counts, ms).
uint64_t last_send_pass = 0;
uint64_t last_rate_pass = 0;
uint64_t second_ref = 0;
uint64_t prev_pass = 0;
bool work_left = false;  // the previous pass left work: the next wait only looks
bool more_requested = false;  // network_loop_more since the sockets were serviced

// The vector is cleared, not freed, each pass, so it keeps its capacity.
std::vector<BwEntry> bw_entries;  // reused every pass
PollEvent poll_events[kPollBatch];

std::thread net_thread;
std::atomic<bool> stop_requested{false};
std::atomic<std::thread::id> net_thread_id{};

ListenSocket* listener = nullptr;
bool listening_state = false;
uint32_t listen_ip_in_use = 0;
uint16_t listen_port_in_use = 0;
ListenerHooks listener_hooks;

void send_pass() {
  for (size_t i = 0; i < socket_table.count; ++i) {
    StreamSocket* s = socket_table[i]->as_stream();
    if (s && s->can_send() && !s->outbuf.empty()) s->send_now();
  }
}

void rate_pass(uint32_t elapsed_ms) {
  for (size_t i = 0; i < socket_table.count; ++i) {
    StreamSocket* s = socket_table[i]->as_stream();
    if (!s || !(s->sflags & kSockConnected)) continue;
    uint32_t pending = 0;
    // Bytes count as pending only on a writable socket that is not corked, capped at send_quantum:
    // 10000 queued bytes with a quantum of 4096 give 4096.
    if ((s->sflags & (kSockWritable | kSockCorked)) == kSockWritable) {
      size_t waiting = s->outbuf.size();
      pending = waiting < net_config.send_quantum ? uint32_t(waiting) : net_config.send_quantum;
    }
    rate_per_second(s->rates, elapsed_ms, pending, net_config.floor);
  }
  global_rates_per_second(bandwidth, elapsed_ms);
}

void distribute_pass(uint32_t elapsed_ms) {
  bw_entries.clear();
  for (size_t i = 0; i < socket_table.count; ++i) {
    Socket* s = socket_table[i];
    StreamSocket* st = s->as_stream();
    BwEntry e;
    if (st) {
      e.rates = &st->rates;
      // A size above 32 bits is clamped to 0xFFFFFFFF.
      e.waiting = st->outbuf.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(st->outbuf.size());
    }
    e.sflags = s->sflags;
    e.sstate = s->sstate;
    e.valid_handle = s->sock != kNoSocket;
    bw_entries.push_back(e);
  }
  distribute_upload(bw_entries.data(), bw_entries.size(), elapsed_ms, net_config, bandwidth,
                    rate_groups);
  distribute_download(bw_entries.data(), bw_entries.size(), elapsed_ms, net_config, bandwidth,
                      rate_groups);
  // Entries were pushed in table order, so index i is socket_table[i]. A released socket is no
  // longer stopped and gets serviced.
  for (size_t i = 0; i < bw_entries.size(); ++i) {
    if (!bw_entries[i].release) continue;
    Socket* s = socket_table[i];
    s->sflags = uint8_t((s->sflags & ~kSockRecvStopped) | kSockNeedsService);
  }
}

void dispatch(const PollEvent& ev) {
  // The key carries both slot and socket, so an event for a slot that now holds another socket is
  // dropped.
  uint32_t slot = key_slot(ev.key);
  if (slot >= socket_table.count) return;
  Socket* s = socket_table[slot];
  if (s->sock != key_sock(ev.key) || s->sock == kNoSocket) return;  // left since the wait
  NetEvents ne =
      translate_poll_bits(ev.bits, s->event_mask(), s->sstate == kSockConnecting, s->sock);
  // A close error wins over a connect error, which wins over plain events.
  if ((ne.events & kFdClose) && ne.close_error)
    s->on_error(ne.close_error);
  else if ((ne.events & kFdConnect) && ne.connect_error)
    s->on_error(ne.connect_error);
  else if (ne.events)
    s->on_events(ne.events);
}

// Returns true when some socket still has work for the next pass (input left over from
// its share of this one), so that the next wait only looks.
bool service_pass(bool per_second) {
  bool more = false;
  for (size_t i = 0; i < socket_table.count;) {
    Socket* s = socket_table[i];
    // The timer counts down once a second and fires when it reaches 0; a timer of 0 is off.
    if (per_second && s->timer != 0 && --s->timer == 0) s->on_timer();
    // Closing sockets are looked at every pass until what they queued has gone.
    bool due = (s->sflags & kSockNeedsService) || s->sstate == kSockClosing;
    // A removed socket's slot now holds another one: visit the same slot again.
    if (due && s->service()) continue;
    if (s->sflags & kSockNeedsService) more = true;
    ++i;
  }
  return more;
}

}  // namespace

void set_session_tick(SessionTick tick) {
  session_tick = tick;
}

const LoopStats& loop_stats() {
  return stats;
}

int network_core_init() {
  bandwidth_reset();
  refresh_now();
  int err = socket_layer_init();
  // Each step runs only if the previous ones succeeded; the first error is returned.
  if (err == 0) err = net_poller().open();
  if (err == 0) err = resolver_init();
  return err;
}

void network_loop_begin() {
  uint64_t t = clock_tick_ms();
  // All clocks start at the same tick, so the first send pass comes 200 ms later.
  last_send_pass = last_rate_pass = second_ref = prev_pass = t;
  work_left = false;
}

void network_loop_pass(int wait_ms) {
  KE_ASSERT_ENGINE_LOCK();
  uint64_t t = clock_tick_ms();
  // The rate pass runs only inside a send pass, and gets the real gap, for example 1003 ms.
  if (t - last_send_pass >= kSendPassMs) {
    send_pass();
    if (t - last_rate_pass >= kRatePassMs) {
      rate_pass(uint32_t(t - last_rate_pass));
      last_rate_pass = t;
      if (++stats.rate_passes % kTrimEvery == 0) {
        trim_buffer_pools();
        ++stats.trims;
      }
    }
    distribute_pass(uint32_t(t - last_send_pass));
    last_send_pass = t;
  }

  bool low_cpu = net_config.low_cpu;  // settings change under the lock
  engine_unlock();
  // Left-over work makes the wait only look. A negative wait_ms becomes a 100 ms wait, or in
  // low-CPU mode a 100 ms sleep followed by a look.
  int timeout = work_left ? 0 : wait_ms;
  if (timeout < 0) {
    if (low_cpu) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLowCpuSleepMs));
      timeout = 0;
    } else {
      timeout = kWaitMs;
    }
  }
  int n = net_poller().wait(poll_events, kPollBatch, timeout);

  t = clock_tick_ms();
  // If the clock goes backward, elapsed is 0 instead of wrapping.
  uint32_t elapsed = t > prev_pass ? uint32_t(t - prev_pass) : 0;
  prev_pass = t;
  bool per_second = false;
  // The reference moves on by whole seconds, so per_second averages once a second. After a stall
  // it snaps to t instead of replaying missed seconds: with reference 0 and t 3500, the gap is
  // still 2500 after the step, so the reference becomes 3500.
  if (t - second_ref >= kRatePassMs) {
    second_ref += kRatePassMs;
    per_second = true;
    if (t - second_ref >= 2 * kRatePassMs) second_ref = t;
  }

  engine_lock();
  refresh_now();  // under the lock: other threads read it under the lock
  while (n > 0) {
    for (int i = 0; i < n; ++i) dispatch(poll_events[i]);
    // A full batch may mean more events are waiting, so the poller is asked again without waiting
    // until a batch comes back short.
    n = n == kPollBatch ? net_poller().wait(poll_events, kPollBatch, 0) : 0;
  }
  // Cleared before servicing, so only requests made during service, the tick or resolver delivery
  // count.
  more_requested = false;
  work_left = service_pass(per_second);
  if (session_tick) session_tick(elapsed, per_second);
  resolver_deliver();
  work_left = work_left || more_requested;
  ++stats.passes;
}

void network_loop_wake() {
  net_poller().wake();
}

void network_loop_more() {
  more_requested = true;
}

int network_thread_start() {
  if (net_thread.joinable()) return 0;
  stop_requested = false;
  net_thread = start_thread("network", [] {
    net_thread_id = std::this_thread::get_id();
    engine_lock();
    network_loop_begin();
    while (!stop_requested.load(std::memory_order_relaxed)) network_loop_pass();
    engine_unlock();
    net_thread_id = std::thread::id{};
  });
  return 0;
}

void network_thread_stop() {
  if (!net_thread.joinable()) return;
  stop_requested = true;
  // The wake ends a pending wait so that the loop sees the stop flag.
  net_poller().wake();
  net_thread.join();
}

bool network_thread_running() {
  return net_thread.joinable();
}

bool on_network_thread() {
  return net_thread_id.load() == std::this_thread::get_id();
}

void network_core_shutdown() {
  network_thread_stop();
  {
    EngineLock lock;
    while (socket_table.count > 0) socket_table[socket_table.count - 1]->remove();
    listener = nullptr;
    listening_state = false;
    listen_ip_in_use = 0;
    listen_port_in_use = 0;
    trim_buffer_pools();
    net_poller().close();
  }
  // This runs after the lock is released.
  resolver_shutdown();
  session_tick = nullptr;
}

// ---- The listening socket ----

void set_listener_hooks(const ListenerHooks& hooks) {
  listener_hooks = hooks;
}

bool listening() {
  return listening_state;
}

uint16_t listen_port() {
  return listening_state ? listen_port_in_use : 0;
}

bool open_listener(uint32_t ip, uint16_t port) {
  // The socket is reopened only when none exists or the address changed, and only then is the port
  // mapping forgotten. The queue run and the mapping check happen on every call.
  if (!listener || ip != listen_ip_in_use || port != listen_port_in_use) {
    if (!listener) listener = new ListenSocket;
    listening_state = listener->relisten(ip, port);
    listen_ip_in_use = ip;
    listen_port_in_use = port;
    if (listener_hooks.forget_port_mapping) listener_hooks.forget_port_mapping();
  }
  if (listener_hooks.request_queue_run) listener_hooks.request_queue_run();
  if (listener_hooks.port_mapping_check) listener_hooks.port_mapping_check();
  return listening_state;
}

}  // namespace ke
