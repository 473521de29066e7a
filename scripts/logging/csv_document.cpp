/*
 * Turns a file's bytes into one UTF-16 text plus a table of line positions, and finds fields on
 * demand by walking a line's delimiters. Lines are kept as offsets, so they stay right when the
 * document is moved. Fields are views into the text and must not outlive the document.
 */
#include "scripts/logging/csv_document.h"

#include <algorithm>
#include <charconv>

#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace tavrin {

std::optional<CsvDocument> CsvDocument::Parse(std::string_view bytes, char16_t delimiter) {
  if (bytes.size() > kMaxCsvBytes) return std::nullopt;
  CsvDocument document;
  document.delimiter_ = delimiter;
  document.text_ = platform::fromCodePage(bytes);
  const std::u16string& text = document.text_;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    // A line feed at the very end starts no further line: "a\n" has one line.
    const bool last = end == std::u16string::npos;
    if (last) end = text.size();
    size_t length = end - start;
    if (!last && length > 0 && text[end - 1] == u'\r') --length;
    if (document.lines_.size() == kMaxCsvLines) return std::nullopt;
    document.lines_.emplace_back(start, length);
    // An empty line still counts as one field.
    size_t fields = 1;
    for (size_t i = start; i < start + length; ++i) fields += text[i] == delimiter ? 1 : 0;
    if (fields > kMaxCsvFieldsPerLine) return std::nullopt;
    document.fields_ = std::max(document.fields_, fields);
    start = last ? end : end + 1;
  }
  return document;
}

std::optional<std::u16string_view> CsvDocument::Field(size_t line, size_t field) const {
  if (line < 1 || line > lines_.size() || field < 1 || field > fields_) return std::nullopt;
  std::u16string_view rest(text_.data() + lines_[line - 1].first, lines_[line - 1].second);
  for (size_t i = 1; i < field; ++i) {
    const size_t at = rest.find(delimiter_);
    // Shorter lines end here: field 3 of "a,b" passes the check above when another line has three
    // fields.
    if (at == std::u16string_view::npos) return std::nullopt;
    rest.remove_prefix(at + 1);
  }
  return rest.substr(0, rest.find(delimiter_));
}

char16_t CsvDelimiter(const char16_t* argument) {
  if (argument == nullptr) return u',';
  const std::u16string_view text(argument);
  if (text == u"\\t" || text == u"\\T") return u'\t';
  return text.empty() ? u'\0' : text[0];
}

double FieldNumber(std::u16string_view field) {
  field = platform::trimLeft(field);
  std::string ascii;
  for (char16_t c : field.substr(0, 64)) {
    if (c >= 0x80) break;
    ascii += static_cast<char>(c);
  }
  const char* begin = ascii.data();
  // std::from_chars takes a minus sign but no plus.
  if (!ascii.empty() && ascii[0] == '+') ++begin;
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(begin, ascii.data() + ascii.size(), value);
  return r.ec == std::errc() ? value : 0.0;
}

}  // namespace tavrin
