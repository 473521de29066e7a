/*
 * Turns an alarm record and its tag into text for the alarm list, the printer and mail.
 * FormatAlarmRowTexts and FormatAlarmPrintLine both walk the columns in AlarmColumnOrder and get
 * each text from ColumnText, whose display flag selects translated list texts or the plainer print
 * forms. Much of the text comes from the tag and its alarm group at the time of the call, not from
 * the record, so formatting the same record later can give another result. FormatAlarmMailText
 * shares the value text but fills message templates from the string table.
 */
#include "hmi/alarms/alarm_texts.h"

#include <algorithm>
#include <numeric>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_history_writer.h"
#include "hmi/base/alarm_text_lists.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/translated_text.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "platform/text/format.h"

namespace hmi {

namespace {

// The values are the indexes into the format, position and cell arrays, so their order is fixed by
// the stored settings: kPriority is 5 and kPoint is 7.
enum Column { kDate, kTime, kState, kKind, kOperator, kPriority, kMessage, kPoint, kGroup, kValue, kLimit, kComment };

std::u16string Text(uint32_t id) { return std::u16string(CStringTable::Get(id)); }

// The language table's translation of a text, or the text; cut to 199 characters.
std::u16string Translated(std::u16string_view text) {
  std::u16string translation;
  std::u16string out = TranslateText(text, translation) != 0 ? translation : std::u16string(text);
  if (out.size() > kAlarmLongCellChars) out.resize(kAlarmLongCellChars);
  return out;
}

// Word and bit alarms take their message from the record instead of the tag's description, and
// they show no limit.
bool IsWordOrBit(const CAlarmRecord& r) { return r.GetType() == kAlarmClassWord || r.GetType() == kAlarmClassBit; }

// Integer tags are picked out first so that their values print as whole numbers and not in the
// analog form.
int32_t PointDataType(const CTag& tag) { return tag.IsInteger() ? kAlarmDataWholeNumber : tag.GetDataType(); }

std::u16string StateWord(const CTag& tag, const CAlarmRecord& r) {
  // The group is the tag's, not the one set on the record; a tag without a group gives an empty
  // word.
  CAlarmGroup* group = tag.GetAlarmGroup();
  return group != nullptr ? std::u16string(group->GetStateText(r.GetLevel(), r.IsAcknowledged())) : std::u16string();
}

std::u16string KindWord(const CTag& tag, const CAlarmRecord& r) {
  CAlarmGroup* group = tag.GetAlarmGroup();
  return group != nullptr ? std::u16string(group->GetKindText(r.GetLevel(), r.GetType())) : std::u16string();
}

// The text of the tag's alarm-state record of the record's type (for a bit alarm, of the entry's bit).
std::u16string StateRecordText(const CTag& tag, const CAlarmRecord& r, const CBitTextItem* bit) {
  const CTagAlarm* alarm = nullptr;
  if (r.GetType() == kAlarmClassBit) {
    // A bit alarm without an entry finds no state record, and the text is empty.
    if (bit != nullptr) alarm = tag.GetBitAlarmRecord(kAlarmClassBit, bit->bit & 0xFF);
  } else {
    alarm = tag.GetAlarmRecord(r.GetType());
  }
  return alarm != nullptr ? std::u16string(alarm->GetText()) : std::u16string();
}

std::u16string PointText(const CTag& tag, const CAlarmRecord& r, const CBitTextItem* bit, bool display) {
  const std::u16string_view name = tag.GetName();
  std::u16string out;
  // The search starts at the second character, so a name that begins with a bracket is translated
  // whole. For "Tank[3]" only "Tank" is translated and "[3]" is put back unchanged.
  const size_t bracket = name.find(u'[', 1);
  if (display && bracket != std::u16string_view::npos) {
    out = Translated(name.substr(0, bracket)) + std::u16string(name.substr(bracket));
  } else if (display) {
    out = Translated(name);
  } else {
    out = name;
  }
  // The bit number is added only when the name does not already carry one and the tag is not
  // digital: bit 5 of "Motor" gives "Motor.x[5]".
  if (r.GetType() == kAlarmClassBit && bit != nullptr && name.find(u".x[") == std::u16string_view::npos &&
      tag.GetDataType() != kAlarmDataDigital) {
    out += platform::formatText(u".x[%d]", bit->bit & 0xFF);
  }
  return out;
}

std::u16string ValueText(const CTag& tag, const CAlarmRecord& r, bool listMode, bool display) {
  const auto shown = [display](std::u16string_view text) { return display ? Translated(text) : std::u16string(text); };
  switch (PointDataType(tag)) {
    case kAlarmDataDigital:
      // The stored value is a double, so on and off are split by a small threshold: 0 is off and 1
      // is on.
      return shown(Text(r.GetValue() > 0.05 ? kTextDigitalOn : kTextDigitalOff));
    case kAlarmDataAnalog:
      return platform::formatText(u"%.15g", r.GetValue());
    case kAlarmDataText: {
      // The list shows the text kept in the record, while the printer and mail can ask for the
      // tag's present text, with a standard text when that is null or empty.
      if (listMode) return shown(r.GetMessage());
      const char16_t* text = tag.GetText();
      return shown(text != nullptr && *text != 0 ? std::u16string(text) : Text(kTextNoPointText));
    }
    default:
      // The cast drops the fraction, so 7.9 prints as 7.
      return platform::formatText(u"%d", static_cast<int32_t>(r.GetValue()));
  }
}

// Gives the text of one column, not yet cut to its cell or width. The date and time codes count
// only with display on; print lines use fixed forms with a two-digit year.
std::u16string ColumnText(int32_t column, int32_t dateCode, int32_t timeCode, int64_t time, const CTag& tag,
                          const CAlarmRecord& r, bool listMode, const CBitTextItem* bit, bool display) {
  const platform::SystemTime local = LocalAlarmTime(time);
  switch (column) {
    case kDate: {
      if (!display) return platform::formatText(u"%02d/%02d/%02d", local.month, local.day, local.year % 100);
      std::u16string out;
      FormatAlarmDate(&out, time, dateCode);
      return out;
    }
    case kTime: {
      if (!display) return platform::formatText(u"%02d:%02d:%02d", local.hour, local.minute, local.second);
      std::u16string out;
      FormatAlarmTime(out, time, timeCode);
      return out;
    }
    case kState: return StateWord(tag, r);
    case kKind: return KindWord(tag, r);
    case kOperator: return r.GetOperator();
    // The number is the tag's alarm option, not the record's priority: 7 shows as "007" in the
    // list and prints as "7".
    case kPriority: return platform::formatText(display ? u"%03d" : u"%d", tag.GetAlarmOption());
    case kMessage:
      if (IsWordOrBit(r)) return display ? Translated(r.GetMessage()) : Translated(r.GetMessage());
      // The message of a text point is passed on as it is, without translation.
      if (PointDataType(tag) == kAlarmDataText) return r.GetMessage();
      return display ? Translated(tag.GetDescription() != nullptr ? tag.GetDescription() : u"")
                     : std::u16string(tag.GetDescription() != nullptr ? tag.GetDescription() : u"");
    case kPoint: return PointText(tag, r, bit, display);
    case kGroup: return Translated(r.GetGroup());
    case kValue: return ValueText(tag, r, listMode, display);
    case kLimit:
      if (PointDataType(tag) == kAlarmDataDigital || IsWordOrBit(r)) return {};
      // A return to normal hides the limit in the list only; the print line still carries it. The
      // test is on the group's state word, so it depends on that word being exactly "RTN".
      if (display && StateWord(tag, r) == u"RTN") return {};
      return platform::formatText(u"%.15g", r.GetLimit());
    case kComment:
      if (IsWordOrBit(r)) {
        if (!display) return StateRecordText(tag, r, bit);
        // In the list a comment on the record comes before the text of the tag's state record; the
        // print line uses the state record alone.
        return Translated(*r.GetComment() != 0 ? std::u16string(r.GetComment()) : StateRecordText(tag, r, bit));
      }
      return display ? Translated(r.GetMessage()) : std::u16string(r.GetMessage());
    default: return {};
  }
}

// A column is produced when it is shown and has a width.
bool Produced(int32_t format) { return (format & kAlarmColumnShown) != 0 && (format & kAlarmColumnWidthMask) != 0; }

}  // namespace

std::array<int32_t, kAlarmColumns> AlarmColumnOrder(const AlarmColumnWords& positions) {
  std::array<int32_t, kAlarmColumns> order;
  std::iota(order.begin(), order.end(), 0);
  // Column numbers are sorted by their keys, and the keys stay untouched: keys 3, 1, 2 for the
  // first three columns give the order 1, 2, 0. The sort must be stable so that columns with equal
  // keys keep a defined order.
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return positions[a] < positions[b]; });
  return order;
}

