// The XML gateway extension, "OCLQXG.dll" to the web server (a URL ending in "OCL"): the body of each POST is
// one request document of gateway.h, answered as "text/xml". It has no TerminateExtension, so that it stays
// loaded and its connections live from request to request.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/module/exports.h"
#include "remote/server/web_extension.h"
#include "web/OCLQXG/gateway.h"
#include "web/OCLQXG/gateway_request.h"
#include "web/common/extension_entry.h"
#include "web/common/web_output.h"

namespace {

oclqxg::Gateway& TheGateway() {
  static oclqxg::GatewayCalls calls;
  static oclqxg::Gateway gateway(calls);
  return gateway;
}

// The whole body: what the server holds, the rest read from the client. False when it cannot be had.
bool ReadBody(remote::WebExtensionControlBlock* block, std::string* body) {
  if (block->totalBytes == 0xFFFFFFFFu) return false;
  const uint32_t held = std::min(block->availableBytes, block->totalBytes);
  if (block->data != nullptr && held != 0) body->assign(reinterpret_cast<const char*>(block->data), held);
  if (block->totalBytes > held) {
    std::string rest(block->totalBytes - held, '\0');
    uint32_t size = static_cast<uint32_t>(rest.size());
    if (!block->readClient || !block->readClient(block->connection, rest.data(), &size)) return false;
    *body += rest;
  }
  return true;
}

void SendAnswer(remote::WebExtensionControlBlock* block, const std::u16string& answer) {
  char head[96];
  std::snprintf(head, sizeof head, "Content-Type: text/xml\r\nContent-Length: %zu\r\n\r\n", answer.size());
  uint32_t size = static_cast<uint32_t>(std::char_traits<char>::length(head));
  char status[] = "200 OK";
  if (!block->serverSupport ||
      !block->serverSupport(block->connection, remote::kWebReqSendResponseHeader, status, &size, head))
    return;
  web::SendText(block, answer);
}

}  // namespace

QZ_EXPORT_C int GetExtensionVersion(remote::WebExtensionVersion* version) {
  return web::FillExtensionVersion(version);
}

QZ_EXPORT_C uint32_t HttpExtensionProc(remote::WebExtensionControlBlock* block) {
  std::string body;
  if (block == nullptr || !ReadBody(block, &body)) return remote::kWebStatusSuccess;
  const auto answer = TheGateway().Answer(oclqxg::WidenRequest(body));
  if (answer) SendAnswer(block, *answer);
  return remote::kWebStatusSuccess;
}
