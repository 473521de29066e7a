// Log groups: every tag that is logged may name a log group; the groups form a tree like the alarm
// groups and live in the same container (CGroupList, hmi/alarms/alarm_group.h), so a log group is a node
// of that tree (CAlarmGroupBase; its pass-to-parent word is the log group's kind value, carried unchanged).
// A group says how its tags are logged: on every stored change beyond their deadband (mode 0), by an
// automatic script every period (mode 1), or by an automatic script while or when a condition holds
// (mode 2), and whether their values go to the day files at all.
//
// LogGroup.txt (a project file, text or binary form as CProjectFile reads it):
//   int file version (not used), int record count n, then n records:
//     int record version v; int log mode; int kind value; string name;
//     v > 300: int skip-day-files flag, then five strings (carried for other users, not read here);
//     string trigger text; string parent name.
//   The trigger text of mode 1 is a period index; of mode 2 a number N, a comma, an expression, a comma
//   and a period index (the expression is everything between the first and the last comma).
//   Numbers are read with their ranges: a record version outside 300 to 304 ends the load before that
//   record; a log mode outside 0 to 2 or a skip flag other than 0 or 1 keeps the default 0; a negative
//   record count reads no group. Each refusal, and the end of the data before the records the count
//   promised, is noted with the file, line (item in the binary form), record, field and value.
//
// GUI thread only (loaded at start-up, read by the data-logging engine).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_group.h"

namespace hmi {

class CCheckedFileItems;
class CProjectFile;

inline constexpr std::u16string_view kLogGroupFileName = u"LogGroup.txt";
inline constexpr std::u16string_view kLogGroupBinaryName = u"LogGroup.bin";
inline constexpr int32_t kLogGroupFirstVersion = 300;
inline constexpr int32_t kLogGroupLastVersion = 304;
// The start-up's message of a damaged LogGroup.txt: the problems, one a line.
inline constexpr uint32_t kTextLogGroupsDamaged = 11432;

// How a group's tags are logged.
inline constexpr int32_t kLogOnChange = 0;
inline constexpr int32_t kLogPeriodic = 1;
inline constexpr int32_t kLogOnCondition = 2;

// The periods of a period index, in milliseconds: 1 s, 5 s, 10 s, 30 s, 1 min, 10 min, 30 min, 1 h, 2 h,
// 6 h, 12 h, 24 h.
inline constexpr std::array<int32_t, 12> kLogPeriodTableMs = {
    1000, 5000, 10000, 30000, 60000, 600000, 1800000, 3600000, 7200000, 21600000, 43200000, 86400000};
// The period of a group without a (usable) period index.
inline constexpr int32_t kLogDefaultPeriodMs = 10000;
// The period of a period index; kLogDefaultPeriodMs for an index outside 0 to 11.
int32_t LogPeriodOfIndex(int32_t index);
// The period index at the start of `text` (blanks skipped); the default period when it holds no number.
int32_t LogPeriodOfText(std::u16string_view text);

class CLogGroup : public CAlarmGroupBase {
 public:
  CLogGroup() = default;
  CLogGroup(std::u16string_view name, int32_t logMode, std::optional<std::u16string_view> triggerText,
            int32_t kindValue, std::optional<std::u16string_view> parentName);
  ~CLogGroup() override = default;

  // Reads one LogGroup.txt record (see the file comment), its numbers through `items` with their ranges.
  // False when no record began (the data ended before its version, or the version is refused): the load
  // ends there and this group is not kept. Tree and members start afresh.
  bool Read(CProjectFile& file, CCheckedFileItems& items);

  int32_t LogMode() const { return logMode_; }
  void SetLogMode(int32_t mode) { logMode_ = mode; }
  bool HasTriggerText() const { return triggerText_.has_value(); }
  std::u16string_view TriggerText() const {
    return triggerText_ ? std::u16string_view(*triggerText_) : std::u16string_view();
  }
  void SetTriggerText(std::optional<std::u16string_view> text);
  int32_t SkipDayFiles() const { return skipDayFiles_; }
  void SetSkipDayFiles(int32_t skip) { skipDayFiles_ = skip; }
  int32_t KindValue() const { return PassToParent(); }
  const std::u16string& OtherText(size_t i) const { return otherTexts_[i]; }

 private:
  int32_t logMode_ = kLogOnChange;
  std::optional<std::u16string> triggerText_;
  int32_t skipDayFiles_ = 0;
  std::array<std::u16string, 5> otherTexts_;
};

// The group of that name when it is a log group; null otherwise.
CLogGroup* FindLogGroup(const CGroupList& list, std::u16string_view name);

// Fills `list` from an open LogGroup.txt (see the file comment); ends with the modified flag clear.
// `problems` (may be null) receives what was refused, one line each; empty when nothing was.
void LoadLogGroups(CProjectFile& file, CGroupList& list, std::u16string* problems = nullptr);
// Opens the file at `path` (text or binary as CProjectFile decides) and loads it; false (the list
// unchanged) when it does not open.
bool LoadLogGroupFile(std::u16string_view path, CGroupList& list, std::u16string* problems = nullptr);

}  // namespace hmi
