// Bringing the network core up at start-up and starting the network thread, and the
// session tick the network loop runs on every pass.
//
// Start-up thread: start_network_core() after the disk thread is running and before the
// DHT; start_network_thread() once the settings are applied and the peer id exists.
#pragma once

#include <cstdint>

#include "session/session_tick.h"

namespace ke {

// Engine lock, clock, sockets, poller, resolver; installs session_tick in the loop. A
// failure shows "WSAStartup failed" and ends the process with exit code 1.
void start_network_core();

// Starts the network thread.
void start_network_thread();

}  // namespace ke
