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

#include "hmi/alarms/alarm_history_writer.h"
#include "hmi/alarms/alarm_manager.h"
#include "hmi/alarms/alarm_outputs.h"
#include "hmi/app/main_frame_module.h"
#include "hmi/base/services/alarm_services.h"

namespace hmi {

class AlarmModule : public FrameModule, public IAlarmServices, public IAlarmHost {
 public:
  explicit AlarmModule(CMainFrame& frame);
  std::string_view ModuleName() const override { return "alarms"; }
  void Init(CMainFrame& frame) override;
  void CleanUp(CMainFrame& frame) override;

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

  // ---- Members.
  int32_t eventLogging = 0;
  int32_t systemErrorLogging = 0;
  // The system tags' ids (the start-up finds them; -1: missing).
  int32_t eventTag = -1;
  int32_t systemErrorTag = -1;
  int32_t alarmPrintingTag = -1;
  int32_t groupCountsStale = 0;
  CAlarmRecordList ownList;
  std::unique_ptr<CAlarmHistoryWriter> historyWriter;
  CAlarmManager manager;

 private:
  CTag* TagById(int32_t id) const;
  CMainFrame& frame_;
  bool cleanedUp_ = false;
};

}  // namespace hmi
