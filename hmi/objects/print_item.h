// One print job of the HMI: the printer is picked through the page set-up (the default printer, or the
// set-up dialog when no default can be returned), its device context made, the document opened with its
// first page, and the job closed again. The drawing attribute sets draw into a print item as their
// kind-3 target (CBitmapTarget): a job that prints a picture lends its picture surface, which the job
// fits into the page when it ends; otherwise they draw on the printer context itself, with the global
// coordinate mappings rebuilt for the printer (PrepareDeviceMappings) and rebuilt for the display when
// they are done (RestoreDisplayMappings).
//
// A print item is not a screen object: it has no rectangle and is never stored in a panel file. GUI
// thread only; one job at a time (the page-open flag is process-wide).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/objects/attribute_set.h"
#include "platform/controls/page_setup.h"
#include "platform/gdi/printer.h"
#include "platform/window/window.h"

namespace hmi {

class CCoordinateMapping;

// The type id of print items.
inline constexpr int32_t kPrintItemType = 10101;
// Texts the item's notice builds for kinds 1 and 2.
inline constexpr uint32_t kTextPrintNotice1 = 10009;
inline constexpr uint32_t kTextPrintNotice2 = 10010;

// Set while a document page is open on a printer.
bool IsPrintActive();
void SetPrintActive(bool active);

class CPrintItem : public CBitmapTarget {
 public:
  // `owner`: the window that owns the dialogs and gets the focus back when the job ends.
  explicit CPrintItem(platform::WindowId owner);
  // Ends a running job first.
  ~CPrintItem() override;
  CPrintItem(const CPrintItem&) = delete;
  CPrintItem& operator=(const CPrintItem&) = delete;

  virtual int32_t GetType() const { return kPrintItemType; }
  // Hands the owner window back: enabled and focused.
  virtual void ReleaseOwner();
  // Called before the document is opened; non-zero goes on.
  virtual int32_t OnBeginDocument() { return 1; }
  // Builds the notice of kind 1 or 2 (texts 10009, 10010); shows nothing.
  virtual std::u16string Notify(int32_t kind);

  // Picks the printer, makes its context and opens the document `title` with its first page. `width` and
  // `height` (both at least 1) request a page in pixels, which the printer does not apply. Returns the
  // page's start result (1 or more) on success, a value below 1 on failure (no context is left).
  int StartPrinting(std::u16string_view title, int32_t width, int32_t height);
  // Closes the page and the document and deletes the context. The result of the last close (> 0 done),
  // -1 when no page was open.
  int EndPrinting();

  // The printer context with the global mappings rebuilt for it; null without a job.
  platform::DeviceContext* PrepareDeviceMappings();
  // The global mappings built again from the display's measures.
  void RestoreDisplayMappings();
  // (0, 0, physical page width, physical page height) of the printer; empty without a job.
  void GetPageRect(platform::Rect* rect) const;
  // The printable area's offset on the sheet; 0.
  int GetPageOffset(platform::Point* point) const;
  // Replaces the item's mapping by a clone of `mapping` (null: nothing).
  void SetMapping(const CCoordinateMapping* mapping);
  CCoordinateMapping* GetMapping() const { return mapping_.get(); }

  // A picture surface of width x height pixels that the attribute sets draw into (GetMemoryDC) while it
  // exists; false when it cannot be made.
  bool CreatePicture(int32_t width, int32_t height);
  // Copies the picture into the printable area at `percent` / 100 of its size, from the area's top left.
  bool PrintPicture(int32_t percent);
  platform::DeviceContext* GetPicture() const { return picture_.get(); }
  // The scale (percent) the picture is printed at.
  void SetPictureScale(int32_t percent) { picturePercent_ = percent; }
  int32_t GetPictureScale() const { return picturePercent_; }

  platform::PrinterDeviceContext* GetPrinterDC() const { return printer_.get(); }
  platform::WindowId GetOwner() const { return owner_; }
  const std::u16string* GetDocumentName() const { return documentName_.get(); }
  // Why the last start failed (empty when it did not).
  const std::string& LastError() const { return error_; }

  // CBitmapTarget: the picture surface when there is one, else the printer context (mappings rebuilt);
  // the end of drawing rebuilds the display's mappings when they were changed.
  platform::DeviceContext* GetMemoryDC() override;
  void EndDrawing() override;

 protected:
  // The bits per pixel asked for in the device mode (1: shades of grey); 0 asks nothing.
  void SetRequestedBitsPerPixel(int32_t bits) { bitsPerPixel_ = bits; }
  // Frees the document name and deletes the printer context.
  void DropJob();

 private:
  platform::WindowId owner_;
  std::unique_ptr<std::u16string> documentName_;
  std::unique_ptr<CCoordinateMapping> mapping_;
  std::unique_ptr<platform::PrinterDeviceContext> printer_;
  int32_t bitsPerPixel_ = 0;
  bool mappingsForPrinter_ = false;
  int32_t picturePercent_ = 100;
  std::unique_ptr<platform::DeviceContext> picture_;
  platform::BitmapPtr pictureBitmap_;
  platform::BitmapPtr pictureReplaced_;
  std::string error_;
};

}  // namespace hmi
