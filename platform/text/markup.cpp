/*
 * Replaces character references in a text in one pass from left to right. unescapeMarkup finds
 * each '&' and the next ';' and passes the part between them to ReferencedCharacter, which returns
 * the code point or 0. On 0 the '&' is copied like ordinary text, so malformed input passes
 * through unchanged.
 */
#include "platform/text/markup.h"

namespace platform {
namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// With anyCase just the body is lowered, so `name` must be given in lower case.
bool SameName(std::u16string_view body, std::u16string_view name, bool anyCase) {
  if (body.size() != name.size()) return false;
  for (size_t i = 0; i < body.size(); ++i) {
    if ((anyCase ? Lower(body[i]) : body[i]) != name[i]) return false;
  }
  return true;
}

// The character of a reference's body ("amp", "#38", "#x26"); 0 when it names none.
char32_t ReferencedCharacter(std::u16string_view body, bool anyCase) {
  static constexpr struct {
    std::u16string_view name;
    char16_t c;
  } kNamed[] = {{u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}};
  for (const auto& n : kNamed) {
    if (SameName(body, n.name, anyCase)) return n.c;
  }
  if (body.size() < 2 || body[0] != u'#') return 0;
  const bool hex = body[1] == u'x' || (anyCase && body[1] == u'X');
  const std::u16string_view digits = body.substr(hex ? 2 : 1);
  // Eight digits at most keep the sum within 32 bits: the largest, 0xFFFFFFFF, still fits and is
  // refused by the range check below.
  if (digits.empty() || digits.size() > 8) return 0;
  char32_t value = 0;
  for (char16_t c : digits) {
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (hex && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    if (digit < 0) return 0;
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return value;
}

}  // namespace

std::u16string unescapeMarkup(std::u16string_view text, bool anyCase) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t semicolon = text[i] == u'&' ? text.find(u';', i + 1) : std::u16string_view::npos;
    // The longest reference body is "#x" and eight digits.
    const char32_t c = semicolon != std::u16string_view::npos && semicolon - i - 1 <= 10
                           ? ReferencedCharacter(text.substr(i + 1, semicolon - i - 1), anyCase)
                           : 0;
    if (c == 0) {
      out += text[i];
      continue;
    }
    // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
    if (c > 0xFFFF) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    // The scan resumes after the ';', so output is not decoded again: "&amp;lt;" becomes "&lt;".
    i = semicolon;
  }
  return out;
}

}  // namespace platform
