/*
 * Paints trend windows into the picture of a canvas. TakeOption stores the panel name and the
 * sample count, which DrawOver reads, so options have to be taken first. DrawOver collects the
 * trend objects of the tree, fills a data store on a simulated clock, and lets a temporary window
 * for each object paint itself. Store, clock and windows live for that one call, and an empty
 * result string means that nothing was refused.
 */
#include "hmi/trends/trend_render.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/render_scene.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/trends/trend_object.h"
#include "hmi/trends/trend_window_factory.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace hmi {

namespace {

constexpr char16_t kParentClass[] = u"QzRenderTrendPanel";

constexpr char kUsage[] =
    "                [--panel=NAME] [--samples=N]\n";

// The trend objects of the group and its subgroups, in stream order.
void CollectTrends(CGroupObject& group, std::vector<CTrendObject*>& out) {
  // The pointers collected are borrowed from the group, so they hold only while the object tree
  // does. Recursing at the child's own place keeps the stream order across subgroups.
  for (int32_t i = 0; i < group.GetCount(); ++i) {
    CGraphicObject* child = group.GetAt(i);
    if (auto* trend = dynamic_cast<CTrendObject*>(child)) {
      out.push_back(trend);
    } else if (auto* inner = dynamic_cast<CGroupObject*>(child)) {
      CollectTrends(*inner, out);
    }
  }
}

// The sampling clock of the render: `ticks` ms since the load; the local time runs with it and reaches
// `end` (seconds) at `endTicks`.
struct RenderClock {
  uint32_t ticks = 0;
  uint32_t endTicks = 0;
  int64_t end = 0;
};

// The panel window that the trend windows are children of while they draw.
class RenderPanelWindow {
 public:
  RenderPanelWindow(int32_t width, int32_t height) {
    // The class stays registered after the window is gone, so a second panel in the same process
    // must not register it again.
    if (!platform::isClassRegistered(kParentClass)) {
      platform::WindowClass wc;
      wc.name = kParentClass;
      wc.proc = &platform::defWindowProc;
      platform::registerClass(wc);
    }
    platform::CreateParams params;
    params.className = kParentClass;
    params.style = platform::kStylePopup | platform::kStyleVisible;
    params.width = width;
    params.height = height;
    window_ = platform::createWindow(params);
  }
  ~RenderPanelWindow() {
    if (window_ != platform::kNoWindow) platform::destroyWindow(window_);
  }
  // A copy would destroy the same window a second time.
  RenderPanelWindow(const RenderPanelWindow&) = delete;
  RenderPanelWindow& operator=(const RenderPanelWindow&) = delete;
  platform::WindowId Handle() const { return window_; }

 private:
  platform::WindowId window_ = platform::kNoWindow;
};

}  // namespace

std::string_view TrendRenderAddition::Usage() const { return kUsage; }

// Returns true when the key belongs to this class, even if its value is bad; a bad value is told
// through `error` alone.
bool TrendRenderAddition::TakeOption(std::string_view key, std::string_view value, std::string& error) {
  if (key == "--panel") {
    if (value.empty()) error = "--panel needs the name of a panel";
    panel_ = platform::fromUtf8(value);
    return true;
  }
  if (key == "--samples") {
    // strtol needs a terminated string, which a string_view does not promise, hence the copy.
    const std::string text(value);
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // The end pointer catches trailing text: "12x" stops at the x. An empty text needs its own
    // test, because strtol reads it as 0 with nothing left over. Numbers too large for a long come
    // back as its limits and fail the range test.
    if (text.empty() || end == nullptr || *end != '\0' || n < 0 || n > kTrendMaxBufferSize) {
      error = "--samples needs a number of 0 to " + std::to_string(kTrendMaxBufferSize) + ", not \"" + text + "\"";
    } else {
      samples_ = static_cast<int32_t>(n);
      samplesGiven_ = true;
    }
    return true;
  }
  return false;
}

void TrendRenderAddition::RegisterFactories() {
  RegisterObjectFactory(&NewTrendObject);
  RegisterObjectFactory(&NewHistoricalTrendObject);
}

std::string TrendRenderAddition::DrawOver(CGroupObject& root, SceneCanvas& canvas) {
  std::vector<CTrendObject*> trends;
  CollectTrends(root, trends);
  if (trends.empty()) {
    return samplesGiven_ ? "--samples: the stream holds no trend object" : std::string();
  }

  // The store of the project folder, sampled on a clock of its own that ends at the picture's time.
  auto clock = std::make_shared<RenderClock>();
  // The two functions below hold the clock by shared pointer, so the loop can move the time while
  // the store's copy of them stays valid.
  clock->end = TrendClock{}.LocalSeconds();
  TrendClock sampling;
  sampling.ticks = [clock] { return clock->ticks; };
  sampling.localSeconds = [clock] {
    // With a step of 1000 ms and 5 samples, endTicks is 5000: the first sample, at 1000, lies 4 s
    // before `end`, and the fifth falls on `end`. Parts of a second are dropped.
    return clock->end - static_cast<int64_t>(clock->endTicks - clock->ticks) / 1000;
  };
  // Declared before the store, which gets its address, so that it is destroyed after it.
  CTagDatabase tags;
  CTrendDataStore store(&tags, sampling);
  store.LoadStore(platform::kNoWindow);
  if (const std::u16string problems = store.Problems(); !problems.empty()) {
    return platform::toUtf8(kTrendDataFileName) + ": " + platform::toUtf8(problems);
  }
  for (const auto& entry : store.Entries()) {
    // Entries with a trigger mode have their samples set 1 ms apart instead of a period. A
    // negative period counts as 0, which puts all samples at `end`.
    const uint32_t step = entry->triggerMode != 0 ? 1u : static_cast<uint32_t>(std::max(entry->period, 0));
    // The clock starts anew for each entry, so entries of different periods all finish at the same
    // local time. Each pass leaves ticks equal to endTicks, so the clock reads `end` while the
    // windows paint.
    clock->endTicks = step * static_cast<uint32_t>(samples_);
    for (int32_t k = 1; k <= samples_; ++k) {
      clock->ticks = step * static_cast<uint32_t>(k);
      store.SampleEntry(*entry);
    }
  }

  // Each trend's window over its object, drawn into the picture as into a picture of the panel.
  const RenderPanelWindow panel(canvas.bitmap->width(), canvas.bitmap->height());
  if (panel.Handle() == platform::kNoWindow) return "the trends' panel window cannot be made";
  CTrendWindowFactory factory([&store] { return &store; });
  RuntimeWindowContext context;
  context.parent = panel.Handle();
  context.panelName = panel_;
  int32_t drawn = 0;
  for (CTrendObject* trend : trends) {
    RuntimeWindowPlacement place;
    place.left = trend->GetLeft();
    place.top = trend->GetTop();
    place.width = trend->GetRight() - trend->GetLeft();
    place.height = trend->GetBottom() - trend->GetTop();
    // The window is destroyed at the end of each turn, before the factory, the panel and the store
    // that it depends on.
    std::unique_ptr<IRuntimeChildWindow> window = factory.CreateTrendWindow(context, *trend, place);
    if (window == nullptr) continue;
    window->PaintInto(*canvas.dc, false);
    ++drawn;
  }
  if (samplesGiven_ && drawn == 0) {
    return "--samples: no trend object of the stream has an entry \"" + platform::toUtf8(panel_) + "@...\" in " +
           platform::toUtf8(kTrendDataFileName);
  }
  return std::string();
}

}  // namespace hmi
