// Any run file through both interpreter loops: the direct loop must load, fault and compute exactly as
// the reference loop does, scan after scan.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "control/logic/testing/dispatch_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> run(data, data + size);
  const control::DispatchTrace reference = control::TraceScans(run, nullptr, true, 3);
  const control::DispatchTrace direct = control::TraceScans(run, nullptr, false, 3);
  if (reference.loadError != direct.loadError || reference.scans != direct.scans) std::abort();
  return 0;
}
