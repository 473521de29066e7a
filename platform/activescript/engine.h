// The engine shell that script languages share: one counted object that answers IActiveScript and
// IActiveScriptParse for a language behind the small seam ScriptLanguage (below).
//
// What the shell does for every language:
// - States: UNINITIALIZED until a site is set (then INITIALIZED), STARTED, CONNECTED (the same as
//   STARTED here: there are no events to connect), DISCONNECTED (kept as STARTED), CLOSED after
//   Close or SetScriptState(CLOSED), which drops the site, the named items and every text. Going
//   back to INITIALIZED drops what was not persistent: the non-persistent named items, and the
//   language's texts that were not parsed with SCRIPTTEXT_ISPERSISTENT. Each change is told to the
//   site's OnStateChange.
// - Texts: ParseScriptText in STARTED or CONNECTED runs the text's immediate code at once, on the
//   calling thread, between OnEnterScript and OnLeaveScript; before the engine is started the text
//   is kept and runs when it starts. An error reaches the site's OnScriptError (an
//   IActiveScriptError with the EXCEPINFO, the line, column and line text) before the call
//   returns, which then answers SCRIPT_E_REPORTED; without a site, or when ParseScriptText was
//   given an EXCEPINFO and the site declines it, the error's code is answered (DISP_E_EXCEPTION
//   with the record filled).
// - Named items: AddNamedItem records the name; the language asks for an item by name (without
//   regard to case) and the shell asks the site once (GetItemInfo with SCRIPTINFO_IUNKNOWN) and
//   keeps the item's IDispatch until the state goes back or the engine closes.
// - Interruption: InterruptScriptThread (any thread) marks the running script; the language checks
//   the mark in every statement and loop step and ends the script. With
//   SCRIPTINTERRUPT_RAISEEXCEPTION the EXCEPINFO given becomes the script's error (reported as any
//   other), else the script ends quietly and ParseScriptText answers S_OK.
// - Budgets: a statement budget per text (0: none; a text that spends it ends with the error
//   "The script ran too long"), a call-depth and a memory budget that the language applies.
//
// Not offered: AddTypeLib, GetScriptDispatch, Clone, AddScriptlet (E_NOTIMPL); there is one script
// thread, the one calling ParseScriptText.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/activescript/activescript.h"

namespace platform::activescript {

using namespace platform::com;

// The bounds a language keeps a script within.
struct Budgets {
  uint64_t statements = 0;            // per text; 0: no limit
  uint32_t callDepth = 3000;          // nested procedure calls
  uint64_t memoryBytes = 256u << 20;  // texts and arrays the script holds at once
};

// An error of a script, as the language describes it.
struct ScriptError {
  HRESULT scode = E_FAIL;
  std::u16string source;  // "VBScript runtime error", ...
  std::u16string description;
  uint32_t line = 0;  // from 0 in the text, before the host's starting line is added
  int32_t column = 0;
  std::u16string lineText;
};

// The shell's side of the seam, for the language while a text runs.
class ScriptContext {
 public:
  virtual ~ScriptContext() = default;
  // The object of the named item `name` (without regard to case), or null when there is none.
  virtual IDispatch* namedItem(std::u16string_view name) = 0;
  // Whether an item of that name exists (GetItemInfo is not asked).
  virtual bool hasNamedItem(std::u16string_view name) const = 0;
  // The names of the items, as they were added (for a language whose names keep their case).
  virtual std::vector<std::u16string> namedItemNames() const = 0;
  // The site's window; E_NOTIMPL when it has none (then the language shows no dialog).
  virtual HRESULT siteWindow(void** window) = 0;
  const Budgets& budgets() const { return budgets_; }
  // At every statement and loop step: false when the script must end now (interrupted, or the
  // statement budget spent); stopError() says why.
  bool tick() {
    if (interrupted_.load(std::memory_order_relaxed)) return false;
    if (budgets_.statements != 0 && ++spent_ > budgets_.statements) return false;
    return true;
  }
  // The same for a language that checks after `steps` steps at once (statements or instructions).
  bool tick(uint64_t steps) {
    if (interrupted_.load(std::memory_order_relaxed)) return false;
    if (budgets_.statements == 0) return true;
    spent_ += steps;
    return spent_ <= budgets_.statements;
  }
  // The error the script ends with after tick() said false; empty when it ends quietly.
  virtual std::optional<ScriptError> stopError() const = 0;

