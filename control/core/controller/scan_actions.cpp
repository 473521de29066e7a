// The controller's actions while a program runs: the first scan, the scans, the break point and the
// single scan, stopping with its stop scans, the shut-down, and the run-file check.
#include "control/core/controller/basic_actions.h"

#include "control/core/controller/control_app.h"
#include "control/core/event_log.h"
#include "control/core/locks.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"

namespace control {
namespace {

// Bounds a stop by time as well as by count: once this long has passed since stopStartTime,
// Stopping runs no further stop scan, even if some are left.
constexpr uint32_t kStopScanTimeLimitMs = 10000;

// The outcome of the four results: a major fault before a minor one before an internal fault.
int32_t Judge(const LogicResults& r) {
  // The order matters only for codes other than 0, 2 and 3, where the first one found wins. For
  // example, light 5 with main 2 gives 2, light 5 with fbd 3 gives 3, and charts 5 with main 7
  // gives 5.
  const int32_t all[] = {r.light, r.charts, r.main, r.fbd};
  int32_t other = 0;
  bool minor = false;
  for (int32_t v : all) {
    if (v == 3) return 3;
    if (v == 2) minor = true;
    if (v != 0 && v != 2 && other == 0) other = v;
  }
  return minor ? 2 : other;
}

}  // namespace

// Runs no logic and answers a default LogicResults, which the scans judge like any other outcome.
LogicResults BasicControllerActions::RunProgramLogic(Controller&, bool) { return {}; }


// Callers pass only a non-zero result. True means the fault was turned into a stop and the pass
// still counts as a scan; false means a load error was entered and the caller must leave at once,
// without counting.
bool BasicControllerActions::ApplyLogicResult(Controller& c, int32_t result, bool) {
  if (result == 3) {
    c.EnterStopping(StateId::kMajorFault, 0);
  } else if (result == 2) {
    c.EnterStopping(StateId::kMinorFault, 0);
  } else {
    c.Log().ReportError(kModuleRunFileLoading, __LINE__, u"Bad Switch");
    c.SetState(StateId::kLoadError);
    return false;
  }
  return true;
}

// Runs one pass outside the scan period and watchdog handling that Scan does, and picks the state
// that follows: running, break point, stopping or a fault. The scan count starts from 0 here, so a
// completed first pass leaves it at 1.
void BasicControllerActions::FirstScan(Controller& c) {
  c.ReportInfo(kModuleControllerStates, __LINE__, u"Controller has started executing logic");
  c.ResetScanStatistics();
  c.SetSystemDInt(SystemRow::kScanCount, 0);
  const uint32_t t0 = c.Now();
  {
    // Held from reading the inputs to writing the outputs, so that other holders of the variable
    // lock never see a half-finished pass.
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
    } else if (c.SingleScanRequested() == 1) {
      // No period has been measured yet, so the target scan stands in as the scan time while the
      // controller waits at the break point.
      c.SetSystemDInt(SystemRow::kScanTime, c.GetSystemDInt(SystemRow::kTargetScan));
      c.SetState(StateId::kBreakPoint);
    } else {
      c.SetState(StateId::kRunning);
    }
  }
  c.SetSystemDInt(SystemRow::kScanCount, c.GetSystemDInt(SystemRow::kScanCount) + 1);
  const int32_t percent = c.GetSystemDInt(SystemRow::kPercentAlloc);
  if (percent != 0) {
    const uint32_t dt = c.Now() - t0;
    // Sizes the period so that the first pass would fill the given percentage of it: 5 at 25
    // percent gives 5 * 100 / 25 = 20. A pass too short to measure gives 0 and is raised to 2.
    uint32_t period = dt * 100u / static_cast<uint32_t>(percent);
    period = period < 2 ? 2 : (period > 32867 ? 32867 : period);
    c.SetComputedPeriod(period);
    c.SetEffectiveTargetScan(period);
  }
}

void BasicControllerActions::Scan(Controller& c) {
  c.UpdateScanTimes(c.PassPeriod());
  // Tested before any input is read, so a pass that trips the watchdog runs no logic and is not
  // counted.
  if (c.TestScanWatchdog()) return;
  {
    VariableLockGuard lock;
    if (c.Io().ReadInputs() != 0) {
      c.EnterIoFault();
      return;
    }
    const int32_t result = Judge(RunProgramLogic(c, false));
    // A non-zero result skips WriteOutputs, so the values of a faulted pass are not sent to the
    // drivers.
    if (result != 0) {
      if (!ApplyLogicResult(c, result, false)) return;
    } else if (c.Io().WriteOutputs() != 0) {
      c.EnterIoFault();
    }
    // Retentive: the end-of-scan save and #SramStatus.
    c.UpdateScanWatchdog(c.GetSystemDInt(SystemRow::kWatchdogTime));
  }
  c.SetSystemDInt(SystemRow::kScanCount, c.GetSystemDInt(SystemRow::kScanCount) + 1);
}

