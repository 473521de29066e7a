// The main window's alarm groups (hmi/alarms/alarm_group.h) and the word and bit alarm texts of the
// project's data lists, with the start-up steps that fill them: AlmGroup.txt (11605), the groups'
// numbers (11611), their tree (11614), the member counts (11622) and the members (11625) of every tag
// that names a group, and, after the data lists are loaded (11649), the view of "ALWord.wxt" and
// "ALBit.bxt" that the panel system hands over. The list lives until the main window goes; after the
// start-up only the groups' counters change. GUI thread only.
#pragma once

#include <string>
#include <string_view>

#include "hmi/alarms/alarm_group.h"
#include "hmi/app/main_frame_module.h"
#include "hmi/base/alarm_text_lists.h"

namespace hmi {

class CTagDatabase;

class AlarmGroupModule : public FrameModule {
 public:
  std::string_view ModuleName() const override { return "alarm groups"; }
  void CleanUp(CMainFrame& frame) override;

  // The start-up steps. AlmGroup.txt is read only when it opens without error; otherwise the list stays
  // empty and every tag is offered to a missing root group. A tag whose group is unknown is counted for
  // the root group, which it joins. Returns the problems of a damaged file (refused values, one line
  // each naming file, line, record, field and value); empty when there are none.
  std::u16string LoadAlarmGroups();
  void NumberAlarmGroups() { groups.NumberGroups(); }
  void BuildAlarmGroupTree() { groups.BuildTree(); }
  void CountAlarmGroupMembers(const CTagDatabase* tags);
  void AddTagsToAlarmGroups(const CTagDatabase* tags);
  // The word and bit texts of the panel system's data lists (none without a panel system).
  void TakeAlarmTexts(CMainFrame& frame);

  // The alarm group of that name (without regard to case), or null.
  CAlarmGroup* FindAlarmGroup(std::u16string_view name) const { return groups.FindAlarmGroup(name); }

  CGroupList groups;
  AlarmTextLists alarmTexts;
};

}  // namespace hmi
