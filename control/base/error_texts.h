// Texts of the control runtime: the fixed table of error codes and the
// program's string resources by number (kept as constant tables in the
// program, so that they are there whatever is installed beside it).
//
// Both look-ups return their result by value: it stays valid for the caller
// whatever other threads look up meanwhile.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace control {

struct ErrorTextEntry {
  uint32_t code;
  const char16_t* text;
};

// The 103 entries of the error-code table, in table order.
std::span<const ErrorTextEntry> ErrorTextTable();

// The table text of a code, else the text of a code this runtime adds beyond the
// table (123: a retentive image that does not match the retained variables); any other
// code prints as its number with at least nine digits ("%.9d": 151 gives
// "000000151", -1 "-000000001").
std::u16string GetErrorText(int32_t code);

// The raw text of a string resource, or null when the program has none of that
// number.
const char16_t* FindResourceString(uint32_t number);

// The string resource as the event log uses it for a format: "[<number>]
// <text>" ("[124] CFB Instruction failed call %s"), or "[<number>] Undefined
// Error." for a missing or empty resource; at most 255 characters.
std::u16string LoadResourceText(uint32_t number);

}  // namespace control
