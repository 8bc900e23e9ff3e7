/*
 * Brings up the network core with session_tick installed, then starts the network thread; a
 * failure in either ends the process through fatal_error.
 */
#include "session/network_start.h"

#include "net/fatal_error.h"
#include "net/network_loop.h"
#include "session/session_tick.h"

namespace ke {

void start_network_core() {
  if (network_core_init() != 0) fatal_error(u"WSAStartup failed");
  set_session_tick(session_tick);
}

void start_network_thread() {
  if (network_thread_start() != 0) fatal_error(u"WSAStartup failed");
}

}  // namespace ke