void FormatAlarmDate(std::u16string* out, int64_t time, int32_t code) {
  if (out == nullptr) return;
  const platform::SystemTime t = LocalAlarmTime(time);
  const int d = t.day, m = t.month, y = t.year;
  // Codes 0 to 3 use slashes and 4 to 7 repeat the same four orders with dashes. For 5 March 2024,
  // code 0 gives "03/05/2024" and code 7 "2024-05-03". An unknown code empties the text.
  switch (code) {
    case 0: *out = platform::formatText(u"%02d/%02d/%04d", m, d, y); break;
    case 1: *out = platform::formatText(u"%02d/%02d/%04d", d, m, y); break;
    case 2: *out = platform::formatText(u"%04d/%02d/%02d", y, m, d); break;
    case 3: *out = platform::formatText(u"%04d/%02d/%02d", y, d, m); break;
    case 4: *out = platform::formatText(u"%02d-%02d-%04d", m, d, y); break;
    case 5: *out = platform::formatText(u"%02d-%02d-%04d", d, m, y); break;
    case 6: *out = platform::formatText(u"%04d-%02d-%02d", y, m, d); break;
    case 7: *out = platform::formatText(u"%04d-%02d-%02d", y, d, m); break;
    case 8: *out = platform::formatText(u"%02d-%s-%04d", d, GetMonthText(m), y); break;
    case 9: *out = platform::formatText(u"%d/%d/%04d", m, d, y).substr(0, 20); break;
    default: out->clear();
  }
}

