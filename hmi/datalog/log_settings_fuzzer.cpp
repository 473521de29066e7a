// Fuzz target of the Log.txt reader. The first byte picks the form (even: text, Log.txt; odd: binary,
// Log.bin); the rest is the file, read over the default settings, then the history folder asked for.
#include <cstddef>
#include <cstdint>

#include "hmi/base/project_file.h"
#include "hmi/datalog/log_files_testing.h"
#include "hmi/datalog/log_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::u16string path = hmi::fuzzing::WriteProjectFileInput("log_settings", "Log", data, size);
  hmi::CProjectFile file;
  if (!file.Open(path, hmi::kOpenRead | hmi::kOpenExisting, 1, hmi::kEncodingAnsi)) return 0;
  hmi::LogSettings settings;
  std::u16string problems;
  hmi::ReadLogSettings(file, settings, &problems);
  hmi::SetLogSettingsForTests(settings);
  (void)hmi::GetHistoryFolder();
  hmi::FreeLogSettings();
  return 0;
}
