// One record of the tag file (Tags.txt / Tags.bin): reading it into a tag with its version gates, the work
// done right after (flags folded out of the kind and data type, alarm records, scaling coefficients,
// initial status, the running totals), and writing it back.
//
// Record items, v being the record's own version:
//   v, name, description*, data type, kind, retentive, published (v >= 301), script object (v >= 304),
//   address, log group, log enabled, alarm group, alarm option, alarm flags, then the type part:
//   digital: value
//   analog:  value, conversion, [raw low, raw high, eng low, eng high: conversion != 0; dropped: v < 302],
//            [log deadband: v < 302 or logging], [alarm deadband: v < 302 or alarm flags],
//            [4 level limits: level record; dropped: v < 302], [7 deviation limits: deviation record;
//            dropped: v < 302], [range flag: v >= 303, then low and high when it is set]
//   text:    text length, text value*
// (*) an ordinary string for text format 0, a byte-counted UTF-16 string for text format 1.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"

namespace hmi {

namespace tag_file_record_impl {

// Texts of a refused record.
constexpr uint32_t kTextRecordRefused = 7230;
constexpr uint32_t kTextRecordEnds = 7231;
constexpr uint32_t kTextRecordDamaged = 7232;
constexpr uint32_t kTextRecordTextFormat = 7233;
constexpr uint32_t kTextRecordTextLength = 7234;
constexpr uint32_t kTextLineRefused = 7235;

struct BuiltInText {
  uint32_t id;
  const char16_t* text;
};
// The same texts as the catalogue, for a load before the text library is there.
constexpr std::array<BuiltInText, 6> kBuiltInTexts{{
    {kTextRecordRefused, u"The tag file %s cannot be loaded: record %d, field %s, value %s: %s"},
    {kTextLineRefused, u"The tag file %s cannot be loaded: line %d, field %s, value %s: %s"},
    {kTextRecordEnds, u"the file ends inside the record."},
    {kTextRecordDamaged, u"the item is damaged (not a number, or larger than an item may be)."},
    {kTextRecordTextFormat, u"the text format must be 0 or 1."},
    {kTextRecordTextLength, u"the text length must lie between 0 and 65535."},
}};

std::u16string RecordText(uint32_t id) {
  if (CStringTable::IsLoaded()) {
    std::u16string text = CStringTable::Get(id);
    if (!text.empty()) return text;
  }
  for (const BuiltInText& t : kBuiltInTexts) {
    if (t.id == id) return t.text;
  }
  return {};
}

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

std::u16string NumberText(int64_t value) { return Ascii(std::to_string(value).c_str()); }

std::u16string NumberText(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return Ascii(buffer);
}

// Fills each "%s" / "%d" of the template with the next argument, in order; the arguments are never read
// as formats themselves.
std::u16string FillTemplate(std::u16string_view pattern, std::initializer_list<std::u16string_view> args) {
  std::u16string out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'%' && i + 1 < pattern.size() && (pattern[i + 1] == u's' || pattern[i + 1] == u'd') &&
        next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Reads the items of one record and notes the first one that fails.
class ItemReader {
 public:
  ItemReader(CProjectFile& file, CTagRecordError* error) : file_(file), error_(error) {}

  bool Ok() const { return ok_; }

  int32_t Int(const char16_t* field) {
    int32_t value = 0;
    file_.ReadInt(value);
    Check(field, [&] { return NumberText(int64_t{value}); });
    return value;
  }
  double Double(const char16_t* field) {
    double value = 0.0;
    file_.ReadDouble(value);
    Check(field, [&] { return NumberText(value); });
    return value;
  }
  // An ordinary string (format 0) or a byte-counted one (format 1), as an owned text. The empty string
  // gives null (which reads as the empty text) unless `keepEmpty`: most tags leave most strings empty, and
  // a large project would otherwise spend several pool blocks per tag on nothing.
  TagText Text(const char16_t* field, int32_t format, bool keepEmpty = false) {
    const int32_t length = format == 1 ? file_.GetByteStringLength() : file_.GetStringLength();
    TagText text;
    if (length > 1 || keepEmpty) {
      const size_t chars = static_cast<size_t>(std::max(length, 1));
      text = AllocTagText(chars);
      Take(format, text.get(), chars);
    } else {
      char16_t none[1] = {0};
      Take(format, none, 1);
    }
    Check(field, [&] {
      const char16_t* read = text ? text.get() : u"";
      std::u16string shown(read, std::min<size_t>(std::char_traits<char16_t>::length(read), 40));
      return u"\"" + shown + u"\"";
    });
    return text;
  }
  // Refuses the record at `field` for `reasonId`.
  void Refuse(const char16_t* field, std::u16string value, uint32_t reasonId) {
    if (!ok_) return;
    ok_ = false;
    if (error_) *error_ = CTagRecordError{field, std::move(value), reasonId};
  }

 private:
  void Take(int32_t format, char16_t* buffer, size_t chars) {
    if (format == 1) {
      file_.ReadByteString(buffer, chars);
    } else {
      file_.ReadString(buffer, chars);
    }
  }
  // Refuses the record when the item just read failed; `value` gives the text of what was read (made
  // only then: most items are fine).
  template <typename ValueText>
  void Check(const char16_t* field, ValueText value) {
    const uint32_t state = file_.State();
    if (state & kStateFormatError) {
      Refuse(field, value(), kTextRecordDamaged);
    } else if (state & (kStateEof | kStateFailed)) {
      Refuse(field, value(), kTextRecordEnds);
    }
  }

  CProjectFile& file_;
  CTagRecordError* error_;
  bool ok_ = true;
};

// Totals of every record read in this process.
CTagReadTotals g_processTotals;

void AddTotals(CTagReadTotals& totals, const CTagReadTotals& add) {
  totals.publishedNameChars += add.publishedNameChars;
  totals.deviceTextChars += add.deviceTextChars;
  totals.deviceTextTags += add.deviceTextTags;
}

}  // namespace tag_file_record_impl

std::u16string FormatTagRecordError(std::u16string_view fileName, int64_t record, const CTagRecordError& error) {
  using namespace tag_file_record_impl;
  const std::u16string recordText = NumberText(record + 1);
  const std::u16string value = error.value.empty() ? std::u16string(u"\"\"") : error.value;
  return FillTemplate(RecordText(kTextRecordRefused),
                      {fileName, recordText, error.field, value, RecordText(error.reasonId)});
}

std::u16string FormatTagFileLineError(std::u16string_view fileName, int64_t line,
                                      const CTagRecordError& error) {
  using namespace tag_file_record_impl;
  const std::u16string value = error.value.empty() ? std::u16string(u"\"\"") : error.value;
  return FillTemplate(RecordText(kTextLineRefused),
                      {fileName, NumberText(line), error.field, value, RecordText(error.reasonId)});
}

CTagReadTotals GetProcessTagReadTotals() { return tag_file_record_impl::g_processTotals; }

void ResetProcessTagReadTotals() { tag_file_record_impl::g_processTotals = CTagReadTotals{}; }

void CTag::Read(CProjectFile& file, int32_t textFormat, bool ioSimulated, CTagReadTotals* totals) {
  ReadRecord(file, textFormat, ioSimulated, totals, nullptr);
}

bool CTag::ReadRecord(CProjectFile& file, int32_t textFormat, bool ioSimulated, CTagReadTotals* totals,
                      CTagRecordError* error) {
  using namespace tag_file_record_impl;
  ItemReader in(file, error);
  if (textFormat != 0 && textFormat != 1) {
    // Neither string form: the record cannot be followed, so nothing of it is read.
    in.Refuse(u"text format", NumberText(int64_t{textFormat}), kTextRecordTextFormat);
    return false;
  }

  // Items 1..14.
  const int32_t version = in.Int(u"version");
  name_ = in.Text(u"name", 0, true);
  description_ = in.Text(u"description", textFormat);
  const int32_t dataType = in.Int(u"data type");
  dataType_ = dataType == 3 ? kTagTypeAnalog : dataType;
  integer_ = dataType == 3 ? 1 : 0;
  const int32_t kind = in.Int(u"kind");
  keepsWrittenValue_ = kind == 5 ? 1 : 0;
  indexed_ = kind == 6 ? 1 : 0;
  kind_ = kind == 5 ? kTagKindDevice : kind == 6 ? kTagKindMemory : kind;
  retentive_ = in.Int(u"retentive");
  if (version >= 301) published_ = in.Int(u"published");
  if (version >= 304) scriptObject_ = in.Int(u"script object");
  address_ = in.Text(u"address", 0);
  logGroupName_ = in.Text(u"log group", 0);
  logEnabled_ = in.Int(u"log enabled");
  alarmGroupName_ = in.Text(u"alarm group", 0);
  alarmOption_ = in.Int(u"alarm option");
  alarmFlags_ = static_cast<uint32_t>(in.Int(u"alarm flags"));

  // The alarm structures the flags need, before the type part so that the alarm deadband reaches the
  // level record.
  if (alarmFlags_ & kAlarmFlagsDeviationOrRate) {
    if ((alarmFlags_ & kAlarmFlagsLevel) && !levelLimits_) levelLimits_ = std::make_unique<CTagLevelLimits>();
    if (!deviationLimits_) deviationLimits_ = std::make_unique<CTagDeviationLimits>();
    analogAlarms_ = std::make_unique<CTagAlarm[]>(kAnalogAlarmRecordsLoaded);
    analogAlarmCount_ = kAnalogAlarmRecordsLoaded;
  } else if (alarmFlags_ & kAlarmFlagsLevel) {
    if (!levelLimits_) levelLimits_ = std::make_unique<CTagLevelLimits>();
    analogAlarms_ = std::make_unique<CTagAlarm[]>(1);
    analogAlarmCount_ = 1;
  }

  // The type part.
  if (dataType_ == kTagTypeDigital) {
    value_ = in.Double(u"value");
  } else if (dataType_ == kTagTypeAnalog) {
    value_ = in.Double(u"value");
    initialValue_ = value_;
    conversionKind_ = in.Int(u"conversion");
    if (conversionKind_ != 0) {
      auto scaling = std::make_unique<CTagScaling>();
      scaling->inverseOffset = in.Double(u"raw low");
      scaling->inverseSlope = in.Double(u"raw high");
      scaling->offset = in.Double(u"engineering low");
      scaling->slope = in.Double(u"engineering high");
      scaling_ = std::move(scaling);
    } else if (version < 302) {
      for (int i = 0; i < 4; ++i) in.Double(u"scaling");
    }
    logDeadband_ = 0.0;
    if (version < 302 || logEnabled_ != 0) logDeadband_ = in.Double(u"log deadband");
    if (version < 302 || alarmFlags_ != 0) {
      const double band = in.Double(u"alarm deadband");
      if (CTagAlarm* level = GetAlarmRecord(kAlarmClassLevel)) level->SetDeadband(band);
    }
    if (levelLimits_) {
      levelLimits_->loLo = in.Double(u"LoLo limit");
      levelLimits_->lo = in.Double(u"Lo limit");
      levelLimits_->hi = in.Double(u"Hi limit");
      levelLimits_->hiHi = in.Double(u"HiHi limit");
    } else if (version < 302) {
      for (int i = 0; i < 4; ++i) in.Double(u"level limits");
    }
    if (deviationLimits_) {
      CTagDeviationLimits& d = *deviationLimits_;
      d.minorPercent = in.Double(u"minor percent limit");
      d.majorPercent = in.Double(u"major percent limit");
      d.targetPercent = in.Double(u"percent target");
      d.minorValue = in.Double(u"minor limit");
      d.majorValue = in.Double(u"major limit");
      d.targetValue = in.Double(u"target");
      d.rateOfChange = in.Double(u"rate-of-change limit");
    } else if (version < 302) {
      for (int i = 0; i < 7; ++i) in.Double(u"deviation limits");
    }
    lowLimit_ = kTagRangeLowDefault;
    highLimit_ = kTagRangeHighDefault;
    if (version >= 303 && in.Int(u"range flag") != 0) {
      lowLimit_ = in.Double(u"low range limit");
      highLimit_ = in.Double(u"high range limit");
    }
  } else if (dataType_ == kTagTypeText) {
    const int32_t length = in.Int(u"text length");
    if (in.Ok() && (length < 0 || length > kMaxTagTextLength)) {
      in.Refuse(u"text length", NumberText(int64_t{length}), kTextRecordTextLength);
    }
    const int32_t kept = std::clamp(length, 0, kMaxTagTextLength);
    TagText text = in.Text(u"text", textFormat);
    AllocateTextBuffers(kept);
    CopyIntoTextBuffer(textValue_.get(), text.get());
  }

  // The scaling coefficients.
  if (scaling_) {
    CTagScaling& s = *scaling_;
    s.engLow = s.offset;
    s.rawLow = s.inverseOffset;
    s.engHigh = s.slope;
    s.rawHigh = s.inverseSlope;
    ComputeScaling();
  }

  // Initial status: no value yet for a live device tag and a calculated tag.
  if ((kind_ == kTagKindDevice && !ioSimulated) || (kind_ == kTagKindMemory && address_ && address_[0] != 0)) {
    status_ = kTagStatusNoValueYet;
  }

  if (!in.Ok()) return false;
  CTagReadTotals add;
  if (published_) add.publishedNameChars = static_cast<int64_t>(std::char_traits<char16_t>::length(name_.get())) + 1;
  if (kind_ == kTagKindDevice && dataType_ == kTagTypeText) {
    add.deviceTextChars = textLength_;
    add.deviceTextTags = 1;
  }
  if (totals) AddTotals(*totals, add);
  AddTotals(g_processTotals, add);
  return true;
}

void CTag::ComputeScaling() {
  if (conversionKind_ == 0 || !scaling_) return;
  CTagScaling& s = *scaling_;
  const double r0 = s.rawLow, r1 = s.rawHigh, e0 = s.engLow, e1 = s.engHigh;
  if (std::fabs(r0 - r1) <= 0.001 || std::fabs(e0 - e1) <= 0.001) {
    conversionKind_ = 0;  // neither converted nor scaled; the record stays as it is
    return;
  }
  const double slope = (e1 - e0) / (r1 - r0);
  const double offset = e0 - slope * r0;
  const double inverseSlope = 1.0 / slope;
  s.slope = slope;
  s.offset = offset;
  s.inverseSlope = inverseSlope;
  s.inverseOffset = r0 - inverseSlope * e0;
}

void CTag::Write(CProjectFileWriter& writer) {
  auto text = [](const TagText& t) { return std::u16string_view(t ? t.get() : u""); };
  writer.WriteInt(301);
  writer.WriteString(text(name_));
  writer.WriteString(text(description_));
  writer.WriteInt(dataType_);
  writer.WriteInt(kind_);
  writer.WriteInt(retentive_);
  writer.WriteInt(published_);
  writer.WriteString(text(address_));
  writer.WriteString(text(logGroupName_));
  writer.WriteInt(logEnabled_);
  writer.WriteString(text(alarmGroupName_));
  writer.WriteInt(alarmOption_);
  writer.WriteInt(static_cast<int32_t>(alarmFlags_));
  if (dataType_ == kTagTypeDigital) {
    writer.WriteDouble(value_);
  } else if (dataType_ == kTagTypeAnalog) {
    writer.WriteDouble(value_);
    initialValue_ = value_;
    writer.WriteInt(conversionKind_);
    if (scaling_) {
      writer.WriteDouble(scaling_->rawLow).WriteDouble(scaling_->rawHigh);
      writer.WriteDouble(scaling_->engLow).WriteDouble(scaling_->engHigh);
    } else {
      for (int i = 0; i < 4; ++i) writer.WriteDouble(0.0);
    }
    writer.WriteDouble(logDeadband_);
    const CTagAlarm* level = GetAlarmRecord(kAlarmClassLevel);
    writer.WriteDouble(level ? level->GetDeadband() : 0.0);
    if (levelLimits_) {
      const CTagLevelLimits& l = *levelLimits_;
      writer.WriteDouble(l.loLo).WriteDouble(l.lo).WriteDouble(l.hi).WriteDouble(l.hiHi);
    } else {
      for (int i = 0; i < 4; ++i) writer.WriteDouble(0.0);
    }
    if (deviationLimits_) {
      const CTagDeviationLimits& d = *deviationLimits_;
      writer.WriteDouble(d.minorPercent).WriteDouble(d.majorPercent).WriteDouble(d.targetPercent);
      writer.WriteDouble(d.minorValue).WriteDouble(d.majorValue).WriteDouble(d.targetValue);
      writer.WriteDouble(d.rateOfChange);
    } else {
      for (int i = 0; i < 7; ++i) writer.WriteDouble(0.0);
    }
  } else if (dataType_ == kTagTypeText) {
    if (!textValue_) textValue_ = AllocTagText(static_cast<size_t>(std::max(textLength_, 0)) + 1);
    writer.WriteInt(textLength_);
    writer.WriteString(text(textValue_));
  }
}

}  // namespace hmi