void FormatAlarmTime(std::u16string& out, int64_t time, int32_t code) {
  const platform::SystemTime t = LocalAlarmTime(time);
  const int h = t.hour, m = t.minute, s = t.second;
  // Afternoon hours drop by 12, so 13 becomes 1, while 12 stays 12.
  const int h12 = h > 12 ? h - 12 : h;
  switch (code) {
    // The pattern comes from the string table, so a translated one must still take hour, minute
    // and second in this order.
    case 0: out = platform::formatText(Text(h < 12 ? kTextTimeAmSeconds : kTextTimePmSeconds), h12, m, s); break;
    case 1: out = platform::formatText(Text(h < 12 ? kTextTimeAm : kTextTimePm), h12, m); break;
    case 2: out = platform::formatText(u"%02d:%02d:%02d", h, m, s); break;
    case 3: out = platform::formatText(u"%02d:%02d", h, m); break;
    case 4:
      // Hours 0 and 12 both show as 12, told apart by AM and PM: 00:05:00 gives "12:05:00 AM".
      out = platform::formatText(u"%d:%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, m, s, h < 12 ? u"AM" : u"PM")
                .substr(0, 20);
      break;
    default: out.clear();
  }
}

std::u16string GetMonthText(int32_t month) {
  // The check keeps a bad month from fetching some other text next to the month names in the
  // table.
  if (month < 1 || month > 12) return {};
  return Text(kTextMonthBase + static_cast<uint32_t>(month));
}

// The class is found by comparing state words, not levels: 0 for an unacknowledged level 1, 1 for
// an acknowledged one, 2 for level 0 and 3 for level -3. Other levels get the class whose word
// they share. If two words are equal the lower class wins, and no match or no group gives 0.
int32_t GetRowStateClass(const CTag& tag, const CAlarmRecord& r) {
  CAlarmGroup* group = tag.GetAlarmGroup();
  if (group == nullptr) return 0;
  const std::array<std::u16string, 4> words = {
      std::u16string(group->GetStateText(1, false)), std::u16string(group->GetStateText(1, true)),
      std::u16string(group->GetStateText(0, false)), std::u16string(group->GetStateText(-3, false))};
  const std::u16string own(group->GetStateText(r.GetLevel(), r.IsAcknowledged()));
  for (int32_t i = 0; i < 4; ++i) {
    if (words[static_cast<size_t>(i)] == own) return i;
  }
  return 0;
}

void FormatAlarmRowTexts(int32_t dateCode, int32_t timeCode, const AlarmColumnWords& formats, int64_t time,
                         const AlarmColumnWords& positions, const CTag& tag, const CAlarmRecord& record, bool listMode,
                         const CBitTextItem* bit, int32_t* stateClass, AlarmRowCells& cells) {
  if (stateClass != nullptr) *stateClass = GetRowStateClass(tag, record);
  for (const int32_t column : AlarmColumnOrder(positions)) {
    // A column that is not produced leaves its cell as it was, so a caller that reuses cells must
    // empty them first.
    if (!Produced(formats[static_cast<size_t>(column)])) continue;
    std::u16string text = ColumnText(column, dateCode, timeCode, time, tag, record, listMode, bit, true);
    const size_t capacity = column == kDate || column == kTime ? kAlarmShortCellChars : kAlarmLongCellChars;
    if (text.size() > capacity) text.resize(capacity);
    // Cells are indexed by column number, not by place on the screen.
    cells[static_cast<size_t>(column)] = std::move(text);
  }
}

// Appends to the line without clearing it. Texts are cut to their column width but not padded, so
// a caller that needs aligned columns must fill them up itself, with the tabs marking where each
// one ends.
void FormatAlarmPrintLine(std::u16string& out, const AlarmColumnWords& formats, int64_t time,
                          const AlarmColumnWords& positions, const CTag& tag, const CAlarmRecord& record,
                          bool listMode, bool tabs, const CBitTextItem* bit) {
  for (const int32_t column : AlarmColumnOrder(positions)) {
    const int32_t format = formats[static_cast<size_t>(column)];
    if (!Produced(format)) continue;
    std::u16string text = ColumnText(column, 0, 0, time, tag, record, listMode, bit, false);
    // An empty column still prints one blank, and the cut below keeps it because a produced column
    // is at least 1 wide.
    if (text.empty()) text = u" ";
    // The mask removes the shown bit: format 0x8005 gives width 5, so "Tank_1" becomes "Tank_".
    text.resize(std::min(text.size(), static_cast<size_t>(format & kAlarmColumnWidthMask)));
    out += text;
    if (tabs) out += u'\t';
  }
}

std::u16string FormatAlarmMailText(const CAlarmRecord& r, CAlarmGroup& group, const CTag& tag) {
  // The unsigned cast undoes the signed storage of the time stamp; without it, times from
  // 2147483648 seconds on would widen to negative values.
  const platform::SystemTime t = LocalAlarmTime(static_cast<uint32_t>(r.GetTimeStamp()));
  const std::u16string timeText =
      platform::formatText(u"%02d %s %d %02d:%02d:%02d", t.day, GetMonthText(t.month), t.year, t.hour, t.minute, t.second);
  const std::u16string value = ValueText(tag, r, false, false);
  const std::u16string state(group.GetStateText(r.GetLevel(), r.IsAcknowledged()));
  const std::u16string kind(group.GetKindText(r.GetLevel(), r.GetType()));
  // This looks at the record's data type, while the value text above goes by the tag's.
  const bool withLimit = r.GetDataType() != kAlarmDataDigital && !IsWordOrBit(r) && state != u"RTN";
  const std::u16string_view point = r.GetPointName(), message = r.GetMessage(), groupName = r.GetGroup();
  const std::u16string_view op = r.GetOperator(), description = r.GetDescription();
  if (withLimit) {
    const std::u16string format = Text(kTextMailBody) + Text(kTextMailLimit) + Text(kTextMailTail);
    // The arguments must match the placeholders of the three joined templates in number, type and
    // order. The two forms differ only in the limit, which stands between the kind and the
    // operator here and is left out below.
    return platform::formatText(format, state, point, value, message, groupName, kind, r.GetLimit(), op,
                                r.GetPriority(), timeText, description);
  }
  const std::u16string format = Text(kTextMailBody) + Text(kTextMailOperator) + Text(kTextMailTail);
  return platform::formatText(format, state, point, value, message, groupName, kind, op, r.GetPriority(), timeText,
                              description);
}

}  // namespace hmi
