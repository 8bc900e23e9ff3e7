// Bringing the network core up at start-up and starting the network thread, and the
// session tick the network loop runs on every pass.
//
// Start-up thread: start_network_core() after the disk thread is running and before the
// DHT; start_network_thread() once the settings are applied and the peer id exists.
#pragma once

#include <cstdint>

namespace ke {

// Engine lock, clock, sockets, poller, resolver; installs session_tick in the loop. A
// failure shows "WSAStartup failed" and ends the process with exit code 1.
void start_network_core();

// Starts the network thread.
void start_network_thread();

// Runs on the network thread with engine_lock held, once per loop pass: collects the
// finished disk jobs.
void session_tick(uint32_t elapsed_ms, bool per_second);

}  // namespace ke
