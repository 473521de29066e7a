// The panel's own addresses: from its network interfaces, and the address on a PPP link from the
// registry.
#include <cstring>

#include "ipc/transport/ipc_transport_private.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"

uint32_t IpcOwnAddress(uint32_t index) {
  if (index == 0) {
    // The first address of an interface that is up; a panel without a network serves loopback.
    std::vector<uint32_t> addresses = platform::ownIpv4Addresses(false);
    if (addresses.empty()) addresses = platform::ownIpv4Addresses(true);
    return addresses.empty() ? 0 : addresses.front();
  }
  if (index == 1) {
    // The PPP peer's address (network order) with its last byte one higher is the panel's own end.
    platform::RegKey key;
    if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), u"Comm\\Tcpip\\Hosts\\ppp_peer",
                 platform::RegAccess::Read) != 0)
      return 0;
    uint8_t bytes[4] = {};
    uint32_t size = sizeof bytes;
    if (key.queryValue(u"ipaddr", nullptr, bytes, &size) != 0 || size != 4) return 0;
    bytes[3] = uint8_t(bytes[3] + 1);
    uint32_t address;
    std::memcpy(&address, bytes, 4);
    return address;
  }
  return 0;
}
