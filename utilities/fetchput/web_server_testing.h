// A lighttpd with WebDAV (PUT and DELETE) serving a folder on a loopback port of its own, for the tests
// of the HTTP copy engine and of what carries it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace fetchput::testing
