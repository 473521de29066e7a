// Morvane's panel functions against the main window's own panel handlers: the library installed in the
// program's "ScriptFunctions" and loaded by the script-library loader (which hands it this program's window
// calls), a real main window whose panel list uses CPanelSystem, on the project of
// testdata/make_panel_commands_project.py (one panel, Shot, 640 x 480 at the main window's origin); the
// snapshots' JPEG files are decoded by djpeg.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_window.h"
#include "platform/controls/responder.h"
#include "platform/fs/panel_path.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_call_testing.h"
#include "scripts/Morvane/contract/script_library.h"

namespace hmi {
namespace morvane_panel_functions_test {

namespace fs = std::filesystem;
using scriptlib::ScriptArg;

// The panel system with a print job that may still run, and a panel list whose operator chooses the first
// panel it offers.
class PrintingPanelSystem : public CPanelSystem {
 public:
  bool IsPrintIdle() const override { return printIdle; }
  bool RunPanelListDialog(CMainFrame&, const CPanelArray&, int32_t, int32_t* position) override {
    ++panelListsShown;
    *position = 0;
    return true;
  }
  bool printIdle = true;
  int panelListsShown = 0;
};

// A user who may configure (and so open the panel list).
class ConfiguringSession : public IUserSession {
 public:
  int32_t CurrentAccessLevel() const override { return 100; }
  bool CanCurrentUserConfigure() const override { return true; }
};

class MorvanePanelFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    platform::setDialogResponder([](const platform::DialogQuery&) { return platform::DialogAnswer{}; });
    ASSERT_EQ(hmi::testing::CopyTestProject({"panel-commands"}, panel_.root()), "");
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    // Morvane where Runtime finds it, loaded as Runtime loads it.
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::LoadMorvaneAsRuntimeDoes(&morvane_));

    MainFrameServices services;
    services.panelSystem = &system_;
    services.session = &session_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, 1));
    Pump();
  }
  void TearDown() override {
    main_frame_testing::EndPanelTest(frame_, scope_);
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
  }

  static void Pump() { main_frame_testing::PumpMessages(); }
  IPanel* Shot() { return frame_->m_panels.panelList->FindByName(u"Shot"); }

  // Calls the export as a line script does, then lets the main window handle what it posted.
  int32_t Call(const char* exportName, std::vector<ScriptArg> args, double* result) {
    const int32_t answer = scriptlib::testing::CallExport(
        *morvane_, exportName, static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd()), std::move(args), result);
    EXPECT_NE(answer, -1) << exportName;
    Pump();
    return answer;
  }
  static ScriptArg Name(const char16_t* text) { return scriptlib::testing::NameArg(text); }
  static ScriptArg Number(double value) { return scriptlib::testing::NumberArg(value); }
  std::vector<fs::path> SpoolFiles() const {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(panel_.root() / "Spool", error)) files.push_back(entry.path());
    return files;
  }

  qztest::TempPanel panel_;
  main_frame_testing::PanelTestScope scope_;
  PrintingPanelSystem system_;
  ConfiguringSession session_;
  ScriptLibraryHandle morvane_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(MorvanePanelFunctionsTest, PanelOpenOpensThePanelAndPanelCloseClosesIt) {
  double result = 0;
  ASSERT_EQ(Shot()->open, 0);
  // The name in lower case: the panel list finds it all the same.
  ASSERT_EQ(Call("WindowOpen", {Name(u"shot")}, &result), 1);
  EXPECT_EQ(result, 1.0);
  ASSERT_EQ(Shot()->open, 1);
  ASSERT_NE(Shot()->window, nullptr);
  EXPECT_TRUE(platform::isWindowVisible(Shot()->window->Handle()));

  ASSERT_EQ(Call("WindowClose", {Name(u"Shot")}, &result), 1);
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(Shot()->open, 0);
  EXPECT_EQ(Shot()->window, nullptr);

  // Opened at a position in units of ten pixels; closed with every other panel.
  ASSERT_EQ(Call("WindowOpen", {Name(u"Shot"), Number(37), Number(59.9)}, &result), 1);
  ASSERT_EQ(Shot()->open, 1);
  const platform::Rect rect = platform::windowRect(Shot()->window->Handle());
  const platform::Rect frame = platform::windowRect(frame_->GetSafeHwnd());
  EXPECT_EQ(rect.left - frame.left, 30);
  EXPECT_EQ(rect.top - frame.top, 50);
  ASSERT_EQ(Call("WindowClose", {}, &result), 1);
  EXPECT_EQ(Shot()->open, 0);

  // An unknown panel opens nothing.
  ASSERT_EQ(Call("WindowOpen", {Name(u"Nowhere")}, &result), 1);
  EXPECT_EQ(Shot()->open, 0);
}

