// Repainting a whole panel: a generated panel of 1,000 objects (tools/projgen scenes, read through the
// object factory) drawn in full by the root group's Draw onto an 800 x 600 DIB section, background first,
// as a panel window repaints. Two panels:
//  - rectangles (bench_panel): filled rectangles of random sizes and colours with one-pixel outlines. The
//    baseline, measured in the same run, fills the same rectangles straight into a cairo image surface of
//    the same size (outline colour, then the fill inside it), which gives the same picture; the setup
//    checks that both pictures are equal pixel for pixel.
//  - mixed (bench_mixed): rectangles of both records, ellipses, rounded rectangles, lines, triangles and
//    one-line texts. The baseline fills each object's rectangle with the object's colour (brush, else pen,
//    else text colour): the least a repaint of those objects can cost.
// All report frames per second; the ratios "objects / cairo" (wall time per frame) follow the table.
//
// The panels are made at build time in <build>/projgen/scenes (target hmi_render_scenes); QZ_REPAINT_PANEL
// and QZ_REPAINT_MIXED name other object streams.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/hmi/scene_bench_support.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/render_scene.h"
#include "platform/fs/file.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

fs::path PanelFile(const char* variable, const char* name) {
  if (const char* named = std::getenv(variable)) return named;
  return platform::executableFolder() / ".." / "projgen" / "scenes" / name;
}

// One rectangle as the baseline fills it.
struct FilledRect {
  int left, top, right, bottom;
  platform::ColorRef line, fill;
};

struct Panel {
  std::unique_ptr<hmi::CGroupObject> root;
  std::vector<FilledRect> rects;
  std::string error;
};

// The colour the baseline fills an object's rectangle with.
platform::ColorRef MainColour(const hmi::CGraphicObject& o) {
  if (!hmi::IsDefaultBrush(o.GetBrush())) return o.GetBrush()->GetForeColor()->GetColorRef();
  if (!hmi::IsDefaultPen(o.GetPen())) return o.GetPen()->GetColor()->GetColorRef();
  if (!hmi::IsDefaultFont(o.GetFont())) return o.GetFont()->GetTextColor()->GetColorRef();
  return platform::rgb(0, 0, 0);
}

// Reads a panel; with `rectanglesOnly` every object must be a rectangle with a pen and a brush of its own.
Panel LoadPanel(const fs::path& file, bool rectanglesOnly) {
  Panel p;
  const uint32_t attributes = platform::fileAttributes(platform::HostPath(file));
  if (attributes == platform::kInvalidFileAttributes || (attributes & platform::kFileAttributeDirectory) != 0) {
    p.error = "no panel file " + file.string() + " (build the target hmi_render_scenes)";
    return p;
  }
  bench::StartSceneGuiOnce();
  platform::setPanelRoot(file.parent_path());
  hmi::SceneObjects scene =
      hmi::ReadSceneObjects(u"\\" + platform::fromUtf8(file.filename().string()), hmi::kEncodingAnsi);
  if (!scene.error.empty()) {
    p.error = scene.error;
    return p;
  }
  for (int32_t i = 0; i < scene.root->GetCount(); ++i) {
    const hmi::CGraphicObject* o = scene.root->GetAt(i);
    if (rectanglesOnly && (o->GetType() != hmi::type_id::kRectangle || hmi::IsDefaultPen(o->GetPen()) ||
                           hmi::IsDefaultBrush(o->GetBrush()))) {
      p.error = "object " + std::to_string(i + 1) + " is not a rectangle with a pen and a brush of its own";
      return p;
    }
    const platform::ColorRef main = MainColour(*o);
    p.rects.push_back({std::min(o->GetLeft(), o->GetRight()), std::min(o->GetTop(), o->GetBottom()),
                       std::max(o->GetLeft(), o->GetRight()), std::max(o->GetTop(), o->GetBottom()),
                       rectanglesOnly ? o->GetPen()->GetColor()->GetColorRef() : main, main});
  }
  p.root = std::move(scene.root);
  return p;
}

Panel& RectanglePanel() {
  static Panel panel = LoadPanel(PanelFile("QZ_REPAINT_PANEL", "bench_panel.bin"), true);
  return panel;
}

Panel& MixedPanel() {
  static Panel panel = LoadPanel(PanelFile("QZ_REPAINT_MIXED", "bench_mixed.bin"), false);
  return panel;
}

