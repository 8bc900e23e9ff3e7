// The socket table: every Socket object, by slot, from construction to destruction; and the
// poller that watches their OS sockets.
//
// A removed socket's slot is filled by the table's last socket, which is then re-selected
// under its new slot (the poller reports slots). The table grows by doubling from 512.
//
// Network thread, or any thread holding engine_lock.
#pragma once

#include <cstdint>

#include "foundation/memory.h"
#include "platform/poller.h"

namespace ke {

class Socket;

extern Array<Socket*, kArrayMinSockets> socket_table;

// The one poller of the network core (opened by network_core_init).
[[nodiscard]] Poller& net_poller();

// What the poller reports for a socket: its slot and its OS socket, so that an event for a
// socket that has since left the slot is recognised and dropped.
[[nodiscard]] inline uint64_t socket_key(uint32_t slot, int sock) {
  return (uint64_t(slot) << 32) | uint32_t(sock);
}
[[nodiscard]] inline uint32_t key_slot(uint64_t key) {
  return uint32_t(key >> 32);
}
[[nodiscard]] inline int key_sock(uint64_t key) {
  return int(uint32_t(key));
}

// Appends s and stores its slot.
void socket_table_add(Socket* s);
// Takes s out of the table: the last socket moves into its slot and is re-selected.
void socket_table_remove(Socket* s);

// Debug check: every socket's slot matches its index.
[[nodiscard]] bool socket_table_consistent();

}  // namespace ke