 protected:
  Budgets budgets_;
  uint64_t spent_ = 0;
  std::atomic<bool> interrupted_{false};
};

// The language's side of the seam.
class ScriptLanguage {
 public:
  virtual ~ScriptLanguage() = default;
  // Compiles `code` and runs its immediate code. A text in error (compile or run time) gives the
  // error; a compile error leaves nothing of the text behind. `persistent` texts survive reset().
  // An expression text (SCRIPTTEXT_ISEXPRESSION) gives its value in *result when asked.
  virtual std::optional<ScriptError> run(std::u16string_view code, bool persistent, bool expression,
                                         VARIANT* result, ScriptContext& context) = 0;
  // Drops the procedures and globals of texts that were not persistent (all when `everything`).
  virtual void reset(bool everything) = 0;
};

// The shell over one language. `make` creates the counted object (count 1).
class ScriptEngine final : public ComObject<ScriptEngine, IActiveScript, IActiveScriptParse>, private ScriptContext {
 public:
  explicit ScriptEngine(std::unique_ptr<ScriptLanguage> language, Budgets budgets = {});
  ~ScriptEngine() override;

  // IActiveScript
  HRESULT SetScriptSite(IActiveScriptSite* site) override;
  HRESULT GetScriptSite(REFIID iid, void** object) override;
  HRESULT SetScriptState(SCRIPTSTATE state) override;
  HRESULT GetScriptState(SCRIPTSTATE* state) override;
  HRESULT Close() override;
  HRESULT AddNamedItem(const char16_t* name, DWORD flags) override;
  HRESULT AddTypeLib(REFIID libid, DWORD major, DWORD minor, DWORD flags) override;
  HRESULT GetScriptDispatch(const char16_t* itemName, IDispatch** dispatch) override;
  HRESULT GetCurrentScriptThreadID(SCRIPTTHREADID* thread) override;
  HRESULT GetScriptThreadID(DWORD win32ThreadId, SCRIPTTHREADID* thread) override;
  HRESULT GetScriptThreadState(SCRIPTTHREADID thread, SCRIPTTHREADSTATE* state) override;
  HRESULT InterruptScriptThread(SCRIPTTHREADID thread, const EXCEPINFO* excepInfo, DWORD flags) override;
  HRESULT Clone(IActiveScript** copy) override;

  // IActiveScriptParse
  HRESULT InitNew() override;
  HRESULT AddScriptlet(const char16_t* defaultName, const char16_t* code, const char16_t* itemName,
                       const char16_t* subItemName, const char16_t* eventName, const char16_t* delimiter,
                       DWORD_PTR sourceContextCookie, ULONG startingLine, DWORD flags, BSTR* name,
                       EXCEPINFO* excepInfo) override;
  HRESULT ParseScriptText(const char16_t* code, const char16_t* itemName, IUnknown* context,
                          const char16_t* delimiter, DWORD_PTR sourceContextCookie, ULONG startingLine,
                          DWORD flags, VARIANT* result, EXCEPINFO* excepInfo) override;

  // The statement budget of later texts (for tests and the fuzz target).
  void setStatementBudget(uint64_t statements) { budgets_.statements = statements; }

 private:
  struct Item {
    std::u16string name;
    DWORD flags = 0;
    ComPtr<IDispatch> object;
    bool asked = false;
  };
  struct Pending {
    std::u16string code;
    DWORD_PTR cookie;
    ULONG startingLine;
    DWORD flags;
  };

  IDispatch* namedItem(std::u16string_view name) override;
  bool hasNamedItem(std::u16string_view name) const override;
  std::vector<std::u16string> namedItemNames() const override;
  HRESULT siteWindow(void** window) override;
  std::optional<ScriptError> stopError() const override;

  HRESULT runText(const Pending& text, VARIANT* result, EXCEPINFO* excepInfo);
  HRESULT report(const ScriptError& error, const Pending& text, EXCEPINFO* excepInfo);
  void changeState(SCRIPTSTATE state);
  void dropItems(bool everything);
  Item* findItem(std::u16string_view name);

  std::unique_ptr<ScriptLanguage> language_;
  std::recursive_mutex mutex_;  // state, items and texts; held while a text runs
  ComPtr<IActiveScriptSite> site_;
  std::atomic<SCRIPTSTATE> state_{SCRIPTSTATE_UNINITIALIZED};  // read without the lock
  std::vector<Item> items_;
  std::vector<Pending> pending_;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> runningThread_{0};
  // What an interruption raises (guarded by interruptMutex_).
  mutable std::mutex interruptMutex_;
  std::optional<ScriptError> interruptError_;
};

// Equal without regard to case (ASCII and Latin-1 letters), as script names compare.
bool sameName(std::u16string_view a, std::u16string_view b);

}  // namespace platform::activescript
