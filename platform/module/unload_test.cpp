#include "platform/module/unload.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/module/detach.h"
#include "platform/module/module.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"
#include "platform/window/window_remote.h"

namespace platform {
namespace unload_test {
namespace {

using Note = void (*)(const char* event);

std::vector<std::string> g_events;
void record(const char* event) { g_events.push_back(event); }

// Writes straight to the standard output: the lines must come out while the process ends.
void printLine(const char* event) {
  std::string line = std::string(event) + "\n";
  [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
}

struct sigaction segvAction() {
  struct sigaction action {};
  ::sigaction(SIGSEGV, nullptr, &action);
  return action;
}

// The same handler (the flags the C library adds as it sets one do not count).
bool sameHandler(const struct sigaction& a, const struct sigaction& b) {
  if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) return false;
  return a.sa_flags & SA_SIGINFO ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

struct PlugIn {
  Module module;
  void (*watch)(Note) = nullptr;
  bool (*use)() = nullptr;
};

PlugIn loadPlugIn(std::string* error) {
  PlugIn p;
  p.module = Module::load("platform_test_plugin_unload.dll", qztest::binDir(), error);
  if (!p.module) return p;
  p.watch = p.module.find<void(Note)>("WatchUnload", error);
  p.use = p.module.find<bool()>("UseProcessState", error);
  return p;
}

// Calls into the plug-in on a thread that ends before the plug-in is freed: the loader keeps a library
// loaded while a thread still has destructors of its thread-local objects to run.
bool useOnAThread(const PlugIn& p) {
  bool ok = false;
  std::thread([&] { ok = p.use(); }).join();
  return ok;
}

// In the sanitizer build the leak check at the end of this test's process also sees whether the state
// that the plug-in's copy made went with it.
TEST(ModuleUnload, ThePlugInsCopyReleasesItsStateWhenFreedAfterThePlugInsStaticObjects) {
  // Programs link the drawing libraries themselves, as this one does. A library that only the plug-in
  // brought in would go with it, leaving behind what it allocated as it was loaded (not this layer's to
  // release).
  ASSERT_GT(cairo_version(), 0);
  const struct sigaction before = segvAction();
  std::string error;
  PlugIn p = loadPlugIn(&error);
  ASSERT_TRUE(p.module && p.watch && p.use) << error;
  g_events.clear();
  p.watch(&record);
  ASSERT_TRUE(useOnAThread(p));
  // The plug-in's guard handles faults now.
  EXPECT_FALSE(sameHandler(segvAction(), before));
  EXPECT_TRUE(g_events.empty());

  ASSERT_TRUE(p.module.free(&error)) << error;
  // Its detach step while its static objects are still there, then those, then the releases, the last
  // registered first.
  EXPECT_EQ(g_events, (std::vector<std::string>{"detach", "plug-in static object ended", "second release",
                                                "first release"}));
  // The fault handler that went with the plug-in was handed back.
  EXPECT_TRUE(sameHandler(segvAction(), before));

  // A fresh copy comes with the next load.
  g_events.clear();
  p = loadPlugIn(&error);
  ASSERT_TRUE(p.module && p.watch && p.use) << error;
  p.watch(&record);
  ASSERT_TRUE(useOnAThread(p));
  ASSERT_TRUE(p.module.free(&error)) << error;
  EXPECT_EQ(g_events.size(), 4u);
}

// A plug-in's own thread, still running its code when the host frees it, is stopped and joined in the
// detach step before the code goes.
TEST(ModuleUnload, TheDetachStepJoinsAThreadOfThePlugInBeforeItsCodeGoes) {
  const int threadsBefore = static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                           std::filesystem::directory_iterator()));
  std::string error;
  PlugIn p = loadPlugIn(&error);
  ASSERT_TRUE(p.module && p.watch) << error;
  auto start = p.module.find<bool(bool)>("StartWorker", &error);
  ASSERT_TRUE(start) << error;
  g_events.clear();
  p.watch(&record);
  ASSERT_TRUE(start(true));
  ASSERT_TRUE(p.module.free(&error)) << error;
  EXPECT_EQ(g_events, (std::vector<std::string>{"worker joined", "detach", "plug-in static object ended",
                                                "second release", "first release"}));
  const int threadsAfter = static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                          std::filesystem::directory_iterator()));
  EXPECT_EQ(threadsAfter, threadsBefore);
}

