// The class "String": copy, join, compare, search, cut and measure texts and convert between numbers and
// texts. The functions that store a text write it into the text tag of their first argument.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/tag_text.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

// Working buffers, in characters with the terminator: a text that needs more is refused.
constexpr size_t kNumberTextChars = 40;
// The limit for the source of SubString and for both texts of StringPos: 259 characters still
// pass.
constexpr size_t kCutTextChars = 260;
// StringConcat takes up to 511 characters from the tag and joins up to 1023.
constexpr size_t kConcatReadChars = 512;
constexpr size_t kConcatJoinedChars = 1024;

// Checks nothing itself: the caller must know from argc that the argument exists.
double NumberArg(const ScriptArg* args, int32_t index) { return args[index].value.number; }

// Null counts as length 0, so StringLength answers 0 for a missing text where the other functions
// fail.
size_t Length(const char16_t* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

// The text of a number as "%.10f" with its trailing zeros and then a trailing point removed; nothing when
// the "%.10f" text itself does not fit the working buffer.
std::optional<std::u16string> PlainNumberText(double value) {
  std::u16string text = platform::formatText(u"%.10f", value);
  // Ten decimals and the point take 11 of the 39 usable characters, which leaves 28 for the sign
  // and the whole digits.
  if (text.size() >= kNumberTextChars) return std::nullopt;
  // Zeros are stripped only behind a point, and the loop stops at it, so whole digits survive:
  // 12.5 goes from "12.5000000000" to "12.5", and 100 from "100.0000000000" over "100." to "100".
  if (text.find(u'.') != std::u16string::npos) {
    while (!text.empty() && text.back() == u'0') text.pop_back();
    if (!text.empty() && text.back() == u'.') text.pop_back();
  }
  return text;
}

// The field-width form: digits (negative: leading zeros) limited to 1..9, decimals to 0..6; the width
// grows by the decimals and the point. Nothing for digits or decimals that are no 32-bit numbers.
std::optional<std::u16string> NumberFieldText(double value, double digitsArg, double decimalsArg) {
  const std::optional<int32_t> digits = TruncatedInt32(digitsArg);
  const std::optional<int32_t> decimals = TruncatedInt32(decimalsArg);
  if (!digits || !decimals) return std::nullopt;
  const bool zeros = *digits < 0;
  // Widened to 64 bits before the sign is turned, since the lowest 32-bit number has no positive
  // counterpart in 32 bits.
  int64_t width = zeros ? -static_cast<int64_t>(*digits) : *digits;
  width = width < 1 ? 1 : width > 9 ? 9 : width;
  const int32_t places = *decimals < 0 ? 0 : *decimals > 6 ? 6 : *decimals;
  // With digits 4 and decimals 2 the width is 4 + 3 = 7, so 3.14159 becomes "3.14" behind three
  // spaces; with digits -4 it becomes "0003.14".
  if (places > 0) width += places + 1;
  if (!zeros) return platform::formatText(u"%*.*f", static_cast<int32_t>(width), places, value);
  if (value < 0) --width;
  return platform::formatText(u"%0*.*f", static_cast<int32_t>(width), places, value);
}

// The caller must have made sure that argc is 2 or 4, because any other count takes the second
// form and reads arguments 2 and 3.
std::optional<std::u16string> StringFromNumText(int32_t argc, const ScriptArg* args) {
  if (argc == 2) return PlainNumberText(NumberArg(args, 1));
  return NumberFieldText(NumberArg(args, 1), NumberArg(args, 2), NumberArg(args, 3));
}

}  // namespace

// Returning 0 fails the call and leaves the result unset; returning 1 hands the result to the
// script.
int32_t StringCopy(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> tag = TagIdArg(argc, args, 0);
  const char16_t* text = TextArg(argc, args, 1);
  if (!tag || text == nullptr) return 0;
  if (!WriteTagText(host, *tag, text)) return 0;
  *result = 1.0;
  return 1;
}

