// For the tests that run Runtime's host scripts: the script host and the VBScript engine installed in a
// scratch panel root's "\Windows" beside the registration program, as the panel's installation places them
// (InstallScriptComponents adds the function manager and the tag objects). The engine is registered here
// (the system's engines are registered with the system); the host is left for Runtime's start-up to
// register unless `registerHost`. Header-only; for tests and benchmarks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace hmi::script_host_testing {

// Empty on success, else what failed.
inline std::string InstallScriptHost(const std::filesystem::path& root, bool registerHost = false) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(root / "Windows", error);
  for (const char* file : {"regsvr32", "OTXScriptHost.so", "OTXScriptHost.res.txt", "vbscript.so"}) {
    fs::copy_file(qztest::binDir() / file, root / "Windows" / file, fs::copy_options::overwrite_existing, error);
    if (error) return std::string("copying ") + file + ": " + error.message();
  }
  std::vector<std::string> libraries = {"\\Windows\\vbscript.dll"};
  if (registerHost) libraries.push_back("\\Windows\\OTXScriptHost.dll");
  for (const std::string& library : libraries) {
    const qztest::ProgramRun registered = qztest::runProgram(
        (root / "Windows" / "regsvr32").string(), {"/s", library}, std::chrono::seconds(30), {"QZ_PANEL_ROOT=" + root.string()});
    if (registered.code != 0) return "registering " + library + ": " + registered.err;
  }
  return {};
}

// The script host and the engine as InstallScriptHost places them, and beside them the function manager and
// the tag objects, which Runtime's start-up registers with the host. Empty on success, else what failed.
inline std::string InstallScriptComponents(const std::filesystem::path& root) {
  if (std::string failed = InstallScriptHost(root); !failed.empty()) return failed;
  for (const char* file : {"Orrisel.so", "Pallact.so"}) {
    std::error_code error;
    std::filesystem::copy_file(qztest::binDir() / file, root / "Windows" / file,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) return std::string("copying ") + file + ": " + error.message();
  }
  return {};
}

}  // namespace hmi::script_host_testing
