/*
 * Matches, trims, encodes and checks zero-terminated UTF-16 texts, one code unit at a time.
 * Wildcard matching folds both texts first with the same folding as the name comparison, then
 * walks them with two indexes. The trimming functions shorten the caller's buffer in place, with
 * one shared routine cutting the end and a move closing the gap at the front. Functions that build
 * a new zero-terminated text take it from the pool, and the caller has to give it back there.
 */
#include "hmi/base/text_helpers.h"

#include <locale.h>
#include <wctype.h>

#include <cstring>
#include <string>

#include "hmi/base/text_compare.h"
#include "hmi/base/wide_string.h"

namespace hmi {
namespace text_helpers_impl {

bool IsWildcard(char16_t ch) { return ch == u'*' || ch == u'?'; }

// The text with every letter in the folded form of the name comparison.
std::u16string Folded(const char16_t* text) {
  // Folding maps one unit to one unit and leaves '*' and '?' alone, so positions and lengths stay
  // those of the source.
  std::u16string folded;
  if (text == nullptr) return folded;
  folded.reserve(WStrLen(text));
  for (const char16_t* p = text; *p; ++p) folded.push_back(FoldNameChar(*p));
  return folded;
}

// The three sets grow: leading trims use IsBlank, TrimTrailingWhite uses IsWhite, and bracket
// cleaning uses IsSpaceChar.
bool IsBlank(char16_t ch) { return ch == u' ' || ch == u'\t'; }
bool IsWhite(char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n'; }
bool IsSpaceChar(char16_t ch) {
  return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n' || ch == u'\v' || ch == u'\f';
}

// The Unicode character classes of a UTF-8 locale, for letters beyond ASCII; null when the host has no
// such locale (then only ASCII letters and those of Latin-1 count).
locale_t UnicodeLocale() {
  // Created once on first use and kept for the life of the process. The second spelling is tried
  // only when the first is unknown.
  static const locale_t locale = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) l = ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return locale;
}

bool IsLetter(char16_t ch) {
  if ((ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z')) return true;
  if (ch < 0x80) return false;
  if (ch >= 0xD800 && ch <= 0xDFFF) return false;  // half of a pair: not one character
  if (locale_t l = UnicodeLocale(); l != static_cast<locale_t>(nullptr)) {
    return ::iswalpha_l(static_cast<wint_t>(ch), l) != 0;
  }
  // Without a locale, the range up to 0x24F counts as letters, except the multiplication sign 0xD7
  // and the division sign 0xF7.
  return ch == 0xAA || ch == 0xB5 || ch == 0xBA || (ch >= 0xC0 && ch <= 0x24F && ch != 0xD7 && ch != 0xF7);
}

}  // namespace text_helpers_impl

int32_t MatchWildcard(const char16_t* text, const char16_t* pattern) {
  using text_helpers_impl::IsWildcard;
  if (pattern == nullptr || pattern[0] == 0) return 1;
  // The pattern is known to be non-empty here, so reading pattern[1] stays within its terminator.
  if (text == nullptr || text[0] == 0) return (pattern[0] == u'*' && pattern[1] == 0) ? 1 : 0;

  const std::u16string t = text_helpers_impl::Folded(text);
  const std::u16string p = text_helpers_impl::Folded(pattern);
  size_t ti = 0;
  size_t pi = 0;
  while (ti < t.size() && pi < p.size()) {
    if (p[pi] == u'?') {
      ++ti;
      ++pi;
    } else if (p[pi] == u'*') {
      while (pi < p.size() && IsWildcard(p[pi])) ++pi;
      size_t runEnd = pi;
      while (runEnd < p.size() && !IsWildcard(p[runEnd])) ++runEnd;
      // The run is empty only when the wildcards end the pattern; the suffix test below then
      // accepts whatever text is left.
      const std::u16string run = p.substr(pi, runEnd - pi);
      if (runEnd < p.size()) {
        // Another wildcard follows: go on at the first place where the run occurs.
        const char16_t* found = WStrStr(t.c_str() + ti, run.c_str());
        if (found == nullptr) return 0;
        // ti stops at the start of the run, not behind it, and pi still points at the run, so the
        // next round consumes it as ordinary characters. For "xaby" and "*ab?", ti becomes 1, then
        // 3, and '?' takes the 'y'.
        ti = static_cast<size_t>(found - t.c_str());
      } else {
        // The run ends the pattern: the rest of the text must end with it.
        const size_t rest = t.size() - ti;
        // The length test keeps the suffix from reusing characters already matched: "ab" fails
        // "ab*b" because no text is left for the last 'b'.
        if (rest < run.size() || t.compare(t.size() - run.size(), run.size(), run) != 0) return 0;
        ti = t.size();
        pi = p.size();
      }
    } else {
      size_t runEnd = pi;
      while (runEnd < p.size() && !IsWildcard(p[runEnd])) ++runEnd;
      const size_t length = runEnd - pi;
      if (t.size() - ti < length || t.compare(ti, length, p, pi, length) != 0) return 0;
      ti += length;
      pi = runEnd;
    }
  }
  // Text left over means the pattern ran out first, as with "Pump1" and "Pump".
  if (ti < t.size()) return 0;
  const size_t left = p.size() - pi;
  return (left == 0 || (left == 1 && IsWildcard(p[pi]))) ? 1 : 0;
}

char16_t* WStrDup(const char16_t* text) {
  if (text == nullptr) return nullptr;
  const size_t bytes = (WStrLen(text) + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(CMemoryPool::Alloc(bytes));
  std::memcpy(copy, text, bytes);
  return copy;
}

int32_t WStrCompareNoCase(const char16_t* a, const char16_t* b) {
  // Nulls are decided before CompareNoCase, which would take them as empty texts and sort them
  // first instead of last.
  if (a == nullptr) return b == nullptr ? 0 : 1;
  if (b == nullptr) return -1;
  const int order = CompareNoCase(a, b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int32_t CountChar(const char16_t* text, char16_t ch) {
  if (text == nullptr || ch == 0) return 0;
  int32_t count = 0;
  for (const char16_t* p = text; *p; ++p) {
    if (*p == ch) ++count;
  }
  return count;
}

const char16_t* SkipBlanks(const char16_t* text) {
  if (text == nullptr) return nullptr;
  while (text_helpers_impl::IsBlank(*text)) ++text;
  return text;
}

char16_t* SkipBlanks(char16_t* text) {
  return const_cast<char16_t*>(SkipBlanks(static_cast<const char16_t*>(text)));
}

void TrimLeadingBlanks(char16_t* text) {
  if (text == nullptr) return;
  const char16_t* first = SkipBlanks(text);
  if (first == text) return;
  // The ranges overlap, so this must be memmove; the extra unit carries the terminator along.
  std::memmove(text, first, (WStrLen(first) + 1) * sizeof(char16_t));
}

namespace text_helpers_impl {

// Cuts the trailing characters for which `drop` holds; returns the length before.
template <class Drop>
int32_t TrimTrailing(char16_t* text, Drop drop) {
  if (text == nullptr) return 0;
  const size_t length = WStrLen(text);
  size_t end = length;
  while (end > 0 && drop(text[end - 1])) --end;
  // Written even when nothing is cut, so the buffer must be writable.
  text[end] = 0;
  return static_cast<int32_t>(length);
}

}  // namespace text_helpers_impl

int32_t TrimTrailingBlanks(char16_t* text) {
  return text_helpers_impl::TrimTrailing(text, text_helpers_impl::IsBlank);
}

void TrimTrailingWhite(char16_t* text) { text_helpers_impl::TrimTrailing(text, text_helpers_impl::IsWhite); }

int32_t TrimTrailingChar(char16_t* text, char16_t ch) {
  return text_helpers_impl::TrimTrailing(text, [ch](char16_t c) { return c == ch; });
}

std::u16string TrimmedBlanks(std::u16string text) {
  TrimBlanks(text.data());
  // Trimming only moves the terminator, so the string's size must follow: " a " still has size 3
  // after TrimBlanks and gets 1 here.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

void TrimBlanks(char16_t* text) {
  TrimTrailingWhite(text);
  TrimLeadingBlanks(text);
}

// Each replacement is one unit for one, so the text never outgrows its buffer. Decoding restores
// the original only if it held neither code character beforehand.
void EncodeSeparators(char16_t* text) {
  if (text == nullptr) return;
  for (char16_t* p = text; *p; ++p) {
    if (*p == u' ') {
      *p = kEncodedSpace;
    } else if (*p == u',') {
      *p = kEncodedComma;
    }
  }
}

void DecodeSeparators(char16_t* text) {
  if (text == nullptr) return;
  for (char16_t* p = text; *p; ++p) {
    if (*p == kEncodedSpace) {
      *p = u' ';
    } else if (*p == kEncodedComma) {
      *p = u',';
    }
  }
}

char16_t* RemoveBlanksInBrackets(const char16_t* text) {
  if (text == nullptr) return nullptr;
  const size_t length = WStrLen(text);
  // Characters are only dropped, never added, so the source length plus the terminator is enough.
  auto* result = static_cast<char16_t*>(CMemoryPool::Alloc((length + 1) * sizeof(char16_t)));
  bool quoted = false;
  int32_t depth = 0;
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    const char16_t ch = text[i];
    if (ch == u'"') {
      // The character before is the one before it in the result (a removed blank does not count).
      if (out == 0 || result[out - 1] != u'^') quoted = !quoted;
    } else if (ch == u'[') {
      ++depth;
    } else if (ch == u']') {
      // Counting levels keeps the outer bracket active after an inner one closes: in "M[ A[ 1 ] ,
      // 2 ]" depth falls from 2 to 1, and the blanks around the comma still go.
      --depth;
    } else if (text_helpers_impl::IsSpaceChar(ch) && !quoted && depth > 0) {
      continue;
    }
    result[out++] = ch;
  }
  result[out] = 0;
  return result;
}

int32_t IsValidTagName(const char16_t* text) {
  if (text == nullptr || text[0] == 0) return 0;
  bool nonDigit = false;
  for (const char16_t* p = text; *p; ++p) {
    const char16_t ch = *p;
    if (ch >= u'0' && ch <= u'9') continue;
    // Any character other than 0-9 sets this, so "12A" passes while "123" fails at the end.
    nonDigit = true;
    // Surrogate halves are not letters, so a name with a character outside the 16-bit range is
    // rejected.
    if (text_helpers_impl::IsLetter(ch)) continue;
    if (ch == u'#' || ch == u'_' || ch == u'.' || ch == u'/' || ch == u'\\' || ch == u'-') continue;
    return 0;
  }
  return nonDigit ? 1 : 0;
}

}  // namespace hmi
