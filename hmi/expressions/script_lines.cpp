#include "hmi/expressions/script_lines.h"

#include "platform/text/ustring.h"

namespace hmi {

namespace {

// Calls visit(i, outside) for every character of `text` in order, `outside` telling whether it lies outside
// double-quoted text. Every double quote toggles the state and counts as quoted itself, except one that a
// caret escapes: ^" and ^^ are each two ordinary characters of the state they are in, so that neither a
// quote written in a text nor a text ending in a caret ("50^^") puts the rest of the line out of step.
template <class Visit>
void ScanQuotes(std::u16string_view text, Visit&& visit) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'^' && i + 1 < text.size() && (text[i + 1] == u'"' || text[i + 1] == u'^')) {
      visit(i, !quoted);
      visit(i + 1, !quoted);
      ++i;
    } else if (c == u'"') {
      quoted = !quoted;
      visit(i, false);
    } else {
      visit(i, !quoted);
    }
  }
}

}  // namespace

std::u16string_view TrimScriptText(std::u16string_view text) {
  size_t begin = 0;
  while (begin < text.size() && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  size_t end = text.size();
  while (end > begin &&
         (text[end - 1] == u' ' || text[end - 1] == u'\t' || text[end - 1] == u'\r' || text[end - 1] == u'\n'))
    --end;
  return text.substr(begin, end - begin);
}

std::u16string ExtractScriptLine(std::u16string_view text) {
  const size_t lf = text.find(u'\n');
  std::u16string_view line = TrimScriptText(text.substr(0, lf == std::u16string_view::npos ? text.size() : lf));
  if (!line.empty() && line[0] == u'\'') return {};
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == u'"') {
      quoted = !quoted;
    } else if (line[i] == u'\'' && !quoted) {
      line = TrimScriptText(line.substr(0, i));
      break;
    }
  }
  return std::u16string(line);
}

void UpperCaseOutsideQuotes(std::u16string& text) {
  ScanQuotes(text, [&](size_t i, bool outside) {
    if (outside) text[i] = platform::toUpper(text[i]);
  });
}

void RemoveBlanksInBrackets(std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  int depth = 0;
  ScanQuotes(text, [&](size_t i, bool outside) {
    const char16_t c = text[i];
    if (outside) {
      if (c == u'[') ++depth;
      if (c == u']' && depth > 0) --depth;
      if (c == u' ' && depth > 0) return;
    }
    out += c;
  });
  text.swap(out);
}

size_t FindAssignment(std::u16string_view text) {
  const size_t quote = text.find(u'"');
  const size_t at = text.substr(0, quote).find(u":=");
  return at;
}

int32_t CountArguments(std::u16string_view text) {
  if (text.empty()) return 0;
  int32_t count = 1;
  int depth = 0;
  ScanQuotes(text, [&](size_t i, bool outside) {
    if (!outside) return;
    const char16_t c = text[i];
    if (c == u'[') {
      ++depth;
    } else if (c == u']') {
      if (depth > 0) --depth;
    } else if (depth == 0 && c == u',') {
      ++count;
    }
  });
  return count;
}

bool IsQuotedText(std::u16string_view argument, std::u16string* literal) {
  size_t i = 0;
  while (i < argument.size() && (argument[i] == u' ' || argument[i] == u'\t')) ++i;
  if (i == argument.size() || argument[i] != u'"') return false;
  std::u16string text;
  size_t closing = std::u16string_view::npos;
  for (++i; i < argument.size(); ++i) {
    const char16_t c = argument[i];
    if (c == u'^' && i + 1 < argument.size()) {
      text += argument[++i];
    } else if (c == u'"') {
      closing = i;
      break;
    } else {
      text += c;
    }
  }
  if (closing == std::u16string_view::npos) return false;
  // Up to the next comma outside quotes there is no other double quote.
  for (i = closing + 1; i < argument.size() && argument[i] != u','; ++i) {
    if (argument[i] == u'^' && i + 1 < argument.size()) {
      ++i;
    } else if (argument[i] == u'"') {
      return false;
    }
  }
  if (literal) literal->swap(text);
  return true;
}

int32_t ChooseSignatureAlternative(std::u16string_view signature, int32_t argumentCount, std::u16string* letters) {
  signature = signature.substr(0, kMaxSignatureChars);
  letters->clear();
  if (signature.empty()) return argumentCount == 0 ? 0 : kScriptErrorNoArgumentsTaken;
  size_t start = 0;
  for (;;) {
    const size_t bar = signature.find(u'|', start);
    const std::u16string_view alternative =
        signature.substr(start, bar == std::u16string_view::npos ? std::u16string_view::npos : bar - start);
    if (static_cast<int32_t>(alternative.size()) == argumentCount) {
      letters->assign(alternative);
      return 0;
    }
    if (bar == std::u16string_view::npos) break;
    start = bar + 1;
  }
  return kScriptErrorArgumentCount;
}

}  // namespace hmi
