// Printing on the platform's PDF printer: text reports read back with pdftotext and pdfinfo, pictures of
// the harness panel rendered back with pdftoppm and checked at the places of the harness rules, the job
// numbering, and the set-up dialog when there is no default printer.
#include "hmi/objects/print_jobs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/string_table.h"
#include "platform/controls/page_setup.h"
#include "platform/controls/responder.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
using hmi::CPrintItem;

// Printer settings in the environment for one test.
class PrinterEnvironment {
 public:
  PrinterEnvironment(const std::string& paper, int dpi, double marginMm) {
    Set("QZ_PRINT_PAPER", paper);
    Set("QZ_PRINT_DPI", std::to_string(dpi));
    Set("QZ_PRINT_MARGIN_MM", std::to_string(marginMm));
    ::unsetenv("QZ_PRINTER");
  }
  ~PrinterEnvironment() {
    for (const char* name : {"QZ_PRINT_PAPER", "QZ_PRINT_DPI", "QZ_PRINT_MARGIN_MM"}) ::unsetenv(name);
  }
  static void Set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
};

class PrintJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hmi::CStringTable::Load());
    platform::clearDialogLog();
  }
  void TearDown() override {
    platform::setDialogResponder({});
    hmi::CStringTable::Free();
  }
  fs::path Spool() const { return panel_.root() / "Spool"; }
  // The PDF files of the spool folder, oldest first.
  std::vector<fs::path> Documents() const {
    std::vector<fs::path> out;
    if (!fs::exists(Spool())) return out;
    for (const auto& e : fs::directory_iterator(Spool()))
      if (e.path().extension() == ".pdf") out.push_back(e.path());
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
      return fs::last_write_time(a) < fs::last_write_time(b) || (fs::last_write_time(a) == fs::last_write_time(b) && a < b);
    });
    return out;
  }
  static std::string Run(const std::string& program, const std::vector<std::string>& args) {
    const qztest::ProgramRun run = qztest::runProgram(program, args);
    EXPECT_EQ(run.code, 0) << program << ": " << run.err;
    return run.out;
  }
  static int Pages(const fs::path& pdf) {
    std::smatch m;
    const std::string info = Run("/usr/bin/pdfinfo", {pdf.string()});
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
  }
  static std::string Title(const fs::path& pdf) {
    std::smatch m;
    const std::string info = Run("/usr/bin/pdfinfo", {pdf.string()});
    return std::regex_search(info, m, std::regex("Title:\\s+([^\\n]*)")) ? m[1].str() : "";
  }
  static platform::FontPtr ReportFont() {
    platform::LogFont font;
    font.height = -12;
    return platform::Font::create(font);
  }

  qztest::TempPanel panel_;
};

