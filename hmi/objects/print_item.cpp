/*
 * Takes a print job from choosing the printer to the closed document and gives drawing code a
 * surface to draw on. A successful StartPrinting leaves printer_ set until EndPrinting or DropJob
 * clears it, and the page and mapping methods take a null printer_ to mean that there is no job.
 * Drawing goes to picture_ once CreatePicture has made one, and PrintPicture must then copy it to
 * the page before EndPrinting. Without a picture, drawing goes straight to the printer, and the
 * global mappings are switched over before it and back after it.
 */
#include "hmi/objects/print_item.h"

#include <algorithm>
#include <utility>

#include "hmi/base/string_table.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_item.h"
#include "hmi/objects/mapping_template.h"
#include "hmi/objects/shape_objects.h"

namespace hmi {

namespace print_item_detail {
// Shared by all print items. A text report tests it before each line, so clearing it during the
// report stops the output and aborts the document.
bool g_printActive = false;
}  // namespace print_item_detail

bool IsPrintActive() { return print_item_detail::g_printActive; }
void SetPrintActive(bool active) { print_item_detail::g_printActive = active; }

CPrintItem::CPrintItem(platform::WindowId owner)
    : owner_(owner), mapping_(std::make_unique<CCoordinateMapping>(5)) {}

CPrintItem::~CPrintItem() {
  // The printer context is gone after a normal EndPrinting, so this closes only a job that is
  // still open. The derived part is already destroyed here, so an override of ReleaseOwner is not
  // called.
  if (printer_) EndPrinting();
  // The bitmap must be out of the context before the members go: pictureBitmap_ is declared after
  // picture_ and is therefore released first.
  if (picture_ && pictureReplaced_) picture_->selectBitmap(pictureReplaced_);
}

void CPrintItem::ReleaseOwner() {
  // The owner may have been destroyed while the job ran, so the handle is tested before use.
  if (owner_ == platform::kNoWindow || !platform::isWindow(owner_)) return;
  platform::enableWindow(owner_, true);
  platform::setFocus(owner_);
}

std::u16string CPrintItem::Notify(int32_t kind) {
  if (kind == 1) return CStringTable::Get(kTextPrintNotice1);
  if (kind == 2) return CStringTable::Get(kTextPrintNotice2);
  return {};
}

void CPrintItem::DropJob() {
  documentName_.reset();
  printer_.reset();
}

int CPrintItem::StartPrinting(std::u16string_view title, int32_t width, int32_t height) {
  error_.clear();
  platform::PageSetupRequest request;
  request.owner = owner_;
  request.flags = platform::kPageSetupReturnDefault;
  // This first call asks for the default printer without a dialog. Only the answer that there is
  // none leads to the dialog; any other failure ends the start.
  if (!platform::pageSetupDialog(request)) {
    if (platform::pageSetupExtendedError() != platform::kPageSetupNoDefaultPrinter) {
      error_ = "the page set-up failed";
      return -1;
    }
    request.flags = platform::kPageSetupShowDialog;
    if (!platform::pageSetupDialog(request)) {
      error_ = "no printer was chosen";
      return -1;
    }
  }
  // The requested page size: marked only when both sides are given, otherwise the printer's defaults.
  platform::PrinterDeviceMode& mode = request.deviceMode;
  // Clearing the fields also drops whatever the set-up marked, so the bits per pixel must be added
  // after this step.
  if (width < 1 || height < 1) {
    mode.fields = 0;
  } else {
    mode.fields |= platform::kDeviceModePelsWidth | platform::kDeviceModePelsHeight;
    mode.pelsWidth = width;
    mode.pelsHeight = height;
  }
  if (bitsPerPixel_ > 0) {
    mode.fields |= platform::kDeviceModeBitsPerPel;
    mode.bitsPerPel = bitsPerPixel_;
  }
  printer_ = platform::createPrinterContext(request, &error_);
  if (!printer_) return -1;
  // The name, the context and the active flag are all set before OnBeginDocument, so an override
  // can already read them.
  documentName_ = std::make_unique<std::u16string>(title);
  SetPrintActive(true);
  int result = -1;
  // A zero from the hook gives -1 with an empty error text, because the printer reported no
  // failure.
  if (OnBeginDocument() != 0) {
    result = printer_->startDoc(*documentName_);
    if (result > 0) result = printer_->startPage();
    if (result < 1) error_ = printer_->lastError();
    SetPrintActive(result >= 1);
  } else {
    SetPrintActive(false);
  }
  // On failure nothing of the job stays behind: the owner gets the focus back and GetPrinterDC
  // returns null again.
  if (!IsPrintActive()) {
    ReleaseOwner();
    DropJob();
  }
  return result;
}

// The document is closed only if the page could be ended. The clean-up below runs in every case,
// so even a call without a job focuses the owner and clears the shared flag.
int CPrintItem::EndPrinting() {
  int result = -1;
  if (printer_ && IsPrintActive()) {
    result = printer_->endPage();
    if (result >= 0) result = printer_->endDoc();
  }
  ReleaseOwner();
  SetPrintActive(false);
  DropJob();
  return result;
}

platform::DeviceContext* CPrintItem::PrepareDeviceMappings() {
  if (!printer_) return nullptr;
  RebuildDeviceMappings(*printer_);
  // Remembered so that EndDrawing knows it has to put the display's mappings back.
  mappingsForPrinter_ = true;
  return printer_.get();
}

void CPrintItem::RestoreDisplayMappings() {
  CGraphicPoint pixels;
  CGraphicPoint millimetres;
  GetDisplayMetrics(pixels, millimetres);
  FreeMappingTemplates();
  BuildMappingTemplates(pixels, millimetres);
  mappingsForPrinter_ = false;
}

void CPrintItem::GetPageRect(platform::Rect* rect) const {
  if (rect == nullptr) return;
  *rect = platform::Rect{0, 0, 0, 0};
  if (!printer_) return;
  rect->right = printer_->deviceCaps(platform::DeviceCap::PhysicalWidth);
  rect->bottom = printer_->deviceCaps(platform::DeviceCap::PhysicalHeight);
}

int CPrintItem::GetPageOffset(platform::Point* point) const {
  if (point == nullptr) return 0;
  *point = platform::Point{0, 0};
  if (!printer_) return 0;
  point->x = printer_->deviceCaps(platform::DeviceCap::PhysicalOffsetX);
  point->y = printer_->deviceCaps(platform::DeviceCap::PhysicalOffsetY);
  return 0;
}

void CPrintItem::SetMapping(const CCoordinateMapping* mapping) {
  if (mapping == nullptr) return;
  // The clone is made before reset deletes the old mapping, so the item's own mapping may be
  // passed in. The caller keeps its object.
  mapping_.reset(mapping->Clone());
}

bool CPrintItem::CreatePicture(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return false;
  // The negative height asks for a top-down bitmap, whose first row is the top one.
  pictureBitmap_ = platform::Bitmap::createDib(width, -height, 32);
  picture_ = platform::DeviceContext::createCompatible(nullptr);
  if (!pictureBitmap_ || !picture_) {
    // If either half is missing both are dropped, so GetMemoryDC does not hand out a surface
    // without its bitmap.
    picture_.reset();
    pictureBitmap_.reset();
    return false;
  }
  pictureReplaced_ = picture_->selectBitmap(pictureBitmap_);
  return true;
}

bool CPrintItem::PrintPicture(int32_t percent) {
  if (!printer_ || !picture_ || !pictureBitmap_ || percent < 1) return false;
  // The product is formed in 64 bits, as a large picture times its percentage can exceed 32. A
  // width of 800 at 500 percent gives 4000; a width of 3 at 20 percent gives 0 and is raised to 1
  // below.
  const int64_t width = int64_t{pictureBitmap_->width()} * percent / 100;
  const int64_t height = int64_t{pictureBitmap_->height()} * percent / 100;
  // Whole multiples keep every picture pixel one block of page pixels; other scales average.
  printer_->setStretchBltMode(percent % 100 == 0 ? platform::StretchMode::ColorOnColor
                                                 : platform::StretchMode::Halftone);
  return printer_->stretchBlt(0, 0, static_cast<int>(std::max<int64_t>(1, width)),
                              static_cast<int>(std::max<int64_t>(1, height)), picture_.get(), 0, 0,
                              pictureBitmap_->width(), pictureBitmap_->height(), platform::kRopSrcCopy);
}

// With a picture the global mappings stay untouched, and EndDrawing then has nothing to restore.
platform::DeviceContext* CPrintItem::GetMemoryDC() {
  if (picture_) return picture_.get();
  return PrepareDeviceMappings();
}

void CPrintItem::EndDrawing() {
  if (mappingsForPrinter_) RestoreDisplayMappings();
}

}  // namespace hmi
