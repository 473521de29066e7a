// The run-time window of an ActiveX placeholder (10241): a child window of the panel window over the
// placeholder's rectangle that hosts one control and carries out the scripts' requests on it.
//
//  - The control is made from the placeholder's host text, a ProgID or a class id in braces registered in the
//    class registry (platform/com/classes.h), and asked for IDispatch. A host whose control could not be made
//    stays without one: every request to it fails.
//  - The window text is the control name; the window registers itself with the main window (WMR_REGCONTROL,
//    wParam 1, lParam the window as an IActiveXControlWindow) once it is made and unregisters (wParam 0) when
//    it is destroyed. Scripts reach it through the main window (WMR_CONTROLREQUEST, HandleRequest).
//  - A request names a member or a dotted path ("Axis.Maximum") of the control. Plain names are resolved
//    through the control's type information once per request code and kept in the host's bindings under the
//    name followed by "_METHOD", "_GET" or "_PUT"; paths are resolved again at every request. A property's
//    binding keeps the type its value had when it was made, and a value put is changed to it; a method's keeps
//    the declared types of its parameters, and each argument is changed to its parameter's type. A failed
//    change leaves the argument as it is. Methods with more than kActiveXMaxParameters parameters are not
//    bound.
//  - Arguments: a digital record becomes VT_BOOL (non-zero VARIANT_TRUE), an analog one VT_R8, a text one
//    (type 2) VT_BSTR; an analog record holding whole numbers (type 3) is analog too; any other type an empty
//    VARIANT. Methods get their arguments last first, as IDispatch::Invoke takes them.
//  - Every failure shows only as result 0 in the request: an empty member text changes nothing.
//  - The window erases its background with the panel's background brush (white without one).
//  - Closing the window releases the control.
//
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "hmi/base/services/control_window_services.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/framework/framework.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

// The request codes of WMR_CONTROLREQUEST.
enum ActiveXRequestCode : int32_t {
  kActiveXCallMethod = 701,
  kActiveXGetProperty = 702,
  kActiveXPutProperty = 703,
};

// The parameters whose types a method binding keeps; methods with more are refused.
inline constexpr int32_t kActiveXMaxParameters = 20;

// One resolved member of a control.
struct ActiveXBinding {
  std::u16string name;
  platform::com::DISPID dispatchId = 0;
  // For a property the type of its value when the binding was made.
  platform::com::VARTYPE valueType = platform::com::VT_EMPTY;
  int32_t parameterCount = 0;
  // The declared type of each parameter (of a parameter by reference, the type it refers to).
  platform::com::VARTYPE parameterTypes[kActiveXMaxParameters] = {};
  int32_t kind = 0;  // the member's invoke kind: 1 method, 2 property get, 4 put, 8 put by reference
};

class CActiveXHost : public platform::framework::FrameWindow, public IActiveXControlWindow {
 public:
  // Creates the window (child of `panelWindow`, visible, with a border when `bordered`; window text the
  // control name) at the rectangle, makes the control from `hostText` and registers the window with
  // `mainWindow`. `background` is the panel's background brush (null: white). IsWindow() is false when the
  // window could not be made.
  CActiveXHost(platform::WindowId mainWindow, platform::WindowId panelWindow, int32_t left, int32_t top,
               int32_t width, int32_t height, std::u16string_view controlName, std::u16string_view hostText,
               std::u16string_view dataPath, bool bordered, platform::BrushPtr background = nullptr);
  // Destroys the window when it still exists, unregisters and releases the control.
  ~CActiveXHost() override;

  // IActiveXControlWindow.
  platform::WindowId Window() const override { return GetSafeHwnd(); }
  void HandleRequest(int32_t code, ActiveXRequest& request) override;

  // The control's dispatch interface (null when none was made).
  platform::com::IDispatch* Control() const { return control_.get(); }
  const std::u16string& HostText() const { return hostText_; }
  const std::u16string& ControlName() const { return controlName_; }
  const std::u16string& DataPath() const { return dataPath_; }
  // The bindings made so far, by key (for the tests).
  const std::map<std::u16string, ActiveXBinding>& Bindings() const { return bindings_; }
  void FreeBindings() { bindings_.clear(); }

 protected:
  platform::LResult WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;

 private:
  void Unregister();
  void ReleaseControl();
  bool ResolvePath(std::u16string_view path, platform::com::ComPtr<platform::com::IDispatch>& object,
                   ActiveXBinding& binding);
  // Resolves a plain name on the control (a property's value read for its type) and keeps it under `key`.
  const ActiveXBinding* MakeBinding(const std::u16string& key, std::u16string_view name);

  platform::WindowId mainWindow_ = platform::kNoWindow;
  std::u16string hostText_;
  std::u16string controlName_;
  platform::com::ComPtr<platform::com::IDispatch> control_;
  std::map<std::u16string, ActiveXBinding> bindings_;
  std::u16string dataPath_;
  platform::BrushPtr background_;
  bool registered_ = false;
};

// The steps of a request, on any dispatch interface (public for the tests).
namespace activex {

// The member `name` in the object's type information (its functions, then its variables; names compare
// exactly): true with the dispatch id and, for a function, its invoke kind in `binding.kind` and for a
// method its parameters. False when not found, when the type information is missing, and for a method with
// more than kActiveXMaxParameters parameters.
bool ResolveMember(platform::com::IDispatch& object, std::u16string_view name, ActiveXBinding& binding);
// The property's current value (no arguments).
platform::com::HRESULT ReadPropertyValue(platform::com::IDispatch& object, platform::com::DISPID id,
                                         platform::com::VARIANT& value);
// The VARIANT of one parameter record (see above).
platform::com::VARIANT ParameterVariant(const TagRequestRecord& record);
// The invokes of a request with a binding; true when the control reported success.
bool GetProperty(platform::com::IDispatch& object, ActiveXRequest& request, const ActiveXBinding& binding);
bool PutProperty(platform::com::IDispatch& object, ActiveXRequest& request, const ActiveXBinding& binding);
bool CallMethod(platform::com::IDispatch& object, ActiveXRequest& request, const ActiveXBinding& binding);

}  // namespace activex

}  // namespace hmi
