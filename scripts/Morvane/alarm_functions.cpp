// The class "Alarm": commands to the alarm display objects of the panels (message 2047 with the display's
// name), the acknowledgement of one tag's alarms and of alarm groups, and the groups' enables and counts.
#include <string_view>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/numeric.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

// The alarm display commands.
enum : uint32_t {
  // These numbers go out as the command of WMR_ALARMDISPLAYCMD, so they are part of what the HMI
  // understands and must not be renumbered.
  kAlarmPrint = 101,
  kAlarmFirst = 102,
  kAlarmLast = 103,
  kAlarmPrevious = 104,
  kAlarmNext = 105,
  kAlarmPageUp = 106,
  kAlarmPageDown = 107,
  kAlarmFilterDialog = 108,
  kAlarmPriorityDialog = 109,
  kAlarmClearAll = 110,
  kAlarmClearSelected = 111,
  kAlarmAckSelected = 112,
  // This command and the next carry "display,parameter" in place of a bare display name.
  kAlarmSetFilter = 113,
  kAlarmSetPriority = 114,
};

// The text of the two-argument forms, "display,parameter", in a buffer of this many characters.
constexpr size_t kDisplayTextChars = 200;

// Shared by the commands that need just a display name; it fixes the message, so the callers below
// choose nothing but the command number.
int32_t PostDisplayCommand(ScriptHostWindow host, uint32_t command, int32_t argc, const ScriptArg* args,
                           double* result) {
  return PostNamedCommand(host, hmi::WMR_ALARMDISPLAYCMD, command, argc, args, result);
}

// The text lies in a local buffer of the caller, which therefore has to stay in scope until this
// returns.
int32_t SendDisplayText(ScriptHostWindow host, uint32_t command, const BoundedText& text, double* result) {
  return SendCommandText(host, hmi::WMR_ALARMDISPLAYCMD, command, text, result);
}

// `kind` is the word of the message: 0 from AlarmGroupCount, 1 from AlarmGroupCountAll. Without a
// group name, or when the send fails, it returns 0 and leaves *result untouched.
int32_t CountGroup(ScriptHostWindow host, uintptr_t kind, int32_t argc, const ScriptArg* args, double* result) {
  const char16_t* group = TextArg(argc, args, 0);
  if (group == nullptr) return 0;
  intptr_t count = 0;
  if (!SendToHost(host, hmi::WMR_ALARMGROUPCOUNT, kind, TextParam(group), &count)) return 0;
  *result = static_cast<double>(count);
  return 1;
}

// A number argument as a 32-bit integer (truncated toward zero, out-of-range values clamped, NaN 0), as
// the word of a message.
uintptr_t IntegerWord(double value) {
  // The step through uint32_t keeps a negative number to 32 bits: -1 becomes 0xFFFFFFFF and is not
  // sign-extended to a 64-bit word.
  return static_cast<uintptr_t>(static_cast<uint32_t>(hmi::SaturateCast<int32_t>(value)));
}

}  // namespace

int32_t AlarmPrint(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* display = TextArg(argc, args, 0);
  if (display == nullptr) return 0;
  // The HMI is asked first whether printing is idle. Zero, or a question that could not be sent,
  // ends the call before the print command goes out.
  intptr_t idle = 0;
  if (!SendToHost(host, hmi::WMR_PRINTIDLE, 0, 0, &idle) || idle == 0) return 0;  // a print job runs
  SendToHost(host, hmi::WMR_ALARMDISPLAYCMD, kAlarmPrint, TextParam(display));
  *result = 1.0;
  return 1;
}

