// Fuzz target of the reader of the historian's retrieved-data file: the input's first four bytes choose
// the page (the number of retrieved names 1..4, the capacity 1..64, the first record and the step to
// start from), the rest is the file. Every page is loaded, the pages are stepped both ways and the
// replay reads the file to its end.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "hmi/trends/historian_retrieval.h"
#include "hmi/trends/tests/historian_window_testing.h"
#include "platform/testing/fuzz_panel_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::filesystem::path& root = qzfuzz::ScratchPanelRoot("historian_data_file");
  std::filesystem::create_directories(root / "History");
  std::ofstream(root / "History" / "PANEL@TREND", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 4), std::streamsize(size - 4));

  const int32_t names = 1 + data[0] % 4;
  const int32_t capacity = 1 + data[1] % 64;
  std::vector<std::u16string> tags = {u"A", u"B", u"", u"D", u"C"};
  hmi::historian_testing::FakeHistoricalWindow window(capacity, tags);
  window.names.assign({u"A", u"B", u"C", u"D"});
  window.names.resize(size_t(names));
  hmi::CHistorianTrendData pages(window);
  pages.LoadHistorianPage(int64_t(data[2]) - 8, capacity, names, data[3] & 1);
  const int32_t count = pages.GetHistorianPageCount();
  for (int32_t p = 0; p < count && p < 64; ++p) pages.LoadHistorianPage(int64_t(p) * names * capacity, capacity, names, true);
  pages.StepHistorianPage(data[3] >> 1, true);
  pages.StepHistorianPage(data[3] >> 1, false);
  pages.RewindHistorianFile();
  std::vector<hmi::HistorianRecord> step;
  while (pages.ReadNextHistorianStep(&step)) pages.GetLastHistorianTime();
  return 0;
}
