// The page set-up of the panel's printer: the default printer is the platform's PDF printer (printer.h)
// with the settings of the environment; the set-up dialog lets the operator give the paper, the
// resolution, the margin and the print queue when those settings cannot be used.
//
// "No default printer can be returned" means that the printer settings cannot be read or that the spool
// folder cannot be written; the request then fails with kPageSetupNoDefaultPrinter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gdi/printer.h"
#include "platform/window/window.h"

namespace platform {

// Flags of a request.
inline constexpr uint32_t kPageSetupReturnDefault = 0x400;      // the default printer, no dialog
inline constexpr uint32_t kPageSetupShowDialog = 0x10000010;    // the interactive set-up dialog
// Extended errors.
inline constexpr uint32_t kPageSetupNoDefaultPrinter = 0x1003;  // no default printer can be returned
// Fields of the device mode.
inline constexpr uint32_t kDeviceModeBitsPerPel = 0x40000;
inline constexpr uint32_t kDeviceModePelsWidth = 0x80000;
inline constexpr uint32_t kDeviceModePelsHeight = 0x100000;

// The template id of the set-up dialog in the responder's queries ("#<id>").
inline constexpr int kPageSetupDialogId = 1550;
// Its fields.
inline constexpr int kPageSetupPaper = 1551;       // A4, Letter, ... or WIDTHxHEIGHT in millimetres
inline constexpr int kPageSetupResolution = 1552;  // dots per inch
inline constexpr int kPageSetupMargin = 1553;      // millimetres
inline constexpr int kPageSetupQueue = 1554;       // print queue; empty: the spool folder only

struct PrinterDeviceMode {
  uint32_t fields = 0;  // the kDeviceMode* fields that are valid
  int32_t pelsWidth = 0;
  int32_t pelsHeight = 0;
  int32_t bitsPerPel = 0;
};

struct PageSetupRequest {
  uint32_t structSize = 84;
  WindowId owner = kNoWindow;
  uint32_t flags = 0;
  // Filled when the request succeeds.
  PrinterSettings settings;
  PrinterDeviceMode deviceMode;
  std::u16string driverName;
  std::u16string deviceName;
  std::u16string portName;
};

// Runs the request. False when it failed or the dialog was cancelled; pageSetupExtendedError() then
// tells which (0 for a cancelled dialog).
bool pageSetupDialog(PageSetupRequest& request);
uint32_t pageSetupExtendedError();

// The printer context of a request that succeeded: its settings; 1 bit per pixel (kDeviceModeBitsPerPel)
// prints in shades of grey. A requested pixel size is not applied: the page keeps the settings' paper and
// resolution. Null, with the reason, when the settings are bad.
std::unique_ptr<PrinterDeviceContext> createPrinterContext(const PageSetupRequest& request,
                                                           std::string* error = nullptr);

}  // namespace platform
