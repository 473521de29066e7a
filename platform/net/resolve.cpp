/*
 * Asks the system for a name's IPv4 addresses and for the machine's own name, copying the results
 * out of the C interfaces.
 */
#include "platform/net/resolve.h"

#include <unistd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

namespace platform {

std::vector<uint32_t> resolveIpv4(std::string_view hostName) {
  std::vector<uint32_t> out;
  // c_str() would end at an embedded zero and look up a shorter name.
  if (hostName.empty() || hostName.find('\0') != std::string_view::npos) return out;
  const std::string name(hostName);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type avoids an entry per type for each address.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    const uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace platform

namespace platform {

bool hostName(std::string* name) {
  if (!name) return false;
  // The spare last byte stays zero, ending the text.
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof(buffer) - 1) != 0) return false;
  *name = std::string(buffer).substr(0, 64);
  return true;
}

}  // namespace platform
