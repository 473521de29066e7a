// The contract between a script-function library ("*.xjs": Morvane and the small libraries of the script
// components) and its hosts (the HMI's line scripts, the script-function manager). Extension libraries
// ("*.xje", "*.p2e") share the function table's export; their ordinal 51 is a help call of their own.
//
// A library exports, by name and through its ordinal table (platform/module/exports.h):
//   50 XJFunctionIndex      the function table and its count
//   51 XJFunctionHelp       help file name and context id of a function
//   52 XJFunctionDesc       the same as 53
//   53 XJFunctionArgs       the usage text of a function
//   54 XJFunctionClassList  the class names and their count
//   55 XJFunctionMatchClass whether a function belongs to a class
// and one ScriptFunction per script function at an ordinal of 100 to 255.
//
// Function table: one UTF-16 text per function, "<script name>,<argument lists>,<ordinal>". The argument
// lists are alternatives separated by '|', each a string of signature letters, one per argument (an
// empty alternative is a call without arguments); a host reads at most the first 24 characters of the
// field. The letters: 'x' a number, 't' a tag, 'w' a window, panel or object name, 's' a text.
//
// A script function runs on its caller's thread and reaches the HMI only through window messages to
// `host`. It answers 1 when it ran (the host then stores `*result`, which it set to 0.0 before the call)
// and 0 when the call could not be carried out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace scriptlib {

// ---- One argument of a call (16 bytes; the calls pass an array and a count).
inline constexpr int32_t kScriptArgNumber = 0;          // 'x': value.number
inline constexpr int32_t kScriptArgTag = 1;             // 't': value.tagId, the tag's index
inline constexpr int32_t kScriptArgName = 2;            // 'w' written as a plain name: value.text
inline constexpr int32_t kScriptArgText = 3;            // 's' written as a quoted literal: value.text
inline constexpr int32_t kScriptArgExpressionText = 4;  // 's' or 'w' written as an expression: value.text
struct ScriptArg {
  int32_t type;
  int32_t reserved;
  // The 8-byte value: a double, a 32-bit tag id in its first 4 bytes, or a native pointer to a
  // NUL-terminated UTF-16 text that stays valid at least until the HMI has handled what the call posted.
  union {
    double number;
    int32_t tagId;
    const char16_t* text;
  } value;
};
static_assert(sizeof(ScriptArg) == 16, "a script argument is 16 bytes");
static_assert(offsetof(ScriptArg, value) == 8, "the value of a script argument is at byte 8");

// The text of an argument of a text type (2, 3, 4); null for the other types.
inline const char16_t* ScriptArgText(const ScriptArg& arg) {
  return arg.type >= kScriptArgName && arg.type <= kScriptArgExpressionText ? arg.value.text : nullptr;
}

// The host's main window: its number in the window layer (platform::WindowId), widened to a word.
using ScriptHostWindow = uintptr_t;

// ---- The exports.
using ScriptFunction = int32_t (*)(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result);

inline constexpr uint32_t kOrdinalFunctionIndex = 50;
inline constexpr uint32_t kOrdinalFunctionHelp = 51;
inline constexpr uint32_t kOrdinalFunctionDesc = 52;
inline constexpr uint32_t kOrdinalFunctionArgs = 53;
inline constexpr uint32_t kOrdinalFunctionClassList = 54;
inline constexpr uint32_t kOrdinalFunctionMatchClass = 55;
inline constexpr uint32_t kFirstFunctionOrdinal = 100;
inline constexpr uint32_t kLastFunctionOrdinal = 255;

// 50: stores the number of entries and returns the table (the library's own data, never freed).
using XJFunctionIndexFn = const char16_t* const* (*)(int32_t* count);
// 51 of a script library: `unused` is not read; selector 0 copies "XJScrpt.chm", 1 "OHScripts.chm" into
// `helpFile` (at least 14 characters) and stores the function's context id (0 when unknown); any other
// selector stores -1 and leaves `helpFile` as it is.
using XJFunctionHelpFn = void (*)(int32_t unused, int32_t selector, const char16_t* name, char16_t* helpFile,
                                  int32_t* contextId);
inline constexpr int kHelpFileChars = 14;
// 51 of an extension library: shows help on `text` for the window.
using ExtensionHelpFn = void (*)(ScriptHostWindow window, const char16_t* text);
// 52, 53: copies the function's usage text into `buffer` (at least 120 characters) and returns it; an
// unknown name comes back itself, the buffer untouched.
using XJFunctionArgsFn = const char16_t* (*)(const char16_t* name, char16_t* buffer);
inline constexpr int kUsageTextChars = 120;
// 54: stores the number of classes and returns their names.
using XJFunctionClassListFn = const char16_t* const* (*)(int32_t* count);
// 55: 1 when the function belongs to the class, else 0.
using XJFunctionMatchClassFn = int32_t (*)(const char16_t* className, const char16_t* name);

