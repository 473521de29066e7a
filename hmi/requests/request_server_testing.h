// Helpers of the request-server tests: a host that records what the server tells it (any thread), dotted
// addresses and the checks of child roles.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/requests/request_server.h"
#include "platform/net/net.h"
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
