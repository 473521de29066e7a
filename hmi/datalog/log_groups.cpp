/*
 * Reads log groups from a project file into a CGroupList and turns period indexes into
 * milliseconds. The file is opened first, then its two header numbers are read, then each record
 * fills a new CLogGroup that is handed to the list. One CCheckedFileItems serves the whole load
 * and gathers the refusals, so a damaged file still loads with the groups that precede the damage.
 * Numbering the groups and building the tree are left to the caller.
 */
#include "hmi/datalog/log_groups.h"

#include <climits>
#include <memory>

#include "hmi/alarms/alarm_file_items.h"
#include "hmi/base/project_file.h"
#include "platform/text/ustring.h"

namespace hmi {

int32_t LogPeriodOfIndex(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(kLogPeriodTableMs.size())) return kLogDefaultPeriodMs;
  return kLogPeriodTableMs[static_cast<size_t>(index)];
}

// A sign must be followed directly by a digit, and text after the digits is ignored: "+7x" gives
// index 7 and so 3600000 ms.
int32_t LogPeriodOfText(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return kLogDefaultPeriodMs;
  int64_t number = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    number = number * 10 + (text[i] - u'0');
    // Checking after each digit keeps the 64-bit sum from overflowing and makes the later cast to
    // 32 bits fit.
    if (number > INT32_MAX) return kLogDefaultPeriodMs;
  }
  return LogPeriodOfIndex(static_cast<int32_t>(negative ? -number : number));
}

CLogGroup::CLogGroup(std::u16string_view name, int32_t logMode, std::optional<std::u16string_view> triggerText,
                     int32_t kindValue, std::optional<std::u16string_view> parentName)
    : CAlarmGroupBase(name, kindValue, parentName), logMode_(logMode) {
  SetTriggerText(triggerText);
}

void CLogGroup::SetTriggerText(std::optional<std::u16string_view> text) {
  triggerText_ = text ? std::optional<std::u16string>(std::u16string(*text)) : std::nullopt;
}

bool CLogGroup::Read(CProjectFile& file, CCheckedFileItems& items) {
  using Result = CCheckedFileItems::Result;
  int32_t version = 0;
  if (items.Int(u"record version", version, kLogGroupFirstVersion, kLogGroupLastVersion,
                u"the group is not read and the loading ends") != Result::kTaken) {
    return false;
  }
  // A refused item leaves its variable as it was, so the defaults are set before reading.
  logMode_ = kLogOnChange;
  items.Int(u"log mode", logMode_, kLogOnChange, kLogOnCondition);
  int32_t kind = 0;
  items.Int(u"kind value", kind, INT32_MIN, INT32_MAX);
  SetPassToParent(kind);
  std::u16string text;
  items.String(u"name", text);
  SetName(text);
  skipDayFiles_ = 0;
  for (std::u16string& other : otherTexts_) other.clear();
  if (version > 300) {
    items.Int(u"skip day files", skipDayFiles_, 0, 1);
    for (std::u16string& other : otherTexts_) items.String(u"further text", other);
  }
  items.String(u"trigger text", text);
  // After a read the trigger text is present even when empty, unlike in a group built without one.
  triggerText_ = text;
  items.String(u"parent name", text);
  SetParentName(text);
  ResetTreeAndMembers();
  return true;
}

CLogGroup* FindLogGroup(const CGroupList& list, std::u16string_view name) {
  // The container holds base-class nodes, so a node of another kind gives null here.
  return dynamic_cast<CLogGroup*>(list.FindByName(name));
}

void LoadLogGroups(CProjectFile& file, CGroupList& list, std::u16string* problems) {
  CCheckedFileItems items(file, file.IsTextMode() ? kLogGroupFileName : kLogGroupBinaryName);
  int32_t version = 0;
  int32_t count = 0;
  // The file version is not used.
  items.Int(u"file version", version, INT32_MIN, INT32_MAX);
  items.Int(u"record count", count, 0, INT32_MAX, u"no group is read");
  for (int32_t i = 0; i < count; ++i) {
    items.SetContext(u"record " + platform::toText(int64_t{i} + 1) + u" of " + platform::toText(count));
    auto group = std::make_unique<CLogGroup>();
    // The unfinished group is still owned by the pointer and is freed on leaving the loop.
    if (!group->Read(file, items)) break;
    list.Insert(group.release());
    // Checked after the insert, so the record that reached the end is kept, and a count larger
    // than the data does not keep the loop running.
    if (file.IsEof()) break;
  }
  list.ClearModified();
  if (problems != nullptr) *problems = items.Problems();
}

bool LoadLogGroupFile(std::u16string_view path, CGroupList& list, std::u16string* problems) {
  CProjectFile file;
  if (!file.Open(path, kOpenRead | kOpenExisting, 3, kEncodingAnsi) || !file.IsGood()) return false;
  LoadLogGroups(file, list, problems);
  return true;
}

}  // namespace hmi
