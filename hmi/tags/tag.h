// The HMI's tag (point): one named value with its settings, alarm and logging options, status and the list
// of everything that must hear about its changes. Every project tag, system tag and tag borrowed from
// another panel is one CTag owned by the tag database, which finds it by name or id.
//
// A tag is addressed everywhere as (tag id, field code): code 0 is the value, 1..45 the named sub-fields
// (":HiLmt", ":Status" ...), 46..77 the bits, 78..81 the bytes and 82..83 the words of the value.
//
// Aliases: a tag of kind 3 whose alias target is set, and whose target is not itself an alias, redirects
// its value, text, status, quality and write buffer to the target, one step only. Everything else (name,
// settings, flags, dependants, SetStatus) belongs to the alias itself.
//
// Indexed (array) tags reach the element that their index tags select; until the database binds them
// they have no element: reads give 0 or the empty text and stores do nothing.
//
// Texts are zero-terminated UTF-16 buffers owned by the tag (memory pool blocks). The getters never return
// null: a missing text reads as the empty text.
//
// Tags are used on the GUI thread only and take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/sorted_array.h"

namespace hmi {

class CProjectFile;
class CProjectFileWriter;
class CTagAlarm;            // hmi/tags/tag_alarm.h
struct CTagLevelLimits;      // hmi/tags/tag_alarm.h
struct CTagDeviationLimits;  // hmi/tags/tag_alarm.h
class CTagDatabase;         // hmi/tags/tag_database.h
class CAlarmGroup;          // the alarm subsystem's group of a tag
class CLogGroup;            // the data-log subsystem's group of a tag
struct CTagElementForm;     // below: how an indexed tag builds its element names

// ---------------------------------------------------------------------------------------------------
// Codes

// Kinds of tag.
inline constexpr int32_t kTagKindMemory = 0;  // with a non-empty address: a calculated tag
inline constexpr int32_t kTagKindLocal = 1;
inline constexpr int32_t kTagKindDevice = 2;
inline constexpr int32_t kTagKindAlias = 3;
inline constexpr int32_t kTagKindRemote = 4;

// Data types.
inline constexpr int32_t kTagTypeDigital = 0;
inline constexpr int32_t kTagTypeAnalog = 1;
inline constexpr int32_t kTagTypeText = 2;

// Status codes that the HMI itself stores (drivers store their own).
inline constexpr int32_t kTagStatusGood = 0;
inline constexpr int32_t kTagStatusNoValueYet = 1;    // device or calculated tag before its first value
inline constexpr int32_t kTagStatusRemoteWaiting = 3; // remote tag before its panel answers
inline constexpr int32_t kTagStatusUnavailable = 10;  // the device reports the point unavailable

// Field codes.
enum TagField : int32_t {
  kFieldValue = 0,
  kFieldLoLoLmt = 1,
  kFieldLoLmt = 2,
  kFieldHiLmt = 3,
  kFieldHiHiLmt = 4,
  kFieldMinLmtPercent = 5,
  kFieldMajLmtPercent = 6,
  kFieldTargetPercent = 7,
  kFieldMinLmt = 8,
  kFieldMajLmt = 9,
  kFieldTarget = 10,
  kFieldRoCLmt = 11,
  kFieldLogBand = 12,
  kFieldLoLo = 13,
  kFieldLoLoEnbl = 14,
  kFieldLo = 15,
  kFieldLoEnbl = 16,
  kFieldHi = 17,
  kFieldHiEnbl = 18,
  kFieldHiHi = 19,
  kFieldHiHiEnbl = 20,
  kFieldMinPercent = 21,
  kFieldMinEnblPercent = 22,
  kFieldMajPercent = 23,
  kFieldMajEnblPercent = 24,
  kFieldMin = 25,
  kFieldMinEnbl = 26,
  kFieldMaj = 27,
  kFieldMajEnbl = 28,
  kFieldRoC = 29,
  kFieldRoCEnbl = 30,
  kFieldLogEnbl = 31,
  kFieldFlags = 32,
  kFieldAlmVal = 33,
  kFieldAlmValDP = 34,
  kFieldAlmValDV = 35,
  kFieldAlmValRC = 36,
  kFieldAlmAck = 37,
  kFieldAlmAckDP = 38,
  kFieldAlmAckDV = 39,
  kFieldAlmAckRC = 40,
  kFieldAlmBand = 41,
  kFieldStatus = 42,
  kFieldLowLimit = 43,
  kFieldHighLimit = 44,
  kFieldRangeError = 45,
  kFieldFirstBit = 46,   // bit n: 46 + n, n = 0..31
  kFieldFirstByte = 78,  // byte n: 78 + n, n = 0..3 (byte 0 least significant)
  kFieldFirstWord = 82,  // word n: 82 + n, n = 0..1
  kFieldCodeCount = 84,
};

// Dependant kind codes.
inline constexpr int32_t kDependantIndexed = 8000;       // element <-> indexed tag
inline constexpr int32_t kDependantScriptFirst = 9000;   // line script slot = code - 9000
inline constexpr int32_t kDependantScriptLast = 9999;
inline constexpr int32_t kDependantLinkFirst = 10000;    // links and devices 10000..10004
inline constexpr int32_t kDependantAlias = 10001;        // an alias registered with its target
inline constexpr int32_t kDependantDeviceTrigger = 10003;
inline constexpr int32_t kDependantLinkLast = 10004;

// Entries and ids a dependant list grows by.
inline constexpr int32_t kDependantGrowth = 8;
// Values the value history keeps.
inline constexpr size_t kTagHistoryDepth = 10;

// Range limits of a tag without limits: the most negative and the largest finite double.
inline constexpr double kTagRangeLowDefault = -1.7976931348623157e308;
inline constexpr double kTagRangeHighDefault = 1.7976931348623157e308;

// ---------------------------------------------------------------------------------------------------
// Owned texts

struct TagTextDeleter {
  void operator()(char16_t* text) const noexcept;
};
// An owned, zero-terminated UTF-16 buffer from the memory pool; one pointer in size.
using TagText = std::unique_ptr<char16_t[], TagTextDeleter>;

// A buffer of `chars` code units, all zero (chars 0 gives a buffer of one zero).
TagText AllocTagText(size_t chars);
// A copy of `text` with its terminator; null for a null text.
TagText CopyTagText(const char16_t* text);
// A copy of the view with a terminator (an empty view gives the empty text, not null).
TagText CopyTagText(std::u16string_view text);

// ---------------------------------------------------------------------------------------------------
// Records hanging off a tag

// One kind of dependant and its ids. The change dispatch and panel animations read the fields directly.
struct CTagDependantEntry {
  std::unique_ptr<int32_t[]> ids;  // null while empty
  int32_t capacity = -1;           // ids allocated; -1 before the first id
  int32_t count = 0;               // ids in use
  int32_t kind = 0;                // kind code
  int32_t flag = 0;                // kept for the change dispatch; copied with the entry

