// The main window's panel network. Through the real start-up on generated projects (tools/projgen: App.txt's
// network switch, Network.txt, LocAlias.txt and RemAlias.txt, the sample alarm groups) with a recording
// manager: the node directory without this panel, the node-qualified group names, the new root and the
// groups of other panels; with only App.txt's switch on, names with '.' still become groups of other panels;
// the manager's start and stop and their notices. Point links through their own message over the sample tag
// project with a fake driver: linked values reach the driver through the pending device-write queue at the
// flush, a text and an address stay as they were queued when the tag and the link change before the flush,
// the table's 999 slots, and the messages of the manager.
#include "hmi/app/main_frame_panel_network.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/panel_network_testing.h"
#include "hmi/alarms/point_links_testing.h"
#include "hmi/app/main_frame_devices.h"
#include "hmi/app/main_frame_startup_testing.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/io/driver_manager.h"
#include "hmi/tags/node_directory.h"
#include "hmi/tags/tag.h"
#include "hmidrivers/framework/driver_records.h"
#include "scripts/Morvane/contract/script_call_testing.h"

namespace main_frame_panel_network_test {

using namespace hmi;
using namespace hmi::startup_testing;
using platform::LParam;
using platform::WParam;

std::string U8(std::u16string_view text) { return platform::toUtf8(text); }

// ---- Start-up ---------------------------------------------------------------------------------------------

class PanelNetworkStartupTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    panelNetwork_ = &manager_;
    startup_.networkingFromFile = true;
  }
  void TearDown() override {
    FrameFixture::TearDown();
    FreeNetworkSettings();
  }
  // The group list in list order: name, "remote" for a group of another panel, parent name, pass flag.
  std::vector<std::string> Groups() const {
    std::vector<std::string> out;
    const CGroupList& groups = frame_->m_alarmGroups.groups;
    for (int32_t i = 0; i < groups.GetCount(); ++i) {
      const auto* group = dynamic_cast<const CAlarmGroup*>(groups.GroupAt(i));
      out.push_back(U8(group->Name()) + (IsNetworkAlarmGroup(*group) ? " remote" : " local") + " parent=" +
                    U8(group->ParentName()) + " pass=" + std::to_string(group->PassToParent()));
    }
    return out;
  }
  bool Reported(uint32_t textId) const {
    for (const platform::DialogLogEntry& entry : platform::dialogLog())
      if (entry.text == CStringTable::Get(textId)) return true;
    return false;
  }
  hmi::testing::RecordingPanelNetworkManager manager_;
};

