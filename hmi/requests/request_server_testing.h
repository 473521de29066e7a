// Helpers of the request-server tests: a host that records what the server tells it (any thread), dotted
// addresses, the checks of child roles, and a socat listener for the discovery datagrams.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hmi/requests/discovery_announcer.h"
#include "hmi/requests/request_server.h"
#include "platform/net/net.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace hmi {

// The address of a dotted text (network order; 0 for anything else).
inline uint32_t Ip(const char* text) {
  uint32_t a = 0;
  platform::ipv4FromText(text, &a);
  return a;
}

// True when xmllint --noout takes the text (UTF-8) as well-formed XML.
inline bool XmlWellFormed(const std::string& text) {
  static int counter = 0;
  const std::string path = "/tmp/qz_xml_check_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".xml";
  std::ofstream(path) << text;
  const auto run = qztest::runProgram(qztest::findProgram("xmllint").string(), {"--noout", path});
  std::remove(path.c_str());
  return run.code == 0;
}

// For the roles of child processes: returns `code` with a line naming the check when it fails.
#define CHECK_OR(cond, code)                                        \
  do {                                                              \
    if (!(cond)) {                                                  \
      std::fprintf(stderr, "failed (%d): %s\n", int(code), #cond); \
      return code;                                                  \
    }                                                               \
  } while (0)


// The datagrams in the file socat appended them to (each one's length from its header), without the probes
// of StartDiscoveryListener (type 0).
inline std::vector<std::vector<uint8_t>> DiscoveryDatagrams(const std::string& path) {
  const std::string bytes = qztest::readFile(path);
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    const size_t n = uint8_t(bytes[at + 2]) | uint8_t(bytes[at + 3]) << 8;
    if (n < 5 || at + n > bytes.size()) break;
    if (bytes[at + 1] != 0)  // not one of StartDiscoveryListener's late probes
      out.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + n));
    at += n;
  }
  return out;
}

// The texts of a datagram after its header; empty when the mark, the length word or the final NUL is wrong.
inline std::vector<std::string> DiscoveryTexts(const std::vector<uint8_t>& d) {
  std::vector<std::string> texts;
  if (d.size() < 5 || d[0] != 0x0A || size_t(d[2] | d[3] << 8) != d.size() || d.back() != 0) return texts;
  std::string current;
  for (size_t i = 4; i + 1 < d.size(); ++i) {
    if (d[i] == 0) {
      texts.push_back(current);
      current.clear();
    } else {
      current.push_back(char(d[i]));
    }
  }
  return texts;
}

// In a private network: socat in a second namespace behind the veth pair "dsc" (here 10.1.0.1, there
// 10.1.0.2) appends what reaches its UDP port 32000 to `file`. Returns once socat receives (probes sent
// to it until one arrived), with the file emptied again.
inline bool StartDiscoveryListener(const std::string& file, qztest::Child* socat, std::string* error) {
  if (!qztest::startInPeerNamespace("dsc", "10.1.0.1/24", "10.1.0.2/24",
                                    {"socat", "-u", "UDP4-RECV:32000", "OPEN:" + file + ",creat,append"}, socat,
                                    error))
    return false;
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = Ip("10.1.0.2");
  to.sin_port = htons(kDiscoveryPort);
  const uint8_t dummy[5] = {0x0A, 0x00, 5, 0, 0};
  const bool heard = qztest::waitUntil(
      [&] {
        ::sendto(probe, dummy, sizeof dummy, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !qztest::readFile(file).empty();
      },
      std::chrono::seconds(10));
  ::close(probe);
  if (!heard) {
    if (error) *error = "socat received no probe";
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // probes still under way
  std::filesystem::resize_file(file, 0);
  return true;
}

// A plain TCP client with its own framing: u32 little-endian length, then the payload.
class RawClient {
 public:
  // `from`: the client's own address (any when 0).
  RawClient(uint32_t address, uint16_t port, uint32_t from = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != 0) {
      sockaddr_in own{};
      own.sin_family = AF_INET;
      own.sin_addr.s_addr = from;
      ::bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  // The client's own port.
  uint16_t LocalPort() const {
    sockaddr_in sa{};
    socklen_t n = sizeof sa;
    return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &n) == 0 ? ntohs(sa.sin_port) : 0;
  }
  bool SendRaw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
      ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      size -= size_t(n);
    }
    return true;
  }
  bool SendFrame(const std::vector<uint8_t>& payload) {
    const uint32_t n = uint32_t(payload.size());
    const uint8_t word[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    return SendRaw(word, 4) && SendRaw(payload.data(), payload.size());
  }
  bool ReadAll(void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
      ssize_t n = ::recv(fd_, p, size, 0);
      if (n <= 0) return false;
      p += n;
      size -= size_t(n);
    }
    return true;
  }
  // The next frame's payload; nothing when the connection ended.
  std::optional<std::vector<uint8_t>> ReadFrame() {
    uint8_t word[4];
    if (!ReadAll(word, 4)) return std::nullopt;
    std::vector<uint8_t> payload(word[0] | word[1] << 8 | word[2] << 16 | uint32_t(word[3]) << 24);
    if (!ReadAll(payload.data(), payload.size())) return std::nullopt;
    return payload;
  }
  // True when the server closed the connection (a read sees the end, not a time-out).
  bool SeesClose() {
    uint8_t b;
    return ::recv(fd_, &b, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class RecordingHost : public IRequestServerHost {
 public:
  void AddressesChanged(uint32_t first) override {
    std::lock_guard<std::mutex> guard(mutex);
    changes.push_back(first);
  }
  void ConnectionClosed(uint32_t id) override {
    std::lock_guard<std::mutex> guard(mutex);
    closed.push_back(id);
  }
  void Log(std::u16string_view line) override {
    std::lock_guard<std::mutex> guard(mutex);
    lines.emplace_back(line);
  }
  template <class T>
  T Copy(const T& member) {
    std::lock_guard<std::mutex> guard(mutex);
    return member;
  }
  std::mutex mutex;
  std::vector<uint32_t> changes;
  std::vector<uint32_t> closed;
  std::vector<std::u16string> lines;
};

}  // namespace hmi
