#include "remote/client/vexil_client_receive.h"

#include <string>

namespace remote {

bool ReceiveHttpHead(const VexilReader& read, HttpMessage& message) {
  std::string head;
  head.reserve(256);
  while (head.size() < kHttpHeadLimit) {
    char c = 0;
    if (!read(&c, 1)) return false;
    head.push_back(c);
    const size_t n = head.size();
    if (c == '\n' && ((n >= 2 && head[n - 2] == '\n') || (n >= 4 && head.compare(n - 4, 4, "\r\n\r\n") == 0))) {
      // Blank lines before the status line are skipped.
      if (head.find_first_not_of("\r\n") == std::string::npos) {
        head.clear();
        continue;
      }
      message.Clear();
      message.Parse(head);
      return true;
    }
  }
  return false;
}

int HttpResponseStatus(const HttpMessage& message) {
  // A response line parses as method "HTTP/x.y", URL the code (the version when no reason follows).
  if (message.MethodText().rfind("HTTP/", 0) != 0) return 0;
  const std::string& code = message.Url().empty() ? message.Version() : message.Url();
  if (code.size() != 3) return 0;
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool ReceiveVexilReply(const VexilReader& read, bool tunnelled, HttpMessage& message, VexilPacket& packet) {
  if (tunnelled && !ReceiveHttpHead(read, message)) return false;
  return ReceiveVexilPacket(read, packet) == VexilReceive::kPacket;
}

}  // namespace remote
