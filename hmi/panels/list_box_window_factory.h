// The run-time windows of a panel's list and combo box objects (10238, 10240): the factory that the panel
// system installs (CPanelSystem::SetRuntimeWindowFactory) makes a CListBoxObjectWnd for each object of the
// panel's control list, with the object's tag resolved to its id and its name as the window text. The
// window's image for snapshots and printing is its DrawToContext. Every other kind of run-time window goes
// to the factory given as `others` (none: no window).
// Everything runs on the GUI thread.
#pragma once

#include <memory>

#include "hmi/panels/panel_child_windows.h"

namespace hmi {

class IComboBoxXmlServices;

class CListBoxWindowFactory : public IRuntimeWindowFactory {
 public:
  // `xml`: the main window's XML combo-box groups (null: the windows mark and drop nothing). Not owned.
  explicit CListBoxWindowFactory(IComboBoxXmlServices* xml = nullptr, IRuntimeWindowFactory* others = nullptr)
      : xml_(xml), others_(others) {}

  void SetXmlServices(IComboBoxXmlServices* xml) { xml_ = xml; }
  void SetOtherWindows(IRuntimeWindowFactory* others) { others_ = others; }

  // A list or combo box window at the placement; null for other objects and when the window cannot be made.
  std::unique_ptr<IRuntimeChildWindow> CreateControlWindow(const RuntimeWindowContext& context,
                                                           CGraphicObject& object,
                                                           const RuntimeWindowPlacement& placement) override;
  std::unique_ptr<IRuntimeChildWindow> CreateTrendWindow(const RuntimeWindowContext& context,
                                                         CGraphicObject& object,
                                                         const RuntimeWindowPlacement& placement) override;
  std::unique_ptr<IRuntimeChildWindow> CreateAlarmDisplayWindow(
      const RuntimeWindowContext& context, CGraphicObject& object,
      const RuntimeWindowPlacement& placement) override;
  std::unique_ptr<IRuntimeChildWindow> CreateActiveXHost(const RuntimeWindowContext& context,
                                                         CGraphicObject& object,
                                                         const RuntimeWindowPlacement& placement) override;
  std::unique_ptr<IRuntimeChildWindow> CreateHistoricalTrendWindow(
      const RuntimeWindowContext& context, CGraphicObject& object,
      const RuntimeWindowPlacement& placement) override;
  void NotifyPanelPrint(bool printing) override {
    if (others_ != nullptr) others_->NotifyPanelPrint(printing);
  }

 private:
  IComboBoxXmlServices* xml_;
  IRuntimeWindowFactory* others_;
};

}  // namespace hmi
