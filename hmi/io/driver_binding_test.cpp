/*
 * Runs the driver host's binding object against the real control-link plug-in and against fake
 * ones from the panel's Drivers folder. The tests build a CDriver directly, without the manager,
 * and call the plug-in through it. They then compare what the fake noted in the state block that
 * Fake() hands out, or what arrived in messages_. Binding happens in the constructor, so a fake's
 * answers about support, and an emptied messages_, have to be in place before the CDriver is
 * built.
 */
#include "hmi/io/driver_binding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/io/driver_manager.h"
#include "hmi/io/driver_test_support.h"
#include "hmidrivers/kdv00303/kdv_exports.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace binding_test {

using namespace hmi::io;
using hmi::io::testing::DriverHostFixture;

class DriverBindingTest : public DriverHostFixture {};

TEST_F(DriverBindingTest, BindsTheRealControlLinkPlugin) {
  // The explicit pool size of 100 takes the place of the one from the tag database's totals, so no
  // tags are needed here.
  CDriver driver(303, u"Ospry", u"\\Drivers\\KDV00303.dll", 100);
  ASSERT_TRUE(driver.IsEnabled()) << Messages();
  EXPECT_TRUE(messages_.empty()) << Messages();
  const DriverEntryPoints& e = driver.EntryPoints();
  EXPECT_NE(e.support, nullptr);
  EXPECT_NE(e.setup, nullptr);
  EXPECT_NE(e.init, nullptr);
  EXPECT_NE(e.buildCache, nullptr);
  EXPECT_NE(e.update, nullptr);
  EXPECT_NE(e.writeNewData, nullptr);
  EXPECT_NE(e.ioReset, nullptr);
  EXPECT_NE(e.setCallerHandle, nullptr);
  EXPECT_NE(e.setLoggingLocation, nullptr);
  // The control link has both log exports but no metrics or parameter change.
  EXPECT_NE(e.getLogSettings, nullptr);
  EXPECT_NE(e.setLogSettings, nullptr);
  EXPECT_FALSE(driver.HasReadMetrics());
  EXPECT_EQ(driver.ChangeDeviceParams(u"PLC", u"x"), 0);
  EXPECT_EQ(driver.File().filename(), "KDV00303.dll");
  EXPECT_EQ(driver.PoolChars(), 100);

  // Set up with one device and one point (no controller runs: the point stays without values), scanned once, and shut down. The setup sub-path names the
  // driver's settings file in the project folder.
  std::ofstream(panel_.root() / "Project" / "Drvdiag.ini", std::ios::binary)
      << "[DDM00303]\r\nInit Log Enabled=False\r\nRuntime Log Enabled=False\r\n";
  // Init looks up the init string and the setup sub-path under id 303, so the list has to be
  // written before it runs.
  WriteDriverList({{u"Ospry", 303, u"", u"Drvdiag.ini"}});
  // The records hold bare pointers into these strings, so the strings have to stay alive for as
  // long as the driver may read the records.
  const std::u16string name = u"PLC";
  const std::u16string parameters = u"PLC/fast";
  DriverDeviceRecord device{};
  device.deviceName = name.c_str();
  device.parameters = parameters.c_str();
  device.period = 100;
  device.protocol = 303;
  driver.SetDevices(&device, 1);
  const std::u16string address = u"SPEED";
  DriverPointRecord point{1, name.c_str(), address.c_str(), 0, hmidrv::kDataTypeAnalog, 0};
  driver.SetPoints(&point, 1);
  driver.Init(0);
  EXPECT_TRUE(driver.IsEnabled()) << Messages();
  DriverUpdateResult r;
  // The answer of Update is not checked: it is false for a count of 0, and without a controller no
  // values are expected. The value buffer must be handed over all the same.
  driver.Update(0, &r);
  EXPECT_EQ(r.records != nullptr, true);
  EXPECT_EQ(driver.Shutdown(), 1);
  EXPECT_TRUE(messages_.empty()) << Messages();
}

