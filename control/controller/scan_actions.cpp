// The controller's actions while a program runs: the first scan, the scans, the break point and the
// single scan, stopping with its stop scans, the shut-down, the run-file check and the retentive
// header.
//
// Every scan holds the variable lock from before the inputs are read until its outcome is decided
// (the running scan: until the watchdog is re-armed), so IPC clients see values only between scans.
// The running scans and the stop scans, which may follow each other without a pause, hand the
// variables over to the IPC requests in progress before they take the lock (IpcRequestLock's
// hand-over): a request waits at most for the scan in progress to end.
// The scan path allocates nothing and formats no text unless it reports a fault.
#include "control/controller/basic_actions.h"

#include "control/base/error_texts.h"
#include "control/base/event_log.h"
#include "control/base/locks.h"
#include "control/controller/control_app.h"
#include "control/controller/publisher.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_store.h"
#include "control/logic/sfc/sfc_chart.h"
#include "control/retentive/retentive_store.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/performance_variables.h"
#include "control/variables/status_word.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace control {
namespace {

constexpr uint32_t kStopScanTimeLimitMs = 10000;
// Error codes of the first and single scans (module kModuleControllerStates).
constexpr int32_t kErrorBadSwitch = 100;
constexpr int32_t kErrorBadExecMode = 119;
// The string resource reported when the program's own path is unknown.
constexpr uint32_t kResourceNoProgramPath = 101;
// #FaultCode without a retentive store, and the #Status bits that go with it.
constexpr int32_t kFaultNoRetentiveStore = 16;
// The clamps of the period that the first scan computes.
constexpr uint32_t kFirstScanPeriodMin = 2;
constexpr uint32_t kFirstScanPeriodMax = 32867;
// The longest that a scan waits at its hand-over for the IPC requests in progress. A request is served
// in well under a millisecond; one that takes longer goes on after the scan.
constexpr uint32_t kRequestHandOverMs = 5;

// How bad a logic result is: a major fault before a minor one before an internal fault before success.
int32_t Severity(int32_t result) {
  if (result == 3) return 3;
  if (result == 2) return 2;
  return result != 0 ? 1 : 0;
}

// The worse of two results; of two internal faults the first.
int32_t Worse(int32_t a, int32_t b) { return Severity(b) > Severity(a) ? b : a; }

// The outcome of the four results.
int32_t Judge(const LogicResults& r) { return Worse(Worse(Worse(r.light, r.charts), r.main), r.fbd); }

// The spans of a running scan, in the order they end, with their time and maximum variables.
enum Span : int32_t { kSpanRead, kSpanSolve, kSpanSfc, kSpanWrite, kSpanSram, kSpanCount };
struct SpanVariables {
  PerformanceSlot time;
  PerformanceSlot maximum;  // kPerformanceSlotCount: none
};
constexpr SpanVariables kSpanVariables[kSpanCount] = {
    {kKovReadTime, kKovMaxReadTime},   {kKovSolveTime, kKovMaxSolveTime}, {kKovSfcTime, kKovMaxSfcTime},
    {kKovWriteTime, kKovMaxWriteTime}, {kKovSRAMWriteTime, kPerformanceSlotCount},
};

// A span's time, and its maximum when the span is longer. A maximum is kept only beside its time
// variable: a project that declares the maximum alone gets neither written.
void WriteSpan(const VariableDatabase& db, int32_t span, int32_t ms) {
  DIntVariable* time = GetPerformanceDInt(db, kSpanVariables[span].time);
  if (time == nullptr) return;
  time->SetValue(ms);
  if (kSpanVariables[span].maximum == kPerformanceSlotCount) return;
  DIntVariable* maximum = GetPerformanceDInt(db, kSpanVariables[span].maximum);
  if (maximum != nullptr && ms > maximum->GetValue()) maximum->SetValue(ms);
}

// Ends the spans of a timed scan up to and including `span`; those before it that were not marked took
// no time.
void EndSpan(Controller& c, int32_t span, uint32_t* mark, int32_t* next) {
  if (*next > span) return;
  const uint32_t now = c.Now();
  const VariableDatabase& db = c.Database();
  while (*next < span) WriteSpan(db, (*next)++, 0);
  WriteSpan(db, (*next)++, static_cast<int32_t>(now - *mark));
  *mark = now;
}

void IncrementScanCount(Controller& c) {
  c.SetSystemDInt(SystemRow::kScanCount, c.GetSystemDInt(SystemRow::kScanCount) + 1);
}

void ReportBadSwitch(Controller& c, uint32_t line) {
  c.Log().ReportError(kModuleRunFileLoading, line, GetErrorText(kErrorBadSwitch));
}

void HandOverToRequests() { GetIpcRequestLock().HandOverToRequests(kRequestHandOverMs); }

}  // namespace

