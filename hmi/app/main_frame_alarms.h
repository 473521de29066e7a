// The main window's alarm module: the alarm manager (hmi/alarms/alarm_manager.h) with the main window as its
// host, the logging switches and system tags that the start-up fills, and the outputs the manager hands its
// records to. The module is the main window's alarm services (IAlarmServices) unless MainFrameServices hands
// other ones; its outputs are MainFrameServices::alarmOutputs, or else its own in-memory alarm list and none
// of the other outputs. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_history_writer.h"
#include "hmi/alarms/alarm_manager.h"
#include "hmi/alarms/alarm_network.h"
#include "hmi/alarms/alarm_outputs.h"
#include "hmi/app/main_frame_module.h"
#include "hmi/base/services/alarm_services.h"

namespace hmi {

class CTagAlarm;

// lParam of WMR_ACKCLASS: a block of new AlarmAckBlock that the handler deletes in every case.
struct AlarmAckBlock {
  uint32_t ackTime = 0;  // seconds since 1970; 0: now
  int32_t type = 0;      // alarm type 0..5
};

// The operator name of acknowledgements that other processes and other panels ask for.
inline constexpr std::u16string_view kRemoteProcessOrigin = u"(other process)";
inline constexpr std::u16string_view kPanelNetworkOrigin = u"(panel network)";

// Text ids of the acknowledgement and the history failure.
inline constexpr uint32_t kTextHistoryFailed = 11085;     // the history cannot be written
inline constexpr uint32_t kTextNoHistoryFolder = 11086;   // there is no history folder
inline constexpr uint32_t kTextGroupAcknowledged = 11100;  // group name
inline constexpr uint32_t kTextAlarmAcknowledged = 11101;  // kind word, tag name
inline constexpr uint32_t kTextAckCommentPrompt = 11210;
inline constexpr uint32_t kCaptionRuntimeMessage = 6300;
// The longest acknowledgement comment and the longest alarm group name taken from a message.
inline constexpr size_t kAckCommentChars = 1023;
inline constexpr size_t kAlarmGroupNameChars = 255;

class AlarmModule : public FrameModule, public IAlarmServices, public IAlarmHost {
 public:
  explicit AlarmModule(CMainFrame& frame);
  std::string_view ModuleName() const override { return "alarms"; }
  void Init(CMainFrame& frame) override;
  // ShutdownAlarmObjects.
  void CleanUp(CMainFrame& frame) override;
  // The acknowledgement and alarm messages (main_frame_alarms_messages.cpp).
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // ---- IAlarmServices. After the clean-up (the groups the tags point to go next) they do nothing.
  void CheckAlarmsOnChange(CTag& tag, int32_t fieldCode, double newValue, double oldValue) override {
    if (!cleanedUp_) manager.CheckAlarmsOnChange(tag, fieldCode, newValue, oldValue);
  }
  void CheckPointAlarms(CTag& tag, double newValue, bool force, double oldValue) override {
    if (!cleanedUp_) manager.CheckPointAlarms(tag, newValue, force, oldValue);
  }
  using IAlarmServices::LogEvent;
  void LogEvent(std::u16string_view text, double value, int32_t priority) override {
    if (!cleanedUp_) manager.LogEvent(text, value, priority);
  }
  void LogSystemError(std::u16string_view text, double value, int32_t priority) override {
    if (!cleanedUp_) manager.LogSystemError(text, value, priority);
  }
  void TickAlarmHistory() override {
    if (!cleanedUp_) manager.TickAlarmHistory();
  }

  // ---- IAlarmHost.
  uint32_t TicksSinceStart() const override;
  bool IsStartupComplete() const override;
  bool IsPanelNetworkingOn() const override;
  std::u16string CurrentUserName() const override;
  bool IsEventLoggingOn() const override { return eventLogging != 0; }
  bool IsSystemErrorLoggingOn() const override { return systemErrorLogging != 0; }
  CTag* EventTag() const override { return TagById(eventTag); }
  CTag* SystemErrorTag() const override { return TagById(systemErrorTag); }
  CTag* AlarmPrintingTag() const override { return TagById(alarmPrintingTag); }
  CTag* AlarmLoggingTag() const override;
  const AlarmTextLists& TextLists() const override;
  void StoreEventText(CTag& tag, std::u16string_view text) override;
  std::u16string ProjectId() const override;
  platform::WindowId MailOwner() const override;

  // ---- The alarm list and history files (start-up step "create alarm history writer"): the writer takes
  // the own list's place unless MainFrameServices hands other outputs. A dropped list slot is sent to the
  // main window as 0x801, a history file that cannot be written posts 0x842.
  bool CreateHistoryWriter();
  // Today's history file, at start-up and after midnight; the minute's check of the free space.
  void StartHistoryFile();
  void CheckHistoryWriter();
  // The list the alarm displays read: the dispatch's (the writer, the own list or the one MainFrameServices
  // hands), the own list while the dispatch has none.
  IAlarmList& List() { return manager.Outputs().list != nullptr ? *manager.Outputs().list : ownList; }

