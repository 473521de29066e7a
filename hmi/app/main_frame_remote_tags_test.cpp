// The other panels' tags through the real start-up: the project of tools/projgen/remote_tags.py (its
// Network.txt, alias files and Tags.bin over the panel-network frame project) gives the placeholders the
// generator works out, each bound to the root alarm group; the system tags whose ids the main window kept
// before the placeholders were made are found at their new places.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/panel_network.h"
#include "hmi/app/main_frame_startup_testing.h"
#include "hmi/app/main_frame_tags.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace main_frame_remote_tags_test {

using namespace hmi;
using namespace hmi::startup_testing;
namespace fs = std::filesystem;

const fs::path kGenerated = QZ_REMOTE_TAGS_DIR;

std::string U8(const char16_t* text) { return text ? platform::toUtf8(text) : std::string(); }

class RemoteTagsStartupTest : public FrameFixture {
 protected:
  void TearDown() override {
    FrameFixture::TearDown();
    FreeNetworkSettings();
  }
};

TEST_F(RemoteTagsStartupTest, TheStartUpMakesThePlaceholdersAndFindsTheSystemTagsAtTheirNewPlaces) {
  WriteProject({"--app", "network=1", "--network", "302,1", "--aliases", "--alarm-groups", "sample"});
  for (const char* name : {"Network.txt", "LocAlias.txt", "RemAlias.txt", "Tags.bin"})
    fs::copy_file(kGenerated / "project" / name, project_ / name, fs::copy_options::overwrite_existing);
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  EXPECT_EQ(Count(StartupStep::kCreateRemotePlaceholders), 1u);

  const CTagDatabase& db = *frame_->TagDatabase();
  std::string table;
  for (int32_t i = 0; i < db.GetCount(); ++i) {
    const CTag& tag = *db.GetTag(i);
    table += std::to_string(tag.GetId()) + " " + U8(tag.GetName()) + " kind=" + std::to_string(tag.GetKind()) +
             " type=" + std::to_string(tag.GetDataType()) + " status=" + std::to_string(tag.GetStatus()) +
             " group=" + U8(tag.GetAlarmGroupName()) + "\n";
  }
  std::ifstream in(kGenerated / "Placeholders.dump");
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(table, expected.str());

  // A placeholder belongs to the root group of this panel.
  const CTag* pump = db.FindTag(u"plant2.PUMP");
  ASSERT_NE(pump, nullptr);
  ASSERT_NE(pump->GetAlarmGroup(), nullptr);
  EXPECT_EQ(pump->GetAlarmGroup()->Name(), std::u16string(kRootAlarmGroupName));
  // "!North.Temp" took index 0: the system tags the main window keeps moved up by one.
  EXPECT_EQ(frame_->m_alarms.alarmPrintingTag, db.FindId(u"#AlarmPrinting"));
  EXPECT_EQ(frame_->m_alarms.alarmPrintingTag, 1);
  EXPECT_EQ(frame_->m_alarms.eventTag, 2);
  EXPECT_EQ(frame_->m_alarms.systemErrorTag, 3);
}

// The registration's node name and take-over from each generated Network.txt.
TEST_F(RemoteTagsStartupTest, NetworkSettingsChooseTheRegistrationNode) {
  int cases = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kGenerated / "network")) {
    SCOPED_TRACE(entry.path().filename().string());
    const fs::path file = panel_.root() / "Network.txt";
    fs::copy_file(entry.path() / "Network.txt", file, fs::copy_options::overwrite_existing);
    ReadNetworkSettings(u"\\Network.txt");
    const NetworkRegistrationNames names = PanelNetworkRegistrationNames();
    std::ifstream in(entry.path() / "Registration.dump");
    std::string expected;
    std::getline(in, expected);
    EXPECT_EQ("node=" + platform::toUtf8(names.nodeName) + " takeover=" + (names.takeOver ? "1" : "0"), expected);
    ++cases;
  }
  EXPECT_EQ(cases, 4);
}

}  // namespace main_frame_remote_tags_test
