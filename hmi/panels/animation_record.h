// Animation records: what an animated object of a panel does, for each of 19 animation kinds in a fixed
// order, with the expression that drives the kind and its parameters.
//
// A panel file carries one record per animated object (the panel's animation set finds a record by the
// object id). The stored form, read by CAnimationRecord::Read through CProjectFile:
//
//   record version (int; this reader knows 300 .. 311), input order (int), name (text), first word (int),
//   object id (int), then for kinds 1 .. 18 the enable word (int) and, when it is non-zero, the kind's
//   expression text and its parameters; kind 19's enable word only from version 305 on; the always-redraw
//   word only from version 301 on. Per kind (stored order):
//     1, 2, 8, 9   distance (int), minimum, maximum (double)
//     3            centre x, centre y (int), angle at minimum, at maximum, minimum, maximum (double)
//     4, 5         anchor, percent at minimum, percent at maximum (int), minimum, maximum (double)
//     6, 7         as 4, 5, then the bar colour (int)
//     10, 11       mode, count (int), then count pairs: limit (double), colour (int)
//     12           format kind, format (int, low byte kept), on text, off text, [v >= 309: encoding byte],
//                  entry prompt, width, decimals (int, low byte), entry access level (int), entry,
//                  in-place entry (int, low byte), entry minimum, entry maximum (double),
//                  [v >= 310: implied decimals (int)]
//     13           rate, mode, colour, [v >= 304: parts, fill part, line part] (int)
//     14, 15, 16   nothing but the expression
//     17           count (int), count texts (each after an encoding byte when v >= 309),
//                  [v >= 303: source (int), table name (text)], [v >= 311 and source != 0: table tag (text)]
//     18           action, key binding, key code (int), [v >= 307: quiet, period (int)], script text,
//                  [v >= 302: script host (int; negative reads as 0)],
//                  [v >= 308: alarm browser (int; non-zero reads as 1)]
//     19           angle at minimum, angle at maximum, minimum, maximum (double), arc mode (int)
//
// The encoding byte is one raw byte of the binary form (the text form has none): 0 an ordinary string
// follows, 1 a byte-counted UTF-16 string. Any other value ends the record there: the fields not yet read
// keep their defaults and the stream stays where it is.
//
// After reading: vertical or horizontal position on switches off kinds 1-7 and the touch action and the
// value display's entry; touch action on switches off the value display's entry; an entry without the value
// display is switched off; value display on switches off text display.
//
// A count of kinds 10, 11 or 17 that is negative, larger than kMaxAnimationTableCount or larger than what
// the stream still holds is refused: the stream is marked failed (every later item reads as 0), the record
// keeps what it read before the count, and ReadStop() names the kind, field and value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/base/sorted_array.h"
#include "hmi/expressions/expression.h"
#include "hmi/panels/touch_script.h"

