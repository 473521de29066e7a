// The lexer and the recursive-descent parser of the language.
#include <cmath>

#include "platform/vbscript/internal.h"

namespace platform::vbscript {

namespace {

// Eol stands for both a line break and a ":"; the two differ only in the token's text. End closes
// the token list, and the parser's lookahead depends on it being there.
enum class T : uint8_t { End, Eol, Ident, Number, String, Date, Sym };

struct Token {
  T kind = T::End;
  std::u16string text;  // identifier as written, symbol, string contents
  std::u16string key;   // folded identifier
  Var value;            // Number, Date
  uint32_t line = 0, column = 0;
  // Set when the dot directly touches the name. isWord refuses such tokens, so a member called
  // "next" or "end" is not taken for the keyword.
  bool afterDot = false;  // an identifier right after '.'
};

// Takes ASCII letters and the range 0xC0 to 0x1FFF without the multiplication sign 0xD7 and the
// division sign 0xF7. "_" may go on a name but not start one, which leaves a leading "_" free for
// line continuation.
bool isIdStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c < 0x2000); }
bool isIdChar(char16_t c) { return isIdStart(c) || (c >= u'0' && c <= u'9') || c == u'_'; }

// The first error ends the parse by exception; nothing here catches it or resumes. The half-built
// tree is released by its owning pointers as the stack unwinds.
[[noreturn]] void fail(int number, uint32_t line, uint32_t column) {
  throw CompileError{VbError{number, errorTextOf(number), u"VBScript compilation error"}, line, column};
}

class Lexer {
 public:
  explicit Lexer(std::u16string_view text) : s_(text) {}

  // Turns the text into a list that ends with exactly one End token. Leading statement ends are
  // dropped and runs of them become one token, so the parser meets at most one Eol between two
  // statements. The last token is passed to next() because the meaning of a dot or a name can
  // depend on it.
  std::vector<Token> run() {
    std::vector<Token> out;
    while (true) {
      Token t = next(out.empty() ? nullptr : &out.back());
      const bool end = t.kind == T::End;
      // Collapse runs of statement ends.
      if (t.kind == T::Eol && (out.empty() || out.back().kind == T::Eol)) {
        // A run holding a real line break must count as a line break. For "x = 1 :" followed by a
        // newline the kept ":" becomes "\n"; otherwise a one-line If would carry on into the
        // following line.
        if (!out.empty() && t.text == u"\n") out.back().text = t.text;
        continue;
      }
      out.push_back(std::move(t));
      if (end) break;
    }
    return out;
  }

 private:
  // Gives NUL past the end, so lookahead needs no bounds check.
  char16_t at(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : u'\0'; }
  // Needs i_ to be inside the text. Only "\n" raises the line number, so CR LF counts as one line,
  // and the count agrees with how parse() splits the text into lines.
  void advance() {
    if (s_[i_] == u'\n') {
      ++line_;
      lineStart_ = i_ + 1;
    }
    ++i_;
  }
  uint32_t column() const { return static_cast<uint32_t>(i_ - lineStart_); }

  // Stops before the line break, so the comment's line still yields its Eol token. Moving i_
  // directly is fine because no "\n" is passed and the line count stays right.
  void skipToLineEnd() {
    while (i_ < s_.size() && s_[i_] != u'\n' && s_[i_] != u'\r') ++i_;
  }

  // Skips blanks, continuations and comments until a token starts, then reads that one token.
  // previous may be null at the start of the text.
  Token next(const Token* previous) {
    for (;;) {
      while (at() == u' ' || at() == u'\t' || at() == 0xA0) advance();
      if (at() == u'_') {
        // A continuation: "_" then spaces to the line's end.
        size_t k = 1;
        while (at(k) == u' ' || at(k) == u'\t') ++k;
        if (at(k) == u'\r' || at(k) == u'\n' || i_ + k >= s_.size()) {
          for (size_t m = 0; m < k; ++m) advance();
          if (at() == u'\r') advance();
          if (at() == u'\n') advance();
          continue;
        }
      }
      if (at() == u'\'') {
        skipToLineEnd();
        continue;
      }
      break;
    }
    Token t;
    t.line = line_;
    t.column = column();
    if (i_ >= s_.size()) {
      t.kind = T::End;
      return t;
    }
    const char16_t c = at();
    // CR and LF each give an Eol here; run() merges the pair.
    if (c == u'\r' || c == u'\n' || c == u':') {
      t.kind = T::Eol;
      t.text = c == u':' ? u":" : u"\n";
      advance();
      return t;
    }
    if (isIdStart(c)) {
      size_t b = i_;
      while (isIdChar(at())) advance();
      t.kind = T::Ident;
      t.text = std::u16string(s_.substr(b, i_ - b));
      if (t.text.size() > 255) fail(1030, t.line, t.column);
      t.key = folded(t.text);
      // The dot must sit on the same line in the column just before the name. "a.End" sets the
      // flag, "a. End" does not.
      t.afterDot = previous != nullptr && previous->kind == T::Sym && previous->text == u"." && previous->line == t.line &&
                   previous->column + 1 == t.column;
      // A comment starts here unless "rem" is a member name as in "a.rem". The recursion goes one
      // level only, since the skip stops at a line break or the end of the text and both give a
      // token at once.
      if (t.key == u"rem" && !t.afterDot) {
        skipToLineEnd();
        return next(previous);
      }
      return t;
    }
    // Tells whether a dot may belong to the thing before it. In "x = .5" the previous token is
    // "=", so .5 is a number; in "a.5" the dot stays a symbol.
    const bool valueBefore = previous != nullptr &&
                             (previous->kind == T::Ident || previous->kind == T::Number || previous->kind == T::String ||
                              (previous->kind == T::Sym && previous->text == u")"));
    if ((c >= u'0' && c <= u'9') || (c == u'.' && at(1) >= u'0' && at(1) <= u'9' && !valueBefore)) return number(t);
    if (c == u'&' && (at(1) == u'H' || at(1) == u'h' || at(1) == u'O' || at(1) == u'o')) return radix(t);
    if (c == u'"') {
      advance();
      t.kind = T::String;
      // A doubled quote stands for one quote, so "a""b" between its outer quotes yields a"b. A
      // string cannot cross a line break; an unclosed one is reported at its opening quote.
      for (;;) {
        if (i_ >= s_.size() || at() == u'\n' || at() == u'\r') fail(1033, t.line, t.column);
        if (at() == u'"') {
          if (at(1) == u'"') {
            t.text.push_back(u'"');
            advance();
            advance();
            continue;
          }
          advance();
          break;
        }
        t.text.push_back(at());
        advance();
      }
      return t;
    }
    if (c == u'#') {
      advance();
      size_t b = i_;
      while (i_ < s_.size() && at() != u'#' && at() != u'\n') advance();
      if (at() != u'#') fail(1032, t.line, t.column);
      std::u16string inner(s_.substr(b, i_ - b));
      advance();
      // The system's variant conversion reads the text between the "#" signs, so the accepted
      // forms are whatever it accepts. The text variant is cleared before the result is tested,
      // because fail() throws and would leave it unreleased.
      VARIANT text = variantOfText(inner);
      VARIANT date;
      VariantInit(&date);
      const HRESULT hr = VariantChangeType(&date, &text, 0, VT_DATE);
      VariantClear(&text);
      if (FAILED(hr)) fail(1032, t.line, t.column);
      t.kind = T::Date;
      t.value = Var::ofDate(date.date);
      return t;
    }
    t.kind = T::Sym;
    // Pairs are tried before single characters, or "<=" would come out as "<" and "=". The swapped
    // spellings "=<" and "=>" are rewritten here, so the parser needs to know one form of each.
    static const char16_t* const kTwo[] = {u"<>", u"<=", u">=", u"=<", u"=>"};
    for (const char16_t* two : kTwo) {
      if (c == two[0] && at(1) == two[1]) {
        advance();
        advance();
        t.text = two;
        if (t.text == u"=<") t.text = u"<=";
        if (t.text == u"=>") t.text = u">=";
        return t;
      }
    }
    if (std::u16string_view(u"+-*/\\^&=<>(),.").find(c) == std::u16string_view::npos) fail(1032, t.line, t.column);
    t.text = std::u16string(1, c);
    advance();
    return t;
  }

