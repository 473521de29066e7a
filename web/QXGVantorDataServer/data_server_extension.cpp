// The HMI data server extension's entry points: data_server.h on the HMI of this panel.
#include "platform/module/exports.h"
#include "platform/time/ticks.h"
#include "remote/server/web_extension.h"
#include "web/QXGVantorDataServer/data_server.h"
#include "web/common/extension_entry.h"
#include "web/common/form_fields.h"
#include "web/common/hmi_points.h"
#include "web/common/web_texts.h"

QZ_EXPORT_C int GetExtensionVersion(remote::WebExtensionVersion* version) { return web::FillExtensionVersion(version); }

QZ_EXPORT_C uint32_t HttpExtensionProc(remote::WebExtensionControlBlock* block) {
  block->httpStatusCode = 200;
  web::LoadTextLibrary();
  const std::vector<web::FormField> fields = web::ParseRequestFields(block);
  qxg::DataServerServices services;
  // The point list is fetched from the HMI only for the operation that lists it.
  services.points = [] { return web::BrowseHmiPoints().names; };
  services.read = [](std::u16string_view reference) { return web::ReadHmiPoint(reference); };
  services.text = [](uint32_t id) { return web::GetText(id); };
  services.sleep = [](uint32_t ms) { platform::sleepMs(ms); };
  qxg::ServeDataServer(block, fields, services);
  return remote::kWebStatusSuccess;
}

QZ_EXPORT_C int TerminateExtension(uint32_t flags) { return web::TerminateWebExtension(flags); }
