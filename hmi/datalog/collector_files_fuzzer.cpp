// Fuzz target of the historian collector's three files: the bytes (at most as many as each file gives) read
// as the interface name, the socket time-out and the throttling multiplier.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hmi/datalog/collector_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)hmi::CollectorInterfaceName(bytes.substr(0, hmi::kCollectorNameFileBytes), u"PANEL7");
  const std::string_view number = bytes.substr(0, std::min(size, hmi::kCollectorNumberFileBytes));
  (void)hmi::CollectorTimeoutFromText(number);
  (void)hmi::CollectorThrottlingFromText(number);
  return 0;
}
