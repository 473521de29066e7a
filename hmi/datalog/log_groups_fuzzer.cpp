// Fuzz target of the log group file reader. The first byte picks the form (even: text, LogGroup.txt; odd:
// binary, LogGroup.bin); the rest is the file, loaded as the start-up loads it, then numbered, built into
// its tree, counted, given members and walked, and each group's trigger text turned into a period.
#include <cstddef>
#include <cstdint>

#include "hmi/datalog/log_files_testing.h"
#include "hmi/datalog/log_groups.h"
#include "hmi/tags/tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::u16string path = hmi::fuzzing::WriteProjectFileInput("log_groups", "LogGroup", data, size);
  hmi::CGroupList list;
  std::u16string problems;
  hmi::LoadLogGroupFile(path, list, &problems);
  list.NumberGroups();
  list.BuildTree();
  for (int32_t i = 0; i < list.GetCount(); ++i) list.CountMember(list.GroupAt(i)->ParentName());
  list.AllocateMembers();
  hmi::CTag tag;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    hmi::CAlarmGroupBase* node = list.GroupAt(i);
    list.AddTagToGroup(node->ParentName(), &tag);
    (void)list.IsInGroup(node->Name(), hmi::kRootAlarmGroup);
    if (auto* group = hmi::FindLogGroup(list, node->Name())) (void)hmi::LogPeriodOfText(group->TriggerText());
  }
  return 0;
}