// ---- The logic ---------------------------------------------------------------------------------------

LogicResults BasicControllerActions::RunProgramLogic(Controller& c, bool firstScan) {
  LogicResults r;
  ProgramStoreHost* host = Programs();
  if (host == nullptr) return r;
  if (LightLogicContext* light = host->GetLightLogicContext()) {
    const CodeWord* entry = firstScan ? light->firstScanEntry : light->everyScanEntry;
    if (entry != nullptr) r.light = static_cast<int32_t>(RunLogic(*light, entry, 1));
  }
  MarkLogicPart(c, LogicPart::kLight);
  int32_t highest = -1;
  SfcChart** charts = host->GetSfcChartTable(&highest);
  if (charts != nullptr) {
    // Every chart runs whatever an earlier one answered; the worst answer counts.
    for (int32_t i = 0; i <= highest; ++i) {
      SfcChart* chart = charts[i];
      if (chart == nullptr) continue;
      r.charts = Worse(r.charts, firstScan ? chart->FirstScan() : chart->Scan());
    }
  }
  MarkLogicPart(c, LogicPart::kCharts);
  if (LogicContext* logic = host->GetLogicContext()) {
    r.main = static_cast<int32_t>(logic->RunMain());
    r.fbd = static_cast<int32_t>(logic->RunFbdMain());
  }
  return r;
}

// `recordError`: the first and single scans keep an internal fault in their error record.
bool BasicControllerActions::ApplyLogicResult(Controller& c, int32_t result, bool recordError) {
  if (result == 3) {
    c.EnterStopping(StateId::kMajorFault, 0);
    return true;
  }
  if (result == 2) {
    c.EnterStopping(StateId::kMinorFault, 0);
    return true;
  }
  if (recordError) {
    scanError_.Set(kModuleControllerStates, __LINE__, kErrorBadSwitch, result);
    c.Log().ReportError(kModuleControllerStates, __LINE__, scanError_.Message());
  } else {
    ReportBadSwitch(c, __LINE__);
  }
  c.SetState(StateId::kLoadError);
  return false;
}

// ---- Timing --------------------------------------------------------------------------------------------

void BasicControllerActions::MarkLogicPart(Controller& c, LogicPart part) {
  if (timingScan_) EndSpan(c, part == LogicPart::kLight ? kSpanSolve : kSpanSfc, &spanMark_, &nextSpan_);
}

// ---- The retentive store -------------------------------------------------------------------------------

void BasicControllerActions::SaveRetentive(Controller& c) {
  VariableLockGuard lock;
  VariableDatabase& db = c.Database();
  RetentiveStore* store = Retentive();
  if (store == nullptr || !store->IsAvailable()) {
    if (c.GetSystemDInt(SystemRow::kFaultCode) == 0) c.SetSystemDInt(SystemRow::kFaultCode, kFaultNoRetentiveStore);
    db.SetStatusBits(StatusBits::kRetentiveFault);
    return;
  }
  store->SaveScan(db.AreForcesEnabled());
}

int32_t BasicControllerActions::UpdateRetentiveHeader(Controller& c, uint32_t flag) {
  RetentiveStore* store = Retentive();
  if (store == nullptr || !store->IsAvailable()) return 0;
  VariableLockGuard lock;
  if (flag != 0) {
    store->SetRunIdentity(signature_.crc);
    store->WriteHeader(1, c.StartMode() != 0 ? 1 : 0, c.Database().AreForcesEnabled() != 0 ? 1 : 0);
  } else {
    store->SetValidFlag(0);
  }
  return 1;
}

// ---- The first scan, the break point and the single scan ------------------------------------------------