// Keeps the I/O exchanged while the program is held: no logic runs and the scan count stays as it
// is. A failed read skips the write.
void BasicControllerActions::BreakPoint(Controller& c) {
  VariableLockGuard lock;
  if (c.Io().ReadInputs() != 0 || c.Io().WriteOutputs() != 0) {
    c.EnterIoFault();
  }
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
      if (!ApplyLogicResult(c, result, false)) return;
    } else if (c.Io().WriteOutputs() != 0) {
      c.EnterIoFault();
    } else {
      // Reached only when logic and outputs both succeeded; a fault state set above must not be
      // replaced by the break point.
      c.SetState(StateId::kBreakPoint);
    }
  }
  c.SetSystemDInt(SystemRow::kScanCount, c.GetSystemDInt(SystemRow::kScanCount) + 1);
}

// ---- Stopping and shut-down -----------------------------------------------------------------------------

void BasicControllerActions::Stopping(Controller& c) {
  StoppingState& stopping = c.Stopping();
  const uint32_t elapsed = c.Now() - stopping.stopStartTime;
  if (stopping.withStopScans != 0 && c.GetSystemDInt(SystemRow::kStopScans) >= 1 &&
      elapsed < kStopScanTimeLimitMs) {
    c.SetSystemBool(SystemRow::kStopPending, true);
    c.UpdateScanTimes(c.PassPeriod());
    if (c.TestScanWatchdogWhileStopping()) return;
    {
      VariableLockGuard lock;
      if (c.Io().ReadInputs() != 0) {
        c.EnterIoFault();
        return;
      }
      const int32_t result = Judge(RunProgramLogic(c, false));
      if (result == 3) {
        // A fault here changes only where the stop ends. The countdown below still runs, so the
        // remaining stop scans are carried out.
        c.SetStopOutcome(c.GetState(StateId::kMajorFault));
      } else if (result == 2) {
        c.SetStopOutcome(c.GetState(StateId::kMinorFault));
      } else if (result != 0) {
        c.Log().ReportError(kModuleRunFileLoading, __LINE__, u"Bad Switch");
        c.SetState(StateId::kLoadError);
        return;
      } else if (c.Io().WriteOutputs() != 0) {
        c.EnterIoFault();
      }
    }
    c.SetSystemDInt(SystemRow::kScanCount, c.GetSystemDInt(SystemRow::kScanCount) + 1);
    c.SetSystemDInt(SystemRow::kStopScans, c.GetSystemDInt(SystemRow::kStopScans) - 1);
  } else {
    c.StopSolver();
    // Drivers that could not be stopped decide where stopping ends, unless a
    // shut-down was asked for.
    if (c.CurrentStateId() == StateId::kMajorFault) c.SetStopOutcome(c.GetState(StateId::kMajorFault));
    // The stop scans counted this value down, so it is put back for the next stop.
    c.SetSystemDInt(SystemRow::kStopScans, stopping.savedStopScans);
    c.SetSystemBool(SystemRow::kStopPending, false);
    // Logic: the light context is told that it stops.
    c.SetSolverActive(0);
    // Must come before nextState is cleared below; the shut-down state learns here whether stop
    // scans were asked for.
    if (stopping.nextState == c.GetState(StateId::kShutDown)) c.ShutDown().fromRunning = stopping.withStopScans;
    // CommHost: told that the program stopped.
    ControllerState* next = stopping.nextState ? stopping.nextState : c.GetState(StateId::kStopped);
    c.SetState(next);
    // Cleared so that a later stop without a target of its own ends in kStopped.
    stopping.nextState = nullptr;
    c.ReportInfo(kModuleRunFileLoading, __LINE__, u"Logic program solver stopped.");
  }
  // Retentive: the save of the stop scan and the header's run flag.
  UpdateRetentiveHeader(c, 0);
}

void BasicControllerActions::ShutDown(Controller& c) {
  // Logic: the program units and the label table are released here.
  c.Io().UnloadDrivers();
  c.SetState(StateId::kTerminate);
}

// Answers 1 for a readable run file of the expected version, else 0. The project name is set as
// soon as the file can be read, even if its version is then refused, while signature_ changes only
// for an accepted file.
int32_t BasicControllerActions::CheckRunFile(Controller& c) {
  RunFileImage image;
  if (!ReadRunFile(&image)) return 0;
  if (app_ != nullptr) app_->SetProjectName(runFilePath_);
  VersionedIpstream reader(image.data(), image.size, kRunFileVersion, kRunFileMagic);
  if (reader.Status() != 0 || reader.Version() != kRunFileVersion) return 0;
  signature_ = ComputeRunFileSignature(image.data(), image.size);
  return 1;
}

}  // namespace control
