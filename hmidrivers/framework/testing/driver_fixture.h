// The fixture of the driver object's tests: a scratch panel for the driver log, a simulated clock, a
// simulated device and the module's HTML log, plus readers of the log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/testing/test_host.h"
#include "hmidrivers/framework/testing/test_io.h"
#include "hmidrivers/framework/testing/test_scheduler.h"
#include "hmidrivers/framework/trace_log.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace hmidrv_driver_testing {

// Counts matches that do not overlap, because the search resumes after the whole match: "aa" in
// "aaaa" gives 2, not 3. `what` must not be empty, or the position would never move on.
inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class DriverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hmidrv::ResetModuleState();
    hmidrv::testing::TestScheduler::SetRunLength(8);
    clock_.setTickCount(100000);
    platform::setClock(&clock_);
    hmidrv::DriverLogIdentity id;
    id.shortName = "qzTest";
    id.driverId = 303;
    id.callerKind = 2;
    id.callerName = u"qzVantor";
    hmidrv::CreateTraceLog(hmidrv::LogForm::kHtml, id);
    // The name is set with .log, yet Log() reads the HTML form back from qzControl.html.
    hmidrv::SetLogFileName(u"qzControl.log");
    hmidrv::SetLoggingLocation(u"\\");
  }
  void TearDown() override {
    // The host goes first: its destructor may have to advance the simulated clock to end the
    // update thread, so the clock must still be installed. The clock is taken out last.
    host_.reset();
    hmidrv::ResetModuleState();
    hmidrv::SetFileLogging(0);
    hmidrv::DestroyTraceLog();
    hmidrv::testing::TestScheduler::SetRunLength(8);
    platform::setClock(nullptr);
  }

  // Makes the host over `devices` and `points` and starts the driver.
  hmidrv::testing::TestHost& Start(std::vector<hmidrv::testing::TestDeviceSpec> devices,
                                   std::vector<hmidrv::testing::TestPointSpec> points, bool threads = true,
                                   int32_t callerFlag = 0) {
    // On a second Start in one test the old host is destroyed by this assignment, which shuts its
    // driver down and resets the module state before the new driver is made. A failed start is
    // only recorded by EXPECT_TRUE; the host is returned all the same.
    host_ = std::make_unique<hmidrv::testing::TestHost>(std::move(devices), std::move(points));
    host_->SetSim(&clock_);
    EXPECT_TRUE(host_->Start(callerFlag, u"", threads));
    return *host_;
  }

  // `count` points W0.. on device "PLC1" with ids 1.. .
  static std::vector<hmidrv::testing::TestPointSpec> Points(int count, const std::u16string& device = u"PLC1",
                                                            int firstId = 1, int firstWord = 0) {
    // Ids and word numbers rise together: Points(3, u"PLC1", 10, 4) gives ids 10, 11, 12 at W4,
    // W5, W6.
    std::vector<hmidrv::testing::TestPointSpec> points;
    for (int i = 0; i < count; ++i) {
      hmidrv::testing::TestPointSpec p;
      p.pointId = firstId + i;
      p.device = device;
      p.address = u"W" + Text16(firstWord + i);
      points.push_back(p);
    }
    return points;
  }
  static std::u16string Text16(int n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  }
  static hmidrv::testing::TestDeviceSpec Device(const std::u16string& name, int32_t period = 100,
                                                int16_t conditionalScan = 0) {
    hmidrv::testing::TestDeviceSpec d;
    d.name = name;
    d.parameters = name + u"/params";
    d.period = period;
    d.conditionalScan = conditionalScan;
    return d;
  }
  // Little-endian 16-bit words.
  static std::vector<uint8_t> Words(std::initializer_list<int16_t> words) {
    std::vector<uint8_t> bytes;
    for (int16_t w : words) {
      // The low byte goes first: 258 becomes 02 01, and -2 becomes FE FF.
      bytes.push_back(static_cast<uint8_t>(w & 0xFF));
      bytes.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
    }
    return bytes;
  }

  // The driver log as written so far.
  std::string Log() const {
    // A log that does not exist yet reads as an empty string.
    std::ifstream in(panel_.root() / "qzControl.html", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Members are destroyed in reverse order, so host_ goes before the clock and the device that it
  // and its I/O object point to.
  qztest::TempPanel panel_;
  platform::SimClock clock_;
  hmidrv::testing::SimDevice device_;
  std::unique_ptr<hmidrv::testing::TestHost> host_;
};

}  // namespace hmidrv_driver_testing
