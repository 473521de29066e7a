/*
 * Fills, copies and formats failure records. Setters store the numbers and mark the record as set,
 * while the message is composed only on request, from the code's table text or from the record's
 * own detail. GetText keeps that message in the record, and FormatText writes it to a caller's
 * buffer.
 */
#include "control/base/error_record.h"

#include <algorithm>
#include <cstring>

#include "control/base/error_texts.h"
#include "platform/text/format.h"

namespace control {
namespace {

// Messages are composed in a work buffer of this many characters.
constexpr size_t kWorkBufferSize = 1024;

// Stops at the capacity, so an array without a terminator is not read past its end.
size_t TerminatedLength(const char16_t* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return n;
}

}  // namespace

ErrorRecord& ErrorRecord::operator=(const ErrorRecord& other) {
  if (this == &other) return *this;
  isSet = other.isSet;
  if (other.isSet) {
    module = other.module;
    line = other.line;
    code = other.code;
    argument1 = other.argument1;
    argument2 = other.argument2;
    std::memcpy(text, other.text, sizeof(text));
    std::memcpy(detail, other.detail, sizeof(detail));
  }
  return *this;
}

void ErrorRecord::Assign(uint32_t moduleNumber, uint32_t lineNumber, int32_t errorCode, int32_t first,
                         int32_t second) {
  module = moduleNumber;
  line = lineNumber;
  code = errorCode;
  argument1 = first;
  argument2 = second;
}

void ErrorRecord::Set(uint32_t moduleNumber, uint32_t lineNumber, int32_t errorCode, int32_t first,
                      int32_t second) {
  Assign(moduleNumber, lineNumber, errorCode, first, second);
  // Keeps an earlier failure's detail out of this message; SetDetail must therefore be called
  // after Set, not before.
  detail[0] = 0;
  isSet = 1;
}

void ErrorRecord::SetDetail(std::u16string_view where) {
  // One character is kept for the terminator: a text of 300 is cut to 255.
  const size_t n = std::min<size_t>(where.size(), kDetailSize - 1);
  std::copy_n(where.data(), n, detail);
  detail[n] = 0;
}

void ErrorRecord::SetText(std::u16string_view message, uint32_t moduleNumber, uint32_t lineNumber,
                          int32_t first, int32_t second) {
  Assign(moduleNumber, lineNumber, kErrorOwnText, first, second);
  SetDetail(message);
  isSet = 1;
}

std::u16string ErrorRecord::Message() const {
  std::u16string out;
  if (code == kErrorOwnText) {
    const std::u16string_view own(detail, TerminatedLength(detail, kDetailSize));
    out = platform::formatText(u"%s Exception [%d:%d]", own, module, line);
  } else {
    out = platform::formatText(u"Exception-%s [%d:%d]", GetErrorText(code), module, line);
    const std::u16string_view where(detail, TerminatedLength(detail, kDetailSize));
    if (!where.empty()) out += platform::formatText(u": %s", where);
  }
  // Cuts the message to 1023 characters, leaving room for a terminator within the work size.
  if (out.size() > kWorkBufferSize - 1) out.resize(kWorkBufferSize - 1);
  return out;
}

void ErrorRecord::FormatText(char16_t* buffer, uint32_t size) const {
  if (!buffer || size == 0) return;
  const std::u16string message = Message();
  // Size 0 has returned above; otherwise size - 1 would wrap to 4294967295.
  const size_t n = std::min<size_t>(message.size(), size - 1);
  std::copy_n(message.data(), n, buffer);
  buffer[n] = 0;
}

const char16_t* ErrorRecord::GetText() {
  // The returned pointer refers to this record's own array, so it lasts only as long as the
  // record, and the next GetText overwrites the text.
  FormatText(text, kTextSize);
  return text;
}

}  // namespace control
