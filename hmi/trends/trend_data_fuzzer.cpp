// Fuzz target of the trend data store files: the input's first byte chooses the store (bit 0: the
// historical one) and the form (bit 1: binary), the rest is the file. The store reads it over a small
// tag database, subscribing its entries to the sampling timers, then every entry is sampled as on a
// trigger and after a long stall, looked up by its short name, cleared and sampled again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/expr_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/trend_data_store.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

struct Setting {
  std::filesystem::path project;
  std::unique_ptr<hmi::CTagDatabase> database;
};

Setting& Once() {
  static Setting setting = [] {
    Setting s;
    s.project = qzfuzz::ScratchPanelRoot("trend_data") / "Project";
    std::filesystem::create_directories(s.project);
    hmi::SetGuiThread();
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    hmi::ReadProjectFolder(u"\\Project");
    hmi::CreateTrendTimers(hmi::TrendKind::kRealTime);
    hmi::CreateTrendTimers(hmi::TrendKind::kHistorical);
    s.database = hmi::expr_testing::MakeTagTable({{u"Level", 7.0}, {u"Speed", 3.0}});
    hmi::CTag* level = s.database->FindTag(u"Level");
    level->SetScaling(std::make_unique<hmi::CTagScaling>());
    level->SetRawValue(12.0);
    return s;
  }();
  return setting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Setting& setting = Once();
  const bool historical = (data[0] & 1) != 0;
  const bool binary = (data[0] & 2) != 0;
  const std::string base = historical ? "GlobalHistoricalTrendData" : "GlobalTrendData";
  std::error_code ignored;
  std::filesystem::remove(setting.project / (base + ".txt"), ignored);
  std::filesystem::remove(setting.project / (base + ".bin"), ignored);
  {
    std::ofstream out(setting.project / (base + (binary ? ".bin" : ".txt")), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  uint32_t ticks = 1000;
  hmi::TrendClock clock{[&ticks] { return ticks; }, [] { return int64_t(1700000000); }};
  std::unique_ptr<hmi::CTrendDataStore> store =
      historical ? std::make_unique<hmi::CHistoricalTrendDataStore>(setting.database.get(), clock)
                 : std::make_unique<hmi::CTrendDataStore>(setting.database.get(), clock);
  store->LoadStore(platform::kNoWindow);
  (void)store->Problems();
  for (const auto& entry : store->Entries()) {
    (void)store->FindEntryByShortName(std::u16string(entry->ShortName()));
    store->SampleEntry(*entry);
    ticks += 200000;  // a stall: many samples at once
    store->SampleEntry(*entry);
    store->ClearEntry(*entry, true);
    ticks += 3000;
    store->SampleEntry(*entry);
    for (int32_t k = 0; k < entry->count; ++k) {
      for (size_t p = 0; p < entry->pens.size(); ++p) {
        if (entry->pens[p]->HasSamples()) (void)entry->Sample(p, k);
      }
    }
  }
  return 0;
}
