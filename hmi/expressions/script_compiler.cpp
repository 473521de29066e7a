/*
 * Compiles a script body in two passes. Pass one cuts the body at line feeds, prepares the lines
 * and sorts them into labels, locals and statements. Pass two makes one record per statement in
 * the same order, so an index in the collected list is also the index of its record. Labels and
 * locals are complete before pass two starts, so a jump can point forward. Checks report through
 * Fail, whose false result travels up and ends the compile at the first error. Lines that call a
 * function go on to ParseCallArguments, which cuts the argument text by the letters of the
 * function's signature.
 */
#include "hmi/expressions/script_compiler.h"

#include "hmi/base/services/script_services.h"
#include "hmi/expressions/expression.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view SkipBlanks(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

// `word` at the start of `text`, followed by the end or a blank.
bool StartsWord(std::u16string_view text, std::u16string_view word) {
  // The character after the word must be a blank; a tab or a bracket there makes it another word.
  return text.substr(0, word.size()) == word && (text.size() == word.size() || text[word.size()] == u' ');
}

// Checks an expression text with the script's locals as variables.
bool Compiles(std::u16string_view text, CTagDatabase* tags, const std::vector<std::u16string>& locals,
              bool singleTag = false, int32_t dataType = kExprAnyDataType) {
  // The pointers refer to the strings in `locals` and serve for this one call. The text is copied
  // because the check takes a zero-terminated string, which a view does not promise.
  std::vector<const char16_t*> names;
  names.reserve(locals.size());
  for (const std::u16string& n : locals) names.push_back(n.c_str());
  const std::u16string owned(text);
  return CheckExpressionText(owned.c_str(), tags, singleTag, dataType, names.empty() ? nullptr : names.data(),
                             static_cast<int32_t>(names.size())) == 1;
}

// The end of an argument: the first of `stops` outside square brackets.
size_t ArgumentEnd(std::u16string_view text, std::u16string_view stops) {
  // Tracks open square brackets so that a comma in an index does not end the argument: for
  // "A[1,2],B" with stop "," the result is 6. A stray closing bracket is ignored; an unclosed one
  // makes the argument run to the end of the text.
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'[') ++depth;
    if (c == u']' && depth > 0) --depth;
    if (depth == 0 && stops.find(c) != std::u16string_view::npos) return i;
  }
  return text.size();
}

// A statement with its body line from 0. The line differs from the statement's index as soon as a
// blank line, label or declaration comes before it.
struct Line {
  std::u16string text;
  int32_t line;
};

class Compiler {
 public:
  Compiler(const LineScriptContext& context, CompiledLineScript* out)
      : context_(context),
        out_(out),
        keywords_(ScriptKeywordTable()),
        functions_(ScriptFunctionTable(context.functions)) {}

  void Run(std::u16string_view body) {
    if (!PassOne(body)) return;
    // Without statements the result has no error, no records and no local names.
    if (statements_.empty()) return;
    out_->localNames = locals_;
    for (size_t i = 0; i < statements_.size(); ++i) {
      if (!Statement(static_cast<int32_t>(i))) return;
    }
  }

 private:
  // Returns false so that callers can set the error and leave in one step.
  bool Fail(int32_t code, int32_t line) {
    out_->errorCode = code;
    out_->errorLine = line;
    return false;
  }

