// The main window's device messages on the sample tag project with two devices of the integrated driver
// (a fake): the OPC client's values, a point's active mark, new device parameters, an event with a value,
// the switch of a redundant device, the device dialog command, the integrated driver's point switch, and
// the scan's profiler interval.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_devices.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/io/driver_manager.h"
#include "hmi/io/task_memory.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "scripts/Morvane/contract/script_call_testing.h"

namespace frame_messages_test {

using namespace hmi;

struct FakeOpc : io::CDriver, io::IIntegratedDriver {
  FakeOpc() : io::CDriver(io::kIntegratedOpcDriverId, u"OPC") {}
  std::vector<std::u16string> calls;
  int32_t updates = 0;
  std::function<void()> duringUpdate;
  int32_t paramsAnswer = 5;
  bool Update(uint32_t, io::DriverUpdateResult*) override {
    ++updates;
    if (duringUpdate) duringUpdate();
    return false;
  }
  int32_t SetScan(const char16_t* device) override {
    calls.push_back(u"set " + std::u16string(device));
    return 1;
  }
  int32_t ResetScan(const char16_t* device) override {
    calls.push_back(u"reset " + std::u16string(device));
    return 1;
  }
  int32_t ChangeDeviceParams(const char16_t* device, const char16_t* parameters) override {
    calls.push_back(u"params " + std::u16string(device) + u" " + parameters);
    return paramsAnswer;
  }
  int32_t WriteNewData(const char16_t* device, const char16_t*, const void*, int32_t, int32_t,
                       int32_t pointId) override {
    calls.push_back(u"write " + std::u16string(device) + u" " + platform::fromUtf8(std::to_string(pointId)));
    return 1;
  }
  int32_t SetOPCItemState(const char16_t* name, int32_t pointId, bool active) override {
    calls.push_back(u"item " + std::u16string(name ? name : u"(null)") + u" " +
                    platform::fromUtf8(std::to_string(pointId)) + (active ? u" on" : u" off"));
    return 3;
  }
  int32_t StartGroups() override { return 0; }
};

struct RunTime : IRunTimeServices, IAlarmServices {
  std::vector<std::u16string> events;
  std::vector<double> values;
  std::vector<int32_t> levels;
  int driverIntervals = 0;
  void LogEvent(std::u16string_view text, double value, int32_t level) override {
    events.emplace_back(text);
    values.push_back(value);
    levels.push_back(level);
  }
  void AccumulateDriverInterval(uint32_t) override { ++driverIntervals; }
};

struct Session : IUserSession {
  bool configure = false;
  bool CanCurrentUserConfigure() const override { return configure; }
};

class FrameMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    ASSERT_EQ(hmi::testing::WriteSampleTagProject(panel_.root()), "");
    {
      // "I:0/3" (the sample's Digital_Device) with a partner on the same driver, and "ST10:0" (Text_Device).
      std::ofstream out(panel_.root() / "Flash Storage" / "QzProject" / "Device.txt", std::ios::binary);
      out << "302\r\n2\r\n"
          << "302\r\n410\r\n\"I:0/3\"\r\n\"p\"\r\n1\r\n410\r\n\"pp\"\r\n0\r\n\"\"\r\n200\r\n0\r\n"
          << "302\r\n410\r\n\"ST10:0\"\r\n\"p\"\r\n0\r\n0\r\n\"\"\r\n0\r\n\"\"\r\n200\r\n0\r\n";
    }
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    {
      CProjectFileWriter out(BuildProjectFilePath(u"Driver.txt"), kOpenWrite | kOpenCreateAlways, 0);
      out.WriteInt(100).WriteInt(1).WriteString(u"OPC").WriteInt(io::kIntegratedOpcDriverId).WriteString(u"")
          .WriteString(u"");
    }
    ASSERT_TRUE(io::LoadDriverList());
    io::SetDriverMessageSink([](const io::DriverMessage&) {});
    manager_.SetOpcDriverFactory([this](int32_t, std::u16string_view, uintptr_t) {
      auto d = std::make_unique<FakeOpc>();
      fake_ = d.get();
      return d;
    });
    MainFrameServices services;
    services.runTime = &runTime_;
    services.alarms = &runTime_;
    services.session = &session_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    ASSERT_TRUE(frame_->LoadTagDatabase());
    frame_->BindTagsToGroups();
    frame_->m_deviceHost = std::make_unique<CFrameDevices>(*frame_, &manager_);
    frame_->m_devices.devices = frame_->m_deviceHost.get();
    Host().LoadDevices();
    ASSERT_EQ(Host().Devices().GetSize(), 2);
    ASSERT_TRUE(Host().BuildDeviceScanLists());
    Host().StartIO();
    ASSERT_NE(fake_, nullptr);
    digital_ = frame_->TagDatabase()->FindTag(u"Digital_Device");
    text_ = frame_->TagDatabase()->FindTag(u"Text_Device");
    ASSERT_NE(digital_, nullptr);
    ASSERT_NE(text_, nullptr);
    tagCount_ = frame_->TagDatabase()->GetCount();
    fake_->calls.clear();
    baseline_ = io::TaskMemOutstanding();
  }
  void TearDown() override {
    EXPECT_EQ(io::TaskMemOutstanding(), baseline_);
    frame_.reset();
    io::SetDriverMessageSink(nullptr);
    io::FreeDriverList();
    CStringTable::Free();
  }

  CFrameDevices& Host() { return *frame_->m_deviceHost; }
  platform::LResult Send(uint32_t message, platform::WParam w, platform::LParam l) {
    return frame_->SendMessage(message, w, l);
  }
  // Sends the OPC client's value message with the blocks it allocates.
  platform::LResult SendValues(const std::vector<std::pair<int32_t, io::OPCValueRecord>>& values) {
    auto* ids = static_cast<int32_t*>(io::TaskMemAlloc((values.size() + 1) * sizeof(int32_t)));
    auto* records =
        static_cast<io::OPCValueRecord*>(io::TaskMemAlloc((values.size() + 1) * sizeof(io::OPCValueRecord)));
    for (size_t i = 0; i < values.size(); ++i) {
      ids[i] = values[i].first;
      records[i] = values[i].second;
    }
    ids[values.size()] = 0;
    records[values.size()] = io::OPCValueRecord{};
    return Send(WMR_DRIVERDATA, reinterpret_cast<platform::WParam>(ids), reinterpret_cast<platform::LParam>(records));
  }
  static io::OPCValueRecord Number(double v) {
    io::OPCValueRecord r{};
    r.kind = io::kOpcValueNumber;
    r.value.number = v;
    return r;
  }
  static io::OPCValueRecord Text(std::u16string_view t) {
    io::OPCValueRecord r{};
    r.kind = io::kOpcValueText;
    r.value.text = io::TaskMemDupText(t);
    return r;
  }

  qztest::TempPanel panel_;
  RunTime runTime_;
  Session session_;
  io::CDriverManager manager_;
  FakeOpc* fake_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
  CTag* digital_ = nullptr;
  CTag* text_ = nullptr;
  int32_t tagCount_ = 0;
  long baseline_ = 0;
};