TEST_F(DriverBindingTest, FileFaultsAreRefusedWithMessagesNamingFileAndExport) {
  // A file that exists but is no module tells a failed load apart from a missing file.
  std::ofstream(panel_.root() / "Drivers" / "KDV09004.dll") << "not a library";
  struct Case {
    const char16_t* path;
    uint32_t textId;
    std::vector<std::u16string> mentions;
  };
  // An empty path is reported like a missing file, so in that case only the driver's name can be
  // looked for in the text.
  const Case cases[] = {
      {u"\\Drivers\\KDV09999.dll", kTextDriverFileMissing, {u"Fake", u"KDV09999.dll"}},
      {u"", kTextDriverFileMissing, {u"Fake"}},
      {u"\\Drivers\\KDV09004.dll", kTextDriverLoadFailed, {u"Fake", u"KDV09004.dll"}},
      // Lacks only DriverIOReset32, which the host never calls: still refused.
      {u"\\Drivers\\KDV09002.dll", kTextDriverExportMissing, {u"Fake", u"KDV09002.dll", u"DriverIOReset32"}},
  };
  for (const Case& c : cases) {
    messages_.clear();
    CDriver driver(9000, u"Fake", c.path, 10);
    SCOPED_TRACE(platform::toUtf8(c.path));
    EXPECT_FALSE(driver.IsEnabled());
    // This has to be an ASSERT because the checks below index messages_[0].
    ASSERT_EQ(messages_.size(), 1u) << Messages();
    EXPECT_EQ(messages_[0].textId, c.textId);
    EXPECT_EQ(messages_[0].captionId, kTextDriverCaption);
    for (const auto& m : c.mentions) EXPECT_NE(messages_[0].text.find(m), std::u16string::npos) << Messages();
  }
}

TEST_F(DriverBindingTest, UnsupportedPlatformStaysDisabled) {
  // The 2 leaves another bit set, which shows that a nonzero answer is not enough to enable the
  // driver.
  Fake(u"KDV09001")->support = 2;  // bit 0 clear
  CDriver driver(9001, u"Fake", u"\\Drivers\\KDV09001.dll", 10);
  EXPECT_FALSE(driver.IsEnabled());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].textId, kTextDriverUnsupported);
}

TEST_F(DriverBindingTest, InitCallsTheSetUpInOrderWithTheListedTexts) {
  auto* s = Fake(u"KDV09001");
  WriteDriverList({{u"First", 9001, u"init A", u"SetupA\\"}, {u"Second", 9001, u"init B", u"SetupB\\"}});
  CDriver driver(9001, u"Fake", u"\\Drivers\\KDV09001.dll", 10);
  // Only the counts are compared further down, so zeroed records will do.
  DriverDeviceRecord devices[2] = {};
  DriverPointRecord points[3] = {};
  driver.SetDevices(devices, 2);
  driver.SetPoints(points, 3);
  driver.Init(0x1234);
  EXPECT_TRUE(driver.IsEnabled()) << Messages();
  // The numbers 1 to 5 prove the sequence; the cache comes last, after DriverInit32 has succeeded.
  EXPECT_EQ(s->setupOrder, 1);
  EXPECT_EQ(s->callerOrder, 2);
  EXPECT_EQ(s->loggingOrder, 3);
  EXPECT_EQ(s->initOrder, 4);
  EXPECT_EQ(s->buildOrder, 5);
  // The last entry of the id gives the init string and the setup sub-path.
  EXPECT_EQ(std::u16string(s->setupPath), std::u16string(hmi::GetProjectFolder()) + u"SetupB\\");
  EXPECT_EQ(std::u16string(s->initString), u"init B");
  EXPECT_EQ(std::u16string(s->loggingLocation), u"\\");
  EXPECT_EQ(s->callerHandle, 0x1234u);
  EXPECT_EQ(s->deviceCount, 2);
  EXPECT_EQ(s->pointCount, 3);
}

TEST_F(DriverBindingTest, FailedSetUpStepsDisableTheDriver) {
  struct Case {
    int32_t setup, init, build;
    bool messageShown;
  };
  // Each row fails one step and lets the other two succeed. Only a failed DDKSetup32 brings a
  // message from the host; a failed DriverInit32 or DriverBuildCache32 disables the driver without
  // one.
  const Case cases[] = {{0, 1, 1, true}, {1, 0, 1, false}, {1, 1, 0, false}};
  for (const Case& c : cases) {
    auto* s = Fake(u"KDV09001");
    *s = {};
    s->setupResult = c.setup;
    s->initResult = c.init;
    s->buildResult = c.build;
    messages_.clear();
    CDriver driver(9001, u"Fake", u"\\Drivers\\KDV09001.dll", 10);
    driver.Init(0);
    EXPECT_FALSE(driver.IsEnabled());
    EXPECT_EQ(messages_.size(), c.messageShown ? 1u : 0u) << Messages();
    if (c.messageShown) {
      EXPECT_EQ(messages_[0].textId, kTextDriverSetupFailed);
      EXPECT_EQ(messages_[0].captionId, kTextDriverInitCaption);
    }
    // A disabled driver is not updated.
    s->updateAnswer = 3;
    // On an enabled driver the answer 3 would make Update return true, so false can only come from
    // the disabled state.
    DriverUpdateResult r;
    EXPECT_FALSE(driver.Update(0, &r));
  }
}

