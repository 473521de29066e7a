// A blocking HTTP/1.1 client over TCP, for the panel's programs that copy files to and from web servers:
// one request per connection (each request asks the server to close), the head sent at once, the body in
// blocks, the status line and head read back, then the body until its end. Every wait has a time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::inet {

// The parts of "http://host[:port]/path" (also "//host..."; scheme compared without regard to case).
struct HttpUrl {
  std::string host;     // without the port
  uint16_t port = 80;
  std::string path;     // from the first '/' after the host on; "/" when there is none
};
// False for a text that is no such URL, an empty host or a port outside 1..65535.
bool splitHttpUrl(std::string_view url, HttpUrl* out);

// The status line and fields of a reply.
struct ReplyHead {
  int status = 0;          // the three digits of the status line
  std::string reason;      // the text after them
  std::vector<std::pair<std::string, std::string>> fields;  // names as sent, values trimmed
  // The value of the first field named `name` (without regard to case), or null.
  const std::string* field(std::string_view name) const;
};

// Reads a reply head from the start of `bytes`. The number of bytes it takes (through the empty line that
// ends it) when complete and well formed; 0 when the empty line has not come yet; -1 when the head is
// malformed (no "HTTP/1.x nnn" status line, a field line without ':', a NUL byte), with the reason in
// `error`. Lines may end in "\r\n" or "\n".
int64_t readReplyHead(std::string_view bytes, ReplyHead* head, std::string* error = nullptr);

struct Timeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds io{30000};  // each send and each receive
};

// One request and its reply. Move-only; the connection closes with the object.
class HttpConnection {
 public:
  static constexpr size_t kMaxHeadBytes = 65536;

  HttpConnection() = default;
  ~HttpConnection();
  HttpConnection(HttpConnection&& other) noexcept;
  HttpConnection& operator=(HttpConnection&& other) noexcept;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Resolves `host` and connects to the first address that answers. False with the reason in `error`.
  bool connect(std::string_view host, uint16_t port, Timeouts timeouts = {}, std::string* error = nullptr);
  bool connected() const { return fd_ >= 0; }

  // Sends the request line and head: "Host", "Connection: close", "Content-Length" when `contentLength`
  // is at least 0 (a body follows with sendBody), then `extraFields` (each "Name: value", no line ends).
  // The method and path may hold no blank, CR, LF or NUL; the extra fields no CR, LF or NUL.
  bool sendRequest(std::string_view method, std::string_view path, std::string_view host,
                   const std::vector<std::string>& extraFields, int64_t contentLength,
                   std::string* error = nullptr);
  // Sends one block of the body (all of it, or false).
  bool sendBody(const void* data, size_t length, std::string* error = nullptr);

  // Reads the status line and head (a "100 Continue" head is skipped). False on a time-out, a closed
  // connection, a head longer than kMaxHeadBytes or a malformed one.
  bool readHead(ReplyHead* head, std::string* error = nullptr);
  // The head's bytes as received (after readHead).
  const std::string& rawHead() const { return rawHead_; }

  // Reads the next part of the body (by its Content-Length, chunked, or until the server closes; none for
  // a reply to HEAD, 1xx, 204 and 304). The bytes read; 0 at the end; -1 on an error.
  int64_t readBody(void* buffer, size_t capacity, std::string* error = nullptr);

  void close();

 private:
  enum class Framing { None, Length, Chunked, UntilClose };
  bool fill(std::string* error);  // reads more into buffer_; false at the end or on an error
  bool sendAll(const char* data, size_t length, std::string* error);
  int64_t takeBuffered(void* buffer, size_t capacity, uint64_t limit);
  bool readLine(std::string* line, std::string* error);

  int fd_ = -1;
  std::string method_;
  std::string buffer_;  // received, not yet handed out
  size_t bufferStart_ = 0;
  bool eof_ = false;
  std::string rawHead_;
  Framing framing_ = Framing::None;
  uint64_t remaining_ = 0;  // of the length, or of the current chunk
  bool chunkEnd_ = false;   // the last chunk was read
};

}  // namespace platform::inet
