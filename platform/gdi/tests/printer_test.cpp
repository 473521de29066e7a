// Printing into PDF documents in the spool folder, and handing them to a queue.
#include "platform/gdi/printer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/gdi/image_io.h"
#include "platform/gdi/tests/gdi_test_util.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"

namespace gditest {
namespace {

// Prints through a printer context into PDF files and checks the settings, the files and the
// hand-over to a print command. Settings come from environment variables or are filled in
// directly, and a document then goes through startDoc, startPage, drawing and endDoc, which must
// be called in that order. Pages are judged by turning the PDF back into pixels with outside tools
// and comparing them with expected colours or the same scene drawn on a canvas. The print command
// is replaced by a small script that writes down its arguments, so no real queue is needed.
// Environment variables are shared by the process, so a guard object sets and clears them around
// each case.
const char* const kVariables[] = {"QZ_PRINTER", "QZ_PRINT_PAPER", "QZ_PRINT_DPI", "QZ_PRINT_MARGIN_MM",
                                  "QZ_PRINT_COMMAND"};

// Sets the printer variables for one test and clears them again.
class PrinterEnvironment {
 public:
  // Clears the whole list before setting the given values, so a printer configured on the machine
  // running the tests cannot change a result.
  explicit PrinterEnvironment(std::vector<std::pair<const char*, const char*>> values) {
    for (const char* v : kVariables) ::unsetenv(v);
    for (auto& [k, v] : values) ::setenv(k, v, 1);
  }
  ~PrinterEnvironment() {
    for (const char* v : kVariables) ::unsetenv(v);
  }
};

// A file that cannot be opened gives an empty string, which then fails the comparison in the test.
std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int runTool(const std::string& program, const std::vector<std::string>& args) {
  auto child = qztest::spawnProgram(program, args);
  auto rc = child.wait(std::chrono::seconds(90));
  // No exit code within 90 seconds gives -1, which differs from the 0 the callers expect.
  return rc ? *rc : -1;
}

std::vector<std::filesystem::path> spoolFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  // The spool folder may not exist yet, and iterating over a missing folder throws, so that case
  // gives an empty list.
  if (!std::filesystem::exists(folder)) return out;
  for (auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path());
  return out;
}

TEST(GdiPrinterSettings, ReadFromTheEnvironment) {
  struct Good {
    std::vector<std::pair<const char*, const char*>> env;
    double width, height;
    int dpi;
    double margin;
    const char* queue;
  } good[] = {
      {{}, 210, 297, 300, 5, ""},
      {{{"QZ_PRINT_PAPER", "Letter"}, {"QZ_PRINT_DPI", "600"}, {"QZ_PRINT_MARGIN_MM", "0"}},
       215.9,
       279.4,
       600,
       0,
       ""},
      {{{"QZ_PRINT_PAPER", "100x150"}, {"QZ_PRINTER", "office_2@print-host"}},
       100,
       150,
       300,
       5,
       "office_2@print-host"},
  };
  for (const auto& g : good) {
    // The guard lives for one round of the loop. Without its cleanup the 600 dpi of the second
    // case would still be set in the third, which expects the default 300.
    PrinterEnvironment env(g.env);
    PrinterSettings s;
    std::string error;
    ASSERT_TRUE(printerSettingsFromEnvironment(s, &error)) << error;
    EXPECT_DOUBLE_EQ(s.paperWidthMm, g.width);
    EXPECT_DOUBLE_EQ(s.paperHeightMm, g.height);
    EXPECT_EQ(s.dpi, g.dpi);
    EXPECT_DOUBLE_EQ(s.marginMm, g.margin);
    EXPECT_EQ(s.queue, g.queue);
    // The command variable is not set in these cases, so this is the default.
    EXPECT_EQ(s.printCommand, "lp");
  }
  struct Bad {
    const char* variable;
    const char* value;
  } bad[] = {{"QZ_PRINT_PAPER", "B7"}, {"QZ_PRINT_PAPER", "10x5000"}, {"QZ_PRINT_DPI", "abc"},
             {"QZ_PRINT_DPI", "50"},   {"QZ_PRINT_DPI", "300.5"},     {"QZ_PRINT_MARGIN_MM", "-1"},
             {"QZ_PRINTER", "-oraw"},  {"QZ_PRINTER", "a b;rm -rf x"}};
  // The values fail in different ways: unknown or oversized paper, a number out of range or with
  // text left over, and queue names with a leading dash or blanks. A leading dash would be read as
  // an option on the lp command line.
  for (const auto& b : bad) {
    PrinterEnvironment env(std::vector<std::pair<const char*, const char*>>{{b.variable, b.value}});
    PrinterSettings s;
    std::string error;
    EXPECT_FALSE(printerSettingsFromEnvironment(s, &error)) << b.variable << "=" << b.value;
    EXPECT_NE(error.find(b.variable), std::string::npos) << error;
    EXPECT_NE(error.find(b.value), std::string::npos) << error;
    // Creating a context straight from the environment must pass on the same refusal and not fall
    // back to defaults.
    EXPECT_FALSE(PrinterDeviceContext::create(&error)) << b.variable << "=" << b.value;
  }
}

TEST(GdiPrinterContext, ReportsTheA4PageAt300Dpi) {
  auto printer = PrinterDeviceContext::create(PrinterSettings{});
  ASSERT_TRUE(printer);
  EXPECT_EQ(printer->kind(), DeviceContext::Kind::Printer);
  EXPECT_EQ(printer->deviceCaps(DeviceCap::Technology), 2);
  EXPECT_EQ(printer->deviceCaps(DeviceCap::LogPixelsX), 300);
  EXPECT_EQ(printer->deviceCaps(DeviceCap::LogPixelsY), 300);
  // 210 mm / 25.4 * 300 is 2480.3 dots, and 297 mm gives 3507.9, each rounded to the nearest. The
  // 5 mm margin is 59.06 dots, so 59 are taken off on either side for the printable size.
  EXPECT_EQ(printer->deviceCaps(DeviceCap::PhysicalWidth), 2480);
  EXPECT_EQ(printer->deviceCaps(DeviceCap::PhysicalHeight), 3508);
  EXPECT_EQ(printer->deviceCaps(DeviceCap::PhysicalOffsetX), 59);
  EXPECT_EQ(printer->deviceCaps(DeviceCap::HorzRes), 2480 - 2 * 59);
  EXPECT_EQ(printer->deviceCaps(DeviceCap::VertRes), 3508 - 2 * 59);
  // The width in millimetres is that of the printable area: 210 - 2 * 5.
  EXPECT_EQ(printer->deviceCaps(DeviceCap::HorzSizeMm), 200);
  EXPECT_EQ(printer->deviceCaps(DeviceCap::BitsPixel), 32);
  printer->setMonochrome(true);
  EXPECT_EQ(printer->deviceCaps(DeviceCap::BitsPixel), 1);
  // Out of order calls fail and say why.
  EXPECT_EQ(printer->startPage(), -1);
  // No document is open, so the document cannot be ended either. The context stays usable for
  // questions but not for drawing.
  EXPECT_EQ(printer->endDoc(), -1);
  EXPECT_FALSE(printer->lastError().empty());
  EXPECT_FALSE(printer->rectangle(0, 0, 10, 10));  // no page to draw on
}

TEST(GdiPrinterContext, PageMatchesTheScreenPicture) {
  qztest::TempPanel panel;
  auto printer = PrinterDeviceContext::create(PrinterSettings{});
  ASSERT_TRUE(printer);
  const int job = printer->startDoc(u"Panel 1");
  ASSERT_GT(job, 0) << printer->lastError();
  ASSERT_EQ(printer->startPage(), 1);
  drawScene(*printer);
  ASSERT_EQ(printer->endPage(), 1);
  ASSERT_EQ(printer->startPage(), 1);
  printer->fillRect(Rect{0, 0, 100, 100}, *Brush::createSolid(rgb(0, 0, 0)));
  // The second page is still open here. endDoc has to finish it, or the page count checked further
  // down would not be 2.
  ASSERT_EQ(printer->endDoc(), 1) << printer->lastError();
  const auto pdf = printer->documentPath();
  EXPECT_EQ(pdf.parent_path(), panelRoot() / "Spool");
  EXPECT_EQ(pdf.extension(), ".pdf");
  const auto dir = scratchFolder("pdf");
  ASSERT_EQ(runTool("/usr/bin/pdfinfo", {pdf.string()}), 0);
  // The page is rendered at the printer's own 300 dpi, so one pixel of the picture stands for one
  // dot of the context. Just the first page is written, so the folder then holds a single picture.
  ASSERT_EQ(runTool("/usr/bin/pdftoppm",
                    {"-r", "300", "-f", "1", "-l", "1", "-png", pdf.string(), (dir / "page").string()}),
            0);
  std::filesystem::path png;
  for (auto& e : std::filesystem::directory_iterator(dir)) png = e.path();
  std::string error;
  auto page = loadPng(png, &error);
  ASSERT_TRUE(page) << error;
  EXPECT_NEAR(page->width(), 2480, 1);
  EXPECT_NEAR(page->height(), 3508, 1);
  // The scene sits at the margin. The PDF viewer resamples the page, so
  // edges may blur: every pixel inside an area of one colour must match.
  Canvas screen = makeCanvas(kSceneWidth, kSceneHeight);
  drawScene(*screen.dc);
  long solid = 0, same = 0;
  // Starting two pixels inside the scene keeps the 5 x 5 neighbourhood below within the canvas.
  // Each second pixel in either direction is enough to cover the areas.
  for (int y = 2; y < kSceneHeight - 2; y += 2)
    for (int x = 2; x < kSceneWidth - 2; x += 2) {
      const ColorRef a = screen.at(x, y);
      bool uniform = true;
      for (int dy = -2; dy <= 2 && uniform; ++dy)
        for (int dx = -2; dx <= 2 && uniform; ++dx) uniform = screen.at(x + dx, y + dy) == a;
      if (!uniform) continue;
      ++solid;
      // Drawing position (0, 0) lies at the margin, 59 dots into the page, so the scene has to be
      // looked up with that offset.
      const ColorRef b = page->pixel(59 + x, 59 + y);
      same += std::abs(redOf(a) - redOf(b)) <= 8 && std::abs(greenOf(a) - greenOf(b)) <= 8 &&
              std::abs(blueOf(a) - blueOf(b)) <= 8;
    }
  // Without this lower limit a scene with no even areas would compare 0 with 0 below and pass.
  EXPECT_GT(solid, 50000);
  EXPECT_GE(same, solid * 99 / 100) << same << " of " << solid;
  // Key areas: the margin is white, the orange rectangle is orange.
  EXPECT_EQ(page->pixel(20, 20), rgb(255, 255, 255));
  const ColorRef orange = page->pixel(59 + 40, 59 + 110);
  EXPECT_NEAR(redOf(orange), 255, 8);
  EXPECT_NEAR(greenOf(orange), 140, 8);
  EXPECT_NEAR(blueOf(orange), 0, 8);
  // Two pages.
  auto pdfinfo = qztest::spawnProgram(
      "/bin/sh", {"-c", "pdfinfo \"$0\" > \"$1\"", pdf.string(), (dir / "info").string()});
  // The two paths reach the shell as $0 and $1 and not as part of the command text, so blanks or
  // quotes in them do no harm. A timeout counts as -1.
  ASSERT_EQ(pdfinfo.wait(std::chrono::seconds(60)).value_or(-1), 0);
  const std::string info = readText(dir / "info");
  const auto pages = info.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << info;
  // The number starts after the six characters of the label, and stoi skips the blanks in front of
  // it.
  EXPECT_EQ(std::stoi(info.substr(pages + 6)), 2) << info;
  std::filesystem::remove_all(dir);
}

// A stand-in for lp that records its arguments.
std::filesystem::path fakePrintCommand(const std::filesystem::path& dir, int exitCode) {
  const auto script = dir / "fake-lp";
  // The stream is a temporary and is closed at the end of this statement, so the script is
  // complete on disk before it is made executable and run.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "args").string() << "'\nexit "
                        << exitCode << "\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(GdiPrinterContext, QueuesOnlyWhenAPrinterIsNamed) {
  qztest::TempPanel panel;
  const auto dir = scratchFolder("lp");
  PrinterSettings s;
  s.printCommand = fakePrintCommand(dir, 0).string();
  {
    auto printer = PrinterDeviceContext::create(s);
    ASSERT_GT(printer->startDoc(u"No queue"), 0);
    printer->startPage();
    // While it is written the document has a name of its own: nothing watching the spool folder takes a part.
    EXPECT_FALSE(std::filesystem::exists(printer->documentPath()));
    const auto writing = spoolFiles(printer->documentPath().parent_path());
    // An open document has exactly one file, under the final name plus .part. endDoc renames it,
    // so the final name appears just when the document is complete.
    ASSERT_EQ(writing.size(), 1u);
    EXPECT_EQ(writing[0].filename().string(), printer->documentPath().filename().string() + ".part");
    ASSERT_EQ(printer->endDoc(), 1) << printer->lastError();
    EXPECT_EQ(spoolFiles(printer->documentPath().parent_path()),
              std::vector<std::filesystem::path>{printer->documentPath()});
    // The script would have written this file, so its absence shows that no command runs while the
    // queue is empty.
    EXPECT_FALSE(std::filesystem::exists(dir / "args"));
    EXPECT_TRUE(std::filesystem::exists(printer->documentPath()));
  }
  s.queue = "office_1";
  auto printer = PrinterDeviceContext::create(s);
  ASSERT_GT(printer->startDoc(u"Alarm report"), 0);
  printer->startPage();
  ASSERT_EQ(printer->endDoc(), 1) << printer->lastError();
  // The script writes one argument per line. The title with its blank arrives as a single
  // argument, and the document path comes last.
  EXPECT_EQ(readText(dir / "args"),
            "-d\noffice_1\n-t\nAlarm report\n" + printer->documentPath().string() + "\n");
  // A failing queue reports failure and keeps the document.
  s.printCommand = fakePrintCommand(dir, 3).string();
  auto failing = PrinterDeviceContext::create(s);
  ASSERT_GT(failing->startDoc(u"Trend"), 0);
  failing->startPage();
  // The exit code 3 of the command makes endDoc fail, although the PDF itself was written. The
  // file is kept so that it can still be printed by other means.
  EXPECT_EQ(failing->endDoc(), -1);
  EXPECT_NE(failing->lastError().find("status 3"), std::string::npos) << failing->lastError();
  EXPECT_TRUE(std::filesystem::exists(failing->documentPath()));
  // A command that cannot be started is told apart from one that ran and failed: the message
  // speaks of starting and not of a status.
  s.printCommand = (dir / "no-such-program").string();
  auto missing = PrinterDeviceContext::create(s);
  ASSERT_GT(missing->startDoc(u"Trend"), 0);
  missing->startPage();
  EXPECT_EQ(missing->endDoc(), -1);
  EXPECT_NE(missing->lastError().find("cannot start"), std::string::npos) << missing->lastError();
  std::filesystem::remove_all(dir);
}

TEST(GdiPrinterContext, DocumentNamesStayInTheSpoolFolder) {
  qztest::TempPanel panel;
  const auto spool = panelRoot() / "Spool";
  auto printer = PrinterDeviceContext::create(PrinterSettings{});
  // The title holds slashes, dots, a backslash and a colon. It goes into the file name, so it must
  // not lead out of the spool folder.
  ASSERT_GT(printer->startDoc(u"../../etc/passwd \\ x:y"), 0);
  EXPECT_EQ(printer->documentPath().parent_path(), spool);
  EXPECT_EQ(printer->documentPath().filename().string().find('/'), std::string::npos);
  // A second document while one is open is refused.
  EXPECT_EQ(printer->startDoc(u"again"), -1);
  // Abandoned documents, and documents without pages, leave no file.
  EXPECT_EQ(printer->abortDoc(), 1);
  // Aborting removes the .part file too, since the list would show whatever is left in the folder.
  // The same context can then start another document.
  EXPECT_TRUE(spoolFiles(spool).empty());
  ASSERT_GT(printer->startDoc(u"no pages"), 0);
  // Ending a document without pages counts as success but writes nothing.
  EXPECT_EQ(printer->endDoc(), 1);
  EXPECT_TRUE(spoolFiles(spool).empty());
  ASSERT_GT(printer->startDoc(u"left open"), 0);
  printer->startPage();
  // Destroying the context in the middle of a page acts like an abort: the unfinished file goes
  // with it.
  printer.reset();
  EXPECT_TRUE(spoolFiles(spool).empty());
}

TEST(GdiPrinterContext, MonochromePagesPrintInGrey) {
  qztest::TempPanel panel;
  PrinterSettings s;
  s.dpi = 72;
  s.paperWidthMm = 100;
  s.paperHeightMm = 100;
  // Without a margin and with rendering at the same 72 dpi, drawing positions and picture
  // positions agree, so pixel (50, 50) lies inside the filled square.
  s.marginMm = 0;
  auto printer = PrinterDeviceContext::create(s);
  printer->setMonochrome(true);
  ASSERT_GT(printer->startDoc(u"grey"), 0);
  printer->startPage();
  printer->fillRect(Rect{0, 0, 100, 100}, *Brush::createSolid(rgb(255, 0, 0)));
  ASSERT_EQ(printer->endDoc(), 1);
  const auto dir = scratchFolder("grey");
  ASSERT_EQ(runTool("/usr/bin/pdftoppm",
                    {"-r", "72", "-png", printer->documentPath().string(), (dir / "p").string()}),
            0);
  std::filesystem::path png;
  for (auto& e : std::filesystem::directory_iterator(dir)) png = e.path();
  auto page = loadPng(png);
  ASSERT_TRUE(page);
  const ColorRef c = page->pixel(50, 50);
  EXPECT_EQ(redOf(c), greenOf(c));
  EXPECT_EQ(greenOf(c), blueOf(c));
  // Equal channels alone would also fit white or a pale grey. Red counts as dark by the usual
  // brightness weights, about 0.3 * 255 = 76, so the result must lie in the darker half.
  EXPECT_LT(redOf(c), 128);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gditest