  // Reads digits, an optional fraction and an optional exponent, then picks the narrowest type.
  // 32767 becomes a 16-bit value, 32768 a 32-bit one and 2147483648 a double; "1.0" and "1e2" are
  // doubles because of how they are written.
  Token number(Token& t) {
    size_t b = i_;
    bool real = false;
    while (at() >= u'0' && at() <= u'9') advance();
    if (at() == u'.') {
      real = true;
      advance();
      while (at() >= u'0' && at() <= u'9') advance();
    }
    // The exponent is taken only if a digit follows it. In "1e+" the "e" is left standing, and the
    // check for a letter after the number then rejects the literal.
    if ((at() == u'e' || at() == u'E') &&
        ((at(1) >= u'0' && at(1) <= u'9') || ((at(1) == u'+' || at(1) == u'-') && at(2) >= u'0' && at(2) <= u'9'))) {
      real = true;
      advance();
      if (at() == u'+' || at() == u'-') advance();
      while (at() >= u'0' && at() <= u'9') advance();
    }
    std::string digits;
    // The narrowing cast loses nothing: the range holds only ASCII digits, ".", "e", "E" and
    // signs.
    for (size_t k = b; k < i_; ++k) digits.push_back(static_cast<char>(s_[k]));
    if (isIdStart(at())) fail(1031, t.line, t.column);
    t.kind = T::Number;
    const double d = std::strtod(digits.c_str(), nullptr);
    // strtod returns infinity for something like 1e999, which is refused here.
    if (!std::isfinite(d)) fail(1031, t.line, t.column);
    if (!real && d <= 32767) t.value = Var::ofI2(static_cast<int16_t>(d));
    else if (!real && d <= 2147483647.0) t.value = Var::ofI4(static_cast<int32_t>(d));
    else t.value = Var::ofR8(d);
    return t;
  }

  // Reads "&H" and "&O" literals. The two advances step over the "&" and the letter; at least one
  // digit must follow.
  Token radix(Token& t) {
    advance();
    const bool hex = at() == u'H' || at() == u'h';
    advance();
    uint64_t n = 0;
    int count = 0;
    for (;;) {
      const char16_t c = at();
      int d = -1;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
      // A digit outside the base ends the literal without an error of its own, so "&O78" gives 7
      // and leaves 8 as the next token.
      if (d < 0 || (!hex && d > 7)) break;
      n = n * (hex ? 16 : 8) + static_cast<uint64_t>(d);
      // Testing after each digit keeps n below 2^32 before the next multiplication, so the 64-bit
      // sum cannot wrap however many digits there are.
      if (n > 0xFFFFFFFFu) fail(1031, t.line, t.column);
      ++count;
      advance();
    }
    if (count == 0) fail(1031, t.line, t.column);
    bool forceLong = false;
    // A trailing "&" asks for the 32-bit type even when the value would fit in 16 bits.
    if (at() == u'&') {
      forceLong = true;
      advance();
    }
    t.kind = T::Number;
    // The bit pattern is kept, not the magnitude: &HFFFF becomes the 16-bit value -1, &HFFFF&
    // becomes 65535, and &HFFFFFFFF becomes the 32-bit value -1.
    if (!forceLong && n <= 0xFFFF) t.value = Var::ofI2(static_cast<int16_t>(static_cast<uint16_t>(n)));
    else t.value = Var::ofI4(static_cast<int32_t>(static_cast<uint32_t>(n)));
    return t;
  }

  // Only a view: the text must outlive the lexer. Tokens hold copies, so they do not depend on it.
  std::u16string_view s_;
  size_t i_ = 0;
  uint32_t line_ = 0;
  size_t lineStart_ = 0;
};

