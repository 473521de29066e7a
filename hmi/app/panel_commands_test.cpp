// The panel window's snapshots, printing, closing and window commands on the headless screen, over a main
// window whose panel list uses CPanelSystem, on the project of testdata/make_panel_commands_project.py (the
// panel Shot: 640 x 480 at the main window's origin, a grey background, a red rectangle moved by the tag
// Level (50), blue, green and a white one in the bottom-right corner).
//
// What the code writes is read back by programs apart from it: djpeg decodes the JPEG files, the Python
// reader of hmi/panels/testdata/snapshot_pixels.py the BMP files and djpeg's output, pdftoppm renders the
// printed page.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/expressions/expression.h"
#include "hmi/dialogs/tag_dialogs.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/dialogs/runtime_dialog_testing.h"
#include "hmi/objects/graphic_item.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_offscreen.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_window.h"
#include "hmi/panels/panel_window_commands.h"
#include "hmi/trends/historian_retrieval.h"
#include "hmi/trends/tests/historian_window_testing.h"
#include "platform/controls/responder.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"
#include "platform/time/sim_clock.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

namespace hmi {
namespace panel_commands_test {

namespace fs = std::filesystem;
using platform::ColorRef;

constexpr ColorRef kGrey = 0xC0C0C0;
constexpr ColorRef kRed = 0x0000FF;
constexpr ColorRef kBlue = 0xFF0000;
constexpr ColorRef kGreen = 0x00FF00;
constexpr ColorRef kWhite = 0xFFFFFF;

int Red(ColorRef c) { return int(c & 0xFF); }
int Green(ColorRef c) { return int((c >> 8) & 0xFF); }
int Blue(ColorRef c) { return int((c >> 16) & 0xFF); }

// A picture as the independent readers decode it.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<ColorRef> pixels;  // top row first
  ColorRef at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Decodes `file` with testdata/snapshot_pixels.py (a BMP file, or the PPM file that djpeg makes of a JPEG).
Picture DecodeWithPython(const fs::path& file) {
  const fs::path script = qztest::sourceDir() / "hmi" / "panels" / "testdata" / "snapshot_pixels.py";
  const qztest::ProgramRun run =
      qztest::runProgram(qztest::findProgram("python3").string(), {"-B", script.string(), file.string()});
  Picture picture;
  EXPECT_EQ(run.code, 0) << run.err;
  std::istringstream in(run.out);
  in >> picture.width >> picture.height;
  std::string row;
  std::getline(in, row);
  while (std::getline(in, row)) {
    for (size_t i = 0; i + 6 <= row.size(); i += 6) {
      const uint32_t v = uint32_t(std::stoul(row.substr(i, 6), nullptr, 16));
      picture.pixels.push_back(platform::rgb(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)));
    }
  }
  EXPECT_EQ(picture.pixels.size(), size_t(picture.width) * size_t(picture.height));
  return picture;
}

Picture DecodeJpeg(const fs::path& file) {
  const fs::path ppm = file.string() + ".ppm";
  const qztest::ProgramRun run = qztest::runProgram(qztest::findProgram("djpeg").string(),
                                                    {"-ppm", "-outfile", ppm.string(), file.string()});
  EXPECT_EQ(run.code, 0) << run.err;
  return DecodeWithPython(ppm);
}

// The events the main window logs.
class Events : public IRunTimeServices, public IAlarmServices {
 public:
  void LogEvent(std::u16string_view text, double, int32_t) override { texts.emplace_back(text); }
  std::vector<std::u16string> texts;
};

// The panel system with a print job that may still run.
class PrintingPanelSystem : public CPanelSystem {
 public:
  bool IsPrintIdle() const override { return printIdle; }
  bool printIdle = true;
};

class PanelCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    platform::clearDialogLog();
    platform::setDialogResponder([](const platform::DialogQuery&) { return platform::DialogAnswer{}; });
    ASSERT_EQ(hmi::testing::CopyTestProject({"panel-commands"}, panel_.root()), "");
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    MainFrameServices services;
    services.panelSystem = &system_;
    services.runTime = &events_;
    services.alarms = &events_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, 1));
    Pump();
  }
  void TearDown() override { main_frame_testing::EndPanelTest(frame_, scope_); }

  static void Pump() { main_frame_testing::PumpMessages(); }
  IPanel* Shot() { return frame_->m_panels.panelList->FindByName(u"Shot"); }
  CPanelWnd* Open() {
    int32_t position = -1;
    IPanel* panel = frame_->m_panels.panelList->FindByName(u"Shot", &position);
    if (panel == nullptr) return nullptr;
    frame_->m_panels.OpenPanel(*frame_, panel, position + 1, true, true, false);
    Pump();
    return CPanelWnd::FromPanelWindow(panel->window.get());
  }
  fs::path ProjectFile(const std::string& name) const {
    return panel_.root() / "Flash Storage" / "QzProject" / name;
  }
  // The main window's snapshot request "Shot,<file>".
  platform::LResult Snapshot(const std::u16string& file) {
    const std::u16string text = u"Shot," + file;
    return frame_->SendMessage(WMR_PANELTEXTCMD, 0, reinterpret_cast<platform::LParam>(text.c_str()));
  }
  static ColorRef OffscreenPixel(int x, int y) {
    return PanelOffscreenSurface::Instance().Dc()->getPixel(x, y);
  }
  static ColorRef ClientPixel(platform::WindowId window, int x, int y) {
    const platform::Point at = platform::clientToScreen(window, {x, y});
    return platform::screenPixel(at.x, at.y);
  }
  std::vector<fs::path> SpoolFiles() const {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(panel_.root() / "Spool", error))
      files.push_back(entry.path());
    return files;
  }

  qztest::TempPanel panel_;
  main_frame_testing::PanelTestScope scope_;
  PrintingPanelSystem system_;
  Events events_;
  std::unique_ptr<CMainFrame> frame_;
};

