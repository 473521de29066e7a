#include "hmi/app/main_frame_alarms.h"

#include <string>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/base/paths.h"
#include "hmi/tags/tag.h"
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
  cleanedUp_ = true;
}

uint32_t AlarmModule::TicksSinceStart() const { return GetTicksSinceStart(); }

bool AlarmModule::IsStartupComplete() const { return frame_.IsStarted(); }

bool AlarmModule::IsPanelNetworkingOn() const {
  IStartupServices* startup = frame_.Services().startup;
  return startup != nullptr && startup->IsPanelNetworkingOn();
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
