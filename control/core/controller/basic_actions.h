// The controller's state actions as far as the runtime has them today.
//
// Loading reads the run file (beside the program: "<folder above the
// program's folder>\project\qzControl.run", else "\Storage Card
// HPC\qzControl\Project\qzControl.run"), builds the system variables and the
// variable table from its variable section and binds the performance
// variables; a program then waits in Ready for a start. Starting starts the
// drivers and the scan watchdog; the scans exchange the I/O and count
// #ScanCount; stopping runs its stop scans and stops the solver; the
// shut-down unloads the drivers.
//
// The places where the logic program, the retentive store, the communication
// host and the run-mode store take part are marked "Logic:", "Retentive:",
// "CommHost:" and "RMS:"; each is a virtual step that a fuller set of actions
// overrides.
#pragma once

#include <cstdint>
#include <string>

#include "control/core/controller/controller.h"
#include "control/core/error_record.h"
#include "control/runfile/run_file_image.h"

namespace control {

class ControlAppBase;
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

  explicit BasicControllerActions(ControlAppBase* app = nullptr) : app_(app) {}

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
  int32_t CheckRunFile(Controller& controller) override;
  int32_t UpdateRetentiveHeader(Controller& controller, uint32_t flag) override { return 0; }

  // Replaces the first run file tried (a host path; empty: the program's).
  void SetProgramRunFile(std::u16string hostPath) { programRunFile_ = std::move(hostPath); }

  const ErrorRecord& LoadError() const { return loadError_; }
  const RunFileSignature& Signature() const { return signature_; }
  // The run file in use (the last path tried).
  const std::u16string& RunFilePath() const { return runFilePath_; }

 protected:
  // Runs the program's logic once, in first-scan or in scan form (scan_actions.cpp).
  virtual LogicResults RunProgramLogic(Controller& controller, bool firstScan);
  // The application's parts; null when the runtime runs without them.
  ControlAppBase* App() const { return app_; }
  RetentiveStore* Retentive() const;
  ProgramStoreHost* Programs() const;

  // ---- Scan side (scan_actions.cpp) -----------------------------------------------------------------

 private:
  // Reads the run file: true with the image, false when neither path holds one.
  bool ReadRunFile(RunFileImage* image);
  void FailLoad(Controller& controller);
  void StopLoad(Controller& controller);
  // The outcome of a scan's logic results; false when it left the state alone
  // (an internal fault).
  bool ApplyLogicResult(Controller& controller, int32_t result, bool firstScan);

  ControlAppBase* app_;
  ErrorRecord loadError_;
  RunFileSignature signature_;
  std::u16string runFilePath_;
  std::u16string programRunFile_;
};

}  // namespace control
