// What the panel window's closing and printing use beside the window itself (panel_window.h).
//
// The historian retrieval worker: the thread of the historical trends' query dialog that fetches a
// range from the historian, null while none runs. A panel with historical trends that closes while a
// runtime dialog is open waits for a running worker, at most kHistorianRetrievalWaitMs, so that the
// dialog's results do not reach a window that is gone; a worker that does not end by then is left to
// end by itself.
//
// The print job: the panel is drawn 1:1 into a surface of its own size, which the job copies onto one
// page of a document of the platform's printer (platform/gdi/printer.h: a PDF file in the spool folder,
// sent to a print queue when one is set), scaled to fit the printable area with its aspect kept.
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/objects/attribute_set.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"

namespace platform {
class PrinterDeviceContext;
class Thread;
}  // namespace platform

namespace hmi {

inline constexpr uint32_t kHistorianRetrievalWaitMs = 10000;

// Registers the running worker (null: none); not owned. Returns the previous one.
platform::Thread* SetHistorianRetrievalWorker(platform::Thread* worker);
platform::Thread* GetHistorianRetrievalWorker();

class CPanelPrintJob : public CBitmapTarget {
 public:
  CPanelPrintJob();
  ~CPanelPrintJob() override;
  CPanelPrintJob(const CPanelPrintJob&) = delete;
  CPanelPrintJob& operator=(const CPanelPrintJob&) = delete;

  // Opens a document named `title` with one page and a drawing surface of width x height pixels. False,
  // with the reason in LastError, when the printer's settings are bad or the document cannot be made.
  bool Start(std::u16string_view title, int32_t width, int32_t height);
  // The page gets the surface fitted to its printable area; the document is closed (and queued). False
  // with the reason when that fails. A job that ends without this drops its document.
  bool End();

  // CBitmapTarget: the drawing surface; the end of drawing changes nothing.
  platform::DeviceContext* GetMemoryDC() override { return surface_.get(); }
  void EndDrawing() override {}

  const std::string& LastError() const { return error_; }

 private:
  std::unique_ptr<platform::PrinterDeviceContext> printer_;
  std::unique_ptr<platform::DeviceContext> surface_;
  platform::BitmapPtr bitmap_;
  platform::BitmapPtr replaced_;
  std::string error_;
};

}  // namespace hmi