void BasicControllerActions::FirstScan(Controller& c) {
  scanError_.Clear();
  c.ReportInfo(kModuleControllerStates, __LINE__, u"Controller has started executing logic");
  c.ResetScanStatistics();
  c.SetSystemDInt(SystemRow::kScanCount, 0);
  const uint32_t t0 = c.Now();
  {
    VariableLockGuard lock;
    if (c.Io().ReadInputs() != 0) {
      c.EnterIoFault();
      return;
    }
    const int32_t result = Judge(RunProgramLogic(c, true));
    if (result != 0) {
      if (!ApplyLogicResult(c, result, true)) return;
    } else if (c.Io().WriteOutputs() != 0) {
      c.EnterIoFault();
    } else {
      const uint32_t singleScan = c.SingleScanRequested();
      if (singleScan == 0) {
        c.SetState(StateId::kRunning);
      } else if (singleScan == 1) {
        c.SetSystemDInt(SystemRow::kScanTime, c.GetSystemDInt(SystemRow::kTargetScan));
        c.SetState(StateId::kBreakPoint);
      } else {
        scanError_.Set(kModuleControllerStates, __LINE__, kErrorBadExecMode, static_cast<int32_t>(singleScan));
        c.Log().ReportError(kModuleControllerStates, __LINE__, scanError_.Message());
        c.SetState(StateId::kLoadError);
        return;
      }
    }
  }
  IncrementScanCount(c);
  const int32_t percent = c.GetSystemDInt(SystemRow::kPercentAlloc);
  if (percent != 0) {
    const uint32_t dt = c.Now() - t0;
    uint32_t period = dt * 100u / static_cast<uint32_t>(percent);
    period = period < kFirstScanPeriodMin ? kFirstScanPeriodMin : (period > kFirstScanPeriodMax ? kFirstScanPeriodMax : period);
    c.SetComputedPeriod(period);
    c.SetEffectiveTargetScan(period);
  }
}

void BasicControllerActions::BreakPoint(Controller& c) {
  VariableLockGuard lock;
  // The outputs are written only after the inputs were read.
  if (c.Io().ReadInputs() != 0 || c.Io().WriteOutputs() != 0) c.EnterIoFault();
}

void BasicControllerActions::SingleScan(Controller& c) {
  {
    VariableLockGuard lock;
    if (c.Io().ReadInputs() != 0) {
      c.EnterIoFault();
      return;
    }
    const int32_t result = Judge(RunProgramLogic(c, false));
    if (result != 0) {
      if (!ApplyLogicResult(c, result, true)) return;
    } else if (c.Io().WriteOutputs() != 0) {
      c.EnterIoFault();
    } else {
      c.SetState(StateId::kBreakPoint);
    }
  }
  IncrementScanCount(c);
}

// ---- The running scan ------------------------------------------------------------------------------------

void BasicControllerActions::Scan(Controller& c) {
  if (releasePending_) ReleaseRetired(c);
  c.UpdateScanTimes(c.PassPeriod());
  if (c.TestScanWatchdog()) return;
  VariableDatabase& db = c.Database();
  HandOverToRequests();
  {
    VariableLockGuard lock;
    timingScan_ = true;
    spanMark_ = c.Now();
    nextSpan_ = kSpanRead;
    if (c.Io().ReadInputs() != 0) {
      timingScan_ = false;
      c.EnterIoFault();
      return;
    }
    EndSpan(c, kSpanRead, &spanMark_, &nextSpan_);
    const LogicResults results = RunProgramLogic(c, false);
    EndSpan(c, kSpanSfc, &spanMark_, &nextSpan_);
    const int32_t result = Judge(results);
    if (result == 0) {
      if (c.Io().WriteOutputs() != 0) c.EnterIoFault();
    } else if (!ApplyLogicResult(c, result, false)) {
      timingScan_ = false;
      return;
    }
    EndSpan(c, kSpanWrite, &spanMark_, &nextSpan_);
    SaveRetentive(c);
    const uint32_t forces = db.AreForcesEnabled() != 0 ? 1 : 0;
    if (forces != forcesSaved_) {
      forcesSaved_ = forces;
      UpdateRetentiveHeader(c, 1);
    }
    RetentiveStore* store = Retentive();
    c.SetSystemDInt(SystemRow::kSramStatus, store != nullptr ? store->GetStatus() : 0);
    EndSpan(c, kSpanSram, &spanMark_, &nextSpan_);
    timingScan_ = false;
    c.UpdateScanWatchdog(c.GetSystemDInt(SystemRow::kWatchdogTime));
  }
  IncrementScanCount(c);
}

// ---- Stopping ---------------------------------------------------------------------------------------------

