// The words with which alarms are shown, printed and written to the history file: the 13 kind words
// (which limit or condition an alarm record is about) and the 4 state words (whether it is active,
// acknowledged, back to normal or an event). Every alarm group carries its own copy of both tables
// (AlmGroup.txt may give other words); these are the defaults and the rules that pick an entry.
//
// A record's level and alarm type select the kind word:
//   level -3 (event), any type         10 "EVENT"
//   level 0 (normal), any type          2 "NRML"
//   type 0 (level)                      level + 2: -2 "LOLO", -1 "LO", 1 "HI", 2 "HIHI"
//   type 2 (percent deviation)          level + 4: 1 "MIN%", 2 "MAJ%"
//   type 1 (value deviation)            level + 6: 1 "MINV", 2 "MAJV"
//   type 3 (rate of change)             9 "ROC"
//   type 4 (word)                       11 "WORD"
//   type 5 (bit)                        12 "BIT"
// The level is taken as it comes, also a level that the limit check never produces: an index outside
// 0 .. 12, or a type outside 0 .. 5, has no kind word (the empty text).
//
// The state word: level -3 "EVENT" (3), level 0 "RTN" (2), any other level "ACK" (1) when acknowledged,
// else "ALRM" (0).
#pragma once

#include <cstdint>
#include <string_view>

#include "hmi/tags/tag_alarm.h"

namespace hmi {

// Alarm types: the tag's alarm classes.
inline constexpr int32_t kAlarmTypeLevel = kAlarmClassLevel;
inline constexpr int32_t kAlarmTypeValueDeviation = kAlarmClassDeviationValue;
inline constexpr int32_t kAlarmTypePercentDeviation = kAlarmClassDeviationPercent;
inline constexpr int32_t kAlarmTypeRateOfChange = kAlarmClassRateOfChange;
inline constexpr int32_t kAlarmTypeWord = kAlarmClassWord;
inline constexpr int32_t kAlarmTypeBit = kAlarmClassBit;

// Alarm levels.
inline constexpr int32_t kAlarmLevelEvent = -3;
inline constexpr int32_t kAlarmLevelLoLo = -2;
inline constexpr int32_t kAlarmLevelLo = -1;
inline constexpr int32_t kAlarmLevelNormal = 0;
inline constexpr int32_t kAlarmLevelHi = 1;
inline constexpr int32_t kAlarmLevelHiHi = 2;
inline constexpr int32_t kAlarmLevelMinor = 1;  // deviations; rate of change
inline constexpr int32_t kAlarmLevelMajor = 2;
inline constexpr int32_t kAlarmLevelWordOrBit = 3;

// The kind word indexes.
inline constexpr int32_t kKindWordLoLo = 0;
inline constexpr int32_t kKindWordLo = 1;
inline constexpr int32_t kKindWordNormal = 2;
inline constexpr int32_t kKindWordHi = 3;
inline constexpr int32_t kKindWordHiHi = 4;
inline constexpr int32_t kKindWordMinorPercent = 5;
inline constexpr int32_t kKindWordMajorPercent = 6;
inline constexpr int32_t kKindWordMinorValue = 7;
inline constexpr int32_t kKindWordMajorValue = 8;
inline constexpr int32_t kKindWordRateOfChange = 9;
inline constexpr int32_t kKindWordEvent = 10;
inline constexpr int32_t kKindWordWord = 11;
inline constexpr int32_t kKindWordBit = 12;
inline constexpr int32_t kKindWordCount = 13;
// The kind words of records written before word and bit alarms existed (AlmGroup.txt record versions
// below 302): indexes 0 .. 10.
inline constexpr int32_t kKindWordCountOld = 11;

// The state word indexes.
inline constexpr int32_t kStateWordAlarm = 0;
inline constexpr int32_t kStateWordAcknowledged = 1;
inline constexpr int32_t kStateWordReturned = 2;
inline constexpr int32_t kStateWordEvent = 3;
inline constexpr int32_t kStateWordCount = 4;

// The default words, in index order.
inline constexpr std::u16string_view kDefaultKindWords[kKindWordCount] = {
    u"LOLO", u"LO", u"NRML", u"HI", u"HIHI", u"MIN%", u"MAJ%", u"MINV", u"MAJV", u"ROC", u"EVENT", u"WORD", u"BIT"};
inline constexpr std::u16string_view kDefaultStateWords[kStateWordCount] = {u"ALRM", u"ACK", u"RTN", u"EVENT"};

// The kind word index of a level and alarm type; -1 when there is none.
int32_t KindWordIndex(int32_t level, int32_t alarmType);
// The state word index of a level and acknowledged flag (0 .. 3).
int32_t StateWordIndex(int32_t level, bool acknowledged);

}  // namespace hmi
