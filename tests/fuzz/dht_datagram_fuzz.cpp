// DHT datagrams from arbitrary bytes, each from a new source address: at most one answer
// per datagram, only to its source, and only while the send budget allowed it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dht/dht.h"
#include "dht/krpc.h"
#include "dht/peer_store.h"
#include "dht/routing.h"
#include "net/engine.h"

namespace {

int answers = 0;
uint32_t to_ip = 0;
uint16_t to_port = 0;
size_t answer_bytes = 0;

void capture(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
  (void)data;
  ++answers;
  to_ip = ip;
  to_port = port;
  answer_bytes = length;
}

uint32_t next_source = 0x0A000001;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    ke::engine_lock();
    ke::now = 1700000000;
    ke::routing_reset(ke::NodeId{{1, 2, 3, 4, 5}});
    ke::krpc_reset();
    ke::krpc.port = 6881;
    ke::krpc.rate = 4096;
    ke::set_dht_send_hook(capture);
    // A few queries of our own in flight, so that answers have something to match.
    for (uint32_t i = 0; i < 4; ++i)
      ke::send_ping(ke::DhtContact{ke::NodeId{{i, i, i, i, i + 9}}, 0x0A000001 + i, 6881});
    return true;
  }();
  (void)ready;
  if ((next_source & 63) == 0) ke::dht_refill_budget();
  uint32_t ip = next_source++;
  uint16_t port = uint16_t(1024 + (ip & 0x7FFF));
  int64_t budget = ke::krpc.rate_budget;
  answers = 0;
  ke::dht_handle_datagram(data, size, ip, port);
  if (answers > 1) std::abort();
  if (answers == 1) {
    if (to_ip != ip || to_port != port) std::abort();
    if (budget < 0) std::abort();
    if (answer_bytes > ke::kDhtMaxDatagram) std::abort();
    if (ke::krpc.rate_budget != budget - int64_t(answer_bytes)) std::abort();
  }
  if (ke::tracked.peers > ke::kMaxStoredPeers) std::abort();
  return 0;
}
