/*
 * Turns configured text into an IPv4 address: dotted text is taken as it stands, and other text
 * goes to the resolver, whose first answer counts.
 */
#include "iodrivers/wqpedit/resolve_address.h"

#include <vector>

#include "platform/net/net.h"
#include "platform/net/resolve.h"

namespace wqp {

int32_t ResolveAddress(std::string_view text, uint32_t* address) {
  if (text.empty() || address == nullptr) return 0;
  uint32_t parsed = 0;
  if (platform::ipv4FromText(text, &parsed)) {
    *address = parsed;
    return 1;
  }
  const std::vector<uint32_t> found = platform::resolveIpv4(text);
  if (found.empty()) return 0;
  // Network byte order: the last octet is the highest byte.
  const uint32_t last = found.front() >> 24;
  *address = last == 0 || last == 255 ? 0xFFFFFFFFu : found.front();
  return 1;
}

}  // namespace wqp
