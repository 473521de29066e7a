// A lighttpd with WebDAV (PUT and DELETE) serving a folder on a loopback port of its own, for the tests
// of the HTTP copy engine and of what carries it.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/net/net.h"
#include "platform/testing/test_support.h"

namespace fetchput::testing {

inline uint32_t LoopbackAddress() {
  uint32_t a = 0;
  platform::ipv4FromText("127.0.0.1", &a);
  return a;
}

// A loopback port that nothing listens on (just now).
inline uint16_t FreeLoopbackPort() {
  const int probe = platform::listenTcp(LoopbackAddress(), 0, 1);
  const uint16_t port = platform::localPort(probe);
  ::close(probe);
  return port;
}

inline bool HaveWebServer() {
  const std::filesystem::path p = qztest::findProgram("lighttpd");
  return !p.empty() && std::filesystem::exists(p);
}

class WebServer {
 public:
  // Serves `dir`/www; its configuration and error log go into `dir`, which is removed with the server.
  explicit WebServer(std::filesystem::path dir) : dir_(std::move(dir)), www_(dir_ / "www") {
    using namespace std::chrono_literals;
    std::filesystem::create_directories(www_);
    port_ = FreeLoopbackPort();
    const std::filesystem::path conf = dir_ / "lighttpd.conf";
    std::ofstream(conf) << "server.document-root = \"" << www_.string() << "\"\nserver.port = " << port_
                        << "\nserver.bind = \"127.0.0.1\"\nserver.modules = (\"mod_webdav\")\n"
                        << "webdav.activate = \"enable\"\nwebdav.is-readonly = \"disable\"\n"
                        << "server.errorlog = \"" << (dir_ / "error.log").string() << "\"\n";
    child_ = qztest::spawnProgram(qztest::findProgram("lighttpd").string(), {"-D", "-f", conf.string()});
    up_ = qztest::waitUntil(
        [&] {
          const int s = platform::connectTcp(LoopbackAddress(), port_, 200ms);
          if (s < 0) return false;
          ::close(s);
          return true;
        },
        10s);
  }
  ~WebServer() {
    child_ = qztest::Child();  // ends the server
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  bool up() const { return up_; }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  const std::filesystem::path& www() const { return www_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path www_;
  uint16_t port_ = 0;
  qztest::Child child_;
  bool up_ = false;
};

// Accepts one connection, reads nothing, and answers "204 No Content" only when let go (or when it ends):
// a transfer to it runs until the test says so.
class HeldServer {
 public:
  HeldServer() {
    listener_ = platform::listenTcp(LoopbackAddress(), 0, 4);
    port_ = platform::localPort(listener_);
    thread_ = std::thread([this] {
      const int c = platform::acceptTcp(listener_);
      if (c < 0) return;
      accepted_ = true;
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const char reply[] = "HTTP/1.1 204 No Content\r\n\r\n";
      ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~HeldServer() {
    release_ = true;
    platform::wakeSocket(listener_);
    thread_.join();
    ::close(listener_);
  }
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool accepted() const { return accepted_; }
  void release() { release_ = true; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> release_{false};
};

}  // namespace fetchput::testing
