/*
 * Runs script text for a host through the Active Scripting interfaces and leaves the language
 * itself to a ScriptLanguage. The host sets a site, then names items and hands in text; plain text
 * given while the engine is INITIALIZED waits in a queue until SetScriptState starts it, and other
 * text runs at once. Both ways lead through runText, whose language gets the engine as its
 * context, and an error goes on to report. One mutex is held for a whole run, so the state,
 * running and interrupt flags are atomics that other threads can use meanwhile.
 */
#include "platform/activescript/engine.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::activescript {

namespace {

uint64_t currentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

// Adding 32 turns 0xC9 into 0xE9. 0xD7 is the multiplication sign and has no small form; units
// above 0xDE, such as 0x160, stay as they are.
char16_t folded(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  return c;
}

// The error handed to the site: the record, the position and the line's text.
class ErrorObject final : public ComObject<ErrorObject, IActiveScriptError> {
 public:
  // Keeps its own copy of the error, since the site may hold the object longer than the run that
  // produced it.
  ErrorObject(const ScriptError& error, DWORD cookie, ULONG startingLine)
      : error_(error), cookie_(cookie), startingLine_(startingLine) {}

  HRESULT GetExceptionInfo(EXCEPINFO* info) override {
    if (info == nullptr) return E_POINTER;
    *info = EXCEPINFO{};
    info->scode = error_.scode;
    info->bstrSource = allocBstr(error_.source);
    info->bstrDescription = allocBstr(error_.description);
    return S_OK;
  }
  HRESULT GetSourcePosition(DWORD* context, ULONG* line, int32_t* column) override {
    if (context != nullptr) *context = cookie_;
    if (line != nullptr) *line = startingLine_ + error_.line;
    if (column != nullptr) *column = error_.column;
    return S_OK;
  }
  HRESULT GetSourceLineText(BSTR* text) override {
    if (text == nullptr) return E_POINTER;
    *text = allocBstr(error_.lineText);
    return S_OK;
  }

 private:
  ScriptError error_;
  DWORD cookie_;
  ULONG startingLine_;
};

}  // namespace

// Names compare without regard to case, so "Window" and "WINDOW" are one item. The sizes are
// compared first, which keeps both indexes in range.
bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (folded(a[i]) != folded(b[i])) return false;
  }
  return true;
}

ScriptEngine::ScriptEngine(std::unique_ptr<ScriptLanguage> language, Budgets budgets)
    : language_(std::move(language)) {
  budgets_ = budgets;
}

// After the host's own Close this call finds the state CLOSED and changes nothing.
ScriptEngine::~ScriptEngine() { Close(); }

void ScriptEngine::changeState(SCRIPTSTATE state) {
  if (state_ == state) return;
  // Stored before the site is told, so a site that calls GetScriptState from OnStateChange reads
  // the new state.
  state_ = state;
  if (site_) site_->OnStateChange(state);
}

void ScriptEngine::dropItems(bool everything) {
  std::vector<Item> kept;
  for (Item& item : items_) {
    if (!everything && (item.flags & SCRIPTITEM_ISPERSISTENT) != 0) {
      // The item stays but its object is released, and clearing `asked` makes namedItem fetch a
      // new one from the site.
      item.object.reset();
      item.asked = false;
      kept.push_back(std::move(item));
    }
  }
  items_ = std::move(kept);
}

// The pointer leads into items_ and is valid only until that vector changes.
ScriptEngine::Item* ScriptEngine::findItem(std::u16string_view name) {
  for (Item& item : items_) {
    if (sameName(item.name, name)) return &item;
  }
  return nullptr;
}

