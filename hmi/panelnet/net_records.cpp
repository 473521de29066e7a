/*
 * Turns queued requests into mailbox records and cuts a received mailbox back into records. For
 * sending, WriteNetRequest picks the layout by request kind: either one formatted text with its
 * NUL, or a head of numbers followed by a block that NetBlockWriter fills in place. For reading,
 * WalkNetRecords finds each record's code with ReadNetNumbers, steps over plain records by their
 * NUL and over block records by the length NetBlockReader worked out. The reading side copies
 * nothing: its results are views into the caller's buffer and hold only until that buffer is
 * written again.
 */
#include "hmi/panelnet/net_records.h"

#include <algorithm>
#include <cstring>

#include "hmi/base/text_helpers.h"
#include "hmi/tags/tag.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "platform/text/ustring.h"

namespace hmi::panelnet {

namespace {

// The white space of the C locale, so that fields are skipped and ended as scanf does it.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// The characters before the first NUL, at most `max`.
size_t BoundedLength(const char16_t* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

}  // namespace

// ---- Blocks -------------------------------------------------------------------------------------------

void NetBlockWriter::WriteLength() {
  char16_t* field = at_ + 1;
  // The block may lie over older mailbox contents, and the reader refuses anything but NULs behind
  // the digits, so all ten places are cleared first. Length 6 gives "6" and nine NULs.
  std::fill(field, field + kNetBlockLengthChars, char16_t(0));
  const std::u16string digits = platform::toText(static_cast<int64_t>(length_));
  std::copy(digits.begin(), digits.end(), field);
  at_[1 + kNetBlockLengthChars + length_] = 0;
}

bool NetBlockWriter::Begin(char16_t* at, size_t room) {
  // A failed Begin leaves no block behind, so a later Append returns false instead of writing to
  // an earlier place.
  at_ = nullptr;
  length_ = 0;
  if (at == nullptr || room < kNetBlockOverhead) return false;
  at_ = at;
  room_ = room;
  at_[0] = kNetBlockMarker;
  WriteLength();
  return true;
}

bool NetBlockWriter::Append(std::u16string_view text) {
  if (at_ == nullptr) return false;
  // The NUL counts as payload: "abc" adds 4, so an empty block needs a room of at least 16 to take
  // it. A NUL inside the text would make the reader see two texts.
  const size_t added = text.size() + 1;
  // The length field holds at most ten digits; the room is far below that.
  if (TotalLength() + added > room_) return false;
  // This is the place of the old closing NUL. The text overwrites it, and WriteLength sets a new
  // one behind the longer payload.
  char16_t* end = at_ + 1 + kNetBlockLengthChars + length_;
  std::copy(text.begin(), text.end(), end);
  end[text.size()] = 0;
  length_ += added;
  WriteLength();
  return true;
}

bool NetBlockReader::Open(const char16_t* record, size_t available) {
  // Everything is reset before the checks, so after a failed Open NextText gives nothing and the
  // lengths are 0.
  payload_ = nullptr;
  length_ = cursor_ = recordLength_ = 0;
  head_ = {};
  if (record == nullptr) return false;
  // The search stops at the first NUL, so a record without a marker cannot take the marker of a
  // later record for its own.
  size_t before = 0;
  while (before < available && record[before] != 0 && record[before] != kNetBlockMarker) ++before;
  if (before >= available || record[before] != kNetBlockMarker) return false;
  if (available - before < kNetBlockOverhead) return false;
  const char16_t* field = record + before + 1;
  const size_t digits = BoundedLength(field, kNetBlockLengthChars);
  if (digits == 0) return false;
  // At most ten digits come in, so the sum stays below 10,000,000,000 and cannot overflow 64 bits.
  uint64_t length = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (field[i] < u'0' || field[i] > u'9') return false;
    length = length * 10 + static_cast<uint64_t>(field[i] - u'0');
  }
  for (size_t i = digits; i < kNetBlockLengthChars; ++i)
    if (field[i] != 0) return false;
  // The subtraction cannot wrap, because the overhead was checked above. With 40 characters
  // available and the head "4096,3,2," of 9, a payload of up to 19 is accepted.
  if (length > available - before - kNetBlockOverhead) return false;
  head_ = std::u16string_view(record, before);
  payload_ = field + kNetBlockLengthChars;
  length_ = static_cast<size_t>(length);
  recordLength_ = before + length_ + kNetBlockOverhead;
  return true;
}

std::optional<std::u16string_view> NetBlockReader::NextText() {
  if (payload_ == nullptr || cursor_ >= length_) return std::nullopt;
  // An empty text is returned as an empty view, not as the end, so the texts keep their positions:
  // "a", NUL, NUL, "b", NUL gives "a", "" and "b".
  const size_t n = BoundedLength(payload_ + cursor_, length_ - cursor_);
  const std::u16string_view text(payload_ + cursor_, n);
  cursor_ += n + 1;
  return text;
}

// ---- Texts --------------------------------------------------------------------------------------------

std::u16string EncodedText(std::u16string_view text) {
  std::u16string out(text);
  EncodeSeparators(out.data());
  return out;
}

std::u16string DecodedText(std::u16string_view text) {
  std::u16string out(text);
  DecodeSeparators(out.data());
  return out;
}

std::u16string PointWriteValueText(const NetRequest& request, const CTag& point) {
  if (!request.hasValue) return point.FormatNetworkValue(request.subField);
  const int32_t type = point.GetDataType();
  // A sub-field is always sent as type 1, whatever the point's own type is. Sub-field 3 with
  // number 2.5 and status 1 gives "1,2.5,1".
  std::u16string out = platform::formatText(u"%d,", request.subField != 0 ? 1 : type);
  if (request.subField != 0 || type == kTagTypeAnalog) {
    out += platform::formatText(u"%.15g", request.number);
  } else if (type == kTagTypeDigital) {
    out += request.number != 0 ? u"1" : u"0";
  } else {
    // The receiver ends the field at a blank and the value at a comma, so a text must not carry
    // either one unencoded.
    out += EncodedText(request.text);
  }
  out += platform::formatText(u",%d", point.GetStatus());
  return out;
}

std::u16string AlarmRecordNumbers(const CAlarmRecord& record) {
  const int32_t dataType = record.GetDataType() > 2 ? 1 : record.GetDataType();
  return platform::formatText(u"%d,%d,%.15g,%.15g,%d,%d,%d,%d,%d", dataType, static_cast<int32_t>(record.GetTickStamp()),
                              record.GetValue(), record.GetLimit(), record.GetLevel(), record.GetType(),
                              record.GetPriority(), record.GetTimeStamp(), record.IsAcknowledged() ? 1 : 0);
}

namespace {

// Copies `text` and a NUL to out; the characters written, 0 when it does not fit.
size_t PutRecord(std::u16string_view text, char16_t* out, size_t room) {
  if (text.size() + 1 > room) return 0;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return text.size() + 1;
}

// "4096,group,part," and a block of the texts.
size_t PutBlock(int32_t group, int64_t part, std::span<const std::u16string> texts, char16_t* out, size_t room) {
  const std::u16string head = platform::formatText(u"%ld,%ld,%ld,", kNetAlarmBlock, group, part);
  // An equal size is refused too, since the block still needs its place behind the head.
  if (head.size() >= room) return 0;
  std::copy(head.begin(), head.end(), out);
  NetBlockWriter block;
  if (!block.Begin(out + head.size(), room - head.size())) return 0;
  // When a later text does not fit, the head and the earlier texts already stand in out. The
  // caller must take 0 as "nothing to send".
  for (const std::u16string& text : texts)
    if (!block.Append(text)) return 0;
  return head.size() + block.TotalLength();
}

std::u16string TextOrEmpty(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

size_t WriteNetRequest(const NetRequest& request, const CTag* point, char16_t* out, size_t room) {
  if (out == nullptr) return 0;
  switch (request.kind) {
    case NetRequestKind::kPointWrite: {
      if (point == nullptr) return 0;
      return PutRecord(platform::formatText(u"%ld,%d,%d,%s", kNetPointWrite, request.point, request.subField,
                                            PointWriteValueText(request, *point)),
                       out, room);
    }
    case NetRequestKind::kWatchGroup:
      // The word comes back unchanged: OnWatchGroup answers "8192,3,watch" with the echo
      // "16384,3,watch".
      return PutRecord(platform::formatText(u"%ld,%ld,%s", kNetWatchGroup, request.group, u"watch"), out, room);
    case NetRequestKind::kUnwatchGroup:
      return PutRecord(platform::formatText(u"%ld,%ld", kNetStopWatching, request.group), out, room);
    case NetRequestKind::kAlarmRecord: {
      if (!request.record) return 0;
      const CAlarmRecord& r = *request.record;
      // The receiver goes by position, so a missing text is still written as an empty one. The
      // texts need no encoding here, as only their NULs separate them.
      const std::u16string texts[] = {AlarmRecordNumbers(r),        TextOrEmpty(r.GetPointName()),
                                      TextOrEmpty(r.GetGroup()),    TextOrEmpty(r.GetOperator()),
                                      TextOrEmpty(r.GetMessage()), TextOrEmpty(r.GetComment())};
      return PutBlock(request.group, kNetPartAlarmRecord, texts, out, room);
    }
    case NetRequestKind::kWatchEcho:
      return PutRecord(platform::formatText(u"%ld,%ld,%s", kNetWatchEcho, request.groupIndex, request.text1), out,
                       room);
    case NetRequestKind::kGroupAck: {
      const std::u16string texts[] = {EncodedText(request.text1)};
      return PutBlock(request.group, kNetPartGroupAck, texts, out, room);
    }
    case NetRequestKind::kAlarmAckComment: {
      const int32_t type = request.record ? request.record->GetType() : 0;
      // OnAlarmAck reads these by position: point name, comment, operator, alarm type. Without a
      // record the type is sent as 0.
      const std::u16string texts[] = {EncodedText(request.text1), EncodedText(request.text2),
                                      EncodedText(request.text3), platform::formatText(u"%d,", type)};
      return PutBlock(request.group, kNetPartAlarmAck, texts, out, room);
    }
    case NetRequestKind::kGroupCommand: {
      const std::u16string texts[] = {request.text1};
      return PutBlock(request.group, kNetPartGroupCommand, texts, out, room);
    }
    case NetRequestKind::kEndOfList: {
      const std::u16string texts[] = {u"Unused"};
      return PutBlock(request.group, kNetPartEndOfList, texts, out, room);
    }
    case NetRequestKind::kServerChange:
      return 0;
  }
  return 0;
}

// ---- Reading ------------------------------------------------------------------------------------------

NetNumbers ReadNetNumbers(std::u16string_view record, size_t count) {
  NetNumbers out;
  size_t at = 0;
  while (out.values.size() < count) {
    // p runs ahead while at stays behind the last accepted number. If no digits follow, rest
    // therefore still holds the blanks and the sign.
    size_t p = at;
    while (p < record.size() && IsBlank(record[p])) ++p;
    bool negative = false;
    if (p < record.size() && (record[p] == u'-' || record[p] == u'+')) negative = record[p++] == u'-';
    const size_t digitsStart = p;
    int64_t value = 0;
    bool overflow = false;
    while (p < record.size() && record[p] >= u'0' && record[p] <= u'9') {
      // Past 32 bits the number is out of range; its other digits are only passed over.
      if (!overflow) value = value * 10 + (record[p] - u'0');
      // 4294967295 is still taken, 4294967296 is not. Stopping the sum here also keeps value far
      // from the 64-bit limit however many digits follow.
      if (value > int64_t(0xFFFFFFFF)) overflow = true;
      ++p;
    }
    if (p == digitsStart || overflow) break;
    out.values.push_back(negative ? -value : value);
    at = p;
    out.restAfterComma = false;
    if (out.values.size() < count) {
      if (at >= record.size() || record[at] != u',') break;
      ++at;
      out.restAfterComma = true;
    }
  }
  // What follows the last number (and its ',' when there is one).
  if (out.values.size() == count && at < record.size() && record[at] == u',') {
    // For "16,7,0,1,2.5,1" and a count of 4 the values are 16, 7, 0 and 1, and rest is "2.5,1".
    ++at;
    out.restAfterComma = true;
  }
  out.rest = record.substr(std::min(at, record.size()));
  return out;
}

std::u16string_view ReadNetTextField(std::u16string_view text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && end - start < kNetTextFieldChars && !IsBlank(text[end])) ++end;
  return text.substr(start, end - start);
}

size_t WalkNetRecords(const char16_t* mailbox, size_t chars, const std::function<void(const NetRecordView&)>& take,
                      const std::function<void(const std::string&)>& log) {
  if (mailbox == nullptr) return 0;
  size_t at = 0;
  size_t handed = 0;
  while (at < chars && mailbox[at] != 0) {
    const char16_t* record = mailbox + at;
    const size_t available = chars - at;
    const size_t length = BoundedLength(record, available);
    const NetNumbers code = ReadNetNumbers(std::u16string_view(record, length), 1);
    if (code.values.empty()) {
      if (log) log("a record without a code at character " + std::to_string(at) + " is skipped");
      // The step over the NUL may land one past the end when the last record has none; the loop
      // condition catches that.
      at += length + 1;
      continue;
    }
    NetRecordView view;
    view.code = code.values[0];
    if (view.code == kNetAlarmBlock) {
      NetBlockReader block;
      if (!block.Open(record, available)) {
        if (log) {
          log("the block record at character " + std::to_string(at) +
              " cannot be framed; the rest of the mailbox is skipped");
        }
        // A block's payload contains NULs, so its first NUL does not show where the next record
        // begins.
        break;
      }
      view.isBlock = true;
      view.text = block.Head();
      while (std::optional<std::u16string_view> text = block.NextText()) view.payload.push_back(*text);
      at += block.RecordLength();
    } else {
      view.text = std::u16string_view(record, length);
      at += length + 1;
    }
    // Unlike log, take must not be empty. The views it receives point into the mailbox, so it must
    // copy what it keeps.
    take(view);
    ++handed;
  }
  return handed;
}

}  // namespace hmi::panelnet
