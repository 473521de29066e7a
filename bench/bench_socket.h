// Whole-buffer reads and writes on a socket, frames of a 32-bit length and a payload, a canned-reply server
// on 127.0.0.1, and a local-socket ping-pong between two processes: the plain-socket baselines of the
// benchmarks of requests to another process.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// Sends each small write at once, as the IPC library's connections do.
inline void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A TCP connection to `port` on 127.0.0.1 that sends without delay; -1 when none is made.
inline int connectLoopback(uint16_t port) {
  const int fd = platform::connectTcp(htonl(INADDR_LOOPBACK), port, std::chrono::seconds(5));
  if (fd >= 0) noDelay(fd);
  return fd;
}

// True once a TCP connection to `port` on 127.0.0.1 is taken, within about 5 s.
inline bool waitListening(uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    const int fd = connectLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The frame of a payload: its length as a 32-bit little-endian word, then the payload.
inline std::vector<uint8_t> framed(const std::vector<uint8_t>& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  std::vector<uint8_t> frame = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// The benchmark body of a ping-pong over a local socket pair with a forked echo process: each iteration
// writes a request of `requestBytes` and reads the reply of `replyBytes` (at most `requestBytes`).
inline void SocketPingPong(benchmark::State& state, size_t requestBytes, size_t replyBytes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::vector<uint8_t> record(requestBytes);
  record[0] = 1;
  const pid_t echo = ::fork();
  if (echo == 0) {
    ::close(fds[0]);
    while (readAll(fds[1], record.data(), requestBytes) && writeAll(fds[1], record.data(), replyBytes)) {
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  for (auto _ : state) {
    writeAll(fds[0], record.data(), requestBytes);
    readAll(fds[0], record.data(), replyBytes);
    benchmark::DoNotOptimize(record.data());
  }
  ::close(fds[0]);
  ::waitpid(echo, nullptr, 0);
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
        noDelay(fd);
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
