// NatPortMappings over libminiupnpc: SSDP discovery, then SOAP requests to the gateway's
// WANIPConnection (or WANPPPConnection) service. The only file that includes the library.
#include "upnp/nat_port_mappings.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <cstdio>

#include "net/ipv4.h"

namespace ke {
namespace {

// How long discovery waits for answers to its search, in milliseconds.
constexpr int kDiscoveryWaitMs = 2000;
constexpr char kProtocol[] = "TCP";

class MiniupnpcMappings final : public NatPortMappings {
 public:
  MiniupnpcMappings(const UPNPUrls& urls, const IGDdatas& data, uint32_t local)
      : urls_(urls), data_(data), local_(local) {}
  ~MiniupnpcMappings() override { FreeUPNPUrls(&urls_); }
  MiniupnpcMappings(const MiniupnpcMappings&) = delete;
  MiniupnpcMappings& operator=(const MiniupnpcMappings&) = delete;

  uint32_t local_address() const override { return local_; }

  bool is_mapped(uint16_t external_port) override {
    char port[8], client[16], internal_port[6], description[80], enabled[4], lease[16];
    std::snprintf(port, sizeof port, "%u", unsigned(external_port));
    return UPNP_GetSpecificPortMappingEntry(urls_.controlURL, data_.first.servicetype, port,
                                            kProtocol, nullptr, client, internal_port, description,
                                            enabled, lease) == UPNPCOMMAND_SUCCESS;
  }

  bool add(uint16_t external_port, uint16_t internal_port, const char* internal_client,
           const char* description) override {
    char external[8], internal[8];
    std::snprintf(external, sizeof external, "%u", unsigned(external_port));
    std::snprintf(internal, sizeof internal, "%u", unsigned(internal_port));
    // A lease of 0 asks for a mapping without a time limit.
    return UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, external, internal,
                               internal_client, description, kProtocol, nullptr,
                               "0") == UPNPCOMMAND_SUCCESS;
  }

  bool remove(uint16_t external_port) override {
    char port[8];
    std::snprintf(port, sizeof port, "%u", unsigned(external_port));
    return UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, port, kProtocol,
                                  nullptr) == UPNPCOMMAND_SUCCESS;
  }

 private:
  UPNPUrls urls_;
  IGDdatas data_;
  uint32_t local_;
};

// True for the answers of UPNP_GetValidIGD that name an Internet gateway, connected to the
// outside or not: mappings can be added to either.
bool is_gateway(int found) {
#if MINIUPNPC_API_VERSION >= 18
  return found >= 1 && found <= 3;
#else
  return found == 1 || found == 2;
#endif
}

}  // namespace

std::unique_ptr<NatPortMappings> open_nat_port_mappings() {
  int error = 0;
  UPNPDev* devices =
      upnpDiscover(kDiscoveryWaitMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
  if (!devices) return nullptr;
  UPNPUrls urls{};
  IGDdatas data{};
  char lan_address[64] = "";
#if MINIUPNPC_API_VERSION >= 18
  char wan_address[64] = "";
  int found = UPNP_GetValidIGD(devices, &urls, &data, lan_address, sizeof lan_address, wan_address,
                               sizeof wan_address);
#else
  int found = UPNP_GetValidIGD(devices, &urls, &data, lan_address, sizeof lan_address);
#endif
  freeUPNPDevlist(devices);
  if (!is_gateway(found)) {
    FreeUPNPUrls(&urls);  // safe on the zeroed record too
    return nullptr;
  }
  bool valid = false;
  uint32_t local = parse_ipv4(lan_address, &valid);
  return std::make_unique<MiniupnpcMappings>(urls, data, valid ? local : 0);
}

}  // namespace ke
