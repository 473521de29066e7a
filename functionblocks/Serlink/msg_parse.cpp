/*
 * Turns a parse text into a flat list of items and later walks that list over a message with one
 * moving cursor. Compile checks the whole text, so Run meets only well-formed items and reports an
 * error only for a character that does not match. The literal bytes of the items lie in one string
 * that they address by offset, and at most one item is the value that Run reports. Run keeps its
 * progress in locals and in the returned Result, so the same list can be run again and again.
 */
#include "functionblocks/Serlink/msg_parse.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>

namespace serlink {
namespace {

constexpr uint32_t kMaxWidth = 0xFFFF;

// The range from '\t' to '\r' covers the codes 9 to 13. Callers cast to unsigned char so that
// codes above 127 do not turn negative.
bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above each base used here, so the caller's d >= base test ends the number at this
  // character.
  return 99;
}

// Reads an integer from m[i, limit) as the C library's strtol would with `base` (0: the prefix decides);
// returns the position after it (i when there are no digits).
size_t ReadInteger(std::string_view m, size_t i, size_t limit, int base, int64_t* value) {
  // Blanks and a sign are given back when no digit follows, so the original position has to be
  // kept.
  const size_t start = i;
  while (i < limit && IsBlank(static_cast<unsigned char>(m[i]))) ++i;
  bool negative = false;
  if (i < limit && (m[i] == '+' || m[i] == '-')) negative = m[i++] == '-';
  // The prefix counts only with a hex digit behind it. "0xg" is therefore read as the number 0,
  // and the position stays on the x.
  auto hexPrefix = [&] {
    return i + 1 < limit && m[i] == '0' && (m[i + 1] == 'x' || m[i + 1] == 'X') && i + 2 < limit &&
           DigitValue(static_cast<unsigned char>(m[i + 2])) < 16;
  };
  if (base == 0) {
    if (hexPrefix()) {
      base = 16;
      i += 2;
    } else if (i < limit && m[i] == '0') {
      // The 0 is not skipped, because it is itself a digit: a lone "0" must count as a number that
      // was read.
      base = 8;
    } else {
      base = 10;
    }
  } else if (base == 16 && hexPrefix()) {
    i += 2;
  }
  uint64_t magnitude = 0;
  const size_t first = i;
  while (i < limit) {
    const int d = DigitValue(static_cast<unsigned char>(m[i]));
    if (d >= base) break;
    // Tests before multiplying whether the next digit still fits in 64 bits. Once the value is set
    // to the maximum it stays there, while the loop goes on taking digits so that the position
    // ends behind the whole number.
    if (magnitude <= (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    } else {
      magnitude = std::numeric_limits<uint64_t>::max();
    }
    ++i;
  }
  if (i == first) {
    *value = 0;
    return start;
  }
  const uint64_t limitMagnitude = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // With the magnitude held to the largest int64_t, negating it cannot overflow; the lowest result
  // is one above the type's minimum.
  if (magnitude > limitMagnitude) magnitude = limitMagnitude;
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return i;
}

// Reads a floating number from m[i, limit); returns the position after it (i when there is none).
size_t ReadFloating(std::string_view m, size_t i, size_t limit, double* value) {
  const size_t start = i;
  while (i < limit && IsBlank(static_cast<unsigned char>(m[i]))) ++i;
  bool negative = false;
  // std::from_chars takes no leading '+', so the sign is handled here for both cases.
  if (i < limit && (m[i] == '+' || m[i] == '-')) negative = m[i++] == '-';
  // std::from_chars would take a minus of its own, and "+-5" would otherwise be read as a number.
  if (i < limit && (m[i] == '+' || m[i] == '-')) {  // a second sign: no number
    *value = 0;
    return start;
  }
  double d = 0;
  const char* begin = m.data() + i;
  // Reads fixed and exponent notation without regard to the locale, and leaves end at begin when
  // nothing matches.
  const auto [end, error] = std::from_chars(begin, m.data() + limit, d, std::chars_format::general);
  if (end == begin) {
    *value = 0;
    return start;
  }
  // std::from_chars leaves d unchanged here but still moves end past the number. The sign of the
  // exponent picks the value: "1e999" gives infinity and "1e-999" gives 0.
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for a double: C's strtod gives the infinity or 0 then.
    bool tiny = false;
    for (const char* p = begin; p < end; ++p) {
      if (*p == 'e' || *p == 'E') {
        tiny = p + 1 < end && p[1] == '-';
        break;
      }
    }
    d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  *value = negative ? -d : d;
  return static_cast<size_t>(end - m.data());
}

}  // namespace

// Makes one item per pass of the loop; a broken rule returns null and the half-built list is freed
// with its pointer. "A%3d%%" gives a literal of length 1, a decimal of width 3 and a percent, with
// valueItem_ 1. An empty text gives a list without items.
std::unique_ptr<ParseList> ParseList::Compile(std::string_view text) {
  std::unique_ptr<ParseList> list(new (std::nothrow) ParseList());
  if (!list) return nullptr;
  // Kept so that ParseListTable::HandOver can tell whether a list still belongs to a given text.
  list->source_ = std::string(text);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '%') {
      ++i;
      uint32_t width = 0;
      bool hasWidth = false;
      while (i < text.size() && IsDigit(static_cast<unsigned char>(text[i]))) {
        width = width * 10 + static_cast<uint32_t>(text[i] - '0');
        // Limiting after each digit keeps the next step small: 65535 * 10 + 9 is 655359, far below
        // the 32-bit limit.
        if (width > kMaxWidth) width = kMaxWidth;
        // Needed beside the width itself, because "%0c" has the width 0 and must still be refused.
        hasWidth = true;
        ++i;
      }
      if (i >= text.size()) return nullptr;
      char letter = text[i++];
      if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
      // The kind is only a placeholder; the switch below replaces it or returns.
      ParseItem item{ParseKind::kLiteral};
      item.width = width;
      switch (letter) {
        case 'c':
          if (hasWidth) return nullptr;
          item.kind = ParseKind::kCharacter;
          break;
        case 'd':
          item.kind = ParseKind::kDecimal;
          break;
        case 'e':
        case 'f':
        case 'g':
          item.kind = ParseKind::kFloating;
          break;
        case 'i':
          item.kind = ParseKind::kInteger;
          break;
        case 'o':
          item.kind = ParseKind::kOctal;
          break;
        case 's':
          item.kind = ParseKind::kText;
          break;
        case 'u':
          item.kind = ParseKind::kUnsigned;
          break;
        case 'x':
          item.kind = ParseKind::kHex;
          break;
        case '%':
          item.kind = ParseKind::kPercent;
          item.character = '%';
          break;
        default:
          return nullptr;
      }
      // Must run before push_back, since the item's index is the size of the list before it is
      // added. "%s" and "%%" pass this test, so they may occur more than once.
      if (item.kind != ParseKind::kText && item.kind != ParseKind::kPercent) {
        if (list->valueItem_ >= 0) return nullptr;
        list->valueItem_ = static_cast<int32_t>(list->items_.size());
      }
      list->items_.push_back(item);
      continue;
    }
    if (c == '\\') {
      ++i;
      if (i >= text.size()) return nullptr;
      ParseItem item{ParseKind::kEscape};
      switch (text[i++]) {
        case 'r':
          item.character = 13;
          break;
        case 'n':
          item.character = 10;
          break;
        case 't':
          item.character = 9;
          break;
        case 'v':
          item.character = 11;
          break;
        case 'a':
          item.character = 7;
          break;
        case 'b':
          item.character = 8;
          break;
        case 'f':
          item.character = 12;
          break;
        case '\\':
          item.character = '\\';
          break;
        case '0': {
          uint32_t code = 0;
          // Takes at most three decimal digits after the 0: "\0065" is code 65, a lone "\0" is
          // code 0, and a fourth digit starts literal text.
          for (int k = 0; k < 3 && i < text.size() && IsDigit(static_cast<unsigned char>(text[i])); ++k, ++i) {
            code = code * 10 + static_cast<uint32_t>(text[i] - '0');
          }
          if (code > 255) return nullptr;
          item.character = static_cast<uint8_t>(code);
          break;
        }
        default:
          return nullptr;
      }
      list->items_.push_back(item);
      continue;
    }
    // This point is reached only with a character that is neither '%' nor a backslash, so the run
    // holds at least one character and the outer loop moves on.
    ParseItem item{ParseKind::kLiteral};
    item.offset = static_cast<uint32_t>(list->literals_.size());
    while (i < text.size() && text[i] != '%' && text[i] != '\\') list->literals_.push_back(text[i++]);
    item.length = static_cast<uint32_t>(list->literals_.size()) - item.offset;
    list->items_.push_back(item);
  }
  return list;
}