  const int32_t* begin() const { return ids.get(); }
  const int32_t* end() const { return ids.get() + (ids ? count : 0); }
};

// Linear scaling between the raw device value and the engineering value.
// Engineering = raw * slope + offset; raw = engineering * inverseSlope + inverseOffset.
struct CTagScaling {
  double inverseOffset = 0.0;  // [0]
  double inverseSlope = 0.0;   // [1]
  double offset = 0.0;         // [2]
  double slope = 0.0;          // [3]
  double engLow = 0.0;         // [4] as the tag file gave it
  double rawLow = 0.0;         // [5]
  double engHigh = 0.0;        // [6]
  double rawHigh = 0.0;        // [7]
};

// The driver host's item record of a device tag, set into the tag when the scan lists are built. The
// driver host owns it; the tag only points to it.
struct CTagIoLink {
  int32_t enabled = 0;  // non-zero while the item is active
  int32_t deviceIndex = -1;
  int32_t itemIndex = -1;
  std::u16string deviceName;
  std::u16string item;
  std::u16string serverId;  // server identity (ProgID) of the device
  std::u16string address[2];
};

// Running totals of a tag file load: the published block and the driver host size themselves by them.
struct CTagReadTotals {
  int64_t publishedNameChars = 0;  // name lengths of the published tags, terminators included
  int64_t deviceTextChars = 0;     // text lengths of the device text tags
  int32_t deviceTextTags = 0;      // number of device text tags
};

// ---------------------------------------------------------------------------------------------------
// The tag

class CTag : public CSortableItem {
 public:
  // --- record, identity, status, aliases (tag.cpp)