  // ---- Acknowledgement (main_frame_alarms_ack.cpp). Every one does nothing after the clean-up.
  // Acknowledges the tag's alarm of that type (5: the first bit record with its acknowledgement request set,
  // which is cleared) when it is unacknowledged: the record takes the comment and the time (seconds since
  // 1970, 0 now); word and bit alarms only while the tag's value is that of one of their entries. Always 0.
  int32_t AcknowledgeAlarm(CTag& tag, int32_t type, std::u16string_view comment, uint32_t ackTime);
  // The acknowledgement of message WMR_ACKCLASS: a tag of another panel goes to the panel network, any other
  // is acknowledged with its record's comment (bit alarms: that of the first bit record with its request
  // set). `origin`, when given, is the acknowledgement's operator name in place of the user's. An unknown
  // tag id or a type outside 0..5 does nothing. Always 0.
  int32_t AcknowledgeClass(int32_t tagId, uint32_t ackTime, int32_t type, std::u16string_view origin = {});
  // Every unacknowledged alarm of types 0..3 of the tag, with the empty comment (WMR_ACKTAG); a tag of
  // another panel goes to the panel network.
  int32_t AcknowledgeTag(int32_t tagId, std::u16string_view origin = {});
  // Every unacknowledged alarm of types 0..3 of the tags of the group's subtree (WMR_ACKGROUP): the keypad
  // asks for the comment once, before the first one, unless `noComment`; a cancel ends it there. A name
  // with '.' on a networked panel names a group of another panel.
  int32_t AcknowledgeGroup(std::u16string_view name, bool noComment);
  // The same with a comment for the group at that index of the group list (WMR_ACKGROUPTEXT).
  int32_t AcknowledgeGroupAt(int64_t index, std::u16string_view comment, std::u16string_view origin = {});
  // An alarm display's acknowledgement of its row (tag, type, the bit of a bit alarm, the operator's comment):
  // the alarm-state record takes the comment and the user's name (a bit record also the request to be
  // acknowledged next), then WMR_ACKCLASS is posted to the main window, which acknowledges it with that
  // comment and the current time. Nothing for an unknown tag, a type outside 0..5 or a bit outside 0..31.
  void PostDisplayAcknowledgement(int32_t tagId, int32_t type, int32_t bit, std::u16string_view comment);
  // The comment keypad on `text` (at most kAckCommentChars characters); false when cancelled.
  bool AskAckComment(std::u16string& text);
  // The record is the latest raise or acknowledgement of an alarm that is still active (`alarm`: the tag's
  // alarm-state record of it, or null); an event is current when it was logged in this run.
  bool IsCurrentAlarmRecord(const CAlarmRecord& record, const CTagAlarm* alarm) const;
  // `text` becomes Groups="name;name;..." with every alarm group in list order; 0 (and Groups=" alone) when
  // there is none, else 1.
  int32_t AppendAlarmGroupsAttribute(std::u16string& text) const;
  // Seconds since 1970 when the start-up sequence began.
  int32_t GetRunStartTime() const;

  // ---- Alarm messages (main_frame_alarms_messages.cpp).
  // WMR_ALARMENABLE: selector in bits 0-7 (0 the history bit, 1..9 the enable sub-fields; others are
  // refused), the value above.
  int32_t EnableGroupAlarms(uint64_t word, std::u16string_view name);
  // WMR_ALARMGROUPCOUNT: the unacknowledged (or active) alarms of the group and every group below it.
  int32_t CountGroupAlarms(bool active, std::u16string_view name);
  // WMR_ALARMHISTORYFAIL: logs, switches "#AlarmLogging" off and tells the operator once. Always 1.
  int32_t OnAlarmHistoryFailed();

  // ---- Start-up and shut-down.
  // The digital tags' alarm defaults: limits 0.4 and 0.6, deadband 0.1, the enable word's condition.
  void InitDigitalAlarmDefaults();
  // Deletes the alarm list (which writes the history and the buffer file), then the alarm groups, then the
  // alarm printer; the checks and logs do nothing from then on.
  void ShutdownAlarmObjects(CMainFrame& frame);

  // ---- Members.
  // The logging switches: on until Alarm.txt's settings are copied in at start-up.
  int32_t eventLogging = 1;
  int32_t systemErrorLogging = 1;
  // The system tags' ids (the start-up finds them; -1: missing).
  int32_t eventTag = -1;
  int32_t systemErrorTag = -1;
  int32_t alarmPrintingTag = -1;
  int32_t groupCountsStale = 0;
  CAlarmRecordList ownList;
  std::unique_ptr<CAlarmHistoryWriter> historyWriter;
  // The alarm printer (made by its start-up step when Alarm.txt asks for printing).
  std::unique_ptr<IAlarmPrinter> printer;
  // The panel network's requests for other panels (null: none).
  IAlarmRequestNetwork* requestNetwork = nullptr;
  CAlarmManager manager;

 private:
  CTag* TagById(int32_t id) const;
  // While it lives the acknowledgements name `origin` (when not empty) as their operator.
  class ScopedOrigin {
   public:
    ScopedOrigin(AlarmModule& module, std::u16string_view origin) : module_(module), saved_(module.origin_) {
      if (!origin.empty()) module.origin_ = origin;
    }
    ~ScopedOrigin() { module_.origin_ = saved_; }
    ScopedOrigin(const ScopedOrigin&) = delete;
    ScopedOrigin& operator=(const ScopedOrigin&) = delete;

   private:
    AlarmModule& module_;
    std::u16string saved_;
  };
  bool IsRemoteGroupName(std::u16string_view name) const;
  CMainFrame& frame_;
  bool cleanedUp_ = false;
  std::u16string origin_;
  std::vector<CWordTextItem*> words_;
  std::vector<CBitTextItem*> bits_;
  bool failureBoxOpen_ = false;
};

}  // namespace hmi
