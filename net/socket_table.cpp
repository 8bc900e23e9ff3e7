/*
 * Keeps every Socket in a dense array indexed by its own slot field, and owns the network core's
 * single poller; removing a socket moves the table's last entry into the freed slot so that the
 * indices stay dense.
 */
#include "net/socket_table.h"

#include "net/engine.h"
#include "net/socket.h"

namespace ke {

Array<Socket*, kArrayMinSockets> socket_table;

namespace {
Poller poller;
}  // namespace

Poller& net_poller() {
  return poller;
}

void socket_table_add(Socket* s) {
  KE_ASSERT_ENGINE_LOCK();
  s->slot = uint32_t(socket_table.count);
  socket_table.push(s);
}

void socket_table_remove(Socket* s) {
  KE_ASSERT_ENGINE_LOCK();
  uint32_t slot = s->slot;
  // A socket that is not found at its recorded slot, for example one removed a second time, leaves
  // the table unchanged.
  if (slot >= socket_table.count || socket_table[slot] != s) return;
  Socket* last = socket_table[socket_table.count - 1];
  socket_table.remove_swap(slot);
  if (last != s) {
    last->slot = slot;
    // The poller key includes the slot, so the moved socket is re-selected; otherwise its events
    // would be dropped as belonging to a socket that left the slot.
    if (last->sock != kNoSocket) last->select_events();
  }
}

bool socket_table_consistent() {
  for (size_t i = 0; i < socket_table.count; ++i)
    if (socket_table[i]->slot != i) return false;
  return true;
}

}  // namespace ke
