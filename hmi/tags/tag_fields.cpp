// The tag's value and sub-fields by field code: reading, storing, and the two text forms of the value.
#include <cstdio>
#include <string>

#include "hmi/base/numeric.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"

namespace hmi {

namespace {

// Text of the bad-quality mark appended to a named value.
constexpr uint32_t kTextBadQualityMark = 20194;

// First value above the signed 32-bit range; SetValue takes a stored value from here up as
// unsigned.
constexpr double kTwoPow31 = 2147483648.0;

// Conversion kind that holds an unsigned 32-bit integer.
constexpr int32_t kConversionUnsigned32 = 6;

// Field code `code` of a pattern of 78..83: the byte or word, shifted down arithmetically, so that byte 3
// and word 1 read negative when bit 31 is set.
double PartOfPattern(uint32_t pattern, int32_t code) {
  const bool isByte = code < kFieldFirstWord;
  const int shift = isByte ? 8 * (code - kFieldFirstByte) : 16 * (code - kFieldFirstWord);
  const uint32_t mask = (isByte ? 0xFFu : 0xFFFFu) << shift;
  // The cast to signed comes before the shift, so only the part holding bit 31 can turn negative:
  // with all bits set, code 81 gives -1 but code 80 gives 255.
  return static_cast<double>(static_cast<int32_t>(pattern & mask) >> shift);
}

// The first alarm flag bit that the even codes 14..30 switch: bit (code - 14) / 2.
bool IsAlarmEnableCode(int32_t code) {
  return code >= kFieldLoLoEnbl && code <= kFieldRoCEnbl && (code - kFieldLoLoEnbl) % 2 == 0;
}

// The alarm class and state that the display-only codes 13..29 (odd) ask about.
struct AlarmQuery {
  int32_t alarmClass;
  int32_t level;
};
// Expects an odd code of 13..29. GetValue handles the even enable codes first, so only the
// rate-of-change code reaches the default.
AlarmQuery AlarmQueryOf(int32_t code) {
  switch (code) {
    case kFieldLoLo: return {kAlarmClassLevel, -2};
    case kFieldLo: return {kAlarmClassLevel, -1};
    case kFieldHi: return {kAlarmClassLevel, 1};
    case kFieldHiHi: return {kAlarmClassLevel, 2};
    case kFieldMinPercent: return {kAlarmClassDeviationPercent, 1};
    case kFieldMajPercent: return {kAlarmClassDeviationPercent, 2};
    case kFieldMin: return {kAlarmClassDeviationValue, 1};
    case kFieldMaj: return {kAlarmClassDeviationValue, 2};
    default: return {kAlarmClassRateOfChange, 1};  // kFieldRoC
  }
}

// The alarm class whose state (33..36) or acknowledged level (37..40) a code reads.
int32_t AlarmClassOfStateCode(int32_t code) {
  // Both groups list the classes in the same order, so the remainder is enough: (38 - 33) % 4 = 1
  // is the percent deviation.
  switch ((code - kFieldAlmVal) % 4) {
    case 0: return kAlarmClassLevel;             // AlmVal, AlmAck
    case 1: return kAlarmClassDeviationPercent;  // ...DP
    case 2: return kAlarmClassDeviationValue;    // ...DV
    default: return kAlarmClassRateOfChange;     // ...RC
  }
}

// Going through unsigned char keeps a byte above 127 from being sign-extended into another
// character.
void AppendAscii(std::u16string& out, const char* text) {
  for (; *text != '\0'; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}

void AppendNumber(std::u16string& out, double value) {
  char buffer[64];
  // Fifteen significant digits hide the binary rounding, so 0.1 prints as 0.1.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  AppendAscii(out, buffer);
}

// Blanks and commas of a text value would split the line of a network or list reply: they are sent as
// the characters 1 and 2.
void EncodeSeparators(std::u16string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == u' ') text[i] = u'\x01';
    else if (text[i] == u',') text[i] = u'\x02';
  }
}

}  // namespace

bool IsBooleanField(int32_t fieldCode) {
  if (fieldCode >= kFieldFirstBit) return true;
  return IsAlarmEnableCode(fieldCode) || fieldCode == kFieldLogEnbl;
}

// SetValue does not consult this: it still stores the alarm flags, the level deadband and the
// range error.
bool IsDisplayOnlyField(int32_t fieldCode) {
  if (fieldCode >= kFieldLoLo && fieldCode <= kFieldRoC && (fieldCode - kFieldLoLo) % 2 == 0) return true;
  return (fieldCode >= kFieldFlags && fieldCode <= kFieldStatus) || fieldCode == kFieldRangeError;
}