void SetSource(cairo_t* cr, platform::ColorRef c) {
  cairo_set_source_rgb(cr, platform::redOf(c) / 255.0, platform::greenOf(c) / 255.0, platform::blueOf(c) / 255.0);
}

// The baseline's frame: the background, then each rectangle's outline colour over its box and its fill
// colour over the box one pixel inside.
void FillDirectly(cairo_t* cr, const std::vector<FilledRect>& rects) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (const FilledRect& r : rects) {
    SetSource(cr, r.line);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
    if (r.right - r.left > 2 && r.bottom - r.top > 2) {
      SetSource(cr, r.fill);
      cairo_rectangle(cr, r.left + 1, r.top + 1, r.right - r.left - 2, r.bottom - r.top - 2);
      cairo_fill(cr);
    }
  }
}

struct CairoCanvas {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  CairoCanvas() { cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE); }
  ~CairoCanvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  platform::ColorRef Pixel(int x, int y) {
    cairo_surface_flush(surface);
    const uint8_t* row = cairo_image_surface_get_data(surface) + size_t(y) * size_t(cairo_image_surface_get_stride(surface));
    uint32_t v = 0;
    std::memcpy(&v, row + size_t(x) * 4, 4);
    return platform::rgb(int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF);
  }
};

// The number of pixels where the objects' picture and the baseline's differ.
int DifferingPixels(Panel& panel) {
  hmi::SceneOptions options;
  hmi::SceneCanvas canvas = hmi::MakeSceneCanvas(options);
  hmi::DrawScene(*panel.root, canvas);
  CairoCanvas direct;
  FillDirectly(direct.cr, panel.rects);
  int differ = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) differ += canvas.bitmap->pixel(x, y) != direct.Pixel(x, y);
  return differ;
}

// The objects' own full repaint of a panel.
void RepaintObjects(benchmark::State& state, Panel& panel, bool checkAgainstBaseline) {
  if (!panel.error.empty()) {
    state.SkipWithError(panel.error.c_str());
    return;
  }
  if (checkAgainstBaseline) {
    if (const int differ = DifferingPixels(panel); differ != 0) {
      static std::string message;
      message = std::to_string(differ) + " pixels of the objects' picture differ from the baseline's";
      state.SkipWithError(message.c_str());
      return;
    }
  }
  hmi::SceneOptions options;
  hmi::SceneCanvas canvas = hmi::MakeSceneCanvas(options);
  for (auto _ : state) {
    hmi::ClearSceneCanvas(canvas, options);
    hmi::DrawScene(*panel.root, canvas);
    benchmark::DoNotOptimize(canvas.bitmap->bits());
  }
  state.counters["objects"] = double(panel.root->GetCount());
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The baseline: the panel's rectangles filled straight into a cairo surface.
void RepaintCairo(benchmark::State& state, Panel& panel) {
  if (!panel.error.empty()) {
    state.SkipWithError(panel.error.c_str());
    return;
  }
  CairoCanvas direct;
  for (auto _ : state) {
    FillDirectly(direct.cr, panel.rects);
    cairo_surface_flush(direct.surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(direct.surface));
  }
  state.counters["objects"] = double(panel.rects.size());
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Repaint_Objects(benchmark::State& state) { RepaintObjects(state, RectanglePanel(), true); }
void BM_Repaint_CairoRects(benchmark::State& state) { RepaintCairo(state, RectanglePanel()); }
void BM_Repaint_MixedObjects(benchmark::State& state) { RepaintObjects(state, MixedPanel(), false); }
void BM_Repaint_MixedCairoRects(benchmark::State& state) { RepaintCairo(state, MixedPanel()); }

BENCHMARK(BM_Repaint_Objects)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint_CairoRects)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint_MixedObjects)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint_MixedCairoRects)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter reporter(
      {{"BM_Repaint_Objects/real_time", "BM_Repaint_CairoRects/real_time", "(1,000 rectangles, the same picture)"},
       {"BM_Repaint_MixedObjects/real_time", "BM_Repaint_MixedCairoRects/real_time",
        "(1,000 objects of every class, against filling their rectangles)"}},
      bench::PairRatioReporter::Clock::kReal);
  return bench::RunWithRatios(argc, argv, reporter);
}