  // A tag with the empty name and every default.
  CTag();
  // A tag named `name` (null: the empty name) with every default.
  explicit CTag(const char16_t* name);
  explicit CTag(std::u16string_view name);
  ~CTag() override;
  CTag(const CTag&) = delete;
  CTag& operator=(const CTag&) = delete;

  // Identity for the sorted table: the same object only.
  bool IsEqual(const CSortableItem& other) const override;
  // The names compared without regard to case (CompareNoCase); true when this name sorts first.
  bool IsLess(const CSortableItem& other) const override;

  // Every field to its default (texts and records stay as they are; the constructors call it on a fresh
  // tag).
  void InitDefaults();
  // Clamps the kind to 0..4, the data type to 0..2 and the retentive flag to 0..1.
  void NormaliseKinds();

  const char16_t* GetName() const;
  void SetName(const char16_t* name);
  const char16_t* GetDescription() const;
  void SetDescription(const char16_t* text);
  const char16_t* GetAlarmGroupName() const;
  void SetAlarmGroupName(const char16_t* name);  // null clears it
  const char16_t* GetLogGroupName() const;
  void SetLogGroupName(const char16_t* name);  // null clears it
  const char16_t* GetAddress() const;
  void SetAddress(const char16_t* text);
  const char16_t* GetDeviceAddress() const;
  void SetDeviceAddress(const char16_t* text);
  int32_t GetStringLength() const { return textLength_; }

  int32_t GetId() const { return id_; }
  void SetId(int32_t id) { id_ = id; }
  int32_t GetKind() const { return kind_; }
  void SetKind(int32_t kind) { kind_ = kind; }
  int32_t GetDataType() const { return dataType_; }
  void SetDataType(int32_t type) { dataType_ = type; }
  bool IsRetentive() const { return retentive_ != 0; }
  void SetRetentive(bool on) { retentive_ = on ? 1 : 0; }
  // A memory tag with a non-empty address: its address is an expression.
  bool IsCalculated() const;

  // Status: 0 good. GetStatus follows a redirecting alias; SetStatus and ClearStatus do not.
  int32_t GetStatus() const;
  void SetStatus(int32_t status) { status_ = status; }
  void ClearStatus() { status_ = kTagStatusGood; }
  // 1 when the status is 0, else 0. *qualityCode (when given): 1 for status 0, 0 for status 1, the status
  // itself otherwise. A redirecting alias answers for its target.
  uint16_t GetQuality(int32_t* qualityCode = nullptr) const;

  // Read-only: SetValue refuses the value (code 0) and SetText the text; sub-fields are still written.
  bool IsReadOnly() const { return readOnly_ != 0; }
  int32_t SetReadOnly();    // sets the flag, returns the previous value
  int32_t ClearReadOnly();  // clears it, returns the previous value
  void SetReadOnlyFlag(int32_t value) { readOnly_ = value; }

  bool KeepsWrittenValue() const { return keepsWrittenValue_ != 0; }
  bool IsInteger() const { return integer_ != 0; }
  bool IsIndexed() const { return indexed_ != 0; }
  bool IsTwoDimensional() const { return twoDimensional_ != 0; }
  bool IsPublished() const { return published_ != 0; }
  bool IsScriptObject() const { return scriptObject_ != 0; }
  void SetKeepsWrittenValue(bool on) { keepsWrittenValue_ = on ? 1 : 0; }
  void SetInteger(bool on) { integer_ = on ? 1 : 0; }
  void SetIndexed(bool on) { indexed_ = on ? 1 : 0; }
  void SetTwoDimensional(bool on) { twoDimensional_ = on ? 1 : 0; }
  void SetPublished(bool on) { published_ = on ? 1 : 0; }
  void SetScriptObject(bool on) { scriptObject_ = on ? 1 : 0; }

