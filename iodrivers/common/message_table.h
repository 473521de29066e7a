// A driver's table of message texts by code, with its last error.
//
// Every driver keeps one table: the fixed texts of its codes and the last raised message (code and
// formatted text), which the control runtime reads through the driver's GetErrorStr. The drivers differ in
// small ways, which MessageStyle captures:
//   - the pattern of a code: "[%d] %s" (the code in brackets, then the text) or the text alone;
//   - a code without text: a fixed pattern ("[%d] Undefined Error."), an empty text, or the code alone
//     changes and the text stays;
//   - GetErrorStr for a code that is not the last one: the answer (1 or -1), the buffer untouched;
//   - a text longer than the caller's buffer: cut, or cut with "..." before the terminator.
// Texts are formatted through platform::FormatArg: a placeholder without an argument prints nothing and an
// extra argument is ignored, so a wrong call never reads garbage. Texts by id from the driver's resource
// file (a TextSource such as DriverTexts) may take precedence over the fixed table.
//
// The last text holds at most kTextSize - 1 characters. GetErrorStr always leaves a terminated text within
// the capacity it is given and writes nothing when the capacity is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/format.h"

namespace iodrv {

// Texts by id that a table asks before its own entries (DriverTexts reads them from a resource file).
class TextSource {
 public:
  virtual ~TextSource() = default;
  // The text of `id`, or null.
  virtual const char16_t* Text(uint32_t id) const = 0;
};

struct MessageEntry {
  int32_t code;
  const char16_t* text;
};

struct MessageStyle {
  // The code in brackets before the text ("[%d] %s"); false: the text alone.
  bool codePrefix = true;
  // What a code without text formats as (the code is its one argument); null: an empty text.
  const char16_t* undefinedPattern = u"[%d] Undefined Error.";
  // A code without text changes only the last code; the last text stays.
  bool undefinedKeepsText = false;
  // GetErrorStr's answer for a code other than the last one.
  int32_t otherCodeAnswer = 1;
  // A text that does not fit GetErrorStr's buffer ends in "..." before the terminator.
  bool ellipsis = false;
};

// Copies `text` into `buffer` (capacity characters) cut to capacity - 1 characters and terminated; nothing
// when the capacity is 0 or the buffer null. With `ellipsis`, a text that had to be cut ends in "...". The
// characters written, without the terminator.
size_t CopyTerminated(std::u16string_view text, char16_t* buffer, size_t capacity, bool ellipsis = false);

class MessageTable {
 public:
  static constexpr size_t kTextSize = 256;

  MessageTable(std::span<const MessageEntry> entries, MessageStyle style = {});

  // Texts by code that take precedence over the table (null: none). They must outlive the table's use of
  // them.
  void SetTexts(const TextSource* texts) { texts_ = texts; }

  // The text of a code: the resource text, else the first table entry with that code; null when neither
  // has one.
  const char16_t* TextOf(int32_t code) const;
  // The pattern of a code before its arguments are filled in (see MessageStyle).
  std::u16string Pattern(int32_t code) const;

  // Formats the code's pattern with the arguments into the last text, makes the code the last code and
  // returns it.
  template <class... A>
  int32_t Raise(int32_t code, const A&... args) {
    const platform::FormatArg list[sizeof...(A) + 1] = {platform::FormatArg(args)..., platform::FormatArg()};
    return RaiseArgs(code, std::span<const platform::FormatArg>(list, sizeof...(A)));
  }
  int32_t RaiseArgs(int32_t code, std::span<const platform::FormatArg> args);

  int32_t LastCode() const { return lastCode_; }
  const char16_t* LastText() const { return lastText_; }
  // Back to the state at load: no code, empty text.
  void Reset();

  // The driver's GetErrorStr: for the last code, the last text into the buffer (see CopyTerminated) and 0;
  // for any other code the style's answer, the buffer untouched. A capacity of 0 or a null buffer gets 1
  // and nothing written.
  int32_t GetErrorStr(int32_t code, char16_t* buffer, uint32_t capacity) const;

 private:
  std::span<const MessageEntry> entries_;
  MessageStyle style_;
  const TextSource* texts_ = nullptr;
  int32_t lastCode_ = 0;
  char16_t lastText_[kTextSize] = {};
  // The pattern and the text of the last raise (kept for their capacity).
  std::u16string pattern_ = std::u16string(kTextSize * 2, u'\0');
  std::u16string text_ = std::u16string(kTextSize * 4, u'\0');

};

}  // namespace iodrv
