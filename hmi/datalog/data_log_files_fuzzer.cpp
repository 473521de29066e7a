// Fuzz target of the data log's readers: the input's first byte chooses which file of the history folder
// the rest becomes (0: today's data file, 1: today's index, 2: the catalogue DATABASE.LOG), beside sound
// files of three series for the other two. A reader then runs every query over the day (all series and
// slots), and a writer binds three tags, opens the day (repairing it) and appends and flushes a record per
// series. The same target is built three times, once per seed corpus (fuzz_datalog_data,
// fuzz_datalog_index, fuzz_datalog_catalogue).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/base/string_table.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/tags/tag.h"
#include "platform/fs/panel_path.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path& root = qzfuzz::ScratchPanelRoot("datalog_files");
    std::filesystem::create_directories(root / "History");
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    return root / "History";
  }();
  return folder;
}

void Write(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

// A sound day of three series, two records each, in slots 17 and 18.
void SoundDay(std::vector<uint8_t>* data, std::vector<uint8_t>* index) {
  std::vector<hmi::DataLogRecord> records;
  std::vector<hmi::DataLogIndexBlock> blocks(3);
  for (int32_t k = 0; k < 6; ++k) {
    hmi::DataLogRecord r;
    r.series = static_cast<int16_t>(k % 3);
    r.time = 1482136800 + 18000 + 1800 * (k / 3);
    r.value = static_cast<float>(k);
    hmi::DataLogIndexBlock& b = blocks[r.series];
    r.previous = b.last;
    if (b.last >= 0) records[b.last].next = k;
    b.last = k;
    if (b.first < 0) b.first = k;
    if (b.slots[17 + k / 3] < 0) b.slots[17 + k / 3] = k;
    records.push_back(r);
  }
  Put<uint16_t>(*data, hmi::kDataLogVersion);
  Put<int32_t>(*data, 6);
  for (const auto& r : records) Put(*data, r);
  Put<uint16_t>(*index, hmi::kDataLogVersion);
  Put<uint16_t>(*index, 3);
  for (const auto& b : blocks) Put(*index, b);
}

std::vector<uint8_t> SoundCatalogue() {
  std::vector<uint8_t> out;
  Put<uint16_t>(out, 301);
  Put<uint16_t>(out, 3);
  for (const char* name : {"C", "B", "A"}) {
    Put<uint16_t>(out, static_cast<uint16_t>(name[0] - 'A'));
    Put<int32_t>(out, 2);
    out.push_back(static_cast<uint8_t>(name[0]));
    out.push_back(0);
    Put<int32_t>(out, 1);
    Put<int32_t>(out, 1);
    out.push_back(0);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int which = data[0] % 3;
  const std::filesystem::path& folder = Folder();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);

  hmi::CDataLogDatabase reader(platform::WindowId{}, u"\\History\\", 0);
  const std::filesystem::path dat = platform::resolvePanelPath(reader.GetDayFileName(0, u"DAT"));
  const std::filesystem::path dax = platform::resolvePanelPath(reader.GetDayFileName(0, u"DAX"));
  std::vector<uint8_t> soundData, soundIndex;
  SoundDay(&soundData, &soundIndex);
  const std::vector<uint8_t> catalogue = SoundCatalogue();
  Write(dat, which == 0 ? data + 1 : soundData.data(), which == 0 ? size - 1 : soundData.size());
  Write(dax, which == 1 ? data + 1 : soundIndex.data(), which == 1 ? size - 1 : soundIndex.size());
  Write(folder / "DATABASE.LOG", which == 2 ? data + 1 : catalogue.data(), which == 2 ? size - 1 : catalogue.size());

  if (reader.OpenDayFiles(0)) {
    int32_t first = 0, last = 0;
    reader.GetTimeRange(&first, &last);
    for (int32_t series = -1; series < 4; ++series) {
      // The slots of the seeds' records, the ends and one beyond each end.
      for (int32_t slot : {-1, 0, 17, 18, 19, 20, 21, 46, 47, 48}) {
        int32_t number = 0, count = 0, done = 0, outSlot = 0, outTime = 0;
        hmi::DataLogRecord record, carry;
        reader.FindRecords(true, series, slot, first + 60, &number, &record);
        reader.ReadSeconds(series, 64, number, first, first + 3600, slot, &count, &done, &carry);
        reader.FindSlotBefore(series, slot, true, &outSlot, &outTime);
        reader.FindSlotAfter(series, slot, true, &outSlot, &outTime);
        if (series == 0) {
          int32_t time = first, alignSlot = slot;
          reader.GetSlotEnd(slot, &outTime);
          reader.GetSlotEndIfBefore(slot, last, &outTime);
          reader.SlotHasData(slot);
          reader.AlignStart(&time, &alignSlot, 600);
        }
      }
      std::string error;
      reader.WalkSeries(series, [](int32_t, const hmi::DataLogRecord&) { return true; }, &error);
    }
    int32_t number = 0;
    hmi::DataLogRecord record;
    reader.FindRecords(false, 0, 0, 0, &number, &record);
  }

  hmi::CDataLogDatabase writer(platform::WindowId{}, u"\\History\\", 0);
  if (writer.OpenCatalogue()) {
    hmi::CTag a(u"A"), b(u"B"), d(u"D");
    const int32_t series[] = {writer.BindTag(&a), writer.BindTag(&b), writer.BindTag(&d)};
    writer.BindTag(nullptr);
    if (writer.OpenToday()) {
      for (int32_t s : series) writer.WriteLogValue(s, 1.5, 0);
      writer.Flush();
    }
  }
  return 0;
}
