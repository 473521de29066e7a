#include "iodrivers/common/message_table.h"

#include <algorithm>
#include <cstring>


namespace iodrv {

size_t CopyTerminated(std::u16string_view text, char16_t* buffer, size_t capacity, bool ellipsis) {
  if (buffer == nullptr || capacity == 0) return 0;
  const size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  if (ellipsis && n < text.size()) {
    // The last three characters before the terminator (as many as there are) become dots.
    for (size_t i = n >= 3 ? n - 3 : 0; i < n; ++i) buffer[i] = u'.';
  }
  return n;
}

MessageTable::MessageTable(std::span<const MessageEntry> entries, MessageStyle style)
    : entries_(entries), style_(style) {}

const char16_t* MessageTable::TextOf(int32_t code) const {
  if (texts_ != nullptr && code >= 0) {
    if (const char16_t* text = texts_->Text(static_cast<uint32_t>(code))) return text;
  }
  for (const MessageEntry& e : entries_) {
    if (e.code == code) return e.text;
  }
  return nullptr;
}

std::u16string MessageTable::Pattern(int32_t code) const {
  const char16_t* text = TextOf(code);
  if (text == nullptr) {
    return style_.undefinedPattern != nullptr ? platform::formatText(style_.undefinedPattern, code) : u"";
  }
  if (!style_.codePrefix) return text;
  // The code goes in; the text's own placeholders stay for the arguments ("%%" keeps a literal one).
  std::u16string pattern = u"[" + platform::formatText(u"%d", code) + u"] ";
  pattern += text;
  return pattern;
}

int32_t MessageTable::RaiseArgs(int32_t code, std::span<const platform::FormatArg> args) {
  if (style_.undefinedKeepsText && TextOf(code) == nullptr) {
    lastCode_ = code;
    return code;
  }
  // Built in buffers the table keeps, so that a failure raised inside a scan takes no memory once they
  // have grown to the longest text.
  pattern_.clear();
  const char16_t* own = TextOf(code);
  if (own != nullptr && style_.codePrefix) {
    pattern_ += u'[';
    const platform::FormatArg number(code);
    platform::appendFormat(pattern_, u"%d", std::span<const platform::FormatArg>(&number, 1));
    pattern_ += u"] ";
    pattern_ += own;
  } else {
    pattern_ = Pattern(code);
  }
  text_.clear();
  platform::appendFormat(text_, pattern_, args);
  CopyTerminated(text_, lastText_, kTextSize);
  lastCode_ = code;
  return code;
}

void MessageTable::Reset() {
  lastCode_ = 0;
  lastText_[0] = 0;
}

int32_t MessageTable::GetErrorStr(int32_t code, char16_t* buffer, uint32_t capacity) const {
  if (code != lastCode_) return style_.otherCodeAnswer;
  if (buffer == nullptr || capacity == 0) return 1;
  CopyTerminated(lastText_, buffer, capacity, style_.ellipsis);
  return 0;
}

}  // namespace iodrv