TEST_F(PanelNetworkStartupTest, BothSwitchesQualifyTheNamesAddTheRootAndMakeEveryOtherGroupRemote) {
  WriteProject({"--app", "network=1", "--network", "302,1", "--aliases", "--alarm-groups", "sample"});
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  EXPECT_TRUE(IsNetworkEnabled());
  EXPECT_EQ(GetAlarmNodeName(), u"Line7");
  EXPECT_TRUE(frame_->m_alarms.IsPanelNetworkingOn());  // stored values raise no alarms here

  const std::vector<std::string> expected = {
      "Line1.Pumps remote parent=RootAlarmGroup pass=1",
      "Line7.Boiler remote parent=RootAlarmGroup pass=0",
      "Line7.Burner remote parent=RootAlarmGroup pass=1",
      // The project's own root is a group of this panel's alarm node now, under the new root.
      "Line7.RootAlarmGroup remote parent=RootAlarmGroup pass=0",
      "Line7.tanks remote parent=RootAlarmGroup pass=0",
      "RootAlarmGroup local parent= pass=0",
  };
  EXPECT_EQ(Groups(), expected);
  const CGroupList& groups = frame_->m_alarmGroups.groups;
  // Words come along, e-mail does not; the tree hangs every remote group below the new root.
  CAlarmGroup* burner = groups.FindAlarmGroup(u"line7.burner");
  CAlarmGroup* boiler = groups.FindAlarmGroup(u"Line7.Boiler");
  CAlarmGroup* root = groups.FindAlarmGroup(kRootAlarmGroup);
  ASSERT_TRUE(burner && boiler && root);
  ASSERT_TRUE(burner->KindWord(3).has_value());
  EXPECT_EQ(*burner->KindWord(3), u"Hoch \u00e9\\");
  EXPECT_EQ(*burner->StateWord(0), u"An");
  EXPECT_EQ(boiler->Email().on, 0);
  EXPECT_EQ(burner->Parent(), root);
  EXPECT_EQ(root->Index(), groups.GetCount() - 1);

  // The node directory: this panel (named in another case in LocAlias.txt) is gone; the tag database asks it.
  const CNodeDirectory* nodes = frame_->m_panelNetwork.nodeDirectory.get();
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(DumpNodeDirectory(*nodes),
            "node . a= b=local v1=0 v2=0\n"
            "node PLANT2 a=127.0.0.2 b=other panel v1=1 v2=1\n"
            "  tag Pump type=1 users=DEMO\n"
            "  tag Pump:HiLmt type=1 users=DEMO\n"
            "  tag Valve type=0 users=\n");
  EXPECT_EQ(frame_->TagDatabase()->GetNodeDirectory(), nodes);

  // The manager started once, with the main window's parts, and its start's messages were handled.
  EXPECT_EQ(manager_.starts, 1);
  EXPECT_EQ(manager_.context.mainWindow, frame_->GetSafeHwnd());
  EXPECT_EQ(manager_.context.tags, frame_->TagDatabase());
  EXPECT_EQ(manager_.context.alarmGroups, &frame_->m_alarmGroups.groups);
  EXPECT_EQ(manager_.context.nodes, nodes);
  EXPECT_NE(manager_.context.alarmList, nullptr);
  EXPECT_FALSE(Reported(kTextPanelNetworkNotStarted));
  EXPECT_EQ(Count(StartupStep::kQualifyAlarmGroupNames), 1u);
  ASSERT_NE(frame_->m_panelNetwork.pointLinks, nullptr);

  // A script's server switch reaches the manager.
  const std::u16string server = u"Server2";
  frame_->SendMessage(WMR_NETREQUEST, 0, reinterpret_cast<LParam>(server.c_str()));
  EXPECT_EQ(manager_.servers, std::vector<std::u16string>{u"Server2"});
  // And Morvane's, loaded as Runtime loads it.
  ScriptLibraryHandle morvane = nullptr;
  ASSERT_NO_FATAL_FAILURE(main_frame_testing::LoadMorvaneAsRuntimeDoes(&morvane));
  double result = -1;
  EXPECT_EQ(scriptlib::testing::CallExport(*morvane, "NetChangeServer",
                                           static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd()),
                                           {scriptlib::testing::TextArg(u"Server3")}, &result),
            1);
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(manager_.servers, (std::vector<std::u16string>{u"Server2", u"Server3"}));
  ReleaseAllScriptLibraries();
  FreeCachedLibraries();
  FreeScriptLibraryLists();

  // The stop of the run-time work stops it.
  ASSERT_EQ(frame_->running, 1);
  EXPECT_EQ(frame_->ToggleRunning(), 1);
  EXPECT_EQ(manager_.stops, 1);
  EXPECT_FALSE(manager_.running);
  EXPECT_FALSE(Reported(kTextPanelNetworkNotStopped));
}

TEST_F(PanelNetworkStartupTest, OnlyTheApplicationSwitchLeavesNamesAndRootButDottedGroupsBecomeRemote) {
  WriteProject({"--app", "network=1", "--network", "302,0", "--alarm-groups", "sample"});
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  EXPECT_FALSE(IsNetworkEnabled());
  const std::vector<std::string> expected = {
      "Boiler local parent=rootalarmgroup pass=0",
      "Burner local parent=boiler pass=1",
      "Line1.Pumps remote parent=RootAlarmGroup pass=1",
      "RootAlarmGroup local parent= pass=0",
      "tanks local parent=Boiler pass=0",
  };
  EXPECT_EQ(Groups(), expected);
  EXPECT_EQ(Count(StartupStep::kQualifyAlarmGroupNames), 0u);
  // No alias files: an empty directory.
  ASSERT_NE(frame_->m_panelNetwork.nodeDirectory, nullptr);
  EXPECT_EQ(frame_->m_panelNetwork.nodeDirectory->GetCount(), 0);
  EXPECT_EQ(manager_.starts, 1);
}

