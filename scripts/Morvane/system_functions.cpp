// The security and system functions beside the log-on: the user-list editor, the user's name into a tag,
// indirect tags, commands of the HMI's modules, the language, the end of the HMI, the restart of the panel
// (platform/power's reboot request) and the display's back light (platform/panelsys).
#include <cmath>
#include <cstring>
#include <optional>

#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag_requests.h"
#include "platform/kernel/kernel.h"
#include "platform/panelsys/panel_sys.h"
#include "platform/power/power.h"
#include "platform/time/ticks.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/startup.h"
#include "scripts/Morvane/tag_text.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

// The old restart of the DDE links; the HMI ignores it.
constexpr uint32_t kRestartDdeMessage = 0x80B;
// The message box's Yes and No buttons and the answer No.
constexpr uint32_t kBoxYesNo = 4;
constexpr int32_t kAnswerNo = 7;
// The restart question and its caption in the text library.
constexpr uint32_t kRestartQuestionText = 20116;
constexpr uint32_t kRestartCaptionText = 20117;

// The offset of an indirect assignment: the number truncated to 16 bits, 0 without one. NaN and numbers
// beyond a 32-bit integer are no offset the HMI could mean: nothing.
std::optional<int32_t> IndirectOffset(int32_t argc, const ScriptArg* args) {
  if (argc < 3) return 0;
  if (args[2].type != scriptlib::kScriptArgNumber) return std::nullopt;
  return TruncatedInt32(args[2].value.number);
}

int32_t SendAssignIndirect(ScriptHostWindow host, int32_t indirectId, int32_t targetId, int32_t offset) {
  const uint32_t low = static_cast<uint32_t>(indirectId) & 0xFFFFu;
  const uint32_t high = (static_cast<uint32_t>(targetId) + static_cast<uint32_t>(offset)) & 0xFFFFu;
  intptr_t answer = 0;
  return SendToHost(host, hmi::WMR_ASSIGNINDIRECT, 0, static_cast<intptr_t>(low + high * 65536u), &answer) ? 1 : 0;
}

// Sets the named event of the platform (made when missing, automatic reset); false when it cannot be made.
bool SignalPlatformEvent(std::u16string_view name) {
  platform::Event event = platform::Event::create(name, false, false);
  return event.valid() && event.set();
}

uint32_t BacklightStatus() {
  uint32_t status = 2;  // what a panel that cannot tell answers
  platform::backlightStatus(&status);
  return status;
}

uint32_t InfoWord(size_t offset) {
  const auto& info = PlatformInfo();
  uint32_t word = 0;
  std::memcpy(&word, info.data() + offset, sizeof(word));
  return word;
}

// Sends `message` with wParam 0 and the first argument's text; its answer, nothing when there is no text or
// nothing could be sent.
std::optional<intptr_t> SendFirstText(ScriptHostWindow host, uint32_t message, int32_t argc, const ScriptArg* args) {
  const char16_t* text = TextArg(argc, args, 0);
  intptr_t answer = 0;
  if (text == nullptr || !SendToHost(host, message, 0, TextParam(text), &answer)) return std::nullopt;
  return answer;
}

}  // namespace

int32_t EditUserList(ScriptHostWindow host, int32_t, ScriptArg*, double* result) {
  *result = 0.0;
  if (!HostVisible(host)) return 1;
  return PostToHost(host, hmi::WMR_USEREDIT, 0, 0) ? 1 : 0;
}

int32_t CopyUserToString(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> tag = TagIdArg(argc, args, 0);
  if (!tag || *tag < 0) return 0;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_COPYUSERNAME, static_cast<uintptr_t>(*tag), 0, &answer)) return 0;
  *result = 0.0;
  return 1;
}

int32_t AssignIndirect(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> indirect = TagIdArg(argc, args, 0);
  const std::optional<int32_t> target = TagIdArg(argc, args, 1);
  const std::optional<int32_t> offset = IndirectOffset(argc, args);
  if (!indirect || !target || !offset) return 0;
  if (!SendAssignIndirect(host, *indirect, *target, *offset)) return 0;
  *result = 1.0;
  return 1;
}

int32_t AssignIndiFromStr(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> indirect = TagIdArg(argc, args, 0);
  const char16_t* name = TextArg(argc, args, 1);
  const std::optional<int32_t> offset = IndirectOffset(argc, args);
  if (!indirect || name == nullptr || !offset) return 0;
  hmi::TagReadRequest request;
  request.name = name;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_READTAGSBYNAME, 0, reinterpret_cast<intptr_t>(&request), &answer)) return 0;
  if (request.found == 0) {
    *result = 1.0;
    return 1;
  }
  if (!SendAssignIndirect(host, *indirect, request.id, *offset)) return 0;
  *result = 0.0;
  return 1;
}