  bool PassOne(std::u16string_view body) {
    int32_t depth = 0;
    int32_t number = 0;
    size_t at = 0;
    // The bound includes body.size(), so an empty body or the text after a final line feed is
    // still handled, as one empty line.
    while (at <= body.size()) {
      const size_t lf = body.find(u'\n', at);
      const std::u16string_view raw = body.substr(at, lf == std::u16string_view::npos ? std::u16string_view::npos
                                                                                      : lf - at);
      std::u16string line = ExtractScriptLine(raw);
      UpperCaseOutsideQuotes(line);
      // The length is measured after preparation, so cut comments and trimmed blanks do not count,
      // and before the line is classified, so labels and declarations are bound by it too.
      if (line.size() > kMaxScriptLineChars) return Fail(kScriptErrorLineTooLong, number);
      if (line.empty()) {
        // nothing
      } else if (line[0] == u'%') {
        // A label makes no record. It keeps the index of the statement that follows it, which
        // equals the statement count when the label ends the body.
        labels_.Add(line, number, static_cast<int32_t>(statements_.size()), -1, -1, nullptr);
      } else if (line.size() > 7 && line.compare(0, 8, u"DECLARE ") == 0) {
        // A bare DECLARE does not come here: it is kept as a statement and refused in pass two.
        const std::u16string_view name = SkipBlanks(std::u16string_view(line).substr(8));
        bool good = !name.empty();
        // The check covers the rest of the line, so "DECLARE A B" fails on the blank.
        for (const char16_t c : name) {
          good = good && ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                          c == u'_');
        }
        if (!good) return Fail(kScriptErrorBadLocalName, number);
        // A local may not share its name with a tag, keyword or function, since those names are
        // looked up in the same statement texts.
        if (context_.tags && context_.tags->FindTag(name)) return Fail(kScriptErrorLocalIsTag, number);
        if (keywords_.FindPrefix(name)) return Fail(kScriptErrorLocalIsKeyword, number);
        if (functions_.FindPrefix(name)) return Fail(kScriptErrorLocalIsFunction, number);
        locals_.emplace_back(name);
      } else {
        // The depth counts IF when a blank follows it. "IF(" opens nothing here, and an ENDIF
        // after it is then reported as having no IF. A missing ENDIF is left to pass two, which
        // knows the line of its IF.
        if (line.compare(0, 3, u"IF ") == 0) ++depth;
        if (StartsWord(line, u"ELSE") && depth < 1) return Fail(kScriptErrorElseWithoutIf, number);
        if (StartsWord(line, u"ENDIF")) {
          if (depth < 1) return Fail(kScriptErrorEndIfWithoutIf, number);
          --depth;
        }
        // The move empties `line`, so this must follow the tests on its text.
        statements_.push_back({std::move(line), number});
      }
      if (lf == std::u16string_view::npos) break;
      at = lf + 1;
      ++number;
    }
    return true;
  }

  bool Statement(int32_t index) {
    const Line& s = statements_[static_cast<size_t>(index)];
    ScriptStatement node;
    node.line = s.line;
    node.text = s.text;
    node.next = index + 1;
    size_t length = 0;
    // Keywords are tried before assignments and calls, so a line that begins with one is not read
    // as either.
    if (const ScriptNameEntry* keyword = keywords_.FindPrefix(s.text, &length)) {
      const std::u16string_view operand = SkipBlanks(std::u16string_view(s.text).substr(length));
      if (!KeywordLine(index, keyword, operand, &node)) return false;
      out_->statements.push_back(std::move(node));
      return true;
    }
    std::u16string text = s.text;
    // Works on a copy: the record keeps the statement text with its blanks, and the views `left`
    // and `right` point into the copy.
    RemoveBlanksInBrackets(text);
    std::u16string_view right = text;
    const size_t assign = FindAssignment(text);
    // Position 0 means that nothing stands before the assignment sign.
    if (assign == 0) return Fail(kScriptErrorBadTarget, s.line);
    if (assign != std::u16string_view::npos) {
      std::u16string_view left = TrimScriptText(std::u16string_view(text).substr(0, assign));
      if (left.find_first_of(u" \t") != std::u16string_view::npos) return Fail(kScriptErrorBlankInTarget, s.line);
      std::u16string node_name;
      if (context_.tags) node_name = platform::toUpper(context_.tags->GetLocalNodeName());
      // Drops the local node's name in front of a target: on node N1, "N1.LEVEL" becomes "LEVEL".
      // At least one character must follow the dot.
      if (!node_name.empty() && left.size() > node_name.size() + 1 && left.substr(0, node_name.size()) == node_name &&
          left[node_name.size()] == u'.')
        left = left.substr(node_name.size() + 1);
      int32_t local = -1;
      for (size_t i = 0; i < locals_.size(); ++i)
        if (locals_[i] == left) local = static_cast<int32_t>(i);
      int32_t id = -1;
      int32_t field = -1;
      if (local >= 0) {
        node.targetKind = kScriptTargetLocal;
        node.targetIndex = local;
      } else if (context_.tags && context_.tags->ParseReference(left, &id, &field)) {
        node.targetKind = kScriptTargetTag;
        node.targetIndex = id;
        node.targetField = field;
      } else {
        return Fail(kScriptErrorBadTarget, s.line);
      }
      // Skips the two characters of ":=".
      right = SkipBlanks(std::u16string_view(text).substr(assign + 2));
      if (right.empty()) return Fail(kScriptErrorNothingAfterAssign, s.line);
    }
    // A function name at the start decides for a call; otherwise the text is an expression, which
    // needs a target to take its value.
    if (const ScriptNameEntry* function = functions_.FindPrefix(right, &length)) {
      const int32_t error = ParseCallArguments(function->text, right.substr(length), context_.tags, locals_,
                                               &node.arguments);
      if (error != 0) return Fail(error, s.line);
      node.callKind = kScriptCallFunction;
      node.function = function->name;
      FindScriptFunction(function->name, &node.ordinal, &node.slot);
    } else {
      if (node.targetKind == kScriptTargetNone) return Fail(kScriptErrorUnknownLine, s.line);
      if (!Compiles(right, context_.tags, locals_)) return Fail(kScriptErrorExpression, s.line);
      node.callKind = kScriptCallExpression;
      // The whole right side becomes a single number argument, so both sorts of call carry their
      // text in the same field.
      node.arguments.push_back({kScriptArgNumber, std::u16string(right)});
    }
    out_->statements.push_back(std::move(node));
    return true;
  }

  // True when the script may not stop midway: it runs on request or is of kind 0 or 2. RETURN,
  // WAITUNTIL and SLEEP are then refused.
  bool Waits() const { return context_.requestFlag != 0 || context_.kind == 0 || context_.kind == 2; }

  bool KeywordLine(int32_t index, const ScriptNameEntry* keyword, std::u16string_view operand,
                   ScriptStatement* node) {
    const int32_t line = node->line;
    // A keyword entry without an ordinal (below 0) has its code as digits in its text.
    const int32_t code = keyword->ordinal >= 0 ? keyword->ordinal : CodeOf(*keyword);
    switch (code) {
      case kKeywordDeclare:
        return Fail(kScriptErrorDeclareNoBlank, line);
      case kKeywordIf: {
        // Walks forward to the ENDIF of this IF. Inner IFs raise the nesting and their ENDIFs
        // lower it, so an ELSE counts for this IF at nesting 0. For IF, IF, ENDIF, ELSE, ENDIF at
        // 0 to 4, the outer IF gets ELSE 3 and ENDIF 4.
        int32_t nesting = 0;
        int32_t elseIndex = -1;
        int32_t match = -1;
        for (size_t j = static_cast<size_t>(index) + 1; j < statements_.size() && match < 0; ++j) {
          const std::u16string& t = statements_[j].text;
          if (t.compare(0, 3, u"IF ") == 0) {
            ++nesting;
          } else if (StartsWord(t, u"ENDIF")) {
            if (nesting > 0)
              --nesting;
            else
              match = static_cast<int32_t>(j);
          } else if (StartsWord(t, u"ELSE") && nesting == 0) {
            elseIndex = static_cast<int32_t>(j);
          }
        }
        // With one ENDIF for two nested IFs, the inner IF uses it up and the error stands at the
        // outer one.
        if (match < 0) return Fail(kScriptErrorIfWithoutEndIf, line);
        if (!Compiles(operand, context_.tags, locals_)) return Fail(kScriptErrorExpression, line);
        node->kind = ScriptStatementKind::If;
        node->operand.assign(operand);
        node->hasElse = elseIndex >= 0;
        // Without an ELSE the index is that of the ENDIF, so a false condition has a place to go
        // in both cases.
        node->elseIndex = elseIndex >= 0 ? elseIndex : match;
        node->endIfIndex = match;
        return true;
      }
      case kKeywordElse:
        if (!operand.empty()) return Fail(kScriptErrorTextAfterElse, line);
        node->kind = ScriptStatementKind::Else;
        return true;
      case kKeywordEndIf:
        node->kind = ScriptStatementKind::EndIf;
        return true;
      case kKeywordGoto: {
        const ScriptNameEntry* label = labels_.Find(operand);
        if (!label) return Fail(kScriptErrorGotoNoLabel, line);
        node->kind = ScriptStatementKind::Goto;
        node->jump = label->index;
        return true;
      }
      case kKeywordReturn: {
        // Permission is tested before the label, so a RETURN that is not allowed gets that error
        // even if its label is unknown too.
        if (Waits()) return Fail(kScriptErrorReturnNotAllowed, line);
        node->kind = ScriptStatementKind::Return;
        if (!operand.empty()) {
          const ScriptNameEntry* label = labels_.Find(operand);
          if (!label) return Fail(kScriptErrorReturnNoLabel, line);
          node->jump = label->index;
        }
        return true;
      }
      case kKeywordWaitUntil:
      case kKeywordSleep: {
        const bool wait = code == kKeywordWaitUntil;
        if (Waits()) return Fail(wait ? kScriptErrorWaitUntilNotAllowed : kScriptErrorSleepNotAllowed, line);
        if (operand.empty()) return Fail(wait ? kScriptErrorWaitUntilNoCondition : kScriptErrorSleepNoDuration, line);
        if (!Compiles(operand, context_.tags, locals_)) return Fail(kScriptErrorExpression, line);
        node->kind = wait ? ScriptStatementKind::WaitUntil : ScriptStatementKind::Sleep;
        node->operand.assign(operand);
        return true;
      }
      case kKeywordEnd:
        node->kind = ScriptStatementKind::End;
        // One past the last statement, the same place a label at the end of the body gives.
        node->jump = static_cast<int32_t>(statements_.size());
        return true;
      default:
        node->kind = ScriptStatementKind::AutoLog;
        // The operand is stored as written; unlike a condition it is not checked here.
        node->operand.assign(operand);
        return true;
    }
  }

  // Reads the digits of the text as one decimal number, passing over other characters: "A1B2"
  // gives 12, and a text without digits gives 0.
  static int32_t CodeOf(const ScriptNameEntry& keyword) {
    int32_t code = 0;
    for (const char16_t c : keyword.text)
      if (c >= u'0' && c <= u'9') code = code * 10 + (c - u'0');
    return code;
  }

  // Context, output and both name tables are borrowed and must outlive the compiler, which
  // CompileLineScript uses as a temporary.
  const LineScriptContext& context_;
  CompiledLineScript* out_;
  const ScriptNameTable& keywords_;
  const ScriptNameTable& functions_;
  ScriptNameTable labels_;
  std::vector<std::u16string> locals_;
  std::vector<Line> statements_;
};

}  // namespace