HRESULT ScriptEngine::SetScriptSite(IActiveScriptSite* site) {
  if (site == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
  if (site_) return E_UNEXPECTED;  // a site is set once
  site_ = ComPtr<IActiveScriptSite>(site);
  changeState(SCRIPTSTATE_INITIALIZED);
  return S_OK;
}

HRESULT ScriptEngine::GetScriptSite(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  std::lock_guard lock(mutex_);
  if (!site_) return S_FALSE;
  return site_->QueryInterface(iid, object);
}

HRESULT ScriptEngine::SetScriptState(SCRIPTSTATE state) {
  std::unique_lock lock(mutex_);
  if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
  switch (state) {
    case SCRIPTSTATE_STARTED:
    case SCRIPTSTATE_CONNECTED:
    case SCRIPTSTATE_DISCONNECTED: {
      if (!site_) return E_UNEXPECTED;
      // A request to disconnect puts the engine in STARTED, and that is the state the site hears.
      changeState(state == SCRIPTSTATE_DISCONNECTED ? SCRIPTSTATE_STARTED : state);
      // The queue is emptied before anything runs, so each text is taken once and the loop does
      // not walk a vector that a callback could change.
      std::vector<Pending> texts = std::move(pending_);
      pending_.clear();
      // One failing text does not stop the next, and the call still answers S_OK; errors reach the
      // host through OnScriptError only.
      for (const Pending& text : texts) runText(text, nullptr, nullptr);
      return S_OK;
    }
    case SCRIPTSTATE_INITIALIZED:
      if (!site_) return E_UNEXPECTED;
      language_->reset(false);
      dropItems(false);
      changeState(SCRIPTSTATE_INITIALIZED);
      return S_OK;
    case SCRIPTSTATE_CLOSED:
      // Close takes the mutex itself, so it is released first.
      lock.unlock();
      return Close();
    case SCRIPTSTATE_UNINITIALIZED:
      if (state_ == SCRIPTSTATE_UNINITIALIZED) return S_OK;
      return E_UNEXPECTED;
  }
  return E_INVALIDARG;
}

HRESULT ScriptEngine::GetScriptState(SCRIPTSTATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = state_.load();  // also while a text runs on another thread
  return S_OK;
}

HRESULT ScriptEngine::Close() {
  // A script running on another thread is asked to end first.
  interrupted_.store(true);
  // Granted only when a run on another thread has returned, so the language is not reset under a
  // running script.
  std::lock_guard lock(mutex_);
  interrupted_.store(false);
  if (state_ == SCRIPTSTATE_CLOSED) return S_OK;
  language_->reset(true);
  dropItems(true);
  pending_.clear();
  // The site is told before its reference is dropped; afterwards changeState would have nobody to
  // call.
  changeState(SCRIPTSTATE_CLOSED);
  site_.reset();
  return S_OK;
}

HRESULT ScriptEngine::AddNamedItem(const char16_t* name, DWORD flags) {
  if (name == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (state_ == SCRIPTSTATE_CLOSED || !site_) return E_UNEXPECTED;
  if (findItem(name) != nullptr) return E_INVALIDARG;
  // Only the name and flags are stored; the object is requested when a script first uses the item.
  items_.push_back(Item{name, flags, nullptr, false});
  return S_OK;
}

HRESULT ScriptEngine::AddTypeLib(REFIID, DWORD, DWORD, DWORD) { return E_NOTIMPL; }
HRESULT ScriptEngine::GetScriptDispatch(const char16_t*, IDispatch** dispatch) {
  if (dispatch != nullptr) *dispatch = nullptr;
  return E_NOTIMPL;
}

HRESULT ScriptEngine::GetCurrentScriptThreadID(SCRIPTTHREADID* thread) {
  if (thread == nullptr) return E_POINTER;
  *thread = static_cast<SCRIPTTHREADID>(currentThreadId());
  return S_OK;
}

// Script thread ids are the system's own thread ids here, as in GetCurrentScriptThreadID, so
// nothing is translated.
HRESULT ScriptEngine::GetScriptThreadID(DWORD win32ThreadId, SCRIPTTHREADID* thread) {
  if (thread == nullptr) return E_POINTER;
  *thread = win32ThreadId;
  return S_OK;
}

HRESULT ScriptEngine::GetScriptThreadState(SCRIPTTHREADID thread, SCRIPTTHREADSTATE* state) {
  if (state == nullptr) return E_POINTER;
  const bool running = running_.load();
  // BASE and ALL match whichever thread runs the text; CURRENT matches only when the caller is
  // that thread, and a plain id must equal it.
  const bool ours = thread == SCRIPTTHREADID_BASE || thread == SCRIPTTHREADID_ALL ||
                    (thread == SCRIPTTHREADID_CURRENT ? runningThread_.load() == currentThreadId()
                                                      : runningThread_.load() == thread);
  *state = running && ours ? SCRIPTTHREADSTATE_RUNNING : SCRIPTTHREADSTATE_NOTINSCRIPT;
  return S_OK;
}

HRESULT ScriptEngine::InterruptScriptThread(SCRIPTTHREADID thread, const EXCEPINFO* excepInfo, DWORD flags) {
  if (thread != SCRIPTTHREADID_ALL && thread != SCRIPTTHREADID_BASE && thread != SCRIPTTHREADID_CURRENT &&
      thread != runningThread_.load())
    return E_INVALIDARG;
  {
    // The running thread holds mutex_ for the whole run, so the error has a mutex of its own;
    // waiting for mutex_ would delay the interrupt until the script had ended.
    std::lock_guard lock(interruptMutex_);
    interruptError_.reset();
    if ((flags & SCRIPTINTERRUPT_RAISEEXCEPTION) != 0) {
      ScriptError error;
      // A missing or zero code becomes E_ABORT, so the recorded error does not carry a success
      // code.
      error.scode = excepInfo != nullptr && excepInfo->scode != 0 ? excepInfo->scode : E_ABORT;
      if (excepInfo != nullptr) {
        error.source = std::u16string(bstrView(excepInfo->bstrSource));
        error.description = std::u16string(bstrView(excepInfo->bstrDescription));
      }
      if (error.description.empty()) error.description = u"The script was interrupted.";
      interruptError_ = error;
    }
  }
  // Raised after the error is stored, so stopError finds the error once it sees the flag. Without
  // a run there is nothing to stop.
  if (running_.load()) interrupted_.store(true);
  return S_OK;
}

HRESULT ScriptEngine::Clone(IActiveScript** copy) {
  if (copy != nullptr) *copy = nullptr;
  return E_NOTIMPL;
}

HRESULT ScriptEngine::InitNew() {
  std::lock_guard lock(mutex_);
  if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
  return S_OK;
}

HRESULT ScriptEngine::AddScriptlet(const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                   const char16_t*, DWORD_PTR, ULONG, DWORD, BSTR* name, EXCEPINFO*) {
  if (name != nullptr) *name = nullptr;
  return E_NOTIMPL;
}

HRESULT ScriptEngine::ParseScriptText(const char16_t* code, const char16_t* itemName, IUnknown*, const char16_t*,
                                      DWORD_PTR cookie, ULONG startingLine, DWORD flags, VARIANT* result,
                                      EXCEPINFO* excepInfo) {
  // Outputs are cleared before any check, so the caller can read them after a failure too.
  if (result != nullptr) VariantInit(result);
  if (excepInfo != nullptr) *excepInfo = EXCEPINFO{};
  std::lock_guard lock(mutex_);
  if (state_ == SCRIPTSTATE_CLOSED || state_ == SCRIPTSTATE_UNINITIALIZED) return E_UNEXPECTED;
  if (itemName != nullptr && findItem(itemName) == nullptr) return E_INVALIDARG;
  Pending text{code != nullptr ? std::u16string(code) : std::u16string(), cookie, startingLine, flags};
  // Queued text keeps its cookie, starting line and flags for later error positions. An expression
  // cannot wait, because its caller expects the result now.
  if (state_ == SCRIPTSTATE_INITIALIZED && (flags & SCRIPTTEXT_ISEXPRESSION) == 0) {
    pending_.push_back(std::move(text));
    return S_OK;
  }
  return runText(text, result, excepInfo);
}

HRESULT ScriptEngine::runText(const Pending& text, VARIANT* result, EXCEPINFO* excepInfo) {
  {
    std::lock_guard lock(interruptMutex_);
    interruptError_.reset();
  }
  // Each run starts with a fresh budget and no leftover interrupt.
  spent_ = 0;
  interrupted_.store(false);
  // Set before running_, so a thread that sees a run in progress also finds the right id.
  runningThread_.store(currentThreadId());
  running_.store(true);
  // A reference of its own keeps the site alive up to OnLeaveScript, even if site_ is reset during
  // the run.
  ComPtr<IActiveScriptSite> site = site_;
  if (site) site->OnEnterScript();
  std::optional<ScriptError> error =
      language_->run(text.code, (text.flags & SCRIPTTEXT_ISPERSISTENT) != 0,
                     (text.flags & SCRIPTTEXT_ISEXPRESSION) != 0, result, *this);
  running_.store(false);
  interrupted_.store(false);
  if (site) site->OnLeaveScript();
  if (!error) return S_OK;
  return report(*error, text, excepInfo);
}

// Offers the error to the site first. If the site does not answer S_OK, the details go to the
// caller's EXCEPINFO with DISP_E_EXCEPTION, or, without one, the bare code is returned.
HRESULT ScriptEngine::report(const ScriptError& error, const Pending& text, EXCEPINFO* excepInfo) {
  ComPtr<ErrorObject> object = ComPtr<ErrorObject>::adopt(new ErrorObject(error, static_cast<DWORD>(text.cookie),
                                                                         text.startingLine));
  if (site_ && site_->OnScriptError(object.get()) == S_OK) return SCRIPT_E_REPORTED;
  if (excepInfo != nullptr) {
    object->GetExceptionInfo(excepInfo);
    return DISP_E_EXCEPTION;
  }
  return error.scode;
}

// The returned pointer is borrowed: the item keeps the reference, and the caller must add one to
// hold it longer.
IDispatch* ScriptEngine::namedItem(std::u16string_view name) {
  Item* item = findItem(name);
  if (item == nullptr || !site_) return nullptr;
  if (!item->asked) {
    // Set before the call, so a site that fails or has no object for the name is not asked again
    // at every use.
    item->asked = true;
    ComPtr<IUnknown> unknown;
    if (SUCCEEDED(site_->GetItemInfo(item->name.c_str(), SCRIPTINFO_IUNKNOWN, unknown.put(), nullptr)) && unknown)
      item->object = unknown.as<IDispatch>();
  }
  return item->object.get();
}

bool ScriptEngine::hasNamedItem(std::u16string_view name) const {
  for (const Item& item : items_) {
    if (sameName(item.name, name)) return true;
  }
  return false;
}

std::vector<std::u16string> ScriptEngine::namedItemNames() const {
  std::vector<std::u16string> names;
  for (const Item& item : items_) names.push_back(item.name);
  return names;
}

HRESULT ScriptEngine::siteWindow(void** window) {
  if (window == nullptr) return E_POINTER;
  *window = nullptr;
  if (!site_) return E_NOTIMPL;
  ComPtr<IActiveScriptSiteWindow> siteWindow = site_.as<IActiveScriptSiteWindow>();
  if (!siteWindow) return E_NOTIMPL;
  return siteWindow->GetWindow(window);
}

// Gives the reason for a stop: without an interrupt it can only be the spent budget. After an
// interrupt it is the stored error, or none when the interrupt asked for no exception.
std::optional<ScriptError> ScriptEngine::stopError() const {
  if (!interrupted_.load()) {
    ScriptError error;
    error.scode = E_ABORT;
    error.description = u"The script ran too long: its statement budget is spent.";
    return error;
  }
  std::lock_guard lock(interruptMutex_);
  return interruptError_;
}

}  // namespace platform::activescript
