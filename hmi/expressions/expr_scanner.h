// The table-driven scanner of the expression language.
//
// ExprScanner runs the scanner automaton (expr_tables.h) over characters that a derived class supplies,
// one token per NextToken call: the longest match wins, and of equally long matches the lowest action.
// Characters are classified by their low 8 bits; the token text keeps the full UTF-16 code units, and
// names are resolved from that text (ExprLookUpTag, ExprLookUpVariable, ExprLookUpFunction over the
// global ExprEvalContext). The value of each token goes to the global token value.
//
// The one instance, GetExprScanner(), belongs to the GUI thread.
#pragma once

#include <cstdint>
#include <memory>

#include "hmi/expressions/expr_language.h"
#include "hmi/expressions/expr_tables.h"

namespace hmi {

class ExprScanner : public ExprTokenSource {
 public:
  // The character the get-character hook returns at the end of the input.
  static constexpr char16_t kEndOfInput = 0xFFFF;
  // Characters of one token plus the look-ahead read beyond it.
  static constexpr int32_t kDefaultBufferSize = 100;

  explicit ExprScanner(int32_t bufferSize = kDefaultBufferSize);
  ~ExprScanner() override;
  ExprScanner(const ExprScanner&) = delete;
  ExprScanner& operator=(const ExprScanner&) = delete;

  // Loads the table on the first call, then scans one token: what NextToken returns, or 0 when the
  // table cannot be found or is not a table of the expected layout.
  int32_t LoadTables();
  // The next token class: 0 at the end of the input (or without a table), kExprTokenFatal after a
  // token longer than the buffer. The token's value is in ExprLastTokenValue(), its text in TokenText()
  // until the next call.
  int32_t NextToken() override;

  // The text of the current token (terminated).
  const char16_t* TokenText() const { return text_.get(); }
  int32_t TokenLength() const { return length_; }
  // Line feeds in the tokens scanned so far.
  int32_t LineCount() const { return lines_; }
  bool Fatal() const { return fatal_; }
  // Drops the loaded table (the next scan looks it up again).
  void UnloadTables();

 protected:
  // Rewinds the scanner's own state (look-ahead, token, line counter, start condition, fatal flag).
  void ResetScanState();

  // ---- Hooks
  virtual void ErrorMessage(const char16_t* text) { (void)text; }
  // The next input character, kEndOfInput at the end.
  virtual char16_t GetChar() = 0;
  // Asked at the end of the input: 1 means no more input.
  virtual int32_t AtEndOfInput() { return 1; }
  // A character that starts no token.
  virtual void Output(char16_t ch) { (void)ch; }
  // Calls ErrorMessage, then sets the fatal flag.
  virtual void FatalError(const char16_t* text);

 private:
  bool EnsureTables();
  int32_t Transition(int32_t state, char16_t ch) const;
  int32_t AcceptedAction(int32_t state) const;
  int32_t RunAction(int32_t action);

  const int32_t bufferSize_;
  std::unique_ptr<char16_t[]> text_;     // bufferSize_ + 1: token, then look-ahead
  std::unique_ptr<int16_t[]> states_;    // bufferSize_ + 1: the state after each character
  int32_t held_ = 0;                     // characters held in text_ (token + look-ahead)
  int32_t length_ = 0;                   // current token length
  char16_t savedChar_ = 0;               // the character the terminator replaced
  int32_t lines_ = 0;
  char16_t previousChar_ = u'\n';
  int32_t startCondition_ = 0;
  bool fatal_ = false;
  bool atEnd_ = false;                   // the source returned kEndOfInput

  // The loaded table.
  bool tablesLoaded_ = false;
  ExprScannerLayout layout_{};
  const uint8_t* table_ = nullptr;
};

// Scans a UTF-16 string (terminated by 0).
class ExprStringScanner final : public ExprScanner {
 public:
  explicit ExprStringScanner(int32_t bufferSize = kDefaultBufferSize) : ExprScanner(bufferSize) {}

  // The text to scan (not copied: it must live while it is scanned); rewinds.
  void SetSource(const char16_t* text);
  // Back to the start of the text: look-ahead cleared, no token, start condition 0.
  void Reset();
  // The last error message (at most 200 characters).
  const char16_t* Message() const { return message_; }

 protected:
  void ErrorMessage(const char16_t* text) override;
  char16_t GetChar() override;
  void Output(char16_t ch) override { (void)ch; }

 private:
  const char16_t* source_ = nullptr;
  const char16_t* position_ = nullptr;
  char16_t message_[201] = {};
};

// The one string scanner of the program (GUI thread only).
ExprStringScanner& GetExprScanner();

}  // namespace hmi