namespace hmi {

class CProjectFile;

// The animation kinds; the number is the kind's position in the record and in the stored form.
enum AnimationKind : int32_t {
  kAnimVerticalMove = 1,
  kAnimHorizontalMove = 2,
  kAnimRotation = 3,
  kAnimVerticalFill = 4,
  kAnimHorizontalFill = 5,
  kAnimHeight = 6,
  kAnimWidth = 7,
  kAnimVerticalPosition = 8,
  kAnimHorizontalPosition = 9,
  kAnimFillColor = 10,
  kAnimLineColor = 11,
  kAnimValueDisplay = 12,
  kAnimBlink = 13,
  kAnimVisibility = 14,
  kAnimReserved15 = 15,
  kAnimReserved16 = 16,
  kAnimTextDisplay = 17,
  kAnimTouchAction = 18,
  kAnimArcMotion = 19,
};
inline constexpr int32_t kAnimationKindCount = 19;

// "vertical move", "horizontal move", ... "arc motion"; "?" outside 1 .. 19.
const char* AnimationKindName(int32_t kind);

// Record versions: the newest this code knows and the gates of the stored form.
inline constexpr int32_t kAnimationRecordVersion = 311;
inline constexpr int32_t kAnimVersionAlwaysRedraw = 301;
inline constexpr int32_t kAnimVersionScriptHost = 302;
inline constexpr int32_t kAnimVersionTableName = 303;
inline constexpr int32_t kAnimVersionBlinkParts = 304;
inline constexpr int32_t kAnimVersionArcMotion = 305;
inline constexpr int32_t kAnimVersionQuietPeriod = 307;
inline constexpr int32_t kAnimVersionAlarmBrowser = 308;
inline constexpr int32_t kAnimVersionEncoding = 309;
inline constexpr int32_t kAnimVersionImpliedDecimals = 310;
inline constexpr int32_t kAnimVersionTableTag = 311;

inline constexpr int32_t kDefaultInputOrder = 1000;
// The largest count of a colour table or text list that a record may hold.
inline constexpr int32_t kMaxAnimationTableCount = 0x0FFFFFFF / 8;
// Characters reserved beyond the length of a text stored as a byte string.
inline constexpr size_t kByteStringSpareChars = 10;

// Owned wide text or none ("none" and "empty" differ: an absent on text shows "ON").
using OwnedText = std::optional<std::u16string>;

// Kinds 1, 2, 8 and 9.
struct MoveParams {
  int32_t distance = 0;
  double minimum = 0.0;
  double maximum = 0.0;
};

// Kind 3.
struct RotationParams {
  int32_t centerX = 0;
  int32_t centerY = 0;
  double angleAtMinimum = 0.0;
  double angleAtMaximum = 360.0;
  double minimum = 0.0;
  double maximum = 100.0;
};

// Kinds 4 and 5 (anchor 0 top/left, 1 centre, 2 bottom/right) and, with the bar colour, 6 and 7.
struct FillParams {
  int32_t anchor = 0;
  int32_t percentAtMinimum = 0;
  int32_t percentAtMaximum = 0;
  double minimum = 0.0;
  double maximum = 0.0;
  int32_t barColor = 0x00FF00;  // 0x00RRGGBB; kinds 6 and 7 only
};

// Kinds 10 and 11: entry i is an upper limit and its colour (0x00RRGGBB). limits and colors hold count
// elements each (none when count is 0).
struct ColorTableParams {
  int32_t mode = 0;
  int32_t count = 0;
  std::vector<double> limits;
  std::vector<int32_t> colors;
};

// Kind 12.
struct ValueDisplayParams {
  uint8_t formatKind = 0;  // 0 on/off texts, 1 number, 2 text of the tag
  uint8_t format = 0;      // low 3 bits alignment; >> 4: base 0 decimal, 1 hex, 2 octal, other binary
  OwnedText onText;
  OwnedText offText;
  OwnedText entryPrompt;
  uint8_t width = 6;
  uint8_t decimals = 0;
  int32_t entryAccessLevel = 0;
  uint8_t entry = 1;
  uint8_t inPlaceEntry = 0;
  double entryMinimum = -100000.0;
  double entryMaximum = 100000.0;
  int32_t impliedDecimals = 0;
};

// Kind 13.
struct BlinkParams {
  int32_t rate = 0;  // 0 slow, 1 fast
  int32_t mode = 0;  // 0 object or parts, 1 fill, 2 line, 3 text colour, 4 line and fill colour
  int32_t color = 0x00FF00;
  int32_t parts = 0;
  int32_t fillPart = 1;
  int32_t linePart = 1;
};

// Kind 17: texts holds count elements.
struct TextDisplayParams {
  int32_t count = 0;
  std::vector<OwnedText> texts;
  int32_t source = 0;  // 0 the texts, otherwise a lookup table
  OwnedText tableName;
  OwnedText tableTag;
};

// Kind 18.
struct TouchActionParams {
  int32_t action = 0;
  int32_t keyBinding = 0;
  int32_t keyCode = 0;
  int32_t quiet = 0;
  int32_t period = 1000;
  OwnedText scriptText;
  int32_t scriptHost = 0;
  int32_t alarmBrowser = 0;
};

// Kind 19.
struct ArcMotionParams {
  double angleAtMinimum = 0.0;
  double angleAtMaximum = 180.0;
  double minimum = 0.0;
  double maximum = 100.0;
  int32_t arcMode = 0;
};

class CAnimationData {
 public:
  CAnimationData();
  ~CAnimationData();
  CAnimationData(const CAnimationData&) = delete;
  CAnimationData& operator=(const CAnimationData&) = delete;

  // Copies every field; texts, lists and the compiled touch script become copies of their own; each
  // expression takes the other's text and flags (compile it again before use).
  void CopyFrom(const CAnimationData& other);

  // Kind 1 .. 19; false / no effect outside.
  bool IsOn(int32_t kind) const;
  void SetOn(int32_t kind, bool on);
  // The expression of kind 1 .. 19 (throws std::out_of_range outside).
  CExpression& Expression(int32_t kind);
  const CExpression& Expression(int32_t kind) const;

