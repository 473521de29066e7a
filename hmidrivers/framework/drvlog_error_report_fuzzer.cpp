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
  // The report ends with the tail from its last driver start on, or with all of it when it holds none.
  const size_t start = tail.rfind("Starting Driver");
  const std::string_view kept = start == std::string_view::npos ? tail : tail.substr(start);
  if (report.size() < kept.size() || std::string_view(report).substr(report.size() - kept.size()) != kept)
    __builtin_trap();
  return 0;
}