// An indexed or redirected tag hands on the whole request, whatever the code; only otherwise do
// its own fields count. Unknown codes and alarm fields without a record read 0.
double CTag::GetValue(int32_t fieldCode) const {
  if (IsIndexed()) {
    const CTag* element = ResolveIndexed();
    // A tag resolving to itself would recurse without end, so it reads 0 like an unresolved one.
    return element != nullptr && element != this ? element->GetValue(fieldCode) : 0.0;
  }
  if (const CTag* target = GetRedirectTarget()) return target->GetValue(fieldCode);

  if (fieldCode == kFieldValue) {
    // A text has no number of its own, so its CRC stands in and normally changes when the text
    // does.
    if (dataType_ == kTagTypeText) return static_cast<double>(GetTextCrc(GetText()));
    return value_;
  }
  if (fieldCode >= kFieldFirstBit && fieldCode < kFieldFirstByte) {
    return IntegerPatternBit(value_, static_cast<uint32_t>(fieldCode - kFieldFirstBit)) != 0 ? 1.0 : 0.0;
  }
  if (fieldCode >= kFieldFirstByte && fieldCode < kFieldCodeCount) {
    return PartOfPattern(IntegerPattern(value_), fieldCode);
  }
  if (fieldCode >= kFieldLoLoLmt && fieldCode <= kFieldRoCLmt) return GetAlarmLimitValue(fieldCode);
  // Must come before the next range test, which spans 13..29 and would also catch the even codes.
  // Code 18 reads bit (18 - 14) / 2 = 2.
  if (IsAlarmEnableCode(fieldCode)) {
    return (alarmFlags_ >> ((fieldCode - kFieldLoLoEnbl) / 2)) & 1u ? 1.0 : 0.0;
  }
  if (fieldCode >= kFieldLoLo && fieldCode <= kFieldRoC) {  // the odd codes 13..29
    const AlarmQuery query = AlarmQueryOf(fieldCode);
    const CTagAlarm* record = GetAlarmRecord(query.alarmClass);
    return record != nullptr && record->IsUnacknowledgedAt(query.level) ? 1.0 : 0.0;
  }
  if (fieldCode >= kFieldAlmVal && fieldCode <= kFieldAlmAckRC) {
    const CTagAlarm* record = GetAlarmRecord(AlarmClassOfStateCode(fieldCode));
    if (record == nullptr) return 0.0;
    return static_cast<double>(fieldCode <= kFieldAlmValRC ? record->GetState() : record->GetAckLevel());
  }
  switch (fieldCode) {
    case kFieldLogBand: return logDeadband_;
    case kFieldLogEnbl: return logEnabled_ != 0 ? 1.0 : 0.0;
    case kFieldFlags: return static_cast<double>(alarmFlags_);
    case kFieldAlmBand: {
      const CTagAlarm* record = GetAlarmRecord(kAlarmClassLevel);
      return record != nullptr ? record->GetDeadband() : 0.0;
    }
    case kFieldStatus: return static_cast<double>(status_);
    case kFieldLowLimit: return lowLimit_;
    case kFieldHighLimit: return highLimit_;
    case kFieldRangeError: return rangeError_ != 0 ? 1.0 : 0.0;
    default: return 0.0;
  }
}