TEST(PrintScale, WholeRatiosAndPicturesLargerThanThePage) {
  struct Case {
    int32_t pageW, pageH, w, h, percent;
  } cases[] = {
      {4700, 6500, 800, 480, 500},  // min(5, 13) x 100
      {2362, 3390, 320, 240, 700},  // min(7, 14)
      {2362, 3390, 5000, 3000, 47}, // larger than the page: the scale at which it just fits
      {567, 814, 3200, 2400, 17},
      {100, 100, 0, 0, 100},        // no size: 1
      {100, 100, 100000, 1, 1},     // never 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(hmi::PrintScalePercent(c.pageW, c.pageH, c.w, c.h), c.percent) << c.w << "x" << c.h;
}

// A report with tab-aligned columns: pdftotext finds every column at the same place in every line, and the
// text after a TAB starts at the tab stop (10 character widths + 1 from the left margin).
TEST_F(PrintJobsTest, TextReportPrintsTabAlignedColumns) {
  PrinterEnvironment env("A4", 150, 5);
  const std::vector<std::u16string> lines = {u"A\tB", u"Tag\tValue\tState", u"Level_3\t42.5\tHigh",
                                             u"Run\t1\tNormal", u"ScanCount\t123456\tLow"};
  ASSERT_TRUE(hmi::PrintTextReport(platform::kNoWindow, lines, {10, 20}, ReportFont(), 5));
  const std::vector<fs::path> docs = Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(Pages(docs[0]), 1);
  const std::string text = Run("/usr/bin/pdftotext", {"-layout", docs[0].string(), "-"});
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);)
    if (row.find_first_not_of(" \f") != std::string::npos) rows.push_back(row);
  ASSERT_EQ(rows.size(), 5u) << text;
  // Columns 2 and 3 start at one place in every row.
  const size_t second = rows[1].find("Value");
  const size_t third = rows[1].find("State");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(rows[0].find('B'), second) << text;
  EXPECT_EQ(rows[2].find("42.5"), second) << text;
  EXPECT_EQ(rows[3].find('1', 3), second) << text;
  EXPECT_EQ(rows[4].find("123456"), second) << text;
  EXPECT_EQ(rows[2].find("High"), third) << text;
  EXPECT_EQ(rows[4].find("Low"), third) << text;

  // The places in points: B at 10 character widths + 1 device pixel from the margin.
  const std::string boxes = Run("/usr/bin/pdftotext", {"-bbox", docs[0].string(), "-"});
  auto wordLeft = [&boxes](const std::string& word) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(boxes, m, std::regex("<word xMin=\"([0-9.]+)\"[^>]*>" + word + "</word>"))) << boxes;
    return m.empty() ? -1.0 : std::stod(m[1]);
  };
  const double a = wordLeft("A");
  const double b = wordLeft("B");
  std::unique_ptr<platform::PrinterDeviceContext> probe = platform::PrinterDeviceContext::create();
  ASSERT_NE(probe, nullptr);
  platform::LogFont scaled = ReportFont()->logFont();
  scaled.height = -12 * 150 / platform::DeviceContext::createCompatible(nullptr)->deviceCaps(platform::DeviceCap::LogPixelsY);
  probe->selectFont(platform::Font::create(scaled));
  const int charWidth = probe->textExtent(u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").cx / 52;
  const double margin = 5 / 25.4 * 72;
  EXPECT_NEAR(a, margin, 1.0);
  EXPECT_NEAR(b - margin, (10 * charWidth + 1) * 72.0 / 150, 1.0);
}

// A long report: 20 lines per page stops after 5 pages; 50 lines per page takes 4 pages for 200 lines.
TEST_F(PrintJobsTest, LongReportsAreCutAfterFivePages) {
  // The line height of the report font on a 72 dpi printer without margins.
  int lineHeight = 0;
  {
    PrinterEnvironment env("210x297", 72, 0);
    std::unique_ptr<platform::PrinterDeviceContext> dc = platform::PrinterDeviceContext::create();
    ASSERT_NE(dc, nullptr);
    platform::LogFont f = ReportFont()->logFont();
    f.height = -12 * 72 / platform::DeviceContext::createCompatible(nullptr)->deviceCaps(platform::DeviceCap::LogPixelsY);
    dc->selectFont(platform::Font::create(f));
    const platform::TextMetrics tm = dc->textMetrics();
    lineHeight = tm.height + tm.externalLeading;
  }
  ASSERT_GT(lineHeight, 0);
  std::vector<std::u16string> lines;
  for (int i = 1; i <= 200; ++i) lines.push_back(u"Line " + platform::fromUtf8(std::to_string(i)));
  for (int perPage : {20, 50}) {
    SCOPED_TRACE(perPage);
    // VERTRES / line height - 1 lines per page.
    const double heightMm = (perPage + 1.5) * lineHeight * 25.4 / 72;
    PrinterEnvironment env("210x" + std::to_string(heightMm), 72, 0);
    const size_t before = Documents().size();
    ASSERT_TRUE(hmi::PrintTextReport(platform::kNoWindow, lines, {}, ReportFont(), 200));
    const std::vector<fs::path> docs = Documents();
    ASSERT_EQ(docs.size(), before + 1);
    EXPECT_EQ(Pages(docs.back()), perPage == 20 ? 5 : 4);
    const std::string text = Run("/usr/bin/pdftotext", {docs.back().string(), "-"});
    if (perPage == 20) {
      EXPECT_NE(text.find("Line 100\n"), std::string::npos);
      EXPECT_EQ(text.find("Line 101\n"), std::string::npos);
    } else {
      EXPECT_NE(text.find("Line 200\n"), std::string::npos);
    }
  }
}

