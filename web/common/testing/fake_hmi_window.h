// A stand-in of the HMI's main window for the tests of the web extensions' point services: a window titled
// "Vantor Runtime" on a thread of its own that answers the point-exchange map's messages (2043 and 2044
// with lParam -1), the browse count (2096) and the web-write setting (2134) from a small point table, as
// the HMI's main window does from its tag database. Written from the map's layout alone: +0 id, +8 value,
// +16 found, +24 type, +40 UTF-16 text. It serves other processes too (the map form only).
//
// It checks the readers' side of the exchange: every map message must come while a reader holds the
// exchange's mutex "Global\pointXchgMutex" (the window's thread tries it; had, it counts `unlocked`), and
// it keeps the names of the points read and of those written, in the order they came.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/window/window.h"
#include "platform/window/window_remote.h"

namespace web::testing {

struct FakePoint {
  int32_t type;  // 0 digital, 1 analog, 2 text, others unknown to the exchange
  int32_t digital = 0;
  double analog = 0;
  std::u16string text = {};
};

class FakeHmiWindow {
 public:
  static constexpr uint32_t kMsgQuit = 0x8001;  // ends the window's thread

  std::mutex lock;  // the point table and the reads' names
  std::map<std::u16string, FakePoint> points;
  std::vector<std::u16string> order;  // ids
  std::vector<std::u16string> reads;    // the names of the reads, in order
  std::vector<std::u16string> written;  // the points written, in order
  std::atomic<int> writes{0};
  std::atomic<int> unlocked{0};
  std::atomic<bool> allowWrites{true};
  platform::WindowId window = platform::kNoWindow;

  void Add(const std::u16string& name, FakePoint p) {
    order.push_back(name);
    points[name] = std::move(p);
  }

  // The map and the window; false when either could not be made.
  bool Start() {
    current_ = this;
    map_ = platform::FileMapping::create(u"PointXchgMemMap", 4096);
    mutex_ = platform::Mutex::create(u"Global\\pointXchgMutex", false);
    if (!map_.valid() || !mutex_.valid()) return false;
    std::atomic<bool> ready{false};
    thread_ = std::thread([this, &ready] {
      static bool registered =
          platform::registerClass({.name = u"FakeHmiWindow", .proc = &FakeHmiWindow::Proc, .background = nullptr});
      (void)registered;
      window = platform::createWindow(
          {.className = u"FakeHmiWindow", .title = u"Vantor Runtime", .style = platform::kStylePopup});
      ready = true;
      if (window != platform::kNoWindow) platform::runMessageLoop();
    });
    while (!ready) std::this_thread::yield();
    return window != platform::kNoWindow;
  }
  // Until the window's thread has ended (kMsgQuit, from this process or another).
  void WaitForQuit() {
    if (thread_.joinable()) thread_.join();
  }
  ~FakeHmiWindow() {
    if (thread_.joinable()) {
      platform::postMessage(window, kMsgQuit);
      thread_.join();
    }
  }

  // A point's current value, under the table's lock.
  FakePoint Point(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(lock);
    return points[name];
  }

 private:
  static inline FakeHmiWindow* current_ = nullptr;

  uint8_t* Block() { return static_cast<uint8_t*>(map_.data()); }
  std::u16string Text() {
    std::u16string s;
    for (size_t i = 40; i + 1 < 4096; i += 2) {
      const auto c = static_cast<char16_t>(Block()[i] | Block()[i + 1] << 8);
      if (!c) break;
      s += c;
    }
    return s;
  }
  void PutText(const std::u16string& s) {
    const size_t n = std::min<size_t>(s.size(), 2027);
    for (size_t i = 0; i < n; ++i) {
      Block()[40 + 2 * i] = static_cast<uint8_t>(s[i]);
      Block()[41 + 2 * i] = static_cast<uint8_t>(s[i] >> 8);
    }
    Block()[40 + 2 * n] = Block()[41 + 2 * n] = 0;
  }
  // A map message while no reader holds the exchange's mutex.
  void CheckHeld() {
    if (mutex_.wait(0).acquired()) {
      ++unlocked;
      mutex_.release();
    }
  }

  static platform::LResult Proc(platform::WindowId w, uint32_t message, platform::WParam wp, platform::LParam lp) {
    FakeHmiWindow& h = *current_;
    if (message == platform::kMsgCreate) {
      platform::acceptFromOtherProcesses(w, {{2043, 2044}, {2096, 2096}, {2134, 2134}, {kMsgQuit, kMsgQuit}});
      return platform::defWindowProc(w, message, wp, lp);
    }
    if (message == kMsgQuit) {
      platform::destroyWindow(w);
      platform::postQuitMessage(0);
      return 0;
    }
    std::lock_guard<std::mutex> guard(h.lock);
    uint8_t* b = h.Block();
    if (message == 2043 && lp == -1) {
      h.CheckHeld();
      const std::u16string name = h.Text();
      h.reads.push_back(name);
      std::memset(b + 16, 0, 4);
      const auto it = h.points.find(name);
      if (it == h.points.end()) return 0;
      const auto id = static_cast<int32_t>(std::find(h.order.begin(), h.order.end(), name) - h.order.begin());
      std::memcpy(b, &id, 4);
      const int32_t one = 1;
      std::memcpy(b + 16, &one, 4);
      std::memcpy(b + 24, &it->second.type, 4);
      if (it->second.type == 0) std::memcpy(b + 8, &it->second.digital, 4);
      if (it->second.type == 1) std::memcpy(b + 8, &it->second.analog, 8);
      if (it->second.type == 2) h.PutText(it->second.text);
      return 0;
    }
    if (message == 2044 && lp == -1) {
      h.CheckHeld();
      ++h.writes;
      int32_t id, type;
      std::memcpy(&id, b, 4);
      std::memcpy(&type, b + 24, 4);
      if (id < 0 || static_cast<size_t>(id) >= h.order.size()) return 0;
      FakePoint& p = h.points[h.order[static_cast<size_t>(id)]];
      h.written.push_back(h.order[static_cast<size_t>(id)]);
      if (type != p.type) return 0;
      if (type == 0) std::memcpy(&p.digital, b + 8, 4);
      if (type == 1) std::memcpy(&p.analog, b + 8, 8);
      if (type == 2) p.text = h.Text();
      return 0;
    }
    if (message == 2096) return static_cast<platform::LResult>(h.order.size());
    if (message == 2134) return h.allowWrites ? 1 : 0;
    return platform::defWindowProc(w, message, wp, lp);
  }

  platform::FileMapping map_;
  platform::Mutex mutex_;
  std::thread thread_;
};

}  // namespace web::testing