TEST_F(DriverBindingTest, UpdateTakesTheCountAsSixteenBitsAndClampsToTheBuffer) {
  auto* s = Fake(u"KDV09001");
  CDriver driver(9001, u"Fake", u"\\Drivers\\KDV09001.dll", 50);
  ASSERT_TRUE(driver.IsEnabled());
  struct Case {
    int32_t answer;
    uint16_t count;
  };
  // The answer is cut to its low 16 bits first and clamped second. 0x10001 becomes 1 and 0x10000
  // becomes 0, while 5000 survives the cut and is clamped to 4031. -1 turns into 65535 and ends at
  // 4031 as well.
  const Case cases[] = {{0, 0}, {5, 5}, {0x10001, 1}, {0x10000, 0}, {4031, 4031}, {5000, 4031}, {-1, 4031}};
  for (const Case& c : cases) {
    s->updateAnswer = c.answer;
    // The fake gets the expected count here, not the raw answer, so that a claim of 5000 or -1
    // does not ask for more records than the buffer holds.
    s->updateRecords = c.count;
    DriverUpdateResult r;
    EXPECT_EQ(driver.Update(1000, &r), c.count != 0) << c.answer;
    EXPECT_EQ(r.count, c.count) << c.answer;
    EXPECT_EQ(driver.LastCount(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(r.records[0].pointId, 1);
      EXPECT_EQ(std::u16string(r.records[0].Text()), u"ok");
      // Point ids count up from 1, so the last record's id equals the count; at 4031 this checks
      // the very end of the buffer.
      EXPECT_EQ(r.records[c.count - 1].pointId, c.count);
    }
  }
  EXPECT_EQ(s->capacity, kDriverValueCapacity);
  EXPECT_EQ(s->poolChars, 50);
  // The clamp is logged once, without a message box.
  ASSERT_EQ(messages_.size(), 1u) << Messages();
  EXPECT_EQ(messages_[0].textId, kTextDriverCountClamped);
  EXPECT_FALSE(messages_[0].show);
  // The case with 5000 runs before the one with -1, so the single message carries 5000 and the
  // later clamp adds none.
  EXPECT_NE(messages_[0].text.find(u"5000"), std::u16string::npos);
}

TEST_F(DriverBindingTest, LongTextWritesReachTheDriverCutWhileTheCallerKeepsItsText) {
  auto* s = Fake(u"KDV09001");
  CDriver driver(9001, u"Fake", u"\\Drivers\\KDV09001.dll", 10);
  // The lengths lie on both sides of the 511 limit: 511 must arrive whole, 512 must lose exactly
  // one character.
  for (size_t length : {0u, 1u, 511u, 512u, 900u}) {
    std::u16string text(length, u'x');
    // The E marks the end of the text. It must arrive with 511 characters and must be missing from
    // the cut copy of 512 or 900.
    if (length > 0) text.back() = u'E';
    const std::u16string before = text;
    const char16_t* pointer = text.c_str();
    EXPECT_EQ(driver.WriteNewData(u"PLC", u"A1", &pointer, hmidrv::XJ_STRING_WRITE, 600, 42), 1);
    EXPECT_EQ(text, before) << "the caller's text is never changed";
    EXPECT_EQ(static_cast<size_t>(s->writtenLength), std::min<size_t>(length, kDriverMaxWriteChars));
    EXPECT_EQ(std::u16string(s->written), before.substr(0, kDriverMaxWriteChars));
    EXPECT_EQ(s->writtenPointId, 42);
  }
  // A register write points at a double and a coil write at a single byte, so the function code
  // decides how the value is read.
  const double number = 12.5;
  driver.WriteNewData(u"PLC", u"R1", &number, hmidrv::XJ_REGISTER_WRITE, 0, 7);
  EXPECT_EQ(s->writtenNumber, 12.5);
  const unsigned char coil = 1;
  driver.WriteNewData(u"PLC", u"C1", &coil, hmidrv::XJ_COIL_WRITE, 0, 8);
  EXPECT_EQ(s->writtenFunction, hmidrv::XJ_COIL_WRITE);
  EXPECT_EQ(s->writtenNumber, 1.0);
}

TEST_F(DriverBindingTest, AFaultInsideTheDriverDisablesItAndNamesTheExport) {
  struct Case {
    int32_t faultIn;
    const char16_t* exportName;
    const char16_t* code;
  };
  // The faultIn value selects the export that fails. The two rows expect different codes, which
  // shows that the message carries the code of the actual fault.
  const Case cases[] = {{1, u"DriverUpdate32", u"0xC0000005"}, {2, u"DriverSetScan32", u"0xE06D7363"}};
  for (const Case& c : cases) {
    auto* s = Fake(u"KDV09001");
    *s = {};
    messages_.clear();
    CDriver driver(9001, u"Fake", u"\\Drivers\\KDV09001.dll", 10);
    s->faultIn = c.faultIn;
    s->updateAnswer = 2;
    DriverUpdateResult r;
    if (c.faultIn == 1) {
      EXPECT_FALSE(driver.Update(0, &r));
    } else {
      // A faulted call has no result of its own, so the caller gets 0.
      EXPECT_EQ(driver.SetScan(u"PLC"), 0);
    }
    EXPECT_FALSE(driver.IsEnabled());
    ASSERT_EQ(messages_.size(), 1u) << Messages();
    EXPECT_EQ(messages_[0].textId, kTextDriverFault);
    EXPECT_NE(messages_[0].text.find(c.exportName), std::u16string::npos) << Messages();
    EXPECT_NE(messages_[0].text.find(c.code), std::u16string::npos) << Messages();
    EXPECT_NE(messages_[0].text.find(u"KDV09001"), std::u16string::npos) << Messages();
    // No further calls reach it.
    s->faultIn = 0;
    // With the fault switched off and updateAnswer still 2, only the disabled state can make this
    // false.
    EXPECT_FALSE(driver.Update(0, &r));
    EXPECT_EQ(r.count, 0);
  }
}

TEST_F(DriverBindingTest, OptionalExportsAndTheirDefaults) {
  auto* s = Fake(u"KDV09001");
  CDriver full(9001, u"Fake", u"\\Drivers\\KDV09001.dll", 10);
  EXPECT_EQ(full.SetLogSettings(3, 4, 5), 1);
  int32_t a = -1, b = -1, c = -1;
  EXPECT_EQ(full.GetLogSettings(&a, &b, &c), 1);
  // Folding the three values into one number checks their order too: 3, 4 and 5 give 300 + 40 + 5
  // = 345.
  EXPECT_EQ(a * 100 + b * 10 + c, 345);
  EXPECT_EQ(full.SetScan(u"PLC"), 7);
  EXPECT_EQ(full.ResetScan(u"PLC2"), 8);
  EXPECT_EQ(std::u16string(s->scanDevice), u"PLC2");
  EXPECT_EQ(full.ChangeDeviceParams(u"PLC", u"10.0.0.1"), 5);
  EXPECT_EQ(std::u16string(s->changedParams), u"10.0.0.1");
  s->readMetrics = 11;
  EXPECT_EQ(full.GetReadMetrics(), 11);
  EXPECT_EQ(full.Shutdown(), 1);
  EXPECT_EQ(s->shutdownCalls, 1);
  // DriverIOReset32 has to be exported for the driver to bind, yet none of the calls above,
  // Shutdown included, reaches it.
  EXPECT_EQ(s->ioResetCalls, 0);

  // Only the getter of the log settings: no log settings are reported.
  CDriver bare(9003, u"Bare", u"\\Drivers\\KDV09003.dll", 10);
  ASSERT_TRUE(bare.IsEnabled()) << Messages();
  // Starting from -1 shows that GetLogSettings writes zeros to its outputs even when it answers 0.
  a = b = c = -1;
  EXPECT_EQ(bare.GetLogSettings(&a, &b, &c), 0);
  EXPECT_EQ(a | b | c, 0);
  EXPECT_EQ(bare.SetLogSettings(1, 2, 3), 0);
  EXPECT_EQ(bare.ChangeDeviceParams(u"PLC", u"x"), 0);
  EXPECT_EQ(bare.GetWriteMetrics(), 0);
  bare.Init(0);  // no caller-handle or logging export: skipped
  EXPECT_TRUE(bare.IsEnabled());
}

TEST_F(DriverBindingTest, BuiltInDriverAndPoolSize) {
  CDriver builtIn(kIntegratedOpcDriverId, u"OPC");
  EXPECT_TRUE(builtIn.IsEnabled());
  EXPECT_EQ(builtIn.PoolChars(), 0);
  DriverUpdateResult r;
  // Without entry points there is nothing to ask, so Update answers false although the driver
  // counts as enabled.
  EXPECT_FALSE(builtIn.Update(0, &r));
  EXPECT_EQ(DriverPoolChars(0, 0), 0);
  // Each text tag adds one character to its maximum length: 100 + 4 = 104. The next case would
  // need 70010 and is held at 64511.
  EXPECT_EQ(DriverPoolChars(100, 4), 104);
  EXPECT_EQ(DriverPoolChars(70000, 10), kDriverMaxPoolChars);
}

}  // namespace binding_test
