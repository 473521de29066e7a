// One redraw of a real-time trend window at 800 x 600 with 10 pens of full rings (800 samples each, one
// pixel apart): the plot's background, grids and time labels, the 10 polylines into the window's bitmap and
// the copy of the plot band to the window; against cairo stroking the same 10 polylines (one pixel wide,
// without anti-aliasing) into an image surface of the same size, in the same run. The ratio (redraw /
// strokes, CPU time) is printed after the table.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/trends/trend_timers.h"
#include "hmi/trends/trend_window.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/panel/panel_root.h"
#include "platform/window/window.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kPens = hmi::kTrendMaxPens;
// The ring length in the project record, the width in pixels of the drawn curves and the modulus
// that unrolls the ring all use this count, so they change together.
constexpr int kSamples = 800;

// The members are destroyed in reverse order, so the window goes before the store it points to,
// and the store before its tag database. Moving a Setting keeps those raw pointers valid, since
// the objects stay where they are on the heap.
struct Setting {
  std::unique_ptr<hmi::CTagDatabase> db = std::make_unique<hmi::CTagDatabase>();
  std::unique_ptr<hmi::CTrendDataStore> store;
  platform::WindowId parent = platform::kNoWindow;
  std::unique_ptr<hmi::CTrendWnd> window;
  std::vector<std::vector<platform::Point>> polylines;  // what the window draws, pen by pen
};

// Works for one digit only: 3 gives Tag3, but 10 would give "Tag:" and no longer match the Tag10
// that the pen record would name.
std::u16string TagName(int i) { return u"Tag" + std::u16string(1, char16_t(u'0' + i)); }

// Built on the first call, by whichever benchmark runs first, so both measure the same samples.
Setting& Once() {
  static Setting s = [] {
    Setting setting;
    hmi::SetGuiThread();
    for (int i = 0; i < kPens; ++i) {
      auto tag = std::make_unique<hmi::CTag>(TagName(i));
      tag->SetDataType(hmi::kTagTypeAnalog);
      setting.db->InsertTag(std::move(tag));
    }
    setting.db->BindGroups(nullptr);
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "qz_trend_window_bench";
    std::filesystem::create_directories(root / "Project");
    platform::setPanelRoot(root);
    hmi::ReadProjectFolder(u"\\Project");
    std::ostringstream file;
    file << "302 1 \"Bench@Trend\" 1 " << kSamples << " 1000 0 10 4 0 100 " << kPens << ' ';
    for (int pen = 0; pen < kPens; ++pen) file << "\"Tag" << pen << "\" 0 ";
    // The temporary stream closes at the end of this statement, so the whole record is on disk
    // before LoadStore is called.
    std::ofstream(root / "Project" / "GlobalTrendData.txt", std::ios::binary) << file.str();
    hmi::CreateTrendTimers(hmi::TrendKind::kRealTime);
    setting.store = std::make_unique<hmi::CTrendDataStore>(setting.db.get());
    setting.store->LoadStore(platform::kNoWindow);

    platform::WindowClass parentClass;
    parentClass.name = u"TrendBenchParent";
    parentClass.proc = &platform::defWindowProc;
    platform::registerClass(parentClass);
    platform::CreateParams params;
    params.className = u"TrendBenchParent";
    params.style = platform::kStylePopup | platform::kStyleVisible;
    params.width = kWidth;
    params.height = kHeight;
    setting.parent = platform::createWindow(params);

    auto copy = std::make_unique<hmi::CTrendObject>(0, 0, kWidth, kHeight);
    hmi::CTrendPens& pens = copy->Settings();
    pens.window.name = u"Trend";
    pens.window.width = kWidth;
    pens.window.height = kHeight;
    // The baseline's points below are spaced one pixel per sample and depend on this value.
    pens.pixelsPerSample = 1;
    for (int pen = 0; pen < kPens; ++pen) {
      pens.pens[pen].pen = platform::Pen::create(platform::PenStyle::Solid, 1, platform::rgb(25 * pen, 255, 0));
    }
    setting.window = std::make_unique<hmi::CTrendWnd>(platform::kNoWindow, setting.parent, u"Bench",
                                                      std::move(copy), setting.store.get());
    if (setting.window->Entry() == nullptr) return setting;
    hmi::TrendDataEntry& entry = *setting.store->Entries()[0];
    // Fills the ring directly instead of waiting for timer messages. All tags get their values for
    // step k before the one sample is taken; the values run between 5 and 95, with each pen's wave
    // shifted by one radian.
    for (int k = 0; k < kSamples; ++k) {
      for (int pen = 0; pen < kPens; ++pen)
        setting.db->FindTag(TagName(pen))->SetValue(50 + 45 * std::sin(k / 40.0 + pen));
      setting.store->SampleEntry(entry);
    }
    // Comes after the last sample and before the pixel buffers are read for the baseline.
    setting.window->OnSamplesAdded(true);
    const platform::Rect plot = setting.window->PlotRect();
    for (int pen = 0; pen < kPens; ++pen) {
      const std::vector<int32_t>& pixels = setting.window->PixelBuffer(pen);
      std::vector<platform::Point> line;
      for (int k = 0; k < kSamples; ++k) {
        // The newest sample ends at the right edge: k = 799 gives right - 1 and k = 0 gives right
        // - 800.
        line.push_back({plot.right - (kSamples - 1 - k) - 1,
                        plot.bottom - pixels[size_t((entry.oldestIndex + k) % kSamples)]});
      }
      setting.polylines.push_back(std::move(line));
    }
    return setting;
  }();
  return s;
}