TEST_F(PanelNetworkStartupTest, AManagerThatDoesNotStartOrStopIsReportedAndTheHmiGoesOn) {
  WriteProject({"--app", "network=1", "--network", "302,1", "--aliases", "--alarm-groups", "sample"});
  manager_.startSucceeds = false;
  manager_.stopSucceeds = false;
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  EXPECT_TRUE(Reported(kTextPanelNetworkNotStarted));
  EXPECT_EQ(frame_->ToggleRunning(), 1);
  EXPECT_TRUE(Reported(kTextPanelNetworkNotStopped));
}

TEST_F(PanelNetworkStartupTest, WithoutTheApplicationSwitchNoNetworkStepRuns) {
  WriteProject({"--network", "302,1", "--alarm-groups", "sample"});
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  EXPECT_EQ(frame_->m_panelNetwork.nodeDirectory, nullptr);
  EXPECT_EQ(manager_.starts, 0);
  EXPECT_EQ(frame_->m_alarmGroups.groups.FindAlarmGroup(u"Line7.Boiler"), nullptr);
  // The link table is made in any case; the stop of the run-time work asks the manager (there is none).
  EXPECT_NE(frame_->m_panelNetwork.pointLinks, nullptr);
}

// ---- Point links -------------------------------------------------------------------------------------------

// Records every write the host sends.
struct RecordingDriver : io::CDriver {
  RecordingDriver() : io::CDriver(io::kIntegratedDriverId, u"OPC") {}
  struct Write {
    std::u16string device, address;
    int32_t function;
    uint8_t digital = 0;
    double analog = 0;
    std::u16string text{};
  };
  std::vector<Write> writes;
  bool Update(uint32_t, io::DriverUpdateResult*) override { return false; }
  int32_t WriteNewData(const char16_t* device, const char16_t* address, const void* value, int32_t function, int32_t,
                       int32_t) override {
    Write w{device ? device : u"", address ? address : u"", function};
    if (function == hmidrv::XJ_COIL_WRITE) w.digital = *static_cast<const uint8_t*>(value);
    if (function == hmidrv::XJ_REGISTER_WRITE) w.analog = *static_cast<const double*>(value);
    if (function == hmidrv::XJ_STRING_WRITE) w.text = *static_cast<const char16_t* const*>(value);
    writes.push_back(w);
    return 1;
  }
};

class PointLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    ASSERT_EQ(hmi::testing::WriteSampleTagProject(panel_.root()), "");
    {
      // Two devices, named as the sample device tags Digital_Device and Text_Device name theirs.
      std::ofstream out(panel_.root() / "Flash Storage" / "QzProject" / "Device.txt", std::ios::binary);
      const char* device = "302\r\n410\r\n\"%s\"\r\n\"p\"\r\n0\r\n0\r\n\"\"\r\n0\r\n\"\"\r\n200\r\n0\r\n";
      out << "302\r\n2\r\n";
      for (const char* name : {"I:0/3", "ST10:0"}) {
        char record[256];
        std::snprintf(record, sizeof record, device, name);
        out << record;
      }
    }
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    io::SetDriverMessageSink([](const io::DriverMessage&) {});
    frame_ = std::make_unique<CMainFrame>(true, true, false);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    ASSERT_TRUE(frame_->LoadTagDatabase());
    frame_->BindTagsToGroups();
    manager_.SetOpcDriverFactory([this](int32_t, std::u16string_view, uintptr_t) {
      auto d = std::make_unique<RecordingDriver>();
      driver_ = d.get();
      return d;
    });
    host_ = std::make_unique<CFrameDevices>(*frame_, &manager_);
    host_->LoadDevices();
    ASSERT_TRUE(host_->BuildDeviceScanLists());
    host_->StartIO();
    manager_.CreateDriver(io::kIntegratedDriverId, u"OPC");
    ASSERT_NE(driver_, nullptr);
    frame_->m_panelNetwork.CreatePointLinkTable(*frame_);
  }
  void TearDown() override {
    host_->Shutdown();
    host_.reset();
    frame_.reset();
    io::SetDriverMessageSink(nullptr);
    CStringTable::Free();
  }
  CTag& Tag(std::u16string_view name) { return *frame_->TagDatabase()->FindExact(name); }
  // A change of the tag as the tick hands it to its dependants.
  void Changed(CTag& tag) { frame_->DispatchTagChange(tag); }
  void Link(std::vector<PointLinkRequest>& requests) {
    EXPECT_EQ(frame_->SendMessage(WMR_POINTLINKS, requests.size(), reinterpret_cast<LParam>(requests.data())), 0);
  }

  qztest::TempPanel panel_;
  std::unique_ptr<CMainFrame> frame_;
  io::CDriverManager manager_;
  RecordingDriver* driver_ = nullptr;
  std::unique_ptr<CFrameDevices> host_;
};

