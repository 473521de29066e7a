// Runs a control program without the controller: a variable database with its system variables, one
// program store, and the scan of the logic (ladder first-scan or every-scan entry, then MAIN, then FBDMAIN).
//
//   LogicHarness h;
//   if (!h.Load("project/qzControl.run")) std::puts(h.ErrorText().c_str());
//   for (int i = 0; i < 5; ++i) { h.Scan(); std::puts(h.Format({"Motor", "Count"}).c_str()); }
//
// Loading follows the controller's order: system variables, the variable section (2), the label table
// (3), the ladder section (4), the ".IL" image when there is one, the SFC charts of the build list
// ("BUILD.INC" beside the run file, when there is one), and last the label-table check (an unplaced
// label fails with 1008 / 190). The first error stops the load and is kept in Error().
//
// A scan runs the ladder program, then every chart (FirstScan on the first scan, Scan afterwards; all
// charts run, the worst result counts: 3, then 2, then any other), then MAIN and FBDMAIN.
//
// One harness at a time per process: the compiler, the interpreter services and the program-store host
// are process-wide.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/base/error_record.h"
#include "control/base/event_log.h"
#include "control/base/heaps.h"

namespace control {

class CallEntryHost;
class ProgramStore;
class ProgramStoreHost;
class Variable;
class VariableDatabase;

class LogicHarness {
 public:
  // `calls` serves the function-block calls of the program (null: the program may have none).
  explicit LogicHarness(CallEntryHost* calls = nullptr);
  ~LogicHarness();
  LogicHarness(const LogicHarness&) = delete;
  LogicHarness& operator=(const LogicHarness&) = delete;

  // Loads a run file, the IL image and the charts: `ilFile` empty looks for "qzControl.IL" beside the
  // run file (no such file: no IL program). False with Error() set on the first failure.
  bool Load(const std::string& runFile, const std::string& ilFile = "");
  // The same from bytes (ilImage null: no IL program). `chartFolder` (a host folder) holds the build list
  // and the chart files; empty: no charts.
  bool LoadImages(const std::vector<uint8_t>& runFile, const std::vector<uint8_t>* ilImage,
                  const std::string& chartFolder = "");

  // One scan; answers the first non-zero result of the logic runs (0 when every run ended normally).
  uint32_t Scan();
  uint32_t ScanCount() const { return scans_; }
  // The combined result of the charts in the last scan.
  int32_t ChartResult() const { return chartResult_; }

  // A variable by name (case-insensitive), null when there is none.
  Variable* Find(const std::string& name);
  // "name=value" for each name, separated by blanks; arrays as [a,b,...]; "name=?" when unknown.
  std::string Format(const std::vector<std::string>& names);
  static std::string ValueText(Variable* v);

  const ErrorRecord& Error() const { return error_; }
  // "module/code (text) arguments a, b" of the error.
  std::string ErrorText() const;
  VariableDatabase& Database();
  ProgramStore& Store();
  EventLog& Log() { return log_; }

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  ErrorRecord error_;
  EventLog log_;
  uint32_t scans_ = 0;
  int32_t chartResult_ = 0;
};

}  // namespace control
