/*
 * Turns a panel's trend objects into runtime child windows, as one link in a chain of window
 * factories. The two trend methods test the object's actual type, fetch the matching store, write
 * the placement into the object and open a window over a copy of it. An object of another type,
 * and the other kinds of window, go to the next factory, or give null when there is none. The
 * finished window is wrapped so that the panel can move, paint and invalidate it through one
 * interface.
 */
#include "hmi/trends/trend_window_factory.h"

#include <string>

#include "hmi/trends/historical_trend_window.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/trends/trend_object.h"
#include "hmi/trends/trend_window.h"
#include "platform/window/window.h"

namespace hmi {

namespace {

// Owned by the trend object's entry of the panel; the panel's object draws the window into panel pictures.
class TrendChildWindow : public IRuntimeChildWindow {
 public:
  // Ownership passes from the unique_ptr to the OwnedFrame, while the object is held by reference
  // only and must outlive this wrapper.
  TrendChildWindow(std::unique_ptr<CTrendWindowBase> window, CGraphicObject& object)
      : window_(window.release()), object_(object) {}

  platform::WindowId Handle() const override { return window_->GetSafeHwnd(); }
  void Move(int32_t x, int32_t y) override { MoveRuntimeWindow(Handle(), x, y); }
  void PaintInto(platform::DeviceContext& dc, bool forPrinting) override {
    // The frame object can still exist when its platform window does not, and then nothing is
    // drawn.
    if (window_->IsWindow()) window_->DrawToPanelImage(dc, object_);
  }
  void InvalidateAll(bool erase) override { platform::invalidateRect(Handle(), nullptr, erase); }

 private:
  // Let go once no handler of the window runs (its panel may close inside a dialog the window opened).
  platform::framework::OwnedFrame<CTrendWindowBase> window_;
  CGraphicObject& object_;
};

// The placement goes into the object's own window settings.
void PlaceTrend(CTrendObjectBase& trend, const RuntimeWindowPlacement& placement) {
  // Only the window settings change: with a placement at x 15, an object whose left edge is 10
  // gets window.x 15 and still reports 10.
  CPanelDefinition& window = trend.Settings().window;
  window.x = placement.left;
  window.y = placement.top;
  window.width = placement.width;
  window.height = placement.height;
}

}  // namespace

std::unique_ptr<IRuntimeChildWindow> CTrendWindowFactory::CreateTrendWindow(const RuntimeWindowContext& context,
                                                                            CGraphicObject& object,
                                                                            const RuntimeWindowPlacement& placement) {
  auto* trend = dynamic_cast<CTrendObject*>(&object);
  if (trend == nullptr)
    return others_ != nullptr ? others_->CreateTrendWindow(context, object, placement) : nullptr;
  // The store is asked for on each call, so a trend refused while there was none can open later.
  // The test of store_ matters because calling an empty std::function throws.
  CTrendDataStore* store = store_ ? store_() : nullptr;
  if (store == nullptr) return nullptr;
  // Must come before CopyFrom, since the window takes its position and size from the copy.
  PlaceTrend(*trend, placement);
  auto copy = std::make_unique<CTrendObject>();
  copy->CopyFrom(*trend);
  auto made = std::make_unique<CTrendWnd>(context.mainWindow, context.parent, context.panelName, std::move(copy),
                                          store);
  // Without a store entry under the trend's key no window comes up; the frame and its copy are
  // then freed here, but the placement stays written in the panel's object.
  if (!made->IsWindow()) return nullptr;
  return std::make_unique<TrendChildWindow>(std::move(made), *trend);
}

std::unique_ptr<IRuntimeChildWindow> CTrendWindowFactory::CreateAlarmDisplayWindow(
    const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
  return others_ != nullptr ? others_->CreateAlarmDisplayWindow(context, object, placement) : nullptr;
}

std::unique_ptr<IRuntimeChildWindow> CTrendWindowFactory::CreateControlWindow(
    const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
  return others_ != nullptr ? others_->CreateControlWindow(context, object, placement) : nullptr;
}

std::unique_ptr<IRuntimeChildWindow> CTrendWindowFactory::CreateActiveXHost(const RuntimeWindowContext& context,
                                                                            CGraphicObject& object,
                                                                            const RuntimeWindowPlacement& placement) {
  return others_ != nullptr ? others_->CreateActiveXHost(context, object, placement) : nullptr;
}

std::unique_ptr<IRuntimeChildWindow> CTrendWindowFactory::CreateHistoricalTrendWindow(
    const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
  auto* trend = dynamic_cast<CHistoricalTrendObject*>(&object);
  if (trend == nullptr)
    return others_ != nullptr ? others_->CreateHistoricalTrendWindow(context, object, placement) : nullptr;
  CHistoricalTrendDataStore* store = historicalStore_ ? historicalStore_() : nullptr;
  if (store == nullptr) return nullptr;
  PlaceTrend(*trend, placement);
  auto copy = std::make_unique<CHistoricalTrendObject>();
  copy->CopyFrom(*trend);
  // Set explicitly, so the window's bar setting does not depend on what CopyFrom carries over.
  copy->SetShowBar(trend->GetShowBar());
  auto made = std::make_unique<CHistoricalTrendWnd>(context.mainWindow, context.parent, context.panelName,
                                                    std::move(copy), store);
  if (!made->IsWindow()) return nullptr;
  return std::make_unique<TrendChildWindow>(std::move(made), *trend);
}

void CTrendWindowFactory::NotifyPanelPrint(bool printing) {
  // The hold lasts until a call with false, so each true needs its matching false.
  SetTrendPrinting(printing);
  SetHistoricalTrendPrinting(printing);
  if (others_ != nullptr) others_->NotifyPanelPrint(printing);
}

}  // namespace hmi
