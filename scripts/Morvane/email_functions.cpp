// SendEmail: an e-mail handed to the HMI's sender (WMR_SENDEMAIL), which reports its progress in a status
// tag and answers its start code into the function's result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hmi/app/email_request.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag_requests.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/tag_text.h"

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

namespace morvane {
namespace {

constexpr double kWrongArguments = -1.0;
constexpr double kUnusableStatusTag = -3.0;

// True when the HMI knows the tag as a number that the sender's progress can be written into.
bool NumericTag(ScriptHostWindow host, int32_t tagId) {
  hmi::TagReadRequest request;
  request.id = tagId;
  request.fieldCode = 0;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_READTAGSSTATUS, 1, reinterpret_cast<intptr_t>(&request), &answer)) {
    return false;
  }
  return request.found != 0 && (request.type == hmi::kRequestAnalog || request.type == hmi::kRequestInteger);
}

bool Blank(std::u16string_view text) { return text.find_first_not_of(u" \t") == std::u16string_view::npos; }

}  // namespace

int32_t SendEmail(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  *result = kWrongArguments;
  if (argc != 6 && argc != 7 && argc != 9) return 1;
  const std::optional<int32_t> status = TagIdArg(argc, args, 0);
  if (!status || !NumericTag(host, *status)) {
    *result = kUnusableStatusTag;
    return 1;
  }
  hmi::EmailRequest request;
  request.server = TextArg(argc, args, 1);
  request.recipients = TextArg(argc, args, 2);
  request.sender = TextArg(argc, args, 3);
  request.subject = TextArg(argc, args, 4);
  request.body = TextArg(argc, args, 5);
  // The attachment: with nine arguments only when it is given; a name without a folder is the project
  // folder's. A path longer than the panel's paths is refused.
  std::u16string attachment;
  const char16_t* named = TextArg(argc, args, 6);
  if (named != nullptr && (argc == 7 || !Blank(named))) {
    attachment = named;
    if (attachment.find(u'\\') == std::u16string::npos) attachment = ProjectFolder(host) + attachment;
    if (attachment.size() > kMaxPathChars) return 1;
    request.attachment = attachment.c_str();
  }
  if (argc == 9) {
    request.user = TextArg(argc, args, 7);
    request.password = TextArg(argc, args, 8);
  }
  request.statusTag = *status;
  request.result = result;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_SENDEMAIL, 0, reinterpret_cast<intptr_t>(&request), &answer)) return 0;
  return 1;
}

}  // namespace morvane