// A library that two Modules hold detaches when the second lets go, not before.
TEST(ModuleUnload, TheDetachStepRunsWhenTheLastModuleIsFreed) {
  std::string error;
  PlugIn first = loadPlugIn(&error);
  ASSERT_TRUE(first.module && first.watch) << error;
  Module second = Module::load("platform_test_plugin_unload.dll", qztest::binDir(), &error);
  ASSERT_TRUE(second) << error;
  g_events.clear();
  first.watch(&record);
  ASSERT_TRUE(first.module.free(&error)) << error;
  EXPECT_TRUE(g_events.empty());
  ASSERT_TRUE(second.free(&error)) << error;
  EXPECT_EQ(g_events, (std::vector<std::string>{"detach", "plug-in static object ended", "second release",
                                                "first release"}));
}

// The same without a detach step: the worker faults once the code is unmapped (shown in a child process).
QZ_CHILD_ROLE(unload_with_worker_left_running) {
  std::string error;
  PlugIn p = loadPlugIn(&error);
  auto start = p.module ? p.module.find<bool(bool)>("StartWorker", &error) : nullptr;
  if (!start) {
    printLine(error.c_str());
    return 2;
  }
  if (!start(false)) return 3;
  if (!p.module.free(&error)) return 4;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  printLine("still alive");
  return 0;
}

TEST(ModuleUnload, AThreadLeftRunningFaultsWhenThePlugInsCodeGoes) {
  const qztest::ProgramRun run = qztest::runProgram(std::filesystem::read_symlink("/proc/self/exe").string(),
                                                    {"--qz-child-role=unload_with_worker_left_running"},
                                                    std::chrono::seconds(30));
  // A segmentation fault (under AddressSanitizer: its report and exit code 1).
  EXPECT_NE(run.code, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("still alive"), std::string::npos) << run.out;
  EXPECT_TRUE(run.code == 128 + SIGSEGV || run.err.find("SEGV") != std::string::npos) << run.code << run.err;
}

// Ends the process with the plug-in still loaded: neither the plug-in's copy nor the program's own
// releases anything at exit, as threads may still use that state while static objects end.
QZ_CHILD_ROLE(unload_exit_with_plugin_loaded) {
  releaseAtUnload([](void*) { printLine("program's release"); }, nullptr);
  atLibraryDetach([](void*) { printLine("program's detach"); }, nullptr);
  std::string error;
  PlugIn p = loadPlugIn(&error);
  if (!p.module || !p.watch || !p.use) {
    printLine(error.c_str());
    return 2;
  }
  p.watch(&printLine);
  if (!p.use()) return 3;
  printLine("exiting");
  std::exit(0);
}

