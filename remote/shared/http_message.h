// The HTTP message of the panel's web server and of the remote-target client's HTTP fallback: a message
// head built line by line for sending, or a received head parsed into method, URL, version and headers.
//
// Heads are 8-bit text: each byte one character, no code page. A line ends with CR LF. A received head
// is at most kHttpHeadLimit bytes, its empty line included.
//
// Parsing: blanks (space, tab, CR, LF) before the request line are skipped; the first token is the
// method (kOther when it is none of the table's names, letter case ignored); a line that ends there has
// no URL and no version; a line with one more token takes it as the version and leaves the URL empty;
// otherwise the second token is the URL and the third the version, and the rest of the line is dropped.
// Each following line "name: value" adds a header (the name ends at the first blank or ':', the value is
// the rest after the ':' and its blanks, without trailing blanks); a line without a ':' adds nothing; an
// empty line ends the head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote {

inline constexpr size_t kHttpHeadLimit = 4096;
inline constexpr char kHttpServerName[] = "VEXIL/1.0";

enum class HttpMethod : uint32_t {
  kOther = 1,
  kDelete = 2,
  kGet = 3,
  kHead = 4,
  kLink = 5,
  kPost = 6,
  kPut = 7,
  kUnlink = 8,
  kVexil = 9,
};

// The method's code for its name (letter case ignored), kOther for any other name.
HttpMethod HttpMethodOf(std::string_view name);
// The name of a method ("GET"); empty for kOther.
std::string_view HttpMethodName(HttpMethod method);

// A status code's reason ("Not Found"); "No explanation given for status code." for codes without one.
std::string_view HttpReason(int code);
// The description on a status code's error page; empty when it has none (then no page is sent).
std::string_view HttpDescription(int code);

// "Sun, 06 Nov 1994 08:49:37 GMT" for a time in seconds since 1970 (UTC).
std::string HttpDate(int64_t unixSeconds);
// The same for the clock's wall time (platform/time).
std::string HttpDateNow();

// The content type of a file by its extension (the text from the last '.', letter case ignored); empty
// when the table has none.
std::string_view HttpContentType(std::string_view path);

class HttpMessage {
 public:
  // Empties the text and the parsed fields.
  void Clear();

  // Building a head, at the end of the text.
  // "<method> <url or *> <version or HTTP/1.1>".
  void StartRequest(HttpMethod method, std::string_view url = {}, std::string_view version = {});
  // "HTTP/1.1 <code> <reason>", then "Server" and "Date" (now).
  void StartStatus(int code);
  // "HTTP/1.1 <text>", then "Server" and "Date".
  void StartStatusText(std::string_view text);
  void AddHeader(std::string_view name, std::string_view value);
  void AddContentLength(uint64_t length);
  void AddDate(std::string_view name, int64_t unixSeconds);
  // "Content-Type" of the path's extension; nothing when the table has none.
  void AddContentType(std::string_view path);
  // The empty line.
  void EndHead();
  void AddRaw(std::string_view text);
  const std::string& Text() const { return text_; }

  // The error answer of `code`: its status line with "Server" and "Date"; when the code has a
  // description, "Content-Type" text/html and "Content-Length" of the page; the empty line; the page.
  void BuildErrorReply(int code);

  // Parses a received head (the bytes up to and with its empty line).
  void Parse(std::string_view head);
  HttpMethod Method() const { return method_; }
  const std::string& MethodText() const { return methodText_; }
  const std::string& Url() const { return url_; }
  const std::string& Version() const { return version_; }
  size_t HeadLength() const { return headLength_; }
  size_t HeaderCount() const { return headers_.size(); }
  // The value of the first header of that name (letter case ignored).
  std::optional<std::string_view> Header(std::string_view name) const;
  // "Content-Length" as a decimal number; -1 when it is missing, negative or no number.
  int64_t ContentLength() const;
  // The URL "*".
  bool WholeSite() const { return url_ == "*"; }
  // The URL empty or "/".
  bool Root() const { return url_.empty() || url_ == "/"; }

 private:
  std::string text_;
  HttpMethod method_ = HttpMethod::kOther;
  std::string methodText_, url_, version_;
  std::vector<std::pair<std::string, std::string>> headers_;
  size_t headLength_ = 0;
};

// Letter case ignored (ASCII).
bool HttpEqualNoCase(std::string_view a, std::string_view b);

}  // namespace remote
