// Fuzz target of the trend object records (10239, 10246). The first byte picks the form (bit 0: binary);
// the rest is a file of screen objects read through the factories as a panel's objects are. Every trend
// read is cloned, measured, laid out and drawn on a small canvas, as a trend window does with its copy.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/render_scene.h"
#include "hmi/trends/trend_object.h"
#include "platform/testing/fuzz_panel_root.h"

// fontconfig keeps its configuration, and cairo the scaled font it answers for a font it cannot scale (a
// record's absurd height), until the process ends.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("trend_object_record");
    hmi::SetGuiThread();
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    hmi::CStringTable::Load();
    hmi::ClearObjectFactories();
    hmi::RegisterObjectFactory(&hmi::CreateNewerGraphicObject);
    hmi::RegisterObjectFactory(&hmi::NewTrendObject);
    hmi::RegisterObjectFactory(&hmi::NewHistoricalTrendObject);
    return dir;
  }();
  static hmi::SceneCanvas canvas = hmi::MakeSceneCanvas(hmi::SceneOptions{64, 48});
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  const char* name = binary ? "T.BIN" : "T.TXT";
  {
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  static const std::array<std::u16string, 4> labels = {u"00:00:00", u"", u"00:00:02", u"00:00:03"};
  hmi::CProjectFile stream(binary ? u"\\T.BIN" : u"\\T.TXT");
  for (int i = 0; i < 4 && stream.IsOpen() && !hmi::ObjectStreamFailed(stream); ++i) {
    std::unique_ptr<hmi::CGraphicItem> item(hmi::CGraphicObjectFactory::CreateFromStream(stream));
    if (item == nullptr) break;
    auto* trend = dynamic_cast<hmi::CTrendObjectBase*>(item.get());
    if (trend == nullptr) continue;
    std::unique_ptr<hmi::CGraphicItem> copy(trend->Clone());
    auto& window = dynamic_cast<hmi::CTrendObjectBase&>(*copy);
    // The window's copy lies at (0, 0) of a window of the canvas's size.
    window.SetRect(0, 0, 64, 48);
    window.MeasureLabels(*canvas.dc);
    int32_t l = 0, t = 0, r = 0, b = 0;
    window.DrawPlot(*canvas.dc, 0, &l, &t, &r, &b, labels, true);
    window.DrawFrame(*canvas.dc, l, t, r, b);
    window.DrawPlot(*canvas.dc, 2, &l, &t, &r, &b, labels, false);
    // And the object as the file placed it.
    trend->MeasureLabels(*canvas.dc);
    trend->DrawPlot(*canvas.dc, 1, &l, &t, &r, &b, labels, true);
    (void)hmi::TrendValueToPixel(trend->GetHigh(), trend->GetLow(), trend->GetHigh(), b - t);
  }
  return 0;
}
