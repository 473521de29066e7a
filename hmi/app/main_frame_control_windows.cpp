/*
 * Routes registration and request messages to two separate registries, one for each kind of
 * window. A request carries the address of the sender's record, and the window found by the name
 * in it receives that record itself. The request handlers return 0 on a hit and a miss alike.
 */
#include "hmi/app/main_frame_control_windows.h"

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"

namespace hmi {

void ControlWindowsModule::CleanUp(CMainFrame& frame) { frame.ClearActiveXRegistry(); }

void ControlWindowsModule::RegisterHandlers(CMainFrame&, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  map.Add(WMR_REGCONTROL, [this](WParam w, LParam l) -> LResult { return OnRegister(w, l); });
  map.Add(WMR_CONTROLREQUEST, [this](WParam w, LParam l) -> LResult { return OnRequest(w, l); });
}

platform::LResult ControlWindowsModule::OnRequest(platform::WParam code, platform::LParam lParam) {
  auto* record = reinterpret_cast<ActiveXRequest*>(lParam);
  if (record == nullptr) return 0;
  // A null name skips the look-up, as a string view cannot be built from a null pointer.
  IActiveXControlWindow* control =
      record->controlName ? registry.FindByText(record->controlName) : nullptr;
  if (control) {
    control->HandleRequest(static_cast<int32_t>(code), *record);
  } else {
    // Replaces whatever the sender left there: a 7 set beforehand reads 0 after a miss.
    record->result = 0;
  }
  return 0;
}

void ListBoxModule::CleanUp(CMainFrame& frame) { frame.ClearListBoxRegistry(); }

void ListBoxModule::RegisterHandlers(CMainFrame&, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  map.Add(WMR_REGLISTBOX, [this](WParam w, LParam l) -> LResult { return OnRegister(w, l); });
  map.Add(WMR_LISTBOX, [this](WParam w, LParam l) -> LResult { return OnRequest(w, l); });
}

platform::LResult ListBoxModule::OnRequest(platform::WParam code, platform::LParam lParam) {
  auto* request = reinterpret_cast<ListBoxRequest*>(lParam);
  if (request == nullptr || request->windowName == nullptr) return 0;
  // A miss writes nothing here, so a result preset to -1 is still -1 afterwards.
  if (IListBoxWindow* control = registry.FindByText(request->windowName)) {
    control->HandleRequest(static_cast<int32_t>(code), *request);
  }
  return 0;
}

IListBoxWindow* ListBoxModule::FindByObjectName(std::u16string_view objectName) const {
  // The search runs from the head, so of two windows named alike the newest is returned.
  return registry.FindFirst([objectName](const IListBoxWindow& window) { return window.ObjectName() == objectName; });
}

}  // namespace hmi
