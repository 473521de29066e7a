// The working buffers of the text instructions (string and conversion families).
//
// A text result is built in the workspace's result buffer and then stored into its destination String
// (which may be one of the inputs). The buffer holds the longest text any String can hold plus two
// units (288 may append one character to such a text, and the terminating zero), so operand texts are
// always read whole. It is sized when a program is compiled, from the largest maximum length of the
// variable table's Strings (256 for Strings without one), and never on the scan path: until then, and
// in programs built without a compile binding, it holds 256 characters. Should a text still be longer
// than the buffer (a String added with a larger maximum after the last compile), the instructions that
// build their result in the buffer read only its first capacity - 2 characters.
//
// The buffers only grow. A grown workspace replaces the current one as a whole; the one it replaces is
// kept until the process ends, so that a scan running while a run-mode edit compiles keeps valid
// buffers. Everything else runs on the controller thread under the value lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "control/logic/compiler/code_block.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"

namespace control {

class VariableTableInterface;

struct TextWorkspace {
  uint32_t capacity;  // code units of `text` (and bytes of `ascii`)
  char16_t* text;     // the result buffer
  char* ascii;        // the characters of a number, for the text-to-number conversions
  std::u16string* format;  // reserved text for the number-to-text conversions (they print at most 32 units)
};

// The current workspace.
const TextWorkspace& CurrentTextWorkspace() noexcept;

// Grows the workspace to hold texts of `longestText` characters; false without memory (the workspace
// then stays as it was). Not for the scan path.
bool ReserveTextWorkspace(uint32_t longestText);

// The longest text that a String of the table can hold: the largest maximum length, at least 256.
uint32_t LongestStringText(VariableTableInterface& variables);

// ---- Operands of the text instructions ----
// The code generator passes most of these instructions through from the run file checking only their
// operand count, so an operand word may hold a variable of another type than the instruction expects.
// Such an operand reads as the empty text, 0 or 0.0 and is not written: a wrong type never reaches a
// class's storage.

// The current text of a String operand: its characters before the first zero unit. A String without
// character storage, and a variable that is not a String, read as the empty text.
inline std::u16string_view TextOperand(CodeWord word) {
  const auto* v = reinterpret_cast<const Variable*>(word);
  if (v->GetType() != VarType::kString) return {};
  const auto* s = static_cast<const StringVariable*>(v);
  const char16_t* data = s->Data();
  const std::u16string_view text(data, s->Length());
  const size_t zero = text.find(u'\0');
  return zero == std::u16string_view::npos ? text : text.substr(0, zero);
}

// Stores a text result (marking the String changed, clipped to its maximum length); a destination that
// is not a String is left alone. `text` may lie in the destination's own buffer.
void StoreText(CodeWord word, const char16_t* text, uint32_t length);

// A DInt input (position, count, value): the 32-bit value word of a Bool or DInt; 0 for another type.
inline int32_t WordOperand(CodeWord word) {
  const auto* v = reinterpret_cast<const Variable*>(word);
  const uint32_t type = v->GetType();
  return type == VarType::kDInt || type == VarType::kBool ? DIntVariable::GetRaw(v) : 0;
}

// Stores a 32-bit result through the destination's own store: a Bool keeps a forced value, a DInt is
// marked changed when the value differs. Another type is not written.
inline void StoreWord(CodeWord word, int32_t value) {
  auto* v = reinterpret_cast<Variable*>(word);
  const uint32_t type = v->GetType();
  if (type == VarType::kDInt) {
    static_cast<DIntVariable*>(v)->SetValue(value);
  } else if (type == VarType::kBool) {
    static_cast<BoolVariable*>(v)->SetValue(static_cast<uint32_t>(value));
  }
}

}  // namespace control