int32_t AlarmFirst(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostDisplayCommand(host, kAlarmFirst, argc, args, result);
}
int32_t AlarmLast(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostDisplayCommand(host, kAlarmLast, argc, args, result);
}
int32_t AlarmPrev(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostDisplayCommand(host, kAlarmPrevious, argc, args, result);
}
int32_t AlarmNext(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostDisplayCommand(host, kAlarmNext, argc, args, result);
}
int32_t AlarmPgUp(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostDisplayCommand(host, kAlarmPageUp, argc, args, result);
}
int32_t AlarmPgDn(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostDisplayCommand(host, kAlarmPageDown, argc, args, result);
}
int32_t AlarmClearAll(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostDisplayCommand(host, kAlarmClearAll, argc, args, result);
}
int32_t AlarmClear(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostDisplayCommand(host, kAlarmClearSelected, argc, args, result);
}
int32_t AlarmAck(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostDisplayCommand(host, kAlarmAckSelected, argc, args, result);
}

// The number of arguments picks the command: with fewer than two the display's filter dialog is
// asked for, otherwise the filter is set from the joined text. If joining fails, nothing is sent
// and the function returns 0.
int32_t AlarmFilter(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  if (argc < 2) return PostDisplayCommand(host, kAlarmFilterDialog, argc, args, result);
  char16_t buffer[kDisplayTextChars];
  BoundedText text(buffer, kDisplayTextChars);
  if (!JoinTextArgs(argc, args, text)) return 0;
  return SendDisplayText(host, kAlarmSetFilter, text, result);
}

// Works like AlarmFilter, except that the second argument is a number and the text is put together
// here.
int32_t AlarmPriority(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  if (argc < 2) return PostDisplayCommand(host, kAlarmPriorityDialog, argc, args, result);
  const char16_t* display = TextArg(argc, args, 0);
  if (display == nullptr) return 0;
  char16_t buffer[kDisplayTextChars];
  BoundedText text(buffer, kDisplayTextChars);
  // args[1] may be read because fewer than two arguments have already been dealt with. The number
  // is cut toward zero: display "List" with 3.7 gives "List,3".
  text.Add(display).Add(u',').AddInteger(hmi::SaturateCast<int32_t>(args[1].value.number));
  return SendDisplayText(host, kAlarmSetPriority, text, result);
}

int32_t AlarmTagAck(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  if (argc < 1 || args == nullptr) return 0;
  // The id is taken straight from the first argument, so the check above covers both the count and
  // a null array.
  const uintptr_t tag = static_cast<uintptr_t>(static_cast<uint32_t>(args[0].value.tagId));
  if (!PostToHost(host, hmi::WMR_ACKTAG, tag, 0)) return 0;
  *result = 1.0;
  return 1;
}

int32_t AlarmGrpAck(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* group = TextArg(argc, args, 0);
  if (group == nullptr) return 0;
  // A missing second argument counts as 0, so the short form of the call and an explicit 0 send
  // the same word.
  const uintptr_t noComment = argc >= 2 ? IntegerWord(args[1].value.number) : 0;
  if (!PostToHost(host, hmi::WMR_ACKGROUP, noComment, TextParam(group))) return 0;
  *result = 1.0;
  return 1;
}

int32_t AlarmGroupEnable(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* group = TextArg(argc, args, 0);
  // Three arguments are needed because both numbers are read below without a further check.
  if (group == nullptr || argc < 3) return 0;
  const uint32_t parameter = static_cast<uint32_t>(hmi::SaturateCast<int32_t>(args[1].value.number));
  const uint32_t value = static_cast<uint32_t>(hmi::SaturateCast<int32_t>(args[2].value.number));
  // Packs both numbers into one word, the parameter in the low byte and the value above it:
  // parameter 3 with value 1 gives 259. The two stay apart as long as the parameter lies in 0 to
  // 255; a larger one would run into the value.
  const uintptr_t word = static_cast<uintptr_t>(parameter + 256u * value);
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_ALARMENABLE, word, TextParam(group), &answer)) return 0;
  *result = 1.0;
  return 1;
}

// Differs from AlarmGroupCountAll in the kind alone, so a change to how counts are fetched belongs
// in CountGroup.
int32_t AlarmGroupCount(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return CountGroup(host, 0, argc, args, result);
}

int32_t AlarmGroupCountAll(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return CountGroup(host, 1, argc, args, result);
}

}  // namespace morvane