// Words that cannot name a variable or procedure.
bool reserved(const std::u16string& k) {
  // The entries are in lower case, so k must be a folded key. "error" and "explicit" are absent:
  // the parser knows them only after On and Option, and they remain usable as names elsewhere.
  static const char16_t* const kWords[] = {
      u"and", u"byref", u"byval", u"call", u"case", u"class", u"const", u"dim", u"do", u"each", u"else", u"elseif",
      u"empty", u"end", u"eqv", u"erase", u"exit", u"false", u"for", u"function", u"get", u"goto", u"if", u"imp",
      u"in", u"is", u"let", u"loop", u"me", u"mod", u"new", u"next", u"not", u"nothing", u"null", u"on",
      u"option", u"or", u"preserve", u"private", u"public", u"redim", u"resume", u"select", u"set", u"step",
      u"sub", u"then", u"to", u"true", u"until", u"wend", u"while", u"with", u"xor"};
  for (const char16_t* w : kWords) {
    if (k == w) return true;
  }
  return false;
}

// Walks the token list with one position, p_, and builds the tree top down. A method starts at its
// first token and leaves p_ just after what it consumed; blocks are the exception, leaving their
// closing word to the caller.
class Parser {
 public:
  // The list must not be empty and must end with an End token, as Lexer::run() delivers it; peek()
  // and the loops here rely on that. The program is only referenced and must outlive the parser.
  Parser(std::vector<Token> tokens, Program& program, uint32_t maxDepth)
      : t_(std::move(tokens)), program_(program), maxDepth_(maxDepth) {}

  // The whole text as one expression (an expression text of the host).
  ExprPtr expressionText() {
    // Line breaks around the expression are allowed, but a second one after it is not: "1 : 2"
    // fails at the 2.
    skipEols();
    ExprPtr e = expression();
    skipEols();
    if (peek().kind != T::End) failHere(1025);
    return e;
  }

  // Handles what may stand only at the top level, namely Option Explicit and procedures; the rest
  // goes to the program's own code in source order.
  void run() {
    skipEols();
    while (peek().kind != T::End) {
      if (isWord(u"option")) {
        const Token& at = peek();
        take();
        if (!isWord(u"explicit")) fail(1002, at.line, at.column);
        take();
        program_.optionExplicit = true;
        endOfStatement();
        continue;
      }
      // Public and Private need one token of lookahead: before Sub or Function they are consumed
      // and not recorded, otherwise statement() reads them as a declaration like Dim.
      if (isWord(u"sub") || isWord(u"function") ||
          ((isWord(u"public") || isWord(u"private")) && (isWord(u"sub", 1) || isWord(u"function", 1)))) {
        if (isWord(u"public") || isWord(u"private")) take();
        program_.procedures.push_back(procedure());
        continue;
      }
      // statement() fails on End, so the loop must see End first. That works because a finished
      // statement takes its Eol and the lexer leaves no second one behind it.
      statementInto(program_.code);
    }
  }

 private:
  // Lookahead beyond the list yields the final End token. The token vector is not changed after
  // construction, so a returned reference stays valid across take().
  const Token& peek(size_t k = 0) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
  // Stays on the last token instead of running past it, so taking End again returns End.
  const Token& take() {
    const Token& t = t_[p_];
    if (p_ + 1 < t_.size()) ++p_;
    return t;
  }
  bool isWord(const char16_t* w, size_t k = 0) const {
    const Token& t = peek(k);
    return t.kind == T::Ident && !t.afterDot && t.key == w;
  }
  bool isSym(const char16_t* s, size_t k = 0) const {
    const Token& t = peek(k);
    return t.kind == T::Sym && t.text == s;
  }
  // Else ends a statement only while the Then part of a one-line If is being read; in a block If
  // it starts its own line and is found by blockUntil.
  bool atStatementEnd(size_t k = 0) const {
    const Token& t = peek(k);
    return t.kind == T::Eol || t.kind == T::End || (t.kind == T::Ident && !t.afterDot && t.key == u"else" && inLineIf_ > 0);
  }
  // Reports the current token, so checks have to run before take() if the error is to point at the
  // offending word.
  [[noreturn]] void failHere(int number) { fail(number, peek().line, peek().column); }
  void expectWord(const char16_t* w, int number) {
    if (!isWord(w)) failHere(number);
    take();
  }
  void expectSym(const char16_t* s, int number) {
    if (!isSym(s)) failHere(number);
    take();
  }
  void skipEols() {
    while (peek().kind == T::Eol) take();
  }
  // Consumes one Eol but leaves End and a one-line Else in place. lineStatements looks back at the
  // consumed token to learn whether the line goes on.
  void endOfStatement() {
    if (peek().kind == T::End) return;
    if (inLineIf_ > 0 && isWord(u"else")) return;
    if (peek().kind != T::Eol) failHere(1025);
    take();
  }
  // Returns the name as written and stores the folded form, used for lookups, in *key.
  std::u16string identifier(std::u16string* key) {
    const Token& t = peek();
    if (t.kind != T::Ident || reserved(t.key)) failHere(1010);
    take();
    *key = t.key;
    return t.text;
  }
  // Scope guard for nesting: each live instance is one level, and going over maxDepth_ is a
  // compile error. It is held by blocks, expressions, argument lists, parentheses and prefix
  // operators.
  struct Depth {
    explicit Depth(Parser& p) : p_(p) {
      if (++p_.depth_ > p_.maxDepth_) fail(28, p_.peek().line, p_.peek().column);
    }
    ~Depth() { --p_.depth_; }
    Parser& p_;
  };