TEST_F(MorvanePanelFunctionsTest, HideShowAndPrintReachTheOpenPanel) {
  double result = 0;
  ASSERT_EQ(Call("WindowOpen", {Name(u"Shot")}, &result), 1);
  ASSERT_EQ(Shot()->open, 1);
  const platform::WindowId window = Shot()->window->Handle();
  ASSERT_EQ(Call("WindowHide", {Name(u"Shot")}, &result), 1);
  EXPECT_FALSE(platform::isWindowVisible(window));
  ASSERT_EQ(Call("WindowShow", {Name(u"Shot")}, &result), 1);
  EXPECT_TRUE(platform::isWindowVisible(window));

  // While a print job runs nothing is printed and the call fails.
  system_.printIdle = false;
  EXPECT_EQ(Call("WindowPrint", {Name(u"Shot")}, &result), 0);
  EXPECT_TRUE(SpoolFiles().empty());
  system_.printIdle = true;
  ASSERT_EQ(Call("WindowPrint", {Name(u"Shot")}, &result), 1);
  EXPECT_EQ(result, 1.0);
  const std::vector<fs::path> files = SpoolFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".pdf");
}

TEST_F(MorvanePanelFunctionsTest, PanelIndexAndPanelOpenWithoutANameShowThePanelList) {
  double result = 0;
  for (const char* function : {"WindowIndex", "WindowOpen"}) {
    SCOPED_TRACE(function);
    const int shown = system_.panelListsShown;
    ASSERT_EQ(Call(function, {}, &result), 1);
    EXPECT_EQ(result, 1.0);
    EXPECT_EQ(system_.panelListsShown, shown + 1);
    EXPECT_EQ(Shot()->open, 1);  // the operator's choice
    ASSERT_EQ(Call("WindowClose", {}, &result), 1);
    ASSERT_EQ(Shot()->open, 0);
  }
  // While a modal box disables the main window the index is not asked for.
  platform::enableWindow(frame_->GetSafeHwnd(), false);
  ASSERT_EQ(Call("WindowIndex", {}, &result), 1);
  platform::enableWindow(frame_->GetSafeHwnd(), true);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(system_.panelListsShown, 2);
}

// The colour at (x, y) of a binary PPM file (as djpeg writes it), as 0xRRGGBB; -1 when it is not one.
int64_t PpmPixel(const std::string& ppm, int x, int y) {
  int width = 0, height = 0, maximum = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &used) != 3 || maximum != 255) {
    return -1;
  }
  const size_t at = static_cast<size_t>(used) + 1 + (static_cast<size_t>(y) * width + x) * 3;
  if (x >= width || y >= height || at + 3 > ppm.size()) return -1;
  const auto byte = [&](size_t i) { return static_cast<int64_t>(static_cast<uint8_t>(ppm[at + i])); };
  return byte(0) << 16 | byte(1) << 8 | byte(2);
}

// True when the colours differ by at most `tolerance` in each channel (JPEG keeps a flat area's colour
// only nearly).
bool Near(int64_t a, int64_t b, int tolerance) {
  if (a < 0 || b < 0) return false;
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

// The snapshots write the picture of the panel (opened for the request) in the format that the file's
// extension names, whichever function asks; another extension, no extension or an unknown panel writes
// nothing. The JPEG file decodes with the panel's colours where its rectangles are.
TEST_F(MorvanePanelFunctionsTest, SnapshotsWriteThePanelInTheFormatOfTheExtension) {
  const fs::path project = panel_.root() / "Flash Storage" / "QzProject";
  auto content = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* exportName;
    const char16_t* panel;
    const char16_t* file;
    double result;
    const char* written;  // the file's first bytes; "": no file
  };
  for (const Case& c :
       {Case{"PanelToJpeg", u"Shot", u"shot.JPG", 1.0, "\xFF\xD8\xFF"},
        Case{"PanelToBitmap", u"shot", u"picture.bmp", 1.0, "BM"},
        Case{"PanelToJpeg", u"Shot", u"named.bmp", 1.0, "BM"},
        Case{"PanelToJpeg", u"Shot", u"shot.gif", 0.0, ""}, Case{"PanelToBitmap", u"Shot", u"nodot", 0.0, ""},
        Case{"PanelToJpeg", u"Nowhere", u"none.jpg", 0.0, ""}}) {
    SCOPED_TRACE(std::string(c.exportName) + " " + platform::toUtf8(c.file));
    double result = -1;
    ASSERT_EQ(Call(c.exportName, {Name(c.panel), scriptlib::testing::TextArg(c.file)}, &result), 1);
    EXPECT_EQ(result, c.result);
    const fs::path file = project / platform::toUtf8(c.file);
    if (*c.written == 0) {
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    EXPECT_EQ(content(file).substr(0, std::strlen(c.written)), c.written);
  }
  EXPECT_EQ(Shot()->open, 0);  // opened for the requests only

  const fs::path ppm = panel_.root() / "shot.ppm";
  const qztest::ProgramRun run =
      qztest::runProgram(qztest::findProgram("djpeg").string(),
                         {"-ppm", "-outfile", ppm.string(), (project / "shot.JPG").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string decoded = content(ppm);
  struct Place {
    int x, y;
    int64_t colour;
  };
  for (const Place& p : {Place{110, 120, 0xFF0000}, Place{110, 40, 0xC0C0C0}, Place{400, 175, 0x0000FF},
                         Place{250, 380, 0x00FF00}, Place{630, 470, 0xFFFFFF}}) {
    EXPECT_TRUE(Near(PpmPixel(decoded, p.x, p.y), p.colour, 24))
        << p.x << "," << p.y << ": " << std::hex << PpmPixel(decoded, p.x, p.y);
  }
}

}  // namespace morvane_panel_functions_test
}  // namespace hmi
