/*
 * Writes HTTP heads into one growing string, and splits received heads into a method, a URL, a
 * version and a list of headers. The building calls append to text_ and keep no record of the
 * stage reached, so the caller has to begin with a request or status line, add headers, and end
 * the head before any body text. Parsing fills separate fields but clears the whole object first,
 * including text that was being built. Constant tables supply the status texts, method names and
 * content types, and the functions that search them return views of static text.
 */
#include "remote/shared/http_message.h"

#include <cstdio>
#include <ctime>

#include "platform/time/clock.h"

namespace remote {
namespace {

constexpr char kCrLf[] = "\r\n";

// Folds only A to Z, whatever the locale; bytes above 127 come back unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Counts line ends as blanks, which suits skipping ahead of the request line. Within a line
// IsSpace is used instead, so that a CR or LF is not taken for padding.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

struct Status {
  int code;
  const char* reason;
  const char* description;  // null: no error page
};

constexpr Status kStatuses[] = {
    {100, "Continue", "A partial request has been recieved and the rest of the request should be submitted."},
    {200, "OK", "The request completed successfully."},
    {201, "Created", "The request resulted in the creation of a new URI."},
    {304, "Not Modified", nullptr},
    {400, "Bad Request", "The request was not understood by the server."},
    {403, "Fobidden", "The authenticated user does not have permission to access this resource."},
    {404, "Not Found", "The specified resource does not exist."},
    {405, "Method Not Allowed", "The request method is not supported by this server."},
    {409, "Conflict", "The request could not be completed due to a resource conflict."},
    {411, "Length Required", "The server requires a Content-Length header in the client's request."},
    {413, "Request Entity Too Large",
     "The server is refusing to process a request because the request entity is larger than the server is "
     "willing or able to process."},
    {501, "Not Implemented", "The server does not support the request received."},
};

// The result points into the static table, so it stays valid; callers must handle null for a code
// that has no row.
const Status* FindStatus(int code) {
  for (const Status& s : kStatuses) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

// Searched in both directions, by name and by code. kOther has no row, and that is why its name
// comes back empty.
constexpr std::pair<const char*, HttpMethod> kMethods[] = {
    {"DELETE", HttpMethod::kDelete}, {"GET", HttpMethod::kGet},   {"HEAD", HttpMethod::kHead},
    {"LINK", HttpMethod::kLink},     {"POST", HttpMethod::kPost}, {"PUT", HttpMethod::kPut},
    {"UNLINK", HttpMethod::kUnlink}, {"VEXIL", HttpMethod::kVexil},
};

// Scanned from the top, and the first match wins. Keys keep their leading dot because the lookup
// compares the text from the last dot onward; their letter case does not matter, so ".JS" also
// serves "a.js".
constexpr std::pair<const char*, const char*> kContentTypes[] = {
    {".htm", "text/html"},
    {".html", "text/html"},
    {".txt", "text/plain"},
    {".gif", "image/gif"},
    {".jpg", "image/jpg"},
    {".jpeg", "image/jpeg"},
    {".xml", "text/xml"},
    {".xsl", "text/xml"},
    {".ai", "application/postscript"},
    {".aif", "audio/x-aiff"},
    {".aifc", "audio/aiff"},
    {".aiff", "audio/aiff"},
    {".art", "image/x-jg"},
    {".asa", "text/asa"},
    {".asf", "video/x-ms-asf"},
    {".asp", "text/asp"},
    {".asq", "application/x-INTERSOLV-Automated-Software-Quality"},
    {".asx", "video/x-ms-asf"},
    {".au", "audio/basic"},
    {".avi", "video/avi"},
    {".bmp", "image/bmp"},
    {".cat", "application/vnd.ms-pki.seccat"},
    {".cdf", "application/x-cdf"},
    {".cer", "application/pkix-cert"},
    {".class", "java/*"},
    {".crl", "application/pkix-crl"},
    {".crt", "application/pkix-cert"},
    {".css", "text/css"},
    {".der", "application/pkix-cert"},
    {".dib", "image/bmp"},
    {".dll", "application/x-msdownload"},
    {".eml", "message/rfc822"},
    {".eps", "application/postscript"},
    {".exe", "application/x-msdownload"},
    {".fif", "application/fractals"},
    {".gz", "application/x-gzip"},
    {".hqx", "application/mac-binhex40"},
    {".hta", "application/hta"},
    {".htc", "text/x-component"},
    {".htt", "text/webviewhtml"},
    {".htx", "text/html"},
    {".ico", "image/x-icon"},
    {".ins", "application/x-internet-signup"},
    {".isp", "application/x-internet-signup"},
    {".java", "java/*"},
    {".jfif", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".JS", "application/x-javascript"},
    {".latex", "application/x-latex"},
    {".ls", "application/x-javascript"},
    {".lsf", "video/x-la-asf"},
    {".lsx", "video/x-la-asf"},
    {".m1v", "video/mpeg"},
    {".m3u", "audio/x-mpegurl"},
    {".man", "application/x-troff-man"},
    {".mfa", "Application/Report Writer"},
    {".mft", "Application/Report Writer"},
    {".mht", "message/rfc822"},
    {".mhtml", "message/rfc822"},
    {".mid", "audio/mid"},
    {".mocha", "application/x-javascript"},
    {".mov", "video/quicktime"},
    {".movie", "video/x-sgi-movie"},
    {".mp2", "video/mpeg"},
    {".mp3", "audio/mpeg"},
    {".mpa", "video/mpeg"},
    {".mpe", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".mpv2", "video/mpeg"},
    {".msi", "application/x-msi"},
    {".nws", "message/rfc822"},
    {".p10", "application/pkcs10"},
    {".p12", "application/x-pkcs12"},
    {".p7b", "application/x-pkcs7-certificates"},
    {".p7c", "application/pkcs7-mime"},
    {".p7m", "application/pkcs7-mime"},
    {".p7r", "application/x-pkcs7-certreqresp"},
    {".p7s", "application/pkcs7-signature"},
    {".pfx", "application/x-pkcs12"},
    {".pko", "application/vnd.ms-pki.pko"},
    {".pl", "application/x-perl"},
    {".png", "image/png"},
    {".prf", "application/pics-rules"},
    {".ps", "application/postscript"},
    {".qt", "video/quicktime"},
    {".ra", "audio/x-pn-realaudio"},
    {".ram", "audio/x-pn-realaudio"},
    {".rm", "audio/x-pn-realaudio"},
    {".rmi", "audio/mid"},
    {".rmm", "audio/x-pn-realaudio"},
    {".sct", "text/scriptlet"},
    {".sit", "application/x-stuffit"},
    {".snd", "audio/basic"},
    {".spc", "application/x-pkcs7-certificates"},
    {".sst", "application/vnd.ms-pki.certstore"},
    {".stl", "application/vnd.ms-pki.stl"},
    {".stm", "text/html"},
    {".tar", "application/x-tar"},
    {".tgz", "application/x-compressed"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".vcf", "text/x-vcard"},
    {".vdo", "video/vdo"},
    {".wav", "audio/x-wav"},
    {".wsc", "text/scriptlet"},
    {".xbm", "image/x-xbitmap"},
    {".z", "application/x-compress"},
    {".zip", "application/x-zip-compressed"},
};

}  // namespace

bool HttpEqualNoCase(std::string_view a, std::string_view b) {
  // Besides being a quick way out, the equal sizes make b[i] valid for every i below a.size().
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

HttpMethod HttpMethodOf(std::string_view name) {
  for (const auto& [text, method] : kMethods) {
    if (HttpEqualNoCase(name, text)) return method;
  }
  return HttpMethod::kOther;
}

std::string_view HttpMethodName(HttpMethod method) {
  for (const auto& [text, code] : kMethods) {
    if (code == method) return text;
  }
  return {};
}

std::string_view HttpReason(int code) {
  const Status* s = FindStatus(code);
  return s ? s->reason : "No explanation given for status code.";
}

std::string_view HttpDescription(int code) {
  const Status* s = FindStatus(code);
  // An unknown code and a known code with a null description both give an empty text, so
  // BuildErrorReply treats them alike.
  return s && s->description ? s->description : "";
}

std::string HttpDate(int64_t unixSeconds) {
  // The names come from these fixed tables and not from the C library's formatting, so the locale
  // cannot change them. tm_wday counts from Sunday and tm_mon from January, both from 0, which
  // fixes the order of the entries.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t seconds = static_cast<time_t>(unixSeconds);
  std::tm t{};
  gmtime_r(&seconds, &t);
  char text[64];
  // tm_year counts from 1900, so 94 is printed as 1994. A date with a four-digit year takes 29
  // characters and the terminator.
  std::snprintf(text, sizeof text, "%s, %02d %s %4d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
                kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string HttpDateNow() {
  const int64_t ns = platform::clock().wallClockNs();
  // Rounds down to whole seconds for times before 1970 as well, where plain division would round
  // toward zero. For -1 ns, (-1 - 999999999) / 1000000000 gives -1, the last second of 1969, and
  // not 0.
  return HttpDate(ns >= 0 ? ns / 1000000000 : (ns - 999999999) / 1000000000);
}

std::string_view HttpContentType(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  // The whole path is searched for its last dot, directories included. With "dir.d\file" the
  // extension becomes ".d\file", which matches no row, so the result is empty.
  const std::string_view extension = path.substr(dot);
  for (const auto& [ext, type] : kContentTypes) {
    if (HttpEqualNoCase(extension, ext)) return type;
  }
  return {};
}

// Views handed out earlier by Header() or taken from Text() must not be used after this call.
void HttpMessage::Clear() {
  text_.clear();
  method_ = HttpMethod::kOther;
  methodText_.clear();
  url_.clear();
  version_.clear();
  headers_.clear();
  headLength_ = 0;
}

// Appends without clearing, so a reused message needs Clear() first; otherwise the new line
// follows the old text.
void HttpMessage::StartRequest(HttpMethod method, std::string_view url, std::string_view version) {
  text_ += HttpMethodName(method);
  text_ += ' ';
  text_ += url.empty() ? std::string_view("*") : url;
  text_ += ' ';
  text_ += version.empty() ? std::string_view("HTTP/1.1") : version;
  text_ += kCrLf;
}

void HttpMessage::StartStatus(int code) {
  // An int needs at most 11 characters, so with the blank and the terminator 32 bytes are ample.
  char line[32];
  std::snprintf(line, sizeof line, "%i ", code);
  StartStatusText(std::string(line) + std::string(HttpReason(code)));
}

// The text must carry the code itself, as in "299 Fine". Server and Date are added here, so
// callers of either status function should not add them again.
void HttpMessage::StartStatusText(std::string_view text) {
  text_ += "HTTP/1.1 ";
  text_ += text;
  text_ += kCrLf;
  AddHeader("Server", kHttpServerName);
  AddHeader("Date", HttpDateNow());
}

// The line goes to the very end of the text, so it belongs to the head only if it is added after
// the start line and before EndHead().
void HttpMessage::AddHeader(std::string_view name, std::string_view value) {
  text_ += name;
  text_ += ": ";
  text_ += value;
  text_ += kCrLf;
}

void HttpMessage::AddContentLength(uint64_t length) { AddHeader("Content-Length", std::to_string(length)); }

void HttpMessage::AddDate(std::string_view name, int64_t unixSeconds) { AddHeader(name, HttpDate(unixSeconds)); }

void HttpMessage::AddContentType(std::string_view path) {
  const std::string_view type = HttpContentType(path);
  if (!type.empty()) AddHeader("Content-Type", type);
}

void HttpMessage::EndHead() { text_ += kCrLf; }

void HttpMessage::AddRaw(std::string_view text) { text_ += text; }

// Appends a complete answer to whatever the message already holds, so it should start from a
// cleared message. The page is put together before its headers because Content-Length must state
// its size in bytes ahead of the body. For 404 the heading reads "404: Not Found". For 304, which
// has no description, the answer is the head alone, without Content-Type or Content-Length.
void HttpMessage::BuildErrorReply(int code) {
  StartStatus(code);
  const std::string_view description = HttpDescription(code);
  std::string page;
  if (!description.empty()) {
    const std::string reason(HttpReason(code));
    page = "<HTML><HEAD><TITLE>" + reason + "</TITLE></HEAD><BODY><H1>" + std::to_string(code) + ": " + reason +
           "</H1><P>" + std::string(description) + "</P></BODY></HTML>";
    AddHeader("Content-Type", "text/html");
    AddContentLength(page.size());
  }
  EndHead();
  text_ += page;
}

// Accepts any input, even an empty one, and reports no error: parts that are missing stay empty.
// The head must not be a view into this message's own strings, because Clear() runs before the
// first byte is read.
void HttpMessage::Parse(std::string_view head) {
  Clear();
  headLength_ = head.size();
  size_t at = 0;
  while (at < head.size() && IsBlank(head[at])) ++at;
  // Gives the index of the LF, or the head's size when the last line has none. Both callers
  // continue at that index plus one, which may lie past the end, so they test it against the size
  // before using it.
  const auto lineEnd = [&](size_t from) {
    const size_t end = head.find('\n', from);
    return end == std::string_view::npos ? head.size() : end;
  };
  // The request line: up to three tokens.
  const size_t end = lineEnd(at);
  std::string_view line = head.substr(at, end - at);
  // Lines are split at LF alone and one CR before it is dropped, so lines ended by a bare LF are
  // read too.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> tokens;
  for (size_t i = 0; i < line.size() && tokens.size() < 3;) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    // Trailing blanks leave start at the line's end with nothing after it; this test keeps them
    // from becoming an empty token.
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  if (!tokens.empty()) methodText_ = std::string(tokens[0]);
  method_ = HttpMethodOf(methodText_);
  // In "HEAD HTTP/1.1" the second token is the version. A line with a single token sets neither
  // field.
  if (tokens.size() == 2) version_ = std::string(tokens[1]);
  if (tokens.size() == 3) {
    url_ = std::string(tokens[1]);
    version_ = std::string(tokens[2]);
  }
  // The header lines, up to the empty line.
  for (at = end + 1; at < head.size();) {
    const size_t stop = lineEnd(at);
    std::string_view h = head.substr(at, stop - at);
    // Moved on before the line is examined, so that the continue below cannot read the same line
    // again.
    at = stop + 1;
    if (!h.empty() && h.back() == '\r') h.remove_suffix(1);
    if (h.empty()) break;
    size_t nameEnd = 0;
    while (nameEnd < h.size() && !IsSpace(h[nameEnd]) && h[nameEnd] != ':') ++nameEnd;
    // The search starts where the name ended, so text between the name and the colon is dropped:
    // "Name With Blank: v" is stored as "Name" with the value "v". Later colons stay in the value,
    // as in "Host: a:80".
    const size_t colon = h.find(':', nameEnd);
    if (colon == std::string_view::npos) continue;
    size_t valueAt = colon + 1;
    while (valueAt < h.size() && IsSpace(h[valueAt])) ++valueAt;
    // Stops at valueAt, so a value made only of blanks becomes empty and the length below cannot
    // wrap.
    size_t valueEnd = h.size();
    while (valueEnd > valueAt && IsSpace(h[valueEnd - 1])) --valueEnd;
    headers_.emplace_back(std::string(h.substr(0, nameEnd)), std::string(h.substr(valueAt, valueEnd - valueAt)));
  }
}

// Duplicates are all kept in headers_, in the order received, and the earliest one is returned.
// The view refers to the stored string and lasts until the next Clear() or Parse().
std::optional<std::string_view> HttpMessage::Header(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (HttpEqualNoCase(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// Takes digits only, so a sign or any trailing text refuses the whole value: "12abc" gives -1 and
// not 12.
int64_t HttpMessage::ContentLength() const {
  const auto value = Header("Content-Length");
  if (!value || value->empty()) return -1;
  int64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return -1;
    // Tested before the multiplication, because signed overflow is undefined. Any n that passes
    // leaves room for n * 10 + 9, so the digit's value need not be looked at.
    if (n > (INT64_MAX - 9) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace remote
