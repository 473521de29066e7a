// Fuzzes the formatter with a fuzzed format text (UTF-16LE, and the same bytes as an 8-bit format)
// and a fixed argument list of every kind, as texts from files and resources may be wrong.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/format.h"
#include "platform/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string fmt = platform::fromUtf16Le(bytes);
  static int sink = 0;
  const char16_t* nullText = nullptr;
  const std::u16string owned = u"owned \U0001F600";
  const platform::FormatArg args[] = {
      42,      -7,          3.5,
      u"text", "n\xE4rrow", nullText,
      &sink,   u'\x20AC',   int64_t{-5000000000},
      owned,   1e300,       static_cast<unsigned char>(200),
      'c',     nullptr,     -1.0 / 3,
  };
  const std::u16string out = platform::formatTextArgs(fmt, args);
  // Each conversion prints at most the width limit plus its own text; nothing runs away.
  if (out.size() > fmt.size() * 4200 + 4200) std::abort();
  const std::string out8 = platform::formatText8Args(bytes, args);
  if (out8.size() > size * 4200 + 4200) std::abort();
  // Fewer arguments than conversions.
  (void)platform::formatTextArgs(fmt, std::span<const platform::FormatArg>(args, size % 4));
  return 0;
}
