// A client of the HMI's tag requests from another process: the point-exchange map and the main window's
// read and write messages with lParam -1, through the one reader of the map outside the HMI
// (web/common/point_exchange.h), each exchange under the map's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "web/common/point_exchange.h"

namespace value_road {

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
  // The read by name that gives the quality code too.
  static constexpr uint32_t kReadNameStatus = 0x862;

  // Opens the map and the mutex and finds the HMI's window; false (and why) when one is missing.
  bool Open(std::string* why) {
    exchange_ = std::make_unique<web::PointExchange>();
    if (!exchange_->HasMap()) return Fail(why, "no map");
    if (!exchange_->HasMutex()) return Fail(why, "no mutex");
    if (!exchange_->HasWindow()) return Fail(why, "no window");
    return true;
  }

  // Reads the tag (its value and status) by name.
  TagReading Read(std::u16string_view name) {
    TagReading r;
    if (!Lock()) return r;
    r.answered = exchange_->Ask(kReadNameStatus, name);
    if (r.answered) Describe(&r);
    exchange_->Unlock();
    return r;
  }

  // The read, then the write of `value` (a digital tag takes value != 0); the write's found flag, or -1
  // when a message did not go through.
  int32_t Write(std::u16string_view name, double value) {
    if (!Lock()) return -1;
    web::PointExchange& x = *exchange_;
    int32_t result = -1;
    if (x.Ask(kReadNameStatus, name)) {
      result = 0;
      if (x.GetI32(web::kExchangeFoundOffset) != 0) {
        if (x.GetI32(web::kExchangeTypeOffset) == web::kExchangeDigital) {
          x.PutI32(web::kExchangeValueOffset, value != 0 ? 1 : 0);
          x.PutI32(web::kExchangeValueOffset + 4, 0);
        } else {
          x.PutF64(web::kExchangeValueOffset, value);
        }
        result = x.Send(web::kMsgWriteTags) ? x.GetI32(web::kExchangeFoundOffset) : -1;
      }
    }
    x.Unlock();
    return result;
  }

 private:
  static bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
  }
  bool Lock() { return exchange_ && exchange_->Ready() && exchange_->Lock(10000); }
  void Describe(TagReading* r) const {
    const web::PointExchange& x = *exchange_;
    r->found = x.GetI32(web::kExchangeFoundOffset);
    r->type = x.GetI32(web::kExchangeTypeOffset);
    r->quality = static_cast<uint16_t>(x.GetI32(web::kExchangeQualityOffset) & 0xFFFF);
    if (r->found == 0) return;
    if (r->type == web::kExchangeDigital) {
      r->value = x.GetI32(web::kExchangeValueOffset) != 0 ? 1.0 : 0.0;
    } else if (r->type != web::kExchangeText) {
      r->value = x.GetF64(web::kExchangeValueOffset);
    } else {
      r->text = x.GetText();
    }
  }

  std::unique_ptr<web::PointExchange> exchange_;
};

}  // namespace value_road
