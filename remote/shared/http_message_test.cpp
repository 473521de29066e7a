// The HTTP message: parsing received heads, the heads and error pages it builds, dates and content types.
#include "remote/shared/http_message.h"

#include <gtest/gtest.h>

#include "platform/time/sim_clock.h"

namespace remote {
namespace {

// Each row is a whole head with the fields it should give. The rows cover one, two and three or
// more tokens, leading blanks, unknown and lower-case methods, and empty input.
TEST(HttpMessage, ParsesTheRequestLineInEachForm) {
  struct Case {
    const char* head;
    HttpMethod method;
    const char* methodText;
    const char* url;
    const char* version;
  };
  const Case cases[] = {
      {"GET /index.htm HTTP/1.1\r\n\r\n", HttpMethod::kGet, "GET", "/index.htm", "HTTP/1.1"},
      {"\r\n \tget  /a?x=1   HTTP/1.0  trailing words\r\n\r\n", HttpMethod::kGet, "get", "/a?x=1", "HTTP/1.0"},
      {"BREW /pot HTTP/1.1\r\n\r\n", HttpMethod::kOther, "BREW", "/pot", "HTTP/1.1"},
      {"vexil / HTTP/1.1\r\n\r\n", HttpMethod::kVexil, "vexil", "/", "HTTP/1.1"},
      {"PUT\r\n\r\n", HttpMethod::kPut, "PUT", "", ""},
      // Two tokens: the second is the version, the URL stays empty.
      {"HEAD HTTP/1.1\r\n\r\n", HttpMethod::kHead, "HEAD", "", "HTTP/1.1"},
      {"UNLINK * HTTP/1.1\r\n\r\n", HttpMethod::kUnlink, "UNLINK", "*", "HTTP/1.1"},
      {"", HttpMethod::kOther, "", "", ""},
  };
  // EXPECT checks carry on after a failure, so the head is printed to show which row went wrong.
  for (const Case& c : cases) {
    HttpMessage m;
    m.Parse(c.head);
    EXPECT_EQ(m.Method(), c.method) << c.head;
    EXPECT_EQ(m.MethodText(), c.methodText) << c.head;
    EXPECT_EQ(m.Url(), c.url) << c.head;
    EXPECT_EQ(m.Version(), c.version) << c.head;
    // The length is that of the input as passed, including the blanks skipped before the method.
    EXPECT_EQ(m.HeadLength(), std::string_view(c.head).size());
  }
  // One message is parsed three times here, which also relies on Parse() dropping the fields of
  // the previous head.
  HttpMessage m;
  m.Parse("OPTIONS * HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(m.WholeSite());
  m.Parse("GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(m.Root());
  // With only two tokens the URL is empty, and that counts as the root just as "/" does.
  m.Parse("GET HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(m.Root());
}

TEST(HttpMessage, HeadersAndTheContentLength) {
  HttpMessage m;
  m.Parse(
      "PUT /f.txt HTTP/1.1\r\n"
      "Host: panel\r\n"
      "content-length:   42  \r\n"
      "X-Empty:\r\n"
      "NoColonHere\r\n"
      "Content-Length: 7\r\n"
      "Name With Blank: v\r\n"
      "\r\n"
      "After: the empty line\r\n");
  // Host, both lengths, X-Empty and Name make five; the line without a colon is not stored, and
  // neither is the one after the empty line.
  EXPECT_EQ(m.HeaderCount(), 5u);
  EXPECT_EQ(m.Header("HOST").value_or("?"), "panel");
  EXPECT_EQ(m.Header("Content-Length").value_or("?"), "42") << "the first of two, blanks trimmed";
  // A present header with an empty value differs from a missing one, for which the "?" would
  // appear.
  EXPECT_EQ(m.Header("x-empty").value_or("?"), "");
  EXPECT_EQ(m.Header("Name").value_or("?"), "v") << "the name ends at the first blank";
  EXPECT_FALSE(m.Header("After"));
  EXPECT_FALSE(m.Header("NoColonHere"));
  EXPECT_EQ(m.ContentLength(), 42);

  struct Length {
    const char* value;  // null: no header
    int64_t expected;
  };
  // The 23-digit value must be refused before it overflows, while 5000000000 shows that lengths
  // above 32 bits are accepted. The empty string is a header that is present but has no digits.
  const Length lengths[] = {{nullptr, -1}, {"0", 0}, {"-5", -1}, {"12abc", -1}, {"", -1},
                            {"99999999999999999999999", -1}, {"5000000000", 5000000000}};
  for (const Length& l : lengths) {
    std::string head = "POST /x HTTP/1.1\r\n";
    if (l.value) head += std::string("Content-Length: ") + l.value + "\r\n";
    m.Parse(head + "\r\n");
    EXPECT_EQ(m.ContentLength(), l.expected) << (l.value ? l.value : "none");
  }
}

TEST(HttpMessage, BuildsHeadsAndErrorPages) {
  platform::SimClock clock;  // 2024-01-01 00:00:00 UTC, a Monday
  // The Date header takes the current time from this clock, so a fixed time makes it possible to
  // compare whole heads exactly.
  platform::setClock(&clock);
  HttpMessage m;
  m.StartStatus(200);
  m.AddContentType("\\WebRoot\\Page.HTML");
  // A path without an extension must add no line, so the expected text holds a single
  // Content-Type.
  m.AddContentType("\\WebRoot\\noextension");
  m.AddContentLength(5000000000ull);  // a size above 32 bits is written whole
  m.EndHead();
  EXPECT_EQ(m.Text(),
            "HTTP/1.1 200 OK\r\nServer: VEXIL/1.0\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
            "Content-Type: text/html\r\nContent-Length: 5000000000\r\n\r\n");

  m.Clear();
  m.BuildErrorReply(405);
  const std::string page =
      "<HTML><HEAD><TITLE>Method Not Allowed</TITLE></HEAD><BODY><H1>405: Method Not Allowed</H1><P>The request "
      "method is not supported by this server.</P></BODY></HTML>";
  EXPECT_EQ(m.Text(), "HTTP/1.1 405 Method Not Allowed\r\nServer: VEXIL/1.0\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
                      "Content-Type: text/html\r\nContent-Length: " +
                          std::to_string(page.size()) + "\r\n\r\n" + page);
  // Codes without a description get no page; unknown codes the general reason.
  m.Clear();
  m.BuildErrorReply(304);
  EXPECT_EQ(m.Text(), "HTTP/1.1 304 Not Modified\r\nServer: VEXIL/1.0\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\n");
  m.Clear();
  m.BuildErrorReply(418);
  // Only the status line is compared, up to its CR.
  EXPECT_EQ(m.Text().substr(0, m.Text().find('\r')), "HTTP/1.1 418 No explanation given for status code.");
  EXPECT_EQ(m.Text().find("<HTML>"), std::string::npos);

  m.Clear();
  // Two request lines in a row show both the defaults and that StartRequest() appends without
  // clearing.
  m.StartRequest(HttpMethod::kVexil);
  m.StartRequest(HttpMethod::kGet, "/a", "HTTP/1.0");
  EXPECT_EQ(m.Text(), "VEXIL * HTTP/1.1\r\nGET /a HTTP/1.0\r\n");
  m.Clear();
  m.StartStatusText("299 Fine");
  // The 18 characters end with the CR, which proves that nothing was added after the given text.
  EXPECT_EQ(m.Text().substr(0, 18), "HTTP/1.1 299 Fine\r");
  // The clock is a local of this test, so its address is withdrawn before it goes out of scope.
  platform::setClock(nullptr);
}

TEST(HttpMessage, DatesAndContentTypes) {
  // The three times cover an ordinary date, the epoch itself, and noon on a leap day.
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(HttpDate(1709208000), "Thu, 29 Feb 2024 12:00:00 GMT");
  // Among the rows are mixed letter case, a name with two dots, and a dot that belongs to a
  // directory. An empty type means that no row matches.
  const std::pair<const char*, const char*> types[] = {
      {"a.htm", "text/html"},      {"A.JS", "application/x-javascript"}, {"x.y.png", "image/png"},
      {"z.ZIP", "application/x-zip-compressed"}, {"r.mfa", "Application/Report Writer"},
      {"c.class", "java/*"},       {"noext", ""},   {"dir.d\\file", ""}, {"f.unknown", ""},
  };
  for (const auto& [path, type] : types) EXPECT_EQ(HttpContentType(path), type) << path;
}

}  // namespace
}  // namespace remote
