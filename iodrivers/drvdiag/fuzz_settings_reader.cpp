// Fuzz target: the settings file reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "iodrivers/drvdiag/settings_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  drvdiag::MemorySource source(bytes);
  // The offset is used even when no section matched, so LookupKey also gets run from the end of
  // the input.
  const uint64_t offset = drvdiag::FindSection(source, drvdiag::SectionName(303));
  static const char* const kKeys[] = {"Runtime Log Enabled", "Runtime Log Filter", "Init Log Enabled",
                                      "Init Log Filter", "Maximum Logfile Size"};
  for (const char* key : kKeys) {
    const std::string value = drvdiag::LookupKey(source, offset, key, "0");
    // LookupKey cuts both the value and the default to kMaxTextChars; a longer result breaks that
    // bound, and the trap stops the run there.
    if (value.size() > drvdiag::kMaxTextChars) __builtin_trap();
    (void)drvdiag::ParseDecimal(value);
  }
  return 0;
}
