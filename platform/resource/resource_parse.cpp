// The reader of resource files (see resource.h for the format).
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/controls/control_constants.h"
#include "platform/resource/resource_internal.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace platform::resource_detail {
namespace {

// Bounds that keep a broken or hostile file from costing much.
constexpr size_t kMaxTextUnits = 65535;
// The fault messages further down spell these limits out as literal digits ("deeper than 16",
// "more than 4096 controls"), so a changed value needs its message changed with it.
constexpr int kMaxMenuDepth = 16;
constexpr size_t kMaxControls = 4096;
// Positions range from minus this value to plus this value and sizes from 0 up to it, so the later
// casts from int64_t to int lose nothing.
constexpr int kMaxCoordinate = 32767;

// One lexical unit of a line. The kind decides which fields count: strings fill only the decoded
// text, numbers fill both raw and number, so that messages can show the spelling used in the file,
// and names and punctuation fill raw.
struct Token {
  enum Kind { kNumber, kName, kString, kPunct } kind = kPunct;
  std::string raw;      // as written (names and numbers), or the punctuation character
  std::u16string text;  // strings, decoded
  int64_t number = 0;
};

// A fault without its file and line. Parser::run adds those two when it fills the caller's
// ResourceError, so the helpers need not know where they are.
struct Fail {
  std::string field;
  std::string message;
};

// Makes a piece of the file fit for a one-line message: control characters turn into '?' and long
// input is cut after 60 bytes, followed by "...".
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20)
      out += '?';
    else
      out += c;
    if (out.size() > 60) {
      out += "...";
      break;
    }
  }
  return out + "\"";
}

// Words a token for the "found ..." half of a message. A null pointer is what peek() and next()
// give past the last token, so callers can pass their result on without a check of their own.
std::string describe(const Token* t) {
  if (!t) return "the end of the line";
  switch (t->kind) {
    case Token::kNumber:
      return "number " + t->raw;
    case Token::kName:
      return "name " + quote(t->raw);
    case Token::kString:
      return "text " + quote(toUtf8(t->text));
    case Token::kPunct:
      return "'" + t->raw + "'";
  }
  return "?";
}

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Digits, '.' and '-' may follow the first character, so "a-b" is one name and not three tokens.
// The number branch of tokenize uses the same test to see whether digits run on into a name.
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Returns -1 for a character that is no hex digit. For decimal numbers the caller also compares
// the result with the base, so 'a' (10) ends a decimal number but continues a hex one.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t decodeUtf8(std::string_view s, size_t i, char32_t* out) {
  // The cast to unsigned matters because char may be signed; without it, bytes from 0x80 up would
  // be negative and the comparison with 0x80 below would take them for ASCII.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n = 0;
  char32_t cp = 0;
  if (c < 0x80) {
    *out = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    // A byte 10xxxxxx cannot start a sequence, and 0xF8 and above start none at all.
    return 0;
  }
  // A sequence cut off by the end of the line is invalid; this check must come before the loop,
  // which reads n - 1 further bytes without looking at the size.
  if (i + n > s.size()) return 0;
  // Each continuation byte adds six bits. For E2 82 AC the lead byte gives 0x2, then (0x2 << 6) |
  // 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC, the euro sign.
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values beyond Unicode. C0 AF, for example, decodes to
  // 0x2F with n = 2, but 0x2F fits in one byte, so the sequence is invalid.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  *out = cp;
  return n;
}

