// Fuzzes the command-line tokeniser and the command check (local paths stay inside the scratch panel
// root): never more than one argument past the limit,
// and a checked command has a method and a URL that the client accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/inet/inet.h"
#include "platform/testing/fuzz_panel_root.h"
#include "utilities/fetchput/http_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzfuzz::ScratchPanelRoot("fetchput_command_line");
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  bool tooMany = false;
  const auto args = fetchput::tokenizeCommand(line, &tooMany);
  if (args.size() > fetchput::kMaxArguments + 1 || tooMany != (args.size() > fetchput::kMaxArguments)) {
    std::abort();
  }
  const auto spec = fetchput::checkCommand(args);
  if (spec.result == 0) {
    platform::inet::HttpUrl url;
    if (spec.method.empty() || !platform::inet::splitHttpUrl(spec.url, &url)) std::abort();
    if (spec.url.find(' ') != std::string::npos) std::abort();
  }
  return 0;
}
