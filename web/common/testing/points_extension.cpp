// A web extension for the tests of the point exchange under several extensions at once, built from the
// point services as every extension is: for the query "point=NAME&base=B&rounds=N" it writes the analog
// point B + 1, B + 2, ... B + N and reads each value back, and answers (text/plain) "point=NAME rounds=N
// wrong=W", W the reads that did not give the value just written. With "until=OTHER&value=V" it goes on
// past N rounds until the point OTHER reads V (at most 50 N rounds), so that its rounds span another
// request's, and the answer ends " until=seen" or " until=missed". Built twice, under two names. It exports
// TerminateExtension, so the host unloads it after every request: its copy of the platform layer, which sent
// window messages, ends with it while the other extension runs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/module/exports.h"
#include "platform/text/utf.h"
#include "remote/server/web_extension.h"
#include "web/common/extension_entry.h"
#include "web/common/form_fields.h"
#include "web/common/hmi_points.h"
#include "web/common/web_output.h"

namespace {

long Number(const std::vector<web::FormField>& fields, std::u16string_view name) {
  const auto value = web::FindFieldValue(fields, name);
  return value ? std::strtol(platform::toUtf8(std::u16string(*value)).c_str(), nullptr, 10) : 0;
}

}  // namespace

QZ_EXPORT_C int GetExtensionVersion(remote::WebExtensionVersion* version) {
  return web::FillExtensionVersion(version);
}

QZ_EXPORT_C uint32_t HttpExtensionProc(remote::WebExtensionControlBlock* block) {
  block->httpStatusCode = 200;
  const std::vector<web::FormField> fields = web::ParseRequestFields(block);
  const std::u16string point(web::FindFieldValue(fields, u"point").value_or(u""));
  const long base = Number(fields, u"base");
  const long rounds = Number(fields, u"rounds");
  const auto until = web::FindFieldValue(fields, u"until");
  const std::u16string untilValue(web::FindFieldValue(fields, u"value").value_or(u""));
  long wrong = 0;
  long k = 0;
  bool seen = !until;
  while (k < rounds || (!seen && k < 50 * rounds)) {
    ++k;
    const std::u16string value = platform::fromUtf8(std::to_string(base + k));
    std::u16string error;
    if (!web::WriteHmiPoint(point, value, &error) || web::ReadHmiPoint(point) != value) ++wrong;
    if (!seen) seen = web::ReadHmiPoint(*until) == untilValue;
  }
  std::string text = " rounds=" + std::to_string(k) + " wrong=" + std::to_string(wrong);
  if (until) text += seen ? " until=seen" : " until=missed";
  web::SendResponseHeader(block, web::ResponseKind::kPlain);
  web::SendText(block, u"point=" + point + platform::fromUtf8(text));
  return remote::kWebStatusSuccess;
}

QZ_EXPORT_C int TerminateExtension(uint32_t) { return 1; }
