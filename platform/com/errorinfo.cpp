/*
 * Keeps one current IErrorInfo per thread and supplies the plain object that failWith puts there.
 * SetErrorInfo takes a reference for the slot, and GetErrorInfo moves that same reference to the
 * caller, so a second take without a new set finds nothing.
 */
#include "platform/com/errorinfo.h"

namespace platform::com {
namespace {

// The thread's slot; what is left in it when the thread ends is released.
struct ErrorSlot {
  IErrorInfo* info = nullptr;
  ~ErrorSlot() {
    if (info != nullptr) info->Release();
  }
};
thread_local ErrorSlot slot;

class ErrorInfo final : public ComObject<ErrorInfo, IErrorInfo> {
 public:
  ErrorInfo(std::u16string_view source, std::u16string_view description, REFIID iid)
      : source_(source), description_(description), iid_(iid) {}
  HRESULT GetGUID(GUID* guid) override { return give(guid, iid_); }
  HRESULT GetSource(BSTR* source) override { return text(source, source_); }
  HRESULT GetDescription(BSTR* description) override { return text(description, description_); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return text(helpFile, u""); }
  HRESULT GetHelpContext(uint32_t* helpContext) override { return give(helpContext, 0u); }

 private:
  template <class T>
  static HRESULT give(T* out, const T& value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  static HRESULT text(BSTR* out, std::u16string_view value) {
    if (out == nullptr) return E_POINTER;
    *out = allocBstr(value);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  // Owned copies, because the views given to the constructor need not outlive the failing call.
  std::u16string source_, description_;
  IID iid_;
};

}  // namespace

HRESULT SetErrorInfo(uint32_t reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // The new object is referenced before the old one is released, so setting the object already in
  // the slot cannot destroy it midway.
  if (info != nullptr) info->AddRef();
  if (slot.info != nullptr) slot.info->Release();
  slot.info = info;
  return S_OK;
}

HRESULT GetErrorInfo(uint32_t reserved, IErrorInfo** info) {
  if (reserved != 0 || info == nullptr) return E_INVALIDARG;
  *info = std::exchange(slot.info, nullptr);
  return *info == nullptr ? S_FALSE : S_OK;
}

HRESULT failWith(HRESULT hr, std::u16string_view source, std::u16string_view description, REFIID iid) {
  // The ComPtr holds the reference the object starts with and drops it on return; the slot's own
  // reference keeps the object alive.
  ComPtr<IErrorInfo> info = ComPtr<IErrorInfo>::adopt(new ErrorInfo(source, description, iid));
  SetErrorInfo(0, info.get());
  return hr;
}

}  // namespace platform::com
