// The HMI's clients of the COM script host: scripts whose definition has the host flag are not line
// scripts; their text runs in an Active Scripting engine driven by the component ActiveScriptHost.
//
// One ScriptHostClient owns one worker thread, and the worker owns the host object: it enters the
// multithreaded apartment, creates the host (CLSID_ActiveScriptHost, IZXF_ActiveScriptHost), calls
// Initialize (the owner window, the language) and SetErrorSource, and signals that it is ready. The GUI
// thread then queues the named items (AddNamedItem) and starts the client (Start): the worker hands the
// items to the host once and from then on runs the queued requests one after another (RunScript with
// bDisplayError 1, flags 0x42 for persistent text). The GUI thread only queues; it never waits for a
// script.
//
// A request is never queued twice: enqueuing one that is queued or running only wakes the worker. A failed
// run asks the operator (20208/20209, Yes/No); Yes posts the close message with kCloseAskedByScriptHost to
// the owner and abandons the client: its queue stays and nothing of it runs again.
//
// The end: RequestStop (the close) asks the worker to end once its queue is done; destruction asks too and
// waits for it, checking every stopCheckMs, stopChecks times. A worker still inside a script then has the
// script interrupted through the host (IZXF_ScriptHostInterrupt, when the host answers it) and is waited for
// once more. A script that cannot be stopped leaves the worker running on its own: everything it uses (its
// state, the host, the queued requests, the named items) it holds its own references to, and it touches
// nothing of the client or of the owner's objects (the owner is a window id, which outlives nothing).
//
// CScriptHostClients is the main window's pair: the first client runs the panels' and the application's
// host scripts, the second the scripts started on request; persistent text goes to both.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/thread/thread.h"
#include "platform/window/window.h"

namespace hmi {

// Texts: the host did not become ready (once per program run), a run that failed.
inline constexpr uint32_t kTextScriptHostNotReady = 9058;
inline constexpr uint32_t kTextScriptHostNotReadyCaption = 9059;
inline constexpr uint32_t kTextScriptHostRunFailed = 20208;  // "%s": the script's name; Yes closes the HMI
inline constexpr uint32_t kTextScriptHostRunFailedCaption = 20209;
// wParam of the close message that a client posts after the operator chose to close (the main window's
// close without confirmation).
inline constexpr platform::WParam kCloseAskedByScriptHost = 20000;
// The script languages of a host.
inline constexpr uint32_t kScriptHostVBScript = 1;
inline constexpr uint32_t kScriptHostJScript = 2;
// RunScript's flags for persistent text (SCRIPTTEXT_ISVISIBLE | SCRIPTTEXT_ISPERSISTENT).
inline constexpr uint32_t kScriptHostPersistentFlags = 0x42;
// The error source the host shows for the components' error codes.
inline constexpr std::u16string_view kScriptHostErrorSource = u"Corvana Vantor Runtime error";

// One host script's text to run: made by its script instance, which holds the first reference; every queue
// entry holds one more. The count is changed by both threads.
class ScriptHostRequest {
 public:
  // The script's text (empty for line scripts), its name and the definition's persistent flag.
  ScriptHostRequest(std::u16string_view text, std::u16string_view name, int32_t persistent);
  ScriptHostRequest(const ScriptHostRequest&) = delete;
  ScriptHostRequest& operator=(const ScriptHostRequest&) = delete;

  virtual uint32_t AddRef();
  // Destroys the request at 0.
  virtual uint32_t Release();

  platform::com::BSTR Text() const { return text_; }
  platform::com::BSTR Name() const { return name_; }
  int32_t Persistent() const { return persistent_; }

 protected:
  virtual ~ScriptHostRequest();

 private:
  platform::com::BSTR text_ = nullptr;
  platform::com::BSTR name_ = nullptr;
  int32_t persistent_ = 0;
  std::atomic<int32_t> refs_{1};
};

struct ScriptHostClientOptions {
  // How long WaitReady waits for the host (a setting; short in tests).
  uint32_t readyWaitMs = 20000;
  // Destruction's wait for the worker: stopChecks checks, stopCheckMs apart (5 s), then, after asking the
  // host to interrupt the script, interruptChecks more.
  uint32_t stopChecks = 50;
  uint32_t stopCheckMs = 100;
  uint32_t interruptChecks = 20;
};

class ScriptHostClient {
 public:
  // Starts the worker, which creates the host for `owner` (the window that owns the message boxes and the
  // host's error dialog) and `language`.
  ScriptHostClient(platform::WindowId owner, uint32_t language, const ScriptHostClientOptions& options = {});
  // Stops the worker (see above), never longer than the options' limits.
  ~ScriptHostClient();
  ScriptHostClient(const ScriptHostClient&) = delete;
  ScriptHostClient& operator=(const ScriptHostClient&) = delete;

  // GUI thread. 1 once the host works. 0 at once when a client timed out before in this program run;
  // else 0 after the ready wait (or as soon as the worker ended without a host), with the message box
  // 9058/9059 on the owner: so the box comes once per program run.
  int32_t WaitReady();
  // Queues an object for the host under `name` (the client takes its own reference). Only items queued
  // before Start reach the host.
  void AddNamedItem(std::u16string_view name, platform::com::IUnknown* object);
  // The named items are complete: the worker adds them and begins to run requests.
  void Start();
  // Queues `request` unless it is queued or running already (taking a reference), and wakes the worker.
  void Enqueue(ScriptHostRequest* request);

  // The close: the worker ends once its queue is done (at once when abandoned), without waiting here.
  void RequestStop();
  // True once the worker has ended.
  bool WorkerEnded() const;

  // The tick count (platform clock) at which the run now going on began; none while no script runs.
  std::optional<uint32_t> BusySince() const;
  // Requests waiting or running; set after a failed run was answered Yes.
  size_t QueuedCount() const;
  bool IsAbandoned() const;
  uint32_t Language() const { return language_; }

  // Whether a client timed out in this program run; tests clear it.
  static bool ReadyTimedOut();
  static void ResetReadyTimedOut();

  struct State;

 private:
  std::shared_ptr<State> state_;
  platform::Thread thread_;
  uint32_t language_;
  ScriptHostClientOptions options_;
};

// The main window's two clients (null when absent). Host scripts run only while both exist.
class CScriptHostClients {
 public:
  CScriptHostClients() = default;
  ~CScriptHostClients();
  CScriptHostClients(const CScriptHostClients&) = delete;
  CScriptHostClients& operator=(const CScriptHostClients&) = delete;

  ScriptHostClient* First() const { return first_.get(); }
  ScriptHostClient* Second() const { return second_.get(); }
  void SetFirst(std::unique_ptr<ScriptHostClient> client) { first_ = std::move(client); }
  void SetSecond(std::unique_ptr<ScriptHostClient> client) { second_ = std::move(client); }
  bool Complete() const { return first_ != nullptr && second_ != nullptr; }

  // Queues a host script's request: persistent text on both clients, a request script on the second,
  // any other on the first. 1 when queued, 0 without both clients.
  int32_t Enqueue(ScriptHostRequest* request, bool requestScript);
  // Start both clients.
  void Start();
  // The close's stop of every worker, and whether all existing workers have ended.
  void RequestStop();
  bool WorkersStopped() const;
  // Destroys the clients (the second first).
  void Reset();

 private:
  std::unique_ptr<ScriptHostClient> first_;
  std::unique_ptr<ScriptHostClient> second_;
};

}  // namespace hmi
