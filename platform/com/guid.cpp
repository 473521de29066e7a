/*
 * Converts GUIDs to and from their braced text form, and holds the task memory calls and the count
 * of live objects. Both directions go through a 16-byte array in the order the text shows, which
 * keeps the result independent of the machine's byte order. The string calls wrap guidText and
 * guidFromText, adding only null checks, buffer handling and their own error codes.
 */
#include <cstdlib>

#include "platform/com/unknown.h"

namespace platform::com {
namespace {

std::atomic<int64_t> liveObjects{0};

// Accepts both letter cases, although guidText writes capitals only; -1 marks any other character.
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::u16string guidText(REFIID guid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  uint8_t bytes[16];
  // Highest byte first: 0x1CF2B120 becomes 1C, F2, B1, 20.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(guid.Data1 >> (24 - 8 * i));
  bytes[4] = static_cast<uint8_t>(guid.Data2 >> 8);
  bytes[5] = static_cast<uint8_t>(guid.Data2);
  bytes[6] = static_cast<uint8_t>(guid.Data3 >> 8);
  bytes[7] = static_cast<uint8_t>(guid.Data3);
  std::memcpy(bytes + 8, guid.Data4, 8);
  std::u16string text = u"{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += u'-';
    text += static_cast<char16_t>(kDigits[bytes[i] >> 4]);
    text += static_cast<char16_t>(kDigits[bytes[i] & 15]);
  }
  text += u'}';
  return text;
}

HRESULT guidFromText(std::u16string_view text, GUID* guid) {
  // The 38 characters are 32 digits, 4 dashes and 2 braces. Checking the length first keeps every
  // index in the loop within the text.
  if (guid == nullptr || text.size() != 38 || text.front() != u'{' || text.back() != u'}') return E_INVALIDARG;
  uint8_t bytes[16];
  size_t at = 1;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[at++] != u'-') return E_INVALIDARG;
    }
    const int high = hexValue(text[at]), low = hexValue(text[at + 1]);
    if (high < 0 || low < 0) return E_INVALIDARG;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
    at += 2;
  }
  // The GUID is written only after all digits have parsed, so a failure leaves the caller's value
  // unchanged.
  guid->Data1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  guid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return S_OK;
}

int StringFromGUID2(REFIID guid, char16_t* buffer, int capacity) {
  // Capacity counts characters, not bytes: 38 of text and the terminating zero. A smaller buffer
  // is left untouched.
  if (buffer == nullptr || capacity < 39) return 0;
  const std::u16string text = guidText(guid);
  std::memcpy(buffer, text.data(), 38 * sizeof(char16_t));
  buffer[38] = 0;
  return 39;
}

HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid) {
  if (text == nullptr || clsid == nullptr) return E_INVALIDARG;
  return FAILED(guidFromText(text, clsid)) ? CO_E_CLASSSTRING : S_OK;
}

HRESULT IIDFromString(const char16_t* text, IID* iid) {
  if (text == nullptr || iid == nullptr) return E_INVALIDARG;
  return guidFromText(text, iid);
}

void* CoTaskMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }
// A size of 0 shrinks the block to one byte and does not free it; CoTaskMemFree is still needed.
void* CoTaskMemRealloc(void* block, size_t size) { return std::realloc(block, size == 0 ? 1 : size); }
void CoTaskMemFree(void* block) { std::free(block); }

int64_t liveObjectCount() { return liveObjects.load(std::memory_order_relaxed); }

namespace detail {
// Relaxed order is enough for a plain tally: no update is lost, but the count orders no other
// memory access.
void countObject(int delta) { liveObjects.fetch_add(delta, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace platform::com
