// The parse text of MSGRD: compiled once into a list of items, then run against received messages.
//
// Parse text, from left to right:
//   "%" [width] letter   a conversion; the letter (either case) is one of c d e f g i o s u x %; "%c"
//                        takes no width. At most one conversion other than %s and %% (the value).
//   "\" escape           r n t v a b f \ , or 0 followed by up to three decimal digits (a code below 256)
//   any other run        literal text that must match
// A text that breaks these rules compiles to no list.
//
// Running a list over a message (8-bit characters) moves a cursor: literals, "%%" and escapes must
// match; "%c" takes one character; the numeric conversions read a number from the cursor (within the
// width and the text; no digits is no error); "%s" copies the rest of the text (up to the width) into
// a STRING output, or else skips blanks and one word. Parsing stops when the list or the text ends (0)
// or at the first item that does not match (its 1-based number).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace serlink {

enum class ParseKind : uint8_t {
  kLiteral = 1,
  kText = 2,      // %s
  kUnsigned = 3,  // %u
  kDecimal = 4,   // %d
  kInteger = 5,   // %i
  kHex = 6,       // %x
  kOctal = 7,     // %o
  kFloating = 8,  // %e %f %g
  kCharacter = 9, // %c
  kPercent = 10,  // %%
  kEscape = 11,   // one escaped character
};

struct ParseItem {
  ParseKind kind;
  uint8_t character = 0;  // kEscape: the character; kPercent: '%'
  uint32_t width = 0;     // 0: none
  uint32_t offset = 0;    // kLiteral: [offset, offset + length) of the list's literal bytes
  uint32_t length = 0;
};

class ParseList {
 public:
  // The list of an 8-bit parse text, or null when the text breaks the rules.
  static std::unique_ptr<ParseList> Compile(std::string_view text);

  const std::vector<ParseItem>& Items() const { return items_; }
  // The parse text it was compiled from.
  const std::string& Source() const { return source_; }
  bool HasValue() const { return valueItem_ >= 0; }

  struct Result {
    int32_t error = 0;      // 0, or the 1-based number of the item that did not match
    size_t cursor = 0;      // where parsing stopped
    bool integer = true;    // the value conversion reads an integer (false: %e %f %g)
    int64_t integerValue = 0;
    double floatingValue = 0;
    size_t textStart = 0;   // %s into a STRING output: [textStart, textStart + textLength) of the message
    size_t textLength = 0;
  };
  // Runs the list over message[cursor, end) of `message`; `stringOutput` selects what %s does.
  Result Run(std::string_view message, size_t cursor, bool stringOutput) const;

 private:
  std::vector<ParseItem> items_;
  std::string literals_;
  std::string source_;
  int32_t valueItem_ = -1;
};

}  // namespace serlink