  int32_t GetLogMark() const { return logMark_; }
  void SetLogMark(int32_t mark) { logMark_ = mark; }
  int32_t GetLogIndex() const { return logIndex_; }
  void SetLogIndex(int32_t index) { logIndex_ = index; }
  int32_t GetRetentiveSlot() const { return retentiveSlot_; }
  void SetRetentiveSlot(int32_t slot) { retentiveSlot_ = slot; }
  // The device's raw form of the value last stored from a device (before its raw conversion).
  double GetRawValue() const { return rawValue_; }
  void SetRawValue(double raw) { rawValue_ = raw; }

  // Range limits (":LowLimit", ":HighLimit") and the range error flag (":RangeError").
  bool IsInRange(double value) const { return lowLimit_ <= value && value <= highLimit_; }
  double GetLowLimit() const { return lowLimit_; }
  double GetHighLimit() const { return highLimit_; }
  void SetRangeLimits(double low, double high) { lowLimit_ = low; highLimit_ = high; }
  bool HasRangeError() const { return rangeError_ != 0; }

  // Settings that the tag file, the alarm and logging subsystems and the raw conversions use.
  uint32_t GetAlarmFlags() const { return alarmFlags_; }
  void SetAlarmFlags(uint32_t flags) { alarmFlags_ = flags; }  // no records are created
  int32_t GetAlarmOption() const { return alarmOption_; }
  void SetAlarmOption(int32_t option) { alarmOption_ = option; }
  int32_t GetConversionKind() const { return conversionKind_; }
  void SetConversionKind(int32_t kind) { conversionKind_ = kind; }
  CTagScaling* GetScaling() const { return scaling_.get(); }
  void SetScaling(std::unique_ptr<CTagScaling> scaling) { scaling_ = std::move(scaling); }
  double GetLogDeadband() const { return logDeadband_; }
  void SetLogDeadband(double band) { logDeadband_ = band; }
  double GetLastLoggedValue() const { return lastLoggedValue_; }
  void SetLastLoggedValue(double value) { lastLoggedValue_ = value; }
  int32_t GetLogEnabled() const { return logEnabled_; }
  void SetLogEnabled(int32_t on) { logEnabled_ = on; }
  double GetInitialValue() const { return initialValue_; }
  void SetInitialValue(double value) { initialValue_ = value; }
  double GetLastShownValue() const { return lastShownValue_; }
  void SetLastShownValue(double value) { lastShownValue_ = value; }
  CAlarmGroup* GetAlarmGroup() const { return alarmGroup_; }
  void SetAlarmGroup(CAlarmGroup* group) { alarmGroup_ = group; }
  CLogGroup* GetLogGroup() const { return logGroup_; }
  void SetLogGroup(CLogGroup* group) { logGroup_ = group; }

  // Set while the tag sits in the changed-tags queue.
  bool IsQueued() const { return queued_ != 0; }
  void SetQueued(bool on) { queued_ = on ? 1 : 0; }

  // I/O link (owned by the driver host).
  CTagIoLink* GetIoLink() const { return ioLink_; }
  void SetIoLink(CTagIoLink* link) { ioLink_ = link; }
  bool HasActiveIoLink() const { return ioLink_ != nullptr && ioLink_->enabled != 0; }
  int32_t GetIoDeviceIndex() const { return ioLink_ ? ioLink_->deviceIndex : -1; }
  int32_t GetIoItemIndex() const { return ioLink_ ? ioLink_->itemIndex : -1; }
  // The link's second address text when `second` is set, else the first; the empty text without a link.
  const char16_t* GetIoAddress(bool second) const;

