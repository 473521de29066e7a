#include "hmi/expressions/tool_messages.h"

#include <cstdio>
#include <optional>
#include <string>

#include "hmi/base/string_table.h"
#include "platform/controls/responder.h"
#include "platform/text/utf.h"

namespace hmi {

void SendToolMessagesToErrorOutput(const char* program) {
  static std::string name;
  name = program;
  platform::setDialogResponder(
      [](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), platform::toUtf8(query.text).c_str());
        return platform::DialogAnswer{};
      });
  if (!CStringTable::Load())
    std::fprintf(stderr, "%s: the text catalogue is missing; messages show no text\n", program);
}

}  // namespace hmi
