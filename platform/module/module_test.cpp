#include "platform/module/module.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

// Threads touch the thread-local block of plug-in A one after the other until one's block starts 16 bytes
// into a page; that thread stays as the program ends, and a sanitized build's leak check reads its block.
// Exit code 0 once such a block was seen (3: none in 5000 threads).
QZ_CHILD_ROLE(thread_block_at_exit) {
  // Kept to the process's end (the parked thread uses them while it ends): never destroyed.
  static Module* a = new Module(Module::load("platform_test_plugin_a.dll", qztest::binDir()));
  static std::mutex* mutex = new std::mutex;
  static std::condition_variable* never = new std::condition_variable;
  auto block = reinterpret_cast<char* (*)()>(a->symbol("ThreadBlock"));
  if (block == nullptr) return 2;
  for (int i = 0; i < 5000; ++i) {
    char* seen = nullptr;
    std::thread t([&] {
      char* b = block();
      std::unique_lock lock(*mutex);
      seen = b;
      if (reinterpret_cast<uintptr_t>(b) % 4096 == 16) never->wait(lock, [] { return false; });
    });
    for (;;) {
      std::lock_guard lock(*mutex);
      if (seen != nullptr) break;
    }
    if (reinterpret_cast<uintptr_t>(seen) % 4096 == 16) {
      t.detach();
      return 0;
    }
    t.join();
  }
  return 3;
}

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

struct ResolveCase {
  const char* label;
  std::vector<std::string> entries;  // files to make; a trailing '/' makes a folder
  std::string name;
  std::string expected;  // relative to the folder; empty: not found
};

TEST(ModuleResolve, FindsTheFileANameStandsFor) {
  const ResolveCase cases[] = {
      {"stem with .so, other case", {"ipcQz.so"}, "IpcQz.DLL", "ipcQz.so"},
      {"exact file before the .so", {"Morvane.xjs", "Morvane.so"}, "Morvane.xjs", "Morvane.xjs"},
      {"exact file in another case", {"morvane.XJS", "Morvane.so"}, "Morvane.xjs", "morvane.XJS"},
      {"exact spelling wins over case twin", {"a.so", "A.so"}, "A.dll", "A.so"},
      {"case twins: first in byte order", {"kdv00303.so", "Kdv00303.so"}, "KDV00303.dll", "Kdv00303.so"},
      {"underscore names", {"wqpedit_vezev.so"}, "wqpedit_VEZEV.dll", "wqpedit_vezev.so"},
      {"name without extension", {"plain.so"}, "Plain", "plain.so"},
      {"name with .so as given", {"x.so"}, "X.SO", "x.so"},
      {"folder part, each component any case", {"CFB/kdv00303.so"}, "cfb\\KDV00303.dll", "CFB/kdv00303.so"},
      {"slash folder part", {"drivers/Sub/modbus.so"}, "Drivers/sub/Modbus.dll", "drivers/Sub/modbus.so"},
      {"dot segments", {"cfb/x.so"}, ".\\cfb\\..\\cfb\\X.dll", "cfb/x.so"},
      {"a folder is no module", {"Folder.so/"}, "Folder.dll", ""},
      {"other stems do not match", {"IpcQz2.so", "IpcQ.so"}, "IpcQz.DLL", ""},
      {"missing", {}, "Nothing.dll", ""},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.label);
    qztest::TempPanel panel;
    fs::path folder = panel.root() / "bin";
    fs::create_directories(folder);
    for (const std::string& e : c.entries) {
      if (e.back() == '/') {
        fs::create_directories(folder / e);
      } else {
        touch(folder / e);
      }
    }
    std::string error;
    fs::path found = resolveModuleFile(c.name, folder, &error);
    if (c.expected.empty()) {
      EXPECT_TRUE(found.empty()) << found;
      EXPECT_NE(error.find(c.name), std::string::npos) << error;
      EXPECT_NE(error.find(folder.string()), std::string::npos) << error;
    } else {
      EXPECT_EQ(found.lexically_normal(), (folder / c.expected).lexically_normal()) << error;
    }
  }
}

