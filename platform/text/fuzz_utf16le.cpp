// Fuzzes the UTF-16LE reader used for text files, and the encoders that take its output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = platform::fromUtf16Le(bytes);
  if (wide.size() != size / 2) std::abort();
  if (platform::toUtf16Le(wide) != bytes.substr(0, size & ~size_t{1})) std::abort();
  // Lone surrogates become U+FFFD in UTF-8; the result is valid and decodes without replacement
  // beyond those.
  const std::string utf8 = platform::toUtf8(wide);
  const std::u16string back = platform::fromUtf8(utf8);
  if (back.size() > wide.size()) std::abort();
  if (platform::toUtf8(back) != utf8) std::abort();
  const std::string cp = platform::toCodePage(wide);
  if (cp.size() > wide.size()) std::abort();
  return 0;
}
