#include "hmi/app/main_frame_scripts.h"

#include <limits>
#include <string>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_script_debugger.h"
#include "hmi/app/main_frame_script_objects.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/tags/tag_requests.h"
#include "platform/controls/dialog.h"
#include "platform/module/guard.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "platform/window/window_remote.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/interfaces/script_components.h"

namespace hmi {

namespace {

ScriptRunRequest* RequestOf(platform::LParam lParam) {
  // The record is an address of this process: never taken from another one.
  if (lParam == 0 || platform::messageFromOtherProcess()) return nullptr;
  return reinterpret_cast<ScriptRunRequest*>(lParam);
}

}  // namespace

CFrameScripts::CFrameScripts(CMainFrame& frame) : frame_(frame) {}

CFrameScripts::RunningScope::RunningScope(CFrameScripts& scripts) : scripts_(scripts) { ++scripts_.runningDepth_; }

CFrameScripts::RunningScope::~RunningScope() {
  if (--scripts_.runningDepth_ == 0) scripts_.stopped_.clear();
}

CFrameScripts::~CFrameScripts() { Shutdown(); }

// ---------------------------------------------------------------------------------------------------
// The engine

void CFrameScripts::CreateScriptEngine() {
  AssertGuiThread("script engine");
  if (engine_) return;
  // The functions of the libraries loaded at the program's start, bound once.
  functions_ = std::make_unique<LoadedScriptFunctionList>();
  engine_ = std::make_unique<CScriptEngine>(this, functions_.get(), &LoadedScriptFunctionList::Resolve, nullptr);
  localNode_ = frame_.TagDatabase() != nullptr ? frame_.TagDatabase()->GetLocalNodeName() : std::u16string();
}

int32_t CFrameScripts::GetShortestScriptPeriod() const {
  if (!engine_) return 100;
  const uint32_t period = engine_->GetFastestPeriod();
  return period > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                             : static_cast<int32_t>(period);
}

void CFrameScripts::TickScripts(uint32_t msSinceTickBase) {
  AssertGuiThread("script tick");
  if (!engine_) return;
  RunningScope running(*this);
  engine_->Tick(msSinceTickBase);
}

void CFrameScripts::TriggerScriptSlot(int32_t dependantKind) {
  AssertGuiThread("script trigger");
  if (!engine_) return;
  // The trigger table has kRunTableSlots slots; other codes of the script range name no script.
  const int64_t slot = static_cast<int64_t>(dependantKind) - kFirstTriggerCode;
  if (slot < 0 || slot >= kRunTableSlots) return;
  RunningScope running(*this);
  engine_->TriggerSlot(Now(), dependantKind);
}

void CFrameScripts::Shutdown() {
  if (engine_) {
    for (auto& [number, script] : repeated_) engine_->Stop(script.get(), frame_.TagDatabase());
  }
  // The application's scripts were stopped with the run-time work, or by the main window's destructor
  // while the tags they watch still existed.
  application_.clear();
  DeleteApplicationDefinitions();
  repeated_.clear();
  stopped_.clear();
  lastRun_.reset();
  engine_.reset();
  functions_.reset();
  // Each stops its worker first.
  hostClients_.Reset();
}

// ---------------------------------------------------------------------------------------------------
// The script host's clients

void CFrameScripts::CreateScriptHostClients() {
  AssertGuiThread("script host clients");
  if (hostClients_.First() != nullptr) return;
  // The host's component library takes the program's window calls before its first object is made; it
  // stays loaded for the rest of the program (a worker may outlive the main window).
  static platform::Module* hostLibrary = nullptr;
  if (hostLibrary == nullptr) {
    platform::Module library = scriptlib::HandHostWindowCallsToClass(scriptcomp::CLSID_ActiveScriptHost);
    if (library) hostLibrary = new platform::Module(std::move(library));
  }
  const platform::WindowId owner = frame_.GetSafeHwnd();
  auto first = std::make_unique<ScriptHostClient>(owner, kScriptHostVBScript, hostOptions_);
  if (first->WaitReady() == 0) return;
  hostClients_.SetFirst(std::move(first));
  auto second = std::make_unique<ScriptHostClient>(owner, kScriptHostVBScript, hostOptions_);
  if (second->WaitReady() == 0) return;
  hostClients_.SetSecond(std::move(second));
  // The function managers and the tag objects, queued on both as named items.
  LoadScriptObjectModel();
  hostClients_.Start();
}

void CFrameScripts::LoadScriptObjectModel() {
  AssertGuiThread("script object model");
  hmi::LoadScriptObjectModel(hostClients_, static_cast<uint32_t>(platform::toWParam(frame_.GetSafeHwnd())),
                             frame_.TagDatabase());
}

bool CFrameScripts::ToggleScriptLogic() {
  AssertGuiThread("script logic");
  if (!engine_) return false;
  if (engine_->IsEnabled()) {
    engine_->Disable();
  } else {
    engine_->Enable();
  }
  return engine_->IsEnabled();
}

// ---------------------------------------------------------------------------------------------------
// The application's scripts

void CFrameScripts::LoadApplicationScriptFile() {
  AssertGuiThread("application scripts");
  DeleteApplicationDefinitions();
  // A panel of a panel network runs no application scripts of its own.
  if (IsNetworkEnabled()) return;
  applicationDefinitions_ = LoadApplicationScripts();
}

void CFrameScripts::CreateApplicationScripts() {
  AssertGuiThread("application scripts");
  if (!application_.empty()) return;
  application_ = LoadPanelScripts(applicationDefinitions_, frame_.TagDatabase(), &hostClients_);
  for (std::unique_ptr<CScript>& extra : LoadPanelScripts(extraDefinitions_, frame_.TagDatabase(), &hostClients_))
    application_.push_back(std::move(extra));
  ReportScriptCompileErrors(frame_.GetSafeHwnd(), kApplicationScriptGroup, kApplicationScriptOwner, application_);
}

void CFrameScripts::DeleteApplicationDefinitions() {
  DeleteScriptDefinitions(applicationDefinitions_);
  applicationDefinitions_ = nullptr;
}

void CFrameScripts::LoadScriptsIntoEngine() {
  AssertGuiThread("application scripts");
  if (!engine_) return;
  if (applicationStarted_) return;
  applicationStarted_ = true;
  for (const std::unique_ptr<CScript>& script : application_) {
    // A script that did not compile was shown in its error dialog when it was made.
    if (script->GetErrorCode() == 0) engine_->Start(script.get(), frame_.TagDatabase(), 0);
  }
}

void CFrameScripts::StopAllScripts() {
  // Once per start: a script that runs at the stop runs once.
  if (!engine_ || !applicationStarted_) return;
  applicationStarted_ = false;
  for (const std::unique_ptr<CScript>& script : application_) {
    if (script->GetErrorCode() == 0) engine_->Stop(script.get(), frame_.TagDatabase());
  }
}

// ---------------------------------------------------------------------------------------------------
// What the scripts need of the main window

scriptlib::ScriptHostWindow CFrameScripts::HostWindow() const {
  return static_cast<scriptlib::ScriptHostWindow>(platform::toWParam(frame_.GetSafeHwnd()));
}

uint32_t CFrameScripts::Now() const { return GetTicksSinceStart(); }

void CFrameScripts::WriteTag(const TagWriteRequest& request) {
  // One record, checked and stored as the tag-write handler does (not an operator's write).
  TagWriteRequest copy = request;
  frame_.WriteTag(copy, false, false, 0);
}

platform::LResult CFrameScripts::Send(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  if (!frame_.IsWindow()) return 0;
  return frame_.SendMessage(message, wParam, lParam);
}

void CFrameScripts::ShowScriptError(int32_t captionId, int32_t textId, int32_t errorId, std::u16string_view name,
                                    int32_t line) {
  const std::u16string format = CStringTable::Get(static_cast<uint32_t>(textId));
  const std::u16string text = platform::formatText(format, errorId, name, line);
  frame_.MessageBoxTextCaption(text, static_cast<uint32_t>(captionId),
                               platform::kMessageBoxOk | platform::kMessageBoxIconHand, true);
}

void CFrameScripts::LogNotice(std::u16string_view text) { frame_.Alarms().LogSystemError(text, 0.0, 0); }

bool CFrameScripts::IsNetworkEnabled() const {
  IStartupServices* startup = frame_.Services().startup;
  return (startup != nullptr ? *startup : DefaultStartupServices()).IsPanelNetworkingOn();
}

// ---------------------------------------------------------------------------------------------------
// Scripts on request

std::unique_ptr<CScript> CFrameScripts::MakeRequestScript(const ScriptRunRequest& request, int32_t kind,
                                                          int32_t period) {
  const std::u16string_view body = request.text != nullptr ? std::u16string_view(request.text) : std::u16string_view();
  // A host script goes to the second client.
  return MakeLineScript(u"", body, kind, period, request.hostFlag, frame_.TagDatabase(), 1, &hostClients_);
}

uintptr_t CFrameScripts::NextRequestNumber() {
  // Numbers are handed out in turn and skip those in use; 0 is never one.
  for (;;) {
    const uintptr_t number = nextNumber_++;
    if (nextNumber_ == 0 || nextNumber_ > static_cast<uintptr_t>(std::numeric_limits<int32_t>::max())) {
      nextNumber_ = 1;
    }
    if (number != 0 && repeated_.count(number) == 0) return number;
  }
}

platform::LResult CFrameScripts::OnRunScript(platform::LParam lParam) {
  AssertGuiThread("run script");
  ScriptRunRequest* request = RequestOf(lParam);
  if (request == nullptr) return 0;
  // A script that asks for another run while its own runs is refused: its instance must live until it ends.
  if (runBusy_) return 0;
  if (engine_) {
    runBusy_ = true;
    lastRun_ = MakeRequestScript(*request, kScriptOnRequest, 0);
    engine_->Start(lastRun_.get(), frame_.TagDatabase(), 1);
    runBusy_ = false;
  }
  request->done = 1;
  return 1;
}

platform::LResult CFrameScripts::OnRunScriptRepeated(platform::LParam lParam) {
  AssertGuiThread("run script");
  ScriptRunRequest* request = RequestOf(lParam);
  if (request == nullptr) return 0;
  request->instance = 0;
  if (engine_ && repeated_.size() < kMaxRequestScripts) {
    std::unique_ptr<CScript> script = MakeRequestScript(*request, kScriptRepeatedWhileActive, request->period);
    engine_->Start(script.get(), frame_.TagDatabase(), 0);
    // Only a script that runs is kept: one that could not begin (or found the table full) is dropped, so
    // that a sender never holds a number of a script that does not run.
    if (script->GetSlot() >= 0) {
      const uintptr_t number = NextRequestNumber();
      repeated_.emplace(number, std::move(script));
      request->instance = number;
    }
  }
  request->done = 1;
  return 1;
}

platform::LResult CFrameScripts::OnStopScript(platform::LParam lParam) {
  AssertGuiThread("stop script");
  ScriptRunRequest* request = RequestOf(lParam);
  if (request == nullptr) return 0;
  auto it = repeated_.find(request->instance);
  if (it != repeated_.end()) {
    if (engine_) engine_->Stop(it->second.get(), frame_.TagDatabase());
    // While the engine runs scripts (a script's message reached this handler), the stopped one may be the
    // one running: it is destroyed when the engine's work returns.
    if (runningDepth_ > 0) stopped_.push_back(std::move(it->second));
    repeated_.erase(it);
    request->done = 1;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// The module's messages

void ScriptModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  CMainFrame* f = &frame;
  map.Add(WMR_RUNSCRIPT, [f](WParam, LParam l) -> LResult {
    return f->m_scriptHost ? f->m_scriptHost->OnRunScript(l) : 0;
  });
  map.Add(WMR_RUNSCRIPT2, [f](WParam, LParam l) -> LResult {
    return f->m_scriptHost ? f->m_scriptHost->OnRunScriptRepeated(l) : 0;
  });
  map.Add(WMR_STOPSCRIPT, [f](WParam, LParam l) -> LResult {
    return f->m_scriptHost ? f->m_scriptHost->OnStopScript(l) : 0;
  });
  map.AddCommand(kCmdToggleScripts, [this, f](WParam, LParam) -> LResult {
    if (!scripts->ScriptEngine()) return 0;
    f->m_systemTags.SetLogicRunning(scripts->ToggleScriptLogic());
    return 0;
  });
  map.AddCommandRange(kCmdLibraryMenuFirst, kCmdLibraryMenuLast, [this, f](WParam w, LParam) -> LResult {
    OnExtensionCommand(*f, platform::framework::CommandId(w));
    return 0;
  });
  map.Add(WMR_FINDLIBRARY, [](WParam, LParam l) -> LResult {
    // The name is an address in the sender's memory: only senders of this process.
    if (l == 0 || platform::messageFromOtherProcess()) return 0;
    return OnFindExtensionLibrary(reinterpret_cast<const char16_t*>(l));
  });
}

void ScriptModule::OnExtensionCommand(CMainFrame& frame, uint32_t id) {
  AssertGuiThread("extension command");
  if (id < kCmdLibraryMenuFirst || id > kCmdLibraryMenuLast) return;
  // Never re-entered: a command sent from inside a library's command is dropped.
  if (extensionCommandBusy != 0) return;
  const int32_t offset = static_cast<int32_t>(id - kCmdLibraryMenuFirst);
  const int32_t slot = offset / 32;
  const int32_t ordinal = 100 + offset % 32;
  ScriptLibraryHandle handles[kMaxLibrariesPerFamily] = {};
  const int32_t count = GetExtensionLibraryHandles(handles);
  if (slot >= count || handles[slot] == nullptr) return;
  using ExtensionCommandFn = void (*)(scriptlib::ScriptHostWindow window);
  auto command = handles[slot]->findOrdinal<ExtensionCommandFn>(ordinal);
  if (!command) return;
  const auto window = static_cast<scriptlib::ScriptHostWindow>(platform::toWParam(frame.GetSafeHwnd()));
  extensionCommandBusy = 1;
  const platform::GuardResult guard = platform::guarded([&] { command(window); });
  extensionCommandBusy = 0;
  if (!guard.ok) {
    frame.Alarms().LogSystemError(u"The command " + platform::fromUtf8(std::to_string(id)) + u" of " +
                                      platform::fromUtf8(handles[slot]->file().string()) + u" failed: " +
                                      platform::fromUtf8(guard.text),
                                  0.0, 0);
  }
}

platform::LResult ScriptModule::OnFindExtensionLibrary(std::u16string_view name) {
  return FindExtensionLibrary(name) + 1;
}

}  // namespace hmi
