// The data-logging engine of the main window: when a tag value becomes a data-log record.
//
// Tags are logged by their log groups (log_groups.h): a group of mode 0 logs each of its tags on every stored
// change that moves the value by at least the tag's deadband (":LogBand"); groups of modes 1 and 2 are
// logged by automatic line scripts named "_AUTOLOG_<group>" (periodic, or while or when a condition holds),
// whose statement `_AUTOLOG_` asks the engine to log the group now (WMR_LOGGROUPNOW). Snapshots log every
// enabled tag of good quality: every snapshot period (Log.txt's minutes), at the day change into the old
// day's files and again into the new day's, and when the run-time work stops (status 1) and starts. The
// files are flushed once a second. The system tag "#DataLogging" is the master switch: off, nothing of
// status 0 is logged, while a record of status 1 (logging of a tag ends) is logged all the same.
//
// A record of status 1 ends a tag's logging: it is written when the tag's ":LogEnbl" is switched off, when
// the run-time work stops and when an automatic condition of trigger mode "while true" becomes false.
//
// The engine owns the writing CDataLogDatabase and the log group list. A database that cannot be opened at
// start-up switches data logging off with its message; the start-up goes on.
//
// Main window thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_group.h"
#include "hmi/datalog/log_groups.h"
#include "platform/window/window.h"

namespace hmi {

class CDataLogDatabase;
class CScriptDefinition;
class CScriptEngine;
class CTag;
class CTagDatabase;

// Texts of the engine's messages.
inline constexpr uint32_t kTextDataLoggingStopped = 11079;     // error icon; also the event
// The history folder text with which a project without logged tags runs without data logging.
inline constexpr std::u16string_view kNoLoggingFolder = u"DUZazir Storage\\";
// The automatic log scripts' names and bodies.
inline constexpr std::u16string_view kAutoLogPrefix = u"_AUTOLOG_";
// Limits of a period set by message (seconds).
inline constexpr int32_t kLogGroupPeriodMinSeconds = 1;
inline constexpr int32_t kLogGroupPeriodMaxSeconds = 2000000;

// What the engine needs of the main window.
class IDataLogHost {
 public:
  virtual ~IDataLogHost() = default;
  virtual CTagDatabase* TagDatabase() = 0;
  // The window that owns the database's file-error messages.
  virtual platform::WindowId ErrorWindow() = 0;
  // True while the HMI closes.
  virtual bool IsClosing() = 0;
  // "#DataLogging" exists and is not 0 (the system tags' switch).
  virtual bool IsDataLoggingOn() = 0;
  virtual uint32_t TickCount() = 0;
  // Posts WMR_DATALOGFAIL (with its box) to the main window.
  virtual void PostStopDataLogging() = 0;
  // Hands the main window's tag write a write of `value` to the tag's value (`digital`) or to its
  // sub-field `fieldCode` as an analog write.
  virtual void WriteTag(CTag& tag, int32_t fieldCode, double value, bool digital) = 0;
  // A message box of the main window with the text and icon.
  virtual void ShowMessage(uint32_t textId, uint32_t icon) = 0;
  // Records the text in the event log when event logging is on.
  virtual void LogEvent(uint32_t textId) = 0;
  // The engine of the main window's running line scripts (null: none).
  virtual CScriptEngine* ScriptEngine() = 0;
};

class CDataLogEngine {
 public:
  explicit CDataLogEngine(IDataLogHost& host);
  ~CDataLogEngine();
  CDataLogEngine(const CDataLogEngine&) = delete;
  CDataLogEngine& operator=(const CDataLogEngine&) = delete;

  // ---- Start-up, in this order (between the main window's other steps).
  // Reads LogGroup.txt at `path` into a new list (none when it does not open); its problems, one a line.
  std::u16string LoadLogGroups(std::u16string_view path);
  void NumberLogGroups();
  void BuildLogGroupTree();
  // Creates the writing database and opens the catalogue and today's files; see the file comment. Always
  // goes on.
  void OpenDataLogDatabase();
  void CountLogGroupMembers();
  void AddTagsToLogGroups();
  // Every tag's series: its catalogue index when its logging is enabled, else -1; then the catalogue is
  // released.
  void BindLogGroups();
  // The automatic log scripts of the groups with members and a mode other than 0, linked behind `tail`
  // (may be null) in list order; the first one, or null when there is none. The engine owns them until
  // ReleaseAutoLogScripts, which also unlinks them from `tail`.
  CScriptDefinition* BuildAutoLogScripts(CScriptDefinition* tail);
  void ReleaseAutoLogScripts();
  CScriptDefinition* AutoLogScripts() const { return autoLogScripts_; }

  // ---- Run time.
  // After every stored value of the tag (`quiet`: a store that logs nothing).
  void CheckLogDeadband(CTag& tag, bool quiet, double value);
  // One record of the tag (a ":LogBand" or ":LogEnbl" write, the automatic log).
  void LogTagValue(CTag& tag, double value, int16_t status);
  // Every second.
  void FlushDataLog();
  // Every minute: the low-disk check and the periodic snapshot.
  void DataLogMinuteWork();
  // At the day change (and every minute while the day's files are not open); false when the new day's
  // files do not open (the caller shows message 11094 once, at the day change).
  bool ChangeLogDay();
  // The snapshot: every enabled tag of good quality that takes part (see the file comment).
  void LogAllTags(int16_t status, bool skipRefresh);
  // WMR_DATALOGFAIL: switches "#DataLogging" off; with `noBox` 0 shows message 11079. Always 1.
  int32_t StopDataLogging(bool noBox);
  // WMR_LOGSWITCH: ":LogEnbl" of every tag of the group or a group below it.
  void OnLogGroupEnable(bool enable, std::u16string_view group);
  // WMR_AUTOLOG: the period of the group's periodic automatic script, in seconds (1 to 2000000).
  void OnLogGroupPeriod(int64_t seconds, std::u16string_view group);
  // WMR_LOGGROUPNOW: every enabled member of the group logged with the status; the members' log marks
  // become 1 - status.
  void OnAutoLog(int16_t status, std::u16string_view group);
  // Deletes the database (the day files are closed) and the group list.
  void Close();

  CDataLogDatabase* Database() const { return database_.get(); }
  CGroupList* LogGroups() const { return groups_.get(); }
  CLogGroup* FindLogGroup(std::u16string_view name) const;
  int32_t SnapshotPeriod() const { return snapshotPeriod_; }
  bool IsLoggingDisabled() const { return loggingDisabled_; }
  uint32_t LastSnapshotTick() const { return lastSnapshotTick_; }

 private:
  // The tag's log group when it is a log group.
  static CLogGroup* GroupOf(const CTag& tag);
  void ShowOnce(uint32_t textId, bool& showing);

  IDataLogHost& host_;
  int32_t snapshotPeriod_ = 60;
  uint32_t lastSnapshotTick_ = 0;
  std::unique_ptr<CDataLogDatabase> database_;
  std::unique_ptr<CGroupList> groups_;
  CScriptDefinition* autoLogScripts_ = nullptr;
  CScriptDefinition* autoLogTail_ = nullptr;  // the definition they were linked behind
  bool loggingDisabled_ = false;
  bool stopBoxShowing_ = false;
};

}  // namespace hmi
