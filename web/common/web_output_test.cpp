// What an extension sends: the head through the server's support request, the text narrowed byte for
// byte, and the escaping of texts echoed into pages.
#include "web/common/web_output.h"

#include <gtest/gtest.h>

#include <string>

namespace web {
namespace {

// A control block whose callbacks record what the server would send.
struct Recorder {
  std::string sent;
  std::string head;
  bool fail = false;
  remote::WebExtensionControlBlock block{};
  Recorder() {
    block.connection = this;
    block.writeClient = [](void* c, const void* buffer, uint32_t* size, uint32_t) {
      auto* r = static_cast<Recorder*>(c);
      if (r->fail) return 0;
      r->sent.append(static_cast<const char*>(buffer), *size);
      return 1;
    };
    block.serverSupport = [](void* c, uint32_t request, void* status, uint32_t* size, void* type) {
      auto* r = static_cast<Recorder*>(c);
      if (request != remote::kWebReqSendResponseHeader) return 0;
      r->head += static_cast<const char*>(status);
      r->head += "|";
      r->head.append(static_cast<const char*>(type), *size);
      return 1;
    };
  }
};

TEST(WebOutput, HeadsPartsAndText) {
  const struct {
    ResponseKind kind;
    const char* head;
    const char* body;
  } cases[] = {
      {ResponseKind::kHtml, "200 OK|Content-type: text/html\r\n", "\r\n"},
      {ResponseKind::kPlain, "200 OK|Content-type: text/plain\r\n", "\r\n"},
      {ResponseKind::kMultipart, "200 OK|Content-type: multipart/x-mixed-replace;boundary=PartBoundary\r\n", "\r\n"},
      {ResponseKind::kPartStart, "", "--PartBoundary\r\nContent-type: text/plain\r\n\r\n"},
      {ResponseKind::kPartsEnd, "", "--PartBoundary--\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_TRUE(SendResponseHeader(&r.block, c.kind));
    EXPECT_EQ(r.head, c.head);
    EXPECT_EQ(r.sent, c.body);
  }
  Recorder r;
  // Each character keeps its low 8 bits: bytes read as U+0080-U+00FF go back as they came.
  EXPECT_TRUE(SendText(&r.block, u"a\u00E9\u00FF"));
  EXPECT_EQ(r.sent, "a\xE9\xFF");
  r.fail = true;
  EXPECT_FALSE(SendText(&r.block, u"gone"));
}

TEST(WebOutput, EscapesTheFourCharacters) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"<b>x", u"&lt;b&gt;x"},
      {u"a&b \"q\"", u"a&amp;b &quot;q&quot;"},
      {u"Tank1:HiLmt 'plain' 50%", u"Tank1:HiLmt 'plain' 50%"},
      {u"", u""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(HtmlEscape(text), expected);
}

}  // namespace
}  // namespace web
