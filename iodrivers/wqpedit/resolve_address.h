// The address of an EGD peer from its configured text: a dotted address, or a host name that the resolver
// knows; a name whose address ends in 0 or 255 stands for the limited broadcast address.
#pragma once

#include <cstdint>
#include <string_view>

namespace wqp {

// 1 with `*address` (network byte order) set; 0 for an empty text or a name without an address.
int32_t ResolveAddress(std::string_view text, uint32_t* address);

}  // namespace wqp