void BasicControllerActions::Stopping(Controller& c) {
  StoppingState& stopping = c.Stopping();
  const uint32_t elapsed = c.Now() - stopping.stopStartTime;
  if (stopping.withStopScans != 0 && c.GetSystemDInt(SystemRow::kStopScans) >= 1 &&
      elapsed < kStopScanTimeLimitMs) {
    // A stop scan. Faults change where stopping ends; a requested shut-down stays.
    c.SetSystemBool(SystemRow::kStopPending, true);
    c.UpdateScanTimes(c.PassPeriod());
    if (c.TestScanWatchdogWhileStopping()) return;
    bool ioFailed = false;
    HandOverToRequests();
    {
      VariableLockGuard lock;
      if (c.Io().ReadInputs() != 0) {
        ioFailed = true;
      } else {
        const int32_t result = Judge(RunProgramLogic(c, false));
        if (result == 3) {
          c.SetStopOutcome(c.GetState(StateId::kMajorFault));
        } else if (result == 2) {
          c.SetStopOutcome(c.GetState(StateId::kMinorFault));
        } else if (result != 0) {
          ReportBadSwitch(c, __LINE__);
          c.SetState(StateId::kLoadError);
          return;
        } else if (c.Io().WriteOutputs() != 0) {
          ioFailed = true;
        }
        IncrementScanCount(c);
        c.SetSystemDInt(SystemRow::kStopScans, c.GetSystemDInt(SystemRow::kStopScans) - 1);
      }
    }
    if (ioFailed) {
      // A fatal I/O error ends stopping at once in the major fault (or the requested shut-down), with
      // the drivers stopped.
      c.SetSystemDInt(SystemRow::kFaultCode, 9);
      c.SetStopOutcome(c.GetState(StateId::kMajorFault));
      EndStopping(c);
    }
  } else {
    EndStopping(c);
  }
  SaveRetentive(c);
  UpdateRetentiveHeader(c, 0);
}

void BasicControllerActions::EndStopping(Controller& c) {
  StoppingState& stopping = c.Stopping();
  // The solver stops: the drivers, then the watchdog. Drivers that cannot be stopped decide where
  // stopping ends (a requested shut-down stays); the controller does not pass through another state.
  if (c.Io().StopDrivers() != 0) {
    c.SetSystemDInt(SystemRow::kFaultCode, 9);
    c.SetStopOutcome(c.GetState(StateId::kMajorFault));
  } else {
    c.Timer().StopPeriodicTimer();
  }
  c.SetSystemDInt(SystemRow::kStopScans, stopping.savedStopScans);
  c.SetSystemBool(SystemRow::kStopPending, false);
  if (app_ != nullptr && app_->StopProgramLogic() != 0) {
    c.SetSystemDInt(SystemRow::kFaultCode, 9);
    c.SetStopOutcome(c.GetState(StateId::kMajorFault));
  }
  c.SetSolverActive(0);
  if (stopping.nextState == c.GetState(StateId::kShutDown)) c.ShutDown().fromRunning = stopping.withStopScans;
  if (app_ != nullptr) app_->TellCommunicationHost(CommHostEvent::kLogicStopped);
  ControllerState* next = stopping.nextState != nullptr ? stopping.nextState : c.GetState(StateId::kStopped);
  c.SetState(next);
  stopping.nextState = nullptr;
  c.ReportInfo(kModuleRunFileLoading, __LINE__, u"Logic program solver stopped.");
}

// ---- Shut-down and the run-file check ---------------------------------------------------------------------

void BasicControllerActions::Finish(Controller& c) {
  if (app_ != nullptr) app_->TellCommunicationHost(CommHostEvent::kShutdown);
}

void BasicControllerActions::ShutDown(Controller& c) {
  EndReload(c, true);
  WithdrawPublisher();
  if (app_ != nullptr) app_->ReleaseProgram();
  c.Io().UnloadDrivers();
  c.SetState(StateId::kTerminate);
}

int32_t BasicControllerActions::CheckRunFile(Controller& c) {
  const std::u16string first = programRunFile_.empty() ? ProgramRunFilePath() : programRunFile_;
  if (first.empty()) {
    c.Log().ReportErrorId(kModuleRunFileLoading, __LINE__, kResourceNoProgramPath, platform::FormatArg(u""));
    c.SetState(StateId::kLoadError);
    return 0;
  }
  RunFileImage image;
  const bool found = ReadRunFile(&image);
  if (runFilePath_ == kStorageCardRunFile && app_ != nullptr) app_->SetProjectName(runFilePath_);
  if (!found) return 0;
  VersionedIpstream reader(image.data(), image.size, kRunFileVersion, kRunFileMagic);
  if (reader.Status() != 0 || reader.Version() != kRunFileVersion) return 0;
  signature_ = ComputeRunFileSignature(image.data(), image.size);
  return 1;
}

}  // namespace control
