// The Internet gateway's table of TCP port mappings, reached over UPnP.
//
// One object stands for one conversation with the gateway: open_nat_port_mappings() finds
// it, the calls look up, add and remove mappings, and the object is dropped after use. Every
// call can block for seconds (discovery waits for answers, each request is a round trip to
// the gateway), so only the port-mapping worker thread uses it (port_mapping.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ke {

class NatPortMappings {
 public:
  virtual ~NatPortMappings() = default;

  // The local IPv4 address this host reaches the gateway from (first dotted number most
  // significant), 0 when unknown.
  [[nodiscard]] virtual uint32_t local_address() const = 0;
  // True when the external TCP port is mapped already, by anyone.
  [[nodiscard]] virtual bool is_mapped(uint16_t external_port) = 0;
  // Maps the external TCP port to internal_client:internal_port, enabled and without a
  // time limit. internal_client is a dotted quad.
  [[nodiscard]] virtual bool add(uint16_t external_port, uint16_t internal_port,
                                 const char* internal_client, const char* description) = 0;
  // Removes the mapping of the external TCP port.
  [[nodiscard]] virtual bool remove(uint16_t external_port) = 0;
};

// Finds an Internet gateway that offers port mapping on the local network; null when none
// answers. Blocks for a few seconds.
[[nodiscard]] std::unique_ptr<NatPortMappings> open_nat_port_mappings();

// How the worker reaches the gateway; tests put a fake gateway behind it.
using NatOpener = std::function<std::unique_ptr<NatPortMappings>()>;

}  // namespace ke
