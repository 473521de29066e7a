// The Modbus/TCP stations of the driver's tests (modbus_stations.py) in a process of their own, and the
// line that controls them (127.0.0.1:15020 of the test's private network).
#pragma once

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/net.h"
#include "platform/testing/test_support.h"

namespace mbtcp_fixture {

class Stations {
 public:
  Stations() {
    using namespace std::chrono_literals;
    const std::string script = (qztest::sourceDir() / "iodrivers/wqpedit/tests/modbus_stations.py").string();
    child_ = qztest::spawnProgram("/usr/bin/python3", {"-B", script, "127.0.0.1:15020"});
    uint32_t local = 0;
    platform::ipv4FromText("127.0.0.1", &local);
    qztest::waitUntil([&] { return (fd_ = platform::connectTcp(local, 15020, 200ms)) >= 0; }, 20s);
  }
  ~Stations() {
    if (fd_ >= 0) ::close(fd_);
  }
  Stations(const Stations&) = delete;
  Stations& operator=(const Stations&) = delete;

  bool ready() const { return fd_ >= 0; }
  // One command and its answer line.
  std::string Cmd(const std::string& line) {
    const std::string out = line + "\n";
    if (fd_ < 0 || ::write(fd_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return "error write";
    std::string reply;
    char c;
    while (::read(fd_, &c, 1) == 1 && c != '\n') reply += c;
    return reply;
  }
  std::vector<int> Get(const std::string& host, const char* table, int address, int count) {
    std::istringstream in(Cmd("get " + host + " " + table + " " + std::to_string(address) + " " + std::to_string(count)));
    std::vector<int> values;
    for (int v; in >> v;) values.push_back(v);
    return values;
  }

 private:
  qztest::Child child_;
  int fd_ = -1;
};

}  // namespace mbtcp_fixture