  // Text value: the element's text of an indexed tag, the target's text of a redirecting alias, else the
  // text value; the empty text when there is none.
  const char16_t* GetText() const;
  // Stores `text` into a text tag (data type 2) that is not read-only; a redirecting alias passes the call
  // on. With `resize` and a `length` other than the text length, the text length becomes `length` and the
  // text value and write buffer are replaced by empty buffers of length + 1 characters. The first
  // text-length characters of `text` are then copied, so a longer text is cut. Returns false when the
  // store was refused (wrong data type, read-only, negative length).
  bool SetText(const char16_t* text, bool resize = false, int32_t length = 0);
  // The staging copy of a text being written to a device (follows the alias target); the empty text when
  // there is none.
  const char16_t* GetWriteBuffer() const;
  // Copies `text` into the write buffer as SetText copies into the text value. Returns the buffer (null
  // when there is none) and, in *length, the text length.
  const char16_t* SetWriteBuffer(const char16_t* text, int32_t* length = nullptr);
  // 16-bit CRC of a text (register 0xFFFF, each code unit XORed in whole, polynomial 0xA001 reflected);
  // 0xFFFF for the empty or null text.
  static uint16_t GetTextCrc(const char16_t* text);

  // Aliases.
  CTag* GetAliasTarget() const { return aliasTarget_; }
  int32_t GetAliasTargetIndex() const { return aliasTargetId_; }
  int32_t GetAliasOwnId() const { return aliasOwnId_; }
  // Links this alias to `target` when this tag is kind 3 and has the target's data type: unregisters
  // (10001, previous own id) from a previous target, stores the target and both ids, and registers
  // (10001, ownId) with the new target. Returns false when nothing happened.
  bool LinkAlias(CTag* target, int32_t ownId, int32_t targetId);
  // The target this tag redirects to (kind 3, target set, target not kind 3), or null.
  CTag* GetRedirectTarget() const;

  // Indexed tags: fields set when the database binds them.
  CTag* const* GetIndexTags() const { return indexTags_.get(); }
  CTagDatabase* GetTagDatabase() const { return tagDatabase_; }
  int32_t GetFirstElementId() const { return firstElementId_; }
  int32_t GetLastElementId() const { return lastElementId_; }
  int32_t GetFirstDimensionSize() const { return firstDimension_; }
  int32_t GetSecondDimensionSize() const { return secondDimension_; }
  // The element names as a printf-like text ("Level[%02d]", a '%' of the name written "%%"); for
  // display only: element names are built from the parts, never by formatting this text.
  const char16_t* GetElementNamePattern() const;
  // The element tag selected now; null while the tag is unbound or no element is selected.
  CTag* ResolveIndexed() const;
  // Parses the name's index group (the first bracket pair whose content is symbolic) into the index
  // tags and the two-dimensional flag, looking the index tags up in the database the tag is bound to.
  // *open and *close (when given) receive the group's '[' and ']'. 1 when the name has an index group
  // and every symbolic part of a two-dimensional index names an existing tag; 0 otherwise.
  int32_t SetupIndexed(size_t* open = nullptr, size_t* close = nullptr);
  // Binds the tag to its element range in `database` once every tag has its id: the index tags, the
  // first and last element ids, the dimension sizes and the element names, and links the elements and
  // this tag both ways under dependant kind 8000. Only tags with the indexed flag are bound.
  void BindIndexed(CTagDatabase* database);
  // The index texts of a name with a member part ("Pump[Sel].Cfg[K]": "Sel", "", "K"): false for a name
  // without one.
  struct MemberReference {
    std::u16string first;
    std::u16string second;  // empty for one dimension
    std::u16string member;  // empty when the member part has no index
    bool memberIsNumber = true;
  };
  bool SplitMemberReference(MemberReference* out) const;

  // --- dependants and value history (tag_dependants.cpp)

  // Registers `id` under `kind`; an id already registered under that kind is kept once.
  void AddDependant(int32_t kind, int32_t id);
  // Removes every occurrence of `id` under `kind`; the entry goes when its last id goes.
  void RemoveDependant(int32_t kind, int32_t id);
  // Removes the entry of `kind`; later entries move down and keep their order.
  void RemoveDependantKind(int32_t kind);
  // The entries in use: GetDependants()[0 .. GetDependantCount() - 1].
  const CTagDependantEntry* GetDependants() const;
  int32_t GetDependantCount() const { return dependantCount_; }
  int32_t GetDependantCapacity() const { return dependantCapacity_; }
  // The entry of `kind`, or null.
  const CTagDependantEntry* FindDependantEntry(int32_t kind) const;