TEST_F(PointLinkTest, LinkedValuesReachTheirDevicesThroughThePendingQueueAtTheFlush) {
  std::vector<PointLinkRequest> requests(4);
  requests[0] = {u"digital_device", u"Owner A", u"N7:1", 0};
  requests[1] = {u"Text_Device", u"Owner A", u"ST9:9", 2};
  requests[2] = {u"Text_Device", u"Owner B", u"ST9:8", 1};  // another data type
  requests[3] = {u"Nowhere", u"Owner B", u"X", 0};
  for (PointLinkRequest& r : requests) r.tagId = -7;
  Link(requests);
  EXPECT_EQ(requests[0].result, 1);
  EXPECT_EQ(requests[0].tagId, Tag(u"Digital_Device").GetId());
  EXPECT_EQ(requests[0].value.digital, 1);
  EXPECT_EQ(requests[1].result, 1);
  // Refused for its type, but the id and the text are written back.
  EXPECT_EQ(requests[2].result, 0);
  EXPECT_EQ(requests[2].tagId, Tag(u"Text_Device").GetId());
  EXPECT_EQ(std::u16string(requests[2].value.text), u"dev");
  EXPECT_EQ(requests[3].result, 0);
  EXPECT_EQ(requests[3].tagId, -7);

  CTag& digital = Tag(u"Digital_Device");
  CTag& text = Tag(u"Text_Device");
  digital.SetValue(0.0, kFieldValue);
  Changed(digital);
  text.SetText(u"first");
  Changed(text);
  EXPECT_EQ(frame_->m_pendingWrites.count, 2u);
  EXPECT_TRUE(driver_->writes.empty());  // nothing before the scan's flush

  // Before the flush the tag's text changes and the owner drops its links: what was queued is sent.
  text.SetText(u"a much longer text than the first one, so that its buffer is another");
  const std::u16string owner = u"owner a";
  frame_->SendMessage(WMR_NETMANAGER, 0, reinterpret_cast<LParam>(owner.c_str()));
  host_->FlushPendingDeviceWrites();
  ASSERT_EQ(driver_->writes.size(), 2u);
  EXPECT_EQ(driver_->writes[0].device, u"I:0/3");
  EXPECT_EQ(driver_->writes[0].address, u"N7:1");
  EXPECT_EQ(driver_->writes[0].function, hmidrv::XJ_COIL_WRITE);
  EXPECT_EQ(driver_->writes[0].digital, 0);
  EXPECT_EQ(driver_->writes[1].device, u"ST10:0");
  EXPECT_EQ(driver_->writes[1].address, u"ST9:9");
  EXPECT_EQ(driver_->writes[1].function, hmidrv::XJ_STRING_WRITE);
  EXPECT_EQ(driver_->writes[1].text, u"first");
  EXPECT_EQ(frame_->m_pendingWrites.count, 0u);

  // The links are gone with their dependants: a change queues nothing.
  Changed(digital);
  Changed(text);
  EXPECT_EQ(frame_->m_pendingWrites.count, 0u);
}

