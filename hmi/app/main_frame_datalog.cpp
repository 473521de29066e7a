// The main window's data logging: the engine's host and its messages.
#include "hmi/app/main_frame_datalog.h"

#include <memory>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/datalog/historian_export.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_requests.h"
#include "platform/time/clock.h"

namespace hmi {

namespace main_frame_datalog_impl {

// The group name of a message's lParam; empty for none or for a sender in another process (its address
// means nothing here).
std::u16string_view GroupName(platform::LParam lParam) {
  if (lParam == 0 || platform::messageFromOtherProcess()) return {};
  // The view's length is found by scanning for the closing zero, so the sender's text must be
  // zero-terminated and must stay alive until the handler returns.
  return std::u16string_view(reinterpret_cast<const char16_t*>(lParam));
}

}  // namespace main_frame_datalog_impl

using namespace main_frame_datalog_impl;

// The engine is given this object as its host while the object is still being built: frame_ is
// already set by then, but exports_, declared after engine_, does not exist yet.
CFrameDataLog::CFrameDataLog(CMainFrame& frame) : frame_(frame), engine_(*this) {}

CFrameDataLog::~CFrameDataLog() { WaitForExports(); }

void CFrameDataLog::Shutdown() {
  WaitForExports();
  engine_.Close();
}

// Blocks the calling thread until each worker has ended. The emptied list makes a second call do
// nothing, so the destructor can follow Shutdown.
void CFrameDataLog::WaitForExports() {
  for (platform::Thread& worker : exports_) worker.join();
  exports_.clear();
}

// A result of 1 means that the record was taken over and freed, not that an export succeeded: it
// is also the answer without a tag database or when the thread does not start.
platform::LResult CFrameDataLog::OnExportDayLog(platform::LParam lParam) {
  if (lParam == 0 || platform::messageFromOtherProcess()) return 0;
  auto* request = reinterpret_cast<HistorianExportRequest*>(lParam);
  CTagDatabase* tags = frame_.TagDatabase();
  if (!tags) {
    FreeHistorianExportRequest(request);
    return 1;
  }
  // The worker gets the names and series now: it never reads the tag database itself.
  auto job = std::make_shared<DayLogExportJob>(MakeDayLogExportJob(*request, *tags, frame_.GetSafeHwnd()));
  FreeHistorianExportRequest(request);
  // Finished workers go first.
  std::erase_if(exports_, [](platform::Thread& worker) { return !worker.running() && worker.join(0); });
  platform::Thread worker;
  platform::ThreadOptions options;
  options.name = "day log export";
  options.priority = platform::ThreadPriority::normal(platform::NormalPriority::kBelowNormal);
  // The lambda holds its own share of the job, which therefore outlives this call. Only a thread
  // that started enters the list, so WaitForExports joins no unstarted one.
  if (worker.start([job]() -> uint32_t {
        RunDayLogExport(*job);
        return 0;
      }, options)) {
    exports_.push_back(std::move(worker));
  }
  return 1;
}

void CFrameDataLog::RegisterHandlers(platform::framework::MessageMap& map) {
  map.Add(WMR_DATALOGDB, [this](platform::WParam, platform::LParam) -> platform::LResult {
    // The answer is an address, which means something only inside this process.
    if (platform::messageFromOtherProcess()) return 0;
    return reinterpret_cast<platform::LResult>(engine_.Database());
  });
  map.Add(WMR_LOGSWITCH, [this](platform::WParam on, platform::LParam lParam) -> platform::LResult {
    const std::u16string_view group = GroupName(lParam);
    // An empty name, which is also what GroupName gives for a refused sender, is ignored.
    if (!group.empty()) engine_.OnLogGroupEnable(on != 0, group);
    return 0;
  });
  map.Add(WMR_LOGGROUPNOW, [this](platform::WParam status, platform::LParam lParam) -> platform::LResult {
    const std::u16string_view group = GroupName(lParam);
    if (!group.empty()) engine_.OnAutoLog(status != 0 ? 1 : 0, group);
    return 0;
  });
  map.Add(WMR_DATALOGFAIL, [this](platform::WParam noBox, platform::LParam) -> platform::LResult {
    return engine_.StopDataLogging(noBox != 0);
  });
  map.Add(WMR_HISTORIANCSV, [this](platform::WParam, platform::LParam lParam) -> platform::LResult {
    return OnExportDayLog(lParam);
  });
  map.Add(WMR_AUTOLOG, [this](platform::WParam seconds, platform::LParam lParam) -> platform::LResult {
    const std::u16string_view group = GroupName(lParam);
    // The cast through uint32_t keeps large values positive: 0xFFFFFFFF arrives as 4294967295, not
    // -1. The limits are applied further on, where 0 seconds ends as 1000 ms and 3000000 as
    // 2000000000 ms.
    if (!group.empty()) engine_.OnLogGroupPeriod(static_cast<int64_t>(static_cast<uint32_t>(seconds)), group);
    return 0;
  });
}

std::u16string CFrameDataLog::LoadLogGroups() { return engine_.LoadLogGroups(CProjectPaths::GetLogGroupFile()); }

void CFrameDataLog::BuildAutoLogScripts() {
  frame_.m_scripts.scripts->SetExtraApplicationDefinitions(engine_.BuildAutoLogScripts(nullptr));
}

void CFrameDataLog::ReleaseAutoLogScripts() {
  // The scripts let go of the definitions before the engine releases them; in the other order they
  // would still hold a released list.
  frame_.m_scripts.scripts->SetExtraApplicationDefinitions(nullptr);
  engine_.ReleaseAutoLogScripts();
}

void CFrameDataLog::CheckLogDeadband(CTag& tag) { engine_.CheckLogDeadband(tag, false, tag.GetValue()); }

void CFrameDataLog::LogTagValue(CTag& tag, bool loggingNowOff) {
  engine_.LogTagValue(tag, tag.GetValue(), loggingNowOff ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------------
// The host

CTagDatabase* CFrameDataLog::TagDatabase() { return frame_.TagDatabase(); }
platform::WindowId CFrameDataLog::ErrorWindow() { return frame_.GetSafeHwnd(); }
bool CFrameDataLog::IsClosing() { return frame_.m_close.closing != 0; }

bool CFrameDataLog::IsDataLoggingOn() {
  CTagDatabase* tags = frame_.TagDatabase();
  const CTag* master = tags ? tags->FindExact(u"#DataLogging") : nullptr;
  // A missing database or a missing tag counts as off; any value other than 0 counts as on.
  return master != nullptr && master->GetValue() != 0.0;
}

uint32_t CFrameDataLog::TickCount() { return platform::clock().tickCount(); }

// Posted, not sent, so the stop runs later from the message loop and not inside the engine's
// current call. The zero wParam lets the box appear.
void CFrameDataLog::PostStopDataLogging() { frame_.PostMessage(WMR_DATALOGFAIL, 0, 0); }

void CFrameDataLog::WriteTag(CTag& tag, int32_t fieldCode, double value, bool digital) {
  // A digital write is reduced to 0 or 1, so 0.3 is written as 1.
  TagWriteRequest* request = digital ? NewTagWriteDiscrete(tag.GetId(), fieldCode, value != 0.0 ? 1 : 0)
                                     : NewTagWriteAnalog(tag.GetId(), fieldCode, value);
  if (!request) return;
  frame_.WriteTag(*request, false, false, 0);
  FreeTagWriteRequest(request);
}

void CFrameDataLog::ShowMessage(uint32_t textId, uint32_t icon) {
  frame_.BringToTop();
  frame_.MessageBoxId(textId, icon, false);
}

void CFrameDataLog::LogEvent(uint32_t textId) {
  if (frame_.m_alarms.eventLogging != 0) frame_.Alarms().LogEvent(CStringTable::Get(textId), kRunTimeEventLevel);
}

CScriptEngine* CFrameDataLog::ScriptEngine() { return frame_.m_scripts.scripts->ScriptEngine(); }

}  // namespace hmi
