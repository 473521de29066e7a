// The panel window's commands, its printing and the steps of its closing that concern others: the open
// runtime dialogs and a running historian retrieval (panel_window.h, panel_window_commands.h).
#include "hmi/panels/panel_window_commands.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_document.h"
#include "hmi/objects/group_object.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_window.h"
#include "platform/gdi/printer.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"

namespace hmi {

// Named, not anonymous: the folder is built in unity batches.
namespace panel_window_commands_detail {

// Not owned and not locked, so it is read and set on the GUI thread only. Whoever registers a
// worker must take it out again before the thread object is destroyed, because
// WaitForHistorianRetrieval dereferences it.
platform::Thread* g_historianWorker = nullptr;

// Copy-pen, the raster operation with which the run-time windows are printed.
constexpr int kRopCopyPen = 13;
// The text of a failed print in the event log.
constexpr int32_t kPrintFailedEventPriority = 999;

}  // namespace panel_window_commands_detail

using namespace panel_window_commands_detail;

// The previous worker comes back so that a caller can restore what it replaced.
platform::Thread* SetHistorianRetrievalWorker(platform::Thread* worker) {
  return std::exchange(g_historianWorker, worker);
}

platform::Thread* GetHistorianRetrievalWorker() { return g_historianWorker; }

// ---------------------------------------------------------------------------------------------------
// The print job

CPanelPrintJob::CPanelPrintJob() = default;

// Members are destroyed in reverse order of declaration, bitmap_ ahead of surface_, so the surface
// first gets back the bitmap it was created with.
CPanelPrintJob::~CPanelPrintJob() {
  if (surface_ && replaced_) surface_->selectBitmap(replaced_);
}

bool CPanelPrintJob::Start(std::u16string_view title, int32_t width, int32_t height) {
  // End divides by the bitmap's size, so an empty panel is refused before a printer or a surface
  // is made.
  if (width < 1 || height < 1) {
    error_ = "the panel has no area (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    return false;
  }
  printer_ = platform::PrinterDeviceContext::create(&error_);
  if (!printer_) return false;
  // By the DIB convention a negative height means rows stored from the top down, here with 32 bits
  // per pixel.
  bitmap_ = platform::Bitmap::createDib(width, -height, 32);
  surface_ = platform::DeviceContext::createCompatible(nullptr);
  if (!bitmap_ || !surface_) {
    error_ = "no drawing surface of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    // Without a printer a later End returns false at its first test.
    printer_.reset();
    return false;
  }
  replaced_ = surface_->selectBitmap(bitmap_);
  // The page is started only when the document opened. The error text comes from the printer, so
  // it is fetched before the printer is dropped.
  if (printer_->startDoc(title) <= 0 || printer_->startPage() <= 0) {
    error_ = printer_->lastError();
    printer_.reset();
    return false;
  }
  return true;
}

bool CPanelPrintJob::End() {
  if (!printer_ || !surface_) return false;
  const int32_t pageWidth = printer_->deviceCaps(platform::DeviceCap::HorzRes);
  const int32_t pageHeight = printer_->deviceCaps(platform::DeviceCap::VertRes);
  // The smaller ratio fits both directions. A 1000 x 500 surface on a 2000 x 3000 page has the
  // ratios 2 and 6, so it is copied at 2000 x 1000 into the top left corner. Flooring can give 0
  // for a very flat panel, hence the minimum of 1.
  const double scale = std::min(double(pageWidth) / bitmap_->width(), double(pageHeight) / bitmap_->height());
  const int32_t width = std::max(1, int32_t(std::floor(bitmap_->width() * scale)));
  const int32_t height = std::max(1, int32_t(std::floor(bitmap_->height() * scale)));
  printer_->setStretchBltMode(platform::StretchMode::Halftone);
  printer_->stretchBlt(0, 0, width, height, surface_.get(), 0, 0, bitmap_->width(), bitmap_->height(),
                       platform::kRopSrcCopy);
  const bool done = printer_->endDoc() > 0;
  if (!done) error_ = printer_->lastError();
  // The job is finished whether or not endDoc succeeded; a second End returns false.
  printer_.reset();
  return done;
}

// ---------------------------------------------------------------------------------------------------
// The window's commands

void CPanelWnd::RegisterCommandHandlers() {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  // The handlers capture this, so they may run only while the window object lives.
  platform::framework::MessageMap& map = Messages();
  map.AddCommand(kPanelCmdRepaint, [this](WParam, LParam) -> LResult {
    platform::invalidateRect(GetSafeHwnd(), nullptr, true);
    return 0;
  });
  map.AddCommand(kPanelCmdPrint, [this](WParam, LParam) -> LResult {
    PrintPanel();
    return 0;
  });
}

// ---------------------------------------------------------------------------------------------------
// Printing

void CPanelWnd::PrintPanel() {
  // Both refusals come before any state is changed, so they have nothing to undo. From
  // NotifyPanelPrint(true) on, each path runs through the restoring steps at the end.
  if (host_.PlatformClass() == 0) return;
  if (host_.SendToMain(WMR_PRINTIDLE, 0, 0) == 0) return;
  host_.RuntimeWindowFactory().NotifyPanelPrint(true);
  view_->SetPrinting(1);
  CPanelAttributes* attributes = panel_->Attributes();
  // Drawing into the print surface changes the shared attributes, so a copy is kept and written
  // back after the job, also when the print fails.
  std::unique_ptr<CAttributeSet> saved(attributes ? dynamic_cast<CAttributeSet*>(attributes->Clone())
                                                  : nullptr);

  CPanelPrintJob job;
  std::string failure;
  if (attributes == nullptr) {
    failure = "the panel has no drawing attributes";
  } else if (!job.Start(name_, panel_->width, panel_->height)) {
    failure = job.LastError();
  } else if (attributes->BeginBitmap(&job, nullptr) == 0) {
    // The job's document is dropped with the job.
    failure = "the drawing attributes cannot take the print surface";
  } else {
    platform::DeviceContext& surface = *job.GetMemoryDC();
    // The background, the objects (bars at their animated size, groups with their members) and the
    // quality marks, then the run-time windows of the window objects.
    platform::BrushPtr background;
    if (CGraphicBrush* brush = panel_->Background()) background = brush->GetHandle();
    // White also stands in when the panel has a brush that yields no handle.
    if (!background) background = platform::Brush::createSolid(platform::rgb(255, 255, 255));
    surface.fillRect(platform::Rect{0, 0, panel_->width, panel_->height}, *background);
    if (CGroupObject* root = panel_->RootGroup()) {
      // The flag is set only around this rendering, so the objects draw normally again on the next
      // screen paint.
      root->SetPrinting(1);
      root->RenderChildren(attributes, view_->Document());
      if (view_->QualityMarksShown() != 0)
        view_->QualityMarkerList().DrawChildrenUnless(surface, nullptr, nullptr);
      root->SetPrinting(0);
    }
    const int previousRop = surface.setRop2(kRopCopyPen);
    view_->DrawChildWindows(surface, true);
    surface.setRop2(previousRop);
    // The attributes stop drawing on the job's surface before End copies it to the page.
    attributes->EndBitmap();
    if (!job.End()) failure = job.LastError();
  }

  if (attributes != nullptr && saved) attributes->CopyFrom(saved.get());
  view_->SetPrinting(0);
  host_.RuntimeWindowFactory().NotifyPanelPrint(false);
  if (!failure.empty()) {
    // The message carries a pointer into this local string, which is valid only until the block
    // ends.
    const std::u16string text = u"Panel " + name_ + u" not printed: " + platform::fromUtf8(failure);
    host_.SendToMain(WMR_LOGEVENT, static_cast<platform::WParam>(kPrintFailedEventPriority),
                     reinterpret_cast<platform::LParam>(text.c_str()));
  }
  platform::invalidateRect(GetSafeHwnd(), nullptr, true);
}

// ---------------------------------------------------------------------------------------------------
// Closing

int32_t CPanelWnd::CloseRuntimeDialogs() {
  int32_t count = 0;
  // Counted before closing, because closing empties the list. Entries without a window are not
  // counted.
  for (const platform::WindowId window : OpenDialogList()) count += window != platform::kNoWindow ? 1 : 0;
  // Walks a copy: each dialog leaves the list while it closes.
  CloseOpenDialogs();
  return count;
}

void CPanelWnd::WaitForHistorianRetrieval() {
  // Without an open dialog there is no wait, so the call has an effect only while the dialogs are
  // still open.
  if (panel_->WindowObjects(kHistoricalTrendList).empty() || OpenRuntimeDialogCount() <= 0) return;
  platform::Thread* worker = g_historianWorker;
  if (worker == nullptr || !worker->valid() || !worker->running()) return;
  // Blocks the GUI thread for up to 10 seconds. The result is not looked at: closing goes on
  // whether the worker ended or the time ran out.
  worker->join(kHistorianRetrievalWaitMs);
}

}  // namespace hmi