void CompileLineScript(std::u16string_view body, const LineScriptContext& context, CompiledLineScript* out) {
  *out = CompiledLineScript();
  Compiler(context, out).Run(body);
}

namespace {

// Where an argument that starts with a quoted text ends: at the next comma outside the quotes (what
// follows the closing quote up to it is skipped).
size_t QuotedArgumentEnd(std::u16string_view rest) {
  bool quoted = false;
  size_t end = 0;
  for (; end < rest.size(); ++end) {
    // A caret inside quotes hides the next character, so an escaped quote does not close the text:
    // for "a^"b", 2 with its quotes the result is 6, the comma. An unclosed quote runs to the end.
    if (rest[end] == u'^' && quoted && end + 1 < rest.size()) {
      ++end;
    } else if (rest[end] == u'"') {
      quoted = !quoted;
    } else if (rest[end] == u',' && !quoted) {
      break;
    }
  }
  return end;
}

}  // namespace

int32_t ParseCallArguments(std::u16string_view signature, std::u16string_view arguments, CTagDatabase* tags,
                           const std::vector<std::u16string>& localNames, std::vector<ScriptArgSpec>* out) {
  out->clear();
  std::u16string_view rest = TrimScriptText(arguments);
  std::u16string letters;
  // The argument count picks one alternative of the signature before any argument is read; its
  // letters then say how to cut the text.
  const int32_t error = ChooseSignatureAlternative(signature, CountArguments(rest), &letters);
  if (error != 0) return error;
  auto fail = [out](int32_t code) {
    out->clear();
    return code;
  };
  for (const char16_t letter : letters) {
    rest = SkipBlanks(rest);
    ScriptArgSpec spec;
    size_t end = 0;
    switch (letter) {
      case u's':
      case u'S': {
        std::u16string literal;
        if (IsQuotedText(rest, &literal)) {
          spec.kind = kScriptArgText;
          spec.text = std::move(literal);
          end = QuotedArgumentEnd(rest);
        } else {
          // An unquoted text argument ends at a blank as well, so in "LABEL X" the X is left over
          // and refused below.
          end = ArgumentEnd(rest, u" \t,");
          spec.text.assign(rest.substr(0, end));
          if (!Compiles(spec.text, tags, localNames, true, kTagTypeText)) return fail(kScriptErrorNotTextTag);
          spec.kind = kScriptArgExpressionText;
        }
        break;
      }
      case u't':
      case u'T':
      case u'w':
      case u'W': {
        // A name written in double quotes is the text between them (the quotes only delimit it, as they
        // do a quoted s argument): PANELOPEN "Main" opens the panel Main.
        std::u16string literal;
        if ((letter == u'w' || letter == u'W') && IsQuotedText(rest, &literal)) {
          spec.kind = kScriptArgName;
          spec.text = std::move(literal);
          end = QuotedArgumentEnd(rest);
          break;
        }
        // Blanks do not end a tag or name, so "1 + 2" is checked whole as a tag and refused, while
        // a name may contain blanks.
        end = ArgumentEnd(rest, u"\t,");
        spec.text.assign(TrimScriptText(rest.substr(0, end)));
        if (letter == u't' || letter == u'T') {
          if (!Compiles(spec.text, tags, localNames, true, kExprAnyDataType)) return fail(kScriptErrorExpression);
          spec.kind = kScriptArgTag;
        } else {
          // A text that is not a text tag is taken as a plain name, so a misspelled tag gives no
          // error here.
          spec.kind = Compiles(spec.text, tags, localNames, true, kTagTypeText) ? kScriptArgExpressionText
                                                                               : kScriptArgName;
        }
        break;
      }
      case u'x':
      case u'X':
        end = ArgumentEnd(rest, u",");
        spec.text.assign(TrimScriptText(rest.substr(0, end)));
        if (!Compiles(spec.text, tags, localNames)) return fail(kScriptErrorExpression);
        spec.kind = kScriptArgNumber;
        break;
      default:
        // A signature letter this compiler does not know: no alternative it can use.
        return fail(kScriptErrorArgumentCount);
    }
    out->push_back(std::move(spec));
    rest = TrimScriptText(rest.substr(end));
    // Removes the one comma that separates this argument from the next; what remains after the
    // last letter is an error.
    if (!rest.empty() && rest[0] == u',') rest = rest.substr(1);
  }
  if (!TrimScriptText(rest).empty()) return fail(kScriptErrorTextAfterArguments);
  return 0;
}

}  // namespace hmi