// ---------------------------------------------------------------------------------------------------
// Snapshots

TEST_F(PanelCommandsTest, SnapshotsOfAClosedPanelMatchTheOffscreenSurface) {
  struct Case {
    const char16_t* file;
    bool jpeg;
  };
  for (const Case& c : {Case{u"shot.bmp", false}, Case{u"SHOT.JPG", true}}) {
    const std::string name(c.file, c.file + std::char_traits<char16_t>::length(c.file));
    SCOPED_TRACE(name);
    // The panel is opened for the request and closed again.
    ASSERT_EQ(Snapshot(c.file), 1);
    EXPECT_EQ(Shot()->open, 0);
    EXPECT_EQ(Shot()->window, nullptr);
    const fs::path file = ProjectFile(name);
    ASSERT_TRUE(fs::exists(file));
    const Picture picture = c.jpeg ? DecodeJpeg(file) : DecodeWithPython(file);
    // The client area less its last column and row.
    ASSERT_EQ(picture.width, 639);
    ASSERT_EQ(picture.height, 479);
    // The objects at their places (the red one moved down by 50) on the surface.
    EXPECT_EQ(OffscreenPixel(110, 120), kRed);
    EXPECT_EQ(OffscreenPixel(110, 40), kGrey);
    EXPECT_EQ(OffscreenPixel(630, 470), kWhite);
    long exact = 0, uniform = 0, close = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const ColorRef a = OffscreenPixel(x, y), b = picture.at(x, y);
        exact += a == b;
        // JPEG keeps the colour of every pixel within an area of one colour; its edges blur.
        bool inside = x >= 4 && y >= 4 && x + 4 < picture.width && y + 4 < picture.height;
        for (int dy = -4; dy <= 4 && inside; ++dy) {
          for (int dx = -4; dx <= 4 && inside; ++dx) inside = OffscreenPixel(x + dx, y + dy) == a;
        }
        if (!inside) continue;
        ++uniform;
        close += std::abs(Red(a) - Red(b)) <= 8 && std::abs(Green(a) - Green(b)) <= 8 &&
                 std::abs(Blue(a) - Blue(b)) <= 8;
      }
    }
    const long all = long(picture.width) * picture.height;
    if (c.jpeg) {
      EXPECT_GT(uniform, all * 9 / 10);
      EXPECT_EQ(close, uniform);
    } else {
      EXPECT_EQ(exact, all);
    }
  }
}

