#include "platform/module/unload.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/module/module.h"
#include "platform/testing/test_support.h"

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
  // Its own static objects first, then the releases, the last registered first.
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"plug-in static object ended", "second release", "first release"}));
  // The fault handler that went with the plug-in was handed back.
  EXPECT_TRUE(sameHandler(segvAction(), before));

  // A fresh copy comes with the next load.
  g_events.clear();
  p = loadPlugIn(&error);
  ASSERT_TRUE(p.module && p.watch && p.use) << error;
  p.watch(&record);
  ASSERT_TRUE(useOnAThread(p));
  ASSERT_TRUE(p.module.free(&error)) << error;
  EXPECT_EQ(g_events.size(), 3u);
}

// Ends the process with the plug-in still loaded: neither the plug-in's copy nor the program's own
// releases anything at exit, as threads may still use that state while static objects end.
QZ_CHILD_ROLE(unload_exit_with_plugin_loaded) {
  releaseAtUnload([](void*) { printLine("program's release"); }, nullptr);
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
  // The plug-in's static objects ended at exit, and nothing was released.
  EXPECT_EQ(run.out, "exiting\nplug-in static object ended\n") << run.err;
}

}  // namespace
}  // namespace unload_test
}  // namespace platform
