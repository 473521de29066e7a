// For tests that call a script-function library's exports as a host does: the arguments as the line-script
// host builds them, and a call by export name with the result set to 0.0 first. Header-only; for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/module/module.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/Morvane/contract/script_library.h"

namespace scriptlib::testing {

inline ScriptArg NameArg(const char16_t* text) {
  ScriptArg a{};
  a.type = kScriptArgName;
  a.value.text = text;
  return a;
}
inline ScriptArg TextArg(const char16_t* text) {
  ScriptArg a{};
  a.type = kScriptArgText;
  a.value.text = text;
  return a;
}
inline ScriptArg NumberArg(double value) {
  ScriptArg a{};
  a.type = kScriptArgNumber;
  a.value.number = value;
  return a;
}
inline ScriptArg TagArg(int32_t id) {
  ScriptArg a{};
  a.type = kScriptArgTag;
  a.value.tagId = id;
  return a;
}

// Loads the library `name` from `folder` and hands it this program's window calls, as a host does; empty
// (with the reason in `error`) when it does not load or does not take the calls.
inline platform::Module LoadLibraryForHost(std::string_view name, const std::filesystem::path& folder,
                                           std::string* error) {
  platform::Module library = platform::Module::load(name, folder, error);
  if (library && !HandHostWindowCalls(library)) {
    if (error) *error = std::string(name) + " does not take the host's window calls";
    return platform::Module();
  }
  return library;
}

// Calls the export `exportName` of `library` for `host` with `args` (the result set to 0.0 first); the
// function's answer, or -1 when the library has no such export.
inline int32_t CallExport(const platform::Module& library, std::string_view exportName, ScriptHostWindow host,
                          std::vector<ScriptArg> args, double* result) {
  auto function = reinterpret_cast<ScriptFunction>(library.symbol(exportName));
  if (function == nullptr) return -1;
  *result = 0.0;
  return function(host, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data(), result);
}

}  // namespace scriptlib::testing
