/*
 * Turns tag values into data-log records along three routes: deadband checks on stored values,
 * group logging asked for by the automatic scripts, and snapshots over the whole tag database.
 * CheckLogDeadband and OnAutoLog both end in LogTagValue, while LogAllTags writes for itself and
 * also honours the log marks. The routes share each tag's last logged value, so a record from one
 * moves the reference of the next deadband check. At start-up, members are counted before they are
 * added, and tags are bound to their series before records are written by index.
 */
#include "hmi/datalog/data_log_engine.h"

#include <algorithm>
#include <cmath>

#include "hmi/base/text_compare.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/dialog.h"

namespace hmi {

namespace data_log_engine_impl {

// The leading number of a trigger text (blanks skipped); 0 when it has none.
int32_t LeadingNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t n = 0;
  // Capping after each digit keeps a long digit string from overflowing the sum or the cast.
  // "1,Tank1>50" stops at the comma and gives 1.
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) n = std::min<int64_t>(n * 10 + (text[i] - u'0'), INT32_MAX);
  return static_cast<int32_t>(negative ? -n : n);
}

}  // namespace data_log_engine_impl

using namespace data_log_engine_impl;

CDataLogEngine::CDataLogEngine(IDataLogHost& host) : host_(host) {}

CDataLogEngine::~CDataLogEngine() {
  // This may still write to the tail definition, so the tail must outlive the engine unless the
  // scripts were released earlier.
  ReleaseAutoLogScripts();
  Close();
}

CLogGroup* CDataLogEngine::GroupOf(const CTag& tag) { return tag.GetLogGroup(); }

