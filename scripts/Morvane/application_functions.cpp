// The application control functions: starting programs, bringing a window to the front and changing how
// it shows, and the entry points that do nothing on the panel.
//
// A program is started through platform/process: the command text is split into arguments by the panel's
// command-line rules and never handed to a shell, so its quotes and blanks are the only characters with a
// meaning. Windows are found among the panel's registered top-level windows (platform/window): those that
// the HMI brings to the top through the host's window layer, those shown here through the library's own.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "platform/process/process.h"
#include "platform/window/window.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/tag_text.h"

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

namespace morvane {
namespace {

std::mutex g_startedMutex;
std::vector<platform::ProcessId> g_started;  // programs started and not yet seen ended

// Keeps a started program (nothing is waited for); true when one was started.
bool Started(platform::ProcessId pid) {
  KeepStartedProgram(pid);
  return pid != 0;
}

// The show mode of the started program: 1 without a start mode; a mode whose low 16 bits exceed 7 shows
// normally. Nothing for a start mode that is no unsigned integer.
std::optional<uint32_t> StartMode(int32_t argc, const ScriptArg* args) {
  if (argc < 2) return 1u;
  if (args[1].type != scriptlib::kScriptArgNumber) return std::nullopt;
  const std::optional<uint32_t> mode = TruncatedUInt32(args[1].value.number);
  if (!mode) return std::nullopt;
  // The show-window field takes the low 16 bits.
  return (*mode & 0xFFFFu) > 7 ? 1u : (*mode & 0xFFFFu);
}

// The three attempts: the whole text as the command line (its first word names the program), the whole
// text as the program's name, and the text split at its first blank into program and command line.
bool StartProgram(std::u16string_view command, const platform::StartOptions& options) {
  if (Started(platform::startProcess(std::u16string_view(), command, options))) return true;
  if (Started(platform::startProcess(command, std::u16string_view(), options))) return true;
  const size_t blank = command.find(u' ');
  if (blank == std::u16string_view::npos) return false;
  return Started(platform::startProcess(command.substr(0, blank), command.substr(blank + 1), options));
}

// What names the window searched for: the first argument, as a class name when the argument at
// `flagIndex` is a number greater than 0, else as a title. Nothing without a name.
struct WindowName {
  std::u16string_view className;
  std::u16string_view title;
};
std::optional<WindowName> NamedWindow(int32_t argc, const ScriptArg* args, int32_t flagIndex) {
  const char16_t* name = TextArg(argc, args, 0);
  if (name == nullptr || *name == 0) return std::nullopt;
  const bool byClass = flagIndex < argc && args[flagIndex].type == scriptlib::kScriptArgNumber &&
                       args[flagIndex].value.number > 0;
  return byClass ? WindowName{name, {}} : WindowName{{}, name};
}

// The window among those of this library's own window layer (this process's windows of the library, and
// those of the panel's other processes).
platform::WindowId FindNamedWindow(int32_t argc, const ScriptArg* args, int32_t flagIndex) {
  const std::optional<WindowName> name = NamedWindow(argc, args, flagIndex);
  return name ? platform::findWindow(name->className, name->title) : platform::kNoWindow;
}

}  // namespace

void KeepStartedProgram(platform::ProcessId pid) {
  std::lock_guard lock(g_startedMutex);
  std::erase_if(g_started, [](platform::ProcessId started) {
    int code = 0;
    return platform::exitCode(started, &code) != platform::ProcessStatus::kStillRunning;
  });
  if (pid != 0) g_started.push_back(pid);
}

int32_t AppExec(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* text = TextArg(argc, args, 0);
  if (text == nullptr) return 1;
  const std::optional<uint32_t> mode = StartMode(argc, args);
  if (!mode) return 1;
  std::u16string command(text);
  if (argc >= 3) {
    const std::optional<int32_t> tagId = TagIdArg(argc, args, 2);
    if (tagId) {
      const std::optional<TagTextRead> read = ReadTagText(host, *tagId);
      if (read && read->type != -1) command += read->text;
    }
  }
  // The panel's programs take only "hidden" or "shown" from the show mode.
  platform::StartOptions options;
  options.hidden = *mode == platform::kShowHide;
  *result = StartProgram(command, options) ? 1.0 : 0.0;
  return 1;
}

int32_t ActivateApp(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  // The HMI brings the window to the top in its own window layer: the window is one of that layer's.
  const std::optional<WindowName> name = NamedWindow(argc, args, 1);
  const ScriptHostWindow window = name ? HostFindWindow(name->className, name->title) : 0;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_BRINGTOTOP, 0, static_cast<intptr_t>(window), &answer)) return 0;
  *result = static_cast<double>(answer);
  return 1;
}

int32_t AppShow(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  if (argc < 2 || args[1].type != scriptlib::kScriptArgNumber) return 1;
  // Show modes 0 to 11, and 12: shown, in front and focused.
  const std::optional<int32_t> mode = TruncatedInt32(args[1].value.number);
  if (!mode || *mode < 0 || *mode > 12) return 1;
  const platform::WindowId window = FindNamedWindow(argc, args, 2);
  if (window == platform::kNoWindow) return 1;
  platform::showWindow(window, *mode == 12 ? platform::kShowNormal : *mode);
  if (*mode == 1 || *mode == 12) {
    platform::setForegroundWindow(window);
    platform::setFocus(window);
  }
  *result = 1.0;
  return 1;
}

// The panel has no help viewer: the help call answers 0 (index or key search alike).
int32_t AppHelp(ScriptHostWindow, int32_t, ScriptArg*, double*) { return 1; }

// Sending keys or values to other programs is not offered on the panel.
int32_t XJSendKeys(ScriptHostWindow, int32_t, ScriptArg*, double*) { return 0; }
int32_t SendValue(ScriptHostWindow, int32_t, ScriptArg*, double*) { return 0; }

}  // namespace morvane
