// Parsing of /proc/<pid>/stat lines, which decide whether a holder or a mutex
// owner is still alive.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/kernel/kernel_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::kernel_detail::parseProcessStat(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
