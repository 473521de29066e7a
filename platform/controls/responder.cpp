// The responder of dialogs and message boxes, its rules file and the log.
#include "platform/controls/responder.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "platform/controls/responder_internal.h"
#include "platform/module/unload.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace platform {
namespace {

// Picks answers for dialogs and message boxes and keeps a log of how they were answered. One
// process-wide state, guarded by a single mutex, holds the hook, the rules and the log. A query
// goes to the hook first, then to the rules in order; the rules are set by a call or read once
// from a file. Rules text passes line by line through a small lexer. Log entries are kept in
// memory and can also be appended to a file.
struct ResponderState {
  std::mutex lock;
  DialogResponder hook;
  std::vector<ResponseRule> rules;
  bool rulesSet = false;  // set explicitly, or read from the environment
  std::vector<DialogLogEntry> log;
};

ResponderState& responderState() {
  // A static local is initialised once even when several threads arrive together, so only the
  // members need the lock.
  static ResponderState* s = keepUntilUnload(new ResponderState());
  return *s;
}

// The caller must hold s.lock. The mutex is not recursive, so locking it again here would
// deadlock.
void loadEnvironmentRulesLocked(ResponderState& s) {
  if (s.rulesSet) return;
  // Set before the file is tried, so an unset variable, an unreadable file or a parse error also
  // counts as done and is reported at most once.
  s.rulesSet = true;
  const char* file = std::getenv("QZ_DIALOG_RESPONSES");
  if (!file || !*file) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << file << ": dialog responses cannot be read\n";
    return;
  }
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::string error;
  std::vector<ResponseRule> rules;
  if (!parseResponseRules(text, file, &rules, &error)) {
    std::cerr << error << '\n';
    return;
  }
  s.rules = std::move(rules);
}

// --- Rules text.

struct RuleLexer {
  // A view into the caller's text, which must outlive the lexer.
  std::string_view line;
  size_t pos = 0;

  void blanks() {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
  }
  // '#' starts a comment only where this is asked. word() accepts '#', so "#290" after the kind is
  // read as a pattern, while a line that begins with it is skipped.
  bool atEnd() {
    blanks();
    return pos >= line.size() || line[pos] == '#';
  }
  // On a mismatch only the blanks are consumed, so another token can be tried at the same place.
  bool take(std::string_view s) {
    blanks();
    if (line.substr(pos, s.size()) != s) return false;
    pos += s.size();
    return true;
  }
  // A word: letters, digits, '_', '-', '#'.
  std::string word() {
    blanks();
    const size_t start = pos;
    while (pos < line.size() && (std::isalnum(static_cast<unsigned char>(line[pos])) || line[pos] == '_' ||
                                 line[pos] == '-' || line[pos] == '#'))
      ++pos;
    return std::string(line.substr(start, pos - start));
  }
  // A quoted text with \" \\ \n \t escapes; nothing when none is there or it is not closed.
  std::optional<std::string> quoted() {
    blanks();
    if (pos >= line.size() || line[pos] != '"') return std::nullopt;
    std::string out;
    for (size_t i = pos + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        // Any other escaped character stands for itself: "\*" yields a plain '*', which the
        // matcher still treats as a wildcard.
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else if (line[i] == '"') {
        // The position moves only once the closing quote is found. After an unclosed text the
        // lexer still stands on the opening quote, where word() returns nothing and the caller
        // reports the error.
        pos = i + 1;
        return out;
      } else {
        out += line[i];
      }
    }
    return std::nullopt;
  }
};

std::optional<int> buttonByName(const std::string& w) {
  const std::string n = toUtf8(toLower(fromUtf8(w)));
  if (n == "ok") return kIdOk;
  if (n == "cancel") return kIdCancel;
  if (n == "abort") return kIdAbort;
  if (n == "retry") return kIdRetry;
  if (n == "ignore") return kIdIgnore;
  if (n == "yes") return kIdYes;
  if (n == "no") return kIdNo;
  if (n == "default") return 0;
  auto v = parseInt32(fromUtf8(w));
  // The number must span the whole word and fit the range; otherwise the word is no button at all.
  if (v.found() && v.length == w.size() && !v.outOfRange) return v.value;
  return std::nullopt;
}

}  // namespace

bool parseResponseRules(std::string_view text, const std::string& file, std::vector<ResponseRule>* rules,
                        std::string* error) {
  std::vector<ResponseRule> out;
  int lineNo = 0;
  size_t start = 0;
  auto fail = [&](const std::string& what) {
    if (error) *error = file + ":" + std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++lineNo;
    RuleLexer lx{text.substr(start, end - start)};
    start = end + 1;
    if (lx.atEnd()) {
      if (end == text.size()) break;
      continue;
    }
    ResponseRule rule;
    rule.line = lineNo;
    const std::string kind = toUtf8(toLower(fromUtf8(lx.word())));
    if (kind == "message")
      rule.kind = ResponseRule::Kind::kMessageBox;
    else if (kind == "dialog")
      rule.kind = ResponseRule::Kind::kDialog;
    else if (kind == "any")
      rule.kind = ResponseRule::Kind::kAny;
    else
      return fail("expected message, dialog or any, found \"" + kind + "\"");
    if (auto q = lx.quoted()) {
      rule.pattern = fromUtf8(*q);
    } else {
      const std::string w = lx.word();
      if (w.empty()) return fail("expected a quoted pattern or #<template id>");
      rule.pattern = fromUtf8(w);
    }
    if (!lx.take("=>")) return fail("expected \"=>\" after the pattern");
    const std::string answer = lx.word();
    if (toUtf8(toLower(fromUtf8(answer))) == "show") {
      rule.answer.show = true;
    } else if (auto b = buttonByName(answer)) {
      rule.answer.button = *b;
    } else {
      return fail("unknown answer \"" + answer + "\" (a button name, default, show or a control id)");
    }
    while (!lx.atEnd()) {
      if (!lx.take(";")) return fail("expected ';' before a field value");
      const std::string id = lx.word();
      auto idValue = parseInt32(fromUtf8(id));
      if (id.empty() || !idValue.found() || idValue.length != id.size())
        return fail("expected a control id, found \"" + id + "\"");
      if (!lx.take("=")) return fail("expected '=' after control " + id);
      FieldValue fv;
      fv.id = idValue.value;
      if (auto q = lx.quoted()) {
        fv.text = fromUtf8(*q);
      } else {
        const std::string w = toUtf8(toLower(fromUtf8(lx.word())));
        if (w != "checked" && w != "unchecked")
          return fail("control " + id + ": expected a quoted text, checked or unchecked");
        // Stored in lower case as plain text, so a bare Checked and a quoted "checked" give the
        // same field value.
        fv.text = fromUtf8(w);
      }
      rule.answer.fields.push_back(std::move(fv));
    }
    out.push_back(std::move(rule));
    if (end == text.size()) break;
  }
  *rules = std::move(out);
  // Failures return earlier, so the caller's list changes only when the whole text parsed.
  return true;
}

