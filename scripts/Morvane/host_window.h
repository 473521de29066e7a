// The library's way to the HMI's main window: the host's window calls that XJSetHostCalls handed in,
// the helpers that the script functions share to read their arguments, and the texts they build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scripts/Morvane/contract/script_library.h"

namespace morvane {

// Takes a copy of the host's calls (a record too small for the calls, or null, forgets them).
void SetHostCalls(const scriptlib::ScriptHostCalls* calls);
// True while calls are held.
bool HasHostCalls();

// The host's window calls: false / 0 when none were handed in or the window does not exist.
bool PostToHost(scriptlib::ScriptHostWindow host, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t SendToHost(scriptlib::ScriptHostWindow host, uint32_t message, uintptr_t wParam, intptr_t lParam);
// A sent message whose answer matters: false when it could not be sent at all (no calls handed in).
bool SendToHost(scriptlib::ScriptHostWindow host, uint32_t message, uintptr_t wParam, intptr_t lParam,
                intptr_t* answer);
bool HostAcceptsInput(scriptlib::ScriptHostWindow host);
bool HostExists(scriptlib::ScriptHostWindow host);
// True while the window is visible (an earlier host's record, without the call: while it exists).
bool HostVisible(scriptlib::ScriptHostWindow host);
// The host's top-level window by class name or title (empty: any), as a number of the host's window layer;
// 0 when none was found or the host's record has no such call.
scriptlib::ScriptHostWindow HostFindWindow(std::u16string_view className, std::u16string_view title);
// A modal message box on the host's window (the host's own window layer shows it); the button pressed, 0
// when no box was shown (no such call handed in, the window missing or hidden).
int32_t HostMessageBox(scriptlib::ScriptHostWindow host, const char16_t* text, const char16_t* caption,
                       uint32_t type);

// The text argument at `index` when there is one (null when `index` is past `argc` or the argument is
// not of a text type).
const char16_t* TextArg(int32_t argc, const scriptlib::ScriptArg* args, int32_t index);
class BoundedText;
// The texts of arguments 0 and 1 joined by a comma into `text` (whose Fits() tells whether it fit); false
// when either argument is no text.
bool JoinTextArgs(int32_t argc, const scriptlib::ScriptArg* args, BoundedText& text);
// A text as an lParam.
inline intptr_t TextParam(const char16_t* text) { return reinterpret_cast<intptr_t>(text); }

// Posts `message` with `command` and the name text of the first argument; on success stores `success` as
// the result and answers 1. No name, or a message that cannot be posted: 0.
int32_t PostNamedCommand(scriptlib::ScriptHostWindow host, uint32_t message, uint32_t command, int32_t argc,
                         const scriptlib::ScriptArg* args, double* result, double success = 1.0);
// Sends `message` with `command` and the text that `text` built (1.0 as the result, answer 1); a text that
// did not fit is refused (0, nothing sent).
int32_t SendCommandText(scriptlib::ScriptHostWindow host, uint32_t message, uint32_t command,
                        const BoundedText& text, double* result);

// A text built into a caller's buffer of `chars` characters (terminator included) from its parts; fails
// (false, the buffer emptied) when the text would not fit whole.
class BoundedText {
 public:
  BoundedText(char16_t* buffer, size_t chars) : buffer_(buffer), chars_(chars) { buffer_[0] = 0; }
  BoundedText& Add(std::u16string_view part);
  BoundedText& Add(char16_t c) { return Add(std::u16string_view(&c, 1)); }
  // The number as printf's "%.15g" writes it.
  BoundedText& AddNumber(double value);
  // The integer in decimal.
  BoundedText& AddInteger(int32_t value);
  bool Fits() const { return fits_; }
  const char16_t* Text() const { return buffer_; }

 private:
  char16_t* buffer_;
  size_t chars_;
  size_t used_ = 0;
  bool fits_ = true;
};

}  // namespace morvane
