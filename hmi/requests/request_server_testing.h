// A request-server host for tests that records what the server tells it (any thread).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/requests/request_server.h"

namespace hmi {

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
