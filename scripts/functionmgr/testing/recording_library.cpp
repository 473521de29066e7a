// A script-function library for the manager's tests: each of its functions records its call (export name,
// host window, argument count, each argument) and answers 100 + the count; RecordingTakeCall gives the
// last call's record and forgets it. Installed as "Morvane.xjs" (and as two of the libraries that the
// system does not deliver), it stands in for the main library, of which it exports a few functions only,
// so that the others are missing exports.
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/module/exports.h"
#include "scripts/Morvane/contract/script_library.h"

namespace {

std::mutex g_lock;
std::string g_call;
bool g_hostCalls = false;

std::string Ascii(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(*text < 128 ? static_cast<char>(*text) : '?');
  return out;
}

// "TriggerInput host=7 argc=5 tag:3 text:'go' 0 0 7.5"
int32_t Record(const char* name, scriptlib::ScriptHostWindow host, int32_t argc, scriptlib::ScriptArg* args,
               double* result) {
  std::string call = std::string(name) + " host=" + std::to_string(host) + " argc=" + std::to_string(argc);
  for (int32_t i = 0; i < argc; ++i) {
    const scriptlib::ScriptArg& arg = args[i];
    char number[64];
    switch (arg.type) {
      case scriptlib::kScriptArgNumber:
        std::snprintf(number, sizeof number, " %.17g", arg.value.number);
        call += number;
        break;
      case scriptlib::kScriptArgTag:
        call += " tag:" + std::to_string(arg.value.tagId);
        break;
      case scriptlib::kScriptArgText:
        call += " text:'" + Ascii(arg.value.text) + "'";
        break;
      default:
        call += " type" + std::to_string(arg.type);
        break;
    }
  }
  std::lock_guard hold(g_lock);
  g_call = call;
  *result = 100.0 + argc;
  return 1;
}

}  // namespace

#define RECORDED(name)                                                                                       \
  QZ_EXPORT_C int32_t name(scriptlib::ScriptHostWindow host, int32_t argc, scriptlib::ScriptArg* args,      \
                           double* result) {                                                                \
    return Record(#name, host, argc, args, result);                                                         \
  }

RECORDED(ActiveXGetProperty)
RECORDED(AlarmGrpAck)
RECORDED(AlarmFilter)
RECORDED(TriggerInput)
RECORDED(AppShow)
RECORDED(WindowOpen)
RECORDED(WindowIndex)
RECORDED(Logon)
RECORDED(SendEmail)
RECORDED(XJBeep)
RECORDED(SetDisplayBrightness)
RECORDED(StringFromNum)
RECORDED(ValidateRecipe)
RECORDED(StringCompare)
RECORDED(AVIOpen)
RECORDED(AVIReadData)

// The last call's record (empty when none was made since the last take), forgotten.
QZ_EXPORT_C void RecordingTakeCall(char* buffer, size_t size) {
  std::lock_guard hold(g_lock);
  std::snprintf(buffer, size, "%s", g_call.c_str());
  g_call.clear();
}

// Whether the host's window calls were handed in (1) or forgotten (0).
QZ_EXPORT_C int32_t RecordingHasHostCalls() {
  std::lock_guard hold(g_lock);
  return g_hostCalls ? 1 : 0;
}

QZ_EXPORT_C void XJSetHostCalls(const scriptlib::ScriptHostCalls* calls) {
  std::lock_guard hold(g_lock);
  g_hostCalls = calls != nullptr && calls->send != nullptr;
}
