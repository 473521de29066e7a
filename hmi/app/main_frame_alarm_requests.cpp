#include "hmi/app/main_frame_alarm_requests.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_definitions.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/dialog.h"
#include "platform/time/clock.h"

namespace hmi {
namespace {

std::u16string_view ProjectIdText() {
  const char16_t* id = GetProjectId();
  return id != nullptr ? std::u16string_view(id) : std::u16string_view();
}

}  // namespace

void AlarmRequestModule::CleanUp(CMainFrame& frame) {
  if (printer) {
    AlarmOutputs outputs = frame.m_alarms.manager.Outputs();
    if (outputs.printer == printer.get()) {
      outputs.printer = nullptr;
      frame.m_alarms.manager.SetOutputs(outputs);
    }
  }
  printer.reset();
}

void AlarmRequestModule::CreateAlarmPrinter(CMainFrame& frame) {
  frame_ = &frame;
  if (!IsAlarmPrintingOn() || printer) return;
  printer = std::make_unique<CAlarmPrinter>(*this, GetPrinterPort(), GetPrinterColumnPositions(),
                                            GetPrinterColumnFormats(), true);
  if (frame.Services().alarmOutputs == nullptr) {
    AlarmOutputs outputs = frame.m_alarms.manager.Outputs();
    outputs.printer = printer.get();
    frame.m_alarms.manager.SetOutputs(outputs);
  }
}

void AlarmRequestModule::BuildAlarmDefinitions(CMainFrame& frame) {
  if (CTagDatabase* database = frame.TagDatabase()) hmi::BuildAlarmDefinitions(*database, ProjectIdText());
}

void AlarmRequestModule::ShowPrinterMessage(std::u16string_view text, std::u16string_view caption) {
  const platform::WindowId owner = frame_ != nullptr ? frame_->GetSafeHwnd() : platform::kNoWindow;
  ShowMessageBox(owner, text, caption, platform::kMessageBoxOk | platform::kMessageBoxIconHand, true);
}

void AlarmRequestModule::SetAlarmPrinting(int32_t on) {
  if (frame_ == nullptr) return;
  CTag* tag = frame_->m_alarms.AlarmPrintingTag();
  if (tag == nullptr) return;
  TagWriteRequest request;
  request.id = tag->GetId();
  request.fieldCode = kFieldValue;
  request.type = kWriteTypeDigital;
  request.value.digital = on;
  frame_->WriteTag(request, false, false, 0);
}

void AlarmRequestModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  frame_ = &frame;
  map.Add(WMR_ALARMCOUNT, [](WParam, LParam) -> LResult {
    const AlarmDefinitionList* list = GetAlarmDefinitions();
    return list != nullptr ? static_cast<LResult>(list->size()) : 0;
  });
  map.Add(WMR_ALARMCOPY, [](WParam w, LParam l) -> LResult {
    const int64_t room = static_cast<int64_t>(std::min<WParam>(w, static_cast<WParam>(INT32_MAX)));
    return CopyAlarmDefinitions(reinterpret_cast<AlarmDefinitionRecord*>(l), room);
  });
}

}  // namespace hmi