TEST_F(PanelCommandsTest, AZoomedPanelIsSavedAsItIsShown) {
  CPanelWnd* wnd = Open();
  ASSERT_NE(wnd, nullptr);
  const platform::WindowId window = wnd->Handle();
  wnd->View().SetZoomCentre(0, 0);
  wnd->View().SetZoom(0.5);
  platform::invalidateRect(window, nullptr, true);
  platform::updateWindow(window);
  Pump();
  ASSERT_EQ(Snapshot(u"zoomed.bmp"), 1);
  // An open panel stays open.
  EXPECT_EQ(Shot()->open, 1);
  const Picture picture = DecodeWithPython(ProjectFile("zoomed.bmp"));
  ASSERT_EQ(picture.width, 639);
  // Red from 30 to 300 (20..200 times 1.5), moved down to 105..255.
  EXPECT_EQ(picture.at(150, 180), kRed);
  EXPECT_EQ(picture.at(150, 90), kGrey);
  long same = 0;
  for (int y = 0; y < picture.height; y += 3) {
    for (int x = 0; x < picture.width; x += 3) same += picture.at(x, y) == ClientPixel(window, x, y);
  }
  EXPECT_EQ(same, long((picture.width + 2) / 3) * ((picture.height + 2) / 3));
}

TEST_F(PanelCommandsTest, SnapshotNamesLeadOnlyIntoTheProjectOrTheStorageFolder) {
  // A folder of the project that leads elsewhere.
  const fs::path elsewhere = panel_.root() / "Elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, ProjectFile("Out"));
  fs::create_directories(panel_.root() / "Windows");
  struct Case {
    const char16_t* name;
    platform::LResult result;
    const char* written;  // below the panel root; null: nothing
  };
  const Case cases[] = {
      {u"in project.jpg", 1, "Flash Storage/QzProject/in project.jpg"},
      {u"\\Flash Storage\\QzProject\\full.bmp", 1, "Flash Storage/QzProject/full.bmp"},
      {u"\\flash storage\\storage.jpg", 1, "Flash Storage/storage.jpg"},
      {u"Flash Storage\\relative.bmp", 1, "Flash Storage/relative.bmp"},
      {u"..\\up.jpg", 0, nullptr},
      {u"../up.jpg", 0, nullptr},
      {u"\\Flash Storage\\QzProject\\..\\..\\Windows\\up.bmp", 0, nullptr},
      {u"\\Windows\\outside.jpg", 0, nullptr},
      {u"\\Flash Storage\\QzProject\\Out\\linked.jpg", 0, nullptr},
      {u"C:\\drive.jpg", 0, nullptr},
      {u"", 0, nullptr},
      {u"\\Flash Storage", 0, nullptr},
      {u"picture.png", 0, nullptr},
      // Allowed, but the folder does not exist: nothing can be written.
      {u"\\Flash Storage\\QzProject\\Missing\\x.bmp", 0, nullptr},
      {u"\\Flash Storage\\QzProject\\Missing\\x.jpg", 0, nullptr},
  };
  for (const Case& c : cases) {
    const std::u16string name(c.name);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    EXPECT_EQ(Snapshot(name), c.result);
    if (c.written != nullptr) {
      EXPECT_TRUE(fs::exists(panel_.root() / c.written));
    }
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_empty(panel_.root() / "Windows"));
  EXPECT_FALSE(fs::exists(panel_.root() / "up.jpg"));
  EXPECT_FALSE(fs::exists(panel_.root().parent_path() / "up.jpg"));
}

