/*
 * Turns a request's raw bytes into an ordered list of name and value pairs, then answers look-ups
 * and splits lists from it. ParseRequestFields chooses the body or the query string and passes it
 * to ParseFormText, which decodes each piece into a FormField. The look-ups ignore letter case but
 * differ on repeated names: FindFieldValue takes the first match, the Tags and Attrs getters the
 * last. FindFieldValue returns a view into the caller's fields, so those must outlive it.
 */
#include "web/common/form_fields.h"

#include <algorithm>

namespace web {
namespace {

// Folds ASCII letters only, so names that differ in an accented letter's case stay different.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  c = Upper(c);
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::u16string Decode(std::string_view piece) {
  std::u16string out;
  out.reserve(piece.size());
  for (size_t i = 0; i < piece.size(); ++i) {
    // Through unsigned char first: a signed char 0xE9 would otherwise widen to 0xFFE9 instead of
    // 0x00E9.
    const auto c = static_cast<char16_t>(static_cast<unsigned char>(piece[i]));
    if (c == u'+') {
      out += u' ';
    } else if (c == u'%' && i + 2 < piece.size() && HexDigit(static_cast<unsigned char>(piece[i + 1])) >= 0 &&
               HexDigit(static_cast<unsigned char>(piece[i + 2])) >= 0) {
      // Both digits are known valid here: "%4a" gives 4 * 16 + 10 = 74, 'J'. A '%' without two
      // digits falls to the last branch and stays as text.
      out += static_cast<char16_t>(HexDigit(static_cast<unsigned char>(piece[i + 1])) * 16 +
                                   HexDigit(static_cast<unsigned char>(piece[i + 2])));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::vector<std::u16string>> LastQuotedList(const std::vector<FormField>& fields,
                                                          std::u16string_view name) {
  std::optional<std::u16string_view> last;
  for (const FormField& f : fields) {
    if (EqualNoCase(f.name, name)) last = f.value;
  }
  if (!last) return std::nullopt;
  return SplitQuotedList(*last);
}

}  // namespace

std::vector<FormField> ParseFormText(std::string_view text) {
  std::vector<FormField> fields;
  size_t at = 0;
  // With <= an empty tail after a closing '&' gets one pass and is skipped; at becomes size + 1
  // after the last piece, which ends the loop.
  while (at <= text.size()) {
    // Cut before decoding, so an escaped "%26" stays an '&' inside its value.
    size_t end = text.find('&', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(at, end - at);
    at = end + 1;
    if (piece.empty()) continue;
    // '+' and escapes are decoded before the cut, as the form's pieces are.
    std::u16string decoded = Decode(piece);
    const size_t equals = decoded.find(u'=');
    FormField field;
    if (equals == std::u16string::npos) {
      field.name = std::move(decoded);
    } else {
      field.name = decoded.substr(0, equals);
      field.value = decoded.substr(equals + 1);
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

std::vector<FormField> ParseRequestFields(remote::WebExtensionControlBlock* block) {
  if (block->totalBytes != 0) {
    std::string body(block->totalBytes, '\0');
    const uint32_t held = std::min(block->availableBytes, block->totalBytes);
    if (held > 0 && block->data) body.replace(0, held, reinterpret_cast<const char*>(block->data), held);
    if (held < block->totalBytes) {
      uint32_t rest = block->totalBytes - held;
      // A failed read gives no fields at all, not the held part, and does not fall back to the
      // query string.
      if (!block->readClient || !block->readClient(block->connection, body.data() + held, &rest)) return {};
    }
    return ParseFormText(body);
  }
  if (block->queryString && *block->queryString) return ParseFormText(block->queryString);
  return {};
}

std::optional<std::u16string_view> FindFieldValue(const std::vector<FormField>& fields, std::u16string_view key,
                                                  bool byValue) {
  for (const FormField& f : fields) {
    if (EqualNoCase(byValue ? f.value : f.name, key)) return byValue ? f.name : f.value;
  }
  return std::nullopt;
}

// An empty text that is present still gives one empty item; only an absent one gives an empty
// list.
std::vector<std::u16string> SplitCommaList(std::optional<std::u16string_view> text) {
  std::vector<std::u16string> items;
  if (!text) return items;
  size_t at = 0;
  for (;;) {
    const size_t comma = text->find(u',', at);
    items.emplace_back(text->substr(at, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - at));
    if (comma == std::u16string_view::npos) break;
    at = comma + 1;
  }
  return items;
}

std::vector<std::u16string> SplitQuotedList(std::u16string_view text) {
  std::vector<std::u16string> items(1);
  bool quoted = false;
  for (char16_t c : text) {
    if (c == u'"') {
      // Each quote flips the state, so a doubled quote vanishes and an unclosed one keeps all
      // later commas in its item.
      quoted = !quoted;
    } else if (c == u',' && !quoted) {
      items.emplace_back();
    } else {
      items.back() += c;
    }
  }
  return items;
}

std::optional<std::vector<std::u16string>> GetTagsField(const std::vector<FormField>& fields) {
  return LastQuotedList(fields, u"Tags");
}

std::optional<std::vector<std::u16string>> GetAttrsField(const std::vector<FormField>& fields) {
  return LastQuotedList(fields, u"Attrs");
}

const std::vector<std::u16string_view>& AttributeNames() {
  // Codes come from the positions, so an insertion or a sort would shift them: HiLmt must stay at
  // 3, Flags at 32.
  static const std::vector<std::u16string_view> names = {
      u"Value",    u"LoLoLmt",  u"LoLmt",    u"HiLmt",    u"HiHiLmt",   u"MinLmt%",  u"MajLmt%",  u"Target%",
      u"MinLmt",   u"MajLmt",   u"Target",   u"RoCLmt",   u"LogBand",   u"LoLo",     u"LoLoEnbl", u"Lo",
      u"LoEnbl",   u"Hi",       u"HiEnbl",   u"HiHi",     u"HiHiEnbl",  u"Min%",     u"MinEnbl%", u"Maj%",
      u"MajEnbl%", u"Min",      u"MinEnbl",  u"Maj",      u"MajEnbl",   u"RoC",      u"RoCEnbl",  u"LogEnbl",
      u"Flags",    u"AlmVal",   u"AlmValDP", u"AlmValDV", u"AlmValRC",  u"AlmAck",   u"AlmAckDP", u"AlmAckDV",
      u"AlmAckRC", u"AlmBand",  u"Status",   u"LowLimit", u"HighLimit", u"RangeError",
  };
  return names;
}

}  // namespace web
