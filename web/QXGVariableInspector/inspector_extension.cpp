// The variable inspector extension's entry points: inspector_page.h on the HMI of this panel.
#include "platform/module/exports.h"
#include "remote/server/web_extension.h"
#include "web/QXGVariableInspector/inspector_page.h"
#include "web/common/extension_entry.h"
#include "web/common/form_fields.h"
#include "web/common/hmi_points.h"
#include "web/common/web_output.h"
#include "web/common/web_texts.h"

QZ_EXPORT_C int GetExtensionVersion(remote::WebExtensionVersion* version) { return web::FillExtensionVersion(version); }

// Browses the points once per request, so the lists the page offers and the choice it makes rest
// on the same names. The callbacks run inside InspectorPage, before SendText gets the finished
// page.
QZ_EXPORT_C uint32_t HttpExtensionProc(remote::WebExtensionControlBlock* block) {
  // Set before SendResponseHeader, which takes the same block. A refused write also goes out under
  // 200, since the page itself carries the outcome.
  block->httpStatusCode = 200;
  web::LoadTextLibrary();
  web::SendResponseHeader(block, web::ResponseKind::kHtml);
  qxg::InspectorServices services;
  services.points = web::BrowseHmiPoints().names;
  const std::vector<web::FormField> fields = web::ParseRequestFields(block);
  // Asked while the page is being built rather than stored as a flag, so each request follows the
  // HMI's present setting.
  services.writesAllowed = [] { return web::HmiAllowsWebWrites(); };
  services.read = [](std::u16string_view reference) { return web::ReadHmiPoint(reference); };
  services.write = [](std::u16string_view reference, std::u16string_view value, std::u16string* error) {
    return web::WriteHmiPoint(reference, value, error);
  };
  services.text = [](uint32_t id) { return web::GetText(id); };
  web::SendText(block, qxg::InspectorPage(fields, services));
  return remote::kWebStatusSuccess;
}

QZ_EXPORT_C int TerminateExtension(uint32_t flags) { return web::TerminateWebExtension(flags); }
