// A control runtime in the test's own process, on a panel of its own, loading real run files.
//
//   ProgramFixture f;                       // a fresh panel root (TempPanel)
//   ASSERT_TRUE(f.WritePreset("ladder"));   // <project folder>/qzControl.run (+ qzControl.IL)
//   f.StartApp();                           // ControlApp with its real actions, Begin()
//   EXPECT_EQ(f.PassUntil(StateId::kReady), StateId::kReady) << f.LogText();
//   f.Command(ControllerCommand::kStart, 1);
//   f.PassUntil(StateId::kRunning);
//   EXPECT_EQ(f.DInt("Count"), 3);
//   f.StopApp();                            // the ControlApp is destroyed; the panel and SRAM stay
//
// The panel: the run file that the program would find beside its own folder is redirected into the
// panel as "<root>/Flash Storage/qzControl/project/qzControl.run" (ProjectFolder), so the download
// marker of that run file is "<root>/Flash Storage/DLFailed.txt"; the storage card's run file is the
// panel path "\Storage Card HPC\qzControl\Project\qzControl.run" (StorageCardFolder). The SRAM is the
// panel root's SRAM file: it outlives StopApp, so two ControlApp lifetimes on one fixture share it.
//
// The controller runs on the test's thread: every Pass is one pass of the main loop without its closing
// sleep, and commands are posted without waiting and carried out by the next pass.
//
// Run files come from the Python generator (tools/runfile/gen_runfile.py): presets, descriptions
// (JSON text), named mutations and edits; Generator() is the output of the last run (sizes, CRC-32,
// the expected error of a mutation). The generator runs at build time, not in the tests: every test file
// lists the runs its tests make (QZ_GENERATOR_RUNS below), the build makes them all once after linking
// the test program (its role write_generator_runs), and the writers copy the files of a listed run.
//
// Test targets link the library qz_control_program_fixture (tests/load.cmake). One fixture at a time per
// process: the application object and the logic engine's seams are process-wide.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/controller/basic_actions.h"
#include "control/controller/control_app.h"
#include "control/controller/controller.h"

namespace qztest {
class TempPanel;
}

namespace control {
class Variable;
}

namespace control::testing {

// Runs the run-file generator with `args`; true when it ended with 0. `output` gets what it printed
// (standard output and error).
bool RunGenerator(const std::vector<std::string>& args, std::string* output = nullptr);

// A run of the generator as the writers make it: what it is given besides the file or folder it writes,
// and the text of the description it builds or edits (empty for presets and mutations).
// args: {"preset", PRESET}, {"build"}, {"mutate", NAME, "--base", BASE} or {"edit", BASE, EDIT...}; a
// BASE is a preset, or "description" for the description given.
struct GeneratorRun {
  std::vector<std::string> args;
  std::string description;  // for "build", and for a BASE "description"
  bool operator==(const GeneratorRun&) const = default;
};
inline GeneratorRun PresetRun(const std::string& preset) { return {{"preset", preset}, {}}; }
inline GeneratorRun DescriptionRun(const std::string& json) { return {{"build"}, json}; }
inline GeneratorRun MutationRun(const std::string& name, const std::string& base = "minimal") {
  return {{"mutate", name, "--base", base}, {}};
}
// An edit of a preset (`base`), or of the description `json` (base "description").
inline GeneratorRun EditRun(const std::string& base, const std::vector<std::string>& edits,
                            const std::string& json = {}) {
  GeneratorRun run{{"edit", base}, json};
  run.args.insert(run.args.end(), edits.begin(), edits.end());
  return run;
}

// The runs of a test file: QZ_GENERATOR_RUNS(Name) { return {PresetRun("ladder"), ...}; }
using GeneratorRunList = std::vector<GeneratorRun> (*)();
bool RegisterGeneratorRuns(GeneratorRunList list);
#define QZ_GENERATOR_RUNS(name)                                                              \
  std::vector<::control::testing::GeneratorRun> name();                                      \
  [[maybe_unused]] static const bool qzGeneratorRunsRegistered_##name =                      \
      ::control::testing::RegisterGeneratorRuns(&name);                                      \
  std::vector<::control::testing::GeneratorRun> name()

// Copies the files of a listed run (made at build time) to `out`: the folder that a preset or a
// description is built into, or the file that a mutation or an edit writes (an IL image beside it takes
// its name with ".IL"). False when the run is not listed or its files are missing; `output` gets what the
// generator printed, or why not.
bool WriteGeneratorRun(const GeneratorRun& run, const std::filesystem::path& out, std::string* output);

// The count of the controller's publisher semaphore as another user of it sees it (-1 when there is no
// such semaphore).
int PublisherSemaphoreCount();

// A ControllerIo without drivers whose answers the test sets, and which counts its calls.
class CountingIo : public ControllerIo {
 public:
  int32_t InitializeDrivers(uint32_t enable) override;
  int32_t StartDrivers() override;
  int32_t StopDrivers() override;
  int32_t ReadInputs() override;
  int32_t WriteOutputs() override;
  int32_t UnloadDrivers() override;

