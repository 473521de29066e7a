/*
 * Finds a driver's section in a settings file and reads single values out of it, byte by byte from
 * a ByteSource. FindSection yields an offset that LookupKey seeks to afresh on each call, so
 * lookups do not depend on where the last one stopped. Names are upper-cased on both sides before
 * they are compared, and ParseDecimal turns a value's text into a number.
 */
#include "iodrivers/drvdiag/settings_reader.h"

#include <limits>

#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace drvdiag {

std::string SectionName(int32_t driverNumber) {
  return UpperCase(platform::formatText8("DDM%05d", driverNumber));
}

std::string UpperCase(std::string_view text) {
  return platform::toCodePage(platform::toUpper(platform::fromCodePage(text)));
}

uint64_t FindSection(ByteSource& source, std::string_view sectionName) {
  const std::string wanted = UpperCase(sectionName.substr(0, kMaxTextChars));
  // Counts the bytes read since offset 0, so it is the position to return: "[DDM00303]" gives 10.
  uint64_t counter = 0;
  if (!source.seek(0)) return counter;
  for (;;) {
    // Up to the next '['.
    bool opened = false;
    for (uint64_t n = 0; n < kMaxScanBytes; ++n) {
      const int b = source.readByte();
      if (b < 0) return counter;
      ++counter;
      if (b == '[') {
        opened = true;
        break;
      }
    }
    if (!opened) return counter;
    // The name, up to ']'.
    std::string name;
    for (;;) {
      const int b = source.readByte();
      if (b < 0) return counter;
      ++counter;
      if (b == ']') break;
      if (name.size() < kMaxTextChars) name.push_back(static_cast<char>(b));
    }
    if (UpperCase(name) == wanted) return counter;
  }
}

std::string LookupKey(ByteSource& source, uint64_t sectionOffset, std::string_view key,
                      std::string_view defaultValue) {
  const std::string wanted = UpperCase(key.substr(0, kMaxTextChars));
  std::string fallback(defaultValue.substr(0, kMaxTextChars));
  if (!source.seek(sectionOffset)) return fallback;
  for (;;) {
    // The rest of the line before.
    for (uint64_t n = 0; n < kMaxScanBytes; ++n) {
      const int b = source.readByte();
      if (b < 0) return fallback;
      if (b == '\r' || b == '\n') break;
    }
    // The key: up to '=', line ends dropped; a ']' ends it at once.
    std::string name;
    for (;;) {
      const int b = source.readByte();
      if (b < 0) return fallback;
      if (b == '=' || b == ']') break;
      // After "\r\n" the skip above stops at '\r'; the '\n' left over is dropped here and does not
      // become part of the key.
      if (b == '\r' || b == '\n') continue;
      if (name.size() < kMaxTextChars) name.push_back(static_cast<char>(b));
    }
    // Going round again skips the rest of this line, which is the value after '=' or the remainder
    // of a header after ']'.
    if (UpperCase(name) != wanted) continue;
    // The value, up to a line end.
    std::string value;
    for (;;) {
      const int b = source.readByte();
      if (b < 0) return fallback;
      // An empty value comes back empty, not as the default.
      if (b == '\r' || b == '\n') return value;
      if (value.size() < kMaxTextChars) value.push_back(static_cast<char>(b));
    }
  }
}

int32_t ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Held at 2147483648, one above the positive limit: the next multiplication cannot overflow,
    // and "-2147483648" still comes out exactly.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) {
      value = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    }
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

}  // namespace drvdiag
