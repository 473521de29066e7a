// The controller's state actions.
//
// Initial starts the controller's services and enters Loading. Loading
// (Load) reads the run file (beside the program: "<folder above the
// program's folder>\project\qzControl.run", else "\Storage Card
// HPC\qzControl\Project\qzControl.run") whole and builds the program from it:
// the retentive store is opened and its header checked against the run
// file's CRC-32, the section-11 copy kept, the variables, the solver
// configuration, the label table, the retained values, the ladder program,
// the I/O drivers, the project information (and the publisher count), the
// compiled IL image beside the run file (".IL") and the SFC charts that the
// build list ("BUILD.INC") names are loaded in this order; then the
// controller enters Starting (the program ran when its values were saved, or
// "\Flash Storage\init.ctl" asked for it), Ready or LoadError. A marker file
// "DLFailed.txt" (two folders above the run file) holds every load in
// LoadError. Starting (Start) gives the variables their initial values from
// the run file again (not the system variables that show the runtime's own
// state: Controller::KeepRuntimeIndicators), starts the program's function
// blocks, the drivers and the scan watchdog, and enters FirstScan. The
// running side is in scan_actions.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "control/base/error_record.h"
#include "control/controller/controller.h"
#include "control/runfile/controller_sections.h"
#include "control/runfile/run_file_image.h"
#include "platform/thread/thread.h"

namespace control {

class ControlAppBase;
class ProgramStore;
class ProgramStoreHost;
class RetentiveStore;

// The results of one run of the program's logic: the light logic context, the SFC charts (the worst
// result over all charts), MAIN and FBDMAIN. 0 success, 2 minor fault, 3 major fault, any other value
// an internal fault of the controller.
struct LogicResults {
  int32_t light = 0;
  int32_t charts = 0;
  int32_t main = 0;
  int32_t fbd = 0;
};

class BasicControllerActions : public ControllerActions {
 public:
  // The first run file tried: beside the program, as the panel keeps it.
  static std::u16string ProgramRunFilePath();
  // The second, on the storage card.
  static constexpr char16_t kStorageCardRunFile[] = u"\\Storage Card HPC\\qzControl\\Project\\qzControl.run";

  explicit BasicControllerActions(ControlAppBase* app = nullptr);
  // Ends a run-mode store still being read (it is given up).
  ~BasicControllerActions() override;

  void Initial(Controller& controller) override;
  void Load(Controller& controller) override;
  void RmsLoad(Controller& controller) override;
  void Start(Controller& controller) override;
  void FirstScan(Controller& controller) override;
  void Scan(Controller& controller) override;
  void BreakPoint(Controller& controller) override;
  void SingleScan(Controller& controller) override;
  void Stopping(Controller& controller) override;
  void ShutDown(Controller& controller) override;
  // Tells the communication host that the main loop ended.
  void Finish(Controller& controller) override;
  int32_t CheckRunFile(Controller& controller) override;
  int32_t UpdateRetentiveHeader(Controller& controller, uint32_t flag) override;
  bool SwitchToReloadedProgram(Controller& controller) override;
  // Runs the edit that waits in the logic engine's run-mode edit slot (13 without one).
  int32_t ApplyRunModeEdit(Controller& controller, uint32_t solverActive) override;

  uint32_t ForceCold(Controller& controller) override { return forceCold_; }

  // Replaces the first run file tried (a host path; empty: the program's).
  void SetProgramRunFile(std::u16string hostPath) { programRunFile_ = std::move(hostPath); }
  // How the load opens the retentive store (default: RetentiveStore::Open); its answer is the store's
  // status code, 0 when it opened.
  using RetentiveOpener = std::function<int32_t(RetentiveStore& store)>;
  void SetRetentiveOpener(RetentiveOpener opener) { retentiveOpener_ = std::move(opener); }

  // Paths derived from the run file's path (host or panel text; both separators count).
  static std::u16string IlImagePath(std::u16string_view runFile);
  static std::u16string BuildListPrefix(std::u16string_view runFile);
  static std::u16string DownloadMarkerPath(std::u16string_view runFile);
  // The host path of a run-file-derived path: a host path as it is, a panel path (starting with a
  // backslash) resolved under the panel root.
  static std::filesystem::path HostPathOf(const std::u16string& text);

  // ---- Run-mode store (rms_actions.cpp) ----
  // True while a reload thread exists (reading, or waiting for its switch).
  bool IsReloading() const;
  // Waits until the reload thread has ended, carrying out the commands it queues meanwhile (its switch),
  // or gives it up first (`giveUp`: it ends at its next step without switching). Main thread.
  void EndReload(Controller& controller, bool giveUp);
  // The reload thread's priority (the lowest normal level).
  static constexpr platform::NormalPriority kReloadPriority = platform::NormalPriority::kLowest;
  // Retired variables of a switch that still wait for the IPC clients to leave the table.
  bool IsReleasePending() const { return releasePending_; }

