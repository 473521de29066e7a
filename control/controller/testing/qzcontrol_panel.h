// A real qzControl on a scratch panel root of its own, for the tests that run the program as a process.
//
//   qztest::QzControlPanel panel;                  // ipcQz beside the program, no TCP listening
//   ASSERT_TRUE(panel.PlaceRunFile(builtRunFile));  // into the project folder on the storage card
//   panel.PlaceStartUpMarker();                     // the first load starts the program at once
//   panel.Start();
//   ASSERT_TRUE(panel.WaitServing("local", "Speed", 30s)) << panel.Log();
//   qztest::ProgramRun run = panel.Ipcq("local", {"read", "Speed"});
//   EXPECT_EQ(panel.Stop(), 0);
//   EXPECT_TRUE(panel.CleanLog());
//
// The program and its plug-ins are copies in "<root>/Software", so that the run file it loads is the one
// on the panel's storage card ("<root>/Storage Card HPC/qzControl/Project") and not a project beside the
// build's programs. It starts hidden (QZ_START_HIDDEN=1: its tray window stays off any display). Its event
// log (standard error) is appended to a file under the root. Every wait has a time-out; the destructor ends
// a controller that still runs.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace qztest {

class QzControlPanel {
 public:
  struct Options {
    // The IPC command server's TCP listen addresses ("none": the panel's local channel only).
    std::u16string listen = u"none";
    // The IPC library "ipcQz.so" beside the program (without it the controller serves no client).
    bool ipcLibrary = true;
    // I/O driver plug-ins of the build's "drivers" folder, copied into "<root>/Software/drivers".
    std::vector<std::string> drivers = {};
    // The file under the root that takes the controller's standard error.
    std::string logName = "qzControl.log";
  };

  // Makes a panel root of its own current for this process (children inherit it), stores the listen
  // setting there and installs the program.
  QzControlPanel();
  explicit QzControlPanel(Options options);
  ~QzControlPanel();
  QzControlPanel(const QzControlPanel&) = delete;
  QzControlPanel& operator=(const QzControlPanel&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path SoftwareFolder() const { return root_ / "Software"; }
  std::filesystem::path Program() const { return SoftwareFolder() / "qzControl"; }
  std::filesystem::path ProjectFolder() const { return root_ / "Storage Card HPC" / "qzControl" / "Project"; }
  std::filesystem::path LogFile() const { return root_ / options_.logName; }
  std::string Log() const { return readFile(LogFile()); }
  // Nothing in the controller's event log that a sanitizer or a crash writes.
  ::testing::AssertionResult CleanLog() const;

  // Copies a run file as "qzControl.run" into `folder` (the project folder when empty).
  ::testing::AssertionResult PlaceRunFile(const std::filesystem::path& runFile, std::filesystem::path folder = {});
  // "\Flash Storage\init.ctl": the next load clears the retained values and starts the program at once.
  // Without it the controller loads as on a power-up and waits in Ready unless the retained state says
  // that the program ran.
  void PlaceStartUpMarker();

  // Starts qzControl on this panel (through a shell that execs it, appending its standard error to
  // LogFile()). A controller started before must have ended.
  void Start();
  // The controller's process while it runs (-1 before the start and once it has ended).
  pid_t Pid() const { return controller_.pid(); }
  bool Running();
  // Waits for the controller to end; its exit code (128 + signal when it was killed), or none while it
  // runs (or before the start).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Ends the controller with a termination request (SIGKILL when it does not end within 20 s); the exit
  // code of that end, or none when it did not end by the request. A controller that had ended already
  // gives the code it ended with.
  std::optional<int> Stop();
  // The power goes: SIGKILL, no goodbye to its clients, in the middle of whatever it did.
  void Kill();

  // ipcq against this panel: target "local" or an address.
  ProgramRun Ipcq(const std::string& target, const std::vector<std::string>& args) const;
  // Waits until ipcq reads `variable` through `target`.
  bool WaitServing(const std::string& target, const std::string& variable, std::chrono::milliseconds timeout) const;
  // The value that ipcq reads for `variable` (its printed text), or nothing.
  std::optional<std::string> Read(const std::string& target, const std::string& variable) const;

 private:
  Options options_;
  TempPanel temp_;
  std::filesystem::path root_;
  Child controller_;
  std::optional<int> exitCode_;  // once the controller of the last start has ended
};

}  // namespace qztest
