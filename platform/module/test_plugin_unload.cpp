// A plug-in for the unload tests. It uses the process-lifetime state of its own copy of the platform layer
// (the level table of threads, the window table with the standard controls, the dialog responder and log,
// the display record, the guard's signal handlers; the framebuffer, the screen's snapshots and the server
// of its windows for other processes with its connections to theirs) and tells the host, through a
// callback, what ends as it goes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/module/detach.h"
#include "platform/module/exports.h"
#include "platform/module/guard.h"
#include "platform/module/unload.h"
#include "platform/thread/thread.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"
#include "platform/window/window_remote.h"

namespace {

using Note = void (*)(const char* event);
Note g_note = nullptr;

void note(const char* event) {
  if (g_note) g_note(event);
}

// A static object of the plug-in's own code, made as it is loaded (after the platform layer's releaser).
struct PlugInStatic {
  ~PlugInStatic() { note("plug-in static object ended"); }
};
PlugInStatic g_plugInStatic;

platform::LResult testProc(platform::WindowId w, uint32_t message, platform::WParam wParam,
                           platform::LParam lParam) {
  return platform::defWindowProc(w, message, wParam, lParam);
}

// A window that other processes reach: a peer sends kPeerHello with its number, and is answered kHelloAnswer.
constexpr uint32_t kPeerHello = platform::kMsgUser + 1;
constexpr uint32_t kPeerReply = platform::kMsgUser + 2;
constexpr platform::LResult kHelloAnswer = 7;
std::atomic<int> g_peerNumber{0};

platform::LResult servedProc(platform::WindowId w, uint32_t message, platform::WParam wParam,
                             platform::LParam lParam) {
  if (message == platform::kMsgCreate) platform::acceptFromOtherProcesses(w, {{kPeerHello, kPeerHello}});
  if (message == kPeerHello) {
    g_peerNumber = static_cast<int>(wParam);
    return kHelloAnswer;
  }
  return platform::defWindowProc(w, message, wParam, lParam);
}

}  // namespace

// Shows a top-level window for other processes (its server starts) and keeps the screen's snapshots going
// into `shots`; handles messages until a peer process sent its number, answers to the peer's window
// "UnloadPeerWindow" across processes (twice: the second goes on the kept connection), and destroys its
// window. The snapshots and the server go on. Returns the peer's number, or minus the step that failed.
QZ_EXPORT_C int ServeAPeer(const char* shots, int timeoutMs) {
  platform::WindowClass windowClass;
  windowClass.name = u"UnloadServedWindow";
  windowClass.proc = &servedProc;
  if (!platform::registerClass(windowClass)) return -1;
  platform::CreateParams params;
  params.className = u"UnloadServedWindow";
  params.title = u"served";
  params.style = platform::kStyleVisible;
  params.width = 60;
  params.height = 40;
  const platform::WindowId window = platform::createWindow(params);
  if (window == platform::kNoWindow) return -2;
  platform::ScreenSnapshotOptions options;
  options.folder = shots;
  options.periodMs = 20;
  options.keep = 2;
  if (!platform::startScreenSnapshots(options)) return -3;

  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int result = 0;
  while (g_peerNumber.load() == 0 && result == 0) {
    platform::Message m;
    while (platform::peekMessage(&m)) {
      platform::translateMessage(m);
      platform::dispatchMessage(m);
    }
    if (std::chrono::steady_clock::now() > until) result = -4;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (result == 0) {
    const platform::WindowId peer = platform::findWindow(u"UnloadPeerWindow", u"");
    if (!platform::isRemoteWindow(peer)) result = -5;
    for (int i = 0; i < 2 && result == 0; ++i) {
      if (platform::trySendMessage(peer, kPeerReply, static_cast<platform::WParam>(i), 0).result != 1)
        result = -6;
    }
  }
  platform::destroyWindow(window);
  return result == 0 ? g_peerNumber.load() : result;
}

// Reports to `callback`; registers a detach step and two releases of its own.
QZ_EXPORT_C void WatchUnload(Note callback) {
  g_note = callback;
  platform::atLibraryDetach([](void*) { note("detach"); }, nullptr);
  platform::releaseAtUnload([](void*) { note("first release"); }, nullptr);
  platform::releaseAtUnload([](void*) { note("second release"); }, nullptr);
}

// A worker that runs the plug-in's code until the detach step stops and joins it.
std::atomic<bool> g_stopWorker{false};
std::atomic<uint64_t> g_workerRounds{0};
platform::Thread g_worker;

void stopWorker(void*) {
  g_stopWorker = true;
  if (g_worker.join()) note("worker joined");
}

// Starts the worker; true once it runs. With `detach` false nobody stops it (the host then faults when the
// code goes).
QZ_EXPORT_C bool StartWorker(bool detach) {
  if (!g_worker.start([] {
        while (!g_stopWorker.load()) {
          g_workerRounds.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return 0u;
      })) {
    return false;
  }
  if (detach) platform::atLibraryDetach(&stopWorker, nullptr);
  const uint64_t before = g_workerRounds.load();
  for (int i = 0; i < 5000 && g_workerRounds.load() < before + 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_workerRounds.load() >= before + 3;
}

// Makes the state that this copy of the platform layer keeps for the process. True when all went as
// expected.
QZ_EXPORT_C bool UseProcessState() {
  platform::Thread thread;
  platform::ThreadOptions options;
  options.priority = platform::ThreadPriority::normal(platform::NormalPriority::kBelowNormal);
  if (!thread.start([] { return 0u; }, options) || !thread.join()) return false;

  platform::WindowClass windowClass;
  windowClass.name = u"UnloadTestWindow";
  windowClass.proc = &testProc;
  if (!platform::registerClass(windowClass)) return false;
  if (platform::findWindow(u"UnloadTestWindow", u"") != platform::kNoWindow) return false;

  // No display and no rule: the box takes its default button and is logged.
  if (platform::messageBox(platform::kNoWindow, u"text", u"caption", platform::kMessageBoxOk) !=
      platform::kIdOk) {
    return false;
  }
  if (platform::dialogLog().size() != 1) return false;

  return static_cast<bool>(platform::guarded([] {}));
}