// The rules of a harness shot: "pixel X Y RRGGBB".
struct PixelRule {
  int x, y;
  platform::ColorRef color;
  std::string why;
};
std::vector<PixelRule> PixelRules(const fs::path& checks) {
  std::vector<PixelRule> rules;
  std::ifstream in(checks);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind, hex;
    PixelRule r{};
    if (!(words >> kind) || kind != "pixel" || !(words >> r.x >> r.y >> hex)) continue;
    const unsigned long v = std::stoul(hex, nullptr, 16);
    r.color = platform::rgb((v >> 16) & 255, (v >> 8) & 255, v & 255);
    r.why = line;
    rules.push_back(r);
  }
  return rules;
}

bool Near(platform::ColorRef a, platform::ColorRef b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tolerance) return false;
  return true;
}

// The harness panel printed as a picture lands on one page, at a whole scale when it fits and at the
// scale at which it just fits when it is larger than the page, with its colours at the rules' places.
TEST_F(PrintJobsTest, PanelPictureFillsOnePageWithItsColours) {
  std::string error;
  platform::BitmapPtr shot = platform::loadPng(fs::path(QZ_HARNESS_GOLDEN_DIR) / "animated.png", &error);
  ASSERT_TRUE(shot) << error;
  const std::vector<PixelRule> rules = PixelRules(fs::path(QZ_HARNESS_SHOTS_DIR) / "animated.checks");
  ASSERT_GE(rules.size(), 10u);
  auto shotDc = platform::DeviceContext::createCompatible(nullptr);
  shotDc->selectBitmap(shot);

  const int dpi = 100;
  PrinterEnvironment env("A4", dpi, 5);
  struct Case {
    int magnify;  // the picture is the shot magnified by this
    int percent;  // the scale it is printed at
  } cases[] = {{1, 200}, {10, 24}};
  const int offset = static_cast<int>(std::lround(5 / 25.4 * dpi));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magnify);
    const int w = shot->width() * c.magnify;
    const int h = shot->height() * c.magnify;
    hmi::PrintSource source;
    CPrintItem* document = hmi::PrintWindowImage(source, w, h);
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(hmi::IsPrintIdle());
    EXPECT_EQ(document->GetPictureScale(), c.percent);
    document->GetPicture()->setStretchBltMode(platform::StretchMode::ColorOnColor);
    document->GetPicture()->stretchBlt(0, 0, w, h, shotDc.get(), 0, 0, shot->width(), shot->height(),
                                       platform::kRopSrcCopy);
    hmi::EndPrintJob(source, document);
    EXPECT_TRUE(hmi::IsPrintIdle());
    const fs::path pdf = Documents().back();
    EXPECT_EQ(Pages(pdf), 1);
    const fs::path png = panel_.root() / ("page" + std::to_string(c.magnify));
    Run("/usr/bin/pdftoppm", {"-r", std::to_string(dpi), "-png", "-singlefile", pdf.string(), png.string()});
    platform::BitmapPtr page = platform::loadPng(png.string() + ".png", &error);
    ASSERT_TRUE(page) << error;
    auto pageDc = platform::DeviceContext::createCompatible(nullptr);
    pageDc->selectBitmap(page);
    // A shot pixel covers percent / 100 x magnify page pixels; its centre is checked. Rules on a pixel
    // whose neighbours differ (outlines) are checked only where a shot pixel covers whole page pixels.
    const double s = c.percent / 100.0 * c.magnify;
    int checked = 0;
    for (const PixelRule& r : rules) {
      bool uniform = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (shotDc->getPixel(r.x + dx, r.y + dy) != r.color) uniform = false;
      if (!uniform && s < 2) continue;
      const int px = offset + static_cast<int>((r.x + 0.5) * s);
      const int py = offset + static_cast<int>((r.y + 0.5) * s);
      EXPECT_TRUE(Near(pageDc->getPixel(px, py), r.color, 12))
          << r.why << ": page pixel " << px << "," << py << " is " << std::hex << pageDc->getPixel(px, py);
      ++checked;
    }
    EXPECT_GE(checked, 10);
    // Nothing is printed beyond the picture: the page is white right of and below it.
    const int right = offset + static_cast<int>(shot->width() * s);
    const int bottom = offset + static_cast<int>(shot->height() * s);
    EXPECT_EQ(pageDc->getPixel(right + 4, offset + 4), platform::rgb(255, 255, 255));
    EXPECT_EQ(pageDc->getPixel(offset + 4, bottom + 4), platform::rgb(255, 255, 255));
    EXPECT_LE(right, page->width() - offset);
    EXPECT_LE(bottom, page->height() - offset);
  }
}

