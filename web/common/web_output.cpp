/*
 * Answers reach the browser through the control block's callbacks: heads go through serverSupport,
 * and all body text goes through writeClient by way of SendBytes. A caller sends the head first,
 * then the body, and escapes echoed text with HtmlEscape before SendText narrows it.
 */
#include "web/common/web_output.h"

namespace web {

bool SendBytes(remote::WebExtensionControlBlock* block, std::string_view bytes) {
  // Nothing to send counts as success, even without a writeClient callback.
  if (bytes.empty()) return true;
  auto size = static_cast<uint32_t>(bytes.size());
  return block->writeClient && block->writeClient(block->connection, bytes.data(), &size, 0) != 0;
}

bool SendText(remote::WebExtensionControlBlock* block, std::u16string_view text) {
  std::string bytes(text.size(), '\0');
  // The mask drops the high byte, so U+0141 goes out as 0x41, "A".
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<char>(text[i] & 0xFF);
  return SendBytes(block, bytes);
}

bool SendResponseHeader(remote::WebExtensionControlBlock* block, ResponseKind kind) {
  const char* type = nullptr;
  switch (kind) {
    case ResponseKind::kHtml:
      type = "Content-type: text/html\r\n";
      break;
    case ResponseKind::kPlain:
      type = "Content-type: text/plain\r\n";
      break;
    case ResponseKind::kMultipart:
      type = "Content-type: multipart/x-mixed-replace;boundary=PartBoundary\r\n";
      break;
    case ResponseKind::kPartStart:
      // Part markers are body text inside an answer already begun, so they return before the head
      // is sent.
      return SendBytes(block, "--PartBoundary\r\nContent-type: text/plain\r\n\r\n");
    case ResponseKind::kPartsEnd:
      return SendBytes(block, "--PartBoundary--\r\n\r\n");
  }
  // A kind outside the enum leaves type null and fails here.
  if (!type || !block->serverSupport) return false;
  std::string head = type;
  auto size = static_cast<uint32_t>(head.size());
  // A writable array, since serverSupport takes the status as a non-const pointer.
  char status[] = "200 OK";
  if (!block->serverSupport(block->connection, remote::kWebReqSendResponseHeader, status, &size, head.data()))
    return false;
  return SendBytes(block, "\r\n");
}

bool SendPageStart(remote::WebExtensionControlBlock* block) { return SendBytes(block, "<html>\r\n<body>\r\n"); }
bool SendPageEnd(remote::WebExtensionControlBlock* block) { return SendBytes(block, "</body>\r\n</html>\r\n"); }

// One pass over the input, so an added "&" is not escaped again: "<" gives "&lt;", not "&amp;lt;".
std::u16string HtmlEscape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'"':
        out += u"&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace web
