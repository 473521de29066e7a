// The line syntax of line scripts: preparing a line (its comment cut, its case), counting and splitting
// call arguments and choosing a signature alternative. Lines are handled whole, in strings of their own
// length; the compiler refuses lines longer than kMaxScriptLineChars.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hmi {

// The compile errors of line scripts (ids of texts of the outside resource library).
inline constexpr int32_t kScriptErrorNothingAfterAssign = 9002;
inline constexpr int32_t kScriptErrorBadTarget = 9003;
inline constexpr int32_t kScriptErrorGotoNoLabel = 9004;
inline constexpr int32_t kScriptErrorDeclareNoBlank = 9005;
inline constexpr int32_t kScriptErrorReturnNoLabel = 9007;
inline constexpr int32_t kScriptErrorWaitUntilNoCondition = 9008;
inline constexpr int32_t kScriptErrorSleepNoDuration = 9009;
inline constexpr int32_t kScriptErrorIfWithoutEndIf = 9010;
inline constexpr int32_t kScriptErrorArgumentCount = 9011;
inline constexpr int32_t kScriptErrorUnknownLine = 9012;
inline constexpr int32_t kScriptErrorNoArgumentsTaken = 9013;
inline constexpr int32_t kScriptErrorExpression = 9014;
inline constexpr int32_t kScriptErrorTextAfterArguments = 9018;
inline constexpr int32_t kScriptErrorNotTextTag = 9019;
inline constexpr int32_t kScriptErrorLink = 9020;
inline constexpr int32_t kScriptErrorTextAfterElse = 9021;
inline constexpr int32_t kScriptErrorReturnNotAllowed = 9022;
inline constexpr int32_t kScriptErrorWaitUntilNotAllowed = 9023;
inline constexpr int32_t kScriptErrorSleepNotAllowed = 9024;
inline constexpr int32_t kScriptErrorBadLocalName = 9026;
inline constexpr int32_t kScriptErrorLocalIsTag = 9027;
inline constexpr int32_t kScriptErrorLocalIsKeyword = 9028;
inline constexpr int32_t kScriptErrorLocalIsFunction = 9029;
inline constexpr int32_t kScriptErrorElseWithoutIf = 9030;
inline constexpr int32_t kScriptErrorEndIfWithoutIf = 9031;
inline constexpr int32_t kScriptErrorBlankInTarget = 9036;
// Our own: a statement line longer than kMaxScriptLineChars.
inline constexpr int32_t kScriptErrorLineTooLong = 9037;

inline constexpr size_t kMaxScriptLineChars = 1023;
// A signature is read up to this many characters, so a call has at most 24 arguments.
inline constexpr size_t kMaxSignatureChars = 24;

// Blanks and tabs at the start; blanks, tabs, CR and LF at the end.
std::u16string_view TrimScriptText(std::u16string_view text);

// The whole line up to the first LF (or the end), trimmed; a line that starts with an apostrophe is empty;
// otherwise the line is cut at the first apostrophe outside double quotes (for this cut every double
// quote toggles, also one after a caret) and trimmed again.
std::u16string ExtractScriptLine(std::u16string_view text);

// The quoted state of the helpers below: every double quote opens or closes quoted text, except one that
// a caret escapes; ^" and ^^ are two ordinary characters ("a^"b" is one text holding a quote, "50^^" one
// ending in a caret).

// Upper-cases every character outside double-quoted parts.
void UpperCaseOutsideQuotes(std::u16string& text);

// Removes blanks inside square brackets that lie outside quoted text.
void RemoveBlanksInBrackets(std::u16string& text);

// The index of ":=" before the first double quote, or npos.
size_t FindAssignment(std::u16string_view text);

// 0 for an empty text; else the commas outside double quotes and outside square brackets, plus one.
int32_t CountArguments(std::u16string_view text);

// True when the argument starts (after blanks and tabs) with a double quote and has exactly one closing
// double quote before the next comma outside quotes. `literal` gets the text between the quotes, a caret
// taking the next character as it is (^" gives ", ^^ gives ^).
bool IsQuotedText(std::u16string_view argument, std::u16string* literal = nullptr);

// The letters of the first alternative of `signature` (alternatives separated by "|", only the first
// kMaxSignatureChars characters read) that has `argumentCount` letters. Returns 0, or
// kScriptErrorNoArgumentsTaken (arguments, empty signature) or kScriptErrorArgumentCount (no alternative
// of that length).
int32_t ChooseSignatureAlternative(std::u16string_view signature, int32_t argumentCount, std::u16string* letters);

}  // namespace hmi
