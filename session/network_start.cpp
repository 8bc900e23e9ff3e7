#include "session/network_start.h"

#include "net/fatal_error.h"
#include "net/network_loop.h"
#include "storage/disk_thread.h"

namespace ke {

void start_network_core() {
  if (network_core_init() != 0) fatal_error(u"WSAStartup failed");
  set_session_tick(session_tick);
}

void start_network_thread() {
  if (network_thread_start() != 0) fatal_error(u"WSAStartup failed");
}

void session_tick(uint32_t elapsed_ms, bool per_second) {
  (void)elapsed_ms;
  (void)per_second;
  [[maybe_unused]] int done = disk_collect();
}

}  // namespace ke