inline constexpr const char* kFunctionIndexName = "XJFunctionIndex";
inline constexpr const char* kFunctionHelpName = "XJFunctionHelp";
inline constexpr const char* kFunctionDescName = "XJFunctionDesc";
inline constexpr const char* kFunctionArgsName = "XJFunctionArgs";
inline constexpr const char* kFunctionClassListName = "XJFunctionClassList";
inline constexpr const char* kFunctionMatchClassName = "XJFunctionMatchClass";

// The longest argument-list field a host reads.
inline constexpr int kSignatureFieldChars = 24;

// One value moved into a dialog's control when the dialog opens (ScriptHostCalls::modalDialog): the control's
// id and its text (null: empty).
struct ScriptDialogValue {
  int32_t control;
  const char16_t* text;
};

// ---- The host's windows.
// A library is a plug-in with its own copy of the platform layer, whose window table does not hold the
// host's windows. A host that loads a script library hands it, through the optional export
// XJSetHostCalls, the calls of its own window layer; the library's functions reach `host` only through
// them (contract/script_host_calls.h does it for a host). A library that was handed nothing sends
// nothing, and its functions that need the HMI answer 0.
struct ScriptHostCalls {
  uint32_t size;  // sizeof(ScriptHostCalls)
  // Sends and waits for the answer; 0 when the window does not exist.
  intptr_t (*send)(ScriptHostWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Queues the message; 1 when queued, 0 when not (no such window, queue full).
  int32_t (*post)(ScriptHostWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // 1 when the window exists and accepts input (not disabled by a modal box or dialog).
  int32_t (*isEnabled)(ScriptHostWindow window);
  // 1 when the window exists.
  int32_t (*exists)(ScriptHostWindow window);
  // Shows a modal message box owned by the window (the host's message box, with its responder and log)
  // and answers the button pressed; 0, and no box, when the window does not exist or is not visible.
  // Missing from the records of hosts built before it: sized by `size`.
  int32_t (*messageBox)(ScriptHostWindow window, const char16_t* text, const char16_t* caption, uint32_t type);
  // 1 when the window exists and is visible. Missing from the records of hosts built before it: a library
  // then takes an existing window as visible.
  int32_t (*isVisible)(ScriptHostWindow window);
  // A top-level window of the host's window layer (its own windows first, then those of the panel's other
  // processes) by class name and title, each null or empty for any, compared without regard to case; its
  // number in the host's layer, which the host's messages take, or 0 when none. Missing from the records of
  // hosts built before it: a library then finds no window (its own layer holds none of the host's, and
  // its numbers of other processes' windows mean nothing to the host).
  ScriptHostWindow (*findWindow)(const char16_t* className, const char16_t* title);
  // Runs a modal dialog from the template `templateId` of the resource file `resourceFile` (a path of the
  // library's own file, see platform/resource/resource.h), owned by the window, which is disabled while it
  // runs; `values` are moved into their controls when it opens, and any push button ends it. The host's
  // dialog layer shows it (where no operator answers, the host's responder does, and its dialog log records
  // it). Answers the id of the button that ended it, or -1 and no dialog when the window does not exist or
  // the template cannot be read. Missing from the records of hosts built before it: a library then shows
  // no dialog.
  intptr_t (*modalDialog)(ScriptHostWindow window, const char16_t* resourceFile, uint32_t templateId,
                          const ScriptDialogValue* values, int32_t count);
};
// The size of the record before the message box was added: a library takes records from this size on.
inline constexpr uint32_t kScriptHostCallsFirstSize = offsetof(ScriptHostCalls, messageBox);
// The library copies the record; null forgets the calls handed before.
using XJSetHostCallsFn = void (*)(const ScriptHostCalls* calls);
inline constexpr const char* kSetHostCallsName = "XJSetHostCalls";

// A library's copy of the host's calls, taken by XJSetHostCalls and read on any thread. A record of an
// earlier, smaller form is taken with the later calls empty; null, a record smaller than the first form or
// one without the four first calls forgets the calls (the copy's size is 0 then).
class HeldHostCalls {
 public:
  void Take(const ScriptHostCalls* calls) {
    std::lock_guard lock(mutex_);
    calls_ = {};
    if (calls == nullptr || calls->size < kScriptHostCallsFirstSize || !calls->send || !calls->post ||
        !calls->isEnabled || !calls->exists)
      return;
    std::memcpy(&calls_, calls, std::min<size_t>(calls->size, sizeof(ScriptHostCalls)));
    calls_.size = sizeof(ScriptHostCalls);
  }
  ScriptHostCalls Get() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  ScriptHostCalls calls_{};
};

}  // namespace scriptlib
