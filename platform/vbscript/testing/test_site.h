// A script site for tests, benchmarks and the fuzz target: named items by name, every script error
// kept as a line of text, and the item "Out" whose Print method keeps what the script prints.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/activescript/activescript.h"
#include "platform/com/standard_dispatch.h"
#include "platform/text/utf.h"

namespace vbtest {

using namespace platform::com;

// Text of a printed value: as CStr gives it; Null "Null", an object "[object]", an array "[array]".
inline std::string printed(const VARIANT& value) {
  const VARIANT* v = (value.vt & VT_BYREF) != 0 && value.vt == (VT_BYREF | VT_VARIANT) ? value.pvarVal : &value;
  if (v->vt == VT_NULL) return "Null";
  if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) return "[object]";
  if ((v->vt & VT_ARRAY) != 0) return "[array]";
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, v, VARIANT_NOVALUEPROP, VT_BSTR))) return "[?]";
  std::string out = platform::toUtf8(std::u16string(bstrView(text.bstrVal)));
  VariantClear(&text);
  return out;
}

// "Out": Print(value) adds a line.
class Printer final : public ComObject<Printer, StandardDispatch<Printer, IDispatch>> {
 public:
  static const InterfaceDesc kDispatch;
  std::vector<std::string> lines;
  std::mutex mutex;
};

inline const ParamDesc kPrintParams[] = {{u"value", VT_VARIANT}};
inline const MemberDesc kPrinterMembers[] = {
    {1, u"Print", MemberKind::Method, kPrintParams, 1, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) {
       auto* self = static_cast<Printer*>(o);
       std::lock_guard lock(self->mutex);
       self->lines.push_back(printed(a[0]));
       return S_OK;
     }},
};
inline const InterfaceDesc Printer::kDispatch{&IID_IDispatch, u"IPrinter", kPrinterMembers,
                                              std::size(kPrinterMembers), false};

// The text of an error as the site reports it: "error 11: Division by zero (line 2, column 0): x = 1 / 0"
// (the number is the language's for its own errors, else the HRESULT in hexadecimal).
inline std::string errorLine(IActiveScriptError* error) {
  EXCEPINFO info;
  error->GetExceptionInfo(&info);
  DWORD context = 0;
  ULONG line = 0;
  int32_t column = 0;
  error->GetSourcePosition(&context, &line, &column);
  BSTR text = nullptr;
  error->GetSourceLineText(&text);
  char number[32];
  if ((static_cast<uint32_t>(info.scode) & 0xFFFF0000u) == 0x800A0000u)
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(info.scode & 0xFFFF));
  else
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(info.scode));
  std::string out = std::string("error ") + number + ": " +
                    platform::toUtf8(std::u16string(bstrView(info.bstrDescription))) + " (line " +
                    std::to_string(line + 1) + ", column " + std::to_string(column) + "): " +
                    platform::toUtf8(std::u16string(bstrView(text)));
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  SysFreeString(text);
  return out;
}

class Site final : public ComObject<Site, IActiveScriptSite, IActiveScriptSiteWindow> {
 public:
  Site() : out(ComPtr<Printer>::adopt(new Printer)) { items[u"Out"] = ComPtr<IUnknown>(static_cast<IDispatch*>(out.get())); }

  HRESULT GetLCID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetItemInfo(const char16_t* name, DWORD mask, IUnknown** item, ITypeInfo** typeInfo) override {
    if (typeInfo != nullptr) *typeInfo = nullptr;
    auto it = items.find(name);
    if (it == items.end()) return TYPE_E_ELEMENTNOTFOUND;
    if ((mask & SCRIPTINFO_IUNKNOWN) != 0 && item != nullptr) {
      *item = it->second.get();
      (*item)->AddRef();
    }
    return S_OK;
  }
  HRESULT GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT OnScriptError(IActiveScriptError* error) override {
    std::lock_guard lock(out->mutex);
    EXCEPINFO info;
    error->GetExceptionInfo(&info);
    sources.push_back(platform::toUtf8(std::u16string(bstrView(info.bstrSource))));
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    errors.push_back(errorLine(error));
    out->lines.push_back(errors.back());
    return S_OK;
  }
  HRESULT OnEnterScript() override { return S_OK; }
  HRESULT OnLeaveScript() override { return S_OK; }
  HRESULT GetWindow(void** window) override {
    if (window != nullptr) *window = nullptr;
    return E_NOTIMPL;
  }
  HRESULT EnableModeless(int) override { return S_OK; }

  // Adds the site's items to an engine (persistent, visible).
  void addItemsTo(IActiveScript* engine) {
    for (const auto& [name, object] : items) engine->AddNamedItem(name.c_str(), SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISPERSISTENT);
  }

  ComPtr<Printer> out;
  std::map<std::u16string, ComPtr<IUnknown>> items;
  std::vector<std::string> errors;
  std::vector<std::string> sources;  // each error's source
};

}  // namespace vbtest
