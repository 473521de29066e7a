// Host names to IPv4 addresses, through the system's resolver (the hosts file, then the name service).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The IPv4 addresses (network byte order) that the resolver gives `hostName`, in its order, each once.
// Empty when the name has none or cannot be looked up (an empty name, a name with a zero character).
// Blocks while the resolver asks the name service.
std::vector<uint32_t> resolveIpv4(std::string_view hostName);

}  // namespace platform

namespace platform {

// The machine's host name (at most 64 bytes); false when the system cannot tell.
bool hostName(std::string* name);

}  // namespace platform