  // The value a panel's slider drag started from (0.0 until one is kept).
  void SetDragStartValue(double value) { dragStartValue_ = value; }
  double GetDragStartValue() const { return dragStartValue_; }

  // Turns the value history on (it is never turned off).
  void EnableHistory() { historyEnabled_ = 1; }
  bool IsHistoryEnabled() const { return historyEnabled_ != 0; }
  // The time in seconds under which the next value is recorded.
  void SetHistoryKey(int64_t seconds) { historyKey_ = seconds; }
  int64_t GetHistoryKey() const { return historyKey_; }
  // Records `value` ("%g") under the low 32 bits of the history key when the history is enabled; the
  // oldest of 10 values goes. SetValue calls it for every stored change of the value.
  void RecordHistoryValue(double value);
  // The value recorded under the key `keyText` (decimal seconds); the newest value when that key was not
  // recorded; with nothing recorded, the initial value, which is then recorded under that key.
  std::u16string GetHistoryValue(const char16_t* keyText);
  // Number of values the history holds now.
  size_t GetHistoryCount() const { return historyKeys_.size(); }

  // --- sub-fields by field code (tag_fields.cpp)

  // The value (code 0) or the sub-field `fieldCode`; 0 for unknown codes.
  double GetValue(int32_t fieldCode = kFieldValue) const;
  // Stores into the value or a sub-field. Returns true when the tag changed (the caller queues it).
  bool SetValue(double value, int32_t fieldCode = kFieldValue);
  // The value as text ("%.15g", "1"/"0" for digital, the text of a text tag), optionally after "name: ".
  std::u16string FormatValue(int32_t fieldCode, bool withName) const;
  // "type,value,status" as the panel network sends it.
  std::u16string FormatNetworkValue(int32_t fieldCode) const;

  // --- alarm-state records and limits (tag_alarm.cpp)

  // The record of alarm class 0..4 (limited to 0..5; 5 gives null), or null.
  CTagAlarm* GetAlarmRecord(int32_t alarmClass) const;
  // The bit-alarm record of `bit` (class 5, 0 <= bit < 32), or null.
  CTagAlarm* GetBitAlarmRecord(int32_t alarmClass, int32_t bit) const;
  // The limit of field code 1..11; 0 when its record is missing or for other codes.
  double GetAlarmLimitValue(int32_t fieldCode) const;
  // Stores the limit of field code 1..11 when its record exists (does not create it).
  void SetAlarmLimitValue(int32_t fieldCode, double value);
  // The limit of one level of one alarm class; 0 for other pairs or a missing record.
  double GetAlarmField(int32_t level, int32_t alarmClass) const;
  // Creates the records and limit records that the alarm flags need.
  void EnsureAlarmRecords();
  // The word alarm record (class 4), made when the tag has none.
  CTagAlarm* EnsureWordAlarmRecord();
  // The table of 32 bit alarm records (all empty), made when the tag has none.
  void EnsureBitAlarmTable();
  bool HasBitAlarmTable() const { return bitAlarms_ != nullptr; }
  // The record of `bit` (0..31) in the bit alarm table (made with the table when missing); null, with only
  // the table made, for a bit outside 0..31.
  CTagAlarm* EnsureBitAlarmRecord(int32_t bit);
  CTagLevelLimits* GetLevelLimits() const { return levelLimits_.get(); }
  CTagDeviationLimits* GetDeviationLimits() const { return deviationLimits_.get(); }
  int32_t GetAnalogAlarmCount() const { return analogAlarmCount_; }
  // True when the tag has a word alarm record or the table of bit alarm records.
  bool HasWordOrBitAlarms() const { return discreteAlarm_ != nullptr || bitAlarms_ != nullptr; }
  // The tick (milliseconds since the tick thread started) of the last rate-of-change check; 0 at creation.
  int32_t GetRateCheckTime() const { return rateCheckTime_; }
  void SetRateCheckTime(int32_t ms) { rateCheckTime_ = ms; }

