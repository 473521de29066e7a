#include "hmi/trends/trend_window_factory.h"

#include <string>

#include "hmi/trends/trend_object.h"
#include "hmi/trends/trend_window.h"
#include "platform/window/window.h"

namespace hmi {

namespace {

// Owned by the trend object's entry of the panel; the panel's object draws the window into panel pictures.
class TrendChildWindow : public IRuntimeChildWindow {
 public:
  TrendChildWindow(std::unique_ptr<CTrendWnd> window, CTrendObject& object)
      : window_(std::move(window)), object_(object) {}

  platform::WindowId Handle() const override { return window_->GetSafeHwnd(); }
  void Move(int32_t x, int32_t y) override { MoveRuntimeWindow(Handle(), x, y); }
  void PaintInto(platform::DeviceContext& dc, bool forPrinting) override {
    if (window_->IsWindow()) window_->DrawToPanelImage(dc, object_);
  }
  void InvalidateAll(bool erase) override { platform::invalidateRect(Handle(), nullptr, erase); }

 private:
  std::unique_ptr<CTrendWnd> window_;
  CTrendObject& object_;
};

}  // namespace

std::unique_ptr<IRuntimeChildWindow> CTrendWindowFactory::CreateTrendWindow(const RuntimeWindowContext& context,
                                                                            CGraphicObject& object,
                                                                            const RuntimeWindowPlacement& placement) {
  auto* trend = dynamic_cast<CTrendObject*>(&object);
  if (trend == nullptr)
    return others_ != nullptr ? others_->CreateTrendWindow(context, object, placement) : nullptr;
  CTrendDataStore* store = store_ ? store_() : nullptr;
  if (store == nullptr) return nullptr;
  CPanelDefinition& window = trend->Settings().window;
  window.x = placement.left;
  window.y = placement.top;
  window.width = placement.width;
  window.height = placement.height;
  auto copy = std::make_unique<CTrendObject>();
  copy->CopyFrom(*trend);
  auto made = std::make_unique<CTrendWnd>(context.mainWindow, context.parent, context.panelName, std::move(copy),
                                          store);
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
  return others_ != nullptr ? others_->CreateHistoricalTrendWindow(context, object, placement) : nullptr;
}

void CTrendWindowFactory::NotifyPanelPrint(bool printing) {
  SetTrendPrinting(printing);
  if (others_ != nullptr) others_->NotifyPanelPrint(printing);
}

}  // namespace hmi
