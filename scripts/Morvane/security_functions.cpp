// The class "Security": the log-on and log-off of the HMI's user list, by the main window's private
// messages WMR_LOGIN and WMR_LOGOUT.
#include <algorithm>

#include "hmi/base/hmi_messages.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

// "user,password" in a buffer of this many characters (the terminator included).
constexpr size_t kLogonTextChars = 512;

}  // namespace

// With a user name and a password: "user,password" is sent and the HMI checks it. Without them the request
// asks the HMI for its log-on dialog: posted with the empty text, so that the dialog runs from the main
// window's own loop, not inside the script that asked for it.
int32_t Logon(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* user = argc == 2 ? TextArg(argc, args, 0) : nullptr;
  const char16_t* password = argc == 2 ? TextArg(argc, args, 1) : nullptr;
  if (user == nullptr || password == nullptr) {
    static constexpr char16_t kEmpty[] = u"";
    if (!PostToHost(host, hmi::WMR_LOGIN, 0, TextParam(kEmpty))) return 0;
    *result = 0.0;
    return 1;
  }
  char16_t buffer[kLogonTextChars];
  BoundedText text(buffer, kLogonTextChars);
  text.Add(user).Add(u',').Add(password);
  if (!text.Fits()) return 0;
  intptr_t answer = 0;
  const bool sent = HostExists(host) && SendToHost(host, hmi::WMR_LOGIN, 0, TextParam(text.Text()), &answer);
  std::fill(buffer, buffer + kLogonTextChars, u'\0');  // the password goes with the buffer
  if (!sent) return 0;
  *result = 0.0;
  return 1;
}

// A main window that has gone fails both.
int32_t Logoff(ScriptHostWindow host, int32_t, ScriptArg*, double* result) {
  intptr_t answer = 0;
  if (!HostExists(host) || !SendToHost(host, hmi::WMR_LOGOUT, 0, 0, &answer)) return 0;
  *result = 0.0;
  return 1;
}

}  // namespace morvane
