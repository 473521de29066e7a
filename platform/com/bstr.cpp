/*
 * Allocates strings that carry their length in a header just before the text, while callers hold a
 * pointer to the text itself. The allocating functions all end in allocBytes; freeing and
 * measuring find the header again through headerOf, which gives null for a null pointer or a check
 * word that does not fit the stored length. Such a pointer has length 0, and freeing it does
 * nothing. An atomic counter shared by all threads follows the number of live blocks.
 */
#include "platform/com/bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform::com {
namespace {

// The block: check word, byte length, the units, two NUL bytes (a NUL unit after an even length).
struct Header {
  uint32_t check;
  uint32_t byteLength;
};
static_assert(sizeof(Header) == 8);

constexpr uint32_t kCheckSeed = 0x5A7B5452u;
constexpr uint32_t checkWord(uint32_t byteLength) { return kCheckSeed ^ (byteLength * 0x9E3779B1u); }

std::atomic<int64_t> liveBstrs{0};

Header* headerOf(BSTR text) {
  if (text == nullptr) return nullptr;
  auto* header = reinterpret_cast<Header*>(reinterpret_cast<char*>(text) - sizeof(Header));
  if (header->check != checkWord(header->byteLength)) return nullptr;
  return header;
}

// Null `bytes` with zeroFill gives zeroed content: three units asked for with a null text are six
// zero bytes before the terminator.
BSTR allocBytes(const void* bytes, size_t byteLength, bool zeroFill) {
  // Keeps the length, and the whole block with header and terminator, within 32 bits.
  if (byteLength > UINT32_MAX - sizeof(Header) - 2) return nullptr;
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + byteLength + 2));
  if (header == nullptr) return nullptr;
  header->byteLength = static_cast<uint32_t>(byteLength);
  header->check = checkWord(header->byteLength);
  char* data = reinterpret_cast<char*>(header + 1);
  if (bytes != nullptr) {
    std::memcpy(data, bytes, byteLength);
  } else if (zeroFill) {
    std::memset(data, 0, byteLength);
  }
  data[byteLength] = 0;
  data[byteLength + 1] = 0;
  liveBstrs.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<BSTR>(data);
}

size_t unitsUpToNul(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  return allocBytes(text, unitsUpToNul(text) * 2, true);
}

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  // Widened before doubling: with a 64-bit size_t, 0x80000000 units become 0x100000000 bytes,
  // which allocBytes refuses, instead of wrapping to 0.
  return allocBytes(text, static_cast<size_t>(length) * 2, true);
}

BSTR SysAllocStringByteLen(const char* bytes, uint32_t byteLength) {
  return allocBytes(bytes, byteLength, true);
}

void SysFreeString(BSTR text) {
  Header* header = headerOf(text);
  if (header == nullptr) return;
  header->check = ~checkWord(header->byteLength);  // a second free is refused
  std::free(header);
  liveBstrs.fetch_sub(1, std::memory_order_relaxed);
}

int SysReAllocStringLen(BSTR* target, const char16_t* text, uint32_t length) {
  if (target == nullptr) return 0;
  // The copy is made before the old string is freed, so `text` may point into *target, and a
  // failed allocation leaves *target as it was.
  BSTR fresh = SysAllocStringLen(text, length);
  if (fresh == nullptr) return 0;
  SysFreeString(*target);
  *target = fresh;
  return 1;
}

int SysReAllocString(BSTR* target, const char16_t* text) {
  if (target == nullptr) return 0;
  if (text == nullptr) {
    SysFreeString(*target);
    *target = nullptr;
    return 1;
  }
  return SysReAllocStringLen(target, text, static_cast<uint32_t>(unitsUpToNul(text)));
}

uint32_t SysStringByteLen(BSTR text) {
  const Header* header = headerOf(text);
  return header == nullptr ? 0 : header->byteLength;
}

// An odd byte length rounds down: 5 bytes count as 2 units.
uint32_t SysStringLen(BSTR text) { return SysStringByteLen(text) / 2; }

bool isBstr(BSTR text) { return headerOf(text) != nullptr; }

BSTR allocBstr(std::u16string_view text) { return allocBytes(text.data(), text.size() * 2, true); }

std::u16string_view bstrView(BSTR text) { return {text, SysStringLen(text)}; }

int64_t liveBstrCount() { return liveBstrs.load(std::memory_order_relaxed); }

}  // namespace platform::com
