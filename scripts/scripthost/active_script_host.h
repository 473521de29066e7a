// The active script host: one object drives one script engine (VBScript or JScript) for its caller. It
// creates the engine by class id, is the engine's site, hands it the caller's named objects, runs the
// caller's script texts and shows the engine's script errors in the "Script Error" dialog, through the
// host's window calls (the dialog belongs to the caller's window, in the caller's window layer).
//
// One host is driven by one thread; the object takes no lock. The engine calls the site on the thread
// that is inside RunScript, and the error dialog holds that thread until it is closed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/activescript/activescript.h"
#include "platform/com/errorinfo.h"
#include "platform/com/standard_dispatch.h"
#include "platform/com/typeinfo.h"
#include "scripts/Morvane/contract/script_library.h"
#include "scripts/interfaces/script_components.h"

namespace scripthost {

using namespace platform::com;

// {B54F3741-5B07-11CF-A4B0-00AA004A55E8}: the engine of language 1.
inline constexpr CLSID CLSID_VBScriptEngine{
    0xB54F3741, 0x5B07, 0x11CF, {0xA4, 0xB0, 0x00, 0xAA, 0x00, 0x4A, 0x55, 0xE8}};
// {F414C260-6AC0-11CF-B6D1-00AA00BBBB58}: the engine of language 2.
inline constexpr CLSID CLSID_JScriptEngine{
    0xF414C260, 0x6AC0, 0x11CF, {0xB6, 0xD1, 0x00, 0xAA, 0x00, 0xBB, 0xBB, 0x58}};

// The resources of the component's file: the dialog and the texts of the components' error codes.
inline constexpr uint32_t kScriptErrorDialog = 203;
inline constexpr int32_t kDescriptionControl = 1001;
inline constexpr int32_t kLineControl = 1002;
inline constexpr int32_t kColumnControl = 1003;
inline constexpr int32_t kCodeControl = 1004;
inline constexpr int32_t kSourceControl = 1006;
inline constexpr int32_t kOkControl = 1008;
inline constexpr uint32_t kStatementText = 311;  // "\n\nError occured in statement: '%s'"

// The string id of a component error code's text; 0 for any other code.
uint32_t ComponentErrorText(uint32_t code);

// The description of the component's classes and interfaces (the type library SCRIPTHOSTLib).
extern const TypeLibDesc kScriptHostLib;
extern const InterfaceDesc kHostDesc;
extern const InterfaceDesc kSiteDesc;
extern const InterfaceDesc kSiteWindowDesc;

// Takes a copy of the host's window calls (null, or a record without the dialog, leaves the error dialog
// unshown).
void SetHostCalls(const scriptlib::ScriptHostCalls* calls);

// A site interface whose table carries, after the interface's own operations, the four dispatch
// operations over the interface's type information in the component's type library.
template <class Site>
class DescribedSite : public Site {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  virtual HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return typeInfoOfInterface(description(), &kScriptHostLib, info);
  }
  virtual HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID, DISPID* dispids) {
    return dispatchGetIDsOfNames(description(), names, count, dispids);
  }
  // The site's operations are called through its table only.
  virtual HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  static const InterfaceDesc& description() {
    if constexpr (std::is_same_v<Site, IActiveScriptSite>) {
      return kSiteDesc;
    } else {
      return kSiteWindowDesc;
    }
  }
};

class ActiveScriptHost final
    : public ComObject<ActiveScriptHost, scriptcomp::IZXF_ActiveScriptHost, ISupportErrorInfo,
                       DescribedSite<IActiveScriptSite>, DescribedSite<IActiveScriptSiteWindow>,
                       scriptcomp::IZXF_ScriptHostInterrupt> {
 public:
  ActiveScriptHost() = default;
  ~ActiveScriptHost() override;

  // IZXF_ActiveScriptHost
  HRESULT Initialize(uintptr_t parent, uint32_t language) override;
  HRESULT AddObject(BSTR name, IUnknown* object) override;
  HRESULT SetErrorSource(BSTR errorSource) override;
  HRESULT RunScript(BSTR script, int32_t displayError, BSTR scriptName, uint32_t flags) override;
  HRESULT Shutdown() override;

  // IZXF_ScriptHostInterrupt: any thread, while the host's own thread may be inside RunScript.
  HRESULT InterruptScript() override;

  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

  // IActiveScriptSite
  HRESULT GetLCID(LCID* lcid) override;
  HRESULT GetItemInfo(const char16_t* name, DWORD returnMask, IUnknown** item, ITypeInfo** typeInfo) override;
  HRESULT GetDocVersionString(BSTR* version) override;
  HRESULT OnScriptTerminate(const VARIANT* result, const EXCEPINFO* excepInfo) override;
  HRESULT OnStateChange(SCRIPTSTATE state) override;
  HRESULT OnScriptError(IActiveScriptError* error) override;
  HRESULT OnEnterScript() override;
  HRESULT OnLeaveScript() override;

  // IActiveScriptSiteWindow
  HRESULT GetWindow(void** window) override;
  HRESULT EnableModeless(int enable) override;

 private:
  // Set and dropped by the host's thread under engineMutex_, which InterruptScript takes to reach the
  // engine from another thread; the host's thread reads it without the lock.
  std::mutex engineMutex_;
  ComPtr<IActiveScript> engine_;
  ComPtr<IActiveScriptParse> parser_;
  std::u16string errorSource_;
  std::u16string errorDescription_;  // of the error being shown
  std::u16string scriptName_;
  bool started_ = false;
  int32_t displayErrors_ = 1;
  uintptr_t parent_ = 0;  // a window of the caller's window layer: the error dialog's owner
  std::map<std::u16string, ComPtr<IUnknown>> items_;  // by exact name
};

}  // namespace scripthost
