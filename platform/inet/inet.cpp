/*
 * Speaks HTTP/1.x as a client over a TCP stream: splits a URL, connects, sends a request and reads
 * the reply head and body. The order of calls is connect, sendRequest, sendBody if there is a
 * body, readHead, then readBody until it returns 0. Received bytes collect in buffer_, and
 * bufferStart_ marks the first unused one, so body bytes that arrive together with the head are
 * kept for readBody. readHead chooses framing_ from the request method and the reply head, and
 * readBody relies on it to find the end of the body. Failures come back as false or -1.
 */
#include "platform/inet/inet.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/net/net.h"
#include "platform/net/resolve.h"
#include "platform/net/stream_socket.h"

namespace platform::inet {
namespace {

// Folds ASCII letters only, so comparisons of schemes and field names do not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

bool startsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix);
}

// Strips blanks and tabs only. The result is a view into the caller's text, empty if there was
// nothing else.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Finds characters that would break the line structure of a request: a CR or LF inside a value
// would start a new line in the head. With blankToo, blanks and tabs count as well, for the parts
// of the request line that blanks separate.
bool hasControl(std::string_view s, bool blankToo) {
  return std::any_of(s.begin(), s.end(), [&](char c) {
    return c == '\r' || c == '\n' || c == '\0' || (blankToo && (c == ' ' || c == '\t'));
  });
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

void setTimeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  // A timeval wants whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 us.
  // Zero in both means that the socket waits without a limit.
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

bool splitHttpUrl(std::string_view url, HttpUrl* out) {
  std::string_view rest;
  if (startsNoCase(url, "http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("//")) {
    rest = url.substr(2);
  } else {
    return false;
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  HttpUrl u;
  // A URL without a path asks for the root.
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The whole text after the colon must be a number from 1 to 65535, so "host:", "host:0" and
    // "host:80x" are refused.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0 ||
        port > 65535) {
      return false;
    }
    u.port = static_cast<uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty() || hasControl(authority, true) || hasControl(u.path, false)) return false;
  u.host = std::string(authority);
  *out = std::move(u);
  return true;
}

// Ignores case and returns the first match if a field occurs twice, null if it is absent. The
// pointer goes into fields, so it holds only until they change.
const std::string* ReplyHead::field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (equalNoCase(n, name)) return &v;
  }
  return nullptr;
}

// Returns the length of the head including its empty line, 0 if more bytes are needed, or -1 if
// the head is malformed. It keeps nothing between calls: the caller passes the same bytes again
// with more appended. *head is written only on success.
int64_t readReplyHead(std::string_view bytes, ReplyHead* head, std::string* error) {
  ReplyHead result;
  size_t pos = 0;
  bool first = true;
  for (;;) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) return 0;
    std::string_view line = bytes.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) {
      setError(error, "the reply head holds a NUL byte");
      return -1;
    }
    if (first) {
      first = false;
      // "HTTP/1.x nnn reason"
      if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[7] < '0' || line[7] > '9' || line[8] != ' ' ||
          !std::all_of(line.begin() + 9, line.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }) ||
          (line.size() > 12 && line[12] != ' ')) {
        setError(error, "no HTTP/1.x status line: \"" + std::string(line.substr(0, 80)) + "\"");
        return -1;
      }
      // In "HTTP/1.1 200 OK" the digits stand at 9 to 11 and the reason starts at 13. The reason
      // may be missing, which leaves a line of just 12 characters.
      result.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
      result.reason = std::string(trim(line.size() > 12 ? line.substr(13) : std::string_view()));
      continue;
    }
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      // A folded line continues the previous field.
      if (result.fields.empty()) {
        setError(error, "the reply head starts with a continuation line");
        return -1;
      }
      auto& value = result.fields.back().second;
      value += ' ';
      value += trim(line);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      setError(error, "a field line without a name and ':': \"" + std::string(line.substr(0, 80)) + "\"");
      return -1;
    }
    result.fields.emplace_back(std::string(trim(line.substr(0, colon))),
                               std::string(trim(line.substr(colon + 1))));
  }
  *head = std::move(result);
  return static_cast<int64_t>(pos);
}

HttpConnection::~HttpConnection() { close(); }

HttpConnection::HttpConnection(HttpConnection&& other) noexcept { *this = std::move(other); }

HttpConnection& HttpConnection::operator=(HttpConnection&& other) noexcept {
  if (this != &other) {
    close();
    // Leaving -1 behind keeps the other object's destructor from closing the descriptor taken over
    // here.
    fd_ = std::exchange(other.fd_, -1);
    method_ = std::move(other.method_);
    buffer_ = std::move(other.buffer_);
    bufferStart_ = other.bufferStart_;
    eof_ = other.eof_;
    rawHead_ = std::move(other.rawHead_);
    framing_ = other.framing_;
    remaining_ = other.remaining_;
    chunkEnd_ = other.chunkEnd_;
  }
  return *this;
}

