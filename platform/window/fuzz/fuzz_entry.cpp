// Directory entries as other processes leave them in the run folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window/remote_wire.h"

namespace wire = platform::window_detail::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire::Entry entry;
  std::string error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (wire::decodeEntry(text, &entry, &error)) {
    wire::Entry back;
    if (!wire::decodeEntry(wire::encodeEntry(entry), &back, &error)) __builtin_trap();
  }
  return 0;
}
