// Fuzz target of the alarm group file reader. The first byte picks the form (even: text, AlmGroup.txt;
// odd: binary, AlmGroup.bin); the rest is the file, loaded as the start-up loads it, then numbered, built
// into its tree, walked, dumped and formatted for the panel network.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "platform/testing/fuzz_panel_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("alarm_groups");
    hmi::SetGuiThread();
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    hmi::CStringTable::Load();
    return dir;
  }();
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  const char* name = binary ? "AlmGroup.bin" : "AlmGroup.txt";
  {
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  hmi::CGroupList list;
  hmi::LoadAlarmGroupFile(binary ? u"\\AlmGroup.bin" : u"\\AlmGroup.txt", list);
  list.NumberGroups();
  list.BuildTree();
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    hmi::CAlarmGroupBase* node = list.GroupAt(i);
    (void)list.IsInGroup(node->Name(), hmi::kRootAlarmGroup);
    list.CountMember(node->ParentName());
    if (auto* group = dynamic_cast<hmi::CAlarmGroup*>(node)) {
      (void)group->FindEmailGroup();
      (void)group->FindSubscribedGroup();
      (void)group->GetKindText(i % 5 - 2, i % 7);
      (void)group->GetStateText(i % 5 - 3, (i & 1) != 0);
    }
  }
  list.AllocateMembers();
  (void)hmi::DumpAlarmGroups(list);
  std::vector<char16_t> buffer(4096);
  (void)list.FormatNetworkList(buffer.data(), buffer.size() * sizeof(char16_t));
  return 0;
}
