// The project data through the real main window: the start-up's step loads the data lists of the project
// folder through CPanelSystem, and from then on the text display finds its tables through the main window
// as the view's host, the validation through the installed finder and the table-lookup objects through the
// installed source.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/table_lookup_object.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/animation_validation.h"
#include "hmi/panels/panel_window.h"
#include "hmi/objects/text_object.h"
#include "hmi/tags/tag.h"
#include "platform/controls/dialog.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace project_data_host_test {

class ProjectDataHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    ASSERT_EQ(hmi::testing::CopyTestProject({"panel-window"}, panel_.root()), "");
    const std::filesystem::path project = panel_.root() / "Flash Storage" / "QzProject";
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QZ_PROJECT_DATA_DIR) / "project"))
      std::filesystem::copy(entry.path(), project / entry.path().filename());
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    MainFrameServices services;
    services.panelSystem = system_.get();
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, false));
  }
  void TearDown() override {
    frame_.reset();
    system_.reset();
    main_frame_testing::PumpMessages();
    scope_.Leave();
  }

  qztest::TempPanel panel_;
  main_frame_testing::PanelTestScope scope_;
  std::unique_ptr<CPanelSystem> system_ = std::make_unique<CPanelSystem>();
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(ProjectDataHostTest, TheLoadedListsServeTheViewHostTheValidationAndTheLookupObjects) {
  MainFrameViewHost& host = system_->ViewHost(*frame_);
  EXPECT_EQ(host.FindLookupTable(u"States.imd"), nullptr);  // nothing before the step

  system_->LoadProjectData(*frame_, frame_->m_tags.tagDatabase.get());
  ASSERT_TRUE(system_->ProjectData().IsLoaded());
  CLookupTable* states = host.FindLookupTable(u"STATES.IMD");
  ASSERT_NE(states, nullptr);
  EXPECT_EQ(states->rows.size(), 6u);
  EXPECT_EQ(host.FindLookupTable(u"Objects.iid"), nullptr);  // not a table of the text display

  LookupTableFinder finder = SetLookupTableFinder({});
  ASSERT_TRUE(finder);
  LookupTableForValidation* conditions = finder(u"conditions.tmd");
  ASSERT_NE(conditions, nullptr);
  EXPECT_EQ(conditions->kind, 1);
  EXPECT_EQ(conditions->rowConditions.size(), 2u);
  EXPECT_EQ(finder(u"NoSuchTable.imd"), nullptr);
  SetLookupTableFinder(std::move(finder));

  // A text display whose table is a list of any kind validates without an error: the table-lookup object
  // names a list of screen objects. Only a name that no list has counts one.
  struct Case {
    const char16_t* table;
    int32_t result;
  };
  const Case cases[] = {{u"OBJECTS.iid", kValidationOk},
                        {u"Conditions.tmd", kValidationOk},
                        {u"States.imd", kValidationOk},
                        {u"NoSuchTable.iid", kValidationSomeFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.table));
    CAnimationData data;
    data.SetOn(kAnimTextDisplay, true);
    data.Expression(kAnimTextDisplay).SetText(u"Level");
    data.textDisplay.source = 1;
    data.textDisplay.tableName = std::u16string(c.table);
    EXPECT_EQ(ValidateObjectAnimations(frame_->m_tags.tagDatabase.get(), 1, 1, data, -1, nullptr), c.result);
    EXPECT_TRUE(data.IsOn(kAnimTextDisplay));
  }

  ASSERT_NE(GetLookupObjectTables(), nullptr);
  const CLookupObjectTable* objects = GetLookupObjectTables()->FindLookupObjectTable(u"objects.IID");
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(objects->entries.size(), 4u);

  // The panel system takes its tables away when it ends.
  frame_.reset();
  system_.reset();
  EXPECT_EQ(GetLookupObjectTables(), nullptr);
  EXPECT_FALSE(SetLookupTableFinder({}));
}

// The tables of the loaded data lists reach the text display of a panel opened through the main window:
// by value ("States.imd": the row of the tag's value) and by condition ("Conditions.tmd": the first row
// whose condition holds).
TEST_F(ProjectDataHostTest, AnOpenPanelsTextDisplayShowsTheRowsOfTheProjectsTables) {
  system_->LoadProjectData(*frame_, frame_->m_tags.tagDatabase.get());
  ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, 3));
  PanelModule& list = frame_->m_panels;
  IPanel* panel = list.PanelAt(0);
  list.OpenPanel(*frame_, panel, 1, false, false, false);
  ASSERT_TRUE(panel->window);
  CPanelWnd* window = CPanelWnd::FromPanelWindow(panel->window.get());
  ASSERT_NE(window, nullptr);
  CTag* level = frame_->m_tags.tagDatabase->FindExact(u"Level");
  ASSERT_NE(level, nullptr);

  struct Case {
    const char16_t* table;
    double level;
    const char16_t* shown;
  };
  const Case cases[] = {{u"States.imd", 3.0, u"Three"},         {u"STATES.IMD", 1.5, u"One and a half"},
                        {u"States.imd", 2.0, u"Two (first)"},   {u"Conditions.tmd", 75.0, u"High"},
                        {u"conditions.TMD", 50.0, u"Low"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.table));
    level->SetValue(c.level);
    CTextObject reference(0, 0, u"?", 1);
    CTextObject object(0, 0, u"?", 1);
    CAnimationData data;
    data.SetOn(kAnimTextDisplay, true);
    data.Expression(kAnimTextDisplay).SetText(u"Level");
    data.textDisplay.source = 1;
    data.textDisplay.tableName = std::u16string(c.table);
    // As the panel's opening does: the validation compiles the expression and a condition table's rows.
    ASSERT_EQ(ValidateObjectAnimations(frame_->m_tags.tagDatabase.get(), 1, 1, data, -1, nullptr), kValidationOk);
    EXPECT_EQ(window->View().AnimateTextDisplay(object, reference, data), 1);
    EXPECT_EQ(std::u16string(object.GetText() ? object.GetText() : u""), c.shown);
  }
  main_frame_testing::CloseAndDeletePanels(*frame_);
}

}  // namespace project_data_host_test
}  // namespace hmi