// ---------------------------------------------------------------------------------------------------
// Printing

// The printed page rendered by pdftoppm at `dpi`.
platform::BitmapPtr RenderPage(const fs::path& pdf, const fs::path& folder, int dpi) {
  const qztest::ProgramRun run = qztest::runProgram(
      qztest::findProgram("pdftoppm").string(),
      {"-r", std::to_string(dpi), "-f", "1", "-l", "1", "-png", pdf.string(), (folder / "page").string()});
  EXPECT_EQ(run.code, 0) << run.err;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") return platform::loadPng(entry.path());
  }
  return nullptr;
}

TEST_F(PanelCommandsTest, PrintingMakesAPageWithThePanelFittedToThePrintableArea) {
  CPanelWnd* wnd = Open();
  ASSERT_NE(wnd, nullptr);
  struct Case {
    const char* what;
    bool byCommand;
  };
  for (const Case& c : {Case{"command 135", true}, Case{"the main window's print request", false}}) {
    SCOPED_TRACE(c.what);
    for (const fs::path& file : SpoolFiles()) fs::remove(file);
    // The drawing attributes come back as they were.
    const auto attributes = [&] {
      ObjectDump dump;
      wnd->Panel().Attributes()->DumpTo(dump);
      // The font's copied mark is the restore's own trace (a copied font is marked so).
      std::string text = dump.Text();
      const size_t mark = text.find("copied=");
      if (mark != std::string::npos) text.erase(mark, text.find('\n', mark) - mark);
      return text;
    };
    const std::string before = attributes();
    if (c.byCommand) {
      platform::sendMessage(wnd->Handle(), platform::kMsgCommand, kPanelCmdPrint, 0);
    } else {
      const std::u16string name = u"Shot";
      frame_->SendMessage(WMR_PRINTPANEL, 0, reinterpret_cast<platform::LParam>(name.c_str()));
    }
    EXPECT_FALSE(wnd->IsPrinting());
    EXPECT_EQ(attributes(), before);
    EXPECT_FALSE(wnd->Panel().Attributes()->IsAttached());
    const std::vector<fs::path> files = SpoolFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".pdf");
    const fs::path folder = panel_.root() / (std::string("page-") + (c.byCommand ? "a" : "b"));
    fs::create_directories(folder);
    // A4 at 72 dpi: 595 x 842 points; a margin of 5 mm (14.17 points), the printable width of 200 mm
    // (566.93 points) holds the 640 panel pixels.
    const platform::BitmapPtr page = RenderPage(files[0], folder, 72);
    ASSERT_NE(page, nullptr);
    EXPECT_NEAR(page->width(), 595, 1);
    EXPECT_NEAR(page->height(), 842, 1);
    const double margin = 5 / 25.4 * 72, scale = 200 / 25.4 * 72 / 640;
    const auto onPage = [&](int x, int y) {
      return page->pixel(int(margin + x * scale + 0.5), int(margin + y * scale + 0.5));
    };
    for (const auto& [x, y, colour] : {std::tuple{110, 120, kRed},
                                       {400, 175, kBlue},
                                       {250, 380, kGreen},
                                       {560, 100, kGrey},
                                       {625, 465, kWhite},
                                       {110, 40, kGrey}}) {
      const ColorRef b = onPage(x, y);
      EXPECT_NEAR(Red(b), Red(colour), 8) << x << "," << y;
      EXPECT_NEAR(Green(b), Green(colour), 8) << x << "," << y;
      EXPECT_NEAR(Blue(b), Blue(colour), 8) << x << "," << y;
    }
    // Paper below the panel and in the margin.
    for (const ColorRef paper : {page->pixel(300, 700), page->pixel(5, 5)}) {
      EXPECT_GE(Red(paper), 250);
      EXPECT_GE(Green(paper), 250);
      EXPECT_GE(Blue(paper), 250);
    }
  }
}

