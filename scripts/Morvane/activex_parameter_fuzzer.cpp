// Fuzz target of the parameter text of the method calls on ActiveX controls: the input (UTF-8) is a
// parameter text as a script passes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text/utf.h"
#include "scripts/Morvane/activex_functions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = platform::fromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto parameters = morvane::ParseActiveXParameters(text);
  if (!parameters) return 0;
  if (text.empty() != parameters->empty()) std::abort();
  size_t texts = 0;
  for (const morvane::ActiveXParameter& p : *parameters) texts += p.text.size();
  if (texts > text.size()) std::abort();  // every text is a part of the input
  return 0;
}
