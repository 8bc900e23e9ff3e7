#include "dht/dht.h"

#include "dht/krpc.h"
#include "dht/peer_store.h"

namespace ke {

DhtMaintenance dht_state;

void dht_shutdown() {
  krpc_reset();
  peer_store_clear();
  routing_reset(routing.own_id);
}

}  // namespace ke
