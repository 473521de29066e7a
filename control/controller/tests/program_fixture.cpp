// A control runtime in the test's own process, on a panel of its own.
#include "control/controller/tests/program_fixture.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace control::testing {
namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

bool RunGenerator(const std::vector<std::string>& args, std::string* output) {
  const std::string gen = (qztest::sourceDir() / "tools" / "runfile" / "gen_runfile.py").string();
  std::string command = "python3 -B " + Quote(gen);
  for (const std::string& a : args) {
    command += ' ';
    command += Quote(a);
  }
  command += " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- CountingIo -----------------------------------------------------------------------------------------

int32_t CountingIo::InitializeDrivers(uint32_t enable) {
  ++initializeCalls;
  lastInitializeArgument = enable;
  return 0;
}
int32_t CountingIo::StartDrivers() {
  ++startCalls;
  return startResult;
}
int32_t CountingIo::StopDrivers() {
  ++stopCalls;
  return stopResult;
}
int32_t CountingIo::ReadInputs() {
  ++readCalls;
  return readResult;
}
int32_t CountingIo::WriteOutputs() {
  ++writeCalls;
  return writeResult;
}
int32_t CountingIo::UnloadDrivers() {
  ++unloadCalls;
  return 0;
}

// ---- ProgramFixture -------------------------------------------------------------------------------------

ProgramFixture::ProgramFixture(const ProgramFixtureOptions& options)
    : options_(options), panel_(std::make_unique<qztest::TempPanel>()) {
  std::filesystem::create_directories(ProjectFolder());
}

ProgramFixture::~ProgramFixture() { StopApp(); }

const std::filesystem::path& ProgramFixture::Root() const { return panel_->root(); }

std::filesystem::path ProgramFixture::ProjectFolder() const {
  return Root() / "Flash Storage" / "qzControl" / "project";
}

std::filesystem::path ProgramFixture::StorageCardFolder() const {
  return Root() / "Storage Card HPC" / "qzControl" / "Project";
}

std::filesystem::path ProgramFixture::DownloadMarker() const { return Root() / "Flash Storage" / "DLFailed.txt"; }

void ProgramFixture::SetInitFile(bool present) {
  const std::filesystem::path file = Root() / "Flash Storage" / "init.ctl";
  if (present) {
    WriteText(file, "");
  } else {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
}

void ProgramFixture::WriteText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

bool ProgramFixture::WritePreset(const std::string& preset, const std::filesystem::path& folder) {
  const std::filesystem::path out = folder.empty() ? ProjectFolder() : folder;
  std::filesystem::create_directories(out);
  return RunGenerator({"preset", preset, out.string()}, &generatorOutput_);
}

std::filesystem::path ProgramFixture::DescriptionFile(const std::string& json, const std::string& name) {
  const std::filesystem::path file = Root() / "descriptions" / name;
  WriteText(file, json);
  return file;
}

bool ProgramFixture::WriteDescription(const std::string& json, const std::filesystem::path& folder) {
  const std::filesystem::path out = folder.empty() ? ProjectFolder() : folder;
  std::filesystem::create_directories(out);
  const std::filesystem::path description = DescriptionFile(json);
  return RunGenerator({"build", description.string(), out.string()}, &generatorOutput_);
}

bool ProgramFixture::WriteMutation(const std::string& name, const std::string& base,
                                   const std::filesystem::path& file) {
  const std::filesystem::path out = file.empty() ? RunFile() : file;
  std::filesystem::create_directories(out.parent_path());
  return RunGenerator({"mutate", name, out.string(), "--base", base}, &generatorOutput_);
}

bool ProgramFixture::Edit(const std::string& base, const std::vector<std::string>& edits,
                          const std::filesystem::path& file) {
  const std::filesystem::path out = file.empty() ? RunFile() : file;
  std::filesystem::create_directories(out.parent_path());
  std::vector<std::string> args{"edit", base, out.string()};
  args.insert(args.end(), edits.begin(), edits.end());
  return RunGenerator(args, &generatorOutput_);
}

void ProgramFixture::StartApp() {
  StopApp();
  ControlAppOptions appOptions;
  if (options_.countingIo) {
    io_ = std::make_unique<CountingIo>();
    appOptions.io = io_.get();
  }
  app_ = std::make_unique<ControlApp>(appOptions);
  Actions().SetProgramRunFile(platform::fromUtf8(RunFile().string()));
  Ctl().Begin();
}

void ProgramFixture::StopApp() {
  app_.reset();
  io_.reset();
}

BasicControllerActions& ProgramFixture::Actions() {
  return *dynamic_cast<BasicControllerActions*>(&Ctl().Actions());
}

bool ProgramFixture::Pass() { return Ctl().RunPass(); }

namespace {

// The states whose pass waits for a service command: a pass there would block the test's thread.
bool WaitsForCommand(StateId id) {
  return id == StateId::kLoadError || id == StateId::kReady || id == StateId::kStopped ||
         id == StateId::kMajorFault || id == StateId::kMinorFault;
}

}  // namespace

StateId ProgramFixture::PassUntil(StateId state, int maxPasses) {
  for (int i = 0; i < maxPasses && State() != state && !WaitsForCommand(State()); ++i) {
    if (!Pass()) break;
  }
  return State();
}

void ProgramFixture::Command(int32_t command, int32_t argument) {
  Ctl().PostCommand(command, argument);
  Pass();
}

Variable* ProgramFixture::Find(const std::string& name) {
  return app_->GetVariableDatabase().FindByName(platform::fromUtf8(name));
}

int32_t ProgramFixture::DInt(const std::string& name) {
  Variable* v = Find(name);
  int32_t value = 0;
  if (v != nullptr) v->GetValueLocked(&value);
  return value;
}

bool ProgramFixture::Bool(const std::string& name) { return DInt(name) != 0; }

void ProgramFixture::SetDInt(const std::string& name, int32_t value) {
  if (Variable* v = Find(name)) v->SetValueLocked(&value);
}

void ProgramFixture::SetBool(const std::string& name, bool value) { SetDInt(name, value ? 1 : 0); }

uint32_t ProgramFixture::Status() { return app_->GetVariableDatabase().GetStatusWord(); }

std::string ProgramFixture::LogText() { return platform::toUtf8(app_->GetEventLog().Text()); }

}  // namespace control::testing