int32_t RunCommand(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* module = TextArg(argc, args, 0);
  const char16_t* command = TextArg(argc, args, 1);
  if (module == nullptr || command == nullptr) return 0;
  *result = 0.0;
  if (!HostVisible(host)) return 1;
  intptr_t number = 0;
  if (!SendToHost(host, hmi::WMR_FINDLIBRARY, 0, TextParam(module), &number)) return 0;
  if (number >= 0 && !PostToHost(host, hmi::WMR_RUNLIBFUNCTION, static_cast<uintptr_t>(number), TextParam(command))) {
    return 0;
  }
  return 1;
}

int32_t SetLanguage(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<intptr_t> answer = SendFirstText(host, hmi::WMR_LANGUAGE, argc, args);
  if (!answer) return 0;
  *result = static_cast<double>(*answer);
  return 1;
}

// The result is left as the host set it.
int32_t SystemExit(ScriptHostWindow host, int32_t argc, ScriptArg* args, double*) {
  const bool dontAsk = argc >= 1 && args[0].type == scriptlib::kScriptArgNumber && args[0].value.number > 0.0;
  return PostToHost(host, hmi::WMR_SHUTDOWN, dontAsk ? 0 : 1, 0) ? 1 : 0;
}

int32_t RestartDDE(ScriptHostWindow host, int32_t, ScriptArg*, double* result) {
  if (!PostToHost(host, kRestartDdeMessage, 0, 0)) return 0;
  *result = 1.0;
  return 1;
}

// Without an argument the operator is asked, and with 0 while the main window shows; 1 (or more) restarts at
// once. A box that cannot be shown is no refusal: the restart goes on.
int32_t RestartWindows(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const bool hasNumber = argc >= 1 && args[0].type == scriptlib::kScriptArgNumber;
  const bool ask = argc == 0 || (hasNumber && args[0].value.number == 0.0 && HostVisible(host));
  bool boxShown = false;
  if (ask && SendToHost(host, hmi::WMR_BOXESSUPPRESSED, 0, 0) == 0) {
    const std::u16string question = SlotTextCopy(kRestartQuestionText);
    const std::u16string caption = SlotTextCopy(kRestartCaptionText);
    SendToHost(host, hmi::WMR_MODALCOUNT, 1, 0);
    boxShown = true;
    if (HostMessageBox(host, question.c_str(), caption.c_str(), kBoxYesNo) == kAnswerNo) {
      *result = 0.0;
      SendToHost(host, hmi::WMR_MODALCOUNT, 0, 0);
      return 1;
    }
  }
  *result = platform::requestReboot("the script function RestartWindows") ? 1.0 : 0.0;
  if (boxShown) SendToHost(host, hmi::WMR_MODALCOUNT, 0, 0);
  return 1;
}

int32_t SetDisplayBrightness(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  *result = -1.0;
  const std::optional<int32_t> level =
      argc == 1 && args[0].type == scriptlib::kScriptArgNumber ? TruncatedInt32(args[0].value.number) : std::nullopt;
  if (!level || *level < 0 || *level > 100) {
    *result = -2.0;
    return 1;
  }
  uint32_t status = BacklightStatus();
  if (status == 1) {
    *result = -3.0;
    return 1;
  }
  *result = 0.0;
  if (*level == 0) {
    if (status == 2) return 1;
    if (!SignalPlatformEvent(u"OEM/BackLightForceOff")) {
      *result = -4.0;
    } else {
      *result = status == 0 ? 0.0 : 1.0;
    }
    return 1;
  }
  if (status == 2) {
    if (!SignalPlatformEvent(u"BackLightWakeUp")) *result = -4.0;
    platform::sleepMs(500);  // the backlight's wake-up, on the clock in force
    status = BacklightStatus();
  }
  const int32_t raised = *level < 10 ? 10 : *level;
  const uint32_t value = static_cast<uint32_t>((raised + 1) * 16 / 99);
  bool set = false;
  if (InfoWord(platform::kPlatformInfoBrightnessOffset) != 0) {
    set = platform::setBrightness(value);
  } else {
    const bool reversed = InfoWord(platform::kPlatformInfoContrastOffset) == 0;
    set = platform::setContrast(reversed ? platform::kDisplayLevelMax - value : value);
  }
  if (!set) *result = -4.0;
  if (status == 1) {
    *result = -3.0;
  } else if (status == 3) {
    *result = 1.0;
  } else if (status != 0) {
    *result = -4.0;
  }
  return 1;
}

int32_t ScreenSelectObject(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  if (!SendFirstText(host, hmi::WMR_PANELOBJECT, argc, args)) return 0;
  *result = 0.0;
  return 1;
}

// Does nothing, and the call counts as failed.
int32_t ScreenSetCursorPos(ScriptHostWindow, int32_t, ScriptArg*, double* result) {
  *result = 0.0;
  return 0;
}

}  // namespace morvane
