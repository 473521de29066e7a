// Writes the run files of the driver host's tests at build time (tests.cmake), so that no test runs the
// generator: every project of DriverProjects() as <name>.json and <name>/qzControl.run, and each negative
// fixture of the generator's drivers group on the project "driver-a" as fixtures/<fixture>.run, with what
// the generator said about it (the error the host must report) in fixtures/<fixture>.log.
//
// Usage: driver_projects_writer OUT_DIR PYTHON GEN_RUNFILE_PY (--help prints it; a wrong command line ends
// with it on standard error and exit code 2).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "control/driverhost/tests/driver_projects.h"
#include "platform/cli/program_usage.h"

namespace {

constexpr platform::ProgramUsage kUsage{"driver_projects_writer",
    "usage: driver_projects_writer OUT_DIR PYTHON GEN_RUNFILE_PY\n"
    "Writes the run files of the driver host's tests into OUT_DIR with the run-file generator.\n"};

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the generator with `args`, its output into `log` (appended, or written anew with `fresh`).
bool Generate(const std::string& python, const std::string& generator, const std::vector<std::string>& args,
              const fs::path& log, bool fresh = false) {
  std::string command = Quote(python) + " -B " + Quote(generator);
  for (const std::string& a : args) command += " " + Quote(a);
  command += (fresh ? " >" : " >>") + Quote(log.string()) + " 2>&1";
  if (std::system(command.c_str()) == 0) return true;
  std::cerr << "driver_projects_writer: failed: " << command << " (see " << log.string() << ")\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-') return kUsage.unknown(argv[i]);
  if (argc != 4) return kUsage.wrong("OUT_DIR, PYTHON and GEN_RUNFILE_PY");
  const fs::path dir = argv[1];
  const std::string python = argv[2], generator = argv[3];
  const fs::path log = dir / "generator.log";
  fs::create_directories(dir);
  for (const control::drivertest::NamedProject& p : control::drivertest::DriverProjects()) {
    const fs::path description = dir / (std::string(p.name) + ".json");
    std::ofstream(description, std::ios::binary) << p.description;
    if (!Generate(python, generator, {"build", description.string(), (dir / p.name).string()}, log)) return 1;
  }
  const fs::path base = dir / "driver-a.json";
  const fs::path fixtures = dir / "fixtures";
  if (!Generate(python, generator, {"mutate", "--all", fixtures.string(), "--base", base.string(), "--group", "drivers"},
                log)) {
    return 1;
  }
  // Each fixture once more on its own, for the generator's word on it.
  std::ifstream in(fixtures / "fixtures.json");
  const std::string listing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "\"name\": \"";
  size_t count = 0;
  for (size_t at = listing.find(key); at != std::string::npos; at = listing.find(key, at + 1)) {
    const size_t from = at + key.size();
    const std::string name = listing.substr(from, listing.find('"', from) - from);
    const fs::path out = fixtures / (name + ".run");
    if (!Generate(python, generator, {"mutate", name, out.string(), "--base", base.string()},
                  fixtures / (name + ".log"), true)) {
      return 1;
    }
    ++count;
  }
  if (count == 0) {
    std::cerr << "driver_projects_writer: no fixture in " << (fixtures / "fixtures.json").string() << "\n";
    return 1;
  }
  return 0;
}
