// The HMI's printing: a picture of a panel or trend window scaled to fit the page, and text reports of
// lines with tab-aligned columns (the alarm display's print command). Both print on the default printer
// through the page set-up and are built on the print item (print_item.h).
//
// A job counter keeps picture jobs from overlapping (IsPrintIdle); every job takes the next job number
// (from 1, never reset) for its name, text 6302. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hmi/objects/print_item.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/window/window.h"

namespace hmi {

class CAttributeSetEx;
class CCoordinateMapping;

inline constexpr uint32_t kTextPrintJobName = 6302;   // %d: the job number
inline constexpr uint32_t kTextPrintNotStarted = 6303;
// Pages after which a text report is cut.
inline constexpr int32_t kMaxReportPages = 5;

// True while no print job is in progress.
bool IsPrintIdle();
// The number the next job is named with.
uint32_t PeekPrintJobNumber();

// The window a picture is printed from: its handle, its drawing object (pointed at the document while
// the job is open; may be null when the caller draws on the document's picture itself) and its
// coordinate mapping (may be null).
struct PrintSource {
  platform::WindowId window = platform::kNoWindow;
  CAttributeSetEx* drawing = nullptr;
  const CCoordinateMapping* mapping = nullptr;
};

// The scale in percent at which a picture of width x height fits a printable page: the whole-number
// ratio of page to picture (the smaller of both directions) times 100; a picture larger than the page
// prints at the scale at which it just fits (at least 1 percent), never at 0.
int32_t PrintScalePercent(int32_t pageWidth, int32_t pageHeight, int32_t width, int32_t height);

// Prepares a job that prints a picture of width x height (the source's units) scaled into the page.
// Null, after message 6303, when the job cannot start. After a non-null result the caller draws the
// picture (the source's drawing object, or GetPicture() of the document) and calls EndPrintJob.
CPrintItem* PrintWindowImage(const PrintSource& source, int32_t width, int32_t height);
// Prints the drawn picture on its page and finishes the document; nothing for a null document.
void EndPrintJob(const PrintSource& source, CPrintItem* document);

// A text report: owns the lines (zero-terminated lines one after another, ended by an empty line) and
// the tab stops (widths in characters, made absolute device positions while printing).
class CTextPrintItem : public CPrintItem {
 public:
  CTextPrintItem(platform::WindowId owner, char16_t* lines, int32_t tabCount, int32_t* tabStops);
  ~CTextPrintItem() override;

  // Opens the document (the default printer in shades of grey); the last print call's result, -1 when
  // none was made.
  int StartDocument(std::u16string_view jobName, int32_t pixelWidth, int32_t pixelHeight);
  // Prints the lines in `font` scaled to the printer; at most lineCount + 2 lines and 5 pages. True
  // when the document was completed.
  bool PrintText(const platform::FontPtr& font, int32_t lineCount);

  int32_t LinesPerPage() const { return linesPerPage_; }
  int32_t PagesFinished() const { return pages_; }

  // Takes the lines and tab stops back (the caller frees them).
  void ReleaseBuffers(char16_t** lines, int32_t** tabStops);

 private:
  void PrintLine(std::u16string_view line, int32_t y);
  void DrawTabbedText(int32_t x, int32_t y, std::u16string_view line);

  char16_t* lines_;
  int32_t tabCount_;
  int32_t* tabStops_;
  int32_t pages_ = 0;
  int32_t lineCounter_ = 1;
  int32_t lineHeight_ = 1;
  int32_t linesPerPage_ = 1;
  bool pageOpen_ = false;
  bool pagePending_ = false;
};

// Prints a text report and returns true when the document was completed. Takes over the lines block
// and the tab-stop array (memory-pool blocks, see above) and frees both before it returns. `font` is the
// screen font of the report's window; `lineCount` the number of report lines the caller counted.
bool PrintTextReport(platform::WindowId owner, char16_t* lines, int32_t tabCount, int32_t* tabStops,
                     const platform::FontPtr& font, int32_t lineCount);
// The same from lines and tab-stop widths held by the caller.
bool PrintTextReport(platform::WindowId owner, const std::vector<std::u16string>& lines,
                     const std::vector<int32_t>& tabStops, const platform::FontPtr& font, int32_t lineCount);

}  // namespace hmi
