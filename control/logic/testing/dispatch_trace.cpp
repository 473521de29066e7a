#include "control/logic/testing/dispatch_trace.h"

#include "control/logic/interpreter/interpreter.h"
#include "control/logic/testing/logic_harness.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"

namespace control {

DispatchTrace TraceScans(const std::vector<uint8_t>& runFile, const std::vector<uint8_t>* ilImage, bool reference,
                         int scans) {
  DispatchTrace trace;
  SetReferenceDispatchForTests(reference);
  {
    LogicHarness h;
    if (!h.LoadImages(runFile, ilImage)) {
      trace.loadError = h.ErrorText();
    } else {
      VariableDatabase& db = h.Database();
      for (int n = 0; n < scans; ++n) {
        // The harness keeps no scan clock: the scan count goes up here, so that timers advance by
        // #ScanTime once per scan.
        Variable* const* count = db.SystemSlotAddress(SystemRow::kScanCount);
        if (count != nullptr && *count != nullptr && (*count)->GetType() == VarType::kDInt) {
          static_cast<DIntVariable*>(*count)->SetValue(n + 1);
        }
        std::string line = "result " + std::to_string(h.Scan()) + ":";
        for (int32_t id = 0; id < db.GetCount(); ++id) {
          if (Variable* v = db.GetVariableById(static_cast<uint32_t>(id))) {
            line += " " + std::to_string(id) + "=" + LogicHarness::ValueText(v);
          }
        }
        trace.scans.push_back(std::move(line));
      }
    }
  }
  SetReferenceDispatchForTests(false);
  return trace;
}

}  // namespace control
