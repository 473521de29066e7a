// A client of the HMI's tag requests from another process: the named shared memory "PointXchgMemMap"
// (its layout in hmi/base/point_exchange_peer.h), serialised by the named mutex "pointXchgMutex", and the
// main window's read and write messages with lParam -1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "hmi/base/point_exchange_peer.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace value_road {

namespace pxp = point_exchange_peer;

// One read through the map.
struct TagReading {
  bool answered = false;  // the message went through
  int32_t found = 0;      // 1 when the HMI filled the record
  int32_t type = 0;       // 0 digital, 1 analog, 2 text, 3 analog holding whole numbers
  uint16_t quality = 0;   // the quality code: 1 good, 0 no value yet or bad, else the device's status
  double value = 0.0;     // digital 0/1 or the analog value
  std::u16string text;    // a text tag's text
};

class TagRequestClient {
 public:
  static constexpr platform::LParam kMapParam = -1;

  // Opens the map and the mutex and finds the HMI's window; false (and why) when one is missing.
  bool Open(std::string* why) {
    uint32_t error = 0;
    mapping_ = platform::FileMapping::open(u"PointXchgMemMap", &error);
    if (!mapping_.valid() || mapping_.size() < pxp::kMapSize) return Fail(why, "no map " + std::to_string(error));
    map_ = static_cast<uint8_t*>(mapping_.data());
    mutex_ = platform::Mutex::create(u"Global\\pointXchgMutex", false, &error);
    if (!mutex_.valid()) return Fail(why, "no mutex " + std::to_string(error));
    window_ = platform::findWindow(u"", u"Vantor Runtime");
    if (window_ == platform::kNoWindow) return Fail(why, "no window");
    return true;
  }

  // Reads the tag (its value and status) by name.
  TagReading Read(std::u16string_view name) {
    TagReading r;
    if (!Lock()) return r;
    r.answered = ReadLocked(name);
    if (r.answered) Describe(&r);
    mutex_.release();
    return r;
  }

  // The read, then the write of `value` (a digital tag takes value != 0); the write's found flag, or -1
  // when a message did not go through.
  int32_t Write(std::u16string_view name, double value) {
    if (!Lock()) return -1;
    int32_t result = -1;
    if (ReadLocked(name)) {
      result = 0;
      if (GetI32(16) != 0) {
        if (GetI32(24) == 0) {
          PutI32(8, value != 0 ? 1 : 0);
          PutI32(12, 0);
        } else {
          PutF64(8, value);
        }
        result = platform::trySendMessage(window_, pxp::kWriteTags, 1, kMapParam).ok() ? GetI32(16) : -1;
      }
    }
    mutex_.release();
    return result;
  }

 private:
  static bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
  }
  bool Lock() { return map_ != nullptr && mutex_.wait(10000).acquired(); }
  bool ReadLocked(std::u16string_view name) {
    std::memset(map_, 0, pxp::kTextOffset);
    pxp::PutText(map_, name);
    return platform::trySendMessage(window_, pxp::kReadNameStatus, 1, kMapParam).ok();
  }
  void Describe(TagReading* r) const {
    r->found = GetI32(16);
    r->type = GetI32(24);
    r->quality = uint16_t(map_[28] | map_[29] << 8);
    if (r->found == 0) return;
    if (r->type == 0) {
      r->value = GetI32(8) != 0 ? 1.0 : 0.0;
    } else if (r->type != 2) {
      r->value = pxp::GetF64(map_, 8);
    } else {
      r->text = pxp::GetText(map_);
    }
  }
  int32_t GetI32(size_t at) const { return pxp::GetI32(map_, at); }
  void PutI32(size_t at, int32_t v) { pxp::PutI32(map_, at, v); }
  void PutF64(size_t at, double d) { pxp::PutF64(map_, at, d); }

  platform::FileMapping mapping_;
  uint8_t* map_ = nullptr;
  platform::Mutex mutex_;
  platform::WindowId window_ = platform::kNoWindow;
};

}  // namespace value_road
