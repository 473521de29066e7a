#include "control/logic/testing/dispatch_trace.h"

#include <initializer_list>
#include <string>

#include "control/logic/interpreter/interpreter.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_store.h"
#include "control/logic/testing/logic_harness.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"

namespace control {

namespace {

// What a store leaves besides the value: a Bool's forced flag ("F<flag>"), a DInt's or DReal's
// changed flag ("*"), and clears the changed flag for the next scan.
std::string Marks(Variable* v) {
  switch (v->GetType()) {
    case VarType::kBool: {
      const uint32_t forced = static_cast<BoolVariable*>(v)->GetForcedFlag();
      return forced != 0 ? "F" + std::to_string(forced) : std::string();
    }
    case VarType::kDInt: {
      auto* d = static_cast<DIntVariable*>(v);
      const bool changed = d->GetChangedFlag() != 0;
      d->SetChangedFlag(0);
      return changed ? "*" : "";
    }
    case VarType::kDReal: {
      auto* d = static_cast<DRealVariable*>(v);
      const bool changed = d->GetChangedFlag() != 0;
      d->SetChangedFlag(0);
      return changed ? "*" : "";
    }
    default:
      return std::string();
  }
}

}  // namespace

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
      // The run file's forces take hold, as when the controller starts with forces enabled.
      db.EnableForces();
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
            line += " " + std::to_string(id) + "=" + LogicHarness::ValueText(v) + Marks(v);
          }
        }
        // The accumulators and second operands of the instruction-list context: instruction lists leave
        // their results there.
        LogicContext& il = h.Store().GetLogicContext();
        for (Variable* v : std::initializer_list<Variable*>{&il.boolAccumulator, &il.dintAccumulator,
                                                            &il.drealAccumulator, &il.dintSecond, &il.drealSecond,
                                                            &il.boolSecond, &il.boolThird}) {
          line += " " + LogicHarness::ValueText(v) + Marks(v);
        }
        trace.scans.push_back(std::move(line));
      }
    }
  }
  SetReferenceDispatchForTests(false);
  return trace;
}

}  // namespace control
