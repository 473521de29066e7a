/*
 * Picks attribute values out of a request by text search and converts them to numbers.
 * FindAttribute and ScriptText return views into the caller's text, which are good only while that
 * text lives. NumberAttribute passes what FindAttribute finds to ToInteger, and both conversions
 * narrow the text to bytes first, for the C library.
 */
#include "web/OCLQXG/gateway_request.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace oclqxg {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The text's characters below U+0100 as bytes, up to the first other one (which no number holds).
std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    // A zero ends the text, as it would for the C functions that read the result.
    if (c == 0 || c > 0x7F) break;
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::u16string WidenRequest(std::string_view bytes) {
  std::u16string text(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(bytes[i])));
  return text;
}

std::optional<std::u16string_view> FindAttribute(std::u16string_view text, std::u16string_view name, size_t limit,
                                                 size_t from, size_t end, size_t* at) {
  if (end > text.size()) end = text.size();
  if (name.empty() || from >= end) return std::nullopt;
  text = text.substr(0, end);
  // A hit inside a longer name is passed over: in filename="f" name="n" the first "name" follows
  // an 'e', so the second one counts.
  for (size_t pos = text.find(name, from); pos != std::u16string_view::npos; pos = text.find(name, pos + 1)) {
    const size_t equals = pos + name.size();
    if (pos == 0 || !IsBlank(text[pos - 1]) || equals >= text.size() || text[equals] != u'=') continue;
    const size_t open = text.find(u'"', equals + 1);
    if (open == std::u16string_view::npos) return std::nullopt;
    const size_t close = text.find(u'"', open + 1);
    if (close == std::u16string_view::npos) return std::nullopt;
    // A value that is too long ends the search; later occurrences of the name are not tried.
    if (close - open - 1 >= limit) return std::nullopt;
    if (at) *at = pos;
    return text.substr(open + 1, close - open - 1);
  }
  return std::nullopt;
}

int32_t ToInteger(std::u16string_view text) {
  const std::string bytes = Narrow(text);
  errno = 0;
  // strtoll holds a number beyond 64 bits at the end of its range, so the two checks below cover
  // any count of digits.
  const long long value = std::strtoll(bytes.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double ToDouble(std::u16string_view text) {
  const std::string bytes = Narrow(text);
  return std::strtod(bytes.c_str(), nullptr);
}

int32_t NumberAttribute(std::u16string_view text, std::u16string_view name, int32_t absent, size_t from) {
  const auto value = FindAttribute(text, name, kNumberLimit, from);
  return value ? ToInteger(*value) : absent;
}

std::optional<std::u16string_view> ScriptText(std::u16string_view text) {
  size_t at = 0;
  // The attribute's name must stand where an attribute starts; its value may hold any quote but "\"/>".
  for (size_t pos = text.find(u"script="); pos != std::u16string_view::npos; pos = text.find(u"script=", pos + 1)) {
    if (pos == 0 || !IsBlank(text[pos - 1])) continue;
    at = pos;
    const size_t open = text.find(u'"', at + 7);
    if (open == std::u16string_view::npos) return std::nullopt;
    // Searching for the quote together with "/>" lets a script such as A := "x" keep its inner
    // quotes.
    const size_t close = text.find(u"\"/>", open + 1);
    if (close == std::u16string_view::npos) return std::nullopt;
    return text.substr(open + 1, close - open - 1);
  }
  return std::nullopt;
}

}  // namespace oclqxg
