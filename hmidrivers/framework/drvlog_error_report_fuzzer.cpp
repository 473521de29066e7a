// Fuzz target: the plain-text error report built from the end of a log file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hmidrivers/framework/diagnostics_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hmidrv::DriverLogIdentity id;
  id.shortName = "qzControl";
  id.driverId = 303;
  id.description = "qzControl Driver";
  id.callerName = u"qzVantor";
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  const std::string report = hmidrv::ComposeTextErrorReport(id, tail, u"qzControl.log");
  if (report.size() < size) __builtin_trap();
  return 0;
}
