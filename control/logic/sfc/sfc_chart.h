// An SFC chart of the control program, as the loader and the scan see it.
//
// The loader opens the next chart slot of the program store for every line of the build list
// ("BUILD.INC" beside the run file), lets the chart load its file, and keeps the line's enable-variable
// id and revision with it. Every scan runs each chart of the table in index order: FirstScan on the
// first scan after a start, Scan on every later one. Results follow the logic's rule: 0 success, 2 minor
// fault, 3 major fault.
//
// The chart engine itself (sequences, steps, transitions and their evolution) is not part of this
// runtime yet: the charts that the default factory makes refuse to load, so a project with charts
// fails its load with a clear error instead of running without them. Tests install a factory of their
// own (SetSfcChartFactory) to make charts with scripted results.
#pragma once

#include <cstdint>
#include <string>

#include "control/base/error_record.h"

namespace control {

class SfcChart {
 public:
  SfcChart() = default;
  virtual ~SfcChart() = default;
  SfcChart(const SfcChart&) = delete;
  SfcChart& operator=(const SfcChart&) = delete;

  // Loads the chart file (a panel path); errors go to the chart's error record.
  virtual void Load(const std::u16string& path);
  // Clears the chart's sequences; it is no longer loaded.
  virtual void Unload() { loaded_ = false; }
  // The per-scan evolution and the first scan after a start.
  virtual int32_t Scan() { return 0; }
  virtual int32_t FirstScan() { return 0; }

  bool IsLoaded() const { return loaded_; }
  const ErrorRecord& GetErrorRecord() const { return error_; }
  ErrorRecord& GetErrorRecord() { return error_; }

  // The enable variable's id and the chart's revision, from the build list.
  uint32_t enableVariableId = 0;
  uint32_t revision = 0;

 protected:
  bool loaded_ = false;
  ErrorRecord error_;
};

// Makes the chart of a new slot; the store owns it and disposes of it with DeleteSfcChart.
using SfcChartFactory = SfcChart* (*)();
// Installs the factory (null: the default one). Returns the previous factory.
SfcChartFactory SetSfcChartFactory(SfcChartFactory factory);
SfcChart* CreateSfcChart();
void DeleteSfcChart(SfcChart* chart);

}  // namespace control