// Values, a bad report and the partner copy arrive through the window message; every block is freed.
// Point ids are the tag index + 1 (+ the tag count for the partner copy).  [value-road]
TEST_F(FrameMessages, OpcValuesReachTheTagsOfTheActiveCopy) {
  EXPECT_EQ(SendValues({{(digital_->GetId() + 1), Number(0.7)}, {(text_->GetId() + 1), Text(u"hello")}}), 1);
  EXPECT_EQ(digital_->GetValue(), 0.0);
  EXPECT_EQ(digital_->GetStatus(), 0);
  EXPECT_EQ(std::u16string(text_->GetText()), u"hello");
  EXPECT_EQ(SendValues({{-(text_->GetId() + 1), io::OPCValueRecord{}}}), 1);
  EXPECT_EQ(text_->GetStatus(), 1);

  // Switched to the partner: only the partner copy's ids count, and writes go to the partner's device.
  const std::u16string device = u"I:0/3";
  EXPECT_EQ(Send(WMR_DEVICECMD, 0, reinterpret_cast<platform::LParam>(device.c_str())), 0);
  EXPECT_EQ(fake_->calls, (std::vector<std::u16string>{u"reset I:0/3", u"set ~I:0/3"}));
  EXPECT_EQ(SendValues({{(digital_->GetId() + 1), Number(1.0)}}), 1);
  EXPECT_EQ(digital_->GetValue(), 0.0);
  EXPECT_EQ(SendValues({{(digital_->GetId() + 1) + tagCount_, Number(1.0)}}), 1);
  EXPECT_EQ(digital_->GetValue(), 1.0);
  DeviceValue v{};
  v.digital = 1;
  fake_->calls.clear();
  Host().WriteTagToDevice(*digital_, v);
  EXPECT_EQ(fake_->calls, (std::vector<std::u16string>{
                              u"write ~I:0/3 " + platform::fromUtf8(std::to_string((digital_->GetId() + 1) + tagCount_))}));
  // An unknown device name and a missing name change nothing.
  fake_->calls.clear();
  EXPECT_EQ(Send(WMR_DEVICECMD, 0, reinterpret_cast<platform::LParam>(u"Nowhere")), 0);
  EXPECT_EQ(Send(WMR_DEVICECMD, 0, 0), 0);
  EXPECT_TRUE(fake_->calls.empty());

  EXPECT_EQ(Send(WMR_DRIVERDATA, 0, 0), 0);
}

