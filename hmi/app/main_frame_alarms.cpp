#include "hmi/app/main_frame_alarms.h"

#include <cstdio>
#include <string>

#include "hmi/alarms/alarm_settings.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/base/paths.h"
#include "hmi/tags/tag.h"
#include "platform/resource/resource.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

namespace {

// The system tag that switches the alarm history on, read by name.
constexpr std::u16string_view kAlarmLoggingTagName = u"#AlarmLogging";

}  // namespace

AlarmModule::AlarmModule(CMainFrame& frame) : manager(*this), frame_(frame) {}

void AlarmModule::Init(CMainFrame& frame) {
  const AlarmOutputs* outputs = frame.Services().alarmOutputs;
  if (outputs != nullptr) {
    manager.SetOutputs(*outputs);
  } else {
    AlarmOutputs own;
    own.list = &ownList;
    own.displays = &frame.m_alarmDisplays.registry;
    manager.SetOutputs(own);
  }
}

void AlarmModule::CleanUp(CMainFrame&) {
  manager.SetOutputs(AlarmOutputs{});
  historyWriter.reset();  // writes the pending history lines and the buffer file
  cleanedUp_ = true;
}

bool AlarmModule::CreateHistoryWriter() {
  AlarmHistoryConfig config;
  config.slotCount = GetAlarmListSize();
  config.keepDays = GetHistoryKeepDays();
  config.folder = GetAlarmFolder();
  if (CAppSettings::IsRetentiveEnabled() != 0) {
    // A path that does not fit a path buffer keeps no list file.
    config.bufferPath = CAppSettings::GetRetentivePath() + std::u16string(kAlarmBufferFileName);
    if (config.bufferPath.size() >= kPathBufferChars) config.bufferPath.clear();
  }
  config.programFolder = GetProgramFolder();
  config.installedFolder = platform::resourceFolder();  // beside the programs, as the text catalogue
  config.tagCheck = [this](int32_t tagId, const CAlarmRecord& record) {
    const CTag* tag = TagById(tagId);
    if (tag == nullptr) return false;
    const std::u16string_view point = record.GetPointName();
    const std::u16string_view name = tag->GetName();
    return point == name || (point.size() > name.size() && point.substr(0, name.size()) == name &&
                             point.substr(name.size(), 3) == u".x[");
  };
  config.onWriteFailed = [this] { frame_.PostMessage(WMR_ALARMHISTORYFAIL, 0, 0); };
  config.log = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  historyWriter = std::make_unique<CAlarmHistoryWriter>(std::move(config));
  historyWriter->SetSlotDroppedHandler(
      [this](int32_t slot) { frame_.SendMessage(WMR_ALARMCHANGED, static_cast<platform::WParam>(slot), 0); });
  if (frame_.Services().alarmOutputs == nullptr) {
    AlarmOutputs own = manager.Outputs();
    own.list = historyWriter.get();
    manager.SetOutputs(own);
  }
  historyWriter->StartHistoryFile();
  return true;
}

void AlarmModule::StartHistoryFile() {
  if (historyWriter && !cleanedUp_) historyWriter->StartHistoryFile();
}

void AlarmModule::CheckHistoryWriter() {
  if (historyWriter && !cleanedUp_ && manager.IsAlarmLoggingOn() && historyWriter->IsDiskSpaceLow()) {
    frame_.PostMessage(WMR_ALARMHISTORYFAIL, 0, 0);
  }
}

uint32_t AlarmModule::TicksSinceStart() const { return GetTicksSinceStart(); }

bool AlarmModule::IsStartupComplete() const { return frame_.IsStarted(); }

bool AlarmModule::IsPanelNetworkingOn() const {
  IStartupServices* startup = frame_.Services().startup;
  return (startup != nullptr ? *startup : DefaultStartupServices()).IsPanelNetworkingOn();
}

std::u16string AlarmModule::CurrentUserName() const { return frame_.Session().CurrentUserName(); }

CTag* AlarmModule::TagById(int32_t id) const {
  CTagDatabase* database = frame_.TagDatabase();
  return database != nullptr && id >= 0 ? database->GetTag(id) : nullptr;
}

CTag* AlarmModule::AlarmLoggingTag() const {
  CTagDatabase* database = frame_.TagDatabase();
  return database != nullptr ? database->FindExact(kAlarmLoggingTagName) : nullptr;
}

const AlarmTextLists& AlarmModule::TextLists() const { return frame_.m_alarmGroups.alarmTexts; }

void AlarmModule::StoreEventText(CTag& tag, std::u16string_view text) {
  const std::u16string copy(text);
  TagWriteValue value{};
  value.text = copy.c_str();
  frame_.StoreTagValue(tag, kFieldValue, value, kStoreEngineering, kTagStatusGood);
}

std::u16string AlarmModule::ProjectId() const {
  const char16_t* id = GetProjectId();
  return id != nullptr ? std::u16string(id) : std::u16string();
}

platform::WindowId AlarmModule::MailOwner() const { return frame_.GetSafeHwnd(); }

}  // namespace hmi
