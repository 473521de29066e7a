// Helpers of the request-server tests: a host that records what the server tells it (any thread), dotted
// addresses and the checks of child roles.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/requests/request_server.h"
#include "platform/net/net.h"

namespace hmi {

// The address of a dotted text (network order; 0 for anything else).
inline uint32_t Ip(const char* text) {
  uint32_t a = 0;
  platform::ipv4FromText(text, &a);
  return a;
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
