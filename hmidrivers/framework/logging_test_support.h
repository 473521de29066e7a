// Shared fixture of the trace log tests: a scratch panel, a simulated clock for the stamps and the
// module's log object.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/trace_log.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace hmidrv_logging_test {

// Binary mode keeps line ends exactly as written; a file that cannot be opened gives an empty
// string.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts without overlap: "aa" occurs twice in "aaaa". `what` needs at least one character,
// because the search moves on by its length.
inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class LogFixture : public ::testing::Test {
 protected:
  // Each field of the start time has a different value, so a stamp that swaps two of them shows up
  // in a test.
  void SetUp() override {
    platform::SystemTime start;
    start.year = 2026;
    start.month = 5;
    start.day = 4;
    start.hour = 3;
    start.minute = 2;
    start.second = 1;
    clock_.setWallClock(start);
    platform::setClock(&clock_);
  }
  // The clock is unset here because clock_ is a member and goes away with the fixture; the global
  // pointer must not outlive it.
  void TearDown() override {
    hmidrv::DestroyTraceLog();
    hmidrv::DeleteLogSettingsBinding();
    hmidrv::SetDriverModuleFolder({});
    platform::setClock(nullptr);
  }
  // The file name and location are set once the log object exists. The result must not be used
  // after TearDown, which destroys the log.
  hmidrv::DriverLogFile* makeLog(hmidrv::LogForm form = hmidrv::LogForm::kHtml, int callerKind = 1) {
    hmidrv::DriverLogIdentity id;
    id.shortName = "qzControl";
    id.driverId = 303;
    id.description = "qzControl Driver";
    id.callerKind = callerKind;
    id.callerName = u"qzVantor";
    hmidrv::DriverLogFile* log = hmidrv::CreateTraceLog(form, id);
    hmidrv::SetLogFileName(u"qzControl.log");
    hmidrv::SetLoggingLocation(u"\\");
    return log;
  }
  std::filesystem::path htmlPath() const { return panel_.root() / "qzControl.html"; }
  std::string html() const { return readFile(htmlPath()); }

  qztest::TempPanel panel_;
  platform::SimClock clock_;
};

}  // namespace hmidrv_logging_test