TEST_F(PointLinkTest, NineHundredNinetyNineLinksFillTheTableAndTheNextGetsResultZero) {
  const std::u16string owner = u"Filler";
  std::vector<PointLinkRequest> requests(1000, PointLinkRequest{u"Digital_Device", owner.c_str(), u"N7:2", 0});
  Link(requests);
  int ok = 0;
  for (size_t i = 0; i < 999; ++i) ok += requests[i].result;
  EXPECT_EQ(ok, 999);
  EXPECT_EQ(requests[999].result, 0);
  EXPECT_EQ(requests[999].tagId, Tag(u"Digital_Device").GetId());
  // Each link queues one write; a full ring drops the rest.
  Changed(Tag(u"Digital_Device"));
  EXPECT_EQ(frame_->m_pendingWrites.count, 999u);
  frame_->SendMessage(WMR_NETMANAGER, 0, reinterpret_cast<LParam>(owner.c_str()));
  std::vector<PointLinkRequest> again(1, PointLinkRequest{u"Digital_Device", owner.c_str(), u"N7:2", 0});
  Link(again);
  EXPECT_EQ(again[0].result, 1);
}

TEST_F(PointLinkTest, MirroredPointsAndServerSwitchesGoToTheRunningManager) {
  hmi::testing::RecordingPanelNetworkManager manager;
  MainFrameServices services;
  services.panelNetwork = &manager;
  CMainFrame frame(true, true, false, services);
  ASSERT_TRUE(frame.Create(u"", kMainFrameTitle, 0));
  CTag& tag = Tag(u"Analog_Plain");
  // Not running: nothing is queued.
  frame.m_panelNetwork.QueueNetworkWrite(frame, tag, 4);
  EXPECT_TRUE(manager.writes.empty());
  manager.running = true;
  frame.m_panelNetwork.QueueNetworkWrite(frame, tag, 4);
  ASSERT_EQ(manager.writes.size(), 1u);
  EXPECT_EQ(manager.writes[0].tag, &tag);
  EXPECT_EQ(manager.writes[0].dependantId, 4);
  EXPECT_EQ(manager.writes[0].value, nullptr);

  // The server switch only with App.txt's network switch on (off in this project).
  const std::u16string server = u"Server2";
  frame.SendMessage(WMR_NETREQUEST, 0, reinterpret_cast<LParam>(server.c_str()));
  EXPECT_TRUE(manager.servers.empty());
}

TEST_F(PointLinkTest, AnotherLinkTableTakesTheRequestsOwnersAndSlotNumbers) {
  auto* fake = new hmi::testing::RecordingPointLinkTable;
  fake->answer = 1;
  CTagDatabase* made = nullptr;
  frame_->m_panelNetwork.linkTableFactory = [&](CTagDatabase* tags) {
    made = tags;
    return std::unique_ptr<IPointLinkTable>(fake);
  };
  frame_->m_panelNetwork.CreatePointLinkTable(*frame_);
  EXPECT_EQ(made, frame_->TagDatabase());
  std::vector<PointLinkRequest> requests(1, PointLinkRequest{u"Analog_Plain", u"Trend", u"R1", 1});
  Link(requests);
  EXPECT_EQ(requests[0].result, 1);
  EXPECT_EQ(requests[0].value.analog, 12.5);
  ASSERT_EQ(fake->registrations.size(), 1u);
  EXPECT_EQ(fake->registrations[0].tag, &Tag(u"Analog_Plain"));
  EXPECT_EQ(fake->registrations[0].owner, u"Trend");
  EXPECT_EQ(fake->registrations[0].address, u"R1");
  // The dispatch hands the slot numbers of dependant 10002 to the table; the owner's unregistration too.
  Tag(u"Analog_Plain").AddDependant(kDependantPointLink, 7);
  Changed(Tag(u"Analog_Plain"));
  EXPECT_EQ(fake->queued, std::vector<int32_t>{7});
  const std::u16string owner = u"Trend";
  frame_->SendMessage(WMR_NETMANAGER, 0, reinterpret_cast<LParam>(owner.c_str()));
  EXPECT_EQ(fake->unregistered, std::vector<std::u16string>{u"Trend"});
}

TEST(PointLinkMessages, NoneIsTakenFromOtherProcesses) {
  for (const platform::MessageRange& range : CMainFrame::RemoteMessageRanges()) {
    for (uint32_t message : {WMR_POINTLINKS, WMR_NETMANAGER, WMR_NETREQUEST})
      EXPECT_FALSE(message >= range.first && message <= range.last) << std::hex << message;
  }
}

}  // namespace main_frame_panel_network_test
