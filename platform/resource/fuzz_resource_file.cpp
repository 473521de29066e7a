// Feeds arbitrary bytes to the resource file reader. A refusal must name a line inside the text; an
// accepted module must answer its look-ups.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/resource/resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ResourceError error;
  auto module = ResourceModule::parse(text, "fuzz.res.txt", &error);
  if (!module) {
    if (error.line < 1 || error.message.empty()) std::abort();
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (static_cast<size_t>(error.line) > lines + 1) std::abort();
    return 0;
  }
  for (uint32_t id : module->textIds())
    if (!module->text(id)) std::abort();
  module->dialog(1);
  module->menu(1);
  return 0;
}