TEST(ModuleResolve, RefusesNamesThatNameNoFile) {
  qztest::TempPanel panel;
  for (const char* name : {"", "C:\\x.dll", "c:x.dll", "cfb\\", "drivers/", "..", "a/."}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_TRUE(resolveModuleFile(name, panel.root(), &error).empty());
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_TRUE(resolveModuleFile("x.dll", panel.root() / "NoSuchFolder", &error).empty());
  EXPECT_NE(error.find("NoSuchFolder"), std::string::npos) << error;
}

TEST(ModuleResolve, PanelAndHostPaths) {
  qztest::TempPanel panel;
  touch(panel.root() / "Flash Storage" / "qzControl" / "drivers" / "modbus.so");
  std::string error;
  fs::path found = resolveModuleFile("\\FLASH STORAGE\\qzcontrol\\Drivers\\ModBus.dll", {}, &error);
  EXPECT_EQ(found, panel.root() / "Flash Storage" / "qzControl" / "drivers" / "modbus.so") << error;
  // An absolute host path ignores the folder given.
  found = resolveModuleFile((panel.root() / "Flash Storage/qzControl/drivers/MODBUS.dll").string(),
                            "/nonexistent", &error);
  EXPECT_EQ(found, panel.root() / "Flash Storage" / "qzControl" / "drivers" / "modbus.so") << error;
}

// The real plug-ins built beside the programs.
TEST(Module, LoadsAPlugInByItsWindowsStyleNameAndCallsItsExports) {
  std::string error;
  Module b = Module::load("Platform_TestPlug.DLL", qztest::binDir(), &error);
  ASSERT_TRUE(b) << error;
  EXPECT_EQ(b.file(), qztest::binDir() / "platform_testplug.so");
  auto multiply = b.find<int(int, int)>("Multiply", &error);
  ASSERT_NE(multiply, nullptr) << error;
  EXPECT_EQ(multiply(6, 7), 42);

  // A second plug-in with an export of the same name stays apart (RTLD_LOCAL).
  Module a = Module::load(u"PLATFORM_TEST_PLUGIN_A.dll", qztest::binDir(), &error);
  ASSERT_TRUE(a) << error;
  auto nameA = a.find<const char* (*)()>("Name");
  auto nameB = b.find<const char*()>("Name");
  ASSERT_TRUE(nameA && nameB);
  EXPECT_STREQ(nameA(), "plugin A");
  EXPECT_STREQ(nameB(), "plugin B");
}

TEST(Module, FindsExportsByOrdinalThroughTheTable) {
  std::string error;
  Module a = Module::load("platform_test_plugin_a.dll", qztest::binDir(), &error);
  ASSERT_TRUE(a) << error;
  EXPECT_TRUE(a.hasOrdinalTable());
  auto add = a.findOrdinal<int(int, int)>(51, &error);
  ASSERT_NE(add, nullptr) << error;
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(a.symbolByOrdinal(50), a.symbol("Name"));

  struct Missing {
    uint32_t ordinal;
    const char* mustMention;
  };
  for (Missing m : {Missing{52, "ordinal 52"}, Missing{0, "ordinal 0"}, Missing{101, "NotExported"},
                    Missing{102, "Missing"}}) {
    SCOPED_TRACE(m.ordinal);
    error.clear();
    EXPECT_EQ(a.symbolByOrdinal(m.ordinal, &error), nullptr);
    EXPECT_NE(error.find(m.mustMention), std::string::npos) << error;
    EXPECT_NE(error.find("platform_test_plugin_a.so"), std::string::npos) << error;
  }

  Module b = Module::load("platform_testplug.so", qztest::binDir(), &error);
  ASSERT_TRUE(b) << error;
  EXPECT_FALSE(b.hasOrdinalTable());
  EXPECT_EQ(b.symbolByOrdinal(50, &error), nullptr);
  EXPECT_NE(error.find("no export ordinal table"), std::string::npos) << error;
}

TEST(Module, MissingExportsAndFilesGiveClearErrors) {
  std::string error;
  Module a = Module::load("platform_test_plugin_a", qztest::binDir(), &error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a.symbol("NoSuchExport", &error), nullptr);
  EXPECT_NE(error.find("\"NoSuchExport\""), std::string::npos) << error;
  EXPECT_NE(error.find(a.file().string()), std::string::npos) << error;
  // Hidden functions are not exports.
  EXPECT_EQ(a.symbol("NotExported"), nullptr);

  error.clear();
  Module none = Module::load("NOSUCH17.dll", qztest::binDir(), &error);
  EXPECT_FALSE(none);
  EXPECT_NE(error.find("NOSUCH17.dll"), std::string::npos) << error;
  EXPECT_NE(error.find("NOSUCH17.so"), std::string::npos) << error;

  // A file that is there but is no shared object: the loader's reason is passed on.
  qztest::TempPanel panel;
  touch(panel.root() / "Broken.so");
  error.clear();
  Module broken = Module::load("broken.dll", panel.root(), &error);
  EXPECT_FALSE(broken);
  EXPECT_NE(error.find((panel.root() / "Broken.so").string()), std::string::npos) << error;
  EXPECT_NE(error.find("broken.dll"), std::string::npos) << error;
  EXPECT_GT(error.size(), error.find((panel.root() / "Broken.so").string() + ": ") + 10) << error;

  // Look-ups on an empty module fail without touching anything.
  Module empty;
  EXPECT_EQ(empty.symbol("Add", &error), nullptr);
  EXPECT_EQ(empty.symbolByOrdinal(51, &error), nullptr);
  EXPECT_FALSE(empty.hasOrdinalTable());
}

TEST(Module, DefaultFolderIsTheExecutablesFolder) {
  std::string error;
  Module m = Module::load("platform_test_plugin_a.dll", &error);
  EXPECT_FALSE(m);
  EXPECT_NE(error.find(executableFolder().string()), std::string::npos) << error;
}

TEST(Module, MovesAndFrees) {
  std::string error;
  Module a = Module::load("platform_test_plugin_a.dll", qztest::binDir(), &error);
  ASSERT_TRUE(a) << error;
  fs::path file = a.file();
  Module moved = std::move(a);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): a moved-from module is empty
  EXPECT_TRUE(moved);
  EXPECT_EQ(moved.file(), file);
  Module other;
  other = std::move(moved);
  EXPECT_TRUE(other);
  EXPECT_TRUE(other.free(&error)) << error;
  EXPECT_FALSE(other);
  EXPECT_TRUE(other.file().empty());
  EXPECT_TRUE(other.free());
  EXPECT_EQ(other.symbol("Add"), nullptr);

  // Loading again after freeing works.
  Module again = Module::load("platform_test_plugin_a.dll", qztest::binDir(), &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again.find<int(int, int)>("Add")(1, 1), 2);
}

