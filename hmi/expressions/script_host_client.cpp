#include "hmi/expressions/script_host_client.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "hmi/base/string_table.h"
#include "platform/com/classes.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/kernel/kernel.h"
#include "platform/text/format.h"
#include "platform/time/ticks.h"
#include "scripts/interfaces/script_components.h"

namespace hmi {

using platform::com::ComPtr;
using platform::com::HRESULT;
using platform::com::IUnknown;

namespace {

// Held while a worker hands its named items to its host (the items' objects are shared by both hosts).
std::mutex g_namedItemsLock;
// A client timed out in this program run: later ones do not wait.
std::atomic<bool> g_readyTimedOut{false};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The request

ScriptHostRequest::ScriptHostRequest(std::u16string_view text, std::u16string_view name, int32_t persistent)
    : text_(platform::com::allocBstr(text)), name_(platform::com::allocBstr(name)), persistent_(persistent) {}

ScriptHostRequest::~ScriptHostRequest() {
  platform::com::SysFreeString(text_);
  platform::com::SysFreeString(name_);
}

uint32_t ScriptHostRequest::AddRef() { return static_cast<uint32_t>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }

uint32_t ScriptHostRequest::Release() {
  const int32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

// ---------------------------------------------------------------------------------------------------
// The state that the client and its worker share: the worker holds it as long as it runs, so that a
// worker left running after the client's end uses nothing that is gone.

struct ScriptHostClient::State {
  platform::WindowId owner = platform::kNoWindow;
  uint32_t language = kScriptHostVBScript;

  std::atomic<bool> stopRequested{false};
  std::atomic<bool> threadEnded{false};
  std::atomic<bool> started{false};       // Start was called (not only the stop's wake-up)
  std::atomic<bool> interrupting{false};  // destruction gave up waiting: no further request starts
  std::atomic<int32_t> abandoned{0};

  platform::Event readyEvent = platform::Event::create(true, false);
  platform::Event workEvent = platform::Event::create(false, false);
  platform::Event startEvent = platform::Event::create(true, false);
  platform::Event endedEvent = platform::Event::create(true, false);

  mutable std::mutex queueLock;  // the queue, the named items, the busy time and the interrupt
  std::deque<ComPtr<ScriptHostRequest>> runQueue;  // the head is the one running
  std::vector<std::pair<std::u16string, ComPtr<IUnknown>>> namedItems;
  std::optional<uint32_t> busySince;
  ComPtr<scriptcomp::IZXF_ScriptHostInterrupt> interrupt;  // the host's, while it lives

  bool ShouldLeave() const {
    std::lock_guard lock(queueLock);
    return stopRequested.load() && (runQueue.empty() || abandoned.load() != 0 || interrupting.load());
  }
};

namespace {

using HostClientState = ScriptHostClient::State;

void AddHostNamedItems(HostClientState& s, scriptcomp::IZXF_ActiveScriptHost& host) {
  std::lock_guard shared(g_namedItemsLock);
  std::vector<std::pair<std::u16string, ComPtr<IUnknown>>> items;
  {
    std::lock_guard lock(s.queueLock);
    items.swap(s.namedItems);
  }
  for (auto& [name, object] : items) {
    platform::com::BSTR text = platform::com::allocBstr(name);
    host.AddObject(text, object.get());
    platform::com::SysFreeString(text);
  }
}

void ReportFailedHostRun(HostClientState& s, const ScriptHostRequest& request) {
  const std::u16string text = platform::formatText(std::u16string_view(CStringTable::Get(kTextScriptHostRunFailed)),
                                                   platform::com::bstrView(request.Name()));
  const int answer = ShowMessageBox(s.owner, text, CStringTable::Get(kTextScriptHostRunFailedCaption),
                                    platform::kMessageBoxYesNo | platform::kMessageBoxIconHand, false);
  if (answer == platform::kIdYes) {
    platform::postMessage(s.owner, platform::kMsgClose, kCloseAskedByScriptHost, 0);
    s.abandoned.store(1);
  }
}

void ProcessHostQueue(HostClientState& s, scriptcomp::IZXF_ActiveScriptHost& host) {
  for (;;) {
    ComPtr<ScriptHostRequest> head;
    {
      std::lock_guard lock(s.queueLock);
      if (s.runQueue.empty() || s.abandoned.load() != 0 || s.interrupting.load()) return;
      head = s.runQueue.front();
      s.busySince = platform::tickCount();
    }
    const uint32_t flags = head->Persistent() != 0 ? kScriptHostPersistentFlags : 0;
    const HRESULT result = host.RunScript(head->Text(), 1, head->Name(), flags);
    {
      std::lock_guard lock(s.queueLock);
      s.busySince.reset();
    }
    // A run cut short by the client's end is no failure to ask about.
    if (platform::com::FAILED(result) && s.abandoned.load() == 0 && !s.interrupting.load()) ReportFailedHostRun(s, *head.get());
    std::lock_guard lock(s.queueLock);
    if (!s.runQueue.empty()) s.runQueue.pop_front();
  }
}

void EndHostWorker(HostClientState& s) {
  s.threadEnded.store(true);
  s.endedEvent.set();
}

uint32_t HostWorkerProc(std::shared_ptr<HostClientState> state) {
  HostClientState& s = *state;
  platform::com::CoInitializeEx(nullptr, platform::com::COINIT_MULTITHREADED);
  ComPtr<scriptcomp::IZXF_ActiveScriptHost> host;
  HRESULT result = platform::com::CoCreateInstance(scriptcomp::CLSID_ActiveScriptHost, nullptr,
                                                   platform::com::CLSCTX_INPROC_SERVER,
                                                   scriptcomp::IID_IZXF_ActiveScriptHost, host.putVoid());
  if (platform::com::SUCCEEDED(result) && host) {
    result = host->Initialize(static_cast<uintptr_t>(platform::toWParam(s.owner)), s.language);
  } else if (platform::com::SUCCEEDED(result)) {
    result = platform::com::E_NOINTERFACE;
  }
  if (platform::com::FAILED(result)) {
    host.reset();
    platform::com::CoUninitialize();
    EndHostWorker(s);
    return 1;
  }
  {
    platform::com::BSTR source = platform::com::allocBstr(kScriptHostErrorSource);
    host->SetErrorSource(source);
    platform::com::SysFreeString(source);
  }
  {
    std::lock_guard lock(s.queueLock);
    s.interrupt = host.as<scriptcomp::IZXF_ScriptHostInterrupt>();
  }
  s.readyEvent.set();
  // The start, or the stop of a client that was never started: that one runs nothing.
  s.startEvent.wait(platform::kInfinite);
  if (s.started.load()) AddHostNamedItems(s, *host.get());
  while (s.started.load()) {
    s.workEvent.wait(platform::kInfinite);
    if (s.ShouldLeave()) break;
    ProcessHostQueue(s, *host.get());
    if (s.ShouldLeave()) break;
  }
  host->Shutdown();
  {
    std::lock_guard lock(s.queueLock);
    s.interrupt.reset();
  }
  host.reset();
  platform::com::CoUninitialize();
  EndHostWorker(s);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The client

ScriptHostClient::ScriptHostClient(platform::WindowId owner, uint32_t language, const ScriptHostClientOptions& options)
    : state_(std::make_shared<State>()), language_(language), options_(options) {
  state_->owner = owner;
  state_->language = language;
  platform::ThreadOptions threadOptions;
  threadOptions.name = "script host";
  // The engines recurse: the system's default stack, not a small reservation.
  std::shared_ptr<State> state = state_;
  if (!thread_.start([state] { return HostWorkerProc(state); }, threadOptions)) {
    std::fprintf(stderr, "Runtime: the script host's worker thread cannot be started\n");
    EndHostWorker(*state_);
  }
}

ScriptHostClient::~ScriptHostClient() {
  RequestStop();
  // Checks every stopCheckMs, and goes on as soon as the worker has ended.
  const auto waitEnd = [this](uint32_t checks) {
    for (uint32_t i = 0; i < checks && !state_->threadEnded.load(); ++i) state_->endedEvent.wait(options_.stopCheckMs);
    return state_->threadEnded.load();
  };
  bool ended = waitEnd(options_.stopChecks);
  if (!ended) {
    // A script that does not end: no further request starts, and the host is asked to end this one.
    ComPtr<scriptcomp::IZXF_ScriptHostInterrupt> interrupt;
    {
      std::lock_guard lock(state_->queueLock);
      state_->interrupting.store(true);
      interrupt = state_->interrupt;
    }
    state_->workEvent.set();
    if (interrupt) interrupt->InterruptScript();
    interrupt.reset();
    ended = waitEnd(options_.interruptChecks);
  }
  if (ended) {
    thread_.join();
  } else {
    // It holds its own references to all it uses and ends by itself when its script does.
    std::fprintf(stderr, "Runtime: a script on the script host does not end; its worker is left to end by itself\n");
    thread_.close();
  }
}

int32_t ScriptHostClient::WaitReady() {
  if (g_readyTimedOut.load()) return 0;
  platform::Waitable* objects[] = {&state_->readyEvent, &state_->endedEvent};
  const platform::WaitResult result = platform::waitAny(objects, options_.readyWaitMs);
  if (result.isSignaled() && result.index() == 0) return 1;
  if (result.isTimeout() || result.isSignaled()) {
    // Not ready in time, or the worker ended without a host: it never will be.
    g_readyTimedOut.store(true);
    ShowMessageBox(state_->owner, CStringTable::Get(kTextScriptHostNotReady),
                   CStringTable::Get(kTextScriptHostNotReadyCaption),
                   platform::kMessageBoxOk | platform::kMessageBoxIconHand, false);
  }
  return 0;
}

void ScriptHostClient::AddNamedItem(std::u16string_view name, IUnknown* object) {
  std::lock_guard lock(state_->queueLock);
  state_->namedItems.emplace_back(std::u16string(name), ComPtr<IUnknown>(object));
}

void ScriptHostClient::Start() {
  state_->started.store(true);
  state_->startEvent.set();
}

void ScriptHostClient::Enqueue(ScriptHostRequest* request) {
  if (request == nullptr) return;
  {
    std::lock_guard lock(state_->queueLock);
    auto& queue = state_->runQueue;
    const bool queued = std::any_of(queue.begin(), queue.end(), [request](const ComPtr<ScriptHostRequest>& entry) {
      return entry.get() == request;
    });
    if (!queued) queue.emplace_back(request);
  }
  state_->workEvent.set();
}

void ScriptHostClient::RequestStop() {
  state_->stopRequested.store(true);
  // A client never started ends as well.
  state_->startEvent.set();
  state_->workEvent.set();
}

bool ScriptHostClient::WorkerEnded() const { return state_->threadEnded.load(); }

std::optional<uint32_t> ScriptHostClient::BusySince() const {
  std::lock_guard lock(state_->queueLock);
  return state_->busySince;
}

size_t ScriptHostClient::QueuedCount() const {
  std::lock_guard lock(state_->queueLock);
  return state_->runQueue.size();
}

bool ScriptHostClient::IsAbandoned() const { return state_->abandoned.load() != 0; }

bool ScriptHostClient::ReadyTimedOut() { return g_readyTimedOut.load(); }
void ScriptHostClient::ResetReadyTimedOut() { g_readyTimedOut.store(false); }

// ---------------------------------------------------------------------------------------------------
// The pair

CScriptHostClients::~CScriptHostClients() { Reset(); }

int32_t CScriptHostClients::Enqueue(ScriptHostRequest* request, bool requestScript) {
  if (!Complete() || request == nullptr) return 0;
  if (request->Persistent() != 0) {
    first_->Enqueue(request);
    second_->Enqueue(request);
  } else {
    (requestScript ? second_ : first_)->Enqueue(request);
  }
  return 1;
}

void CScriptHostClients::Start() {
  if (first_) first_->Start();
  if (second_) second_->Start();
}

void CScriptHostClients::RequestStop() {
  if (first_) first_->RequestStop();
  if (second_) second_->RequestStop();
}

bool CScriptHostClients::WorkersStopped() const {
  return (!first_ || first_->WorkerEnded()) && (!second_ || second_->WorkerEnded());
}

void CScriptHostClients::Reset() {
  // Both are asked first, so that they stop side by side.
  RequestStop();
  second_.reset();
  first_.reset();
}

}  // namespace hmi
