// The Active Scripting interfaces between a script host and a script engine, with the published
// identities, method order and flag values: the engine's IActiveScript and IActiveScriptParse, the
// host's IActiveScriptSite and IActiveScriptSiteWindow, and the IActiveScriptError an engine hands
// to OnScriptError.
#pragma once

#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace platform::com {

class ITypeInfo;

using DWORD = uint32_t;
using DWORD_PTR = uintptr_t;
using SCRIPTTHREADID = uint32_t;

// The numbers do not follow the life cycle: INITIALIZED is 5 although an engine passes through it
// before STARTED, 1. Compare states for equality; a test such as state >= SCRIPTSTATE_STARTED
// would also take in CLOSED and INITIALIZED.
enum SCRIPTSTATE : int32_t {
  SCRIPTSTATE_UNINITIALIZED = 0,
  SCRIPTSTATE_STARTED = 1,
  SCRIPTSTATE_CONNECTED = 2,
  SCRIPTSTATE_DISCONNECTED = 3,
  SCRIPTSTATE_CLOSED = 4,
  SCRIPTSTATE_INITIALIZED = 5,
};

enum SCRIPTTHREADSTATE : int32_t {
  SCRIPTTHREADSTATE_NOTINSCRIPT = 0,
  SCRIPTTHREADSTATE_RUNNING = 1,
};

// The special ids sit at the top of the 32-bit range, 0xFFFFFFFF down to 0xFFFFFFFD, and share
// their type with real thread ids, so test for them before treating a value as a real id.
inline constexpr SCRIPTTHREADID SCRIPTTHREADID_CURRENT = static_cast<SCRIPTTHREADID>(-1);
inline constexpr SCRIPTTHREADID SCRIPTTHREADID_BASE = static_cast<SCRIPTTHREADID>(-2);
inline constexpr SCRIPTTHREADID SCRIPTTHREADID_ALL = static_cast<SCRIPTTHREADID>(-3);

// AddNamedItem flags.
inline constexpr DWORD SCRIPTITEM_ISVISIBLE = 0x00000002;
inline constexpr DWORD SCRIPTITEM_ISSOURCE = 0x00000004;
inline constexpr DWORD SCRIPTITEM_GLOBALMEMBERS = 0x00000008;
// ScriptEngine keeps an item with this flag when it returns to INITIALIZED and drops the others.
inline constexpr DWORD SCRIPTITEM_ISPERSISTENT = 0x00000040;
inline constexpr DWORD SCRIPTITEM_CODEONLY = 0x00000200;
inline constexpr DWORD SCRIPTITEM_NOCODE = 0x00000400;

// ParseScriptText / AddScriptlet flags.
inline constexpr DWORD SCRIPTTEXT_DELAYEXECUTION = 0x00000001;
inline constexpr DWORD SCRIPTTEXT_ISVISIBLE = 0x00000002;
// Decides when ScriptEngine runs a text: an expression runs at once even in INITIALIZED, where
// other text is queued.
inline constexpr DWORD SCRIPTTEXT_ISEXPRESSION = 0x00000020;
inline constexpr DWORD SCRIPTTEXT_ISPERSISTENT = 0x00000040;
inline constexpr DWORD SCRIPTTEXT_HOSTMANAGESSOURCE = 0x00000080;

// GetItemInfo return mask.
inline constexpr DWORD SCRIPTINFO_IUNKNOWN = 0x00000001;
// The bits can be combined; ScriptEngine asks for the IUnknown alone and passes null for the type
// information.
inline constexpr DWORD SCRIPTINFO_ITYPEINFO = 0x00000002;

// InterruptScriptThread flags.
inline constexpr DWORD SCRIPTINTERRUPT_DEBUG = 0x00000001;
// With this bit ScriptEngine records an error for the stopped script, built from the caller's
// EXCEPINFO; without it no error is recorded.
inline constexpr DWORD SCRIPTINTERRUPT_RAISEEXCEPTION = 0x00000002;

// ParseScriptText's answer when the error was reported to the site already.
inline constexpr HRESULT SCRIPT_E_REPORTED = hresultOf(0x80020101u);
// Equal to SCRIPT_E_REPORTED, so the HRESULT alone cannot tell the two apart.
inline constexpr HRESULT OLESCRIPT_E_SYNTAX = hresultOf(0x80020101u);