// The attach step: runs once when the library comes into the process; a refusal or a fault fails the load,
// runs the detach step and unloads the library, so that a later load attaches afresh.
TEST(Module, AttachStepDecidesTheLoad) {
  qztest::TempPanel dir;
  const fs::path log = dir.root() / "attach.log";
  ::setenv("QZ_TEST_ATTACH_LOG", log.c_str(), 1);
  struct Case {
    const char* answer;
    bool loads;
    const char* reason;
  };
  for (const Case& c : {Case{"0", false, "refused the load (answer 0)"},
                        Case{"fault", false, "start-up failed: access violation"},
                        Case{"throw", false, "start-up failed: C++ exception: no texts"}, Case{"1", true, ""}}) {
    SCOPED_TRACE(c.answer);
    fs::remove(log);
    ::setenv("QZ_TEST_ATTACH", c.answer, 1);
    std::string error;
    Module m = Module::load("platform_test_plugin_attach.dll", qztest::binDir(), &error);
    EXPECT_EQ(static_cast<bool>(m), c.loads) << error;
    if (!c.loads) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      EXPECT_NE(error.find("platform_test_plugin_attach"), std::string::npos) << error;
      EXPECT_EQ(qztest::readFile(log), "attach\ndetach\n");
      continue;
    }
    // A second load of the loaded library does not attach again; the last free detaches.
    Module second = Module::load("platform_test_plugin_attach.dll", qztest::binDir(), &error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second.find<int()>("Attaches")(), 1);
    second.free();
    EXPECT_EQ(qztest::readFile(log), "attach\n");
    m.free();
    EXPECT_EQ(qztest::readFile(log), "attach\ndetach\n");
  }
  ::unsetenv("QZ_TEST_ATTACH");
  ::unsetenv("QZ_TEST_ATTACH_LOG");
}

// A program of a sanitized build ends with a thread whose block of a plug-in's thread-local storage starts
// 16 bytes into a page: the leak check at its exit reads the block and the program ends cleanly (a leak
// checker that takes the allocator's header before such a block for the block's extent crashes there).
TEST(ModuleThreadLocals, ABlockSixteenBytesIntoAPageIsCheckedAtExitWithoutACrash) {
#ifndef QZ_SANITIZED
  GTEST_SKIP() << "the leak check at exit is a sanitized build's";
#else
  const qztest::ProgramRun run = qztest::runProgram(fs::read_symlink("/proc/self/exe").string(),
                                                    {"--qz-child-role=thread_block_at_exit"}, std::chrono::seconds(120));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err.find("Tracer caught"), std::string::npos) << run.err;
#endif
}

}  // namespace
}  // namespace platform