// The active mark: the partner id is reduced by the tag count, only the low byte of lParam counts.
TEST_F(FrameMessages, PointActiveMark) {
  const struct {
    platform::WParam id;
    platform::LParam flag;
    int32_t before;
    int32_t after;
    platform::LResult result;
  } cases[] = {
      {0, 1, 3, 0, 1},            // active clears a status up to 5
      {0, 1, 10, 10, 1},          // the inactive mark stays until a good value
      {0, 0x100, 0, 10, 1},       // low byte 0: inactive
      {0, 2, 3, 3, 1},            // any other low byte changes nothing
      {1, 0, 0, 10, 1},           // (id offset, see below) the partner copy's id
      {2, 1, 0, 0, 0},            // no such tag
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " " << c.flag << " " << c.before);
    digital_->SetStatus(c.before);
    digital_->SetQueued(false);
    platform::WParam id = static_cast<platform::WParam>((digital_->GetId() + 1));
    if (c.id == 1) id += static_cast<platform::WParam>(tagCount_);
    if (c.id == 2) id = static_cast<platform::WParam>(2 * tagCount_ + 5);
    EXPECT_EQ(Send(WMR_DRIVERWRITEDONE, id, c.flag), c.result);
    EXPECT_EQ(digital_->GetStatus(), c.after);
  }
}

TEST_F(FrameMessages, ChangeDeviceParametersNeedsTwoTexts) {
  ScriptArg args[2] = {};
  args[0].type = kScriptArgText;
  args[0].value.text = u"st10:0";
  args[1].type = kScriptArgExpressionText;
  args[1].value.text = u"new parameters";
  const auto l = reinterpret_cast<platform::LParam>(args);
  EXPECT_EQ(Send(WMR_DRIVERREQUEST, 2, l), 5);
  EXPECT_EQ(fake_->calls, (std::vector<std::u16string>{u"params st10:0 new parameters"}));
  EXPECT_EQ(Send(WMR_DRIVERREQUEST, 1, l), 0);
  EXPECT_EQ(Send(WMR_DRIVERREQUEST, 3, l), 0);
  EXPECT_EQ(Send(WMR_DRIVERREQUEST, 2, 0), 0);
  args[1].value.text = u"";
  EXPECT_EQ(Send(WMR_DRIVERREQUEST, 2, l), 0);
  args[1].type = kScriptArgNumber;  // a number is no text
  args[1].value.number = 2.0;
  EXPECT_EQ(Send(WMR_DRIVERREQUEST, 2, l), 0);
  EXPECT_EQ(fake_->calls.size(), 1u);
}

