// regsvr32: the registration program of component libraries. It loads the library and runs its
// DllRegisterServer (or, with /u, DllUnregisterServer) inside the plug-in guard.
//
//   regsvr32 [/s] [/u] <library>
//
// The library is a panel path ("\Windows\ScriptHost.dll"), a host path, or a name in the current
// folder. Options begin with '/' or '-', in any case. Without /s the outcome is told in a message box
// (without a display: taken by its default button and written to the dialog log, see
// platform/controls/responder.h); with /s nothing is shown, and failures go to standard error.
//
// Exit codes: 0 done; 2 a command line it does not understand (the usage is printed); 3 the library
// cannot be loaded; 4 it lacks the entry; 5 the entry failed (its code is told) or faulted.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/cli/program_usage.h"
#include "platform/com/hresult.h"
#include "platform/controls/dialog.h"
#include "platform/module/guard.h"
#include "platform/module/module.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace {

using platform::com::HRESULT;

constexpr int kExitLoad = 3;
constexpr int kExitEntry = 4;
constexpr int kExitFailed = 5;

constexpr platform::ProgramUsage kUsage{"regsvr32",
    "usage: regsvr32 [/s] [/u] <library>\n"
    "Registers a component library (runs its DllRegisterServer), or unregisters it.\n"
    "  /s  silent: show no message box\n"
    "  /u  unregister (run DllUnregisterServer)\n"
    "Exit codes: 0 done, 2 usage, 3 not loaded, 4 no such entry, 5 the entry failed.\n"};

int tell(bool silent, bool failed, const std::string& text, int code) {
  if (silent) {
    if (failed) std::fprintf(stderr, "regsvr32: %s\n", text.c_str());
  } else {
    platform::messageBox(platform::WindowId{}, platform::fromUtf8(text), u"RegSvr32",
                         platform::kMessageBoxOk | (failed ? platform::kMessageBoxIconHand : 0x40u));
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  bool silent = false, unregister = false;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.size() == 2 && (argument[0] == '/' || argument[0] == '-')) {
      const char option = platform::toLowerAscii(argument[1]);
      if (option == 's') {
        silent = true;
        continue;
      }
      if (option == 'u') {
        unregister = true;
        continue;
      }
    }
    if (argument.empty() || argument[0] == '-') return kUsage.unknown(argument);
    // "/x" is an option; a host path has a second slash ("/opt/x.so").
    if (argument[0] == '/' && argument.find('/', 1) == std::string::npos) {
      return kUsage.wrong("unknown option \"" + argument + "\"");
    }
    if (!library.empty()) return kUsage.wrong("more than one library given: \"" + argument + "\"");
    library = argument;
  }
  if (library.empty()) return kUsage.wrong("no library given");

  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  std::string error;
  // A bare or relative name is looked for in the current folder.
  const bool relative = library[0] != '\\' && library[0] != '/';
  platform::Module module = relative ? platform::Module::load(library, std::filesystem::current_path(), &error)
                                     : platform::Module::load(library, {}, &error);
  if (!module) return tell(silent, true, "cannot load \"" + library + "\": " + error, kExitLoad);
  auto function = module.find<HRESULT()>(entry);
  if (function == nullptr) {
    return tell(silent, true, "\"" + library + "\" was loaded, but it has no entry " + entry + ".", kExitEntry);
  }
  HRESULT hr = platform::com::E_UNEXPECTED;
  const platform::GuardResult guard = platform::guarded([&] { hr = function(); });
  if (!guard.ok) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", guard.code);
    return tell(silent, true, std::string(entry) + " in \"" + library + "\" faulted (" + code + ": " + guard.text + ").",
                kExitFailed);
  }
  if (platform::com::FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(hr));
    return tell(silent, true, std::string(entry) + " in \"" + library + "\" failed with " + code + ".", kExitFailed);
  }
  return tell(silent, false, std::string(entry) + " in \"" + library + "\" succeeded.", 0);
}