  std::unique_ptr<Procedure> procedure() {
    auto proc = std::make_unique<Procedure>();
    proc->line = peek().line;
    proc->function = isWord(u"function");
    take();
    proc->name = identifier(&proc->key);
    // A function's own name takes the first slot, ahead of the parameters: in "Function f(a, b)" f
    // comes first, then a, then b. In a Sub the parameters start right away.
    if (proc->function) proc->locals[proc->key] = proc->localCount++;
    if (isSym(u"(")) {
      take();
      while (!isSym(u")")) {
        Param param;
        if (isWord(u"byval")) {
          param.byVal = true;
          take();
        } else if (isWord(u"byref")) {
          take();
        }
        param.name = identifier(&param.key);
        // The empty parentheses are accepted but not stored; the parameter is treated like a plain
        // one.
        if (isSym(u"(")) {  // an array parameter "a()"
          take();
          expectSym(u")", 1006);
        }
        // Since a function's name is already in the map, this refuses a parameter named like its
        // function as well as a repeated parameter.
        if (proc->locals.count(param.key) != 0) failHere(1041);
        proc->locals[param.key] = proc->localCount++;
        proc->params.push_back(std::move(param));
        if (!isSym(u",")) break;
        take();
      }
      expectSym(u")", 1006);
    }
    endOfStatement();
    // Set only while the body is parsed: noteLocal records declarations through it, and Exit Sub
    // and Exit Function are checked against it.
    proc_ = proc.get();
    const char16_t* endWord = proc->function ? u"function" : u"sub";
    while (!(isWord(u"end") && isWord(endWord, 1))) {
      if (peek().kind == T::End) failHere(proc->function ? 1015 : 1016);
      // The wrong closer, such as End Function in a Sub, is reported as the missing right one.
      // Without this test it would reach statement() and give a general syntax error.
      if (isWord(u"end") && (isWord(u"sub", 1) || isWord(u"function", 1))) failHere(proc->function ? 1015 : 1016);
      if (isWord(u"sub") || isWord(u"function")) failHere(1024);
      statementInto(proc->body);
    }
    take();
    take();
    endOfStatement();
    // Must be reset, or a later Dim at the top level would be added to this procedure's locals.
    proc_ = nullptr;
    return proc;
  }

  // Statements until one of the closing words (taken by the caller).
  void blockUntil(Block& block, std::initializer_list<const char16_t*> closers, int missing) {
    // The one-line If counter is set aside because Else inside this block belongs to the block's
    // own statements. It comes back before the closer is consumed, so in "If a Then For i = 1 To 3
    // : x = i : Next Else y = 0" the Else after Next ends the Then part again.
    Depth depth(*this);
    const int lineIf = inLineIf_;
    inLineIf_ = 0;
    for (;;) {
      skipEols();
      if (peek().kind == T::End) failHere(missing);
      for (const char16_t* w : closers) {
        if (isWord(w)) {
          inLineIf_ = lineIf;
          return;
        }
      }
      // Runs after the closers, so only an End that does not close this block gets here. "End Sub"
      // inside an open While is thus reported as the missing Wend.
      if (isWord(u"end")) failHere(missing);
      statementInto(block);
    }
  }

  void statementInto(Block& block) {
    std::unique_ptr<Stmt> s = statement();
    if (s) block.push_back(std::move(s));
  }

