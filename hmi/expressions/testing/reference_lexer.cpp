// The reference lexer: every lexical rule is tried at the current position on its own. For each rule we
// know how far a text can still continue to match it (its live prefix) and where it last matched. The
// automaton of the production scanner reads as far as the longest live prefix of all rules, plus the one
// character that stops it; the token is the longest match, the lowest rule winning a tie.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "hmi/base/text_compare.h"
#include "hmi/expressions/testing/reference_expression.h"
#include "hmi/tags/tag_database.h"

namespace hmi::exprref {

const char16_t* const kRefFunctionNames[14] = {u"SQRT", u"INV",  u"LOG",  u"NLOG", u"ABS",
                                               u"SIN",  u"COS",  u"TAN",  u"ASIN", u"ACOS",
                                               u"ATAN", u"RND",  u"FRAC", u"NOT"};

namespace reference_lexer {

// Characters are classified by their low 8 bits.
inline unsigned Low8(char16_t ch) { return static_cast<unsigned>(ch) & 0xFFu; }
inline bool IsLetter8(unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit8(unsigned c) { return c >= '0' && c <= '9'; }
inline bool IsNameStart8(unsigned c) {
  return IsLetter8(c) || IsDigit8(c) || c == '"' || c == '#' || c == '$' || c == '_';
}
inline bool IsNameChar8(unsigned c) {
  return IsNameStart8(c) || c == '%' || c == ',' || c == '.' || c == ':' || c == '[' || c == ']';
}
inline bool IsNameEnd8(unsigned c) { return IsNameChar8(c) && c != '"' && c != '$' && c != ','; }
inline unsigned Upper8(unsigned c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// How one rule fares on the text from the current position.
struct RuleMatch {
  size_t live = 0;   // characters that keep the rule alive (a prefix of some text of the rule)
  size_t match = 0;  // length of the longest text of the rule at the position (0: none)
};

// Rule 0: digits; digits '.' digits; '.' digits; the forms with a fraction may carry E/e, a sign, digits.
RuleMatch MatchNumber(std::u16string_view s) {
  RuleMatch m;
  size_t i = 0;
  const size_t n = s.size();
  size_t intDigits = 0;
  while (i < n && IsDigit8(Low8(s[i]))) ++i, ++intDigits;
  m.live = i;
  if (intDigits > 0) m.match = i;
  if (i < n && Low8(s[i]) == '.') {
    ++i;
    m.live = i;
    size_t frac = 0;
    while (i < n && IsDigit8(Low8(s[i]))) ++i, ++frac;
    if (frac == 0) return m;  // "12." or "." alone: no fraction, the number (if any) ended before the point
    m.live = i;
    m.match = i;
    if (i < n && (Low8(s[i]) == 'E' || Low8(s[i]) == 'e')) {
      ++i;
      m.live = i;
      if (i < n && (Low8(s[i]) == '+' || Low8(s[i]) == '-')) {
        ++i;
        m.live = i;
      }
      size_t exp = 0;
      while (i < n && IsDigit8(Low8(s[i]))) ++i, ++exp;
      if (exp > 0) {
        m.live = i;
        m.match = i;
      }
    }
  }
  return m;
}

// A fixed text; letters compare without regard to case (on the low 8 bits).
RuleMatch MatchFixed(std::u16string_view s, std::string_view word) {
  RuleMatch m;
  size_t i = 0;
  while (i < word.size() && i < s.size() &&
         Upper8(Low8(s[i])) == Upper8(static_cast<unsigned char>(word[i])))
    ++i;
  m.live = i;
  if (i == word.size()) m.match = i;
  return m;
}

// Rule 20: a name start, then name characters; a text of more than one character ends in a name end.
RuleMatch MatchName(std::u16string_view s) {
  RuleMatch m;
  if (s.empty() || !IsNameStart8(Low8(s[0]))) return m;
  m.live = 1;
  m.match = 1;
  for (size_t i = 1; i < s.size() && IsNameChar8(Low8(s[i])); ++i) {
    m.live = i + 1;
    if (IsNameEnd8(Low8(s[i]))) m.match = i + 1;
  }
  return m;
}

RuleMatch MatchSingle(std::u16string_view s, bool (*accept)(unsigned)) {
  RuleMatch m;
  if (!s.empty() && accept(Low8(s[0]))) m.live = m.match = 1;
  return m;
}

struct Keyword {
  int action;
  std::string_view word;
  int32_t kind;
  char16_t code;
};
// Actions 2-13 and the two-character comparisons.
constexpr Keyword kWords[] = {
    {2, "EQU", kRefCompare, u'='},  {3, ">=", kRefCompare, u']'},  {4, "<=", kRefCompare, u'['},
    {5, "NEQU", kRefCompare, u'!'}, {6, "<>", kRefCompare, u'!'},  {7, "AND", kRefCompare, u'&'},
    {8, "OR", kRefCompare, u'|'},   {9, "XOR", kRefCompare, u'#'}, {10, "BAND", kRefAdd, u'%'},
    {11, "BOR", kRefAdd, u'~'},     {12, "BXOR", kRefAdd, u'\''},  {13, "MOD", kRefAdd, u'@'},
};

bool LookUpTag(const RefNames& names, std::u16string_view text, RefToken* token) {
  if (names.database == nullptr) return false;
  std::u16string_view rest = text;
  const size_t point = text.find(u'.');
  if (point != std::u16string_view::npos &&
      EqualNoCase(text.substr(0, point), names.database->GetLocalNodeName()))
    rest = text.substr(point + 1);
  int32_t id = -1;
  int32_t code = -1;
  if (!names.database->ParseReference(rest, &id, &code)) return false;
  token->kind = kRefTag;
  token->id = id;
  token->subField = code;
  return true;
}

bool LookUpVariable(const RefNames& names, std::u16string_view text, RefToken* token) {
  if (names.variableCount <= 0 || names.variableNames == nullptr) return false;
  for (int32_t i = 0; i < names.variableCount; ++i) {
    if (names.variableNames[i] != nullptr && EqualNoCase(text, names.variableNames[i])) {
      token->kind = kRefVariable;
      token->id = i;
      return true;
    }
  }
  return false;
}

bool LookUpFunction(std::u16string_view text, RefToken* token) {
  for (int32_t i = 0; i < 14; ++i) {
    if (EqualNoCase(text, kRefFunctionNames[i])) {
      token->kind = kRefFunction;
      token->id = i;
      return true;
    }
  }
  return false;
}

// The text of a number token read as a decimal number: the characters up to the first one that is not
// plain ASCII (such a character only classifies as a digit by its low byte), read as strtod reads them.
double ReadNumber(std::u16string_view text) {
  std::string ascii;
  for (char16_t ch : text) {
    if (ch >= 128) break;
    ascii.push_back(static_cast<char>(ch));
  }
  return std::strtod(ascii.c_str(), nullptr);
}

}  // namespace reference_lexer

int32_t RefNextToken(std::u16string_view text, size_t* position, const RefNames& names, RefToken* token) {
  using namespace reference_lexer;
  for (;;) {
    *token = RefToken{};
    if (*position >= text.size()) return kRefEnd;
    const std::u16string_view s = text.substr(*position);

    // Every rule at this position: action number, live prefix, match.
    RuleMatch rules[23];
    rules[0] = MatchNumber(s);
    rules[1] = MatchSingle(s, [](unsigned c) { return c == '<' || c == '=' || c == '>'; });
    for (const Keyword& k : kWords) rules[k.action] = MatchFixed(s, k.word);
    rules[14] = MatchSingle(s, [](unsigned c) { return c == '+' || c == '-'; });
    rules[15] = MatchSingle(s, [](unsigned c) { return c == '*' || c == '/'; });
    rules[16] = MatchSingle(s, [](unsigned c) { return c == '^'; });
    rules[17] = MatchSingle(s, [](unsigned c) { return c == '('; });
    rules[18] = MatchSingle(s, [](unsigned c) { return c == ')'; });
    rules[19] = MatchSingle(s, [](unsigned c) { return IsLetter8(c); });
    rules[20] = MatchName(s);
    rules[21] = MatchSingle(s, [](unsigned c) { return c == ' ' || c == '\t' || c == '\n'; });
    rules[22] = MatchSingle(s, [](unsigned c) { return c < 128; });

    size_t live = 0;
    size_t best = 0;
    int action = -1;
    for (int a = 0; a < 23; ++a) {
      live = std::max(live, rules[a].live);
      if (rules[a].match > best) {
        best = rules[a].match;
        action = a;
      }
    }
    // The automaton reads while some rule is alive, then needs one more character (or the end) to stop;
    // it may hold at most kRefTokenBufferChars characters.
    if (live >= kRefTokenBufferChars) {
      token->kind = kRefScanFailed;
      token->text.assign(s.substr(0, kRefTokenBufferChars));
      return kRefScanFailed;
    }
    if (action < 0) {  // nothing starts here (a character whose low byte is 128 or more): skip it
      ++*position;
      continue;
    }
    const std::u16string_view tokenText = s.substr(0, best);
    *position += best;
    token->text.assign(tokenText);
    switch (action) {
      case 0:
        if (LookUpTag(names, tokenText, token)) return kRefTag;
        token->kind = kRefNumber;
        token->number = ReadNumber(tokenText);
        return kRefNumber;
      case 1:
        token->kind = kRefCompare;
        token->op = tokenText[0];  // the character as written
        return kRefCompare;
      case 14:
        token->kind = kRefAdd;
        token->op = tokenText[0];  // the character as written
        return kRefAdd;
      case 15:
        token->kind = kRefMul;
        token->op = tokenText[0];  // the character as written
        return kRefMul;
      case 16:
        token->kind = kRefPow;
        token->op = u'^';
        return kRefPow;
      case 17:
        token->kind = kRefOpen;
        return kRefOpen;
      case 18:
        token->kind = kRefClose;
        return kRefClose;
      case 19:
        if (LookUpTag(names, tokenText, token) || LookUpVariable(names, tokenText, token)) return token->kind;
        token->kind = kRefUnknown;
        return kRefUnknown;
      case 20:
        if (LookUpTag(names, tokenText, token) || LookUpVariable(names, tokenText, token) ||
            LookUpFunction(tokenText, token))
          return token->kind;
        token->kind = kRefUnknown;
        return kRefUnknown;
      case 21:
        continue;  // blank: no token
      case 22:
        token->kind = kRefUnknown;
        return kRefUnknown;
      default:
        for (const Keyword& k : kWords) {
          if (k.action == action) {
            token->kind = k.kind;
            token->op = k.code;
            return k.kind;
          }
        }
        token->kind = kRefUnknown;
        return kRefUnknown;
    }
  }
}

}  // namespace hmi::exprref