// Without a default printer (the spool folder cannot be written) the set-up dialog is shown; its Cancel
// makes the start fail without a context, and a picture job shows 6303. Job numbers count on across the
// failed job.
TEST_F(PrintJobsTest, NoDefaultPrinterCancelledDialogAndJobNumbers) {
  PrinterEnvironment env("A4", 72, 5);
  fs::create_directories(panel_.root());
  std::ofstream(Spool()) << "a file where the spool folder should be";
  std::vector<platform::DialogQuery> queries;
  platform::setDialogResponder([&](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
    queries.push_back(q);
    platform::DialogAnswer answer;
    answer.button = q.kind == platform::DialogKind::kDialog ? platform::kIdCancel : platform::kIdOk;
    return answer;
  });
  {
    CPrintItem item(platform::kNoWindow);
    EXPECT_EQ(item.StartPrinting(u"first", 0, 0), -1);
    EXPECT_EQ(item.GetPrinterDC(), nullptr);
    EXPECT_FALSE(hmi::IsPrintActive());
  }
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].kind, platform::DialogKind::kDialog);
  EXPECT_EQ(queries[0].caption, u"Page Setup");

  queries.clear();
  const uint32_t number = hmi::PeekPrintJobNumber();
  hmi::PrintSource source;
  EXPECT_EQ(hmi::PrintWindowImage(source, 320, 240), nullptr);
  EXPECT_TRUE(hmi::IsPrintIdle());
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[1].kind, platform::DialogKind::kMessageBox);
  EXPECT_EQ(queries[1].text, hmi::CStringTable::Get(hmi::kTextPrintNotStarted));
  EXPECT_EQ(hmi::PeekPrintJobNumber(), number + 1);
  // A text report that cannot start prints nothing, without a message.
  EXPECT_FALSE(hmi::PrintTextReport(platform::kNoWindow, {u"x"}, {}, ReportFont(), 1));
  EXPECT_EQ(queries.size(), 3u);  // the set-up dialog only

  // The printer back: the next jobs are named with the following numbers.
  fs::remove(Spool());
  CPrintItem* document = hmi::PrintWindowImage(source, 32, 24);
  ASSERT_NE(document, nullptr);
  hmi::EndPrintJob(source, document);
  ASSERT_TRUE(hmi::PrintTextReport(platform::kNoWindow, {u"x"}, {}, ReportFont(), 1));
  const std::vector<fs::path> docs = Documents();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(Title(docs[0]), "Runtime print job " + std::to_string(number + 2));
  EXPECT_EQ(Title(docs[1]), "Runtime print job " + std::to_string(number + 3));
}

}  // namespace
