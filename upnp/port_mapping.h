// Mapping the listening port on the Internet gateway.
//
// With the `upnp` setting on, the gateway is asked to forward a TCP port to the listening
// port so that peers outside can connect. When the listening port is already forwarded (by
// anyone), the next free external port up to kUpnpPortSearch above it is taken; the port
// obtained is what the tracker announce reports and the status bar shows.
//
// The gateway calls block for seconds, so they run on a short-lived worker thread, at most
// one at a time. Threads:
// - upnp_map, upnp_unmap and upnp_apply run on the worker thread (tests call them directly).
// - upnp_second_tick, upnp_listen_port_changed and upnp_shutdown are the starter's side:
//   the network thread or the exit routine, with engine_lock held. They never block.
// - upnp_mapped_port, upnp_result and upnp_busy may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "upnp/nat_port_mappings.h"

namespace ke {

// The description every mapping of ours carries on the gateway.
inline constexpr char kUpnpDescription[] = "Kestrune";
// How far above the listening port the search for a free external port goes.
inline constexpr uint32_t kUpnpPortSearch = 255;

// Maps an external TCP port to `port` on this host: the listening port itself when it is
// free on the gateway, else the next free one up to kUpnpPortSearch above it (never past
// 65535). The internal client is local_address, or with 0 the address this host reaches the
// gateway from. Returns the external port, 0 on any failure (no gateway, no local address,
// every port taken, the gateway refused).
[[nodiscard]] uint16_t upnp_map(const NatOpener& open, uint32_t local_address, uint16_t port);
// Removes our mapping of the external port. True when the gateway removed it.
[[nodiscard]] bool upnp_unmap(const NatOpener& open, uint16_t external_port);

struct UpnpState {
  explicit UpnpState(NatOpener opener = open_nat_port_mappings);
  // Waits for a running worker (g_upnp is never destroyed).
  ~UpnpState();
  UpnpState(const UpnpState&) = delete;
  UpnpState& operator=(const UpnpState&) = delete;

  // The external port mapped by this process now, 0 for none. Only the worker writes it.
  std::atomic<uint16_t> upnp_mapped_port{0};
  // What the last upnp_apply returned.
  std::atomic<uint16_t> upnp_result{0};
  // A worker runs: set by the starter, cleared by the worker as its last step.
  std::atomic<bool> upnp_busy{false};

  // The starter's own.
  NatOpener open;
  bool applied = false;  // the `upnp` setting as last handed to a worker
  bool shutting_down = false;
  std::thread worker;
};

// The process's port mapping, for start-up, the session tick, the tracker announce, the
// status bar and the exit routine. It lives until the process ends.
extern UpnpState& g_upnp;

// Worker thread: removes the mapping held (if any), then for a port other than 0 maps it.
// The new mapping (0 for none) becomes upnp_mapped_port and is returned.
uint16_t upnp_apply(UpnpState& upnp, uint32_t local_address, uint16_t port);

// Starts a worker that runs upnp_apply(local_address, port), stores its result in
// upnp_result and clears upnp_busy. False, and nothing started, while a worker runs.
bool upnp_start(UpnpState& upnp, uint32_t local_address, uint16_t port);

// Once a second: when the `upnp` setting differs from the value last applied and no worker
// runs, starts one that maps listen_port (setting on) or removes the mapping (setting off).
// A failure (no gateway, say) is not retried until the setting or the listening port
// changes. Does nothing once shutdown began.
void upnp_second_tick(UpnpState& upnp, bool enabled, uint16_t listen_port, uint32_t bind_address);

// The listening socket was bound anew: the next tick maps the (new) port again.
void upnp_listen_port_changed(UpnpState& upnp);

// Exit routine, on every poll of the engine's shutdown status: stops further mapping and
// starts the removal of the mapping held once no worker runs. True while a worker runs.
[[nodiscard]] bool upnp_shutdown(UpnpState& upnp, uint32_t bind_address);

// The `net.bind_ip` setting as an address, 0 when it is empty or not an address.
[[nodiscard]] uint32_t upnp_bind_address();

}  // namespace ke