// May be called repeatedly, since fd_ is -1 after the first time. Buffered bytes are dropped, and
// with no framing readBody reports the end at once; rawHead_ stays readable.
void HttpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  bufferStart_ = 0;
  eof_ = false;
  framing_ = Framing::None;
}

// Drops any earlier connection first. A literal IPv4 address skips the resolver; otherwise the
// addresses are tried in order until one accepts. Each attempt gets the full connect timeout, so
// several dead addresses add up, and only the last error is reported.
bool HttpConnection::connect(std::string_view host, uint16_t port, Timeouts timeouts, std::string* error) {
  close();
  uint32_t literal = 0;
  std::vector<uint32_t> addresses;
  if (ipv4FromText(host, &literal)) {
    addresses.push_back(literal);
  } else {
    addresses = resolveIpv4(host);
  }
  if (addresses.empty()) {
    setError(error, "the host name \"" + std::string(host) + "\" has no address");
    return false;
  }
  std::string last;
  for (uint32_t a : addresses) {
    int fd = connectTcp(a, port, timeouts.connect, &last);
    if (fd >= 0) {
      setTimeout(fd, SO_RCVTIMEO, timeouts.io);
      setTimeout(fd, SO_SNDTIMEO, timeouts.io);
      fd_ = fd;
      return true;
    }
  }
  setError(error, last);
  return false;
}