  // --- tag file record (tag_file_record.cpp)

  // Reads one record into this tag. `textFormat` chooses the form of the description and the text value
  // (0 ordinary string, 1 byte-counted string); `ioSimulated` keeps device tags from starting with status
  // 1; `totals` (may be null) accumulates the load's running totals.
  void Read(CProjectFile& file, int32_t textFormat, bool ioSimulated, CTagReadTotals* totals = nullptr);
  // Writes one record (version 301).
  void Write(CProjectFileWriter& writer);
  // Derives the scaling coefficients from the four values the tag file gave.
  void ComputeScaling();
  // Reads one record as Read does and says whether it is sound: false, with *error filled (when given),
  // for a text format other than 0 or 1 (nothing is read), a record that runs past the end of the file
  // or meets a damaged item, and a text length outside 0..kMaxTagTextLength. A refused record adds
  // nothing to the totals. The loader calls this one to stop on a bad file with a clear message.
  bool ReadRecord(CProjectFile& file, int32_t textFormat, bool ioSimulated, CTagReadTotals* totals,
                  struct CTagRecordError* error);

 private:
  // --- record (tag.cpp)

  // Replaces the text value and the write buffer by empty buffers of `length` + 1 characters and sets
  // the text length.
  void AllocateTextBuffers(int32_t length);
  // Copies at most the text length of characters of `text` into `buffer` and terminates it there.
  void CopyIntoTextBuffer(char16_t* buffer, const char16_t* text) const;

