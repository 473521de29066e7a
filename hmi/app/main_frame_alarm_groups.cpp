#include "hmi/app/main_frame_alarm_groups.h"

#include "hmi/app/main_frame.h"
#include "hmi/base/project_folder.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

void AlarmGroupModule::CleanUp(CMainFrame&) {
  alarmTexts = {};
  groups.RemoveAll();
  groups.ClearModified();
}

std::u16string AlarmGroupModule::LoadAlarmGroups() {
  std::u16string problems;
  const char16_t* path = CProjectPaths::GetAlmGroupFile();
  if (path != nullptr) LoadAlarmGroupFile(path, groups, &problems);
  return problems;
}

void AlarmGroupModule::CountAlarmGroupMembers(const CTagDatabase* tags) {
  if (tags == nullptr) return;
  for (int32_t id = 0; id < tags->GetCount(); ++id) {
    const CTag* tag = tags->GetTag(id);
    const char16_t* name = tag != nullptr ? tag->GetAlarmGroupName() : nullptr;
    // A tag of an unknown group is offered to the root when the members are added: it is counted there,
    // so that it does not take the place of a tag that names the root.
    if (name != nullptr && *name != 0 && groups.CountMember(name) == nullptr) groups.CountMember(kRootAlarmGroup);
  }
}

void AlarmGroupModule::AddTagsToAlarmGroups(const CTagDatabase* tags) {
  groups.AllocateMembers();
  if (tags == nullptr) return;
  for (int32_t id = 0; id < tags->GetCount(); ++id) {
    CTag* tag = tags->GetTag(id);
    const char16_t* name = tag != nullptr ? tag->GetAlarmGroupName() : nullptr;
    if (name != nullptr && *name != 0) groups.AddTagToGroup(name, tag);
  }
}

void AlarmGroupModule::TakeAlarmTexts(CMainFrame& frame) {
  IPanelSystem* panels = frame.Services().panelSystem;
  alarmTexts = panels != nullptr ? panels->AlarmTexts() : AlarmTextLists();
}

}  // namespace hmi
