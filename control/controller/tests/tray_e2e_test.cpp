// The tray window of the real qzControl, on the headless screen: its dump file (QZ_TRAY_DUMP) follows
// the controller that ipcq starts and stops through #Command, and a close message sent by qzwin from
// another process is confirmed by the panel's dialog responses: "no" leaves the controller running,
// "yes" shuts it down.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/controller/testing/qzcontrol_panel.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class TrayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(panel_.PlaceRunFile(QZ_DEMO_RUN_FILE));
    // The program's resources beside its copy: the icons of the tray.
    std::filesystem::copy_file(qztest::binDir() / "qzControl.res.txt", panel_.SoftwareFolder() / "qzControl.res.txt");
    std::filesystem::copy(qztest::binDir() / "tray_icons", panel_.SoftwareFolder() / "tray_icons");
    dump_ = panel_.Root() / "tray.txt";
    rules_ = panel_.Root() / "responses.txt";
    ::setenv("QZ_TRAY_DUMP", dump_.c_str(), 1);
    ::setenv("QZ_DIALOG_RESPONSES", rules_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QZ_TRAY_DUMP");
    ::unsetenv("QZ_DIALOG_RESPONSES");
  }
  void Answer(const std::string& button) {
    std::ofstream(rules_.string()) << "message \"Are you sure you want to terminate*\" => " << button << "\n";
  }
  // Waits until the dump shows `icon` and `line`.
  bool Shows(const std::string& icon, const std::string& line) {
    return qztest::waitUntil([&] {
      const std::vector<std::string> l = Lines(qztest::readFile(dump_));
      return l.size() >= 7 && l[0] == icon && l[1] == line;
    }, 20s);
  }
  qztest::ProgramRun Qzwin(const std::vector<std::string>& args) {
    return qztest::runProgram((qztest::binDir() / "qzwin").string(), args, 30s);
  }

  qztest::QzControlPanel panel_;
  std::filesystem::path dump_;
  std::filesystem::path rules_;
};

TEST_F(TrayE2e, TheTrayFollowsStartAndStopAndTheExitIsConfirmed) {
  Answer("no");
  panel_.Start();
  ASSERT_TRUE(panel_.WaitServing("local", "#Status", 30s)) << panel_.Log();
  // Commands count once the program is loaded (the controller waits in Ready).
  ASSERT_TRUE(qztest::waitUntil([&] { return panel_.Log().find("Logic program loaded.") != std::string::npos; }, 30s));
  ASSERT_TRUE(Shows("SYSTRAY_ICON_STOPPED", "Controller is STOPPED")) << qztest::readFile(dump_) << panel_.Log();
  const std::vector<std::string> first = Lines(qztest::readFile(dump_));
  EXPECT_EQ(first[5].rfind("RF PC Controller V8.60 (Build 6790)|Target: ", 0), 0u) << first[5];
  EXPECT_EQ(first[6], "hidden");

  ASSERT_EQ(panel_.Ipcq("local", {"write", "#Command=2"}).code, 0);
  ASSERT_TRUE(Shows("SYSTRAY_ICON_RUNNING", "Controller is RUNNING")) << qztest::readFile(dump_) << panel_.Log();
  EXPECT_EQ(Lines(qztest::readFile(dump_))[3].rfind("Logic/Scan: ", 0), 0u);
  ASSERT_EQ(panel_.Ipcq("local", {"write", "#Command=1"}).code, 0);
  ASSERT_TRUE(Shows("SYSTRAY_ICON_STOPPED", "Controller is STOPPED")) << qztest::readFile(dump_);

  // Another process closes the window: answered No, everything keeps running.
  ASSERT_EQ(Qzwin({"close", "qzControl Runtime"}).code, 0);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(panel_.Running());
  EXPECT_TRUE(panel_.WaitServing("local", "#Status", 10s));
  EXPECT_EQ(panel_.Stop(), std::optional<int>(0));
  // Answered Yes (the responses are read at a program's first question): the controller shuts down and
  // the program ends with 0.
  Answer("yes");
  panel_.Start();
  ASSERT_TRUE(qztest::waitUntil([&] { return Qzwin({"find", "qzControl Runtime"}).code == 0; }, 30s));
  ASSERT_EQ(Qzwin({"close", "qzControl Runtime"}).code, 0);
  EXPECT_EQ(panel_.Wait(30s), std::optional<int>(0)) << panel_.Log();
  EXPECT_TRUE(panel_.CleanLog());
}

// No thread of the program runs on while it ends: the leak check of a sanitized run, which stops every
// thread it finds, lists only the main thread (a thread left running or ending beside it is a hazard for the
// checker's own thread). The tray's window was served to another process (qzwin found it) before the end.
TEST_F(TrayE2e, OnlyTheMainThreadIsLeftAsTheProgramEnds) {
#ifndef QZ_SANITIZED
  GTEST_SKIP() << "the thread listing of the leak check is a sanitized run's";
#else
  const char* given = std::getenv("LSAN_OPTIONS");
  const std::string saved = given != nullptr ? given : "";
  ::setenv("LSAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "verbosity=1:log_threads=1").c_str(), 1);
  panel_.Start();
  if (given != nullptr) {
    ::setenv("LSAN_OPTIONS", saved.c_str(), 1);
  } else {
    ::unsetenv("LSAN_OPTIONS");
  }
  ASSERT_TRUE(panel_.WaitServing("local", "#Status", 30s)) << panel_.Log();
  ASSERT_TRUE(qztest::waitUntil([&] { return Qzwin({"find", "qzControl Runtime"}).code == 0; }, 30s));
  ASSERT_EQ(panel_.Stop(), std::optional<int>(0)) << panel_.Log();
  std::string threads;
  for (const std::string& line : Lines(panel_.Log())) {
    if (line.find("Processing thread") != std::string::npos) threads += line + "\n";
  }
  EXPECT_EQ(std::count(threads.begin(), threads.end(), '\n'), 1) << "threads at the leak check:\n" << threads;
#endif
}

}  // namespace
