// A window's paint cycle (invalidate, kMsgPaint, beginPaint, a fill, endPaint) against the same fill through
// a window context that is taken and given back, on the headless screen. With periodic snapshots of the
// screen running too, to show what keeping them away from half-done paints costs a paint.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "bench/ratio_reporter.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/panel/panel_root.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

namespace {

// Made by the first call of Window(). PaintProc and BM_WindowContextFill dereference it unchecked,
// so Window() must have run before either fills.
std::shared_ptr<platform::Brush> g_brush;

platform::LResult PaintProc(platform::WindowId w, uint32_t m, platform::WParam wp, platform::LParam lp) {
  if (m == platform::kMsgPaint) {
    // The scope lives until the return, so the fill falls between the begin and the end of the
    // paint.
    platform::PaintScope p(w);
    if (p.dc()) p.dc()->fillRect(platform::Rect{0, 0, 100, 60}, *g_brush);
    return 0;
  }
  return platform::defWindowProc(w, m, wp, lp);
}

platform::WindowId Window() {
  // The static initializer runs once, so the benchmarks share one window. The brush is made first
  // because the updateWindow call below can already reach PaintProc.
  static platform::WindowId w = [] {
    g_brush = platform::Brush::createSolid(platform::rgb(10, 200, 30));
    platform::WindowClass c;
    c.name = u"QzPaintBench";
    c.proc = PaintProc;
    platform::registerClass(c);
    platform::CreateParams p;
    p.className = u"QzPaintBench";
    p.style = platform::kStyleVisible;
    p.x = 50;
    p.y = 50;
    p.width = 100;
    p.height = 60;
    platform::WindowId made = platform::createWindow(p);
    platform::updateWindow(made);
    return made;
  }();
  return w;
}

void BM_PaintCycle(benchmark::State& state) {
  const platform::WindowId w = Window();
  for (auto _ : state) {
    platform::invalidateRect(w, nullptr, false);
    platform::updateWindow(w);
  }
}
BENCHMARK(BM_PaintCycle);

void BM_WindowContextFill(benchmark::State& state) {
  const platform::WindowId w = Window();
  for (auto _ : state) {
    auto dc = platform::windowDC(w);
    // Same rectangle and brush as in PaintProc, so the two timings differ by the way the context
    // is obtained, not by the fill.
    dc->fillRect(platform::Rect{0, 0, 100, 60}, *g_brush);
    platform::releaseDC(w, std::move(dc));
  }
}
BENCHMARK(BM_WindowContextFill);

void BM_PaintCycleWithSnapshots(benchmark::State& state) {
  const platform::WindowId w = Window();
  platform::ScreenSnapshotOptions options;
  // Lies under the temporary root set in main, so the pictures go away with that folder at the
  // end.
  options.folder = platform::panelRoot() / "shots";
  options.periodMs = 50;
  options.keep = 2;
  if (!platform::startScreenSnapshots(options)) {
    state.SkipWithError("snapshots cannot start");
    return;
  }
  for (auto _ : state) {
    platform::invalidateRect(w, nullptr, false);
    platform::updateWindow(w);
  }
  platform::stopScreenSnapshots();
}
// Wall time also counts waits that use no CPU in this thread, such as being held up by a snapshot.
BENCHMARK(BM_PaintCycleWithSnapshots)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/qzbench.XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  platform::setPanelRoot(dir);
  benchmark::Initialize(&argc, argv);
  bench::PairRatioReporter reporter(
      {{"BM_PaintCycle", "BM_WindowContextFill", "(a paint cycle / the same fill through a window context)"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // With an error code, a failed removal does not throw and the run still returns 0.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
