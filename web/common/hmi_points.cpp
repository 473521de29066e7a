#include "web/common/hmi_points.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/window/window.h"
#include "web/common/web_texts.h"

namespace web {
namespace {

constexpr size_t kFoundOffset = 16;
constexpr size_t kTypeOffset = 24;
constexpr size_t kValueOffset = 8;
constexpr int32_t kTypeDigital = 0;
constexpr int32_t kTypeAnalog = 1;
constexpr int32_t kTypeText = 2;

int32_t GetI32(const uint8_t* b, size_t at) {
  int32_t v;
  std::memcpy(&v, b + at, 4);
  return v;
}

// One exchange through the map: the map and the mutex open, the mutex held, the HMI's window found.
class Exchange {
 public:
  Exchange() {
    map_ = platform::FileMapping::create(u"PointXchgMemMap", kExchangeMapSize);
    mutex_ = platform::Mutex::create(u"Global\\pointXchgMutex", false);
    if (mutex_.valid()) locked_ = mutex_.wait(platform::kInfinite).acquired();
    window_ = platform::findWindow(u"", u"Vantor Runtime");
  }
  ~Exchange() {
    if (locked_) mutex_.release();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  bool Ready() const {
    return locked_ && window_ != platform::kNoWindow && map_.valid() && map_.size() >= kExchangeMapSize;
  }
  uint8_t* Block() const { return static_cast<uint8_t*>(map_.data()); }

  // The record cleared, the name into the text area, message 2043. False when the name does not fit or
  // the HMI did not answer.
  bool Find(std::u16string_view name) {
    if (name.size() > kExchangeTextChars) return false;
    uint8_t* b = Block();
    std::memset(b, 0, kExchangeTextOffset);
    PutText(name);
    return Send(kMsgReadTagsByName) && GetI32(b, kFoundOffset) != 0;
  }
  void PutText(std::u16string_view text) {
    uint8_t* b = Block();
    const size_t n = std::min(text.size(), kExchangeTextChars);
    for (size_t i = 0; i < n; ++i) {
      b[kExchangeTextOffset + 2 * i] = static_cast<uint8_t>(text[i]);
      b[kExchangeTextOffset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    b[kExchangeTextOffset + 2 * n] = b[kExchangeTextOffset + 2 * n + 1] = 0;
  }
  // The text area up to its zero, never past the map's last character.
  std::u16string GetText() const {
    const uint8_t* b = Block();
    std::u16string text;
    for (size_t i = 0; i < kExchangeTextChars; ++i) {
      const auto c = static_cast<char16_t>(b[kExchangeTextOffset + 2 * i] | b[kExchangeTextOffset + 2 * i + 1] << 8);
      if (c == 0) break;
      text.push_back(c);
    }
    return text;
  }
  bool Send(uint32_t message) { return platform::trySendMessage(window_, message, 1, -1).ok(); }

 private:
  platform::FileMapping map_;
  platform::Mutex mutex_;
  bool locked_ = false;
  platform::WindowId window_ = platform::kNoWindow;
};

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// A decimal number that is the whole text: no blank, no other character before or after it.
bool ParseNumber(std::u16string_view text, double* value) {
  if (text.empty()) return false;
  std::string narrow;
  for (char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E'))
      return false;
    narrow.push_back(static_cast<char>(c));
  }
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(narrow.c_str(), &end);
  return end == narrow.c_str() + narrow.size() && end != narrow.c_str() && errno != ERANGE;
}

}  // namespace

std::u16string ReadHmiPoint(std::u16string_view name) {
  Exchange x;
  if (!x.Ready()) return GetText(kTextHmiNotRunning);
  if (!x.Find(name)) return GetText(kTextNoSuchPoint);
  const uint8_t* b = x.Block();
  switch (GetI32(b, kTypeOffset)) {
    case kTypeDigital:
      return GetI32(b, kValueOffset) != 0 ? u"1" : u"0";
    case kTypeAnalog: {
      double d;
      std::memcpy(&d, b + kValueOffset, 8);
      char number[64];
      std::snprintf(number, sizeof number, "%g", d);
      return Ascii(number);
    }
    case kTypeText:
      return x.GetText();
    default:
      return GetText(kTextBadPointType);
  }
}

bool WriteHmiPoint(std::u16string_view name, std::u16string_view value, std::u16string* error) {
  error->clear();
  Exchange x;
  if (!x.Ready() || !x.Find(name)) return false;
  uint8_t* b = x.Block();
  switch (GetI32(b, kTypeOffset)) {
    case kTypeDigital: {
      if (value != u"0" && value != u"1") {
        *error = GetText(kTextNotDigital);
        return false;
      }
      const int32_t on = value == u"1" ? 1 : 0;
      std::memset(b + kValueOffset, 0, 8);
      std::memcpy(b + kValueOffset, &on, 4);
      break;
    }
    case kTypeAnalog: {
      double d = 0;
      if (!ParseNumber(value, &d)) {
        *error = GetText(kTextNotANumber);
        return false;
      }
      std::memcpy(b + kValueOffset, &d, 8);
      break;
    }
    case kTypeText:
      x.PutText(value);
      break;
    default:
      return false;
  }
  return x.Send(kMsgWriteTags);
}

bool HmiAllowsWebWrites() {
  const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
  if (window == platform::kNoWindow) return false;
  const platform::SendResult r = platform::trySendMessage(window, kMsgGetWebWriteEnable);
  return r.ok() && r.result != 0;
}

HmiPointList BrowseHmiPoints(HmiPointSource& source) {
  HmiPointList list;
  const uint32_t count = std::min<uint32_t>(source.Count(), 0xFFFF);
  if (count == 0 || !source.Connect()) return list;
  IpcBrowseRecord records[kBrowseBatch];
  while (list.names.size() < count) {
    const auto start = static_cast<uint16_t>(list.names.size());
    const auto want = static_cast<uint16_t>(std::min<size_t>(kBrowseBatch, count - list.names.size()));
    uint16_t remaining = want;
    uint16_t returned = 0;
    std::memset(records, 0, sizeof records);
    if (source.Browse(&remaining, &returned, records, want, start) != 0 || returned == 0) break;
    list.ok = true;
    for (uint16_t i = 0; i < std::min(returned, want); ++i) {
      const IpcBrowseRecord& r = records[i];
      const size_t length = strnlen(r.name, sizeof r.name);
      list.names.emplace_back(r.name, r.name + length);
      // One byte, one character: 0x80-0xFF as U+0080-U+00FF, as the form's fields are read.
      for (char16_t& c : list.names.back()) c = static_cast<char16_t>(c & 0xFF);
    }
  }
  source.Disconnect();
  return list;
}

namespace {

class RequestServerSource : public HmiPointSource {
 public:
  uint32_t Count() override {
    const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
    if (window == platform::kNoWindow) return 0;
    const platform::SendResult r = platform::trySendMessage(window, kMsgCountPublishedTags);
    return r.ok() && r.result > 0 ? static_cast<uint32_t>(r.result) : 0;
  }
  bool Connect() override {
    IpcConnectionSettings settings{};
    settings.words[0] = 28;  // TCP
    settings.words[6] = 1;   // the HMI's request server
    return _IpcConnectEx(u".", &handle_, 1, settings) == 0 && handle_ != nullptr;
  }
  int32_t Browse(uint16_t* remaining, uint16_t* returned, IpcBrowseRecord* records, uint16_t maximum,
                 uint16_t start) override {
    return _IpcBrowseVariables(handle_, remaining, returned, records, maximum, start);
  }
  void Disconnect() override {
    _IpcDisconnect(handle_);
    handle_ = nullptr;
  }

 private:
  IpcClientConnection* handle_ = nullptr;
};

}  // namespace

HmiPointList BrowseHmiPoints() {
  RequestServerSource source;
  return BrowseHmiPoints(source);
}

}  // namespace web
