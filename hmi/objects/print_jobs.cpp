#include "hmi/objects/print_jobs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "hmi/base/memory_pool.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/coordinate_mapping.h"
#include "platform/controls/dialog.h"
#include "platform/gdi/device_context.h"
#include "platform/text/format.h"

namespace hmi {

namespace print_jobs_detail {

// A picture job stays counted from PrintWindowImage until EndPrintJob, so a returned document that
// is never ended keeps IsPrintIdle false.
int32_t g_jobCount = 0;
uint32_t g_jobNumber = 1;

std::u16string NextJobName() {
  const std::u16string name = platform::formatText(CStringTable::Get(kTextPrintJobName), g_jobNumber);
  // The number is used up when the name is made, so a job that then fails to start leaves a gap in
  // the numbering.
  ++g_jobNumber;
  return name;
}

// Multiplies in 64 bits before dividing and drops the fraction: 12 pixels at 96 dpi become 12 *
// 600 / 96 = 75 at 600 dpi.
int32_t MulDiv64(int32_t value, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return value;
  return static_cast<int32_t>(int64_t{value} * numerator / denominator);
}

// The screen's pixels per inch.
int32_t ScreenDpi(platform::DeviceCap cap) {
  std::unique_ptr<platform::DeviceContext> screen = platform::DeviceContext::createCompatible(nullptr);
  const int32_t dpi = screen ? screen->deviceCaps(cap) : 0;
  return dpi > 0 ? dpi : 96;
}

}  // namespace print_jobs_detail

using namespace print_jobs_detail;

bool IsPrintIdle() { return g_jobCount < 1; }
uint32_t PeekPrintJobNumber() { return g_jobNumber; }

// ---- Pictures

int32_t PrintScalePercent(int32_t pageWidth, int32_t pageHeight, int32_t width, int32_t height) {
  // The integer division keeps only whole ratios: a page of 4700 x 6500 and a picture of 800 x 480
  // give 5 and 13, hence 500 percent. A ratio of 1.8 counts as 1. A side without a size counts as
  // 1 too.
  const int64_t sx = width > 0 ? pageWidth / width : 1;
  const int64_t sy = height > 0 ? pageHeight / height : 1;
  const int64_t whole = std::min(sx, sy) * 100;
  // Zero here means that at least one side of the picture exceeds the page.
  if (whole > 0) return static_cast<int32_t>(std::min<int64_t>(whole, INT32_MAX));
  // Larger than the page: the scale at which it just fits.
  const int64_t px = width > 0 ? int64_t{pageWidth} * 100 / width : 100;
  const int64_t py = height > 0 ? int64_t{pageHeight} * 100 / height : 100;
  // For a page of 2362 x 3390 and a picture of 5000 x 3000 the sides give 47 and 113, so 47 is
  // taken. The lower bound of 1 keeps a huge picture from vanishing.
  return static_cast<int32_t>(std::max<int64_t>(1, std::min(px, py)));
}

CPrintItem* PrintWindowImage(const PrintSource& source, int32_t width, int32_t height) {
  ++g_jobCount;
  auto item = std::make_unique<CPrintItem>(source.window);
  const std::u16string name = NextJobName();
  // The picture is made only after the document has opened, so this branch can also be reached
  // with an open page.
  if (item->StartPrinting(name, width, height) < 1 || !item->CreatePicture(width, height)) {
    // Destroyed before the message appears: the destructor closes a document that was already
    // opened and gives the window back.
    item.reset();
    ShowMessageId(source.window, kTextPrintNotStarted, platform::kMessageBoxOk | platform::kMessageBoxIconExclamation,
                  true);
    --g_jobCount;
    return nullptr;
  }
  platform::PrinterDeviceContext& printer = *item->GetPrinterDC();
  // The offset is taken off twice, which assumes equal margins on opposite sides: 1000 pixels with
  // an offset of 30 leave 940.
  const int32_t pageWidth = printer.deviceCaps(platform::DeviceCap::PhysicalWidth) -
                            2 * printer.deviceCaps(platform::DeviceCap::PhysicalOffsetX);
  const int32_t pageHeight = printer.deviceCaps(platform::DeviceCap::PhysicalHeight) -
                             2 * printer.deviceCaps(platform::DeviceCap::PhysicalOffsetY);
  const int32_t scale = PrintScalePercent(pageWidth, pageHeight, width, height);
  item->SetPictureScale(scale);
  if (source.mapping != nullptr) {
    // The scale is set on a copy, so the window's own mapping is unchanged. SetMapping clones
    // again, and this copy is freed at the end of the block.
    std::unique_ptr<CCoordinateMapping> mapping(source.mapping->Clone());
    mapping->SetScalePoint(scale, scale);
    item->SetMapping(mapping.get());
  }
  // From here the drawing object refers to the item, which must live until EndBitmap.
  if (source.drawing != nullptr) source.drawing->BeginBitmap(item.get(), nullptr);
  // Ownership passes to the caller, who gives it back through EndPrintJob.
  return item.release();
}

void EndPrintJob(const PrintSource& source, CPrintItem* document) {
  if (document == nullptr) return;
  // The drawing object has to let go of the document before it is deleted below, so pass the same
  // source as at the start. Drawing must also be finished before the picture is copied to the
  // page.
  if (source.drawing != nullptr && source.drawing->IsAttached()) source.drawing->EndBitmap();
  document->PrintPicture(document->GetPictureScale());
  document->EndPrinting();
  delete document;
  --g_jobCount;
}

// ---- Text reports

CTextPrintItem::CTextPrintItem(platform::WindowId owner, char16_t* lines, int32_t tabCount, int32_t* tabStops)
    : CPrintItem(owner), lines_(lines), tabCount_(tabStops ? std::max(0, tabCount) : 0), tabStops_(tabStops) {}

// The buffers must come from the memory pool. After ReleaseBuffers both pointers are null and
// nothing is freed here.
CTextPrintItem::~CTextPrintItem() {
  if (lines_) CMemoryPool::Free(lines_);
  if (tabStops_) CMemoryPool::Free(tabStops_);
}

// Meant for after printing, as tabCount_ keeps its value. Tab stops that PrintText has used come
// back as device positions, not character widths.
void CTextPrintItem::ReleaseBuffers(char16_t** lines, int32_t** tabStops) {
  *lines = lines_;
  *tabStops = tabStops_;
  lines_ = nullptr;
  tabStops_ = nullptr;
}

int CTextPrintItem::StartDocument(std::u16string_view jobName, int32_t pixelWidth, int32_t pixelHeight) {
  // Must precede StartPrinting, which reads the value while it fills the device mode.
  SetRequestedBitsPerPixel(1);
  const int result = StartPrinting(jobName, pixelWidth, pixelHeight);
  // StartPrinting has already started the first page, so PrintLine starts only the later ones.
  pageOpen_ = IsPrintActive();
  return result;
}

bool CTextPrintItem::PrintText(const platform::FontPtr& font, int32_t lineCount) {
  platform::PrinterDeviceContext* printer = GetPrinterDC();
  if (!font || printer == nullptr) return false;
  // The screen font at the printer's resolution.
  platform::LogFont logFont = font->logFont();
  // A negative height selects by character height instead of cell height. A width of 0 stays 0
  // below, which leaves the width to the font's own proportions.
  logFont.height = -MulDiv64(std::abs(logFont.height), printer->deviceCaps(platform::DeviceCap::LogPixelsY),
                             ScreenDpi(platform::DeviceCap::LogPixelsY));
  logFont.width = MulDiv64(logFont.width, printer->deviceCaps(platform::DeviceCap::LogPixelsX),
                           ScreenDpi(platform::DeviceCap::LogPixelsX));
  platform::FontPtr printerFont = platform::Font::create(logFont);
  platform::FontPtr previous = printer->selectFont(printerFont);
  const platform::TextMetrics metrics = printer->textMetrics();
  lineHeight_ = std::max(1, metrics.height + metrics.externalLeading);
  // One line is taken off because the first line is drawn one line height down. With 1000 pixels
  // and a line height of 40 that is 24 lines: the last is drawn at 960 and ends at 1000.
  linesPerPage_ = std::max(1, printer->deviceCaps(platform::DeviceCap::VertRes) / lineHeight_ - 1);
  if (tabCount_ > 0) {
    int32_t charWidth = metrics.aveCharWidth;
    if (metrics.pitchAndFamily != 0)
      charWidth = printer->textExtent(u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").cx / 52;
    for (int32_t i = 0; i < tabCount_; ++i) {
      // Turns widths into running positions, in place. Widths of 10 and 20 at 8 pixels per
      // character become 81 and 161 + 81 = 242.
      tabStops_[i] = tabStops_[i] * charWidth + 1;
      if (i > 0) tabStops_[i] += tabStops_[i - 1];
    }
  }
  lineCounter_ = 1;
  pages_ = 0;
  int32_t printed = 0;
  // Steps over each line and its terminator; an empty line ends the block.
  for (const char16_t* line = lines_; line != nullptr && *line != 0; line += std::char_traits<char16_t>::length(line) + 1) {
    if (pages_ >= kMaxReportPages || !IsPrintActive() || printed >= lineCount + 2) break;
    PrintLine(line, lineCounter_ * lineHeight_);
    ++printed;
  }
  // The page in progress ends (a page is only started for a line that is printed on it).
  if (pageOpen_) {
    printer->endPage();
    pageOpen_ = false;
  }
  SetMapping(nullptr);
  // The flag is false if a page could not be started or if it was cleared from outside, and the
  // document is then discarded.
  const bool completed = IsPrintActive();
  if (completed) {
    printer->endDoc();
    ReleaseOwner();
    SetPrintActive(false);
  } else {
    printer->abortDoc();
  }
  // The old font goes back in before the report's font is released and before DropJob deletes the
  // context.
  printer->selectFont(previous);
  printerFont.reset();
  // With the context gone, the base destructor does not try to end the job a second time.
  DropJob();
  return completed;
}

void CTextPrintItem::PrintLine(std::u16string_view line, int32_t y) {
  platform::PrinterDeviceContext* printer = GetPrinterDC();
  // A new page waits for a line to put on it, so a report that exactly fills its last page gets no
  // blank one after it.
  if (pagePending_) {
    pagePending_ = false;
    pageOpen_ = printer->startPage() > 0;
    if (!pageOpen_) {
      // Stops the loop in PrintText before its next line and makes it abort the document.
      SetPrintActive(false);
      return;
    }
  }
  if (tabCount_ > 0) {
    DrawTabbedText(0, y, line);
  } else {
    printer->extTextOut(0, y, 0, nullptr, line);
  }
  if (++lineCounter_ > linesPerPage_) {
    lineCounter_ = 1;
    printer->endPage();
    pageOpen_ = false;
    ++pages_;
    // After the last permitted page no further one is requested.
    pagePending_ = pages_ < kMaxReportPages;
  }
}

void CTextPrintItem::DrawTabbedText(int32_t x, int32_t y, std::u16string_view line) {
  platform::PrinterDeviceContext* printer = GetPrinterDC();
  size_t from = 0;
  for (;;) {
    const size_t tab = line.find(u'\t', from);
    const std::u16string_view part = line.substr(from, tab == std::u16string_view::npos ? line.npos : tab - from);
    if (!part.empty()) {
      printer->extTextOut(x, y, 0, nullptr, part);
      x += printer->textExtentEx(part, 0, nullptr, nullptr).cx;
    }
    if (tab == std::u16string_view::npos) break;
    // Moves to the first stop strictly right of the current position. With stops at 81 and 242,
    // text ending at 60 continues at 81 and text ending at 100 at 242; past the last stop the next
    // part follows directly. Consecutive tabs each advance one stop.
    for (int32_t i = 0; i < tabCount_; ++i) {
      if (tabStops_[i] > x) {
        x = tabStops_[i];
        break;
      }
    }
    from = tab + 1;
  }
}

bool PrintTextReport(platform::WindowId owner, char16_t* lines, int32_t tabCount, int32_t* tabStops,
                     const platform::FontPtr& font, int32_t lineCount) {
  ++g_jobCount;
  bool done = false;
  {
    CTextPrintItem item(owner, lines, tabCount, tabStops);
    const std::u16string name = NextJobName();
    // The result is not needed: after a failed start there is no printer context, and PrintText
    // returns false.
    item.StartDocument(name, 0, 0);
    done = item.PrintText(font, lineCount);
  }  // the item frees the lines and the tab stops
  --g_jobCount;
  return done;
}

bool PrintTextReport(platform::WindowId owner, const std::vector<std::u16string>& lines,
                     const std::vector<int32_t>& tabStops, const platform::FontPtr& font, int32_t lineCount) {
  size_t chars = 1;
  for (const std::u16string& line : lines) chars += line.size() + 1;
  auto* block = static_cast<char16_t*>(CMemoryPool::Alloc(chars * sizeof(char16_t)));
  char16_t* out = block;
  for (const std::u16string& line : lines) {
    // An empty line would end the block: it is printed as one blank.
    const std::u16string_view text = line.empty() ? std::u16string_view(u" ") : std::u16string_view(line);
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out += text.size();
    *out++ = 0;
  }
  *out = 0;
  int32_t* stops = nullptr;
  // Without tab stops the pointer stays null and the count is 0, so lines are drawn whole.
  if (!tabStops.empty()) {
    stops = static_cast<int32_t*>(CMemoryPool::Alloc(tabStops.size() * sizeof(int32_t)));
    std::copy(tabStops.begin(), tabStops.end(), stops);
  }
  // Both blocks now belong to the called function, which frees them even when the report cannot
  // start.
  return PrintTextReport(owner, block, static_cast<int32_t>(tabStops.size()), stops, font, lineCount);
}

}  // namespace hmi
