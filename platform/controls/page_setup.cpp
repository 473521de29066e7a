/*
 * Obtains usable printer settings for a request, either straight from the environment or through a
 * dialog, and builds the printer context from them. Both ways accept settings only after they have
 * been parsed and the spool folder has proved writable, and both then fill the request through the
 * same helper. The dialog's text fields are fed back through a name lookup that stands in for the
 * environment. A request must have succeeded before a context is created from it, and the reason
 * for a failed default request is kept per thread.
 */
#include "platform/controls/page_setup.h"

#include <map>
#include <string>

#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/resource/resource.h"
#include "platform/text/utf.h"

namespace platform {

namespace {

// Reset at the start of each pageSetupDialog call, so it must be read on the same thread before
// the next request.
thread_local uint32_t t_extendedError = 0;

void fillResult(PageSetupRequest& request, const PrinterSettings& settings) {
  request.settings = settings;
  // Clears the device mode, so a caller that wants kDeviceModeBitsPerPel must set it after the
  // request has succeeded.
  request.deviceMode = {};
  request.driverName = u"qzpdf";
  request.deviceName = u"PDF";
  // With no print queue the port is the spool folder's path instead.
  request.portName = fromUtf8(settings.queue.empty() ? spoolFolderOf(settings).string() : settings.queue);
}

// std::to_string writes six decimals, so trailing zeros are cut and then a bare point: 210 goes
// from "210.000000" to "210", and 215.9 stays "215.9".
std::u16string number(double value) {
  std::string text = std::to_string(value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return fromUtf8(text);
}

DialogTemplate setupTemplate(const PrinterSettings& settings) {
  DialogTemplate t;
  t.id = ResourceId(kPageSetupDialogId);
  t.caption = u"Page Setup";
  t.cx = 360;
  t.cy = 230;
  t.style = kStylePopup | kStyleCaption;
  auto item = [&](std::u16string_view cls, int id, std::u16string text, int x, int y, int cx, int cy,
                  uint32_t style) { addDialogItem(t, cls, id, std::move(text), x, y, cx, cy, style); };
  // The three arrays run in parallel, one entry per row; a new row needs an entry in each, a
  // higher loop bound and room above the buttons.
  const char16_t* labels[] = {u"Paper:", u"Resolution (dpi):", u"Margin (mm):", u"Printer queue:"};
  const int ids[] = {kPageSetupPaper, kPageSetupResolution, kPageSetupMargin, kPageSetupQueue};
  const std::u16string values[] = {number(settings.paperWidthMm) + u"x" + number(settings.paperHeightMm),
                                   number(settings.dpi), number(settings.marginMm), fromUtf8(settings.queue)};
  for (int r = 0; r < 4; ++r) {
    // Rows are 36 units apart, so the last field spans 118 to 146 and clears the buttons at 170.
    item(kStaticClass, -1, labels[r], 12, 14 + 36 * r, 130, 24, 0);
    item(kEditClass, ids[r], values[r], 150, 10 + 36 * r, 190, 28, kStyleTabStop);
  }
  item(kButtonClass, kIdOk, u"OK", 90, 170, 84, 32, kStyleTabStop);
  item(kButtonClass, kIdCancel, u"Cancel", 186, 170, 84, 32, kStyleTabStop);
  return t;
}

}  // namespace

uint32_t pageSetupExtendedError() { return t_extendedError; }

bool pageSetupDialog(PageSetupRequest& request) {
  t_extendedError = 0;
  PrinterSettings settings;
  std::string error;
  // The folder is tested only once the settings have been read, since its location comes from
  // them.
  const bool readable = printerSettingsFromEnvironment(settings, &error) && spoolFolderWritable(settings, &error);
  if ((request.flags & kPageSetupReturnDefault) != 0) {
    if (!readable) {
      t_extendedError = kPageSetupNoDefaultPrinter;
      return false;
    }
    fillResult(request, settings);
    return true;
  }
  // The dialog offers the settings that can be read, else the printer's defaults.
  if (!readable) settings = PrinterSettings{};
  PrinterSettings chosen;
  bool accepted = false;
  const DialogTemplate dialogTemplate = setupTemplate(settings);
  const intptr_t result = dialogBoxIndirect(
      dialogTemplate, request.owner, [&](WindowId dialog, uint32_t message, WParam wParam, LParam) -> LResult {
        // The low word of wParam is the control id; only OK is handled here.
        if (message != kMsgCommand || (wParam & 0xFFFF) != kIdOk) return 0;
        std::map<std::string, std::string> values{
            {"QZ_PRINT_PAPER", toUtf8(getDlgItemText(dialog, kPageSetupPaper))},
            {"QZ_PRINT_DPI", toUtf8(getDlgItemText(dialog, kPageSetupResolution))},
            {"QZ_PRINT_MARGIN_MM", toUtf8(getDlgItemText(dialog, kPageSetupMargin))},
            {"QZ_PRINTER", toUtf8(getDlgItemText(dialog, kPageSetupQueue))}};
        std::string why;
        PrinterSettings entered;
        const bool ok = printerSettingsFromValues(
                            [&](const char* name) -> const char* {
                              // Edited values win over the environment, which still supplies the
                              // names that have no field. A cleared field is found as an empty
                              // string, so an emptied queue does not fall back to the
                              // environment's queue.
                              auto it = values.find(name);
                              if (it != values.end()) return it->second.c_str();
                              return std::getenv(name);
                            },
                            entered, &why) &&
                        spoolFolderWritable(entered, &why);
        if (ok) {
          // Copied out only after both checks pass, so a rejected entry cannot reach the request.
          chosen = entered;
          accepted = true;
        } else {
          messageBox(dialog, fromUtf8(why), u"Page Setup", kMessageBoxOk | kMessageBoxIconExclamation);
        }
        endDialog(dialog, ok ? kIdOk : kIdCancel);
        return 1;
      });
  if (result != kIdOk || !accepted) return false;
  fillResult(request, chosen);
  return true;
}

std::unique_ptr<PrinterDeviceContext> createPrinterContext(const PageSetupRequest& request, std::string* error) {
  std::unique_ptr<PrinterDeviceContext> dc = PrinterDeviceContext::create(request.settings, error);
  // The bits value counts only when its field flag is set; a 1 in bitsPerPel alone changes
  // nothing.
  if (dc && (request.deviceMode.fields & kDeviceModeBitsPerPel) != 0 && request.deviceMode.bitsPerPel == 1)
    dc->setMonochrome(true);
  return dc;
}

}  // namespace platform
