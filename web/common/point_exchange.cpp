/*
 * Carries one record at a time to the HMI's window and back through shared memory. A caller takes
 * Lock, fills the record with Ask, or with the Put methods and Send, and reads the answer with the
 * Get methods before Unlock. None of these take the lock themselves.
 */
#include "web/common/point_exchange.h"

#include <algorithm>
#include <cstring>

namespace web {

PointExchange::PointExchange() {
  map_ = platform::FileMapping::create(u"PointXchgMemMap", kExchangeMapSize);
  mutex_ = platform::Mutex::create(u"Global\\pointXchgMutex", false);
  // Looked up once, so a window that appears later needs a new object.
  window_ = platform::findWindow(u"", u"Vantor Runtime");
}

// Frees a lock left by an early return, one release for each successful Lock.
PointExchange::~PointExchange() {
  while (locks_ > 0) Unlock();
}

bool PointExchange::HasMap() const { return map_.valid() && map_.size() >= kExchangeMapSize; }

bool PointExchange::Lock(uint32_t timeoutMs) {
  if (!mutex_.valid() || !mutex_.wait(timeoutMs).acquired()) return false;
  ++locks_;
  return true;
}

void PointExchange::Unlock() {
  if (locks_ == 0) return;
  --locks_;
  mutex_.release();
}

bool PointExchange::Ask(uint32_t message, std::u16string_view name) {
  if (!HasMap() || name.size() > kExchangeTextChars) return false;
  // Clears bytes 0 to 39, so an old found flag cannot pass for this answer.
  std::memset(Block(), 0, kExchangeTextOffset);
  PutText(name);
  return Send(message);
}

bool PointExchange::Send(uint32_t message) {
  return HasMap() && platform::trySendMessage(window_, message, 1, -1).ok();
}

int32_t PointExchange::GetI32(size_t at) const {
  int32_t v;
  std::memcpy(&v, Block() + at, 4);
  return v;
}

void PointExchange::PutI32(size_t at, int32_t value) { std::memcpy(Block() + at, &value, 4); }

double PointExchange::GetF64(size_t at) const {
  double d;
  std::memcpy(&d, Block() + at, 8);
  return d;
}

void PointExchange::PutF64(size_t at, double value) { std::memcpy(Block() + at, &value, 8); }

std::u16string PointExchange::GetText() const {
  const uint8_t* b = Block() + kExchangeTextOffset;
  std::u16string text;
  for (size_t i = 0; i < kExchangeTextChars; ++i) {
    const auto c = static_cast<char16_t>(b[2 * i] | b[2 * i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

void PointExchange::PutText(std::u16string_view text) {
  uint8_t* b = Block() + kExchangeTextOffset;
  // At 2027 characters the ending zero fills bytes 4094 and 4095, the map's last.
  const size_t n = std::min(text.size(), kExchangeTextChars);
  for (size_t i = 0; i < n; ++i) {
    b[2 * i] = static_cast<uint8_t>(text[i]);
    b[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  b[2 * n] = b[2 * n + 1] = 0;
}

}  // namespace web