  // Answers of the operations (0: success, -1: a fatal driver failure).
  int32_t startResult = 0;
  int32_t stopResult = 0;
  int32_t readResult = 0;
  int32_t writeResult = 0;
  // Calls so far; the last InitializeDrivers argument (-1 before the first).
  int initializeCalls = 0;
  int startCalls = 0;
  int stopCalls = 0;
  int readCalls = 0;
  int writeCalls = 0;
  int unloadCalls = 0;
  int64_t lastInitializeArgument = -1;
};

struct ProgramFixtureOptions {
  // true: the ControlApp uses a CountingIo (Io()); false: the runtime's own driver manager.
  bool countingIo = true;
};

class ProgramFixture {
 public:
  explicit ProgramFixture(const ProgramFixtureOptions& options = {});
  ~ProgramFixture();
  ProgramFixture(const ProgramFixture&) = delete;
  ProgramFixture& operator=(const ProgramFixture&) = delete;

  // ---- The panel ----
  const std::filesystem::path& Root() const;
  // Host folder of the program's run file, created by the constructor.
  std::filesystem::path ProjectFolder() const;
  std::filesystem::path RunFile() const { return ProjectFolder() / "qzControl.run"; }
  // Host folder of the storage card's run file (created on demand by the writers).
  std::filesystem::path StorageCardFolder() const;
  // The download marker of the program's run file (host path).
  std::filesystem::path DownloadMarker() const;
  // Creates or removes "\Flash Storage\init.ctl" (read by the controller's Begin, so before StartApp).
  void SetInitFile(bool present);

  // ---- Run files (into `folder`, default ProjectFolder) ----
  // A listed run of the generator into `out` (default: ProjectFolder for a preset or a description,
  // RunFile for a mutation or an edit).
  bool Write(const GeneratorRun& run, const std::filesystem::path& out = {});
  bool WritePreset(const std::string& preset, const std::filesystem::path& folder = {});
  // A description (JSON text) built into `folder`.
  bool WriteDescription(const std::string& json, const std::filesystem::path& folder = {});
  // A named mutation of `base` (a preset name or a description file) written as `file` (default
  // RunFile()).
  bool WriteMutation(const std::string& name, const std::string& base = "minimal",
                     const std::filesystem::path& file = {});
  // `gen_runfile.py edit BASE FILE <edits...>` (edits as the generator takes them, e.g.
  // {"--drop-section", "5"}).
  bool Edit(const std::string& base, const std::vector<std::string>& edits, const std::filesystem::path& file = {});
  // Writes a description file into the panel root and answers its path (a BASE for the others).
  std::filesystem::path DescriptionFile(const std::string& json, const std::string& name = "description.json");
  // What the generator printed last.
  const std::string& Generator() const { return generatorOutput_; }
  // A text file (build lists, chart files, markers), its folders created.
  static void WriteText(const std::filesystem::path& file, const std::string& text);

  // ---- The runtime ----
  // Builds a ControlApp with its real actions (the program's run file redirected to RunFile()) and
  // runs the controller's Begin (init.ctl consumed, system variables, Initial).
  void StartApp();
  // Destroys the ControlApp (its destructor clears the program); nothing happens without one.
  void StopApp();
  bool HasApp() const { return app_ != nullptr; }
  ControlApp& App() { return *app_; }
  Controller& Ctl() { return app_->GetController(); }
  BasicControllerActions& Actions();
  // The CountingIo of the current app (only with options.countingIo).
  CountingIo& Io() { return *io_; }

  // ---- Stepping ----
  // One pass; false in Terminate.
  bool Pass();
  // Passes until the state is `state` (checked after each pass, and before the first), a state that
  // waits for a command (LoadError, Ready, Stopped, MajorFault, MinorFault: a pass there would block)
  // is reached, or `maxPasses` ran; answers the state then.
  StateId PassUntil(StateId state, int maxPasses = 20);
  // Posts a service command (not waiting) and runs one pass, which serves it.
  void Command(int32_t command, int32_t argument = 0);
  StateId State() { return Ctl().CurrentStateId(); }

  // ---- Reading and writing ----
  Variable* Find(const std::string& name);
  int32_t DInt(const std::string& name);          // 0 when there is no such variable
  bool Bool(const std::string& name);              // false when there is none
  void SetDInt(const std::string& name, int32_t value);
  void SetBool(const std::string& name, bool value);
  uint32_t Status();                               // #Status
  // The event log's text in UTF-8.
  std::string LogText();
  bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }

 private:
  ProgramFixtureOptions options_;
  std::unique_ptr<qztest::TempPanel> panel_;
  std::unique_ptr<CountingIo> io_;
  std::unique_ptr<ControlApp> app_;
  std::string generatorOutput_;
};

}  // namespace control::testing