// Morvane's device functions, loaded as Runtime loads it, through these handlers: the switch to the
// partner device, and the new parameters with the driver's answer as the result.
TEST_F(FrameMessages, MorvanesDeviceFunctionsSwitchTheDeviceAndPassTheParameters) {
  ScriptLibraryHandle morvane = nullptr;
  ASSERT_NO_FATAL_FAILURE(main_frame_testing::LoadMorvaneAsRuntimeDoes(&morvane));
  const auto call = [&](const char* name, std::vector<ScriptArg> args) {
    double result = -1;
    EXPECT_EQ(scriptlib::testing::CallExport(*morvane, name,
                                             static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd()),
                                             std::move(args), &result),
              1)
        << name;
    return result;
  };
  EXPECT_EQ(call("DeviceChangeDriver", {scriptlib::testing::TextArg(u"I:0/3")}), 1.0);
  EXPECT_EQ(fake_->calls, (std::vector<std::u16string>{u"reset I:0/3", u"set ~I:0/3"}));
  fake_->calls.clear();
  EXPECT_EQ(call("ChangeDeviceParameters",
                 {scriptlib::testing::TextArg(u"st10:0"), scriptlib::testing::TextArg(u"baud 19200")}),
            5.0);
  EXPECT_EQ(call("ChangeDeviceParameters", {scriptlib::testing::TextArg(u"st10:0")}), 0.0);
  EXPECT_EQ(fake_->calls, (std::vector<std::u16string>{u"params st10:0 baud 19200"}));
  ReleaseAllScriptLibraries();
  FreeCachedLibraries();
  FreeScriptLibraryLists();
}

TEST_F(FrameMessages, EventWithAValue) {
  EXPECT_EQ(Send(WMR_LOGEVENTVALUE, static_cast<platform::WParam>(-42),
                 reinterpret_cast<platform::LParam>(u"Pump started")), 0);
  ASSERT_EQ(runTime_.events.size(), 1u);
  EXPECT_EQ(runTime_.events[0], u"Pump started");
  EXPECT_EQ(runTime_.values[0], -42.0);
  EXPECT_EQ(runTime_.levels[0], 999);
}

// The device dialog opens only with the configure right and never twice at once.
TEST_F(FrameMessages, DeviceDialogCommand) {
  int runs = 0;
  frame_->m_devices.deviceDialog = [&](CMainFrame& frame) {
    ++runs;
    EXPECT_EQ(frame.m_devices.deviceDialogOpen, 1);
    frame.SendMessage(platform::kMsgCommand, kCmdDriverLog, 0);  // while open: nothing
  };
  Send(platform::kMsgCommand, kCmdDriverLog, 0);
  EXPECT_EQ(runs, 0);
  session_.configure = true;
  Send(platform::kMsgCommand, kCmdDriverLog, 0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(frame_->m_devices.deviceDialogOpen, 0);
  Send(platform::kMsgCommand, kCmdDriverLog, 0);
  EXPECT_EQ(runs, 2);
}

TEST_F(FrameMessages, PointSwitchThroughTheMainWindow) {
  // Conditional-scan word 0: the device's second name goes to the driver.
  EXPECT_EQ(frame_->SetPointActive(u"I:0/3", u"Second", 9, 0), 3);
  EXPECT_EQ(frame_->SetPointActive(u"Nowhere", u"Second", 9, 1), 0);
  EXPECT_EQ(fake_->calls, (std::vector<std::u16string>{u"item Second 9 off"}));
}

// A scan adds its time to the profiler once; a scan asked for inside a scan does nothing.
TEST_F(FrameMessages, ScanIntervalAndNoReentry) {
  fake_->duringUpdate = [this] { Host().ReadDriverValues(); };
  Host().ReadDriverValues();
  EXPECT_EQ(fake_->updates, 1);
  EXPECT_EQ(runTime_.driverIntervals, 1);
  Host().ReadDriverValues();
  EXPECT_EQ(fake_->updates, 2);
  EXPECT_EQ(runTime_.driverIntervals, 2);
}

}  // namespace frame_messages_test
