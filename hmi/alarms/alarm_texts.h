// The alarm records in words: the twelve cell texts of an alarm display row, the printed line of a record,
// the body of an alarm e-mail, and the date and time forms of the display rows.
//
// The twelve columns (fixed numbers): 0 date, 1 time, 2 state, 3 kind, 4 operator, 5 priority, 6 message,
// 7 point, 8 group, 9 value, 10 limit, 11 comment. A caller chooses the shown columns with a format word per
// column (bit 0x8000 shown, bits 0-11 the width: a column is produced when both are set) and their order
// with a position key per column (ascending; equal keys in column order). Kind and state words come from
// the tag's own alarm group; display texts pass through the language table.
//
// Date codes: 0 MM/DD/YYYY, 1 DD/MM/YYYY, 2 YYYY/MM/DD, 3 YYYY/DD/MM, 4 MM-DD-YYYY, 5 DD-MM-YYYY,
// 6 YYYY-MM-DD, 7 YYYY-DD-MM, 8 DD-<month name>-YYYY, 9 the locale's short date (M/D/YYYY); others nothing.
// Time codes: 0 12-hour with seconds (texts 20148 PM, 20149 AM), 1 12-hour without (20150, 20151),
// 2 HH:MM:SS, 3 HH:MM, 4 the locale's time (h:MM:SS AM/PM); others nothing. Midnight is hour 0 under 0, 1.
//
// Catalogue texts are formats with fixed arguments only: project data is never a format.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "hmi/alarms/alarm_record.h"
#include "hmi/objects/alarm_display_object_columns.h"

namespace hmi {

class CAlarmGroup;
class CTag;
struct CBitTextItem;


inline constexpr uint32_t kTextDigitalOff = 12723;
inline constexpr uint32_t kTextDigitalOn = 12724;
inline constexpr uint32_t kTextNoPointText = 11203;
inline constexpr uint32_t kTextMonthBase = 20134;  // + month 1..12
inline constexpr uint32_t kTextMailBody = 20147;
inline constexpr uint32_t kTextTimePmSeconds = 20148;
inline constexpr uint32_t kTextTimeAmSeconds = 20149;
inline constexpr uint32_t kTextTimePm = 20150;
inline constexpr uint32_t kTextTimeAm = 20151;
inline constexpr uint32_t kTextMailLimit = 20192;
inline constexpr uint32_t kTextMailTail = 20193;
inline constexpr uint32_t kTextMailOperator = 40037;

using AlarmColumnWords = std::array<int32_t, kAlarmColumns>;
using AlarmRowCells = std::array<std::u16string, kAlarmColumns>;

// `time`: seconds since 1970, shown in local time. FormatAlarmDate ignores a null out text.
void FormatAlarmDate(std::u16string* out, int64_t time, int32_t code);
void FormatAlarmTime(std::u16string& out, int64_t time, int32_t code);
// The name of month 1..12 (text 20134 + month); empty for others.
std::u16string GetMonthText(int32_t month);

// The row's colour class 0..3: the first of the group's words for active, acknowledged, returned and event
// records that equals the record's state word; 0 when none does (or the tag has no group).
int32_t GetRowStateClass(const CTag& tag, const CAlarmRecord& record);

// The column numbers by ascending position key, equal keys in column order: the order in which rows and
// printed lines produce their columns.
std::array<int32_t, kAlarmColumns> AlarmColumnOrder(const AlarmColumnWords& positions);

// Fills the cells of the produced columns (the others stay as they were) and the row's class. `bit`: the bit
// entry of a bit alarm, or null.
void FormatAlarmRowTexts(int32_t dateCode, int32_t timeCode, const AlarmColumnWords& formats, int64_t time,
                         const AlarmColumnWords& positions, const CTag& tag, const CAlarmRecord& record, bool listMode,
                         const CBitTextItem* bit, int32_t* stateClass, AlarmRowCells& cells);
// Appends the produced columns, each cut to its width (an empty text as one blank), each followed by a tab
// with `tabs`.
void FormatAlarmPrintLine(std::u16string& out, const AlarmColumnWords& formats, int64_t time,
                          const AlarmColumnWords& positions, const CTag& tag, const CAlarmRecord& record,
                          bool listMode, bool tabs, const CBitTextItem* bit);
// The e-mail body of a record (its group `group` gives the state and kind words).
std::u16string FormatAlarmMailText(const CAlarmRecord& record, CAlarmGroup& group, const CTag& tag);

}  // namespace hmi