TEST(ModuleUnload, NothingIsReleasedAtProcessExit) {
  const qztest::ProgramRun run = qztest::runProgram(std::filesystem::read_symlink("/proc/self/exe").string(),
                                                    {"--qz-child-role=unload_exit_with_plugin_loaded"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  // The plug-in's static objects ended at exit; no detach step ran and nothing was released.
  EXPECT_EQ(run.out, "exiting\nplug-in static object ended\n") << run.err;
}

// ---- A plug-in whose windows served another process

constexpr uint32_t kPeerHello = kMsgUser + 1;
constexpr uint32_t kPeerReply = kMsgUser + 2;
constexpr int kPeerNumber = 42;
std::atomic<int> g_repliesToPeer{0};

LResult peerProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  if (message == kMsgCreate) acceptFromOtherProcesses(w, {{kPeerReply, kPeerReply}});
  if (message == kPeerReply) {
    ++g_repliesToPeer;
    return 1;
  }
  return defWindowProc(w, message, wParam, lParam);
}

// Another process: shows "UnloadPeerWindow", finds the plug-in's window, sends it its number, and waits for
// the plug-in's two answers. Exit codes name the step that failed.
QZ_CHILD_ROLE(unload_window_peer) {
  WindowClass windowClass;
  windowClass.name = u"UnloadPeerWindow";
  windowClass.proc = &peerProc;
  if (!registerClass(windowClass)) return 2;
  CreateParams params;
  params.className = u"UnloadPeerWindow";
  params.style = kStyleVisible;
  params.width = 50;
  params.height = 30;
  const WindowId window = createWindow(params);
  if (window == kNoWindow) return 3;
  WindowId served = kNoWindow;
  if (!qztest::waitUntil(
          [&] {
            served = findWindow(u"UnloadServedWindow", u"");
            return served != kNoWindow;
          },
          std::chrono::seconds(20))) {
    return 4;
  }
  if (trySendMessage(served, kPeerHello, kPeerNumber, 0).result != 7) return 5;
  const bool answered = qztest::waitUntil(
      [] {
        Message m;
        while (peekMessage(&m)) dispatchMessage(m);
        return g_repliesToPeer.load() == 2;
      },
      std::chrono::seconds(20));
  destroyWindow(window);
  return answered ? 0 : 6;
}

int entriesOf(const char* folder) {
  std::error_code ignored;
  int n = 0;
  for (std::filesystem::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
    ++n;
  return n;
}

// The plug-in's copy started a server for its window, kept connections to the peer's server and took
// snapshots of its screen on a thread; freeing it stops both threads and closes every socket it opened
// (and, in the sanitizer build, the leak check at the end of this process sees that its state went too).
TEST(ModuleUnload, APlugInWhoseWindowServedAnotherProcessLeavesNoThreadNorSocketBehind) {
  ASSERT_GT(cairo_version(), 0);
  qztest::TempPanel panel;
  const int threadsBefore = entriesOf("/proc/self/task");
  const int filesBefore = entriesOf("/proc/self/fd");
  std::string error;
  Module module = Module::load("platform_test_plugin_unload.dll", qztest::binDir(), &error);
  ASSERT_TRUE(module) << error;
  auto serve = module.find<int(const char*, int)>("ServeAPeer", &error);
  ASSERT_TRUE(serve) << error;
  qztest::Child peer = qztest::spawnRole("unload_window_peer");
  const std::string shots = (panel.root() / "shots").string();
  int number = 0;
  std::thread([&] { number = serve(shots.c_str(), 20000); }).join();
  EXPECT_EQ(number, kPeerNumber);
  EXPECT_EQ(peer.wait(std::chrono::seconds(20)), 0);
  // The serving thread and the snapshot thread still run.
  EXPECT_GE(entriesOf("/proc/self/task"), threadsBefore + 2);
  const std::filesystem::path socket = panel.root() / "run" / ("wm-" + std::to_string(::getpid()) + ".sock");
  EXPECT_TRUE(std::filesystem::exists(socket));

  ASSERT_TRUE(module.free(&error)) << error;
  // A thread is listed until it has ended in the kernel too, a moment after it was joined.
  EXPECT_TRUE(qztest::waitUntil([&] { return entriesOf("/proc/self/task") == threadsBefore; },
                                std::chrono::seconds(5)))
      << entriesOf("/proc/self/task") << " threads, " << threadsBefore << " before the plug-in";
  EXPECT_EQ(entriesOf("/proc/self/fd"), filesBefore);
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_TRUE(std::filesystem::is_empty(panel.root() / "run" / "windows"));
}

}  // namespace
}  // namespace unload_test
}  // namespace platform