TEST_F(PanelCommandsTest, NoPageWithoutPrintingOrWhenTheJobCannotStart) {
  CPanelWnd* wnd = Open();
  ASSERT_NE(wnd, nullptr);
  struct Case {
    const char* what;
    uint32_t platformLevel;
    bool printIdle;
    const char* dpi;     // QZ_PRINT_DPI, null: unset
    const char* logged;  // a part of the event logged, null: none
  };
  const Case cases[] = {{"platform class 0", 0, true, nullptr, nullptr},
                        {"a print job still runs", 2, false, nullptr, nullptr},
                        {"bad printer settings", 2, true, "5", "Panel Shot not printed: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.texts.clear();
    frame_->m_platform.SetPlatformLevel(c.platformLevel);
    system_.printIdle = c.printIdle;
    if (c.dpi) setenv("QZ_PRINT_DPI", c.dpi, 1);
    wnd->PrintPanel();
    unsetenv("QZ_PRINT_DPI");
    system_.printIdle = true;
    frame_->m_platform.SetPlatformLevel(2);
    EXPECT_TRUE(SpoolFiles().empty());
    EXPECT_FALSE(wnd->IsPrinting());
    if (c.logged) {
      ASSERT_EQ(events_.texts.size(), 1u);
      const std::string text = platform::toUtf8(events_.texts[0]);
      EXPECT_EQ(text.find(c.logged), 0u) << text;
      EXPECT_NE(text.find("QZ_PRINT_DPI=\"5\""), std::string::npos) << text;
    } else {
      EXPECT_TRUE(events_.texts.empty());
    }
    // The window is repainted and shows the panel as before.
    Pump();
    EXPECT_EQ(ClientPixel(wnd->Handle(), 110, 120), kRed);
  }
}

// ---------------------------------------------------------------------------------------------------
// Closing

// Two modeless keypads over the panel: each leaves the open-dialog list as it closes.
TEST_F(PanelCommandsTest, ClosingThePanelClosesEveryOpenRuntimeDialog) {
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "CloseRuntimeDialogs" : "the panel closes");
    CPanelWnd* wnd = Open();
    ASSERT_NE(wnd, nullptr);
    double first = 1, second = 2;
    CNumericKeypadDialog a(wnd->Handle(), u"", &first, 0, 10, kRadixDecimal);
    CNumericKeypadDialog b(wnd->Handle(), u"", &second, 0, 10, kRadixDecimal);
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    ASSERT_EQ(OpenDialogList().size(), 2u);
    if (direct) {
      EXPECT_EQ(wnd->CloseRuntimeDialogs(), 2);
      EXPECT_EQ(Shot()->open, 1);
    } else {
      platform::sendMessage(wnd->Handle(), platform::kMsgClose, 0, 0);
      EXPECT_EQ(Shot()->open, 0);
    }
    EXPECT_TRUE(OpenDialogList().empty());
    EXPECT_FALSE(platform::isWindowVisible(a.GetSafeHwnd()));
    EXPECT_FALSE(platform::isWindowVisible(b.GetSafeHwnd()));
    a.DestroyWindow();
    b.DestroyWindow();
    if (Shot()->window) Shot()->window->PrepareClose();
    Shot()->open = 0;
    Shot()->window.reset();
    Pump();
  }
}