// Reads the tag's text, appends to it and writes the whole back. Once the tag has been read, a
// wrong type, an overlong text or a failed write gives the result 0 with a return of 1, and the
// call itself does not fail.
int32_t StringConcat(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> tag = TagIdArg(argc, args, 0);
  const char16_t* text = TextArg(argc, args, 1);
  if (!tag || text == nullptr) return 0;
  const std::optional<TagTextRead> read = ReadTagText(host, *tag);
  if (!read) return 0;
  *result = 0.0;
  if (read->type != 2 || read->text.size() >= kConcatReadChars) return 1;
  std::u16string joined = read->text;
  joined += text;
  if (joined.size() >= kConcatJoinedChars) return 1;
  if (WriteTagText(host, *tag, joined.c_str())) *result = 1.0;
  return 1;
}

int32_t StringCompare(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* a = TextArg(argc, args, 0);
  const char16_t* b = TextArg(argc, args, 1);
  if (a == nullptr || b == nullptr) return 0;
  const bool exact = argc >= 3 && NumberArg(args, 2) > 0.5;
  const std::u16string_view x(a), y(b);
  // Both comparisons may return any positive or negative number, so only the sign is used. Without
  // a third argument above 0.5, case is ignored.
  const int order = exact ? x.compare(y) : platform::compareNoCase(x, y);
  *result = order < 0 ? -1.0 : order > 0 ? 1.0 : 0.0;
  return 1;
}

int32_t StringLength(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  *result = static_cast<double>(Length(TextArg(argc, args, 0)));
  return 1;
}

int32_t StringToNum(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* source = TextArg(argc, args, 0);
  if (source == nullptr) return 0;
  int32_t mode = 0;
  if (argc >= 2) {
    const std::optional<int32_t> m = TruncatedInt32(NumberArg(args, 1));
    // A mode outside 0 to 3 falls back to 0, the decimal reading, while 3 is kept and ends in the
    // default branch with the result 0.
    mode = m && *m >= 0 && *m <= 3 ? *m : 0;
  }
  const std::u16string_view text(source);
  switch (mode) {
    case 0:
      *result = platform::parseDouble(text).value;
      break;
    case 1:
      *result = platform::parseInt32(text, 16).value;
      break;
    case 2: {
      if (text.size() < 2) {
        *result = 0.0;
        break;
      }
      // Only the first two characters count, in reverse order: "1F" is read as "F1", which gives
      // 241.
      const char16_t swapped[2] = {text[1], text[0]};
      *result = platform::parseInt32(std::u16string_view(swapped, 2), 16).value;
      break;
    }
    default:
      *result = 0.0;
      break;
  }
  return 1;
}

// The result runs opposite to StringCopy's: 0 after a successful write, 1 when the argument count
// or the number's text is refused.
int32_t StringFromNum(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> tag = TagIdArg(argc, args, 0);
  if (!tag) return 0;
  *result = 1.0;
  if (argc != 2 && argc != 4) return 1;
  const std::optional<std::u16string> text = StringFromNumText(argc, args);
  // A field width is only a minimum, so a very large number can outgrow its field; this check
  // catches that for both forms.
  if (!text || text->size() >= kNumberTextChars) return 1;  // nothing written
  if (!WriteTagText(host, *tag, text->c_str())) return 0;
  *result = 0.0;
  return 1;
}

int32_t HexStringFromNum(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> tag = TagIdArg(argc, args, 0);
  if (!tag) return 0;
  *result = 0.0;
  if (argc < 2 || argc > 4) return 1;
  int32_t bytes = 4;
  if (argc >= 3) {
    const std::optional<int32_t> b = TruncatedInt32(NumberArg(args, 2));
    if (!b || *b < 1 || *b > 4) return 1;
    bytes = *b;
  }
  bool reversed = false;
  if (argc == 4) {
    const std::optional<int32_t> r = TruncatedInt32(NumberArg(args, 3));
    if (!r) return 1;
    reversed = *r > 0;
  }
  const std::optional<int32_t> n = TruncatedInt32(NumberArg(args, 1));
  if (!n) return 1;
  std::u16string text;
  if (reversed) {
    for (int32_t i = 0; i < bytes; ++i) {
      // The low byte comes first: 4660 (hexadecimal 1234) in 2 bytes gives "3412", against "1234"
      // in the normal order. The unsigned cast makes the shift bring in zeros for negative
      // numbers.
      platform::appendText(text, u"%02X", static_cast<uint32_t>(*n) >> (8 * i) & 0xFFu);
    }
  } else {
    text = platform::formatText(u"%0*X", 2 * bytes, *n);
  }
  // Only the normal order can be too long here, as its width is a minimum: 4660 in 1 byte still
  // gives "1234" and is refused, while the reversed form keeps just the low byte, "34".
  if (text.size() > static_cast<size_t>(2 * bytes)) return 1;
  if (!WriteTagText(host, *tag, text.c_str())) return 0;
  *result = 1.0;
  return 1;
}

