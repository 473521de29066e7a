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

RetentiveStore* BasicControllerActions::Retentive() const {
  return app_ != nullptr ? app_->GetRetentiveStore() : nullptr;
}

ProgramStoreHost* BasicControllerActions::Programs() const {
  return app_ != nullptr ? app_->GetProgramStoreHost() : nullptr;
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

}  // namespace control
