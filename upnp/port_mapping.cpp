#include "upnp/port_mapping.h"

#include <algorithm>
#include <utility>

#include "net/ipv4.h"
#include "platform/thread.h"
#include "session/settings.h"

namespace ke {

// Never destroyed: the process may end while a worker still waits on a slow gateway, and
// ending must neither wait for it nor pull its state away.
UpnpState& g_upnp = *new UpnpState;

uint16_t upnp_map(const NatOpener& open, uint32_t local_address, uint16_t port) {
  if (port == 0) return 0;
  std::unique_ptr<NatPortMappings> nat = open();
  if (!nat) return 0;
  if (local_address == 0) local_address = nat->local_address();
  if (local_address == 0) return 0;
  char client[kIpv4TextSize];
  format_ipv4(client, local_address);
  const uint32_t last = std::min<uint32_t>(uint32_t(port) + kUpnpPortSearch, 65535);
  for (uint32_t external = port; external <= last; ++external) {
    if (nat->is_mapped(uint16_t(external))) continue;
    return nat->add(uint16_t(external), port, client, kUpnpDescription) ? uint16_t(external) : 0;
  }
  return 0;
}

bool upnp_unmap(const NatOpener& open, uint16_t external_port) {
  std::unique_ptr<NatPortMappings> nat = open();
  return nat && nat->remove(external_port);
}

UpnpState::UpnpState(NatOpener opener) : open(std::move(opener)) {}

UpnpState::~UpnpState() {
  if (worker.joinable()) worker.join();
}

uint16_t upnp_apply(UpnpState& upnp, uint32_t local_address, uint16_t port) {
  if (uint16_t held = upnp.upnp_mapped_port; held != 0) {
    // A failed removal leaves nothing we could do better later: the mapping is forgotten.
    (void)upnp_unmap(upnp.open, held);
  }
  uint16_t mapped = port != 0 ? upnp_map(upnp.open, local_address, port) : 0;
  upnp.upnp_mapped_port = mapped;
  return mapped;
}

bool upnp_start(UpnpState& upnp, uint32_t local_address, uint16_t port) {
  if (upnp.upnp_busy) return false;
  // A finished worker has nothing left to do but return.
  if (upnp.worker.joinable()) upnp.worker.join();
  upnp.upnp_busy = true;
  upnp.worker = start_thread("upnp", [&upnp, local_address, port] {
    upnp.upnp_result = upnp_apply(upnp, local_address, port);
    upnp.upnp_busy = false;
  });
  return true;
}

void upnp_second_tick(UpnpState& upnp, bool enabled, uint16_t listen_port, uint32_t bind_address) {
  if (upnp.shutting_down || enabled == upnp.applied) return;
  if (upnp_start(upnp, bind_address, enabled ? listen_port : 0)) upnp.applied = enabled;
}

void upnp_listen_port_changed(UpnpState& upnp) {
  upnp.applied = false;
}

bool upnp_shutdown(UpnpState& upnp, uint32_t bind_address) {
  upnp.shutting_down = true;
  // A worker that was mapping when shutdown began is followed by the removal of what it
  // mapped, so nothing is left behind on the gateway.
  if (!upnp.upnp_busy && upnp.upnp_mapped_port != 0) (void)upnp_start(upnp, bind_address, 0);
  return upnp.upnp_busy;
}

uint32_t upnp_bind_address() {
  bool valid = false;
  uint32_t address = parse_ipv4(g_settings.net_bind_ip, &valid);
  return valid ? address : 0;
}

}  // namespace ke