bool matchesPattern(std::u16string_view pattern, std::u16string_view text) {
  // Iterative glob with one back-tracking point.
  size_t p = 0, t = 0, starP = std::u16string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || foldCase(pattern[p]) == foldCase(text[t]))) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starT = t;
    } else if (starP != std::u16string_view::npos) {
      // Mismatch after a star: let the star take one more character and retry what follows it.
      // With "a*bc" and "abbc", the first 'b' matches but 'c' meets the second 'b'; the star then
      // takes the first 'b' and "bc" matches the rest.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // Text is used up, so only trailing stars may remain: "ab**" matches "ab", "abc" does not.
  return p == pattern.size();
}

DialogResponder setDialogResponder(DialogResponder responder) {
  ResponderState& s = responderState();
  std::lock_guard<std::mutex> guard(s.lock);
  DialogResponder previous = std::move(s.hook);
  s.hook = std::move(responder);
  return previous;
}

void setResponseRules(std::vector<ResponseRule> rules) {
  ResponderState& s = responderState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.rules = std::move(rules);
  // Holds for an empty list too, which keeps the environment file from being read later.
  s.rulesSet = true;
}

std::optional<DialogAnswer> findAnswer(const DialogQuery& query) {
  ResponderState& s = responderState();
  DialogResponder hook;
  std::vector<ResponseRule> rules;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Hook and rules are copied so that the hook runs without the lock. It may then install
    // another hook or open a further dialog without deadlock; such changes apply from the next
    // query.
    hook = s.hook;
    loadEnvironmentRulesLocked(s);
    rules = s.rules;
  }
  if (hook) {
    if (auto answer = hook(query)) return answer;
  }
  // A numeric template 290 becomes "#290"; without a template the text stays empty and is not
  // matched.
  const std::u16string idText = query.templateId.isNone()     ? u""
                                : query.templateId.isNumber() ? u"#" + toText(query.templateId.number())
                                                              : u"#" + query.templateId.name();
  for (const ResponseRule& r : rules) {
    if (r.kind == ResponseRule::Kind::kMessageBox && query.kind != DialogKind::kMessageBox) continue;
    if (r.kind == ResponseRule::Kind::kDialog && query.kind != DialogKind::kDialog) continue;
    // The caption is tried even when empty, so "*" also answers a box without one.
    if (matchesPattern(r.pattern, query.caption) ||
        (!query.text.empty() && matchesPattern(r.pattern, query.text)) ||
        (!idText.empty() && matchesPattern(r.pattern, idText)))
      return r.answer;
  }
  return std::nullopt;
}

std::string formatLogEntry(const DialogLogEntry& e) {
  auto clean = [](const std::u16string& t) {
    std::string s = toUtf8(t);
    for (char& c : s)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
  };
  std::ostringstream out;
  out << (e.kind == DialogKind::kMessageBox ? "message" : "dialog") << "\tcaption=" << clean(e.caption)
      << "\ttext=" << clean(e.text) << "\tbuttons=" << clean(e.buttons) << "\tanswer=" << e.answer;
  const std::u16string_view name = buttonName(e.answer);
  if (!name.empty()) out << " (" << toUtf8(name) << ")";
  out << "\tby=" << clean(e.how);
  if (!e.fields.empty()) out << "\tfields=" << clean(e.fields);
  if (!e.shown.empty()) out << "\tshown=" << clean(e.shown);
  return out.str();
}

std::vector<DialogLogEntry> dialogLog() {
  ResponderState& s = responderState();
  std::lock_guard<std::mutex> guard(s.lock);
  // Returns a copy made under the lock; later entries do not alter it.
  return s.log;
}

void clearDialogLog() {
  ResponderState& s = responderState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.log.clear();
}

namespace controls_detail {

void logDialog(const DialogLogEntry& entry) {
  ResponderState& s = responderState();
  const std::string line = formatLogEntry(entry);
  std::lock_guard<std::mutex> guard(s.lock);
  // Dropping the oldest 1000 at once bounds the log and avoids shifting the whole vector on each
  // further entry: 10000 entries become 9000, then 9001 with the new one.
  if (s.log.size() >= 10000) s.log.erase(s.log.begin(), s.log.begin() + 1000);
  s.log.push_back(entry);
  if (const char* file = std::getenv("QZ_DIALOG_LOG"); file && *file) {
    // Opened and closed for each entry, so the line is flushed at once. The lock is still held,
    // which keeps lines from different threads apart.
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << line << '\n';
  }
}

}  // namespace controls_detail
}  // namespace platform
