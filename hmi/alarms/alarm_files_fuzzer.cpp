// Fuzz target of the alarm buffer file and alarm settings readers. The first byte picks the reader (even:
// ALARMBUF.TXT, loaded into a list of 10 slots whose bits pick the tag check, then walked, filled past full
// and saved; odd: Alarm.txt, text form for bit 1 clear, binary twin otherwise); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "hmi/alarms/alarm_list.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/base/project_file.h"
#include "platform/testing/fuzz_panel_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = qzfuzz::ScratchPanelRoot("alarm_files");
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const bool settings = (mode & 1) != 0;
  const char* name = !settings ? "ALARMBUF.TXT" : (mode & 2) == 0 ? "Alarm.txt" : "Alarm.bin";
  {
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  if (settings) {
    hmi::CProjectFile file((mode & 2) == 0 ? u"\\Alarm.txt" : u"\\Alarm.bin");
    hmi::AlarmSettings values;
    hmi::ReadAlarmSettings(file, values);
    (void)values.AlarmListSlots();
    return 0;
  }
  hmi::CAlarmSlotList list(10);
  {
    hmi::CProjectFile file(u"\\ALARMBUF.TXT");
    const bool strict = (mode & 2) != 0;
    list.Load(file, [strict](int32_t id, const hmi::CAlarmRecord&) { return !strict || id < 100; });
  }
  int32_t tagId = 0, slot = 0;
  for (const hmi::CAlarmRecord* r = list.NextRecord(&tagId, &slot, true); r != nullptr;
       r = list.NextRecord(&tagId, &slot, false)) {
    (void)list.GetSlot(slot, nullptr);
  }
  for (int32_t n = 0; n < 12; ++n) list.AddRecord(std::make_unique<hmi::CAlarmRecord>(), n);
  list.RemoveSlot(list.Oldest(), false);
  hmi::CProjectFileWriter out(u"\\OUT.TXT", hmi::kOpenWrite | hmi::kOpenCreateAlways, 0);
  list.Save(out);
  return 0;
}