// A window showing fewer than 800 samples would draw less than the baseline strokes, so the run is
// skipped. The caller has to return on false.
bool Ready(benchmark::State& state, Setting& s) {
  if (!s.window || !s.window->IsWindow() || s.window->ShownSamples() != kSamples) {
    state.SkipWithError("the trend window did not open over a full ring");
    return false;
  }
  return true;
}

void BM_RedrawPlot_TrendWindow(benchmark::State& state) {
  Setting& s = Once();
  if (!Ready(state, s)) return;
  for (auto _ : state) s.window->RedrawPlot();
  state.SetItemsProcessed(state.iterations() * kPens * kSamples);
}

void BM_RedrawPlot_CairoStrokes(benchmark::State& state) {
  Setting& s = Once();
  if (!Ready(state, s)) return;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  for (auto _ : state) {
    for (int pen = 0; pen < kPens; ++pen) {
      // Close to the window's pen colours: pen 3 has red 0.3 here and 75 of 255 there.
      cairo_set_source_rgb(cr, pen / 10.0, 1, 0);
      const auto& line = s.polylines[size_t(pen)];
      // The half pixel centres a one-pixel line on its pixel: x = 3 becomes 3.5, covering 3 to 4.
      cairo_move_to(cr, line[0].x + 0.5, line[0].y + 0.5);
      for (size_t k = 1; k < line.size(); ++k) cairo_line_to(cr, line[k].x + 0.5, line[k].y + 0.5);
      cairo_stroke(cr);
    }
    // Finishes any pending drawing inside the timed loop, so its cost is counted.
    cairo_surface_flush(surface);
    benchmark::ClobberMemory();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations() * kPens * kSamples);
}

// Without UseRealTime the reported names carry no suffix, and they must equal the strings of the
// pair in main.
BENCHMARK(BM_RedrawPlot_TrendWindow);
BENCHMARK(BM_RedrawPlot_CairoStrokes);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter reporter({{"BM_RedrawPlot_TrendWindow", "BM_RedrawPlot_CairoStrokes",
                                      "(800 x 600, 10 pens of 800 samples: a plot redraw against the strokes)"}});
  return bench::RunWithRatios(argc, argv, reporter);
}
