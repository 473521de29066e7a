// Fuzzes the UTF-8 and code-page decoders with arbitrary bytes and checks their invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = platform::fromUtf8(bytes);
  if (wide.size() > size) std::abort();  // never more units than bytes
  // The decoder emits only well-formed UTF-16, so the re-encoded text decodes to the same units.
  const std::string again = platform::toUtf8(wide);
  if (platform::fromUtf8(again) != wide) std::abort();
  // Valid input round-trips byte for byte.
  if (wide.find(platform::kReplacementChar) == std::u16string::npos && again != bytes) std::abort();
  // Every byte is a code-page character and comes back unchanged.
  if (platform::toCodePage(platform::fromCodePage(bytes)) != bytes) std::abort();
  (void)platform::toCodePage(wide);
  return 0;
}
