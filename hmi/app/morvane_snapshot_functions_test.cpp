// PanelToJpeg and PanelToBitmap through the real plug-in, loaded as Runtime loads it, on a real main window
// with its panel system (the project of testdata/make_panel_commands_project.py and its panel "Shot"): the
// file's extension chooses the format, djpeg decodes the JPEG file, and other extensions write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/morvane_e2e_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/expressions/script_libraries.h"
#include "platform/testing/test_support.h"
#include "scripts/Morvane/contract/script_call_testing.h"
#include "scripts/Morvane/contract/script_library.h"

namespace hmi {
namespace morvane_snapshot_functions_test {

namespace fs = std::filesystem;
using scriptlib::ScriptArg;

class MorvaneSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    ASSERT_EQ(hmi::testing::CopyTestProject({"panel-commands"}, panel_.root()), "");
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::LoadMorvaneAsRuntimeDoes(&morvane_));
    MainFrameServices services;
    services.panelSystem = &system_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, 1));
    main_frame_testing::PumpMessages();
  }
  void TearDown() override {
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
    main_frame_testing::EndPanelTest(frame_, scope_);
  }
  double Call(const char* exportName, const char16_t* panel, const char16_t* file) {
    double result = -99;
    EXPECT_EQ(scriptlib::testing::CallExport(*morvane_, exportName,
                                             static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd()),
                                             {scriptlib::testing::NameArg(panel), scriptlib::testing::TextArg(file)},
                                             &result),
              1);
    return result;
  }
  fs::path ProjectFile(const std::string& name) const { return panel_.root() / "Flash Storage" / "QzProject" / name; }

  main_frame_testing::PanelTestScope scope_;
  qztest::TempPanel panel_;
  CPanelSystem system_;
  ScriptLibraryHandle morvane_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(MorvaneSnapshotTest, TheExtensionChoosesTheFormatAndOthersWriteNothing) {
  EXPECT_EQ(Call("PanelToJpeg", u"Shot", u"shot.JPG"), 1.0);
  const fs::path jpeg = ProjectFile("shot.JPG");
  ASSERT_TRUE(fs::exists(jpeg));
  const qztest::ProgramRun run = qztest::runProgram(qztest::findProgram("djpeg").string(),
                                                    {"-ppm", "-outfile", jpeg.string() + ".ppm", jpeg.string()});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::string ppm = qztest::readFile(jpeg.string() + ".ppm");
  const std::string head = "P6\n639 479\n255\n";
  ASSERT_EQ(ppm.rfind(head, 0), 0u) << ppm.substr(0, 20);
  ASSERT_EQ(ppm.size(), head.size() + 639u * 479u * 3u);
  // The panel's rectangles, well inside each (JPEG blurs edges and shifts colours a little).
  morvane_e2e_testing::ExpectPpmPixels(
      ppm, head, 639, {{400, 150, 0, 0, 255}, {250, 400, 0, 255, 0}, {550, 200, 192, 192, 192}, {620, 440, 255, 255, 255}});

  // The function's name does not choose the format: a bitmap from PanelToJpeg.
  EXPECT_EQ(Call("PanelToJpeg", u"Shot", u"shot.bmp"), 1.0);
  EXPECT_EQ(qztest::readFile(ProjectFile("shot.bmp")).substr(0, 2), "BM");
  EXPECT_EQ(Call("PanelToBitmap", u"Shot", u"again.Bmp"), 1.0);
  EXPECT_TRUE(fs::exists(ProjectFile("again.Bmp")));

  struct Case {
    const char16_t* panel;
    const char16_t* file;
    const char* written;
  } refused[] = {
      {u"Shot", u"shot.gif", "shot.gif"},
      {u"Shot", u"shot", "shot"},
      {u"NoSuchPanel", u"none.jpg", "none.jpg"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Call("PanelToJpeg", c.panel, c.file), 0.0) << c.written;
    EXPECT_FALSE(fs::exists(ProjectFile(c.written))) << c.written;
  }
  // A request text longer than the 291 characters the HMI takes is refused before it is sent.
  const std::u16string longName(300, u'a');
  EXPECT_EQ(Call("PanelToBitmap", u"Shot", (longName + u".bmp").c_str()), 0.0);
}

}  // namespace morvane_snapshot_functions_test
}  // namespace hmi
