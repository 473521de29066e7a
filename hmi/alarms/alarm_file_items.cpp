/*
 * Reads the items of a project file one by one and turns a damaged number, a number out of range
 * or an early end into a line of text, so that the reader can go on. Int and UInt read into a
 * local and pass it to Checked, which asks CheckRead about the file's state before it looks at the
 * range. Refuse and NoteEnd collect the problems that Problems joins. The item count goes up
 * before a problem is noted, because Place may name the item by it.
 */
#include "hmi/alarms/alarm_file_items.h"

#include <algorithm>

#include "hmi/base/project_file.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace {

// A damaged token is shown at most this long.
constexpr size_t kShownTokenChars = 40;
// What a reader gets past the end of the data.
constexpr std::u16string_view kReadAsZero = u"it and the fields after it read as 0 or empty";

std::u16string RangeText(int64_t low, int64_t high) {
  return u"outside its range " + platform::toText(low) + u" to " + platform::toText(high);
}

}  // namespace

std::u16string CCheckedFileItems::Place() const {
  std::u16string place = file_.IsTextMode() ? u"line " + platform::toText(file_.ItemLine())
                                            : u"item " + platform::toText(items_);
  if (!context_.empty()) place += u" (" + context_ + u")";
  return place;
}

void CCheckedFileItems::Refuse(std::u16string_view field, std::u16string_view value, std::u16string_view why,
                               std::u16string_view instead, const std::u16string& kept) {
  // `kept` is used only when the caller gave no text of its own, as in "the default 0 is kept".
  const std::u16string then = instead.empty() ? u"the default " + kept + u" is kept" : std::u16string(instead);
  problems_.push_back(platform::formatText(u"%s: %s, field %s, value %s: %s; %s", fileName_, Place(), field, value,
                                           why, then));
}

// Once one read has met the end, the later ones stay silent. A read counts its item before it
// calls this, so a count of 1 there means that nothing came before the end; Ended() turns true
// even then.
void CCheckedFileItems::NoteEnd(std::u16string_view field, std::u16string_view then) {
  if (ended_) return;
  ended_ = true;
  // A file without a single item says nothing: some files must exist for the project check, and an empty
  // one stands for "nothing set".
  if (items_ <= 1) return;
  const std::u16string after = items_ > 1 ? u" after " + Place() + u"," : std::u16string();
  problems_.push_back(platform::formatText(u"%s: the file ends%s before the field %s; %s", fileName_, after, field,
                                           then));
}

CCheckedFileItems::Result CCheckedFileItems::CheckRead(std::u16string_view field, std::u16string_view instead,
                                                       const std::u16string& kept) {
  const uint32_t state = file_.State();
  // The end is tested before the format error, so a read that meets both counts as ended and its
  // target becomes 0.
  if (state & (kStateEof | kStateFailed)) {
    NoteEnd(field, instead.empty() ? kReadAsZero : instead);
    return Result::kEnded;
  }
  if (state & kStateFormatError) {
    std::u16string token(file_.LastToken().substr(0, kShownTokenChars));
    Refuse(field, u"\"" + token + u"\"", u"not a number", instead, kept);
    // The token was taken whole: the items after it stand where they stood.
    file_.ClearFormatError();
    return Result::kRefused;
  }
  return Result::kTaken;
}

// `value` must hold the default on entry. With a default of 0 and the range 0 to 1, a read 1 is
// stored, 8 is refused and leaves 0, and "p" is refused before the range is looked at.
template <typename Number>
CCheckedFileItems::Result CCheckedFileItems::Checked(std::u16string_view field, Number read, Number& value,
                                                     Number low, Number high, std::u16string_view instead) {
  ++items_;
  // Taken before `value` can change, since the message names the default.
  const std::u16string kept = platform::toText(value);
  const Result result = CheckRead(field, instead, kept);
  // The end overwrites the default, unlike a refusal: a default of 1 becomes 0.
  if (result == Result::kEnded) value = 0;
  if (result != Result::kTaken) return result;
  // Both bounds belong to the range: 0 to 20 takes 20 and refuses 21.
  if (read < low || read > high) {
    Refuse(field, platform::toText(read), RangeText(low, high), instead, kept);
    return Result::kRefused;
  }
  value = read;
  return Result::kTaken;
}

CCheckedFileItems::Result CCheckedFileItems::Int(std::u16string_view field, int32_t& value, int32_t low,
                                                 int32_t high, std::u16string_view instead) {
  int32_t read = 0;
  file_.ReadInt(read);
  return Checked(field, read, value, low, high, instead);
}

CCheckedFileItems::Result CCheckedFileItems::UInt(std::u16string_view field, uint32_t& value, uint32_t low,
                                                  uint32_t high, std::u16string_view instead) {
  uint32_t read = 0;
  file_.ReadUInt(read);
  return Checked(field, read, value, low, high, instead);
}

// The string is read straight into the caller's variable and no format error is looked for; a
// caller learns of the end through Ended().
void CCheckedFileItems::String(std::u16string_view field, std::u16string& value) {
  file_.ReadString(value);
  ++items_;
  if (file_.State() & (kStateEof | kStateFailed)) NoteEnd(field, kReadAsZero);
}

std::u16string CCheckedFileItems::Problems() const {
  std::u16string out;
  const size_t listed = std::min(problems_.size(), kMaxListedFileProblems);
  for (size_t i = 0; i < listed; ++i) {
    if (!out.empty()) out += u'\n';
    out += problems_[i];
  }
  // With 13 problems the text has ten lines and then "... and 3 more".
  if (problems_.size() > listed) {
    out += u"\n... and " + platform::toText(problems_.size() - listed) + u" more";
  }
  return out;
}

}  // namespace hmi
