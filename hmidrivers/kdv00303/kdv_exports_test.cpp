// The plug-in's exports as the HMI's driver host calls them: the set-up sequence and its failures, the
// write export's checks and traces, the update export's first call and thread, and shutdown. The module
// file is linked into this program; the settings library comes from the build's bin folder and the
// controller is a fake behind the link's IPC calls.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/scheduler.h"
#include "hmidrivers/framework/trace_log.h"
#include "hmidrivers/kdv00303/kdv_connection.h"
#include "hmidrivers/kdv00303/kdv_exports.h"
#include "hmidrivers/kdv00303/kdv_link_test_support.h"
#include "platform/module/module.h"
#include "platform/testing/test_support.h"

namespace kdv_exports_test {

using kdv_link_testing::FakeLinkController;

// Runs the exports in-process against a fake controller. Each test starts from reset module state,
// an empty log and a freshly written settings file, with one device (PLC) and one point (id 1 on
// SPEED). A test calls SetUpDriver(), Build() and Update() in that order, as far as it needs, and
// judges the result by return values, module state and the text of the log file.
class ExportsTest : public ::testing::Test {
 protected:
  // One panel for the whole suite: the settings library keeps the panel root it first saw while it stays
  // mapped, so every test finds its settings file in the same place.
  static void SetUpTestSuite() { panel_ = new qztest::TempPanel(); }
  static void TearDownTestSuite() {
    delete panel_;
    panel_ = nullptr;
  }

  void SetUp() override {
    // As freshly loaded, with no log from an earlier test.
    hmidrv::ResetModuleState();
    // The old trace log is destroyed before its file is removed, and the new one is created after
    // that, so Log() returns only what the current test wrote.
    hmidrv::DeleteLogSettingsBinding();
    hmidrv::DestroyTraceLog();
    std::filesystem::remove(panel_->root() / "qzControl.html");
    hmidrv::CreateTraceLog(hmidrv::LogForm::kHtml);
    // Set-up looks for the settings library in this folder; a test makes set-up fail by pointing
    // it elsewhere.
    hmidrv::SetDriverModuleFolder(qztest::binDir());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before an export reads it.
    std::ofstream(panel_->root() / "Drvdiag.ini", std::ios::binary)
        << "[DDM00303]\r\nInit Log Enabled=True\r\nInit Log Filter=255\r\nRuntime Log Enabled=True\r\n"
           "Runtime Log Filter=255\r\n";
    fake_.InstallNotify();
    // The fake knows SPEED under id 3, the key used for its value below and later by Change(3,
    // 42). The point record names the variable and the device by text, so these names must stay in
    // step.
    fake_.variables[u"SPEED"] = {3, kIpcTypeDInt, 1, 0};
    fake_.values[3] = 10;
    devices_.push_back({u"PLC", u"PLC/fast", 0, 100, 1, 303, 0, 0});
    points_.push_back({1, u"PLC", u"SPEED", 0, hmidrv::kDataTypeAnalog, 0});
  }
  void TearDown() override {
    // Shutdown succeeds without a driver too, so this call fits tests that never got as far as
    // initialisation.
    DriverShutdown32();
    hmidrv::ResetModuleState();
    hmidrv::DeleteLogSettingsBinding();
    hmidrv::SetFileLogging(0);
    hmidrv::DestroyTraceLog();
    hmidrv::CreateTraceLog(hmidrv::LogForm::kHtml);
    hmidrv::SetDriverModuleFolder({});
    // The fake is a member and is destroyed only after TearDown, so it still exists while leftover
    // connections are deleted.
    kdv::DeleteAllConnections();
  }

