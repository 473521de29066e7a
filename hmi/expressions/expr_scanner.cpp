/*
 * Splits expression text into token classes and values by walking a compressed state table.
 * NextToken drops the previous token, feeds held characters and then fresh ones from GetChar
 * through Transition, backs up to the last state that AcceptedAction calls final, and lets
 * RunAction pick the class and fill the global token value. Characters read beyond a token stay in
 * text_ for the next call, so held_, length_ and savedChar_ must change together with it. A string
 * scanner needs SetSource first, and after a fatal error only a reset lets it scan again.
 */
#include "hmi/expressions/expr_scanner.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "hmi/base/gui_thread.h"

namespace hmi {
namespace {

// Actions of the lexical rules.
enum ExprScanAction : int32_t {
  // The accept list of the table yields these numbers and RunAction switches on them directly, so
  // renumbering one without the table would run the wrong action.
  kExprScanActNumber = 0,
  kExprScanActSingleCompare = 1,
  kExprScanActEqu = 2,
  kExprScanActGreaterEqual = 3,
  kExprScanActLessEqual = 4,
  kExprScanActNequ = 5,
  kExprScanActLessGreater = 6,
  kExprScanActAnd = 7,
  kExprScanActOr = 8,
  kExprScanActXor = 9,
  kExprScanActBand = 10,
  kExprScanActBor = 11,
  kExprScanActBxor = 12,
  kExprScanActMod = 13,
  kExprScanActSign = 14,
  kExprScanActMulDiv = 15,
  kExprScanActPower = 16,
  kExprScanActOpen = 17,
  kExprScanActClose = 18,
  kExprScanActLetter = 19,
  kExprScanActName = 20,
  kExprScanActBlank = 21,
  kExprScanActOther = 22,
};

// The character code the tables classify a character by.
inline int32_t ExprLowByte(char16_t ch) { return ch & 0xFF; }

// Joins two bytes, low byte first, so neither table alignment nor machine byte order matters.
// byteOffset counts bytes, index counts words; FF FF reads -1.
inline int32_t ReadExprScannerWord(const uint8_t* table, int32_t byteOffset, int32_t index) {
  const uint8_t* p = table + byteOffset + 2 * index;
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// Reads the text of a number token as a decimal floating-point number. The text keeps its wide
// characters: one that only classified as a digit, point, E or sign by its low byte is none, and the
// number ends before it (as far as plain digits go; none at all reads 0).
double ReadExprNumber(const char16_t* text, int32_t length) {
  char narrow[ExprScanner::kDefaultBufferSize + 1];
  int32_t n = 0;
  for (; n < length && n < ExprScanner::kDefaultBufferSize && text[n] < 0x80; ++n) narrow[n] = static_cast<char>(text[n]);
  narrow[n] = 0;
  double value = 0;
  const auto [end, error] = std::from_chars(narrow, narrow + n, value);
  (void)end;
  // from_chars leaves value untouched when out of range, so without this 1e999 would read 0
  // instead of infinity.
  if (error == std::errc::result_out_of_range) value = std::strtod(narrow, nullptr);  // inf or 0
  return value;
}

}  // namespace

// The extra element holds the terminator when the buffer is full. bufferSize_ must stay declared
// before the arrays, whose sizes read it.
ExprScanner::ExprScanner(int32_t bufferSize)
    : bufferSize_(bufferSize > 0 ? bufferSize : kDefaultBufferSize),
      text_(new char16_t[size_t(bufferSize_) + 1]()),
      states_(new int16_t[size_t(bufferSize_) + 1]()) {}

ExprScanner::~ExprScanner() = default;

// previousChar_ becomes a line feed so that the first token starts as at a line start. The derived
// class must rewind its own source.
void ExprScanner::ResetScanState() {
  held_ = 0;
  length_ = 0;
  savedChar_ = 0;
  text_[0] = 0;
  lines_ = 0;
  previousChar_ = u'\n';
  startCondition_ = 0;
  fatal_ = false;
  atEnd_ = false;
}

void ExprScanner::FatalError(const char16_t* text) {
  ErrorMessage(text);
  fatal_ = true;
}

void ExprScanner::UnloadTables() {
  AssertGuiThread("expression scanner");
  tablesLoaded_ = false;
  table_ = nullptr;
}

// Transition and AcceptedAction take their offsets from the layout, so a table of any other size
// is refused. A failure is not remembered: the next call looks again.
bool ExprScanner::EnsureTables() {
  if (tablesLoaded_) return true;
  const std::span<const uint8_t> bytes = FindExprTableResource(kExprScannerTableType, kExprScannerTableName);
  const ExprScannerLayout layout = BuiltInExprScannerLayout();
  if (bytes.empty() || layout.stateCount < 1 || static_cast<int64_t>(bytes.size()) != layout.totalBytes()) {
    return false;
  }
  layout_ = layout;
  table_ = bytes.data();
  tablesLoaded_ = true;
  return true;
}

// An entry of the packed arrays belongs to the state its check word names; on a miss the same
// character is retried in the state's default. With a base of 40, 'A' (65) tries entry 105, and so
// does U+0141, whose low byte is also 65.
int32_t ExprScanner::Transition(int32_t state, char16_t ch) const {
  const int32_t c = ExprLowByte(ch);
  const int32_t jam = layout_.jamState();
  const int32_t highest = layout_.highestPackedIndex();
  // A default chain is at most as long as there are states; a longer one can only come from a broken
  // table and jams.
  for (int32_t hops = 0; hops <= layout_.stateCount; ++hops) {
    if (state < 0 || state >= layout_.stateCount) return jam;
    const int32_t b = ReadExprScannerWord(table_, layout_.baseOffset(), state) + c;
    if (b >= 0 && b <= highest && ReadExprScannerWord(table_, layout_.checkOffset(), b) == state) {
      const int32_t next = ReadExprScannerWord(table_, layout_.nextOffset(), b);
      return (next >= 0 && next < layout_.stateCount) ? next : jam;
    }
    if (state == jam) return jam;
    state = ReadExprScannerWord(table_, layout_.defaultOffset(), state);
  }
  return jam;
}

// The index words of a state and its successor bound its part of the accept list: 7 and 9 give
// entry 7, the first, while 7 and 7 mean the state is not final. Refusing the jam state keeps
// state + 1 within the index.
int32_t ExprScanner::AcceptedAction(int32_t state) const {
  if (state < 0 || state >= layout_.jamState()) return -1;
  const int32_t begin = ReadExprScannerWord(table_, layout_.finalIndexOffset(), state);
  const int32_t end = ReadExprScannerWord(table_, layout_.finalIndexOffset(), state + 1);
  if (begin < 0 || begin >= end || begin >= layout_.acceptCount) return -1;
  return static_cast<uint16_t>(ReadExprScannerWord(table_, layout_.acceptOffset(), begin)) & 0x1FF;
}

int32_t ExprScanner::LoadTables() {
  AssertGuiThread("expression scanner");
  if (!EnsureTables()) return kExprTokenEnd;
  return NextToken();
}

int32_t ExprScanner::NextToken() {
  AssertGuiThread("expression scanner");
  if (!EnsureTables()) return kExprTokenEnd;
  if (fatal_) return kExprTokenFatal;
  const int32_t jam = layout_.jamState();
  for (;;) {
    // Drop the previous token (or the unmatched character) from the front of the buffer.
    if (length_ > 0) {
      // The terminator must give way before the shift, or the look-ahead would begin with 0. If
      // "12" matched with '+' already read, this restores "12+", and the shift leaves '+' in front
      // with held_ at 1.
      text_[length_] = savedChar_;
      for (int32_t i = 0; i < length_; ++i) {
        if (text_[i] == u'\n') ++lines_;
      }
      previousChar_ = text_[length_ - 1];
      std::memmove(text_.get(), text_.get() + length_, sizeof(char16_t) * size_t(held_ - length_));
      held_ -= length_;
      length_ = 0;
    }

    // Run the automaton as far as it goes.
    const int32_t startIndex = startCondition_ + (previousChar_ == u'\n' ? 1 : 0);
    // startCondition_ stays 0, so this reads start word 1 at the start of the text or after a line
    // feed, and word 0 elsewhere.
    int32_t state = ReadExprScannerWord(table_, layout_.startOffset(), startIndex);
    int32_t taken = 0;
    for (;;) {
      char16_t ch;
      if (taken < held_) {
        ch = text_[taken];
      } else {
        if (atEnd_) break;
        // The automaton still wants a character but there is no room for it. With 100 places, a
        // token of 99 and its look-ahead fit; one of 100 fails even at the end of the text,
        // because only another GetChar would reveal the end.
        if (held_ >= bufferSize_) {
          text_[held_] = 0;
          length_ = 0;
          FatalError(u"Token buffer overflow");
          return kExprTokenFatal;
        }
        ch = GetChar();
        if (ch == kEndOfInput) {
          atEnd_ = true;
          break;
        }
        text_[held_++] = ch;
      }
      state = Transition(state, ch);
      states_[taken++] = static_cast<int16_t>(state);
      if (state == jam) break;
    }
    // Nothing was held and the source has ended. atEnd_ stays set when the end is reported, so
    // later calls report it again; a hook returning 0 makes the scanner read on.
    if (taken == 0) {
      text_[0] = 0;
      if (AtEndOfInput()) return kExprTokenEnd;
      atEnd_ = false;
      continue;
    }

    // The longest match: back up to the last final state.
    int32_t matched = taken;
    // If the states after four characters are final, final, not final and jam, matched falls from
    // 4 to 2, and the last two characters stay held for the next token.
    int32_t action = -1;
    while (matched > 0 && (action = AcceptedAction(states_[matched - 1])) < 0) --matched;
    if (matched == 0) {
      // No rule matches the first character: hand it over and go on behind it.
      Output(text_[0]);
      // No terminator is written here, so saving the character already in place makes the restore
      // at the top of the loop change nothing.
      savedChar_ = text_[1];
      length_ = 1;
      continue;
    }

    savedChar_ = text_[matched];
    text_[matched] = 0;
    length_ = matched;
    const int32_t tokenClass = RunAction(action);
    if (tokenClass >= 0) return tokenClass;
  }
}

// Runs the action of a matched token; -1 when the token is skipped.
int32_t ExprScanner::RunAction(int32_t action) {
  ExprTokenValue& value = ExprLastTokenValue();
  const char16_t* text = text_.get();
  int32_t id = 0;
  int32_t field = 0;
  int32_t index = 0;
  switch (action) {
    case kExprScanActNumber:
      if (ExprLookUpTag(text, &id, &field)) {
        value = ExprTokenValue::FromWords(id, field);
        return kExprTokenTag;
      }
      value = ExprTokenValue::FromNumber(ReadExprNumber(text, length_));
      return kExprTokenNumber;
    case kExprScanActSingleCompare:
      // U+013C shares its low byte with '<' and is classified like it, yet its value here is
      // 0x13C. Only words[0] is set; the rest keeps an earlier token's data.
      value.words[0] = static_cast<uint32_t>(text[0]);  // the character itself, not its low byte
      return kExprTokenCompare;
    case kExprScanActEqu: value.words[0] = kExprOpEqual; return kExprTokenCompare;
    case kExprScanActGreaterEqual: value.words[0] = kExprOpGreaterEqual; return kExprTokenCompare;
    case kExprScanActLessEqual: value.words[0] = kExprOpLessEqual; return kExprTokenCompare;
    case kExprScanActNequ:
    case kExprScanActLessGreater: value.words[0] = kExprOpNotEqual; return kExprTokenCompare;
    // Sharing the class of the comparisons makes the parser treat AND, OR and XOR just as it
    // treats '<'; likewise BAND, BOR, BXOR and MOD parse like '+'.
    case kExprScanActAnd: value.words[0] = kExprOpAnd; return kExprTokenCompare;
    case kExprScanActOr: value.words[0] = kExprOpOr; return kExprTokenCompare;
    case kExprScanActXor: value.words[0] = kExprOpXor; return kExprTokenCompare;
    case kExprScanActBand: value.words[0] = kExprOpBitAnd; return kExprTokenAdd;
    case kExprScanActBor: value.words[0] = kExprOpBitOr; return kExprTokenAdd;
    case kExprScanActBxor: value.words[0] = kExprOpBitXor; return kExprTokenAdd;
    case kExprScanActMod: value.words[0] = kExprOpMod; return kExprTokenAdd;
    case kExprScanActSign:
      value.words[0] = static_cast<uint32_t>(text[0]);  // the character itself, not its low byte
      return kExprTokenAdd;
    case kExprScanActMulDiv:
      value.words[0] = static_cast<uint32_t>(text[0]);  // the character itself, not its low byte
      return kExprTokenMultiply;
    case kExprScanActPower: value.words[0] = kExprOpPower; return kExprTokenPower;
    case kExprScanActOpen: return kExprTokenOpen;
    case kExprScanActClose: return kExprTokenClose;
    case kExprScanActLetter:
    case kExprScanActName:
      if (ExprLookUpTag(text, &id, &field)) {
        value = ExprTokenValue::FromWords(id, field);
        return kExprTokenTag;
      }
      if (ExprLookUpVariable(text, &index)) {
        value.words[0] = static_cast<uint32_t>(index);
        return kExprTokenVariable;
      }
      // Functions come last, so a tag or variable of the same name hides one, and text matched as
      // kExprScanActLetter is never looked up as a function.
      if (action == kExprScanActName && ExprLookUpFunction(text, &index)) {
        value.words[0] = static_cast<uint32_t>(index);
        return kExprTokenFunction;
      }
      return kExprTokenUnknown;
    case kExprScanActBlank: return -1;
    case kExprScanActOther:
    default: return kExprTokenUnknown;
  }
}

void ExprStringScanner::SetSource(const char16_t* text) {
  AssertGuiThread("expression scanner");
  source_ = text;
  Reset();
}

// Both parts are needed: moving position_ alone would leave old look-ahead to be scanned before
// the new text.
void ExprStringScanner::Reset() {
  AssertGuiThread("expression scanner");
  position_ = source_;
  ResetScanState();
}

char16_t ExprStringScanner::GetChar() {
  if (!position_ || *position_ == 0) return kEndOfInput;
  return *position_++;
}

// Copies the text, cut to leave room for the terminator; null gives an empty message. Reset does
// not clear it, so Fatal() tells whether it is current.
void ExprStringScanner::ErrorMessage(const char16_t* text) {
  size_t n = 0;
  for (; text && text[n] != 0 && n < 200; ++n) message_[n] = text[n];
  message_[n] = 0;
}

ExprStringScanner& GetExprScanner() {
  AssertGuiThread("expression scanner");
  static ExprStringScanner scanner;
  return scanner;
}

}  // namespace hmi
