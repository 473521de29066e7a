// A remote client's poll of the demo panel's alarm display, in one process: the real main window with the
// program's panel system and run-time windows runs the real start-up on the demo project with the panel
// network on in its generated settings (tools/projgen demo-project --network 0: App.txt's switch, Network.txt,
// the alias files); the demo panel opens with its alarm display TankAlarms; a store of Tank_Level above its Hi
// limit raises the alarm; a client's registration and poll through the main window's XML requests give the
// display's element with the level's row, the next poll nothing, and xmllint accepts the reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "hmi/alarm_display/alarm_display_export.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/app/screen_objects.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/requests/request_server.h"
#include "hmi/requests/xml_requests.h"
#include "hmi/tags/tag.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace alarm_display_export_demo_test {

using namespace hmi;
namespace fs = std::filesystem;

class IdlePacer : public ITickPacer {
 public:
  void WaitForNextPass(uint32_t, platform::Event& stop) override { stop.wait(); }
};

class NoDevices : public IDeviceServices {};

class DemoExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTickPacer(&pacer_);
    SetGuiThread();
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    platform::clearDialogLog();
    ASSERT_TRUE(CStringTable::Load());
    ClearObjectFactories();
    // The objects of the demo panel: its alarm display, its trend and the newer objects.
    RegisterObjectFactory(&CreateAlarmDisplayObject);
    RegisterObjectFactory(&CreateTrendObject);
    RegisterObjectFactory(&CreateNewerGraphicObject);
    fs::copy(fs::path(QZ_DEMO_NETWORK_PROJECT_DIR) / "root", panel_.root(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    FreePaths();
    CProjectPaths::FreeAll();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\DemoProject"));
    main_frame_testing::LoadProjectSettings();
    // The application's scripts call the script library (the History panel's export): loaded as Runtime
    // loads it before its main window.
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::LoadMorvaneAsRuntimeDoes(&morvane_));
    panels_.SetRuntimeWindowFactory(&windows_);
    MainFrameServices services;
    services.panelSystem = &panels_;
    services.devices = &devices_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    // The program's run-time windows reach the main window through its process-wide pointers.
    SetMainFramePointers(frame_.get());
  }
  void TearDown() override {
    if (frame_) main_frame_testing::CloseAndDeletePanels(*frame_);
    StopTickThread();
    frame_.reset();
    SetMainFramePointers(nullptr);
    SetTickPacer(nullptr);
    panels_.FreeProjectData();
    CAppSettings::ResetToDefaults();
    ClearObjectFactories();
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
    FreeNetworkSettings();
    CStringTable::Free();
    SetMessageBoxSuppression(previousSuppression_);
    FreePaths();
    CProjectPaths::FreeAll();
    platform::Message message;
    while (platform::peekMessage(&message)) {
    }
  }

  qztest::TempPanel panel_;
  IdlePacer pacer_;
  NoDevices devices_;
  ScriptLibraryHandle morvane_ = nullptr;
  CProgramWindowFactory windows_;
  CPanelSystem panels_;
  std::unique_ptr<CMainFrame> frame_;
  MessageBoxSuppression previousSuppression_ = nullptr;
};

TEST_F(DemoExportTest, APollOfTheDemoPanelsAlarmDisplayGivesItsRowsAsXmlThatXmllintAccepts) {
  ASSERT_NE(CAppSettings::IsNetworkEnabled(), 0);
  ASSERT_TRUE(frame_->RunStartup());
  ASSERT_NE(frame_->m_panelNetwork.nodeDirectory, nullptr);
  EXPECT_TRUE(platform::dialogLog().empty());
  main_frame_testing::PumpMessages();
  ASSERT_NE(frame_->m_alarmDisplays.registry.FindAlarmDisplay(u"TankAlarms"), nullptr) << "the demo panel is not open";

  CTag* level = frame_->TagDatabase()->FindTag(u"Tank_Level");
  ASSERT_NE(level, nullptr);
  // The level is a calculated point (read-only) of the controller's scan count, which this test has no
  // controller for: the store of its calculation, as the calculated-point list makes it.
  level->ClearReadOnly();
  ASSERT_TRUE(frame_->ApplyTagValue(*level, kFieldValue, 85.0, 0));
  level->SetReadOnly();
  frame_->DrainChangeQueue();

  const uint32_t connection = ConnectionIdTable::Instance().Acquire();
  XmlRequestHandler& xml_requests = *frame_->m_requestServer.Xml();
  std::u16string registered;
  ASSERT_EQ(xml_requests.Handle(u"<xmlRequest command=\"registerAlarmGroup\" AlmNum=\"1\" connectionHandle=\"11\">"
                                u"<alm n=\"TankAlarms\"/></xmlRequest>",
                                connection, registered),
            1);
  const size_t at = registered.find(u"alarmGroupHandle=\"") + 18;
  const std::u16string poll = u"<xmlRequest command=\"getAlarmGroupChanges\" connectionHandle=\"11\" alarmGroupHandle=\"" +
                              registered.substr(at, registered.find(u'"', at) - at) + u"\"/>";
  std::u16string reply, again;
  xml_requests.Handle(poll, connection, reply);
  xml_requests.Handle(poll, connection, again);
  ConnectionIdTable::Instance().Release(connection);
  const std::string xml = platform::toUtf8(reply);
  const size_t element = xml.find("<AD n=\"TankAlarms\" g=\"Tank\" ");
  ASSERT_NE(element, std::string::npos) << xml;
  EXPECT_NE(xml.find(" dc=\"yes\">", element), std::string::npos) << xml;
  EXPECT_NE(xml.find("=\"Tank_Level\" "), std::string::npos) << xml;
  EXPECT_NE(xml.find("COL=\"0\" />"), std::string::npos) << xml;
  EXPECT_EQ(again.find(u"<AD"), std::u16string::npos) << platform::toUtf8(again);

  const fs::path file = panel_.root() / "poll.xml";
  std::ofstream(file, std::ios::binary) << xml;
  const qztest::ProgramRun lint = qztest::runProgram(qztest::findProgram("xmllint").string(), {"--noout", "--nonet", file.string()});
  EXPECT_EQ(lint.code, 0) << lint.err << "\n" << xml;
}

}  // namespace alarm_display_export_demo_test
