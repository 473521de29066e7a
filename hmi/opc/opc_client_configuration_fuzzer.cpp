// Fuzz target of the OPC client configuration file's reader: the input is the file, read in its text
// form and in its binary form. Checks what the reader promises: log settings only for version 100, names
// of at most 258 characters, an error only for a file of version 100 without its settings, and nothing
// but what the settings say applied to the log.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "hmi/base/diagnostic_log.h"
#include "hmi/base/project_file.h"
#include "hmi/opc/opc_client_config.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = qzfuzz::ScratchPanelRoot("opc_client_configuration");
  {
    std::ofstream out(root / "C.TXT", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const bool text : {true, false}) {
    hmi::CProjectFile file(u"\\C.txt", hmi::kOpenRead | hmi::kOpenExisting, 3, hmi::kEncodingAnsi);
    file.SetTextMode(text);
    const hmi::OpcClientConfiguration read = hmi::ReadOpcClientConfiguration(file, u"\\C.txt");
    Check(read.found);
    if (read.log) {
      Check(read.version == hmi::kOpcClientConfigurationVersion && read.error.empty());
      if (read.log->folder) Check(read.log->folder->size() <= hmi::kOpcClientLogNameChars);
      if (read.log->fileName) Check(read.log->fileName->size() <= hmi::kOpcClientLogNameChars);
    }
    if (!read.error.empty()) Check(read.version == hmi::kOpcClientConfigurationVersion && !read.log);
    hmi::CDiagnosticLog log;
    // A log that the file switches on writes inside the scratch panel root only.
    const bool on = hmi::ApplyOpcClientConfiguration(read, log);
    Check(on == bool(read.log) && log.enabled() == on);
    if (on) Check(log.level() == read.log->level);
    log.SetEnabled(false);
  }
  return 0;
}
