// The main window's data logging (hmi/datalog/data_log_engine.h): the engine over the main window's tags,
// its start-up steps, the tick's per-second and per-minute work and the day change, the run-time stop and
// start, the deadband check of every stored value and the ":LogBand"/":LogEnbl" writes, and the messages:
//   WMR_DATALOGDB    (0x802)  the writing database (senders in this process)
//   WMR_LOGSWITCH    (0x808)  wParam on/off, lParam a log group name: ":LogEnbl" of the group's tags
//   WMR_LOGGROUPNOW  (0x80C)  wParam status 0/1, lParam a log group name: the group logged now (_AUTOLOG_)
//   WMR_DATALOGFAIL  (0x843)  wParam 1: no box; data logging switched off
//   WMR_HISTORIANCSV (0x866)  lParam a HistorianExportRequest: a day exported for the historian
//   WMR_AUTOLOG      (0x86A)  wParam seconds, lParam a log group name: the period of its automatic script
// Messages whose lParam is an address are refused from other processes.
//
// It is the IDataLogServices the main window uses unless its services hand in another (tests); then
// neither the steps nor the messages are served here.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/services/network_services.h"
#include "hmi/datalog/data_log_engine.h"
#include "platform/framework/framework.h"
#include "platform/thread/thread.h"

namespace hmi {

class CMainFrame;
class CTag;

class CFrameDataLog : public IDataLogServices, public IDataLogHost {
 public:
  explicit CFrameDataLog(CMainFrame& frame);
  ~CFrameDataLog() override;

  void RegisterHandlers(platform::framework::MessageMap& map);

  // ---- Start-up steps (main_frame_startup.cpp).
  // LogGroup.txt of the project; its problems, one a line (empty when none).
  std::u16string LoadLogGroups();
  void NumberLogGroups() { engine_.NumberLogGroups(); }
  void BuildLogGroupTree() { engine_.BuildLogGroupTree(); }
  void OpenDataLogDatabase() { engine_.OpenDataLogDatabase(); }
  void CountLogGroupMembers() { engine_.CountLogGroupMembers(); }
  void AddTagsToLogGroups() { engine_.AddTagsToLogGroups(); }
  void BindLogGroups() { engine_.BindLogGroups(); }
  // The automatic log scripts, handed to the application's scripts (made in the next step).
  void BuildAutoLogScripts();
  void ReleaseAutoLogScripts();

  // ---- The run-time services (main_frame_own_services.cpp).
  bool OpenDataLogFile() { return engine_.ChangeLogDay(); }
  void CheckLogDeadband(CTag& tag);
  void LogTagValue(CTag& tag, bool loggingNowOff);

  // ---- IDataLogServices.
  void LogEverySecond() override { engine_.FlushDataLog(); }
  void LogEveryMinute() override { engine_.DataLogMinuteWork(); }
  void SwitchDataLogging(bool stop) override { engine_.LogAllTags(stop ? 1 : 0, false); }
  // Waits for the running exports, then closes the data log.
  void Shutdown() override;

  // WMR_HISTORIANCSV: the export of the record's day on a worker thread of its own (below normal
  // priority); the record is freed. 1; 0 for a record from another process (not touched).
  platform::LResult OnExportDayLog(platform::LParam request);
  // Waits for every export started so far (tests, shutdown).
  void WaitForExports();

  // ---- IDataLogHost.
  CTagDatabase* TagDatabase() override;
  platform::WindowId ErrorWindow() override;
  bool IsClosing() override;
  bool IsDataLoggingOn() override;
  uint32_t TickCount() override;
  void PostStopDataLogging() override;
  void WriteTag(CTag& tag, int32_t fieldCode, double value, bool digital) override;
  void ShowMessage(uint32_t textId, uint32_t icon) override;
  void LogEvent(uint32_t textId) override;
  CScriptEngine* ScriptEngine() override;

  CDataLogEngine& Engine() { return engine_; }

 private:
  CMainFrame& frame_;
  CDataLogEngine engine_;
  std::vector<platform::Thread> exports_;
};

}  // namespace hmi
