// The network core and the network thread's loop.
//
// One pass of the loop: every 200 ms send what may be sent, once a second smooth the rates
// (every 30th time trim the buffer pools), divide the bandwidth budgets; let go of
// engine_lock and wait for socket events (at most 100 ms; in low-CPU mode sleep 100 ms and
// just look); refresh `now`; take the lock; dispatch the events; count the timers down and
// service every socket that needs it; run the session tick; deliver name resolutions.
//
// The network thread holds engine_lock for all of that except the wait. Tests drive passes
// themselves with network_loop_pass() while holding the lock.
#pragma once

#include <cstdint>

namespace ke {

// Brings the network core up: bandwidth defaults, the engine clock, the socket layer, the
// poller and the resolver thread. 0, or the code of the failure. Start-up thread, once.
[[nodiscard]] int network_core_init();
// Stops the network thread if it runs, destroys every socket, closes the poller and stops
// the resolver. For shutdown of tests and tools.
void network_core_shutdown();

// What the loop runs on every pass after servicing the sockets.
using SessionTick = void (*)(uint32_t elapsed_ms, bool per_second);
void set_session_tick(SessionTick tick);

// One pass (steps after the start). The caller holds engine_lock exactly once; it is let go
// during the wait. wait_ms < 0: the configured wait (100 ms, or low-CPU mode).
void network_loop_pass(int wait_ms = -1);
// Resets the pass clocks to the current tick count (the loop's start).
void network_loop_begin();
// Ends the current or next wait of the loop at once. Any thread (the disk thread, when its
// finished jobs wait to be collected).
void network_loop_wake();
// Work was queued for a socket after this pass serviced it (a finished disk read, say): the
// next pass follows without waiting, so that its service() sends it. Network thread.
void network_loop_more();

// Starts the network thread (0 or an error code); stops and joins it.
[[nodiscard]] int network_thread_start();
void network_thread_stop();
[[nodiscard]] bool network_thread_running();
// True on the network thread.
[[nodiscard]] bool on_network_thread();

// The listening socket, created on the first call (or when the address or port changed) and
// (re)bound to ip:port. Returns the listening state. Then asks for a queue run and the
// port-mapping check through the hooks below.
bool open_listener(uint32_t ip, uint16_t port);
// The engine's listening state, as the status bar shows it.
[[nodiscard]] bool listening();
// The listening port in use (0 when none).
[[nodiscard]] uint16_t listen_port();

// What opening the listener triggers in the layers above (each may be null).
struct ListenerHooks {
  void (*forget_port_mapping)() = nullptr;
  void (*request_queue_run)() = nullptr;
  void (*port_mapping_check)() = nullptr;
};
void set_listener_hooks(const ListenerHooks& hooks);

// Counters of the loop, for tests and the benchmark.
struct LoopStats {
  uint64_t passes = 0;
  uint64_t rate_passes = 0;
  uint64_t trims = 0;
};
[[nodiscard]] const LoopStats& loop_stats();

}  // namespace ke