// Loops because one send may take only part of the data. After a failure, some of the bytes may
// already have gone out.
bool HttpConnection::sendAll(const char* data, size_t length, std::string* error) {
  while (length > 0) {
    int wsa = 0;
    int64_t n = sendStream(fd_, data, length, &wsa);
    if (n <= 0) {
      setError(error, wsa == wsa::kWouldBlock || wsa == wsa::kTimedOut
                          ? std::string("the server took no data in time")
                          : "sending failed (error " + std::to_string(wsa) + ")");
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool HttpConnection::sendRequest(std::string_view method, std::string_view path, std::string_view host,
                                 const std::vector<std::string>& extraFields, int64_t contentLength,
                                 std::string* error) {
  if (fd_ < 0) {
    setError(error, "not connected");
    return false;
  }
  if (method.empty() || hasControl(method, true) || path.empty() || hasControl(path, true) ||
      hasControl(host, true)) {
    setError(error, "the method, path or host holds a blank or a line end");
    return false;
  }
  std::string head;
  head.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: ").append(host);
  // The server is asked to close after its reply, which also lets a body without a stated length
  // end with the connection.
  head.append("\r\nConnection: close\r\n");
  // A negative length means that no Content-Length is sent, while 0 announces an empty body.
  if (contentLength >= 0) head.append("Content-Length: ").append(std::to_string(contentLength)).append("\r\n");
  for (const auto& f : extraFields) {
    if (hasControl(f, false)) {
      setError(error, "a request field holds a line end");
      return false;
    }
    head.append(f).append("\r\n");
  }
  head.append("\r\n");
  // readHead needs the method later, because the reply to HEAD has no body whatever its fields
  // say.
  method_ = std::string(method);
  return sendAll(head.data(), head.size(), error);
}

bool HttpConnection::sendBody(const void* data, size_t length, std::string* error) {
  if (fd_ < 0) {
    setError(error, "not connected");
    return false;
  }
  return sendAll(static_cast<const char*>(data), length, error);
}

// Appends one received block to buffer_. False means failure or end of stream, and callers tell
// them apart by eof_. The append can move the storage and the reset changes bufferStart_, so views
// and offsets taken before the call must not be used after it.
bool HttpConnection::fill(std::string* error) {
  if (eof_) return false;
  if (bufferStart_ > 0 && bufferStart_ == buffer_.size()) {
    buffer_.clear();
    bufferStart_ = 0;
  }
  char block[16384];
  int wsa = 0;
  int64_t n = receiveStream(fd_, block, sizeof block, &wsa);
  if (n < 0) {
    setError(error, wsa == wsa::kWouldBlock || wsa == wsa::kTimedOut
                        ? std::string("the server did not answer in time")
                        : "receiving failed (error " + std::to_string(wsa) + ")");
    return false;
  }
  if (n == 0) {
    eof_ = true;
    setError(error, "the server closed the connection");
    return false;
  }
  buffer_.append(block, static_cast<size_t>(n));
  return true;
}

bool HttpConnection::readHead(ReplyHead* head, std::string* error) {
  if (fd_ < 0) {
    setError(error, "not connected");
    return false;
  }
  for (;;) {
    // Built anew in each round, because fill may have moved the buffer.
    std::string_view pending(buffer_.data() + bufferStart_, buffer_.size() - bufferStart_);
    int64_t used = readReplyHead(pending, head, error);
    if (used < 0) return false;
    if (used == 0) {
      if (pending.size() > kMaxHeadBytes) {
        setError(error, "the reply head is longer than " + std::to_string(kMaxHeadBytes) + " bytes");
        return false;
      }
      if (!fill(error)) return false;
      continue;
    }
    rawHead_.assign(pending.substr(0, static_cast<size_t>(used)));
    bufferStart_ += static_cast<size_t>(used);
    // 100 is only an interim reply; the final head follows in the same stream.
    if (head->status == 100) continue;
    break;
  }
  chunkEnd_ = false;
  remaining_ = 0;
  const std::string* te = head->field("Transfer-Encoding");
  const std::string* cl = head->field("Content-Length");
  if (equalNoCase(method_, "HEAD") || head->status / 100 == 1 || head->status == 204 || head->status == 304) {
    framing_ = Framing::None;
  } else if (te && !equalNoCase(*te, "identity")) {
    framing_ = Framing::Chunked;
  } else if (cl) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
    // Signs, trailing text and values beyond 64 bits are refused, since a wrong length would
    // misplace the end of the body.
    if (cl->empty() || ec != std::errc() || end != cl->data() + cl->size()) {
      setError(error, "the reply's Content-Length \"" + *cl + "\" is no number");
      return false;
    }
    framing_ = Framing::Length;
    remaining_ = n;
  } else {
    framing_ = Framing::UntilClose;
  }
  return true;
}

// Copies the smallest of capacity, limit and what is buffered. With 500 bytes buffered, a capacity
// of 1000 and a limit of 300, it hands out 300 and leaves 200 for the next call.
int64_t HttpConnection::takeBuffered(void* buffer, size_t capacity, uint64_t limit) {
  size_t n = std::min<uint64_t>({capacity, limit, buffer_.size() - bufferStart_});
  std::memcpy(buffer, buffer_.data() + bufferStart_, n);
  bufferStart_ += n;
  return static_cast<int64_t>(n);
}

bool HttpConnection::readLine(std::string* line, std::string* error) {
  for (;;) {
    size_t nl = buffer_.find('\n', bufferStart_);
    if (nl != std::string::npos) {
      line->assign(buffer_, bufferStart_, nl - bufferStart_);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      bufferStart_ = nl + 1;
      return true;
    }
    // Bounds the buffer if the server never sends a line end.
    if (buffer_.size() - bufferStart_ > 4096) {
      setError(error, "a chunk line is too long");
      return false;
    }
    if (!fill(error)) return false;
  }
}

// Returns the number of bytes stored, 0 at the end of the body, or -1 on failure. It may return
// less than capacity, so callers must loop; a capacity of 0 also yields 0 without meaning the end.
int64_t HttpConnection::readBody(void* buffer, size_t capacity, std::string* error) {
  if (capacity == 0) return 0;
  switch (framing_) {
    case Framing::None:
      return 0;
    case Framing::Length:
      if (remaining_ == 0) return 0;
      if (bufferStart_ == buffer_.size() && !fill(error)) {
        if (eof_) setError(error, "the server closed the connection before the end of the body");
        return -1;
      }
      {
        int64_t n = takeBuffered(buffer, capacity, remaining_);
        remaining_ -= static_cast<uint64_t>(n);
        return n;
      }
    case Framing::UntilClose:
      // Here the close is the regular end of the body, whereas a timeout or receive error is still
      // a failure. Go by the return value, as fill sets the error text for a close too.
      if (bufferStart_ == buffer_.size() && !fill(error)) return eof_ ? 0 : -1;
      return takeBuffered(buffer, capacity, UINT64_MAX);
    case Framing::Chunked:
      if (chunkEnd_) return 0;
      // No bytes left means that a size line comes next. For "5\r\nhello\r\n0\r\n\r\n" the first
      // call reads size 5 and gives out "hello" once it has arrived; the following call skips the
      // line end after it, reads 0 and finishes.
      if (remaining_ == 0) {
        std::string line;
        if (!readLine(&line, error)) return -1;
        if (line.empty() && !readLine(&line, error)) return -1;  // the line end after the previous chunk
        std::string_view size = line;
        // Anything after ';' is a chunk extension and is ignored: "1A;x=1" gives 26.
        size = size.substr(0, size.find(';'));
        size = trim(size);
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), n, 16);
        if (size.empty() || ec != std::errc() || end != size.data() + size.size()) {
          setError(error, "a chunk size \"" + line.substr(0, 40) + "\" is no hexadecimal number");
          return -1;
        }
        if (n == 0) {
          // Trailer fields up to the empty line.
          do {
            if (!readLine(&line, error)) return -1;
          } while (!line.empty());
          // Remembered so that further calls return 0 instead of waiting for another size line.
          chunkEnd_ = true;
          return 0;
        }
        remaining_ = n;
      }
      if (bufferStart_ == buffer_.size() && !fill(error)) return -1;
      {
        int64_t n = takeBuffered(buffer, capacity, remaining_);
        remaining_ -= static_cast<uint64_t>(n);
        return n;
      }
  }
  return -1;
}

}  // namespace platform::inet
