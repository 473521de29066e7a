// One zoom step of a panel window at 800 x 600: the view applies a zoom of 0.5 (the command of a two-finger
// zoom step), which re-evaluates the panel's animated objects and stretches the shared off-screen surface
// (800 x 600, halftone) over the window, 1200 x 900 shifted by the offset of the zoom centre and clipped to
// the window. The window is a memory canvas of 800 x 600; the panel is the input panel of tools/projgen
// (input_project.py, made at build time), and the off-screen surface holds a picture of coloured tiles.
//
// The baseline, measured in the same run, scales the same picture with cairo into an 800 x 600 image surface
// at the same offset and scale (CAIRO_FILTER_GOOD). The ratio "zoom step / cairo" follows the table, with
// the goal of a step under 16 ms (one frame at 60 Hz).
//
// QZ_ZOOM_PANEL_DIR names another folder holding Input.txt.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/hmi/scene_bench_support.h"
#include "bench/ratio_reporter.h"
#include "hmi/panels/config_error_log.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_offscreen.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/panel/panel_root.h"

namespace {

namespace fs = std::filesystem;
using hmi::panel_view_testing::CanvasWindow;
using hmi::panel_view_testing::RecordingHost;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr double kZoom = 0.5;
// The zoom centre: the offset becomes (-200, -150).
constexpr int kCentreX = 400;
constexpr int kCentreY = 300;

fs::path PanelDir() {
  if (const char* named = std::getenv("QZ_ZOOM_PANEL_DIR")) return named;
  return QZ_ZOOM_PANEL_DIR;
}

class NoFileHost : public hmi::IPanelFileHost {};

// The panel window of the input panel over a memory canvas, with a tiled picture in the off-screen surface.
struct ZoomScene {
  ZoomScene() : window(kWidth, kHeight) {
    bench::StartSceneGuiOnce();
    platform::setPanelRoot(PanelDir());
    hmi::PanelOffscreenSurface::Instance().ResetForTesting();
    for (const char16_t* name : {u"SliderX", u"SliderY", u"Jog", u"Lamp"}) {
      auto tag = std::make_unique<hmi::CTag>(name);
      tag->SetDataType(name[0] == u'S' ? hmi::kTagTypeAnalog : hmi::kTagTypeDigital);
      tag->SetKind(hmi::kTagKindMemory);
      tags.InsertTag(std::move(tag));
    }
    tags.BindGroups(nullptr);
    panel = std::make_unique<hmi::CPanel>(files, u"\\Input.txt");
    if (!panel->Open()) {
      error = "cannot open " + (PanelDir() / "Input.txt").string();
      return;
    }
    host.screen = {kWidth, kHeight};
    host.display = {kWidth, kHeight};
    host.qualityMarks = 0;
    view = std::make_unique<hmi::CPanelView>(window, host, panel->name, *panel, &tags, nullptr, nullptr, u"",
                                             9);
    view->OnCreate();
    view->OnPaint(window.Dc(), {0, 0, kWidth, kHeight});  // makes the off-screen surface
    platform::DeviceContext* off = hmi::PanelOffscreenSurface::Instance().Dc();
    if (off == nullptr) {
      error = "no off-screen surface";
      return;
    }
    for (int y = 0; y < kHeight; y += 20) {
      for (int x = 0; x < kWidth; x += 20) {
        platform::BrushPtr brush = platform::Brush::createSolid(platform::rgb((x * 7) & 0xFF, (y * 5) & 0xFF, (x + y) & 0xFF));
        off->fillRect(platform::Rect{x, y, x + 20, y + 20}, *brush);
      }
    }
    view->SetZoomCentre(kCentreX, kCentreY);
  }
  ~ZoomScene() {
    view.reset();
    panel.reset();
    hmi::DestroyConfigErrorLog();
    hmi::PanelOffscreenSurface::Instance().ResetForTesting();
  }

  NoFileHost files;
  hmi::CTagDatabase tags;
  CanvasWindow window;
  RecordingHost host;
  std::unique_ptr<hmi::CPanel> panel;
  std::unique_ptr<hmi::CPanelView> view;
  std::string error;
};

void BM_ZoomStep(benchmark::State& state) {
  ZoomScene scene;
  if (!scene.error.empty()) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  for (auto _ : state) {
    scene.view->SetZoom(kZoom);
    scene.view->ApplyZoomCommand(hmi::kZoomCommandZoom);
    scene.window.invalidations.clear();
    benchmark::ClobberMemory();
  }
  const hmi::ZoomedImageRect image = scene.view->GetZoomedImageRect();
  if (image.width != 1200 || image.height != 900 || image.x != -200 || image.y != -150) {
    state.SkipWithError("the zoomed image is not 1200 x 900 at (-200, -150)");
  }
  // Window (410, 310) shows panel (406.7, 306.7): inside the tile at (400, 300), as (410, 310) of the picture.
  if (scene.window.Pixel(410, 310) != hmi::PanelOffscreenSurface::Instance().Dc()->getPixel(410, 310)) {
    state.SkipWithError("the zoomed picture is not where the zoom centre rule puts it");
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZoomStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CairoScale(benchmark::State& state) {
  ZoomScene scene;
  if (!scene.error.empty()) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  // The same picture in a cairo surface.
  cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  const platform::DeviceContext* off = hmi::PanelOffscreenSurface::Instance().Dc();
  unsigned char* bits = cairo_image_surface_get_data(source);
  const int stride = cairo_image_surface_get_stride(source);
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bits + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < kWidth; ++x) {
      const platform::ColorRef c = off->getPixel(x, y);
      row[x] = (static_cast<uint32_t>(platform::redOf(c)) << 16) | (static_cast<uint32_t>(platform::greenOf(c)) << 8) |
               static_cast<uint32_t>(platform::blueOf(c));
    }
  }
  cairo_surface_mark_dirty(source);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  const double offX = -static_cast<int>(kCentreX * kZoom);
  const double offY = -static_cast<int>(kCentreY * kZoom);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(target);
    cairo_translate(cr, offX, offY);
    cairo_scale(cr, 1.0 + kZoom, 1.0 + kZoom);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    benchmark::ClobberMemory();
  }
  const auto* shown = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(target) + 310 * stride);
  const uint32_t want = reinterpret_cast<const uint32_t*>(bits + 310 * stride)[410];
  if ((shown[410] & 0xFFFFFF) != (want & 0xFFFFFF)) state.SkipWithError("cairo's picture differs at (410, 310)");
  cairo_surface_destroy(target);
  cairo_surface_destroy(source);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CairoScale)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::PairRatioReporter reporter({{"BM_ZoomStep/real_time", "BM_CairoScale/real_time", "(goal: a step under 16 ms)"}},
                                    bench::PairRatioReporter::Clock::kReal,
                                    bench::RatioFigure{.counter = "", .perCounter = "", .unit = "ns"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