  const ErrorRecord& LoadError() const { return loadError_; }
  const RunFileSignature& Signature() const { return signature_; }
  // The run file in use (the last path tried).
  const std::u16string& RunFilePath() const { return runFilePath_; }
  // What outlives a load: the retained values were found unusable; the project information of the
  // last load. (The forces flag of the retentive header is on the scan side.)
  uint32_t RetentiveLost() const { return retentiveLost_; }
  const ProjectInfo& GetProjectInfo() const { return projectInfo_; }

 protected:
  // Runs the program's logic once, in first-scan or in scan form (scan_actions.cpp).
  virtual LogicResults RunProgramLogic(Controller& controller, bool firstScan);
  // The application's parts; null when the runtime runs without them.
  ControlAppBase* App() const { return app_; }
  RetentiveStore* Retentive() const;
  ProgramStoreHost* Programs() const;

  // ---- Scan side (scan_actions.cpp) -----------------------------------------------------------------
  // The parts of the logic whose ends a timed scan marks for the timing variables: RunProgramLogic
  // marks the end of the light context's run and the end of the charts. Outside a timed scan (first,
  // single and stop scans) a mark does nothing. A part left unmarked counts as taking no time.
  enum class LogicPart : int32_t { kLight = 1, kCharts = 2 };
  void MarkLogicPart(Controller& controller, LogicPart part);
  // The end-of-scan save of the retentive store; without a store #FaultCode 16 (when no other code is
  // set) and #Status bits 0x2020. The caller holds the variable lock or takes none.
  void SaveRetentive(Controller& controller);
  // The end of stopping: the solver stops and the controller enters where stopping ends.
  void EndStopping(Controller& controller);
  // The record of the first and single scans' internal faults (module 1002: 100 a logic result
  // that is neither 0, 2 nor 3; 119 a single-scan request that is neither 0 nor 1).
  const ErrorRecord& ScanError() const { return scanError_; }
  // The forces-enabled flag as the retentive header last recorded it (the load sets it from the
  // header; the scan keeps it current).
  uint32_t ForcesSaved() const { return forcesSaved_; }
  void SetForcesSaved(uint32_t flag) { forcesSaved_ = flag; }

  ErrorRecord scanError_;
  uint32_t forcesSaved_ = 0;
  // The timed scan's marks: whether a scan is being timed, the tick of the last mark and the next
  // span to be written.
  bool timingScan_ = false;
  uint32_t spanMark_ = 0;
  int32_t nextSpan_ = 0;

 private:
  // Reads the run file: true with the image, false when neither path holds one.
  bool ReadRunFile(RunFileImage* image);
  void FailLoad(Controller& controller);
  void StopLoad(Controller& controller);
  // The load's steps from the retentive store on (called with the database blocked); false when the
  // load failed or stopped (the state is then set).
  struct LoadContext;
  bool LoadProgramFromImage(Controller& controller, LoadContext& load);
  // The steps under the variable lock: false with loadError_ set.
  bool LoadSections(Controller& controller, LoadContext& load);
  bool LoadCharts(Controller& controller);
  // The SFC charts of the build list beside `runFile` into `program` (nothing without a list).
  static bool LoadChartsOf(ProgramStore& program, const std::u16string& runFile, ErrorRecord* error);
  // The end of a load that read the whole program.
  void FinishLoad(Controller& controller, LoadContext& load);
  // The outcome of a scan's logic results; false when it left the state alone
  // (an internal fault).
  bool ApplyLogicResult(Controller& controller, int32_t result, bool firstScan);

  // ---- Run-mode store (rms_actions.cpp) ----
  struct ReloadState;
  // The reload thread's work: the new program into the incoming store; true when it was switched in.
  bool ReloadRunFile(Controller& controller);
  bool ReloadSections(Controller& controller, RunFileImage& image);
  // Gives the incoming program up: the old program runs on, the request is over (event 189, #Status
  // 0x8080).
  void FailReload(Controller& controller);
  // Once no IPC client is inside the variable table: the notify lists are bound again and the variables
  // that the switch left behind are destroyed. False when clients were inside (tried again later).
  bool ReleaseRetired(Controller& controller);

  ControlAppBase* app_;
  ErrorRecord loadError_;
  RunFileSignature signature_;
  std::u16string runFilePath_;
  std::u16string programRunFile_;
  RetentiveOpener retentiveOpener_;
  uint32_t retentiveLost_ = 0;
  uint32_t forceCold_ = 0;
  ProjectInfo projectInfo_;
  std::unique_ptr<ReloadState> reload_;
  bool releasePending_ = false;
};

}  // namespace control