ParseList::Result ParseList::Run(std::string_view message, size_t cursor, bool stringOutput) const {
  Result result;
  const size_t end = message.size();
  // Without a value item the result stays at integer 0.
  if (valueItem_ >= 0) result.integer = items_[static_cast<size_t>(valueItem_)].kind != ParseKind::kFloating;
  for (size_t n = 0; n < items_.size(); ++n) {
    // Tested before each item: a message that ends between two items leaves the rest of the list
    // unused, and error stays 0.
    if (cursor >= end) break;
    const ParseItem& item = items_[n];
    const bool isValue = static_cast<int32_t>(n) == valueItem_;
    // Compares the width with what remains. With the cursor at 4 and a width of 3, the limit is 7
    // in a message of 20 characters and 6 in one of 6.
    const size_t limit = item.width != 0 && item.width < end - cursor ? cursor + item.width : end;
    switch (item.kind) {
      case ParseKind::kLiteral:
        for (uint32_t k = 0; k < item.length; ++k) {
          // A message that ends inside a literal is a mismatch, unlike one that ends between
          // items. Literal "OK" as the first item against "OX" gives error 1 with the cursor at 1,
          // on the character that differs.
          if (cursor >= end || message[cursor] != literals_[item.offset + k]) {
            result.error = static_cast<int32_t>(n + 1);
            result.cursor = cursor;
            return result;
          }
          ++cursor;
        }
        break;
      case ParseKind::kPercent:
      case ParseKind::kEscape:
        if (static_cast<uint8_t>(message[cursor]) != item.character) {
          result.error = static_cast<int32_t>(n + 1);
          result.cursor = cursor;
          return result;
        }
        ++cursor;
        break;
      case ParseKind::kCharacter:
        if (isValue) result.integerValue = static_cast<uint8_t>(message[cursor]);
        ++cursor;
        break;
      case ParseKind::kText:
        if (stringOutput) {
          if (result.textLength == 0) result.textStart = cursor;
          result.textLength = limit - cursor;
          // Without a width the limit is the end of the message, so the items after this one are
          // not run and cause no error.
          cursor = limit;
        } else {
          while (cursor < end && IsBlank(static_cast<unsigned char>(message[cursor]))) ++cursor;
          // The width is counted afresh from the word's first character. For the numeric
          // conversions the skipped blanks use up part of the width.
          const size_t wordLimit = item.width != 0 && item.width < end - cursor ? cursor + item.width : end;
          while (cursor < wordLimit && !IsBlank(static_cast<unsigned char>(message[cursor]))) ++cursor;
        }
        break;
      case ParseKind::kFloating: {
        double d = 0;
        cursor = ReadFloating(message, cursor, limit, &d);
        if (isValue) result.floatingValue = d;
        break;
      }
      default: {
        // Base 0 lets the prefix decide for "%i": "0x1F" gives 31 and "017" gives 15. "%d" and
        // "%u" share base 10 and both take a minus sign.
        const int base = item.kind == ParseKind::kHex     ? 16
                         : item.kind == ParseKind::kOctal ? 8
                         : item.kind == ParseKind::kInteger ? 0
                                                            : 10;
        int64_t v = 0;
        // Without digits the cursor comes back unchanged and v is 0, so the next item starts at
        // the same place.
        cursor = ReadInteger(message, cursor, limit, base, &v);
        if (isValue) result.integerValue = v;
        break;
      }
    }
  }
  result.cursor = cursor;
  return result;
}

}  // namespace serlink