// Splits one line into tokens; a '#' outside strings ends it.
bool tokenize(std::string_view line, std::vector<Token>& out, Fail* fail) {
  // Each pass of the loop takes one token or one blank and moves i past it. On a fault, fail gets
  // a message with an empty field, which Parser::run fills in, and out may hold the tokens read
  // before the fault.
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // '\r' counts as a blank because run() splits at '\n' only, so with CRLF line ends it stays at
    // the end of each line.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      Token t;
      t.kind = Token::kString;
      ++i;
      // Stays false when the line runs out before the closing quote. A text cannot span lines;
      // longer ones are written as adjacent strings that the parser joins.
      bool closed = false;
      while (i < line.size()) {
        const char d = line[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\') {
          // A backslash as the last character of the line leaves the loop with closed still false,
          // so it is reported as an unclosed text.
          if (i + 1 >= line.size()) break;
          const char e = line[i + 1];
          i += 2;
          switch (e) {
            case 'n':
              t.text += u'\n';
              break;
            case 'r':
              t.text += u'\r';
              break;
            case 't':
              t.text += u'\t';
              break;
            case '\\':
              t.text += u'\\';
              break;
            case '"':
              t.text += u'"';
              break;
            case 'u': {
              uint32_t v = 0;
              for (int k = 0; k < 4; ++k) {
                const int h = i < line.size() ? hexValue(line[i]) : -1;
                if (h < 0) {
                  *fail = {"", "\\u needs four hexadecimal digits"};
                  return false;
                }
                v = v * 16 + static_cast<uint32_t>(h);
                ++i;
              }
              if (v == 0) {
                *fail = {"", "\\u0000 is not allowed in a text"};
                return false;
              }
              t.text += static_cast<char16_t>(v);
              break;
            }
            default:
              *fail = {"", std::string("unknown escape \\") +
                               (static_cast<unsigned char>(e) < 0x80 ? std::string(1, e) : std::string("?"))};
              return false;
          }
        } else if (static_cast<unsigned char>(d) < 0x20 && d != '\t') {
          *fail = {"", "control character in a text"};
          return false;
        } else {
          // Unescaped characters are decoded one sequence at a time, so i must advance by the
          // length of the sequence; a step of one would land on a continuation byte and be refused
          // as invalid.
          char32_t cp = 0;
          const size_t n = decodeUtf8(line, i, &cp);
          if (n == 0) {
            *fail = {"", "text is not valid UTF-8"};
            return false;
          }
          appendCodePoint(t.text, cp);
          i += n;
        }
        // Checked after every character, so an overlong text is refused as soon as it passes the
        // limit. The size counts UTF-16 units, not bytes or code points.
        if (t.text.size() > kMaxTextUnits) {
          *fail = {"", "text longer than 65535 characters"};
          return false;
        }
      }
      if (!closed) {
        *fail = {"", "text not closed by '\"'"};
        return false;
      }
      out.push_back(std::move(t));
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
      Token t;
      t.kind = Token::kNumber;
      size_t j = i;
      bool negative = false;
      // The sign is remembered and applied at the end, so the range check works on the magnitude:
      // "-5" is read as 5 and stored as -5.
      if (line[j] == '-' || line[j] == '+') {
        negative = line[j] == '-';
        ++j;
      }
      const size_t digitsStart = j;
      int base = 10;
      if (j + 1 < line.size() && line[j] == '0' && (line[j + 1] == 'x' || line[j + 1] == 'X')) {
        base = 16;
        j += 2;
      }
      // Marks where digits must begin, after any sign and "0x". If j has not moved from here,
      // there were no digits, as in "-" or "0x", and the number is refused.
      const size_t valueStart = j;
      int64_t v = 0;
      bool tooLarge = false;
      while (j < line.size()) {
        const int h = hexValue(line[j]);
        if (h < 0 || h >= base) break;
        v = v * base + h;
        // Clamping keeps v small enough that the next multiplication cannot overflow int64_t
        // however many digits follow. The flag remembers the fault, so that the loop can run on
        // and the message can show the whole number.
        if (v > 0xFFFFFFFFLL) tooLarge = true, v = 0xFFFFFFFFLL;
        ++j;
      }
      // A name that starts with digits ("3state") is a name.
      if (j < line.size() && isNameChar(line[j]) && !negative && line[i] != '+' && base == 10) {
        // Scans again from the first character, so the digits already read become part of the
        // name: "3state" gives one name token. Text with a sign or a "0x" prefix does not get here
        // and is refused below as a bad number, for example "0x1G".
        size_t k = i;
        while (k < line.size() && isNameChar(line[k])) ++k;
        t.kind = Token::kName;
        t.raw = std::string(line.substr(i, k - i));
        out.push_back(std::move(t));
        i = k;
        continue;
      }
      // The raw spelling keeps sign and prefix, so a later range message shows "0x1FFFF" as it
      // stands in the file and not as 131071.
      t.raw = std::string(line.substr(i, j - i));
      if (j == valueStart || (j < line.size() && isNameChar(line[j]))) {
        while (j < line.size() && isNameChar(line[j])) ++j;
        *fail = {"", "bad number " + quote(line.substr(i, j - i))};
        return false;
      }
      (void)digitsStart;
      if (tooLarge) {
        *fail = {"", "number " + t.raw + " is too large"};
        return false;
      }
      t.number = negative ? -v : v;
      out.push_back(std::move(t));
      i = j;
    } else if (isNameStart(c)) {
      size_t j = i;
      while (j < line.size() && isNameChar(line[j])) ++j;
      Token t;
      t.kind = Token::kName;
      t.raw = std::string(line.substr(i, j - i));
      out.push_back(std::move(t));
      i = j;
    } else if (c == '=' || c == ',' || c == '|' || c == '[' || c == ']') {
      // These five characters are the whole punctuation of the format. Parser::isPunct relies on
      // raw holding exactly one character here.
      Token t;
      t.kind = Token::kPunct;
      t.raw = std::string(1, c);
      out.push_back(std::move(t));
      ++i;
    } else {
      // Control characters and bytes from 0x7F up are shown by value, since a lone byte of a
      // multi-byte character could not be printed: the first byte of an a-umlaut outside quotes
      // reads as "byte 195".
      std::string shown = static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F
                              ? "byte " + std::to_string(static_cast<unsigned char>(c))
                              : std::string("'") + c + "'";
      *fail = {"", "unexpected " + shown};
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Style names.

struct StyleName {
  // Must be lower case: Parser::styles lowers the word from the file and then compares exactly, so
  // an entry with a capital letter would not be found.
  const char* name;
  uint32_t value;
  uint32_t typeMask;  // non-zero: one of a set of exclusive types
};

// Understood for dialogs and for every control class. The class's own table is searched first, so
// a name that stands in both means the class's style.
const StyleName kWindowStyles[] = {
    {"popup", kStylePopup, 0},
    {"child", kStyleChild, 0},
    {"visible", kStyleVisible, 0},
    {"disabled", kStyleDisabled, 0},
    {"border", kStyleBorder, 0},
    {"caption", kStyleCaption, 0},
    {"sysmenu", kStyleSysMenu, 0},
    {"vscroll", kStyleVScroll, 0},
    {"hscroll", kStyleHScroll, 0},
    {"group", kStyleGroup, 0},
    {"tabstop", kStyleTabStop, 0},
    {"clipchildren", kStyleClipChildren, 0},
    {"clipsiblings", kStyleClipSiblings, 0},
};

// Looked up only for a dialog's own style field. A control's "center" therefore comes from its
// class table or is unknown.
const StyleName kDialogStyles[] = {
    {"modalframe", kDialogStyleModalFrame, 0},
    {"center", kDialogStyleCenter, 0},
    {"setfont", kDialogStyleSetFont, 0},
};

// Three independent sets of exclusive styles: the button type, the horizontal alignment and the
// vertical one. For the alignments, the centre value serves as the mask of its set, so
// "defpushbutton, left, top" is accepted while "left, right" is a conflict.
const StyleName kButtonStyles[] = {
    {"pushbutton", kButtonStylePushButton, kButtonStyleTypeMask},
    {"defpushbutton", kButtonStyleDefPushButton, kButtonStyleTypeMask},
    {"checkbox", kButtonStyleCheckBox, kButtonStyleTypeMask},
    {"autocheckbox", kButtonStyleAutoCheckBox, kButtonStyleTypeMask},
    {"radiobutton", kButtonStyleRadioButton, kButtonStyleTypeMask},
    {"3state", kButtonStyle3State, kButtonStyleTypeMask},
    {"auto3state", kButtonStyleAuto3State, kButtonStyleTypeMask},
    {"groupbox", kButtonStyleGroupBox, kButtonStyleTypeMask},
    {"autoradiobutton", kButtonStyleAutoRadioButton, kButtonStyleTypeMask},
    {"ownerdraw", kButtonStyleOwnerDraw, kButtonStyleTypeMask},
    {"lefttext", kButtonStyleLeftText, 0},
    {"icon", kButtonStyleIcon, 0},
    {"bitmap", kButtonStyleBitmap, 0},
    {"left", kButtonStyleLeft, kButtonStyleCenter},
    {"right", kButtonStyleRight, kButtonStyleCenter},
    {"center", kButtonStyleCenter, kButtonStyleCenter},
    {"top", kButtonStyleTop, kButtonStyleVCenter},
    {"bottom", kButtonStyleBottom, kButtonStyleVCenter},
    {"vcenter", kButtonStyleVCenter, kButtonStyleVCenter},
    {"pushlike", kButtonStylePushLike, 0},
    {"multiline", kButtonStyleMultiLine, 0},
    {"notify", kButtonStyleNotify, 0},
    {"flat", kButtonStyleFlat, 0},
};

// Text alignment, pictures, rectangles and frames all share one type mask, so a static is one of
// them: "center, bitmap" is refused, while "bitmap, centerimage" passes.
const StyleName kStaticStyles[] = {
    {"left", kStaticStyleLeft, kStaticStyleTypeMask},
    {"center", kStaticStyleCenter, kStaticStyleTypeMask},
    {"right", kStaticStyleRight, kStaticStyleTypeMask},
    {"icon", kStaticStyleIcon, kStaticStyleTypeMask},
    {"blackrect", kStaticStyleBlackRect, kStaticStyleTypeMask},
    {"grayrect", kStaticStyleGrayRect, kStaticStyleTypeMask},
    {"whiterect", kStaticStyleWhiteRect, kStaticStyleTypeMask},
    {"blackframe", kStaticStyleBlackFrame, kStaticStyleTypeMask},
    {"grayframe", kStaticStyleGrayFrame, kStaticStyleTypeMask},
    {"whiteframe", kStaticStyleWhiteFrame, kStaticStyleTypeMask},
    {"simple", kStaticStyleSimple, kStaticStyleTypeMask},
    {"leftnowordwrap", kStaticStyleLeftNoWordWrap, kStaticStyleTypeMask},
    {"ownerdraw", kStaticStyleOwnerDraw, kStaticStyleTypeMask},
    {"bitmap", kStaticStyleBitmap, kStaticStyleTypeMask},
    {"etchedframe", kStaticStyleEtchedFrame, kStaticStyleTypeMask},
    {"noprefix", kStaticStyleNoPrefix, 0},
    {"notify", kStaticStyleNotify, 0},
    {"centerimage", kStaticStyleCenterImage, 0},
    {"sunken", kStaticStyleSunken, 0},
};

// The alignment mask is written out as 0x3 here; it must cover the bits of all three alignment
// values, or a later name would not clear an earlier number.
const StyleName kEditStyles[] = {
    {"left", kEditStyleLeft, 0x3},
    {"center", kEditStyleCenter, 0x3},
    {"right", kEditStyleRight, 0x3},
    {"multiline", kEditStyleMultiLine, 0},
    {"uppercase", kEditStyleUpperCase, 0},
    {"lowercase", kEditStyleLowerCase, 0},
    {"password", kEditStylePassword, 0},
    {"autovscroll", kEditStyleAutoVScroll, 0},
    {"autohscroll", kEditStyleAutoHScroll, 0},
    {"nohidesel", kEditStyleNoHideSel, 0},
    {"readonly", kEditStyleReadOnly, 0},
    {"wantreturn", kEditStyleWantReturn, 0},
    {"number", kEditStyleNumber, 0},
};

// No entry has a type mask, so these names combine freely and conflicts between them are not
// reported.
const StyleName kListBoxStyles[] = {
    {"notify", kListBoxStyleNotify, 0},
    {"sort", kListBoxStyleSort, 0},
    {"noredraw", kListBoxStyleNoRedraw, 0},
    {"multiplesel", kListBoxStyleMultipleSel, 0},
    {"ownerdrawfixed", kListBoxStyleOwnerDrawFixed, 0},
    {"ownerdrawvariable", kListBoxStyleOwnerDrawVariable, 0},
    {"hasstrings", kListBoxStyleHasStrings, 0},
    {"usetabstops", kListBoxStyleUseTabStops, 0},
    {"nointegralheight", kListBoxStyleNoIntegralHeight, 0},
    {"wantkeyboardinput", kListBoxStyleWantKeyboardInput, 0},
    {"disablenoscroll", kListBoxStyleDisableNoScroll, 0},
    {"nosel", kListBoxStyleNoSel, 0},
};

const StyleName kComboStyles[] = {
    {"simple", kComboStyleSimple, kComboStyleTypeMask},
    {"dropdown", kComboStyleDropDown, kComboStyleTypeMask},
    {"dropdownlist", kComboStyleDropDownList, kComboStyleTypeMask},
    {"ownerdrawfixed", kComboStyleOwnerDrawFixed, 0},
    {"ownerdrawvariable", kComboStyleOwnerDrawVariable, 0},
    {"autohscroll", kComboStyleAutoHScroll, 0},
    {"sort", kComboStyleSort, 0},
    {"hasstrings", kComboStyleHasStrings, 0},
    {"nointegralheight", kComboStyleNoIntegralHeight, 0},
};

const StyleName kListViewStyles[] = {
    {"icon", kListViewStyleIcon, kListViewStyleTypeMask},
    {"report", kListViewStyleReport, kListViewStyleTypeMask},
    {"smallicon", kListViewStyleSmallIcon, kListViewStyleTypeMask},
    {"list", kListViewStyleList, kListViewStyleTypeMask},
    {"singlesel", kListViewStyleSingleSel, 0},
    {"showselalways", kListViewStyleShowSelAlways, 0},
    {"sortascending", kListViewStyleSortAscending, 0},
    {"sortdescending", kListViewStyleSortDescending, 0},
    {"ownerdrawfixed", kListViewStyleOwnerDrawFixed, 0},
    {"nocolumnheader", kListViewStyleNoColumnHeader, 0},
    {"nosortheader", kListViewStyleNoSortHeader, 0},
};

const StyleName kProgressStyles[] = {
    {"smooth", kProgressStyleSmooth, 0},
    {"vertical", kProgressStyleVertical, 0},
};

const StyleName kDateTimeStyles[] = {
    {"updown", kDateTimeStyleUpDown, 0},
    {"shownone", kDateTimeStyleShowNone, 0},
    {"shortdate", kDateTimeStyleShortDate, kDateTimeStyleFormatMask},
    {"longdate", kDateTimeStyleLongDate, kDateTimeStyleFormatMask},
    {"time", kDateTimeStyleTime, kDateTimeStyleFormatMask},
    {"rightalign", kDateTimeStyleRightAlign, 0},
};

// Ties the word used in a control line to the window class name and the style names it accepts.
struct ClassInfo {
  const char* keyword;
  std::u16string_view className;
  const StyleName* styles;
  size_t count;
};

// Takes the array by reference, so the length is deduced at compile time; passing a plain pointer
// would not compile.
template <size_t N>
constexpr size_t countOf(const StyleName (&)[N]) {
  return N;
}

// Every entry needs a non-null style table: dialogEntry recognises an unknown keyword by the table
// pointer still being null after the search.
const ClassInfo kClasses[] = {
    {"button", kButtonClass, kButtonStyles, countOf(kButtonStyles)},
    {"static", kStaticClass, kStaticStyles, countOf(kStaticStyles)},
    {"edit", kEditClass, kEditStyles, countOf(kEditStyles)},
    {"listbox", kListBoxClass, kListBoxStyles, countOf(kListBoxStyles)},
    {"combobox", kComboBoxClass, kComboStyles, countOf(kComboStyles)},
    {"listview", kListViewClass, kListViewStyles, countOf(kListViewStyles)},
    {"progress", kProgressClass, kProgressStyles, countOf(kProgressStyles)},
    {"datetime", kDateTimeClass, kDateTimeStyles, countOf(kDateTimeStyles)},
};

// ---------------------------------------------------------------------------

class Parser {
 public:
  // Keeps a view of the text and a reference to data, so both must outlive the parser. The path is
  // copied.
  Parser(std::string_view text, const std::filesystem::path& file, Data& data)
      : text_(text), file_(file), data_(data) {}

  // Meant for one call per parser, since line count, section and seen ids start from their initial
  // values. The first fault ends the reading; entries stored before it stay in data, so a caller
  // must discard data when this returns false.
  bool run(ResourceError* error);

 private:
  enum class Section { kNone, kTexts, kBitmaps, kIcons, kCursors, kDialog, kMenu };

  // Token cursor over the current line.
  const Token* peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  // The pointer leads into tokens_, which stays unchanged while an entry is handled and is cleared
  // for the next line. Anything kept longer must be copied.
  const Token* next() { return pos_ < tokens_.size() ? &tokens_[pos_++] : nullptr; }
  bool atEnd() const { return pos_ >= tokens_.size(); }
  bool isPunct(const Token* t, char c) const { return t && t->kind == Token::kPunct && t->raw[0] == c; }

  // Returns false so that callers can record the fault and leave in one statement: return
  // fail(...).
  bool fail(std::string field, std::string message) {
    failure_ = {std::move(field), std::move(message)};
    return false;
  }
  bool expectPunct(char c, const std::string& field) {
    const Token* t = next();
    if (!isPunct(t, c)) return fail(field, std::string("expected '") + c + "', found " + describe(t));
    return true;
  }
  // Every entry must use up its line. Without this check, words left over after a valid entry
  // would be dropped silently.
  bool expectEnd(const std::string& field) {
    if (!atEnd()) return fail(field, "unexpected " + describe(peek()) + " at the end of the entry");
    return true;
  }
  // Both bounds are inclusive, and out is written only when the value passes. Callers choose
  // bounds that fit the type they cast to afterwards.
  bool number(const std::string& field, int64_t lo, int64_t hi, int64_t* out) {
    const Token* t = next();
    if (!t || t->kind != Token::kNumber) return fail(field, "expected a number, found " + describe(t));
    if (t->number < lo || t->number > hi)
      return fail(field,
                  "value " + t->raw + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    *out = t->number;
    return true;
  }
  // With joinAdjacent, neighbouring strings become one text: "ab" "cd" gives abcd, with nothing
  // put between them. The limit is tested again here because tokenize checked the pieces one by
  // one. Without joinAdjacent a second string is left for the caller's expectEnd or expectPunct to
  // refuse.
  bool string(const std::string& field, std::u16string* out, bool joinAdjacent) {
    const Token* t = next();
    if (!t || t->kind != Token::kString) return fail(field, "expected a quoted text, found " + describe(t));
    *out = t->text;
    while (joinAdjacent && peek() && peek()->kind == Token::kString) {
      *out += next()->text;
      if (out->size() > kMaxTextUnits) return fail(field, "text longer than 65535 characters");
    }
    return true;
  }
  // A resource id: a number 0..65535 or a name.
  bool resourceId(const std::string& field, ResourceId* out) {
    const Token* t = next();
    if (t && t->kind == Token::kNumber) {
      if (t->number < 0 || t->number > 65535)
        return fail(field, "id " + t->raw + " is out of range 0..65535");
      *out = ResourceId(static_cast<uint32_t>(t->number));
      return true;
    }
    if (t && t->kind == Token::kName) {
      *out = ResourceId(fromUtf8(t->raw));
      return true;
    }
    return fail(field, "expected an id (a number or a name), found " + describe(t));
  }
  bool styles(const std::string& field, const StyleName* table, size_t count, bool windowStyles,
              bool dialogStyles, uint32_t* style, bool* hidden);

  bool sectionHeader();
  bool textEntry();
  bool pictureEntry(PictureKind kind);
  bool dialogEntry();
  bool menuEntry();
  bool finishSection();

  std::string_view text_;
  std::filesystem::path file_;
  Data& data_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  // Counts from 1 and is what an error reports. finishSection sets it back to the section's header
  // when the fault is something the section lacks.
  int line_ = 0;
  Fail failure_;

  Section section_ = Section::kNone;
  // The dialog or menu being read.
  DialogTemplate dialog_;
  std::string dialogName_;
  // Set by a "size" line. A size of 0, 0 is allowed, so the zeros of a fresh template cannot tell
  // a missing size from a given one.
  bool haveSize_ = false;
  bool haveStyle_ = false;
  int sectionLine_ = 0;
  MenuTemplate menu_;
  std::string menuName_;
  // The item lists being filled, innermost last. The first is the menu's own list and each open
  // popup adds one, so the size is the number of open popups plus 1. A list gets no new items
  // while a popup inside it is open, which keeps the pointers above it valid.
  std::vector<std::vector<MenuItemTemplate>*> menuStack_;
  std::map<std::string, int> seen_;  // "kind key" -> line of first definition
};

bool Parser::styles(const std::string& field, const StyleName* table, size_t count, bool windowStyles,
                    bool dialogStyles, uint32_t* style, bool* hidden) {
  // Collects the masks of exclusive sets already named, so a second name from a set is refused
  // even when it repeats the first. Numbers are not tracked here.
  uint32_t typesSeen = 0;  // masks whose type was given
  bool first = true;
  while (!atEnd()) {
    // The separator is read before every style but the first, so a trailing comma leads to
    // "expected a style name, found the end of the line". The loop runs to the end of the line, so
    // callers need no expectEnd after it.
    if (!first) {
      const Token* sep = next();
      if (!isPunct(sep, ',') && !isPunct(sep, '|'))
        return fail(field, "expected ',' or '|' between styles, found " + describe(sep));
    }
    first = false;
    const Token* t = next();
    if (t && t->kind == Token::kNumber) {
      if (t->number < 0) return fail(field, "style " + t->raw + " is negative");
      *style |= static_cast<uint32_t>(t->number);
      continue;
    }
    if (!t || t->kind != Token::kName) return fail(field, "expected a style name, found " + describe(t));
    const std::string name = toLowerAscii(t->raw);
    // Not a style bit but the request to leave out kStyleVisible. Dialogs pass a null pointer, so
    // for them the word is reported as an unknown style.
    if (name == "hidden" && hidden) {
      *hidden = true;
      continue;
    }
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
      if (name != table[i].name) continue;
      found = true;
      // A named type replaces the bits of its set instead of adding to them. For an edit, "3,
      // center" first sets both low bits, then the mask 0x3 clears them and the value of center
      // goes in alone.
      if (table[i].typeMask) {
        if (typesSeen & table[i].typeMask)
          return fail(field, "style " + quote(t->raw) + " conflicts with an earlier style of the same kind");
        typesSeen |= table[i].typeMask;
        *style = (*style & ~table[i].typeMask) | table[i].value;
      } else {
        *style |= table[i].value;
      }
    }
    // The general tables are consulted only while the name is still unknown. That keeps a class's
    // own meaning of a word and stops two tables from both adding bits.
    for (const StyleName& s : kWindowStyles) {
      if (found || !windowStyles) break;
      if (name == s.name) found = true, *style |= s.value;
    }
    for (const StyleName& s : kDialogStyles) {
      if (found || !dialogStyles) break;
      if (name == s.name) found = true, *style |= s.value;
    }
    if (!found) return fail(field, "unknown style " + quote(t->raw));
  }
  return true;
}

bool Parser::run(ResourceError* error) {
  size_t start = 0;
  if (text_.size() >= 3 && std::memcmp(text_.data(), "\xEF\xBB\xBF", 3) == 0) start = 3;
  bool ok = true;
  // The comparison is <= so that an empty text and the empty rest after a final '\n' still pass
  // through as one blank line. The break at the end of the text is what ends the loop.
  while (start <= text_.size() && ok) {
    size_t end = text_.find('\n', start);
    if (end == std::string_view::npos) end = text_.size();
    const std::string_view line = text_.substr(start, end - start);
    ++line_;
    tokens_.clear();
    pos_ = 0;
    // Tested before tokenize, which stops at '#' and so would not see a NUL inside a comment.
    if (line.find('\0') != std::string_view::npos) {
      ok = fail("", "NUL byte in the line");
    } else if (!tokenize(line, tokens_, &failure_)) {
      // tokenize cannot know which entry it is in, so its faults are labelled just "entry", or get
      // no field before the first section.
      failure_.field = section_ == Section::kNone ? "" : "entry";
      ok = false;
    } else if (!tokens_.empty()) {
      if (isPunct(&tokens_[0], '[')) {
        // The section before must be stored first: sectionHeader overwrites dialog_ or menu_. If
        // that section is incomplete, its fault is reported and the new header is not read.
        ok = finishSection() && sectionHeader();
      } else {
        switch (section_) {
          case Section::kNone:
            ok = fail("", "entry outside a section (expected a [section] line first)");
            break;
          case Section::kTexts:
            ok = textEntry();
            break;
          case Section::kBitmaps:
            ok = pictureEntry(PictureKind::kBitmap);
            break;
          case Section::kIcons:
            ok = pictureEntry(PictureKind::kIcon);
            break;
          case Section::kCursors:
            ok = pictureEntry(PictureKind::kCursor);
            break;
          case Section::kDialog:
            ok = dialogEntry();
            break;
          case Section::kMenu:
            ok = menuEntry();
            break;
        }
      }
    }
    if (end == text_.size()) break;
    start = end + 1;
  }
  if (ok) {
    ++line_;
    // No further header follows the last section, so it is closed here; without this call a dialog
    // or menu at the end of the file would be lost.
    ok = finishSection();
  }
  if (!ok && error) {
    error->file = file_.string();
    error->line = line_;
    error->field = failure_.field;
    error->message = failure_.message;
  }
  return ok;
}

bool Parser::sectionHeader() {
  next();  // '['
  const Token* kind = next();
  if (!kind || kind->kind != Token::kName)
    return fail("section", "expected a section name, found " + describe(kind));
  const std::string name = toLowerAscii(kind->raw);
  sectionLine_ = line_;
  // These sections may appear several times. Their entries go into the same maps, and duplicates
  // are caught entry by entry, so seen_ is not used for them.
  if (name == "texts" || name == "bitmaps" || name == "icons" || name == "cursors") {
    if (!expectPunct(']', "section " + kind->raw) || !expectEnd("section " + kind->raw)) return false;
    section_ = name == "texts"     ? Section::kTexts
               : name == "bitmaps" ? Section::kBitmaps
               : name == "icons"   ? Section::kIcons
                                   : Section::kCursors;
    return true;
  }
  if (name == "dialog" || name == "menu") {
    ResourceId id;
    if (!resourceId(name + " id", &id)) return false;
    const std::string field = name + " " + id.toString();
    if (!expectPunct(']', field) || !expectEnd(field)) return false;
    // The kind is part of the key, so dialog 159 and menu 159 can stand side by side. The '#'
    // keeps numbers apart from names, as a name token cannot contain it.
    const std::string key = name + " " + toUtf8(id.isNumber() ? u"#" + toText(id.number()) : id.name());
    if (auto it = seen_.find(key); it != seen_.end())
      return fail(field, "defined twice (first at line " + std::to_string(it->second) + ")");
    seen_[key] = line_;
    if (name == "dialog") {
      section_ = Section::kDialog;
      dialog_ = DialogTemplate{};
      dialog_.id = id;
      // The style of a dialog that has no "style" line. A "style" line replaces it as a whole.
      dialog_.style = kStylePopup | kStyleCaption | kStyleSysMenu | kDialogStyleModalFrame;
      dialogName_ = field;
      haveSize_ = false;
      haveStyle_ = false;
    } else {
      section_ = Section::kMenu;
      menu_ = MenuTemplate{};
      menu_.id = id;
      menuName_ = field;
      // Starts with the menu's own list, dropping pointers from an earlier menu. menu_ must
      // already have been reset, since the pointer leads into it.
      menuStack_.assign(1, &menu_.items);
    }
    return true;
  }
  return fail("section", "unknown section " + quote(kind->raw) +
                             " (expected texts, bitmaps, icons, cursors, dialog or menu)");
}

bool Parser::finishSection() {
  // Dialogs and menus are collected in the parser and reach data only here, once complete. Other
  // sections have nothing to finish, as their entries were stored at once.
  if (section_ == Section::kDialog) {
    if (!haveSize_) {
      line_ = sectionLine_;
      return fail(dialogName_ + " size", "missing (a dialog needs \"size = cx, cy\")");
    }
    // The key is unique because sectionHeader refused a second section of the same id; emplace
    // would otherwise keep the first and drop this one.
    data_.dialogs.emplace(keyOf(dialog_.id), std::move(dialog_));
  } else if (section_ == Section::kMenu) {
    // More than one list on the stack means a popup is still open.
    if (menuStack_.size() > 1) {
      line_ = sectionLine_;
      return fail(menuName_, "popup not closed by \"end\"");
    }
    data_.menus.emplace(keyOf(menu_.id), std::move(menu_));
  }
  section_ = Section::kNone;
  return true;
}

bool Parser::textEntry() {
  const Token* t = next();
  if (!t || t->kind != Token::kNumber) return fail("text id", "expected a text id, found " + describe(t));
  if (t->number < 0 || t->number > 65535)
    return fail("text id", "id " + t->raw + " is out of range 0..65535");
  const uint32_t id = static_cast<uint32_t>(t->number);
  const std::string field = "text " + std::to_string(id);
  if (!expectPunct('=', field)) return false;
  std::u16string value;
  if (!string(field, &value, true) || !expectEnd(field)) return false;
  // The line numbers are kept in a map beside the texts just so that this message can point at the
  // first definition. "0x14" and "20" are the same id here, since the value is compared and not
  // the spelling.
  if (auto it = data_.textLines.find(id); it != data_.textLines.end())
    return fail(field, "defined twice (first at line " + std::to_string(it->second) + ")");
  data_.textLines[id] = line_;
  data_.texts[id] = std::move(value);
  return true;
}

// Records where the picture is and does not open it, so a missing picture file is no fault at this
// stage. For 20242 = "cross.png", 7, 7 among the cursors, the hot spot becomes (7, 7) and the key
// "C#20242".
bool Parser::pictureEntry(PictureKind kind) {
  const char* kindName = kind == PictureKind::kBitmap ? "bitmap"
                         : kind == PictureKind::kIcon ? "icon"
                                                      : "cursor";
  ResourceId id;
  if (!resourceId(std::string(kindName) + " id", &id)) return false;
  const std::string field = std::string(kindName) + " " + id.toString();
  if (!expectPunct('=', field)) return false;
  auto picture = std::make_unique<Picture>();
  Picture& p = *picture;
  p.kind = kind;
  p.line = line_;
  std::u16string path;
  if (!string(field + " file", &path, false)) return false;
  if (path.empty()) return fail(field + " file", "empty file name");
  p.path = file_.parent_path() / std::filesystem::path(toUtf8(path));
  // The hot spot is optional, but a comma commits to both numbers. For bitmaps and icons the comma
  // is left standing and refused by expectEnd.
  if (kind == PictureKind::kCursor && isPunct(peek(), ',')) {
    next();
    int64_t x = 0, y = 0;
    if (!number(field + " hot spot x", 0, 255, &x) || !expectPunct(',', field) ||
        !number(field + " hot spot y", 0, 255, &y))
      return false;
    p.hotSpot = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
  }
  if (!expectEnd(field)) return false;
  // The kind letter lets a bitmap, an icon and a cursor share one id within the single pictures
  // map.
  const std::u16string key = std::u16string(kind == PictureKind::kBitmap ? u"B"
                                            : kind == PictureKind::kIcon ? u"I"
                                                                         : u"C") +
                             keyOf(id);
  if (auto it = data_.pictures.find(key); it != data_.pictures.end())
    return fail(field, "defined twice (first at line " + std::to_string(it->second->line) + ")");
  data_.pictures.emplace(key, std::move(picture));
  return true;
}

// Handles one "field = value" line of the open dialog. The fields may come in any order, and a
// repeated one replaces the earlier value, while "control" lines add up in file order.
bool Parser::dialogEntry() {
  const Token* keyTok = next();
  if (!keyTok || keyTok->kind != Token::kName)
    return fail(dialogName_,
                "expected a field name (caption, position, size, style, exstyle, font or control), found " +
                    describe(keyTok));
  const std::string key = toLowerAscii(keyTok->raw);
  const std::string field = dialogName_ + " " + key;
  if (!expectPunct('=', field)) return false;
  if (key == "caption") return string(field, &dialog_.caption, true) && expectEnd(field);
  if (key == "position" || key == "size") {
    int64_t a = 0, b = 0;
    // A position may be negative, a size may not.
    const int64_t lo = key == "size" ? 0 : -kMaxCoordinate;
    if (!number(field + (key == "size" ? " cx" : " x"), lo, kMaxCoordinate, &a) || !expectPunct(',', field) ||
        !number(field + (key == "size" ? " cy" : " y"), lo, kMaxCoordinate, &b) || !expectEnd(field))
      return false;
    if (key == "size") {
      dialog_.cx = static_cast<int>(a), dialog_.cy = static_cast<int>(b);
      haveSize_ = true;
    } else {
      dialog_.x = static_cast<int>(a), dialog_.y = static_cast<int>(b);
    }
    return true;
  }
  if (key == "style") {
    // Built up from 0, so the result holds just what the line names: "style = popup" loses the
    // default caption, system menu and frame.
    uint32_t style = 0;
    if (!styles(field, nullptr, 0, true, true, &style, nullptr)) return false;
    dialog_.style = style;
    haveStyle_ = true;
    return true;
  }
  if (key == "exstyle") {
    int64_t v = 0;
    if (!number(field, 0, 0xFFFFFFFFLL, &v) || !expectEnd(field)) return false;
    dialog_.exStyle = static_cast<uint32_t>(v);
    return true;
  }
  if (key == "font") {
    int64_t h = 0;
    if (!string(field + " face", &dialog_.fontFace, false) || !expectPunct(',', field) ||
        !number(field + " height", 1, 500, &h) || !expectEnd(field))
      return false;
    dialog_.fontHeight = static_cast<int>(h);
    return true;
  }
  if (key == "control") {
    if (dialog_.items.size() >= kMaxControls) return fail(field, "more than 4096 controls");
    DialogItemTemplate item;
    // Counts from 1, so the first control of dialog 290 is reported as "dialog 290 control 1".
    const std::string cfield = dialogName_ + " control " + std::to_string(dialog_.items.size() + 1);
    const StyleName* table = nullptr;
    size_t count = 0;
    const Token* cls = next();
    if (cls && cls->kind == Token::kName) {
      const std::string kw = toLowerAscii(cls->raw);
      for (const ClassInfo& ci : kClasses)
        if (kw == ci.keyword) item.className = ci.className, table = ci.styles, count = ci.count;
      if (!table)
        return fail(cfield + " class", "unknown control class " + quote(cls->raw) +
                                           " (button, static, edit, listbox, combobox, listview, progress, "
                                           "datetime or a quoted class name)");
    } else if (cls && cls->kind == Token::kString) {
      if (cls->text.empty()) return fail(cfield + " class", "empty class name");
      item.className = cls->text;
      // A quoted name of a built-in class still gets that class's style names. For another class
      // table stays null and count 0, so its styles can be window style names, numbers or
      // "hidden".
      for (const ClassInfo& ci : kClasses)
        if (equalsNoCase(cls->text, ci.className)) table = ci.styles, count = ci.count;
    } else {
      return fail(cfield + " class", "expected a control class, found " + describe(cls));
    }
    int64_t v = 0;
    // The id may be -1 as well as any 16-bit value.
    if (!expectPunct(',', cfield) || !number(cfield + " id", -1, 65535, &v)) return false;
    item.id = static_cast<int>(v);
    if (!expectPunct(',', cfield)) return false;
    const Token* text = next();
    if (text && text->kind == Token::kString) {
      item.text = text->text;
      while (peek() && peek()->kind == Token::kString) item.text += next()->text;
    } else if (text && text->kind == Token::kNumber && text->number >= 0 && text->number <= 65535) {
      // Same form as keyOf gives for a number, so 202 without quotes becomes the text "#202".
      item.text = u"#" + toText(text->number);  // a picture resource of an image control
    } else if (text && text->kind == Token::kName) {
      item.text = fromUtf8(text->raw);  // a picture resource by name
    } else {
      return fail(cfield + " text", "expected a quoted text or a picture id, found " + describe(text));
    }
    int64_t x = 0, y = 0, cx = 0, cy = 0;
    if (!expectPunct(',', cfield) || !number(cfield + " x", -kMaxCoordinate, kMaxCoordinate, &x) ||
        !expectPunct(',', cfield) || !number(cfield + " y", -kMaxCoordinate, kMaxCoordinate, &y) ||
        !expectPunct(',', cfield) || !number(cfield + " cx", 0, kMaxCoordinate, &cx) ||
        !expectPunct(',', cfield) || !number(cfield + " cy", 0, kMaxCoordinate, &cy))
      return false;
    item.x = static_cast<int>(x), item.y = static_cast<int>(y);
    item.cx = static_cast<int>(cx), item.cy = static_cast<int>(cy);
    uint32_t style = 0;
    bool hidden = false;
    // Styles are optional. For edit, 1008, "", 8, 8, 304, 24, border, autohscroll, tabstop the
    // line goes on after the height 24, and the style gets autohscroll from the edit table and the
    // other two from the window styles.
    if (!atEnd()) {
      if (!expectPunct(',', cfield)) return false;
      if (!styles(cfield + " style", table, count, true, false, &style, &hidden)) return false;
    }
    // Added after the list is read, so a control is a child window even when its line names no
    // style.
    style |= kStyleChild;
    if (!hidden) style |= kStyleVisible;
    item.style = style;
    dialog_.items.push_back(std::move(item));
    return true;
  }
  return fail(field, "unknown field (expected caption, position, size, style, exstyle, font or control)");
}

bool Parser::menuEntry() {
  const Token* keyTok = next();
  if (!keyTok || keyTok->kind != Token::kName)
    return fail(menuName_, "expected popup, item, separator or end, found " + describe(keyTok));
  const std::string key = toLowerAscii(keyTok->raw);
  // New entries go to the innermost open popup, or to the menu itself when none is open.
  std::vector<MenuItemTemplate>& items = *menuStack_.back();
  const std::string field = menuName_ + " " + key;
  if (key == "end") {
    // The first list belongs to the menu and must stay on the stack, or the next entry would have
    // no list to go to.
    if (menuStack_.size() <= 1) return fail(field, "\"end\" without an open popup");
    menuStack_.pop_back();
    return expectEnd(field);
  }
  if (key == "separator") {
    if (!expectEnd(field)) return false;
    MenuItemTemplate item;
    item.flags = kMenuItemSeparator;
    items.push_back(std::move(item));
    return true;
  }
  MenuItemTemplate item;
  if (key == "item") {
    int64_t id = 0;
    if (!number(field + " id", 0, 65535, &id) || !expectPunct(',', field)) return false;
    item.id = static_cast<int>(id);
  } else if (key != "popup") {
    return fail(field, "unknown menu entry (expected popup, item, separator or end)");
  }
  if (!string(field + " text", &item.text, true)) return false;
  // Flags apply to popups as well as items and may be combined; each needs its own comma. A popup
  // has no id in the file and keeps 0.
  while (!atEnd()) {
    if (!expectPunct(',', field)) return false;
    const Token* f = next();
    const std::string flag = f && f->kind == Token::kName ? toLowerAscii(f->raw) : "";
    if (flag == "grayed")
      item.flags |= kMenuItemGrayed;
    else if (flag == "disabled")
      item.flags |= kMenuItemDisabled;
    else if (flag == "checked")
      item.flags |= kMenuItemChecked;
    else
      return fail(field + " flags", "expected grayed, disabled or checked, found " + describe(f));
  }
  if (key == "popup") {
    // The stack holds one list more than there are open popups. With 16 open its size is 17, so a
    // seventeenth nested popup is refused and the sixteenth is still accepted.
    if (static_cast<int>(menuStack_.size()) > kMaxMenuDepth)
      return fail(field, "popups nested deeper than 16");
    item.flags |= kMenuItemPopup;
    // Stored first and opened second: the pointer pushed next must lead to the item inside the
    // list, not to the local one that is moved away.
    items.push_back(std::move(item));
    menuStack_.push_back(&items.back().items);
  } else {
    items.push_back(std::move(item));
  }
  return true;
}

}  // namespace

// Numbers are keyed by value, so 202 and 0xCA both give "#202". The parser stores under these
// keys, and a look-up has to build its key the same way to find the entry.
std::u16string keyOf(const ResourceId& id) { return id.isNumber() ? u"#" + toText(id.number()) : id.name(); }

// Adds to whatever data already holds, and existing texts and pictures count as duplicates. On
// failure data keeps what was read before the fault; error may be null when the caller needs just
// the result.
bool parseResources(std::string_view text, const std::filesystem::path& file, Data& data,
                    ResourceError* error) {
  Parser parser(text, file, data);
  return parser.run(error);
}

}  // namespace platform::resource_detail