// {BB1A2AE1-A4F9-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IActiveScript{0xBB1A2AE1, 0xA4F9, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
// {BB1A2AE2-A4F9-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IActiveScriptParse{0xBB1A2AE2, 0xA4F9, 0x11CF,
                                            {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
// {DB01A1E3-A42B-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IActiveScriptSite{0xDB01A1E3, 0xA42B, 0x11CF,
                                           {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
// {D10F6761-83E9-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IActiveScriptSiteWindow{0xD10F6761, 0x83E9, 0x11CF,
                                                 {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
// {EAE1BA61-A4ED-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IActiveScriptError{0xEAE1BA61, 0xA4ED, 0x11CF,
                                            {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};

// Reference counted like other COM objects: a site that keeps the error after OnScriptError
// returns must add a reference.
class IActiveScriptError : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IActiveScriptError;
  virtual HRESULT GetExceptionInfo(EXCEPINFO* excepInfo) = 0;
  // The source context cookie of the text, the line (from 0, counting the starting line the host
  // gave) and the character position in that line (from 0).
  virtual HRESULT GetSourcePosition(DWORD* sourceContext, ULONG* lineNumber, int32_t* charPosition) = 0;
  virtual HRESULT GetSourceLineText(BSTR* sourceLine) = 0;

 protected:
  // Protected and not virtual, so deleting through the interface pointer does not compile; Release
  // ends the object's life.
  ~IActiveScriptError() = default;
};

// ScriptEngine calls its site with the engine's mutex held. A site method that waits for another
// thread which is itself calling into the engine can therefore deadlock.
class IActiveScriptSite : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IActiveScriptSite;
  virtual HRESULT GetLCID(LCID* lcid) = 0;
  // A returned item carries a reference that the caller must release.
  virtual HRESULT GetItemInfo(const char16_t* name, DWORD returnMask, IUnknown** item, ITypeInfo** typeInfo) = 0;
  virtual HRESULT GetDocVersionString(BSTR* version) = 0;
  virtual HRESULT OnScriptTerminate(const VARIANT* result, const EXCEPINFO* excepInfo) = 0;
  virtual HRESULT OnStateChange(SCRIPTSTATE state) = 0;
  // The answer matters: on S_OK ScriptEngine treats the error as dealt with and returns
  // SCRIPT_E_REPORTED to the host; on another answer it passes the details on itself.
  virtual HRESULT OnScriptError(IActiveScriptError* error) = 0;
  // ScriptEngine pairs this with OnLeaveScript around each run, including a run that ends in an
  // error.
  virtual HRESULT OnEnterScript() = 0;
  virtual HRESULT OnLeaveScript() = 0;

 protected:
  ~IActiveScriptSite() = default;
};

// Optional for a host: ScriptEngine queries the site for it and answers E_NOTIMPL when it is not
// there.
class IActiveScriptSiteWindow : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IActiveScriptSiteWindow;
  // The window handle for dialogs the engine would show.
  virtual HRESULT GetWindow(void** window) = 0;
  virtual HRESULT EnableModeless(int enable) = 0;

 protected:
  ~IActiveScriptSiteWindow() = default;
};

// The order of the virtual methods is the binary contract, because callers reach them by position.
// Inserting or moving one breaks every host and engine built against the old order.
class IActiveScript : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IActiveScript;
  // The first call to make on ScriptEngine: items, text and starting are refused until a site is
  // set.
  virtual HRESULT SetScriptSite(IActiveScriptSite* site) = 0;
  virtual HRESULT GetScriptSite(REFIID iid, void** object) = 0;
  virtual HRESULT SetScriptState(SCRIPTSTATE state) = 0;
  virtual HRESULT GetScriptState(SCRIPTSTATE* state) = 0;
  // Final for ScriptEngine: sites, items and text are refused with E_UNEXPECTED afterwards.
  virtual HRESULT Close() = 0;
  virtual HRESULT AddNamedItem(const char16_t* name, DWORD flags) = 0;
  virtual HRESULT AddTypeLib(REFIID libid, DWORD major, DWORD minor, DWORD flags) = 0;
  virtual HRESULT GetScriptDispatch(const char16_t* itemName, IDispatch** dispatch) = 0;
  virtual HRESULT GetCurrentScriptThreadID(SCRIPTTHREADID* thread) = 0;
  virtual HRESULT GetScriptThreadID(DWORD win32ThreadId, SCRIPTTHREADID* thread) = 0;
  virtual HRESULT GetScriptThreadState(SCRIPTTHREADID thread, SCRIPTTHREADSTATE* state) = 0;
  virtual HRESULT InterruptScriptThread(SCRIPTTHREADID thread, const EXCEPINFO* excepInfo, DWORD flags) = 0;
  virtual HRESULT Clone(IActiveScript** copy) = 0;

 protected:
  ~IActiveScript() = default;
};

// Implemented by the same engine object as IActiveScript; a host moves between the two with
// QueryInterface.
class IActiveScriptParse : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IActiveScriptParse;
  virtual HRESULT InitNew() = 0;
  virtual HRESULT AddScriptlet(const char16_t* defaultName, const char16_t* code, const char16_t* itemName,
                               const char16_t* subItemName, const char16_t* eventName, const char16_t* delimiter,
                               DWORD_PTR sourceContextCookie, ULONG startingLine, DWORD flags, BSTR* name,
                               EXCEPINFO* excepInfo) = 0;
  // S_OK can mean that the text was only queued. Its errors then reach the site when the engine
  // starts, not this caller.
  virtual HRESULT ParseScriptText(const char16_t* code, const char16_t* itemName, IUnknown* context,
                                  const char16_t* delimiter, DWORD_PTR sourceContextCookie, ULONG startingLine,
                                  DWORD flags, VARIANT* result, EXCEPINFO* excepInfo) = 0;

 protected:
  ~IActiveScriptParse() = default;
};

}  // namespace platform::com