TEST_F(PanelCommandsTest, AKeypadOpenWhileThePanelClosesEndsAsCancelled) {
  CPanelWnd* wnd = Open();
  ASSERT_NE(wnd, nullptr);
  const platform::WindowId window = wnd->Handle();
  double value = 5;
  CNumericKeypadDialog keypad(window, u"", &value, 0, 10, kRadixDecimal);
  size_t listed = 0;
  const intptr_t result = dialog_testing::RunDialog(keypad, [&](platform::WindowId) {
    listed = OpenDialogList().size();
    platform::postMessage(window, platform::kMsgClose, 0, 0);
    return 0;
  });
  EXPECT_EQ(listed, 1u);
  EXPECT_EQ(result, platform::kIdCancel);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(Shot()->open, 0);
  EXPECT_FALSE(platform::isWindow(window));
  EXPECT_TRUE(OpenDialogList().empty());
}

// A panel with a historical trend closes while a runtime dialog is open and the historian retrieval
// runs: it waits for the retrieval, but not longer than kHistorianRetrievalWaitMs of the clock.
TEST_F(PanelCommandsTest, TheWaitForTheHistorianRetrievalIsBounded) {
  struct Case {
    const char* what;
    bool dialogOpen;
    bool waits;
  };
  for (const Case& c : {Case{"a dialog is open", true, true}, Case{"no dialog", false, false}}) {
    SCOPED_TRACE(c.what);
    CPanelWnd* wnd = Open();
    ASSERT_NE(wnd, nullptr);
    std::vector<WindowObjectEntry>& trends = wnd->Panel().WindowObjects(kHistoricalTrendList);
    trends.emplace_back();
    platform::SimClock clock;
    platform::setClock(&clock);
    const uint64_t start = clock.monotonicNs();
    // A retrieval that takes 30 s of the clock, or until it is released.
    std::atomic<bool> release{false};
    platform::Thread worker;
    ASSERT_TRUE(worker.start([&]() -> uint32_t {
      while (!release.load() && clock.monotonicNs() - start < 30'000'000'000ull) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return 0;
    }));
    SetHistorianRetrievalWorker(&worker);
    if (c.dialogOpen) AdjustRuntimeDialogCount(1);

    std::atomic<bool> closed{false};
    std::thread pacer([&] {
      // Simulated time runs 50 times faster than real time until the panel is closed.
      while (!closed.load()) {
        clock.advance(100'000'000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    platform::sendMessage(wnd->Handle(), platform::kMsgClose, 0, 0);
    const uint64_t elapsedMs = (clock.monotonicNs() - start) / 1'000'000;
    EXPECT_EQ(Shot()->open, 0);
    EXPECT_TRUE(worker.running());  // it is left to end by itself
    closed = true;
    pacer.join();
    if (c.waits) {
      EXPECT_GE(elapsedMs, kHistorianRetrievalWaitMs);
      EXPECT_LT(elapsedMs, kHistorianRetrievalWaitMs + 5000);
    } else {
      EXPECT_LT(elapsedMs, kHistorianRetrievalWaitMs);
    }
    release = true;
    EXPECT_TRUE(worker.join(5000));
    platform::setClock(nullptr);
    SetHistorianRetrievalWorker(nullptr);
    if (c.dialogOpen) AdjustRuntimeDialogCount(-1);
    Shot()->window.reset();
    static_cast<CPanel*>(Shot())->WindowObjects(kHistoricalTrendList).clear();
  }
}

TEST_F(PanelCommandsTest, APanelClosedDuringAHistorianRetrievalClosesWithinTheBoundedWait) {
  // The real retrieval behind its progress dialog, over the stand-in historian library, whose query is held
  // until the test lets it go: the panel closes after its bounded wait and the worker, left to end by
  // itself, touches nothing of its window.
  CPanelWnd* wnd = Open();
  ASSERT_NE(wnd, nullptr);
  wnd->Panel().WindowObjects(kHistoricalTrendList).emplace_back();
  fs::create_directories(panel_.root() / "History");
  const fs::path script = panel_.root() / "historian_script.txt";
  const fs::path calls = panel_.root() / "historian_calls.log";
  std::ofstream(script) << "server S1\nblock\ntag T1 0 2 1000:1:3\n";
  ::setenv("QZ_FAKE_HISTORIAN_SCRIPT", script.c_str(), 1);
  ::setenv("QZ_FAKE_HISTORIAN_LOG", calls.c_str(), 1);
  static CHistorianClientLibrary* library = new CHistorianClientLibrary(QZ_FAKE_HISTORIAN_DIR);
  historian_testing::FakeHistoricalWindow window(4, {u"T1"});
  window.names = {u"OLD"};
  CHistorianTrendData data(window, library);

  platform::SimClock clock;
  platform::setClock(&clock);
  std::atomic<bool> closed{false};
  std::thread pacer([&] {
    while (!closed.load()) {
      clock.advance(100'000'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  uint64_t elapsedMs = 0;
  platform::setDialogResponder([&](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
    platform::DialogAnswer answer;
    if (query.templateId.isNumber() && query.templateId.number() == kHistorianQueryTemplate) {
      const uint64_t start = clock.monotonicNs();
      platform::sendMessage(wnd->Handle(), platform::kMsgClose, 0, 0);
      elapsedMs = (clock.monotonicNs() - start) / 1'000'000;
      answer.show = true;
    }
    return answer;
  });
  const intptr_t result = data.Retrieve(wnd->Handle());
  closed = true;
  pacer.join();
  platform::setClock(nullptr);
  platform::setDialogResponder([](const platform::DialogQuery&) { return platform::DialogAnswer{}; });
  EXPECT_EQ(Shot()->open, 0);
  EXPECT_EQ(result, 0);
  EXPECT_GE(elapsedMs, kHistorianRetrievalWaitMs);
  EXPECT_LT(elapsedMs, kHistorianRetrievalWaitMs + 5000);
  EXPECT_EQ(GetHistorianRetrievalWorker(), nullptr);

  std::ofstream(script.string() + ".release") << "go";
  EXPECT_TRUE(qztest::waitUntil([&] { return qztest::readFile(calls).find("disconnect 7") != std::string::npos; },
                                std::chrono::seconds(20)));
  EXPECT_EQ(window.error, 0);
  EXPECT_EQ(window.names, std::vector<std::u16string>{u"OLD"});
  ::unsetenv("QZ_FAKE_HISTORIAN_SCRIPT");
  ::unsetenv("QZ_FAKE_HISTORIAN_LOG");
  Shot()->window.reset();
  static_cast<CPanel*>(Shot())->WindowObjects(kHistoricalTrendList).clear();
}

// ---------------------------------------------------------------------------------------------------
// The window commands

TEST_F(PanelCommandsTest, TheWindowCommandsDoWhatTheirIdsSay) {
  struct Case {
    uint32_t id;
    const char* what;
  };
  const Case cases[] = {{kPanelCmdObjectTagDialog, "object tag dialog"},
                        {kPanelCmdRepaint, "repaint"},
                        {kPanelCmdPrint, "print"},
                        {kPanelCmdClose, "close"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPanelWnd* wnd = Open();
    ASSERT_NE(wnd, nullptr);
    const platform::WindowId window = wnd->Handle();
    Pump();
    std::vector<int32_t> asked;
    const ObjectTagDialogHook previous = SetObjectTagDialogHook([&](const ObjectTagDialogRequest& request) {
      asked.push_back(request.object->GetObjectId());
      return true;
    });
    wnd->SetStoredPoint({110, 120});  // on the red rectangle
    platform::Rect invalid;
    ASSERT_FALSE(platform::updateRect(window, &invalid));
    for (const fs::path& file : SpoolFiles()) fs::remove(file);

    platform::sendMessage(window, platform::kMsgCommand, c.id, 0);
    SetObjectTagDialogHook(previous);
    EXPECT_EQ(asked, c.id == kPanelCmdObjectTagDialog ? std::vector<int32_t>{1} : std::vector<int32_t>{});
    EXPECT_EQ(SpoolFiles().size(), c.id == kPanelCmdPrint ? 1u : 0u);
    EXPECT_EQ(Shot()->open, c.id == kPanelCmdClose ? 0 : 1);
    if (c.id == kPanelCmdClose) {
      EXPECT_FALSE(platform::isWindow(window));
      continue;
    }
    // Repainting and printing leave the whole window to be painted again.
    const bool invalidated = platform::updateRect(window, &invalid);
    EXPECT_EQ(invalidated, c.id == kPanelCmdRepaint || c.id == kPanelCmdPrint);
    if (invalidated) {
      EXPECT_EQ(invalid, platform::clientRect(window));
    }
    Pump();
    EXPECT_EQ(ClientPixel(window, 110, 120), kRed);
    Shot()->open = 0;
    Shot()->window.reset();
    Pump();
  }
}

// The object tag dialog of the panel system on command 130: the point selection dialog lists the tags and
// sub-fields of the object under the stored point (the rectangle's move by Level, and a second animation
// given a bit, a byte and a word of Level here) and writes the value set in its keypad through the main
// window.
TEST_F(PanelCommandsTest, ObjectTagDialogListsTheObjectsReferencesAndWrites) {
  SetMainFramePointers(frame_.get());
  CPanelWnd* wnd = Open();
  ASSERT_NE(wnd, nullptr);
  auto* panel = static_cast<CPanel*>(Shot());
  CAnimationRecord* record = panel->Animations() ? panel->Animations()->FindRecord(1) : nullptr;
  ASSERT_NE(record, nullptr);
  constexpr int32_t kKind = 18;
  const int32_t enabled = record->data.enable[kKind - 1];
  record->data.enable[kKind - 1] = 1;
  CExpression& expression = record->data.Expression(kKind);
  expression.SetText(u"Level:03 + Level.b[01] + Level.w[00] + Level:03");
  ASSERT_EQ(expression.Compile(-1, -1, frame_->TagDatabase()), 1);
  std::vector<std::string> entries;
  platform::setDialogResponder([&](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
    platform::DialogAnswer answer;
    const platform::WindowId d = platform::findWindow(u"#32770", q.caption);
    if (q.templateId == platform::ResourceId(kPointSelectTemplate)) {
      const int count = static_cast<int>(platform::sendDlgItemMessage(d, kTagList, platform::kComboMsgGetCount));
      for (int i = 0; i < count; ++i) {
        char16_t buffer[64] = {};
        platform::sendDlgItemMessage(d, kTagList, platform::kComboMsgGetLBText, static_cast<platform::WParam>(i),
                                     reinterpret_cast<platform::LParam>(buffer));
        entries.push_back(platform::toUtf8(buffer));
      }
      // Entry 0 (Level) is selected: its value through the numeric keypad.
      platform::sendMessage(d, platform::kMsgCommand, kTagSetValue, platform::toLParam(platform::getDlgItem(d, kTagSetValue)));
      answer.button = platform::kIdOk;
    } else if (q.kind == platform::DialogKind::kDialog) {
      for (int key : {kKeypadKeyClear, kKeypadKeyZero + 7}) platform::sendMessage(d, platform::kMsgCommand, key, 0);
      answer.button = platform::kIdOk;
    }
    return answer;
  });
  wnd->SetStoredPoint({110, 120});  // on the red rectangle
  platform::sendMessage(wnd->Handle(), platform::kMsgCommand, kPanelCmdObjectTagDialog, 0);
  platform::setDialogResponder([](const platform::DialogQuery&) { return platform::DialogAnswer{}; });
  record->data.enable[kKind - 1] = enabled;
  EXPECT_EQ(entries, (std::vector<std::string>{"Level", "Level:03", "Level.b[01]", "Level.w[00]"}));
  EXPECT_EQ(frame_->TagDatabase()->FindExact(u"Level")->GetValue(), 7.0);
  SetMainFramePointers(nullptr);
}

}  // namespace panel_commands_test
}  // namespace hmi
