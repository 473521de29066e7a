/*
 * Keeps one process-wide record of the host's window calls and passes messages, window queries and
 * message boxes through it, with fallback answers while no record is held. A wrapper takes its own
 * copy of the record first, so its check and its call see the same state even if another record is
 * taken in between. A size of 0 means that no calls are held. Above the wrappers sit the helpers
 * that check script arguments and send command texts; a text built in a BoundedText carries its
 * own failure flag, which SendCommandText tests before it sends.
 */
#include "scripts/Morvane/host_window.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace morvane {
namespace {

scriptlib::HeldHostCalls g_calls;

scriptlib::ScriptHostCalls Calls() { return g_calls.Get(); }

}  // namespace

void SetHostCalls(const scriptlib::ScriptHostCalls* calls) { g_calls.Take(calls); }

bool HasHostCalls() { return Calls().size != 0; }

bool PostToHost(scriptlib::ScriptHostWindow host, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const scriptlib::ScriptHostCalls calls = Calls();
  return calls.size != 0 && calls.post(host, message, wParam, lParam) != 0;
}

bool SendToHost(scriptlib::ScriptHostWindow host, uint32_t message, uintptr_t wParam, intptr_t lParam,
                intptr_t* answer) {
  const scriptlib::ScriptHostCalls calls = Calls();
  *answer = 0;
  if (calls.size == 0) return false;
  *answer = calls.send(host, message, wParam, lParam);
  return true;
}

intptr_t SendToHost(scriptlib::ScriptHostWindow host, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // A 0 from this form can be the host's own answer or a message that was not sent; the form with
  // `answer` tells the two apart.
  intptr_t answer = 0;
  SendToHost(host, message, wParam, lParam, &answer);
  return answer;
}

bool HostAcceptsInput(scriptlib::ScriptHostWindow host) {
  const scriptlib::ScriptHostCalls calls = Calls();
  return calls.size != 0 && calls.isEnabled(host) != 0;
}

int32_t HostMessageBox(scriptlib::ScriptHostWindow host, const char16_t* text, const char16_t* caption,
                       uint32_t type) {
  const scriptlib::ScriptHostCalls calls = Calls();
  // The box call is optional within a held record, so its pointer is tested as well as the size.
  if (calls.size == 0 || calls.messageBox == nullptr) return 0;
  return calls.messageBox(host, text, caption, type);
}

bool HostExists(scriptlib::ScriptHostWindow host) {
  const scriptlib::ScriptHostCalls calls = Calls();
  return calls.size != 0 && calls.exists(host) != 0;
}

bool HostVisible(scriptlib::ScriptHostWindow host) {
  const scriptlib::ScriptHostCalls calls = Calls();
  if (calls.size == 0) return false;
  return calls.isVisible != nullptr ? calls.isVisible(host) != 0 : calls.exists(host) != 0;
}

scriptlib::ScriptHostWindow HostFindWindow(std::u16string_view className, std::u16string_view title) {
  const scriptlib::ScriptHostCalls calls = Calls();
  if (calls.size == 0 || calls.findWindow == nullptr) return 0;
  // A view need not end in a terminator, so the copies supply one and live until the call returns.
  const std::u16string classText(className);
  const std::u16string titleText(title);
  return calls.findWindow(classText.c_str(), titleText.c_str());
}

const char16_t* TextArg(int32_t argc, const scriptlib::ScriptArg* args, int32_t index) {
  // The range is checked before args[index] is touched, so callers can ask for optional arguments
  // without testing argc.
  if (args == nullptr || index < 0 || index >= argc) return nullptr;
  return scriptlib::ScriptArgText(args[index]);
}

bool JoinTextArgs(int32_t argc, const scriptlib::ScriptArg* args, BoundedText& text) {
  const char16_t* first = TextArg(argc, args, 0);
  const char16_t* second = TextArg(argc, args, 1);
  if (first == nullptr || second == nullptr) return false;
  text.Add(first).Add(u',').Add(second);
  return true;
}

int32_t PostNamedCommand(scriptlib::ScriptHostWindow host, uint32_t message, uint32_t command, int32_t argc,
                         const scriptlib::ScriptArg* args, double* result, double success) {
  const char16_t* name = TextArg(argc, args, 0);
  if (name == nullptr) return 0;
  if (!PostToHost(host, message, command, TextParam(name))) return 0;
  *result = success;
  return 1;
}

int32_t SendCommandText(scriptlib::ScriptHostWindow host, uint32_t message, uint32_t command,
                        const BoundedText& text, double* result) {
  if (!text.Fits()) return 0;
  intptr_t answer = 0;
  if (!SendToHost(host, message, command, TextParam(text.Text()), &answer)) return 0;
  *result = 1.0;
  return 1;
}

BoundedText& BoundedText::Add(std::u16string_view part) {
  // A failure sticks: later parts are dropped too, so a chain of Add calls needs just one Fits()
  // test at its end.
  if (!fits_) return *this;
  // The 1 is the terminator. With 8 characters and 5 used, a part of 2 fits exactly (5 + 2 + 1 =
  // 8), while a part of 3 needs 9 and empties the buffer.
  if (used_ + part.size() + 1 > chars_) {
    fits_ = false;
    used_ = 0;
    buffer_[0] = 0;
    return *this;
  }
  for (char16_t c : part) buffer_[used_++] = c;
  buffer_[used_] = 0;
  return *this;
}

namespace {
BoundedText& AddAscii(BoundedText& text, const char* ascii) {
  char16_t wide[64];
  size_t n = 0;
  for (; ascii[n] != 0 && n < sizeof(wide) / sizeof(wide[0]); ++n) wide[n] = static_cast<unsigned char>(ascii[n]);
  return text.Add(std::u16string_view(wide, n));
}
}  // namespace

BoundedText& BoundedText::AddNumber(double value) {
  // "%.15g", whatever the process's locale.
  char ascii[64];
  // to_chars writes no terminator, so one byte is held back for the 0 stored at end.ptr.
  const std::to_chars_result end = std::to_chars(ascii, ascii + sizeof(ascii) - 1, value, std::chars_format::general, 15);
  *end.ptr = 0;
  return AddAscii(*this, ascii);
}

BoundedText& BoundedText::AddInteger(int32_t value) {
  char ascii[16];
  std::snprintf(ascii, sizeof(ascii), "%d", static_cast<int>(value));
  return AddAscii(*this, ascii);
}

}  // namespace morvane
