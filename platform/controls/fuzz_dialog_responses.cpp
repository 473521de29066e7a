// Feeds arbitrary bytes to the reader of dialog response rules. A refusal names a line of the text;
// accepted rules match texts without trouble.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/controls/responder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<ResponseRule> rules;
  std::string error;
  if (!parseResponseRules(text, "fuzz", &rules, &error)) {
    if (error.rfind("fuzz:", 0) != 0) std::abort();
    return 0;
  }
  for (const ResponseRule& r : rules) {
    matchesPattern(r.pattern, u"Are you sure you want to terminate?");
    matchesPattern(r.pattern, r.pattern);
  }
  return 0;
}
