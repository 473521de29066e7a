// The records of the panel network's mailbox: the block framing that carries texts with NULs inside one
// record, the records the manager writes for its queued requests, and the reading of received records.
//
// The mailbox is a buffer of UTF-16 characters shared with the panel-network library (meshlane_api.h).
// Everything in it is a list of records: each a text that begins with its code in decimal and ends with a
// NUL; the list ends where a record would begin with a NUL. Fields are separated by ','; a text field that
// may hold blanks or commas travels with U+0001 for a blank and U+0002 for a comma.
//
// Block record (code 4096): "4096,<group>,<part>," and then the block:
//   [0]          U+000B, the marker
//   [1..10]      the payload length in characters, decimal, filled up with NULs
//   [11..]       the payload: texts, each ended by its NUL
//   [11+length]  NUL
// The whole record is (characters before the marker) + length + 12 characters long.
//
// Reading is bounded everywhere: a record is read only up to the end of the mailbox, a text field only up
// to kNetTextFieldChars characters, a block only when its length lies inside the mailbox. A record that
// fails a check is skipped; a block whose length runs past the mailbox ends the walk (nothing after it
// can be framed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_record.h"

namespace hmi {

class CTag;

namespace panelnet {

// The mailbox: 65,536 bytes.
inline constexpr size_t kMailboxChars = 32768;

// Record codes.
inline constexpr int64_t kNetRegisterPoint = 1;
inline constexpr int64_t kNetRegistrationReply = 2;
inline constexpr int64_t kNetSubscribePoint = 4;
inline constexpr int64_t kNetUnsubscribePoint = 8;
inline constexpr int64_t kNetPointWrite = 16;
inline constexpr int64_t kNetRegisterGroup = 256;
inline constexpr int64_t kNetRegistration = 512;  // the header of the registration list
inline constexpr int64_t kNetExchange = 518;      // the header of one sent request
inline constexpr int64_t kNetNextServer = 519;    // the header of a server change
inline constexpr int64_t kNetSubscribeAll = 1024;
inline constexpr int64_t kNetUnwatchGroup = 2048;
inline constexpr int64_t kNetAlarmBlock = 4096;
inline constexpr int64_t kNetWatchGroup = 8192;
inline constexpr int64_t kNetWatchEcho = 16384;
inline constexpr int64_t kNetStopWatching = 32768;
inline constexpr int64_t kNetGroupState = 65536;

// Parts of the block record.
inline constexpr int64_t kNetPartAlarmRecord = 1;
inline constexpr int64_t kNetPartGroupAck = 2;
inline constexpr int64_t kNetPartAlarmAck = 3;
inline constexpr int64_t kNetPartEndOfList = 4;
inline constexpr int64_t kNetPartGroupCommand = 5;

// The sub-field of a point write that acknowledges all alarms of the point.
inline constexpr int32_t kNetAckAllSubField = 255;

inline constexpr char16_t kNetBlockMarker = 0x000B;
inline constexpr size_t kNetBlockLengthChars = 10;
// Marker, length field and the closing NUL.
inline constexpr size_t kNetBlockOverhead = 12;
// The longest text field a record's "%s" takes.
inline constexpr size_t kNetTextFieldChars = 512;
// The characters of a value a point write carries (a text point's longest text).
inline constexpr size_t kNetValueChars = 255;

// Builds a block in place.
class NetBlockWriter {
 public:
  // Starts an empty block at `at`, with room for `room` characters from the marker on; false when not even
  // the empty block fits.
  bool Begin(char16_t* at, size_t room);
  // Copies the text and its NUL to the end of the payload and ends the block again; false (the block as it
  // was) when it does not fit.
  bool Append(std::u16string_view text);
  size_t PayloadLength() const { return length_; }
  // Marker to the closing NUL: length + 12.
  size_t TotalLength() const { return length_ + kNetBlockOverhead; }

