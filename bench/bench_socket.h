// Whole-buffer reads and writes on a socket, and a canned-reply server on 127.0.0.1, for the plain-socket
// baselines of the IPC benchmarks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/net/net.h"

namespace bench {

inline bool readAll(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n) {
    ssize_t r = ::recv(fd, b, n, 0);
    if (r <= 0) return false;
    b += r;
    n -= size_t(r);
  }
  return true;
}

inline bool writeAll(int fd, const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  while (n) {
    ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    b += r;
    n -= size_t(r);
  }
  return true;
}

// A plain-socket server on 127.0.0.1 with a thread per connection: reads frames of a 32-bit length and the
// payload, and writes the reply frame (length word included) that `answer` gives for each payload. A payload
// longer than `maxRequest` or a null reply ends the connection.
class FrameServer {
 public:
  using Answer = std::function<const std::vector<uint8_t>*(const std::vector<uint8_t>& request)>;

  FrameServer(Answer answer, uint32_t maxRequest, int backlog) : answer_(std::move(answer)), maxRequest_(maxRequest) {
    listener_ = platform::listenTcp(htonl(INADDR_LOOPBACK), 0, backlog);
    port = platform::localPort(listener_);
    thread_ = std::thread([this] { Run(); });
  }
  ~FrameServer() {
    platform::wakeSocket(listener_);
    thread_.join();
    ::close(listener_);
  }
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;

  uint16_t port = 0;

 private:
  void Run() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::thread([this, fd] {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<uint8_t> request;
        for (;;) {
          uint32_t n = 0;
          if (!readAll(fd, &n, 4) || n > maxRequest_) break;
          request.resize(n);
          if (!readAll(fd, request.data(), n)) break;
          const std::vector<uint8_t>* reply = answer_(request);
          if (!reply || !writeAll(fd, reply->data(), reply->size())) break;
        }
        ::close(fd);
      }).detach();
    }
  }

  Answer answer_;
  uint32_t maxRequest_;
  int listener_ = -1;
  std::thread thread_;
};

}  // namespace bench
