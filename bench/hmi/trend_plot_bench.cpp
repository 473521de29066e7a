// Repainting a trend at 800 x 600 as its window will: the frame (the object's rectangle, the value labels and
// title), the plot (background, grids, time labels and title), then the curves of 10 pens whose rings are
// full (one sample per sample step across the plot), each sample mapped onto its row (TrendValueToPixel)
// and the pen drawn as one polyline in its own GDI pen. The baseline, measured in the same run, strokes the
// same polylines (the points mapped once, beforehand) into a cairo image surface of the same size with
// one-pixel lines and no anti-aliasing: the least the curves alone can cost. The ratio "plot / cairo"
// (wall time per repaint) follows the table.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "hmi/base/gui_thread.h"
#include "hmi/objects/render_scene.h"
#include "hmi/trends/trend_object.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

struct Setting {
  hmi::SceneCanvas canvas;
  hmi::CTrendObject trend{0, 0, kWidth, kHeight};
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::array<std::u16string, 4> labels{u"10:00:00", u"10:00:15", u"10:00:30", u"10:00:45"};
  std::vector<std::vector<double>> rings;  // pen -> samples, oldest first
  std::vector<std::vector<platform::Point>> points;  // the same mapped, for the baseline
};

Setting& Once() {
  static Setting* s = [] {
    hmi::SetGuiThread();
    auto* setting = new Setting;
    setting->canvas = hmi::MakeSceneCanvas(hmi::SceneOptions{kWidth, kHeight});
    hmi::CTrendPens& pens = setting->trend.Settings();
    pens.timeDivisions = 4;
    pens.valueDivisions = 5;
    pens.timeTitle = u"Time";
    pens.valueTitle = u"Level";
    for (size_t p = 0; p < pens.pens.size(); ++p) {
      hmi::CTrendPen source;
      source.colour = platform::rgb(int(40 + 20 * p), int(255 - 20 * p), int(128 + 10 * p));
      pens.pens[p].CopyFrom(source);  // a solid one-pixel GDI pen of the colour
    }
    platform::DeviceContext& dc = *setting->canvas.dc;
    setting->trend.MeasureLabels(dc);
    setting->trend.DrawPlot(dc, 0, &setting->left, &setting->top, &setting->right, &setting->bottom,
                            setting->labels, true);
    const int32_t samples = (setting->right - setting->left) / pens.pixelsPerSample + 1;
    for (size_t p = 0; p < pens.pens.size(); ++p) {
      std::vector<double> ring(static_cast<size_t>(samples));
      std::vector<platform::Point> line;
      for (int32_t k = 0; k < samples; ++k) {
        ring[size_t(k)] = 50 + 45 * std::sin(0.05 * k + 0.6 * double(p));
        line.push_back({setting->left + k * pens.pixelsPerSample,
                        setting->bottom - hmi::TrendValueToPixel(ring[size_t(k)], pens.low, pens.high,
                                                                 setting->bottom - setting->top)});
      }
      setting->rings.push_back(std::move(ring));
      setting->points.push_back(std::move(line));
    }
    return setting;
  }();
  return *s;
}

void BM_TrendRepaint_Plot(benchmark::State& state) {
  Setting& s = Once();
  if (!s.canvas.dc) {
    state.SkipWithError("no canvas");
    return;
  }
  platform::DeviceContext& dc = *s.canvas.dc;
  hmi::CTrendPens& pens = s.trend.Settings();
  std::vector<platform::Point> line;
  for (auto _ : state) {
    s.trend.MeasureLabels(dc);
    s.trend.DrawFrame(dc, s.left, s.top, s.right, s.bottom);
    s.trend.DrawPlot(dc, 0, &s.left, &s.top, &s.right, &s.bottom, s.labels, false);
    for (size_t p = 0; p < s.rings.size(); ++p) {
      line.clear();
      const std::vector<double>& ring = s.rings[p];
      for (size_t k = 0; k < ring.size(); ++k) {
        line.push_back({s.left + int32_t(k) * pens.pixelsPerSample,
                        s.bottom - hmi::TrendValueToPixel(ring[k], pens.low, pens.high, s.bottom - s.top)});
      }
      const platform::PenPtr old = dc.selectPen(pens.pens[p].pen);
      dc.polyline(line);
      dc.selectPen(old);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TrendRepaint_Cairo(benchmark::State& state) {
  Setting& s = Once();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1.0);
  const hmi::CTrendPens& pens = s.trend.Settings();
  for (auto _ : state) {
    for (size_t p = 0; p < s.points.size(); ++p) {
      const platform::ColorRef c = pens.pens[p].colour;
      cairo_set_source_rgb(cr, platform::redOf(c) / 255.0, platform::greenOf(c) / 255.0,
                           platform::blueOf(c) / 255.0);
      const std::vector<platform::Point>& line = s.points[p];
      cairo_move_to(cr, line[0].x + 0.5, line[0].y + 0.5);
      for (size_t k = 1; k < line.size(); ++k) cairo_line_to(cr, line[k].x + 0.5, line[k].y + 0.5);
      cairo_stroke(cr);
    }
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TrendRepaint_Plot)->UseRealTime();
BENCHMARK(BM_TrendRepaint_Cairo)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter reporter(
      {{"BM_TrendRepaint_Plot/real_time", "BM_TrendRepaint_Cairo/real_time",
        "(a trend's frame, plot and 10 pens of full rings at 800 x 600, against cairo stroking the pens' polylines)"}},
      bench::PairRatioReporter::Clock::kReal);
  return bench::RunWithRatios(argc, argv, reporter);
}