int32_t SubString(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> tag = TagIdArg(argc, args, 0);
  const char16_t* source = TextArg(argc, args, 1);
  if (!tag || source == nullptr || argc < 4) return 0;
  *result = 0.0;
  const std::optional<uint32_t> start = TruncatedUInt32(NumberArg(args, 2));
  const std::optional<uint32_t> count = TruncatedUInt32(NumberArg(args, 3));
  const size_t length = Length(source);
  if (!start || !count || length >= kCutTextChars) return 1;  // refused, nothing written
  std::u16string_view cut;
  // Positions count from 1. A start or count of 0, or a start behind the end, leaves the cut
  // empty; the empty text is still written and the result is 1. The test also keeps the
  // subtraction below from wrapping round.
  if (*start != 0 && *count != 0 && *start <= length) {
    // From "ABCDEF" with start 3 and count 2 this takes "CDEF", which the next step shortens to
    // "CD".
    cut = std::u16string_view(source + (*start - 1), length - (*start - 1));
    if (cut.size() > *count) cut = cut.substr(0, *count);
  }
  // The view has no terminator at its end, so the copy supplies the one c_str() needs.
  const std::u16string text(cut);
  if (!WriteTagText(host, *tag, text.c_str())) return 0;
  *result = 1.0;
  return 1;
}

int32_t StringPos(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* pattern = TextArg(argc, args, 0);
  const char16_t* text = TextArg(argc, args, 1);
  if (pattern == nullptr || text == nullptr) return 0;
  *result = 0.0;
  if (Length(pattern) >= kCutTextChars || Length(text) >= kCutTextChars) return 1;
  const bool exact = argc >= 3 && NumberArg(args, 2) > 0.5;
  // Copies, because the upper-casing changes them in place and the script's own texts must stay as
  // they are.
  std::u16string p(pattern), t(text);
  if (!exact) {
    platform::makeUpper(p);
    platform::makeUpper(t);
  }
  const size_t at = t.find(p);
  // Counted from 1, so that 0 can mean not found: "bc" in "ABCD" gives 2 when case is ignored. An
  // empty pattern is found at 1.
  if (at != std::u16string::npos) *result = static_cast<double>(at + 1);
  return 1;
}

int32_t DecToASCII(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> tag = TagIdArg(argc, args, 0);
  if (!tag) return 0;
  *result = 0.0;
  if (argc != 2 && argc != 3) return 1;
  const std::optional<int32_t> n = TruncatedInt32(NumberArg(args, 1));
  if (!n || *n < 0) return 1;
  char16_t text[3] = {0, 0, 0};
  text[0] = static_cast<char16_t>(*n & 0xFF);
  // 16961 (hexadecimal 4241) gives "A" from its low byte and, with a third argument above 1, "AB".
  // After a low byte of 0 the text has already ended, so no second character is set.
  if (argc == 3 && NumberArg(args, 2) > 1.0 && text[0] != 0) text[1] = static_cast<char16_t>((*n >> 8) & 0xFF);
  if (!WriteTagText(host, *tag, text)) return 0;
  return 1;
}

int32_t ASCIIToDec(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  *result = 0.0;
  if (argc != 1 && argc != 2) return 1;
  const char16_t* text = TextArg(argc, args, 0);
  if (text == nullptr) return 0;
  const uint32_t first = text[0] & 0xFFu;
  if (argc == 2 && NumberArg(args, 1) > 1.0) {
    // The reverse of DecToASCII: "AB" gives 65 + 256 * 66 = 16961. For an empty text text[1] would
    // lie behind the terminator, so it is not read; for one character it is the terminator and
    // adds 0.
    const uint32_t second = text[0] == 0 ? 0u : text[1] & 0xFFu;  // a missing character counts as 0
    *result = static_cast<double>(first + 256u * second);
  } else {
    *result = static_cast<double>(first);
  }
  return 1;
}

}  // namespace morvane