  std::unique_ptr<Stmt> make(Stmt::Kind kind, const Token& at) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->line = at.line;
    s->column = at.column;
    return s;
  }

  // A name declared in the procedure being parsed (Dim, Const) becomes one of its locals.
  void noteLocal(const std::u16string& key) {
    // Top-level declarations are not given slots here.
    if (proc_ == nullptr) return;
    // try_emplace leaves a name already present untouched, so a second declaration, or one named
    // like a parameter, keeps the first slot and the count rises only for new names.
    if (proc_->locals.try_emplace(key, proc_->localCount).second) ++proc_->localCount;
  }

  // Parses one statement with its end, choosing by the first word. Words that may only continue or
  // close something, such as Loop or Next, reach the reserved check near the end and fail there.
  std::unique_ptr<Stmt> statement() {
    skipEols();
    // The node limit applies afresh from here, also for statements nested in a block.
    nodes_ = 0;
    // A copy, since the position is needed after the words are taken; k refers into it.
    const Token at = peek();
    if (at.kind != T::Ident || at.afterDot) {
      failHere(1024);
    }
    const std::u16string& k = at.key;
    if (k == u"dim" || ((k == u"private" || k == u"public") && !isWord(u"sub", 1) && !isWord(u"function", 1))) {
      take();
      auto s = make(Stmt::Dim, at);
      do {
        // On the second and later rounds the current token is the comma that kept the loop going,
        // and it is consumed here. The other comma lists below use the same pattern.
        if (!s->dims.empty()) take();
        DimItem item;
        item.name = identifier(&item.key);
        if (isSym(u"(")) {
          take();
          // "Dim a()" sets array with no bounds, "Dim a(3, 4)" gives two bounds, and "Dim a"
          // leaves array unset.
          item.array = true;
          while (!isSym(u")")) {
            item.bounds.push_back(expression());
            if (!isSym(u",")) break;
            take();
          }
          expectSym(u")", 1006);
        }
        noteLocal(item.key);
        s->dims.push_back(std::move(item));
      } while (isSym(u","));
      endOfStatement();
      return s;
    }
    if (k == u"redim") {
      take();
      auto s = make(Stmt::ReDim, at);
      if (isWord(u"preserve")) {
        take();
        s->preserve = true;
      }
      do {
        if (!s->dims.empty()) take();
        DimItem item;
        item.name = identifier(&item.key);
        item.array = true;
        expectSym(u"(", 1005);
        do {
          if (!item.bounds.empty()) take();
          item.bounds.push_back(expression());
        } while (isSym(u","));
        expectSym(u")", 1006);
        s->dims.push_back(std::move(item));
      } while (isSym(u","));
      endOfStatement();
      return s;
    }
    if (k == u"erase") {
      take();
      auto s = make(Stmt::Erase, at);
      DimItem item;
      item.name = identifier(&item.key);
      s->dims.push_back(std::move(item));
      endOfStatement();
      return s;
    }
    if (k == u"const") {
      take();
      auto s = make(Stmt::Const, at);
      do {
        if (!s->dims.empty()) take();
        DimItem item;
        item.name = identifier(&item.key);
        expectSym(u"=", 1011);
        // The constant's value is stored as the only entry of bounds; a Const item has no array
        // bounds to hold.
        item.bounds.push_back(expression());
        noteLocal(item.key);
        s->dims.push_back(std::move(item));
      } while (isSym(u","));
      endOfStatement();
      return s;
    }
    if (k == u"set") {
      take();
      auto s = make(Stmt::SetAssign, at);
      // Only a postfix form is read, because expression() would swallow the "=" as a comparison.
      s->target = postfix(true);
      expectSym(u"=", 1011);
      s->value = expression();
      endOfStatement();
      return s;
    }
    if (k == u"let") {
      take();
      return assignmentOrCall(peek());
    }
    if (k == u"call") {
      take();
      auto s = make(Stmt::CallStmt, at);
      // The argument list is kept as written. Unlike in assignmentOrCall, a single argument in
      // parentheses gets no Paren node, so "Call f(x)" and "f (x)" yield different trees.
      s->target = postfix(true);
      endOfStatement();
      return s;
    }
    if (k == u"if") return ifStatement(at);
    if (k == u"for") return forStatement(at);
    if (k == u"do") return doStatement(at);
    if (k == u"while") {
      take();
      auto s = make(Stmt::While, at);
      s->from = expression();
      endOfStatement();
      blockUntil(s->body, {u"wend"}, 1018);
      take();
      endOfStatement();
      return s;
    }
    if (k == u"select") return selectStatement(at);
    if (k == u"exit") {
      take();
      auto s = make(Stmt::Exit, at);
      if (isWord(u"do")) s->exit = Stmt::ExitDo;
      else if (isWord(u"for")) s->exit = Stmt::ExitFor;
      else if (isWord(u"sub")) s->exit = Stmt::ExitSub;
      else if (isWord(u"function")) s->exit = Stmt::ExitFunction;
      else failHere(1039);
      const bool inProc = proc_ != nullptr;
      // Exit is valid only inside the construct it names. The loop counters need no reset per
      // procedure, because procedures are parsed only at the top level, where both are zero.
      if ((s->exit == Stmt::ExitDo && doDepth_ == 0) || (s->exit == Stmt::ExitFor && forDepth_ == 0) ||
          (s->exit == Stmt::ExitSub && !(inProc && !proc_->function)) ||
          (s->exit == Stmt::ExitFunction && !(inProc && proc_->function)))
        failHere(1039);
      take();
      endOfStatement();
      return s;
    }
    if (k == u"on") {
      take();
      expectWord(u"error", 1002);
      if (isWord(u"resume")) {
        take();
        expectWord(u"next", 1002);
        auto s = make(Stmt::OnErrorResume, at);
        endOfStatement();
        return s;
      }
      expectWord(u"goto", 1002);
      // Zero is the sole target accepted after GoTo; labels are refused.
      if (peek().kind != T::Number || toDouble(peek().value) != 0) failHere(1002);
      take();
      auto s = make(Stmt::OnErrorGoto0, at);
      endOfStatement();
      return s;
    }
    // run() handles Option at the top level, so reaching this point means it stands inside a
    // block, a procedure or a one-line If.
    if (k == u"option") failHere(1042);
    if (k == u"sub" || k == u"function") failHere(1024);
    if (reserved(k)) failHere(1024);
    return assignmentOrCall(at);
  }

  // Reads the head first and lets the next token decide: "=" makes an assignment, anything else a
  // call. A bare name stays a Name expression, so the target of a CallStmt need not be a Call
  // node.
  std::unique_ptr<Stmt> assignmentOrCall(const Token& at) {
    ExprPtr target = postfix(true);
    if (isSym(u"=")) {
      take();
      auto s = make(Stmt::Assign, at);
      s->target = std::move(target);
      s->value = expression();
      endOfStatement();
      return s;
    }
    auto s = make(Stmt::CallStmt, at);
    // "name a, b": a call without parentheses.
    if (!atStatementEnd()) {
      auto wrapped = std::make_unique<Expr>();
      wrapped->kind = Expr::Call;
      wrapped->line = target->line;
      wrapped->column = target->column;
      // postfix() has already read "(a)" as an argument list. The argument is taken out, wrapped
      // in Paren and continued as an expression, so "f (a) + 1, b" calls f with (a) + 1 and b. "f
      // (a), b" comes this way too and keeps (a) as its first argument.
      if (target->kind == Expr::Call && target->args.size() == 1 && target->args[0] && target->b == nullptr) {
        // "f (a) + 1, b": the parenthesised first argument goes on as an expression.
        ExprPtr first = std::make_unique<Expr>();
        first->kind = Expr::Paren;
        first->a = std::move(target->args[0]);
        ExprPtr head = std::move(target->a);
        wrapped->a = std::move(head);
        wrapped->args.push_back(continueExpression(std::move(first)));
        if (isSym(u",")) {
          take();
          arguments(wrapped->args, true);
        }
      } else {
        wrapped->a = std::move(target);
        arguments(wrapped->args, true);
      }
      target = std::move(wrapped);
    } else if (target->kind == Expr::Call && target->args.size() == 1 && target->args[0]) {
      // "name (x)": one argument in parentheses, passed by value.
      auto paren = std::make_unique<Expr>();
      paren->kind = Expr::Paren;
      paren->a = std::move(target->args[0]);
      target->args[0] = std::move(paren);
    }
    s->target = std::move(target);
    endOfStatement();
    return s;
  }

  // Arguments up to the statement's end (no parentheses) or ')' (with).
  void arguments(std::vector<ExprPtr>& args, bool statementForm) {
    for (;;) {
      if (isSym(u",")) {
        // A null entry marks an omitted argument: "(a, , b)" gives a, null, b.
        args.push_back(nullptr);
        take();
        continue;
      }
      if ((statementForm && atStatementEnd()) || (!statementForm && isSym(u")"))) {
        if (!args.empty() && args.back() == nullptr && !statementForm) args.push_back(nullptr);
        break;
      }
      args.push_back(expression());
      if (!isSym(u",")) break;
      take();
      if ((statementForm && atStatementEnd()) || (!statementForm && isSym(u")"))) args.push_back(nullptr);
    }
  }

  std::unique_ptr<Stmt> ifStatement(const Token& at) {
    take();
    auto s = make(Stmt::If, at);
    s->from = expression();
    expectWord(u"then", 1017);
    // Whatever follows Then on the same line decides between the two forms; a ":" there counts as
    // a statement end and selects the block form.
    if (peek().kind != T::Eol && peek().kind != T::End) {
      // One line: statements up to Else or the line's end.
      ++inLineIf_;
      lineStatements(s->body);
      // Lowered before the Else part, but an outer one-line If still counts. In "If a Then If b
      // Then x Else y Else z" the inner Else part runs at count 1, so y stops at the second Else,
      // which goes to the outer If.
      --inLineIf_;
      if (isWord(u"else")) {
        take();
        lineStatements(s->elseBody);
      }
      // No endOfStatement here: the last statement on the line has already consumed the line's
      // end.
      return s;
    }
    endOfStatement();
    Block* current = &s->body;
    for (;;) {
      blockUntil(*current, {u"elseif", u"else", u"end"}, 1014);
      if (isWord(u"elseif")) {
        take();
        ExprPtr condition = expression();
        expectWord(u"then", 1017);
        endOfStatement();
        s->elseIfs.emplace_back(std::move(condition), Block{});
        // Points at the newly added entry, so a pointer to an earlier entry is not used after the
        // container grows.
        current = &s->elseIfs.back().second;
        continue;
      }
      if (isWord(u"else")) {
        take();
        endOfStatement();
        current = &s->elseBody;
        continue;
      }
      take();  // end
      expectWord(u"if", 1012);
      endOfStatement();
      return s;
    }
  }

  // One-line If: statements separated by ':' up to Else or the line's end (which they take).
  void lineStatements(Block& block) {
    for (;;) {
      block.push_back(statement());
      if (isWord(u"else")) return;
      // The token just consumed tells how the statement ended. In "If a Then b : c" b ended with
      // ":" so c is read too; c ended with a line break, so the list stops.
      const Token& previous = t_[p_ - 1];
      if (previous.kind == T::Eol && previous.text == u":" && peek().kind != T::End) continue;
      return;
    }
  }

  // Both forms allow only a plain name as the loop variable, and count the loop in forDepth_ just
  // for the body, so Exit For is accepted there.
  std::unique_ptr<Stmt> forStatement(const Token& at) {
    take();
    if (isWord(u"each")) {
      take();
      auto s = make(Stmt::ForEach, at);
      s->target = nameExpr();
      expectWord(u"in", 1046);
      s->value = expression();
      endOfStatement();
      ++forDepth_;
      blockUntil(s->body, {u"next"}, 1020);
      --forDepth_;
      take();
      if (peek().kind == T::Ident && !isWord(u"else")) take();
      endOfStatement();
      return s;
    }
    auto s = make(Stmt::For, at);
    s->target = nameExpr();
    expectSym(u"=", 1011);
    s->from = expression();
    expectWord(u"to", 1013);
    s->to = expression();
    if (isWord(u"step")) {
      take();
      s->step = expression();
    }
    endOfStatement();
    ++forDepth_;
    blockUntil(s->body, {u"next"}, 1020);
    --forDepth_;
    take();
    // The name after Next is optional and compared by folded key. Else is excluded because "Next
    // Else" can occur inside a one-line If.
    if (peek().kind == T::Ident && !isWord(u"else")) {
      if (peek().key != s->target->key) failHere(1040);
      take();
    }
    endOfStatement();
    return s;
  }

  ExprPtr nameExpr() {
    const Token& t = peek();
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Name;
    e->line = t.line;
    e->column = t.column;
    e->name = identifier(&e->key);
    return e;
  }

  // The condition may stand at either end: a leading one goes to from, a trailing one to to, and
  // until tells its sense in both cases. Giving both is an error; giving none leaves both null.
  std::unique_ptr<Stmt> doStatement(const Token& at) {
    take();
    auto s = make(Stmt::Do, at);
    if (isWord(u"while") || isWord(u"until")) {
      s->until = isWord(u"until");
      take();
      s->from = expression();
    }
    endOfStatement();
    ++doDepth_;
    blockUntil(s->body, {u"loop"}, 1019);
    --doDepth_;
    take();
    if (isWord(u"while") || isWord(u"until")) {
      if (s->from) failHere(1025);
      s->until = isWord(u"until");
      take();
      s->to = expression();
    }
    endOfStatement();
    return s;
  }

  std::unique_ptr<Stmt> selectStatement(const Token& at) {
    take();
    expectWord(u"case", 1021);
    auto s = make(Stmt::Select, at);
    s->from = expression();
    endOfStatement();
    skipEols();
    if (!isWord(u"case") && !isWord(u"end")) failHere(1021);
    while (isWord(u"case")) {
      take();
      CaseClause clause;
      if (isWord(u"else")) {
        take();
      } else {
        do {
          if (!clause.tests.empty()) take();
          CaseClause::Test test;
          // Three forms of test: "Is > 5" keeps an operator and one operand, "1 To 5" becomes a
          // range with a and b, and a lone value is a plain test. One clause may mix them with
          // commas.
          if (isWord(u"is")) {
            take();
            test.kind = CaseClause::Test::Is;
            test.op = comparison();
            test.a = expression();
          } else {
            test.kind = CaseClause::Test::Value;
            test.a = expression();
            if (isWord(u"to")) {
              take();
              test.kind = CaseClause::Test::Range;
              test.b = expression();
            }
          }
          clause.tests.push_back(std::move(test));
        } while (isSym(u","));
      }
      // The line end is optional, so a statement may follow the tests directly.
      if (peek().kind == T::Eol) take();
      blockUntil(clause.body, {u"case", u"end"}, 1022);
      // A clause without tests is Case Else. It must be read before the clause is moved away, and
      // no further Case may follow it.
      const bool isElse = clause.tests.empty();
      s->cases.push_back(std::move(clause));
      if (isElse && isWord(u"case")) failHere(1022);
    }
    expectWord(u"end", 1014);
    expectWord(u"select", 1022);
    endOfStatement();
    return s;
  }

  Op comparison() {
    static const std::pair<const char16_t*, Op> kOps[] = {{u"=", Op::Eq}, {u"<>", Op::Ne}, {u"<", Op::Lt},
                                                         {u">", Op::Gt}, {u"<=", Op::Le}, {u">=", Op::Ge}};
    for (const auto& [text, op] : kOps) {
      if (isSym(text)) {
        take();
        return op;
      }
    }
    failHere(1002);
  }

  // ---- Expressions, lowest precedence first ----

  ExprPtr expression() {
    // Entry to the precedence ladder: each level asks the next tighter one for its operands, from
    // Imp down to postfix(). In "1 + 2 * 3" addE gets 2 * 3 as one operand from the levels below.
    Depth depth(*this);
    return imp();
  }
  ExprPtr continueExpression(ExprPtr first) {
    // Go on after a primary already read: the whole precedence ladder over `first`.
    pending_ = std::move(first);
    return expression();
  }

  // Every operator, member and call of a statement's expressions counts: the tree's depth stays bounded
  // (its evaluation and its destruction recurse over it).
  void countNode() {
    // A long chain such as a + b + c is built in a loop, so the Depth guard does not see it, yet
    // the tree gets one level deeper per operator. This count limits that.
    if (++nodes_ > kMaxNodes) fail(28, peek().line, peek().column);
  }

  ExprPtr bin(Op op, ExprPtr a, ExprPtr b, const Token& at) {
    countNode();
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Binary;
    e->op = op;
    e->line = at.line;
    e->column = at.column;
    e->a = std::move(a);
    e->b = std::move(b);
    return e;
  }

  template <class Next>
  ExprPtr ladder(Next next, std::initializer_list<std::pair<const char16_t*, Op>> ops, bool words) {
    // Folding to the left inside the loop makes the operators left-associative: "a - b - c"
    // becomes (a - b) - c.
    ExprPtr left = (this->*next)();
    for (;;) {
      bool matched = false;
      for (const auto& [text, op] : ops) {
        if (words ? isWord(text) : isSym(text)) {
          const Token at = take();
          left = bin(op, std::move(left), (this->*next)(), at);
          matched = true;
          break;
        }
      }
      if (!matched) return left;
    }
  }

  ExprPtr imp() { return ladder(&Parser::eqv, {{u"imp", Op::Imp}}, true); }
  ExprPtr eqv() { return ladder(&Parser::xorE, {{u"eqv", Op::Eqv}}, true); }
  ExprPtr xorE() { return ladder(&Parser::orE, {{u"xor", Op::Xor}}, true); }
  ExprPtr orE() { return ladder(&Parser::andE, {{u"or", Op::Or}}, true); }
  ExprPtr andE() { return ladder(&Parser::notE, {{u"and", Op::And}}, true); }
  // Binds looser than comparisons and tighter than And: "Not a = b And c" is (Not (a = b)) And c.
  // Calling itself for the operand allows "Not Not a".
  ExprPtr notE() {
    if (isWord(u"not") && !pending_) {
      Depth depth(*this);
      const Token at = take();
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Unary;
      e->op = Op::Not;
      e->line = at.line;
      e->column = at.column;
      e->a = notE();
      return e;
    }
    return compareE();
  }
  // Is shares one level with the comparison symbols, and chains group to the left: "a = b = c"
  // compares the result of a = b with c. It is written out because ladder() takes either words or
  // symbols, not both.
  ExprPtr compareE() {
    ExprPtr left = catE();
    for (;;) {
      static const std::pair<const char16_t*, Op> kOps[] = {{u"=", Op::Eq}, {u"<>", Op::Ne}, {u"<=", Op::Le},
                                                           {u">=", Op::Ge}, {u"<", Op::Lt}, {u">", Op::Gt}};
      bool matched = false;
      for (const auto& [text, op] : kOps) {
        if (isSym(text)) {
          const Token at = take();
          left = bin(op, std::move(left), catE(), at);
          matched = true;
          break;
        }
      }
      if (!matched && isWord(u"is")) {
        const Token at = take();
        left = bin(Op::Is, std::move(left), catE(), at);
        matched = true;
      }
      if (!matched) return left;
    }
  }
  ExprPtr catE() { return ladder(&Parser::addE, {{u"&", Op::Cat}}, false); }
  ExprPtr addE() { return ladder(&Parser::modE, {{u"+", Op::Add}, {u"-", Op::Sub}}, false); }
  ExprPtr modE() { return ladder(&Parser::idivE, {{u"mod", Op::Mod}}, true); }
  ExprPtr idivE() { return ladder(&Parser::mulE, {{u"\\", Op::IntDiv}}, false); }
  ExprPtr mulE() { return ladder(&Parser::negE, {{u"*", Op::Mul}, {u"/", Op::Div}}, false); }
  // The sign binds looser than "^", so "-2 ^ 2" is -(2 ^ 2). A leading "+" is dropped without
  // leaving a node.
  ExprPtr negE() {
    if ((isSym(u"-") || isSym(u"+")) && !pending_) {
      Depth depth(*this);
      const Token at = take();
      ExprPtr operand = negE();
      if (at.text == u"+") return operand;
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Unary;
      e->op = Op::Neg;
      e->line = at.line;
      e->column = at.column;
      e->a = std::move(operand);
      return e;
    }
    return powE();
  }
  // Groups to the left, so "2 ^ 3 ^ 2" is (2 ^ 3) ^ 2, that is 64. A sign in the exponent covers
  // just the next operand: "2 ^ -1 ^ 2" is (2 ^ -1) ^ 2.
  ExprPtr powE() {
    ExprPtr left = postfix(false);
    while (isSym(u"^")) {
      const Token at = take();
      // The exponent may carry its own sign: 2 ^ -1.
      ExprPtr right;
      if (isSym(u"-") || isSym(u"+")) {
        const Token sign = take();
        ExprPtr operand = postfix(false);
        if (sign.text == u"-") {
          auto e = std::make_unique<Expr>();
          e->kind = Expr::Unary;
          e->op = Op::Neg;
          e->a = std::move(operand);
          right = std::move(e);
        } else {
          right = std::move(operand);
        }
      } else {
        right = postfix(false);
      }
      left = bin(Op::Pow, std::move(left), std::move(right), at);
    }
    return left;
  }

  // A primary with its member accesses and argument lists.
  ExprPtr postfix(bool statementHead) {
    ExprPtr e;
    if (pending_) {
      e = std::move(pending_);
    } else {
      e = primary(statementHead);
    }
    for (;;) {
      // Literals and Nothing take no member access; the dot is left for the caller, which rejects
      // it.
      if (isSym(u".") && (e->kind == Expr::Name || e->kind == Expr::Member || e->kind == Expr::Call ||
                          e->kind == Expr::Paren)) {
        take();
        countNode();
        const Token& t = peek();
        // Reserved words are not refused here, so "a.Next" is a valid member.
        if (t.kind != T::Ident) failHere(1010);
        take();
        auto m = std::make_unique<Expr>();
        m->kind = Expr::Member;
        m->line = t.line;
        m->column = t.column;
        m->name = t.text;
        m->key = t.key;
        m->a = std::move(e);
        e = std::move(m);
        continue;
      }
      // A parenthesised expression is not callable: after "(a)" a further "(" is left unread.
      if (isSym(u"(") && (e->kind == Expr::Name || e->kind == Expr::Member || e->kind == Expr::Call)) {
        Depth depth(*this);
        countNode();
        const Token at = take();
        auto c = std::make_unique<Expr>();
        c->kind = Expr::Call;
        c->line = e->line;
        c->column = e->column;
        c->a = std::move(e);
        arguments(c->args, false);
        expectSym(u")", 1006);
        e = std::move(c);
        continue;
      }
      return e;
    }
  }

  // statementHead is set where a statement's target is read: "(" may not start it, and a misplaced
  // reserved word gets a different error number than inside an expression.
  ExprPtr primary(bool statementHead) {
    const Token& t = peek();
    auto e = std::make_unique<Expr>();
    e->line = t.line;
    e->column = t.column;
    switch (t.kind) {
      case T::Number:
      case T::Date:
        e->kind = Expr::Literal;
        e->literal = t.value;
        take();
        return e;
      case T::String:
        e->kind = Expr::Literal;
        e->literal = Var::ofText(t.text);
        take();
        return e;
      case T::Sym:
        if (t.text == u"(" && !statementHead) {
          Depth depth(*this);
          take();
          e->kind = Expr::Paren;
          e->a = expression();
          expectSym(u")", 1006);
          return e;
        }
        if (t.text == u"." ) failHere(1010);
        failHere(1023);
      case T::Ident:
        if (!t.afterDot) {
          if (t.key == u"true" || t.key == u"false") {
            e->kind = Expr::Literal;
            e->literal = Var::ofBool(t.key == u"true");
            take();
            return e;
          }
          if (t.key == u"empty") {
            // The literal is left as a default-constructed Var, which stands for Empty.
            e->kind = Expr::Literal;
            take();
            return e;
          }
          if (t.key == u"null") {
            e->kind = Expr::Literal;
            e->literal = Var::null();
            take();
            return e;
          }
          if (t.key == u"nothing") {
            e->kind = Expr::Nothing;
            take();
            return e;
          }
          // Must come after the literal words above, as they are in the reserved list too.
          if (reserved(t.key)) failHere(statementHead ? 1024 : 1023);
        }
        e->kind = Expr::Name;
        e->name = t.text;
        e->key = t.key;
        take();
        return e;
      default:
        failHere(statementHead ? 1024 : 1023);
    }
  }

  static constexpr uint32_t kMaxNodes = 5000;

  std::vector<Token> t_;
  size_t p_ = 0;
  uint32_t nodes_ = 0;
  Program& program_;
  uint32_t maxDepth_;
  uint32_t depth_ = 0;
  // Not owned; null at the top level.
  Procedure* proc_ = nullptr;
  // A count, not a flag, since one-line Ifs can nest; blockUntil sets it aside while it reads a
  // block.
  int inLineIf_ = 0;
  int doDepth_ = 0, forDepth_ = 0;
  // Set only by continueExpression and emptied by the next postfix() call.
  ExprPtr pending_;
};

}  // namespace

