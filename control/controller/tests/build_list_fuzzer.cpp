// The build list reader over any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/logic/sfc/build_list.h"

// Feeds arbitrary bytes to ParseBuildList and traps when an entry's name exceeds
// kBuildListMaxNameLength, so a broken limit counts as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto entries = control::ParseBuildList(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& e : entries) {
    if (e.name.size() > control::kBuildListMaxNameLength) __builtin_trap();
  }
  return 0;
}
