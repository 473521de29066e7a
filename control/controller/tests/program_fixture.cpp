// A control runtime in the test's own process, on a panel of its own.
#include "control/controller/tests/program_fixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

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

// ---- The generator's runs, made at build time ------------------------------------------------------------

namespace {

std::vector<GeneratorRunList>& RunLists() {
  static std::vector<GeneratorRunList> lists;
  return lists;
}

// Every listed run once, in the order of the lists: run n's files are in <folder>/<n>.
std::vector<GeneratorRun> ListedRuns() {
  std::vector<GeneratorRun> runs;
  for (GeneratorRunList list : RunLists()) {
    for (GeneratorRun& run : list()) {
      if (std::find(runs.begin(), runs.end(), run) == runs.end()) runs.push_back(std::move(run));
    }
  }
  return runs;
}

// The folder of this test program's runs: <QZ_GENERATOR_RUNS_DIR>/<program name>, the name of the launcher
// that started it where the program is built with others (QZ_TEST_PROGRAM, cmake/qz.cmake's qz_merge_tests).
std::filesystem::path RunsFolder() {
  if (const char* program = std::getenv("QZ_TEST_PROGRAM"); program && *program) {
    return std::filesystem::path(QZ_GENERATOR_RUNS_DIR) / program;
  }
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return std::filesystem::path(QZ_GENERATOR_RUNS_DIR) / self.filename();
}

// A JSON string of `text` (the generator's list of runs).
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The generator's arguments of run n, its output and description in <folder>/<n> and <folder>/<n>.json
// (written now); empty for a kind of run the generator does not know.
std::vector<std::string> RunArguments(const GeneratorRun& run, const std::filesystem::path& folder, size_t n) {
  const std::filesystem::path out = folder / std::to_string(n);
  const std::filesystem::path description = folder / (std::to_string(n) + ".json");
  if (!run.description.empty()) ProgramFixture::WriteText(description, run.description);
  const std::string& kind = run.args.at(0);
  std::vector<std::string> args = {kind};
  if (kind == "preset") {
    args.insert(args.end(), {run.args.at(1), out.string()});
  } else if (kind == "build") {
    args.insert(args.end(), {description.string(), out.string()});
  } else if (kind == "mutate") {
    args.insert(args.end(), {run.args.at(1), (out / "qzControl.run").string(), "--base",
                             run.args.at(3) == "description" ? description.string() : run.args.at(3)});
  } else if (kind == "edit") {
    args.push_back(run.args.at(1) == "description" ? description.string() : run.args.at(1));
    args.push_back((out / "qzControl.run").string());
    args.insert(args.end(), run.args.begin() + 2, run.args.end());
  } else {
    std::fprintf(stderr, "write_generator_runs: no generator run '%s'\n", kind.c_str());
    return {};
  }
  std::filesystem::create_directories(out);
  return args;
}

// Makes every listed run of this test program into the folder given (the build, after linking it): run n's
// files in <folder>/<n>, what the generator said in <folder>/<n>.log. One generator process makes them all
// (a process of its own for each run cost about a third of a second, most of it the start).
QZ_CHILD_ROLE(write_generator_runs) {
  if (args.size() != 1) return 2;
  const std::filesystem::path folder = args[0];
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder);
  const std::vector<GeneratorRun> runs = ListedRuns();
  std::string listing;
  for (size_t n = 0; n < runs.size(); ++n) {
    const std::vector<std::string> run = RunArguments(runs[n], folder, n);
    if (run.empty()) return 1;
    listing += "[" + JsonString((folder / (std::to_string(n) + ".log")).string());
    for (const std::string& a : run) listing += ", " + JsonString(a);
    listing += "]\n";
  }
  // The list lies beside the folder: it names the build's folders, which the folder's files do not.
  const std::filesystem::path list = folder.string() + ".runs";
  ProgramFixture::WriteText(list, listing);
  std::string output;
  const bool made = RunGenerator({"runs", list.string()}, &output);
  std::filesystem::remove(list, error);
  if (!made) std::fprintf(stderr, "write_generator_runs: %s", output.c_str());
  return made ? 0 : 1;
}