// With expression null the text is parsed as a script into the program; otherwise it must be a
// single expression, which goes to *expression. On an error the exception leaves *expression
// unchanged.
std::unique_ptr<Program> parse(std::u16string_view text, uint32_t maxDepth, ExprPtr* expression) {
  auto program = std::make_unique<Program>();
  program->text = std::u16string(text);
  // The views in lines refer to the program's own copy of the text, not to the caller's, so they
  // stay valid as long as the program lives and its text is not altered.
  std::u16string_view all = program->text;
  size_t start = 0;
  // The extra round at i == size adds the last line, which has no "\n" after it: "a\r\nb" gives
  // "a" and "b", and an empty text gives one empty line. A token's line number can thus serve as
  // an index into lines.
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i == all.size() || all[i] == u'\n') {
      size_t end = i;
      if (end > start && all[end - 1] == u'\r') --end;
      program->lines.push_back(all.substr(start, end - start));
      start = i + 1;
    }
  }
  Lexer lexer(all);
  // The whole text is split into tokens first, so a bad character or unclosed string near the end
  // is reported ahead of a syntax error on the first line.
  Parser parser(lexer.run(), *program, maxDepth);
  if (expression != nullptr) *expression = parser.expressionText();
  else parser.run();
  return program;
}

}  // namespace platform::vbscript