// Returns whether the store counts as a change. Redirection comes first, so the read-only flag,
// integer conversion and limits that apply are those of the tag finally written.
bool CTag::SetValue(double value, int32_t fieldCode) {
  if (IsIndexed()) {
    CTag* element = ResolveIndexed();
    return element != nullptr && element != this && element->SetValue(value, fieldCode);
  }
  if (CTag* target = GetRedirectTarget()) return target->SetValue(value, fieldCode);

  // The read-only flag guards the value, and so also its bits, bytes and words.
  if (IsReadOnly() && (fieldCode == kFieldValue || (fieldCode >= kFieldFirstBit && fieldCode < kFieldCodeCount))) {
    return false;
  }

  // Applies to each code, not just the value: an integer tag stores a log deadband of 2.7 as 2. A
  // write of 5e9 becomes 2147483647, or 4294967295 with the unsigned kind.
  if (IsInteger()) {
    value = conversionKind_ == kConversionUnsigned32 ? static_cast<double>(SaturateToUInt32(value))
                                                     : static_cast<double>(SaturateToInt32(value));
  }

  if (fieldCode == kFieldValue) {
    // Comes before the range test, so writing the current value again leaves an earlier range
    // error standing and adds no history.
    if (value == value_) return false;
    // A refused value leaves value_ as it was. NaN equals nothing, so it passes the test above and
    // is refused here.
    if (!IsInRange(value)) {
      rangeError_ = 1;
      return false;
    }
    rangeError_ = 0;
    value_ = value;
    if (IsHistoryEnabled()) RecordHistoryValue(value);
    return true;
  }

  // Rebuilds the value from its 32-bit pattern, with no range test and no history record.
  if (fieldCode >= kFieldFirstBit && fieldCode < kFieldCodeCount) {
    const uint32_t old = IntegerPattern(value_);
    uint32_t updated;
    if (fieldCode < kFieldFirstByte) {
      const uint32_t bit = 1u << (fieldCode - kFieldFirstBit);
      // Zero, negative values and NaN clear the bit. 0.5 sets it, except on an integer tag, where
      // it has already been truncated to 0.
      updated = value > 0 ? (old | bit) : (old & ~bit);
    } else {
      const bool isByte = fieldCode < kFieldFirstWord;
      const int shift = isByte ? 8 * (fieldCode - kFieldFirstByte) : 16 * (fieldCode - kFieldFirstWord);
      const uint32_t mask = (isByte ? 0xFFu : 0xFFFFu) << shift;
      // Saturated first, masked afterwards: 18 written to byte 1 of 255 gives 0x1200, merged into
      // 0x12FF = 4863.
      const uint32_t part = (static_cast<uint32_t>(SaturateToInt32(value)) << shift) & mask;
      updated = (old & ~mask) | part;
    }
    // Compares patterns, not values, so 3.9 keeps its fraction when its bit 0 is set again.
    if (updated == old) return false;
    // An unsigned tag, or a value that was already above the signed range, keeps the unsigned reading.
    const bool unsignedForm = (IsInteger() && conversionKind_ == kConversionUnsigned32) || value_ >= kTwoPow31;
    value_ = unsignedForm ? static_cast<double>(updated) : static_cast<double>(static_cast<int32_t>(updated));
    return true;
  }

  if (fieldCode >= kFieldLoLoLmt && fieldCode <= kFieldRoCLmt) {
    double* limit;
    if (fieldCode <= kFieldHiHiLmt) {
      // The new record starts zeroed and stays even when the answer is false, as after writing 0.
      if (!levelLimits_) levelLimits_ = std::make_unique<CTagLevelLimits>();
      limit = LevelLimitField(levelLimits_.get(), fieldCode);
    } else {
      if (!deviationLimits_) deviationLimits_ = std::make_unique<CTagDeviationLimits>();
      limit = DeviationLimitField(deviationLimits_.get(), fieldCode);
    }
    if (*limit == value) return false;
    *limit = value;
    return true;
  }

  if (IsAlarmEnableCode(fieldCode)) {
    const uint32_t bit = 1u << ((fieldCode - kFieldLoLoEnbl) / 2);
    // Truncated before the test, so 0.5 switches off and -7 switches on.
    const bool on = SaturateToInt32(value) != 0;
    if (on == ((alarmFlags_ & bit) != 0)) return false;
    alarmFlags_ = on ? (alarmFlags_ | bit) : (alarmFlags_ & ~bit);
    EnsureAlarmRecords();
    return true;
  }

  switch (fieldCode) {
    case kFieldLogBand:
      if (logDeadband_ == value) return false;
      logDeadband_ = value;
      return true;
    case kFieldLogEnbl:
      // Compares the stored number, not on or off: 7 written over 1 is a change, though both read
      // as 1.
      if (static_cast<double>(logEnabled_) == value) return false;
      logEnabled_ = SaturateToInt32(value);
      return true;
    case kFieldFlags: {
      const uint32_t flags = static_cast<uint32_t>(SaturateToInt32(value));
      if (flags == alarmFlags_) return false;
      alarmFlags_ = flags;
      EnsureAlarmRecords();
      return true;
    }
    case kFieldAlmBand: {
      // Unlike the limits above, a missing record is not created here.
      CTagAlarm* record = GetAlarmRecord(kAlarmClassLevel);
      if (record == nullptr || record->GetDeadband() == value) return false;
      record->SetDeadband(value);
      return true;
    }
    case kFieldLowLimit:
      // The negated comparison refuses NaN too. Equal limits are allowed, and the current value is
      // not tested against the new range.
      if (!(value <= highLimit_)) return false;
      lowLimit_ = value;
      return true;
    case kFieldHighLimit:
      if (!(value >= lowLimit_)) return false;
      highLimit_ = value;
      return true;
    case kFieldRangeError:
      rangeError_ = value != 0 ? 1 : 0;
      return false;
    default:  // display-only codes and codes outside the table
      return false;
  }
}

std::u16string CTag::FormatValue(int32_t fieldCode, bool withName) const {
  std::u16string out;
  if (withName) {
    out = GetName();
    out += u": ";
  }
  // A sub-field is a number whatever the tag's type; only the value itself has a digital or text
  // form.
  if (fieldCode != kFieldValue || dataType_ == kTagTypeAnalog) {
    AppendNumber(out, GetValue(fieldCode));
  } else if (dataType_ == kTagTypeDigital) {
    out += GetValue(kFieldValue) != 0 ? u"1" : u"0";
  } else {
    const size_t from = out.size();
    out += GetText();
    // The named form keeps its blanks and commas.
    if (!withName) EncodeSeparators(out, from);
  }
  if (withName && GetQuality() == 0) out += CStringTable::Get(kTextBadQualityMark);
  return out;
}

std::u16string CTag::FormatNetworkValue(int32_t fieldCode) const {
  // Sub-fields go out as type 1, even those of a text tag, because their value part is a number.
  const int32_t type = fieldCode != kFieldValue ? 1 : dataType_;
  std::u16string out;
  char number[16];
  std::snprintf(number, sizeof number, "%d,", static_cast<int>(type));
  AppendAscii(out, number);
  out += FormatValue(fieldCode, false);
  std::snprintf(number, sizeof number, ",%d", static_cast<int>(GetStatus()));
  AppendAscii(out, number);
  return out;
}

}  // namespace hmi
