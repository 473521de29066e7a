// What a web extension sends to the browser: the head of its answer and its text.
#pragma once

#include <string>
#include <string_view>

#include "remote/server/web_extension.h"

namespace web {

enum class ResponseKind {
  kHtml = 0,          // "200 OK", "Content-type: text/html"
  kPlain = 1,         // "200 OK", "Content-type: text/plain"
  kMultipart = 2,     // "200 OK", "Content-type: multipart/x-mixed-replace;boundary=PartBoundary"
  kPartStart = 3,     // the body text that starts a plain-text part
  kPartsEnd = 4,      // the body text that ends the parts
};

// Sends the text, each character narrowed to its low 8 bits, in one write. False when the connection is
// gone.
bool SendText(remote::WebExtensionControlBlock* block, std::u16string_view text);
bool SendBytes(remote::WebExtensionControlBlock* block, std::string_view bytes);
// The head (kinds 0-2, through the server's response-header support, then "\r\n" as body text ending the
// head) or a part's marker (kinds 3 and 4, body text only).
bool SendResponseHeader(remote::WebExtensionControlBlock* block, ResponseKind kind);
bool SendPageStart(remote::WebExtensionControlBlock* block);
bool SendPageEnd(remote::WebExtensionControlBlock* block);

// The text with '&', '<', '>' and '"' as character references; other text unchanged.
std::u16string HtmlEscape(std::u16string_view text);

}  // namespace web
