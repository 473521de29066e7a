/*
 * Reads and writes single HMI points through the shared exchange record, and lists point names in
 * batches from an HmiPointSource. Reading and writing open with the same steps: map ready, mutex
 * taken, point found; the record's type then decides how the value is handled. A write puts the
 * new value into the record that the look-up filled and sends it back. Browsing works without the
 * exchange map.
 */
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

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// A decimal number that is the whole text: no blank, no other character before or after it.
bool ParseNumber(std::u16string_view text, double* value) {
  if (text.empty()) return false;
  std::string narrow;
  // Filtered before strtod, which would also take leading blanks, "inf", "nan" and hexadecimal
  // such as "0x10".
  for (char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E'))
      return false;
    narrow.push_back(static_cast<char>(c));
  }
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(narrow.c_str(), &end);
  // "1.5e" passes the filter, but strtod stops before the 'e', so end falls short; "1e999" is
  // refused through ERANGE.
  return end == narrow.c_str() + narrow.size() && end != narrow.c_str() && errno != ERANGE;
}

// The exchange's mutex held, the record of `name` asked for with message 2043: false when the HMI is not
// there, the name does not fit or the HMI found no such point.
bool FindPoint(PointExchange& x, std::u16string_view name) {
  return x.Ask(kMsgReadTagsByName, name) && x.GetI32(kExchangeFoundOffset) != 0;
}

}  // namespace

std::u16string ReadHmiPoint(std::u16string_view name) {
  PointExchange x;
  if (!x.Ready() || !x.Lock()) return GetText(kTextHmiNotRunning);
  if (!FindPoint(x, name)) return GetText(kTextNoSuchPoint);
  // Type and value still lie in the shared map, so the mutex must stay held until they are read.
  switch (x.GetI32(kExchangeTypeOffset)) {
    case kExchangeDigital:
      return x.GetI32(kExchangeValueOffset) != 0 ? u"1" : u"0";
    case kExchangeAnalog: {
      char number[64];
      // %g keeps six significant digits: 1234567 reads as "1.23457e+06".
      std::snprintf(number, sizeof number, "%g", x.GetF64(kExchangeValueOffset));
      return Ascii(number);
    }
    case kExchangeText:
      return x.GetText();
    default:
      return GetText(kTextBadPointType);
  }
}

bool WriteHmiPoint(std::u16string_view name, std::u16string_view value, std::u16string* error) {
  // Cleared first, so that false with an empty text means the HMI or the point was the trouble,
  // not the value.
  error->clear();
  PointExchange x;
  if (!x.Ready() || !x.Lock() || !FindPoint(x, name)) return false;
  switch (x.GetI32(kExchangeTypeOffset)) {
    case kExchangeDigital:
      if (value != u"0" && value != u"1") {
        *error = GetText(kTextNotDigital);
        return false;
      }
      x.PutI32(kExchangeValueOffset, value == u"1" ? 1 : 0);
      // An analog value fills eight bytes at this offset, the digital one four, so the other four
      // are zeroed.
      x.PutI32(kExchangeValueOffset + 4, 0);
      break;
    case kExchangeAnalog: {
      double d = 0;
      if (!ParseNumber(value, &d)) {
        *error = GetText(kTextNotANumber);
        return false;
      }
      x.PutF64(kExchangeValueOffset, d);
      break;
    }
    case kExchangeText:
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
  // Batch starts are 16-bit, so the count is capped at 65535 to keep start from wrapping.
  const uint32_t count = std::min<uint32_t>(source.Count(), 0xFFFF);
  if (count == 0 || !source.Connect()) return list;
  IpcBrowseRecord records[kBrowseBatch];
  while (list.names.size() < count) {
    // The names so far give the next start, so a short batch leaves no gap: 45 points in full
    // batches start at 0, 20 and 40.
    const auto start = static_cast<uint16_t>(list.names.size());
    const auto want = static_cast<uint16_t>(std::min<size_t>(kBrowseBatch, count - list.names.size()));
    uint16_t remaining = want;
    uint16_t returned = 0;
    std::memset(records, 0, sizeof records);
    // An empty batch must end the loop too: start would not move and the same request would
    // repeat.
    if (source.Browse(&remaining, &returned, records, want, start) != 0 || returned == 0) break;
    // Stays true when a later batch fails, so an ok list can be shorter than the count.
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

// Count needs only the HMI's window; Browse needs the handle that a successful Connect left, and
// Disconnect clears it.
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

std::unique_ptr<HmiPointSource> HmiRequestServerPoints() { return std::make_unique<RequestServerSource>(); }

HmiPointList BrowseHmiPoints() {
  RequestServerSource source;
  return BrowseHmiPoints(source);
}

}  // namespace web