 private:
  void WriteLength();
  char16_t* at_ = nullptr;
  size_t room_ = 0;
  size_t length_ = 0;
};

// Reads one block record.
class NetBlockReader {
 public:
  // `record` is the record's first character, `available` the characters left in the mailbox from there.
  // False when the record has no marker before its first NUL, its length field is not a number, or the
  // block runs past `available`.
  bool Open(const char16_t* record, size_t available);
  // The next payload text (without its NUL); none after the last. A text that is not ended inside the
  // payload ends at the payload's end.
  std::optional<std::u16string_view> NextText();
  // Characters before the marker + length + 12.
  size_t RecordLength() const { return recordLength_; }
  // The record's head before the marker ("4096,<group>,<part>,").
  std::u16string_view Head() const { return head_; }

 private:
  const char16_t* payload_ = nullptr;
  size_t length_ = 0;
  size_t cursor_ = 0;
  size_t recordLength_ = 0;
  std::u16string_view head_;
};

// One outgoing request of the manager's queue.
enum class NetRequestKind : int32_t {
  kPointWrite = 0,
  kWatchGroup = 1,
  kUnwatchGroup = 2,
  kAlarmRecord = 3,
  kWatchEcho = 4,
  kGroupAck = 5,
  kAlarmAckComment = 6,
  kGroupCommand = 7,
  kEndOfList = 8,
  kServerChange = 9,
};

struct NetRequest {
  NetRequestKind kind = NetRequestKind::kPointWrite;
  int32_t point = -1;     // kind 0: the point's position in the tag database
  int32_t subField = 0;   // kind 0: the field code (0 the value); 255 acknowledges the point's alarms
  bool hasValue = false;  // kind 0
  double number = 0.0;    // kind 0: a digital point's 0 or 1, else the number
  std::u16string text;    // kind 0: a text point's value
  int32_t group = -1;     // kinds 1-8: the group's position in the alarm group list
  int32_t groupIndex = -1;  // kinds 4, 8
  std::u16string text1;   // echo (4), comment (5), point name (6), command (7), server (9)
  std::u16string text2;   // comment (6)
  std::u16string text3;   // operator (6)
  std::optional<CAlarmRecord> record;  // kinds 3, 6
};

// A text with its blanks and commas encoded, and back.
std::u16string EncodedText(std::u16string_view text);
std::u16string DecodedText(std::u16string_view text);

// The value text of a point write: "type,value,quality" (see the record table).
std::u16string PointWriteValueText(const NetRequest& request, const CTag& point);
// The alarm record payload's numbers line.
std::u16string AlarmRecordNumbers(const CAlarmRecord& record);

// Writes the request's record at `out` (room `room` characters), ended by its NUL; `point` is the point of
// a point write (null for other kinds). The characters written, NUL included; 0 when it does not fit or the
// kind has no record (9).
size_t WriteNetRequest(const NetRequest& request, const CTag* point, char16_t* out, size_t room);

// ---- Reading.

// The leading numbers of a record as "%ld,%ld,..." reads them: up to `count` numbers, each after optional
// white space and sign, the next only after a ','. `rest` is what follows the last number read and its
// ','. Numbers outside 32 bits are out of range: reading stops there.
struct NetNumbers {
  std::vector<int64_t> values;
  std::u16string_view rest;
  bool restAfterComma = false;
};
NetNumbers ReadNetNumbers(std::u16string_view record, size_t count);
// "%s" on the text: from its first non-blank character to the next blank, at most kNetTextFieldChars.
std::u16string_view ReadNetTextField(std::u16string_view text);

// One record of the mailbox as the walk hands it over.
struct NetRecordView {
  int64_t code = 0;
  std::u16string_view text;  // the record without its NUL (a block record: up to its marker)
  bool isBlock = false;
  std::vector<std::u16string_view> payload;  // a block record's texts
};

// Walks the records from the start of the mailbox (`chars` characters): each record to `take`. Returns
// the number of records handed over. A record whose code is not a number is skipped by its NUL; a block
// that cannot be framed ends the walk (`log` hears of it, may be empty).
size_t WalkNetRecords(const char16_t* mailbox, size_t chars, const std::function<void(const NetRecordView&)>& take,
                      const std::function<void(const std::string&)>& log = {});

}  // namespace panelnet
}  // namespace hmi
