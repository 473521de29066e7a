#include "control/core/controller/basic_actions.h"

#include "control/core/controller/control_app.h"
#include "control/core/event_log.h"
#include "control/core/locks.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/performance_variables.h"
#include "control/variables/status_word.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace control {
namespace {

constexpr uint32_t kStopScanTimeLimitMs = 10000;
// Error codes of the load (module kModuleRunFileLoading).
constexpr int32_t kErrorVariableSection = 105;
// The string resource of a failed load.
constexpr uint32_t kResourceFileParseError = 104;
constexpr uint32_t kResourceRunModeStoreFailed = 189;

}  // namespace

std::u16string BasicControllerActions::ProgramRunFilePath() {
  const std::filesystem::path file = platform::executableFolder().parent_path() / "project" / "qzControl.run";
  return platform::fromUtf8(file.string());
}

bool BasicControllerActions::ReadRunFile(RunFileImage* image) {
  runFilePath_ = programRunFile_.empty() ? ProgramRunFilePath() : programRunFile_;
  if (LoadRunFileImage(platform::HostPath(platform::toUtf8(runFilePath_)), image)) return true;
  runFilePath_ = kStorageCardRunFile;
  return LoadRunFileImage(runFilePath_, image);
}

// ---- Initial and Loading ------------------------------------------------------------------------------

void BasicControllerActions::Initial(Controller& c) {
  // CommHost: the communication host starts here.
  c.BuildVersionWord();
  c.Loading().reload = 1;
  c.SetState(StateId::kLoading);
}

void BasicControllerActions::StopLoad(Controller& c) {
  c.SetState(StateId::kLoadError);
  c.Database().UnblockAccess();
}

void BasicControllerActions::FailLoad(Controller& c) {
  c.SetState(StateId::kLoadError);
  c.Database().UnblockAccess();
  c.SetSystemDInt(SystemRow::kPlatform, 64);
  c.Loading().ApplyStatus();
  const std::u16string text = loadError_.Message();
  c.Log().ReportErrorId(loadError_.module, loadError_.line, kResourceFileParseError, platform::FormatArg(text));
}

void BasicControllerActions::Load(Controller& c) {
  VariableDatabase& db = c.Database();
  c.SetSolverActive(0);
  db.BlockAccess();
  {
    IpcRequestLock::LoadGuard guard(GetIpcRequestLock());
    c.Io().UnloadDrivers();
    // Logic: the current program is cleared here.
    db.Clear();
    ReleaseRetiredVariables(db);
    loadError_.Clear();
    db.CreateSystemVariables();
  }
  c.Loading().ApplyStatus();

  RunFileImage image;
  const bool found = ReadRunFile(&image);
  if (app_ != nullptr) app_->SetProjectName(runFilePath_);
  if (!found) return StopLoad(c);
  VersionedIpstream reader(image.data(), image.size, kRunFileVersion, kRunFileMagic);
  if (reader.Status() != 0 || reader.Version() != kRunFileVersion) return StopLoad(c);
  signature_ = ComputeRunFileSignature(image.data(), image.size);

  {
    VariableLockGuard lock;
    if (reader.SeekSection(kSectionVariables) != 0) {
      loadError_.Set(kModuleRunFileLoading, __LINE__, kErrorVariableSection);
      return FailLoad(c);
    }
    LoadSymbolTable(db, reader, 1);
    if (db.GetErrorRecord().IsSet()) {
      loadError_ = db.GetErrorRecord();
      return FailLoad(c);
    }
    // Logic: labels and the ladder program are loaded here, before the drivers.
    if (!c.Io().LoadDrivers(reader, &loadError_)) return FailLoad(c);
  }
  c.Loading().ApplyStatus();
  // Logic: the compiled image and the charts are loaded here.
  // Retentive: a program that was running when its values were saved would
  // start at once (Starting); without retained values it waits in Ready.
  c.SetState(StateId::kReady);
  db.ClearStatusBits(0xFFFFFFFFu);
  if (db.AreForcesEnabled()) db.SetStatusBits(StatusBits::kForcesEnabled);
  if (c.StartMode() != 0) db.SetStatusBits(0x20000);
  c.SetSystemDInt(SystemRow::kPlatform, 64);
  BindPerformanceVariables(db);
  db.UnblockAccess();
  c.ReportInfo(kModuleRunFileLoading, __LINE__, u"Logic program loaded.");
}

void BasicControllerActions::RmsLoad(Controller& c) {
  // RMS: no program can be built beside the running one yet.
  if (app_ != nullptr) app_->SetRmsSwitchActive(0);
  c.Log().ReportErrorId(kModuleRunFileLoading, __LINE__, kResourceRunModeStoreFailed, platform::FormatArg(u""));
  c.SetState(StateId::kLoadError);
}

// ---- Starting and the scans ----------------------------------------------------------------------------

void BasicControllerActions::Start(Controller& c) {
  UpdateRetentiveHeader(c, 1);
  // CommHost: told that the program starts.
  if (c.StartMode() != 0) {
    c.Database().SetStatusBits(0x20000);
  } else {
    c.Database().ClearStatusBits(0x20000);
  }
  c.Io().InitializeDrivers(c.StartMode());
  // Logic: the light context is prepared for running here.
  c.SetSolverActive(1);
  if (c.Io().StartDrivers() != 0) {
    c.EnterIoFault();
    return;
  }
  c.ResetScanStatistics();
  c.StartScanWatchdog();
  c.ReportInfo(kModuleRunFileLoading, __LINE__, u"Starting logic program solver.");
  c.SetState(StateId::kFirstScan);
}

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

void BasicControllerActions::FirstScan(Controller& c) {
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
    const int32_t result = RunLogic(c, true);
    if (result != 0) {
      if (!ApplyLogicResult(c, result, true)) return;
    } else if (c.Io().WriteOutputs() != 0) {
      c.EnterIoFault();
    } else if (c.SingleScanRequested() == 1) {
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
    uint32_t period = dt * 100u / static_cast<uint32_t>(percent);
    period = period < 2 ? 2 : (period > 32867 ? 32867 : period);
    c.SetComputedPeriod(period);
    c.SetEffectiveTargetScan(period);
  }
}

void BasicControllerActions::Scan(Controller& c) {
  c.UpdateScanTimes(c.PassPeriod());
  if (c.TestScanWatchdog()) return;
  {
    VariableLockGuard lock;
    if (c.Io().ReadInputs() != 0) {
      c.EnterIoFault();
      return;
    }
    const int32_t result = RunLogic(c, false);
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
    const int32_t result = RunLogic(c, false);
    if (result != 0) {
      if (!ApplyLogicResult(c, result, false)) return;
    } else if (c.Io().WriteOutputs() != 0) {
      c.EnterIoFault();
    } else {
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
      const int32_t result = RunLogic(c, false);
      if (result == 3) {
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
    c.SetSystemDInt(SystemRow::kStopScans, stopping.savedStopScans);
    c.SetSystemBool(SystemRow::kStopPending, false);
    // Logic: the light context is told that it stops.
    c.SetSolverActive(0);
    if (stopping.nextState == c.GetState(StateId::kShutDown)) c.ShutDown().fromRunning = stopping.withStopScans;
    // CommHost: told that the program stopped.
    ControllerState* next = stopping.nextState ? stopping.nextState : c.GetState(StateId::kStopped);
    c.SetState(next);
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