CLogGroup* CDataLogEngine::FindLogGroup(std::u16string_view name) const {
  return groups_ ? hmi::FindLogGroup(*groups_, name) : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Start-up

std::u16string CDataLogEngine::LoadLogGroups(std::u16string_view path) {
  // A second load destroys the earlier list, so a pointer taken from LogGroups() does not survive
  // it.
  groups_ = std::make_unique<CGroupList>();
  std::u16string problems;
  LoadLogGroupFile(path, *groups_, &problems);
  groups_->ClearModified();
  return problems;
}

void CDataLogEngine::NumberLogGroups() {
  if (groups_) groups_->NumberGroups();
}

void CDataLogEngine::BuildLogGroupTree() {
  if (groups_) groups_->BuildTree();
}

void CDataLogEngine::OpenDataLogDatabase() {
  database_ = std::make_unique<CDataLogDatabase>(host_.ErrorWindow(), GetHistoryFolder(), GetRetentionDays());
  // One tag with logging enabled is enough to go on to the opening. With none, logging is switched
  // off without a box and the catalogue stays unopened.
  if (GetLogDestination() == kLogDestinationLocal && GetHistoryFolder() == kNoLoggingFolder) {
    bool anyLogged = false;
    if (CTagDatabase* tags = host_.TagDatabase()) {
      for (int32_t i = 0; i < tags->GetCount() && !anyLogged; ++i) anyLogged = tags->GetTag(i)->GetLogEnabled() != 0;
    }
    if (!anyLogged) {
      StopDataLogging(true);
      // Makes ChangeLogDay report success at once, so its caller has nothing to retry.
      loggingDisabled_ = true;
      return;
    }
  }
  if (!database_->OpenCatalogue()) {
    StopDataLogging(false);
  } else if (database_->OpenToday()) {
    // The configured period is taken over only when the catalogue and the day's files both opened;
    // otherwise the member keeps its initial 60.
    snapshotPeriod_ = GetLogPeriod();
  } else {
    host_.PostStopDataLogging();
  }
}

// First of two passes over the tags: the counts must be complete before AllocateMembers runs. The
// name test has to stay the same as in AddTagsToLogGroups, or counts and additions disagree.
void CDataLogEngine::CountLogGroupMembers() {
  CTagDatabase* tags = host_.TagDatabase();
  if (!groups_ || !tags) return;
  for (int32_t i = 0; i < tags->GetCount(); ++i) {
    const std::u16string_view name(tags->GetTag(i)->GetLogGroupName());
    if (!name.empty()) groups_->CountMember(name);
  }
}

void CDataLogEngine::AddTagsToLogGroups() {
  CTagDatabase* tags = host_.TagDatabase();
  if (!groups_ || !tags) return;
  groups_->AllocateMembers();
  for (int32_t i = 0; i < tags->GetCount(); ++i) {
    CTag* tag = tags->GetTag(i);
    const std::u16string_view name(tag->GetLogGroupName());
    if (!name.empty()) groups_->AddTagToGroup(name, tag);
  }
}

void CDataLogEngine::BindLogGroups() {
  CTagDatabase* tags = host_.TagDatabase();
  if (!tags) return;
  for (int32_t i = 0; i < tags->GetCount(); ++i) {
    CTag* tag = tags->GetTag(i);
    tag->SetLogIndex(database_ && tag->GetLogEnabled() != 0 ? database_->BindTag(tag) : -1);
  }
  if (database_) database_->BindTag(nullptr);
}

CScriptDefinition* CDataLogEngine::BuildAutoLogScripts(CScriptDefinition* tail) {
  // Building again drops the earlier chain first, so pointers to its definitions become stale.
  ReleaseAutoLogScripts();
  if (!groups_) return nullptr;
  autoLogTail_ = tail;
  CScriptDefinition* previous = tail;
  for (int32_t i = 0; i < groups_->GetCount(); ++i) {
    CLogGroup* group = dynamic_cast<CLogGroup*>(groups_->GroupAt(i));
    // Groups that log on change need no script, because CheckLogDeadband serves them as values are
    // stored.
    if (group == nullptr || group->MemberCount() < 1 || group->LogMode() == kLogOnChange) continue;
    auto* definition = new CScriptDefinition(nullptr, previous);
    // The constructor gets the backward link and this sets the forward one. With a null tail the
    // first definition simply starts the chain.
    if (previous) previous->SetNext(definition);
    if (!autoLogScripts_) autoLogScripts_ = definition;
    previous = definition;
    const std::u16string name(group->Name());
    definition->SetName(std::u16string(kAutoLogPrefix) + name);
    // For a group "Pumps" the body is "_AUTOLOG_ Pumps" with a line end, while the script's name
    // has no blank: "_AUTOLOG_Pumps". OnLogGroupPeriod finds the script by that name.
    const std::u16string plainBody = std::u16string(kAutoLogPrefix) + u" " + name + u"\r\n";
    if (group->LogMode() == kLogPeriodic) {
      definition->SetBody(plainBody);
      definition->SetKind(kScriptPeriodic);
      definition->SetPeriod(group->HasTriggerText() ? LogPeriodOfText(group->TriggerText()) : kLogDefaultPeriodMs);
      continue;
    }
    // On a condition: N, the expression between the first and the last comma, the period index.
    definition->SetKind(kScriptOnExpression);
    const std::u16string_view trigger = group->TriggerText();
    int32_t mode = 0;
    std::u16string expression = u"0";
    int32_t period = kLogDefaultPeriodMs;
    if (group->HasTriggerText()) {
      // The mode is the negated leading number, so a text starting with 1 gives -1.
      mode = -LeadingNumber(trigger);
      // Searching from both ends lets the expression hold commas: "0,A>5,B<3,1" gives "A>5,B<3"
      // and the period text "1". With a single comma the rest is all expression and the default
      // period stays, so an expression with its own comma needs a period behind it.
      const size_t first = trigger.find(u',');
      const size_t last = trigger.rfind(u',');
      if (first != std::u16string_view::npos) {
        if (last == first) {
          expression = std::u16string(trigger.substr(first + 1));
        } else {
          expression = std::u16string(trigger.substr(first + 1, last - first - 1));
          period = LogPeriodOfText(trigger.substr(last + 1));
        }
      }
    }
    definition->SetTriggerMode(mode);
    definition->SetTriggerText(expression);
    definition->SetPeriod(period);
    if (mode == kTriggerWhileTrue) {
      definition->SetBody(std::u16string(kAutoLogPrefix) + u" " + name + u"," +
                          std::u16string(definition->GetTriggerText()) + u"\r\n");
      // Mark 0 keeps the members out of snapshots until OnAutoLog logs the group with status 0.
      for (CTag* member : group->Members()) member->SetLogMark(0);
    } else {
      definition->SetBody(plainBody);
    }
  }
  return autoLogScripts_;
}

void CDataLogEngine::ReleaseAutoLogScripts() {
  if (!autoLogScripts_) return;
  // The tail is cut only if it still points at the first script, so a definition linked there
  // since then is kept.
  if (autoLogTail_ && autoLogTail_->GetNext() == autoLogScripts_) autoLogTail_->SetNext(nullptr);
  // Detaches the chain from the tail before the deletion, so that only the engine's own
  // definitions are handed over.
  autoLogScripts_->SetPrevious(nullptr);
  DeleteScriptDefinitions(autoLogScripts_);
  autoLogScripts_ = nullptr;
  autoLogTail_ = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Run time

void CDataLogEngine::LogTagValue(CTag& tag, double value, int16_t status) {
  if (host_.IsClosing()) return;
  // A record of status 1 passes this switch, but not the closing test above it.
  if (status == 0 && !host_.IsDataLoggingOn()) return;
  if (database_) {
    const CLogGroup* group = GroupOf(tag);
    if (group != nullptr && group->SkipDayFiles() == 1) {
      database_->SkipValue(&tag, status);
    } else {
      database_->WriteLogValue(tag.GetLogIndex(), value, status);
    }
  }
  // Also updated when the value was skipped or there is no database, so the deadband is then
  // measured from this value.
  tag.SetLastLoggedValue(value);
}

void CDataLogEngine::CheckLogDeadband(CTag& tag, bool quiet, double value) {
  if (quiet || tag.GetLogEnabled() == 0) return;
  // With a last value of 10 and a deadband of 0.5, 10.4 is dropped and 10.5 is logged. The negated
  // comparison also drops NaN, and a deadband of 0 lets an unchanged value through.
  if (!(std::fabs(value - tag.GetLastLoggedValue()) >= tag.GetLogDeadband())) return;
  const CLogGroup* group = GroupOf(tag);
  // A tag without a group passes and is logged on change.
  if (group != nullptr && group->LogMode() != kLogOnChange) return;
  LogTagValue(tag, value, 0);
}

void CDataLogEngine::FlushDataLog() {
  if (database_) database_->Flush();
}

void CDataLogEngine::LogAllTags(int16_t status, bool skipRefresh) {
  // Unlike LogTagValue, a snapshot of status 1 still runs while the HMI closes.
  if (host_.IsClosing() && status == 0) return;
  CTagDatabase* tags = host_.TagDatabase();
  const bool on = host_.IsDataLoggingOn();
  for (int32_t i = 0; on && tags && i < tags->GetCount(); ++i) {
    CTag& tag = *tags->GetTag(i);
    if (tag.GetLogEnabled() == 0 || tag.GetStatus() != kTagStatusGood) continue;
    const double value = tag.GetValue();
    const CLogGroup* group = GroupOf(tag);
    if (group != nullptr && group->SkipDayFiles() == 1) {
      if (!skipRefresh) {
        if (database_) database_->SkipValue(&tag, status);
        tag.SetLastLoggedValue(value);
      }
    } else if (tag.GetLogMark() != 0) {
      // Reached only with a nonzero log mark, so members of a "while true" group whose condition
      // does not hold are left out.
      if (database_) database_->WriteLogValue(tag.GetLogIndex(), value, status);
      tag.SetLastLoggedValue(value);
    }
  }
  // Set even when nothing was logged, so every snapshot that gets this far restarts the period.
  lastSnapshotTick_ = host_.TickCount();
}

void CDataLogEngine::DataLogMinuteWork() {
  // Unsigned subtraction survives a wrap of the tick count: from 4294967000 to 704 is 1000 ms.
  // Division rounds down, so 119 seconds count as 1 minute.
  const uint32_t minutes = (host_.TickCount() - lastSnapshotTick_) / 1000 / 60;
  if (host_.IsDataLoggingOn() && database_ && database_->IsDiskLow()) host_.PostStopDataLogging();
  // A period of 0 or less turns periodic snapshots off.
  if (snapshotPeriod_ > 0 && minutes >= static_cast<uint32_t>(snapshotPeriod_)) LogAllTags(0, false);
}

bool CDataLogEngine::ChangeLogDay() {
  if (loggingDisabled_) return true;
  LogAllTags(0, true);
  // The caller shows message 11094 when the new day's files do not open, and tries again every minute.
  if (!database_ || !database_->OpenToday()) return false;
  LogAllTags(0, true);
  return true;
}

void CDataLogEngine::ShowOnce(uint32_t textId, bool& showing) {
  if (showing) return;
  // Set before the box opens, so a call arriving while it is still showing returns without a
  // second one.
  showing = true;
  host_.ShowMessage(textId, platform::kMessageBoxIconHand);
  showing = false;
}

int32_t CDataLogEngine::StopDataLogging(bool noBox) {
  host_.LogEvent(kTextDataLoggingStopped);
  if (CTagDatabase* tags = host_.TagDatabase()) {
    if (CTag* master = tags->FindExact(u"#DataLogging")) {
      // Already off: the event is recorded again, but no box follows. Without the master tag the
      // box is still shown.
      if (master->GetValue() == 0.0) return 1;
      host_.WriteTag(*master, kFieldValue, 0.0, true);
    }
  }
  if (!noBox) ShowOnce(kTextDataLoggingStopped, stopBoxShowing_);
  return 1;
}

void CDataLogEngine::OnLogGroupEnable(bool enable, std::u16string_view group) {
  CTagDatabase* tags = host_.TagDatabase();
  if (!groups_ || !tags) return;
  for (int32_t i = 0; i < tags->GetCount(); ++i) {
    CTag& tag = *tags->GetTag(i);
    const CAlarmGroupBase* own = tag.GetLogGroup();
    if (own != nullptr && groups_->IsInGroup(group, own->Name()))
      host_.WriteTag(tag, kFieldLogEnbl, enable ? 1.0 : 0.0, false);
  }
}

void CDataLogEngine::OnLogGroupPeriod(int64_t seconds, std::u16string_view group) {
  // Clamping comes before the conversion to milliseconds; the upper limit gives 2000000000, which
  // fits 32 bits.
  const int64_t limited = std::clamp<int64_t>(seconds, kLogGroupPeriodMinSeconds, kLogGroupPeriodMaxSeconds);
  CScriptEngine* engine = host_.ScriptEngine();
  if (!engine) return;
  const std::u16string name = std::u16string(kAutoLogPrefix) + std::u16string(group);
  for (CScript* script : engine->RunningScripts()) {
    // Changes the running script, not its definition, and passes over scripts that run on a
    // condition.
    if (script->GetKind() == kScriptPeriodic && CompareNoCase(script->GetName(), name) == 0) {
      script->SetPeriod(static_cast<uint32_t>(limited * 1000));
      return;
    }
  }
}

void CDataLogEngine::OnAutoLog(int16_t status, std::u16string_view groupName) {
  CLogGroup* group = FindLogGroup(groupName);
  if (group == nullptr || group->MemberCount() < 1) return;
  for (CTag* tag : group->Members()) {
    if (tag->GetLogEnabled() == 0) continue;
    LogTagValue(*tag, tag->GetValue(), status);
    // Status 0 gives mark 1 and status 1 gives mark 0, even when LogTagValue dropped the record.
    tag->SetLogMark(1 - status);
  }
}

// Leaves the automatic scripts alone; they have their own release. Later calls find null pointers
// and skip the database and group work.
void CDataLogEngine::Close() {
  database_.reset();
  groups_.reset();
}

}  // namespace hmi
