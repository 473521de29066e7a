// The script-function manager "Vantor": one COM object that makes every script function of the
// script-function libraries a method (IZXF_VantorFunctions, dual) and that the HMI initialises with its
// main window (IZXF_VantorFunctionMgr).
//
// Initialize loads the seven libraries by file name from the program's folder "ScriptFunctions" (where the
// HMI loads its script libraries from) and binds each operation's export by name; an operation whose
// library or export is missing fails with kErrFunctionFailed. The manager reaches the HMI only through the host's window calls that its library
// was handed (XJSetHostCalls), and hands the same calls to every library it loads.
//
// A call turns its arguments into script-function argument records by the table's kinds, tag names
// resolved to ids by the HMI (WMR_READTAGSBYNAME) through a cache that keeps every name found with its id
// and sub-field code. SetValue and GetValue write and read a tag by name (WMR_WRITETAGS,
// WMR_READTAGSEX); a text is read into a buffer of kTextChars characters, whose room the request names.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/com/typeinfo.h"
#include "platform/module/module.h"
#include "scripts/Morvane/contract/script_library.h"
#include "scripts/functionmgr/vantor_functions.h"

namespace orrisel {

// The host's window calls handed to this library (a record too small, or null, forgets them), handed on at
// once to the libraries that managers have loaded; and a copy of them (size 0 when none are held).
void SetHostCalls(const scriptlib::ScriptHostCalls* calls);
scriptlib::ScriptHostCalls HostCalls();

// The characters of the buffer GetValue reads a text into, its zero included.
inline constexpr size_t kTextChars = 260;

class FunctionMgr final
    : public ComObject<FunctionMgr, StandardDispatch<FunctionMgr, VantorFunctionsVtable<FunctionMgr>>,
                       scriptcomp::IZXF_VantorFunctionMgr> {
 public:
  static const InterfaceDesc kDispatch;
  static const TypeLibDesc kTypeLib;

  FunctionMgr();
  ~FunctionMgr() override;

  // IZXF_VantorFunctionMgr
  HRESULT Initialize(uint32_t window) override;

  // The operations' work (VantorFunctionsVtable and the dispatcher call these).
  HRESULT SetTagValue(BSTR name, const VARIANT& value);
  HRESULT GetTagValue(BSTR name, VARIANT* value);
  // Operation `id` (3 and up) with its arguments in declared order.
  HRESULT CallOperation(DISPID id, VARIANT* args, double* result);
  // Hands the host's calls (null: none) to the libraries loaded.
  void HandCallsToLibraries(const scriptlib::ScriptHostCalls* calls);

 private:
  struct TagRef {
    int32_t id;
    int32_t fieldCode;
  };
  // Sends a tag request to the host window; false when no calls are held.
  bool Send(uint32_t message, void* record) const;
  // The cached reference of `name`, else the HMI's answer (stored when found).
  std::optional<TagRef> Resolve(const char16_t* name, uint32_t length);
  void Remember(const std::u16string& name, TagRef ref);

  std::atomic<uint32_t> window_{0};
  std::shared_mutex bindings_;  // Initialize exclusive; a call shared while it runs a library function
  std::array<scriptlib::ScriptFunction, kOperationCount> slots_{};
  std::array<platform::Module, kLibraryCount> libraries_;
  std::mutex cacheLock_;
  std::unordered_map<std::u16string, TagRef> cache_;
  std::mutex callLock_;  // around AVIOpen
};

HRESULT CreateFunctionMgr(REFIID iid, void** object);

}  // namespace orrisel