  // The host's set-up sequence up to the driver's initialisation.
  int32_t SetUpDriver(int32_t callerFlag = 0) {
    // A failed set-up gives the same 0 as a failed initialisation, so a caller's check for 1
    // covers both.
    if (DDKSetup32(u"\\Drvdiag.ini", callerFlag) == 0) return 0;
    DriverSetCallerHandle(0);
    DriverSetLoggingLocation(u"\\");
    return DriverInit32(u"abc");
  }
  int32_t Build() {
    return DriverBuildCache32(static_cast<int32_t>(devices_.size()), devices_.data(),
                              static_cast<int32_t>(points_.size()), points_.data());
  }
  int32_t Update() {
    // Refilled with 0 before every call, so a -1 found afterwards was written by that call and is
    // not left from an earlier one. The list has one entry more than the capacity of 64 passed
    // below.
    texts_.assign(65, 0);
    return DriverUpdate32(0, records_, texts_.data(), 64, pool_, 1024);
  }
  // Reads the whole file anew at each call, so a string taken earlier lacks later messages. A file
  // that cannot be opened gives an empty string.
  std::string Log() const {
    std::ifstream in(panel_->root() / "qzControl.html", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Logged(const std::string& what) const { return Log().find(what) != std::string::npos; }

  static qztest::TempPanel* panel_;
  FakeLinkController fake_;
  std::vector<hmidrv::DriverDeviceRecord> devices_;
  std::vector<hmidrv::DriverPointRecord> points_;
  // The sizes of this array and of pool_ must not fall below the 64 and 1024 that Update() passes
  // as capacities.
  hmidrv::DriverValueRecord records_[64];
  std::vector<int32_t> texts_;
  char16_t pool_[1024];
};

qztest::TempPanel* ExportsTest::panel_ = nullptr;

TEST_F(ExportsTest, BeforeInitialisationEveryExportIsHarmless) {
  EXPECT_EQ(DriverSupport32(), 1u);
  EXPECT_EQ(Update(), 0);
  EXPECT_EQ(DriverSetScan32(u"PLC"), 0);
  EXPECT_EQ(DriverResetScan32(u"PLC"), 0);
  // Value and function code are the kind a later test sees queued, so here it is the absence of a
  // driver that the write has to survive.
  double value = 1.0;
  DriverWriteNewData32(u"PLC", u"SPEED", &value, hmidrv::XJ_REGISTER_WRITE, 0, 1);
  EXPECT_EQ(DriverIOReset32(), 0);
  DriverSetPointScan32(1, 2);
  DriverResetPointScan32(1, 2);
  EXPECT_EQ(DriverShutdown32(), 1);
  EXPECT_EQ(DriverBuildCache32(0, nullptr, 0, nullptr), 0);
}

TEST_F(ExportsTest, TheCallerFlagSetsKindAndName) {
  // Flag 0 is the special case: it gives kind 2 and the name qzVantor. The other flags tried
  // become the kind unchanged, with an empty name.
  const struct {
    int32_t flag;
    int32_t kind;
    std::u16string name;
  } cases[] = {{0, 2, u"qzVantor"}, {1, 1, u""}, {7, 7, u""}};
  for (const auto& c : cases) {
    // Needed in every round, because a set-up on top of a finished one changes nothing and would
    // leave the previous case's kind in place.
    hmidrv::ResetModuleState();
    hmidrv::DeleteLogSettingsBinding();
    ASSERT_EQ(DDKSetup32(u"\\Drvdiag.ini", c.flag), 1);
    EXPECT_EQ(hmidrv::module().callerKind, c.kind);
    EXPECT_EQ(hmidrv::module().callerName, c.name);
    EXPECT_EQ(hmidrv::module().driverNumber, 303);
    EXPECT_EQ(hmidrv::DriverNameOrUndefined(), "qzControl");
    // A second set-up succeeds and changes nothing else.
    EXPECT_EQ(DDKSetup32(u"\\NoSuchFile.ini", c.flag), 1);
    EXPECT_TRUE(hmidrv::HasLogSettingsBinding());
  }
}

TEST_F(ExportsTest, SetupFailsWithoutItsSettingsAndInitialisationThenRefuses) {
  // Moving the module folder is the only fault introduced; the settings file itself is present.
  hmidrv::SetDriverModuleFolder(panel_->root());  // no settings library there
  EXPECT_EQ(DDKSetup32(u"\\Drvdiag.ini", 0), 0);
  DriverSetLoggingLocation(u"\\");
  EXPECT_EQ(DriverInit32(u""), 0);
  EXPECT_EQ(hmidrv::module().driver, nullptr);
  EXPECT_FALSE(hmidrv::HasLogSettingsBinding());
  // The first refusal must not count as an initialisation, so the second call is refused as well
  // and there is still no driver.
  EXPECT_EQ(DriverInit32(u""), 0);  // still not set up
  EXPECT_EQ(DriverBuildCache32(static_cast<int32_t>(devices_.size()), devices_.data(),
                               static_cast<int32_t>(points_.size()), points_.data()),
            0);
  const std::string log = Log();
  EXPECT_NE(log.find("Error: DDK Initialization incomplete."), std::string::npos) << log;
  EXPECT_NE(log.find("Error: Cache not built because Driver Initialization failed."), std::string::npos);
}

TEST_F(ExportsTest, InitialisationWritesTheBannerAndRefusesASecondTime) {
  ASSERT_EQ(SetUpDriver(), 1) << Log();
  ASSERT_NE(hmidrv::module().driver, nullptr);
  EXPECT_EQ(hmidrv::module().packetMode, 1);
  // The refused second call must leave the running driver alone: the shutdown below still finds it
  // and logs its completion.
  EXPECT_EQ(DriverInit32(u"abc"), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("Starting Driver qzControl"), std::string::npos) << log;
  EXPECT_NE(log.find("Description: qzControl Driver"), std::string::npos);
  EXPECT_NE(log.find("This driver uses DDK Varnoth Tree Version: 3.00.0.057"), std::string::npos);
  EXPECT_NE(log.find("Driver Parameters: (abc)"), std::string::npos);
  EXPECT_NE(log.find("Error:Initialization already completed."), std::string::npos);
  EXPECT_NE(log.find("Hint: If qzVantor was not shutdown properly you may have to restart Windows"),
            std::string::npos);
  EXPECT_EQ(DriverShutdown32(), 1);
  EXPECT_EQ(hmidrv::module().driver, nullptr);
  EXPECT_TRUE(Logged("Driver shutdown completed."));
}

TEST_F(ExportsTest, WritesAreCheckedTracedAndQueued) {
  ASSERT_EQ(SetUpDriver(), 1);
  ASSERT_EQ(Build(), 1);
  hmidrv::TScheduler* scheduler = hmidrv::module().driver->scheduler();

  // Function code 3 is none of the three write codes, so the request must be cancelled with a
  // trace and nothing queued.
  int32_t dummy = 1;
  DriverWriteNewData32(u"PLC", u"SPEED", &dummy, 3, 0, 1);
  EXPECT_FALSE(scheduler->IsAnyWritePending());
  std::string log = Log();
  EXPECT_NE(log.find("Function other then XJ_COIL_WRITE, XJ_REGISTER_WRITE or XJ_STRING_WRITE was send to "
                     "DriverWriteNewData()"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Function number received is: (3)"), std::string::npos);
  EXPECT_NE(log.find("Request cancelled."), std::string::npos);

  // A correct function code with no value must not be queued either.
  DriverWriteNewData32(u"PLC", u"SPEED", nullptr, hmidrv::XJ_REGISTER_WRITE, 0, 1);
  EXPECT_FALSE(scheduler->IsAnyWritePending());

  // 3.0e9 is above 2147483647, the largest 32-bit signed number, so the trace cannot show it as a
  // long. The write is queued all the same. No update has started the thread yet, so it stays
  // pending for the check.
  const double big = 3.0e9;
  DriverWriteNewData32(u"PLC", u"SPEED", &big, hmidrv::XJ_REGISTER_WRITE, 0, 1);
  EXPECT_TRUE(scheduler->IsAnyWritePending());
  log = Log();
  EXPECT_NE(log.find("Value (as long): (Out Of Range)"), std::string::npos) << log;
  EXPECT_NE(log.find("Point ID: (1)"), std::string::npos);
  // A coil value is passed as one signed byte. The queue already holds the write above, so only
  // the trace can tell whether this one was read correctly.
  const int8_t on = -1;
  DriverWriteNewData32(u"PLC", u"SPEED", &on, hmidrv::XJ_COIL_WRITE, 0, 1);
  EXPECT_TRUE(Logged("Value: (-1)"));
}

TEST_F(ExportsTest, TheFirstUpdateStartsTheThreadAndLaterOnesDeliver) {
  ASSERT_EQ(SetUpDriver(), 1);
  ASSERT_EQ(Build(), 1);
  // The first update delivers no records; it leaves -1 at the head of the text list and switches
  // the module to multi-threaded mode.
  EXPECT_EQ(Update(), 0);
  EXPECT_EQ(texts_[0], -1);
  EXPECT_EQ(hmidrv::module().threadMode.load(), static_cast<int32_t>(hmidrv::ThreadMode::kMultiThreaded));
  fake_.Change(3, 42);
  bool seen = false;
  // The change arrives through the driver's own thread, so the test polls: 250 rounds of 20 ms
  // give it about 5 seconds. A record with the starting value 10 does not end the loop.
  for (int i = 0; i < 250 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int32_t n = Update();
    for (int32_t k = 0; k < n; ++k) seen = seen || (records_[k].pointId == 1 && records_[k].Number() == 42.0);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(DriverSetScan32(u"PLC"), 1);
  EXPECT_EQ(DriverResetScan32(u"PLC"), 1);
  // Shutdown is called with the thread started and must still leave no driver behind.
  EXPECT_EQ(DriverShutdown32(), 1);
  EXPECT_EQ(hmidrv::module().driver, nullptr);
}

TEST_F(ExportsTest, LogSettingsRoundTrip) {
  DriverSetLogSettings(5, 1, 1);
  // Starting at -1, a value no setting here takes, shows up an output the export failed to write.
  int32_t level = -1;
  int32_t detail = -1;
  int32_t logging = -1;
  DriverGetLogSettings(&level, &detail, &logging);
  EXPECT_EQ(level, 5);
  // Detail is not returned as given: 1 comes back as 128, and 0 below as 0. Level and file logging
  // come back unchanged.
  EXPECT_EQ(detail, 128);
  EXPECT_EQ(logging, 1);
  DriverSetLogSettings(3, 0, 0);
  DriverGetLogSettings(&level, &detail, &logging);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(detail, 0);
  EXPECT_EQ(logging, 0);
}

TEST_F(ExportsTest, CriticalErrorsAreLoggedNotShown) {
  ASSERT_EQ(SetUpDriver(), 1);
  // The handler is a pointer that must be set once initialisation is done; it is checked first
  // because the next line calls through it. Title and text reach the log joined by a colon.
  ASSERT_NE(hmidrv::module().showCriticalError, nullptr);
  hmidrv::module().showCriticalError(u"Critical Error", u"Error DDK0003: test");
  EXPECT_TRUE(Logged("Critical Error: Error DDK0003: test"));
}

// The plug-in as the host finds it: by the file name the design uses, with every export bound by name and
// the three the host looks for but this driver does not have absent.
TEST(KdvPlugin, LoadsByItsFileNameWithEveryExport) {
  std::string error;
  platform::Module plugin = platform::Module::load(kdv::kPluginFileName, qztest::binDir(), &error);
  ASSERT_TRUE(plugin) << error;
  const char* exports[] = {"DriverSupport32",      "DDKSetup32",           "DriverSetCallerHandle",
                           "DriverSetLoggingLocation", "DriverInit32",     "DriverBuildCache32",
                           "DriverUpdate32",       "DriverWriteNewData32", "DriverSetScan32",
                           "DriverResetScan32",    "DriverGetLogSettings", "DriverSetLogSettings",
                           "DriverShutdown32",     "DriverIOReset32",      "DriverMonitorDriver32",
                           "DriverSetPointScan32", "DriverResetPointScan32"};
  for (const char* name : exports) EXPECT_NE(plugin.symbol(name), nullptr) << name;
  for (const char* name : {"DriverGetReadMetrics", "DriverGetWriteMetrics", "DriverIOChangeDeviceParams"}) {
    EXPECT_EQ(plugin.symbol(name), nullptr) << name;
  }
  // Nothing but the interface is visible.
  EXPECT_EQ(plugin.symbol("_ZN3kdv17CreateDriverObjectsEv"), nullptr);
  // The lookup yields an untyped address, so the function types of the header supply the
  // signature. Only bit 0 is tested, since the header gives a meaning to no other.
  const auto support = reinterpret_cast<kdv::DriverSupport32Fn>(plugin.symbol("DriverSupport32"));
  ASSERT_NE(support, nullptr);
  EXPECT_EQ(support() & 1u, 1u);
  const auto shutdown = reinterpret_cast<kdv::DriverShutdown32Fn>(plugin.symbol("DriverShutdown32"));
  // The loaded plug-in was never initialised, and its shutdown must still report success.
  EXPECT_EQ(shutdown(), 1);
}

}  // namespace kdv_exports_test