  int32_t firstWord = 0;
  int32_t objectId = 0;
  std::array<int32_t, kAnimationKindCount> enable{};  // enable[kind - 1]
  CExpression expressions[kAnimationKindCount];       // expressions[kind - 1]

  MoveParams verticalMove;
  MoveParams horizontalMove;
  RotationParams rotation;
  FillParams verticalFill{.anchor = 2};
  FillParams horizontalFill{.anchor = 0};
  FillParams height{.anchor = 2};
  FillParams width{.anchor = 0};
  MoveParams verticalPosition;
  MoveParams horizontalPosition;
  ColorTableParams fillColor;
  ColorTableParams lineColor;
  ValueDisplayParams valueDisplay;
  BlinkParams blink;
  TextDisplayParams textDisplay;
  TouchActionParams touchAction;
  ArcMotionParams arcMotion;

  int32_t alwaysRedraw = 0;
  std::unique_ptr<CScript> touchScript;  // built by validation; never stored
};

// Why Read stopped before the end of a record.
enum class AnimationReadStop : int32_t {
  kNone = 0,
  kUnknownEncoding = 1,  // an encoding byte other than 0 or 1 (the record ends; the stream stays good)
  kBadCount = 2,         // a refused count of kind 10, 11 or 17 (the stream is marked failed)
  kStreamEnded = 3,      // the stream was failed or ended inside the record
};

struct AnimationReadInfo {
  AnimationReadStop stop = AnimationReadStop::kNone;
  int32_t kind = 0;            // the kind being read, 0 in the record's head
  const char* field = "";      // the field at which reading stopped
  int64_t value = 0;           // the value refused (encoding byte or count)
};

class CAnimationRecord : public CSortableItem {
 public:
  // A record without an object id (the panel reader fills it with Read).
  CAnimationRecord();
  // A record for one object: input order 1000, no name, every other field at its default.
  explicit CAnimationRecord(int32_t objectId);
  ~CAnimationRecord() override;
  CAnimationRecord(const CAnimationRecord&) = delete;
  CAnimationRecord& operator=(const CAnimationRecord&) = delete;

  // Identity.
  bool IsEqual(const CSortableItem& other) const override;
  // Ascending object id (an item that is not an animation record sorts after every record).
  bool IsLess(const CSortableItem& other) const override;
  // A new record with every field copied by CopyFrom.
  virtual std::unique_ptr<CAnimationRecord> Clone() const;
  // Reads the stored form; returns the stream. The exclusion rules are applied after reading.
  virtual CProjectFile& Read(CProjectFile& stream);

  // Copies the data block, the input order and the name.
  void CopyFrom(const CAnimationRecord& other);

  // True when vertical or horizontal position is on, or value display with its entry, or touch action.
  bool TakesInput() const;
  // The rules that make the kinds consistent (applied by Read; validation may call them again).
  void ApplyExclusionRules();

  int32_t GetObjectId() const { return data.objectId; }
  // The version of the record last read (0 before any read).
  int32_t GetRecordVersion() const { return recordVersion_; }
  const AnimationReadInfo& ReadStop() const { return readInfo_; }

  OwnedText name;
  int32_t inputOrder = kDefaultInputOrder;
  CAnimationData data;

 private:
  int32_t recordVersion_ = 0;
  AnimationReadInfo readInfo_;
};

// The record's state as text lines (the form the panel dump prints and the generator's expected dumps use):
//   object ID / input-order N / name TEXT / first-word N / always-redraw N
//   then for every kind K = 1 .. 19 (on or off): "kind K on|off expr TEXT" and, for kinds with
//   parameters, one line "  " + "key value" pairs separated by blanks, in this order:
//     1 2 8 9  distance minimum maximum
//     3        centre-x centre-y angle-min angle-max minimum maximum
//     4 5      anchor percent-min percent-max minimum maximum   (6 7: then bar-color)
//     10 11    mode count, then per entry a line "  limit V color C"
//     12       format-kind format on-text off-text prompt width decimals access entry in-place entry-min
//              entry-max implied
//     13       rate mode color parts fill-part line-part
//     17       count source table-name table-tag, then per text a line "  text TEXT"
//     18       action key-binding key-code quiet period script host alarm-browser
//     19       angle-min angle-max minimum maximum arc-mode
// Integers in decimal, doubles with %.17g, TEXT as UTF-8 in double quotes (\" and \\ escaped) or none.
std::vector<std::string> DescribeAnimationRecord(const CAnimationRecord& record);

}  // namespace hmi
