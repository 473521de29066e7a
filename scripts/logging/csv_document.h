// The CSV documents of the script-function library Tavrin: a whole file of the panel's code page read into
// memory as UTF-16, split into lines at line feeds (a carriage return before the line feed dropped) and each
// line into fields at the delimiter, without quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// What a document may hold: larger files, more lines or more fields in a line are refused whole.
inline constexpr size_t kMaxCsvBytes = 16u << 20;
inline constexpr size_t kMaxCsvLines = 1u << 20;
inline constexpr size_t kMaxCsvFieldsPerLine = 4096;

class CsvDocument {
 public:
  // The document of the file's bytes; nothing when a limit above is passed.
  static std::optional<CsvDocument> Parse(std::string_view bytes, char16_t delimiter);

  size_t Lines() const { return lines_.size(); }
  // The largest number of fields in a line.
  size_t Fields() const { return fields_; }
  // Field `field` (from 1) of line `line` (from 1); nothing outside the document or the line.
  std::optional<std::u16string_view> Field(size_t line, size_t field) const;

 private:
  std::u16string text_;
  std::vector<std::pair<size_t, size_t>> lines_;  // start and length in text_
  char16_t delimiter_ = u',';
  size_t fields_ = 0;
};

// The delimiter of a CSVOpenFile call: the argument's first character, TAB for "\t" or "\T", ',' without an
// argument.
char16_t CsvDelimiter(const char16_t* argument);

// A CSV field as a number: the longest number at its start after white space ("12abc" is 12), 0 when it does
// not start with one.
double FieldNumber(std::u16string_view field);

}  // namespace tavrin