  // Fields, in record order.
  std::unique_ptr<std::unique_ptr<CTagAlarm>[]> bitAlarms_;  // 32 records (class 5), each may be null
  std::unique_ptr<CTagAlarm> discreteAlarm_;                 // class 4
  std::unique_ptr<CTagAlarm[]> analogAlarms_;                // classes 0..3; length analogAlarmCount_
  double value_ = 0.0;
  double logDeadband_ = 0.0;
  double initialValue_ = 0.0;
  std::unique_ptr<CTagScaling> scaling_;
  uint32_t alarmFlags_ = 0;
  TagText alarmGroupName_;
  int32_t alarmOption_ = 0;
  TagText description_;
  int32_t conversionKind_ = 0;
  int32_t dependantCount_ = 0;
  int32_t dependantCapacity_ = 0;
  int32_t queued_ = 0;
  double lastLoggedValue_ = 0.0;
  int32_t logEnabled_ = 0;
  TagText logGroupName_;
  CAlarmGroup* alarmGroup_ = nullptr;
  std::unique_ptr<CTagDependantEntry[]> dependants_;
  CLogGroup* logGroup_ = nullptr;
  int32_t kind_ = 0;
  int32_t dataType_ = 0;
  int32_t retentive_ = 0;
  double lastShownValue_ = 0.0;
  TagText name_;
  int32_t id_ = -1;
  CTagIoLink* ioLink_ = nullptr;
  int32_t firstDimension_ = 0;
  int32_t secondDimension_ = 0;
  CTag* aliasTarget_ = nullptr;
  int32_t aliasOwnId_ = -1;
  int32_t aliasTargetId_ = -1;
  std::unique_ptr<CTagLevelLimits> levelLimits_;
  std::unique_ptr<CTagDeviationLimits> deviationLimits_;
  double lowLimit_ = kTagRangeLowDefault;
  double highLimit_ = kTagRangeHighDefault;
  int32_t logMark_ = 1;
  int32_t readOnly_ = 0;
  int32_t keepsWrittenValue_ = 0;
  int32_t integer_ = 0;
  int32_t indexed_ = 0;
  int32_t twoDimensional_ = 0;
  int32_t published_ = 1;
  int32_t scriptObject_ = 0;
  int32_t analogAlarmCount_ = 0;
  int32_t rateCheckTime_ = 0;
  TagText writeBuffer_;  // capacity textLength_ + 1
  TagText textValue_;    // capacity textLength_ + 1
  int32_t status_ = 0;
  int32_t logIndex_ = -1;
  int32_t textLength_ = 0;
  int32_t retentiveSlot_ = -1;
  double rawValue_ = 0.0;
  std::unique_ptr<CTag*[]> indexTags_;  // 1 to 3: first index, second index, member index
  int32_t firstElementId_ = 0;
  int32_t lastElementId_ = 0;
  CTagDatabase* tagDatabase_ = nullptr;
  TagText elementNamePattern_;
  std::unique_ptr<CTagElementForm> elementForm_;  // how element names are built; null while unbound
  TagText address_;
  TagText deviceAddress_;
  int32_t rangeError_ = 0;
  std::map<uint32_t, std::u16string> history_;  // time key -> value text
  std::vector<uint32_t> historyKeys_;           // oldest first
  int32_t historyEnabled_ = 0;
  int64_t historyKey_ = 0;
  double dragStartValue_ = 0.0;
};

// --- sub-fields by field code (tag_fields.cpp)

// Codes that read as 0 or 1: every code >= 46 and 14, 16, ..., 30, 31.
bool IsBooleanField(int32_t fieldCode);
// Codes the operator's value entry does not offer: 13, 15, ..., 29, 32..42, 45.
bool IsDisplayOnlyField(int32_t fieldCode);

// --- indexed tags (tag_indexed.cpp)

// The parts an indexed tag builds its element names from: base + first index (zero-padded to
// firstWidth) [+ ',' + second index (secondWidth)] + middle [+ member index (firstWidth) + ']'].
struct CTagElementForm {
  std::u16string base;    // the name up to and including the index group's '['
  std::u16string middle;  // from the group's ']' to the member index's '[' (or to the end of the name)
  size_t firstWidth = 1;
  size_t secondWidth = 1;
  bool hasMemberIndex = false;
  // Numeric parts (-1: symbolic): the two parts of a two-dimensional index and the member index.
  int64_t firstNumber = -1;
  int64_t secondNumber = -1;
  int64_t memberNumber = 0;
  bool memberSymbolic = false;
  mutable std::u16string name;  // the buffer the wanted element name is built in
};

// True when `text` has a '[' and the ']' that closes it at depth 1 (in *open and *close), and the
// brackets of the whole text balance.
bool FindIndexBrackets(std::u16string_view text, size_t* open, size_t* close);
// The first position of `character` outside any brackets, or npos.
size_t FindAtBracketDepth0(std::u16string_view text, char16_t character);
// True when a character other than a decimal digit, ',' or a blank lies in the text.
bool IsSymbolicIndex(std::u16string_view text);
// The name with every '.' that has an unclosed '[' before it replaced by '_'.
std::u16string MaskDotsInBrackets(std::u16string_view name);

// --- tag file record (tag_file_record.cpp)

// The longest text a text tag may declare in a tag file, in characters.
inline constexpr int32_t kMaxTagTextLength = 65535;

// Why a tag file record was refused: the field, the value met there (as text) and the reason (a text id).
struct CTagRecordError {
  std::u16string field;
  std::u16string value;
  uint32_t reasonId = 0;
};

// The message of a refused record, naming the file, the record (0-based), the field and the value
// (texts 7230..7234; built-in English when the text library is not loaded).
std::u16string FormatTagRecordError(std::u16string_view fileName, int64_t record, const CTagRecordError& error);
// The message of a damaged item before the first record (the file's head), naming the file, the line
// (counted from 1), the field and the value (text 7235 with the reasons of 7231..7234).
std::u16string FormatTagFileLineError(std::u16string_view fileName, int64_t line,
                                      const CTagRecordError& error);

// Totals of every tag file record read in this process (published name lengths, device text lengths and
// device text tags); the driver host reads the device text totals when it sets up a driver.
CTagReadTotals GetProcessTagReadTotals();
void ResetProcessTagReadTotals();

}  // namespace hmi
