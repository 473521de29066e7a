// A real qzControl on a scratch panel root of its own (see qzcontrol_panel.h).
#include "control/controller/testing/qzcontrol_panel.h"

#include <signal.h>

#include <fstream>
#include <system_error>
#include <utility>

#include "control/server/listen_setting.h"

namespace qztest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Installs a copy of the program under a temporary root, runs it as a child process and questions
// it through separate ipcq runs. The constructor lays out the folders, so run files and the
// start-up marker can be placed before Start. Wait keeps the exit code in exitCode_, and Running,
// Stop and Kill go through it, so an ended controller gives the same code until the next Start
// clears it.
QzControlPanel::QzControlPanel() : QzControlPanel(Options{}) {}

QzControlPanel::QzControlPanel(Options options) : options_(std::move(options)), root_(temp_.root()) {
  // The setting lives in the registry under the panel root that the scratch panel made current.
  control::WriteListenSetting(options_.listen);
  fs::create_directories(SoftwareFolder());
  // This overload throws, so a program missing from the build ends the construction here.
  fs::copy_file(binDir() / "qzControl", Program());
  // The controller loads its IPC library from its own folder, its drivers from the folder "drivers" there.
  if (options_.ipcLibrary) fs::copy_file(binDir() / "ipcQz.so", SoftwareFolder() / "ipcQz.so");
  if (!options_.drivers.empty()) fs::create_directories(SoftwareFolder() / "drivers");
  for (const std::string& driver : options_.drivers) {
    fs::copy_file(binDir() / "drivers" / driver, SoftwareFolder() / "drivers" / driver);
  }
  fs::create_directories(ProjectFolder());
}

QzControlPanel::~QzControlPanel() { Stop(); }

::testing::AssertionResult QzControlPanel::CleanLog() const {
  const std::string log = Log();
  for (const char* bad : {"AddressSanitizer", "runtime error:", "LeakSanitizer", "Segmentation", "terminate called"}) {
    if (log.find(bad) != std::string::npos) return ::testing::AssertionFailure() << "log has \"" << bad << "\":\n" << log;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult QzControlPanel::PlaceRunFile(const fs::path& runFile, fs::path folder) {
  if (folder.empty()) folder = ProjectFolder();
  std::error_code error;
  fs::create_directories(folder, error);
  // A failure to create the folder shows up here: the copy sets error anew and cannot succeed
  // without its folder.
  fs::copy_file(runFile, folder / "qzControl.run", fs::copy_options::overwrite_existing, error);
  if (error) return ::testing::AssertionFailure() << runFile << ": " << error.message();
  return ::testing::AssertionSuccess();
}

void QzControlPanel::PlaceStartUpMarker() {
  fs::create_directories(root_ / "Flash Storage");
  // Opening the stream creates the file, and the temporary closes it at the end of the statement.
  std::ofstream(root_ / "Flash Storage" / "init.ctl") << "";
}

void QzControlPanel::Start() {
  // Because of exec the controller takes over the shell's process, so Pid() and the signals
  // concern it and not a shell in between.
  const std::string command =
      "exec '" + Program().string() + "' --panel-root '" + root_.string() + "' 2>>'" + LogFile().string() + "'";
  exitCode_.reset();
  // Its tray window stays on the headless screen even where the tests run on a display.
  controller_ = spawnProgram(findProgram("sh").string(), {"-c", command}, {"QZ_START_HIDDEN=1"});
}

std::optional<int> QzControlPanel::Wait(std::chrono::milliseconds timeout) {
  if (!exitCode_) exitCode_ = controller_.wait(timeout);
  return exitCode_;
}

// Wait also gives nothing before the first start, hence the test of the pid.
bool QzControlPanel::Running() { return !Wait(0ms).has_value() && controller_.pid() > 0; }

std::optional<int> QzControlPanel::Stop() {
  if (!Running()) return exitCode_;
  controller_.kill(SIGTERM);
  // The code is kept apart from exitCode_: after a forced kill this call returns none, while a
  // later Stop returns the stored 137 (128 + 9).
  const std::optional<int> code = Wait(20s);
  if (!code) {
    controller_.kill(SIGKILL);
    Wait(5s);
  }
  return code;
}

void QzControlPanel::Kill() {
  if (!Running()) return;
  controller_.kill(SIGKILL);
  Wait(20s);
}

ProgramRun QzControlPanel::Ipcq(const std::string& target, const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"--panel-root", root_.string(), target};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram((binDir() / "ipcq").string(), all, 30s);
}

bool QzControlPanel::WaitServing(const std::string& target, const std::string& variable,
                                 std::chrono::milliseconds timeout) const {
  return waitUntil([&] { return Ipcq(target, {"read", variable}).code == 0; }, timeout);
}

std::optional<std::string> QzControlPanel::Read(const std::string& target, const std::string& variable) const {
  const ProgramRun run = Ipcq(target, {"read", variable});
  const std::string head = variable + " = ";
  const size_t at = run.out.find(head);
  if (run.code != 0 || at == std::string::npos) return std::nullopt;
  // For "Speed = 42\n" the head "Speed = " is 8 characters long, which leaves "42\n" and, without
  // the line end, "42".
  std::string value = run.out.substr(at + head.size());
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

}  // namespace qztest
