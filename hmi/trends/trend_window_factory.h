// The trend windows of the panels' trend objects: a real-time trend window (CTrendWnd) for every trend
// object whose key has an entry in the main window's real-time store, a historical trend window
// (CHistoricalTrendWnd) for every historical trend object whose key has one in the historical store; the
// other window objects go on to the next factory. The panel window's printouts hold the trend windows' redraws.
//
// GUI thread only.
#pragma once

#include <functional>
#include <memory>

#include "hmi/panels/panel_child_windows.h"

namespace hmi {

class CTrendDataStore;
class CHistoricalTrendDataStore;

class CTrendWindowFactory : public IRuntimeWindowFactory {
 public:
  // `store` answers the main window's real-time store (null while there is none).
  explicit CTrendWindowFactory(std::function<CTrendDataStore*()> store, IRuntimeWindowFactory* others = nullptr)
      : store_(std::move(store)), others_(others) {}
  void SetOtherWindows(IRuntimeWindowFactory* others) { others_ = others; }
  // `store` answers the main window's historical store (null while there is none).
  void SetHistoricalStore(std::function<CHistoricalTrendDataStore*()> store) { historicalStore_ = std::move(store); }

  // Writes the placement into the object's own window settings, then opens a window over a copy of it.
  std::unique_ptr<IRuntimeChildWindow> CreateTrendWindow(const RuntimeWindowContext& context, CGraphicObject& object,
                                                         const RuntimeWindowPlacement& placement) override;
  std::unique_ptr<IRuntimeChildWindow> CreateAlarmDisplayWindow(const RuntimeWindowContext& context,
                                                                CGraphicObject& object,
                                                                const RuntimeWindowPlacement& placement) override;
  std::unique_ptr<IRuntimeChildWindow> CreateControlWindow(const RuntimeWindowContext& context, CGraphicObject& object,
                                                           const RuntimeWindowPlacement& placement) override;
  std::unique_ptr<IRuntimeChildWindow> CreateActiveXHost(const RuntimeWindowContext& context, CGraphicObject& object,
                                                         const RuntimeWindowPlacement& placement) override;
  std::unique_ptr<IRuntimeChildWindow> CreateHistoricalTrendWindow(
      const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) override;
  void NotifyPanelPrint(bool printing) override;

 private:
  std::function<CTrendDataStore*()> store_;
  std::function<CHistoricalTrendDataStore*()> historicalStore_;
  IRuntimeWindowFactory* others_;
};

}  // namespace hmi
