// Fuzz target: command-line texts as they come from scripts and remote clients.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/process/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = platform::splitCommandLine(text);
  // Splitting never makes text: the arguments together are no longer than the input.
  size_t total = 0;
  for (const auto& a : args) total += a.size();
  if (total > size) __builtin_trap();
  return 0;
}