// Writes every listed run of this test program, in order, into the file given: each argument and the
// description with its length, so that two programs that list the same runs write the same file (the
// build's key of the runs in the cache of generated files, tests/load.cmake).
QZ_CHILD_ROLE(list_generator_runs) {
  if (args.size() != 1) return 2;
  std::string text;
  for (const GeneratorRun& run : ListedRuns()) {
    text += "run " + std::to_string(run.args.size()) + "\n";
    for (const std::string& a : run.args) text += a + "\n";
    text += "description " + std::to_string(run.description.size()) + "\n" + run.description + "\n";
  }
  ProgramFixture::WriteText(args[0], text);
  return 0;
}

// A BASE that names a description file rather than a preset.
bool IsDescriptionFile(const std::string& base) {
  std::error_code error;
  return std::filesystem::path(base).is_absolute() && std::filesystem::is_regular_file(base, error);
}

}  // namespace

bool RegisterGeneratorRuns(GeneratorRunList list) {
  RunLists().push_back(list);
  return true;
}

bool WriteGeneratorRun(const GeneratorRun& run, const std::filesystem::path& out, std::string* output) {
  const std::vector<GeneratorRun> runs = ListedRuns();
  const auto found = std::find(runs.begin(), runs.end(), run);
  if (found == runs.end()) {
    std::string text;
    for (const std::string& a : run.args) text += " " + a;
    *output = "not a run of the generator that this program's tests list (QZ_GENERATOR_RUNS):" + text +
              (run.description.empty() ? "" : "\n" + run.description);
    return false;
  }
  const std::string n = std::to_string(found - runs.begin());
  const std::filesystem::path made = RunsFolder() / n;
  *output = qztest::readFile(RunsFolder() / (n + ".log"));
  const bool toFolder = run.args.at(0) == "preset" || run.args.at(0) == "build";
  std::error_code error;
  std::filesystem::create_directories(toFolder ? out : out.parent_path(), error);
  size_t copied = 0;
  for (const auto& entry : std::filesystem::directory_iterator(made, error)) {
    std::filesystem::path to = out / entry.path().filename();
    if (!toFolder) to = std::filesystem::path(out).replace_extension(entry.path().extension());
    std::filesystem::copy_file(entry.path(), to, std::filesystem::copy_options::overwrite_existing, error);
    if (error) break;
    ++copied;
  }
  if (error || copied == 0) {
    *output += "\nthe files of run " + n + " (" + made.string() + ") could not be copied: " + error.message();
    return false;
  }
  return true;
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

bool ProgramFixture::Write(const GeneratorRun& run, const std::filesystem::path& out) {
  const bool toFolder = run.args.at(0) == "preset" || run.args.at(0) == "build";
  return WriteGeneratorRun(run, !out.empty() ? out : toFolder ? ProjectFolder() : RunFile(), &generatorOutput_);
}

bool ProgramFixture::WritePreset(const std::string& preset, const std::filesystem::path& folder) {
  return Write(PresetRun(preset), folder);
}

std::filesystem::path ProgramFixture::DescriptionFile(const std::string& json, const std::string& name) {
  const std::filesystem::path file = Root() / "descriptions" / name;
  WriteText(file, json);
  return file;
}

bool ProgramFixture::WriteDescription(const std::string& json, const std::filesystem::path& folder) {
  DescriptionFile(json);
  return Write(DescriptionRun(json), folder);
}

bool ProgramFixture::WriteMutation(const std::string& name, const std::string& base,
                                   const std::filesystem::path& file) {
  // A base that is a description file (DescriptionFile) is named by its text.
  if (IsDescriptionFile(base)) return Write({{"mutate", name, "--base", "description"}, qztest::readFile(base)}, file);
  return Write(MutationRun(name, base), file);
}

bool ProgramFixture::Edit(const std::string& base, const std::vector<std::string>& edits,
                          const std::filesystem::path& file) {
  // A base that is a description file (DescriptionFile) is named by its text.
  if (IsDescriptionFile(base)) return Write(EditRun("description", edits, qztest::readFile(base)), file);
  return Write(EditRun(base, edits), file);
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
