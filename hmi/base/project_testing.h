// For the HMI's tests: project folders written by the project generator (tools/projgen) below a test's
// scratch panel root.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace hmi::testing {

// Runs gen_project.py with `args`; the generator's output on failure, else empty.
inline std::string RunProjectGenerator(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-B", (qztest::sourceDir() / "tools" / "projgen" / "gen_project.py").string()};
  all.insert(all.end(), args.begin(), args.end());
  const qztest::ProgramRun run = qztest::runProgram(qztest::findProgram("python3").string(), all);
  return run.code == 0 ? std::string() : "gen_project.py failed (" + std::to_string(run.code) + "): " + run.out + run.err;
}

// The skeleton project "\Flash Storage\QzProject\" below `panelRoot` with the generator's sample tags in
// Tags.bin (record version 304) instead of the skeleton's empty Tags.txt, and the devices those tags name
// (Driver.txt, Device.txt). Empty on success, else why not.
inline std::string WriteSampleTagProject(const std::filesystem::path& panelRoot) {
  std::string failure = RunProjectGenerator({"skeleton", panelRoot.string()});
  if (!failure.empty()) return failure;
  const std::filesystem::path folder = panelRoot / "Flash Storage" / "QzProject";
  std::filesystem::remove(folder / "Tags.txt");
  failure = RunProjectGenerator({"tags", "304", "bin", folder.string()});
  if (!failure.empty()) return failure;
  // The devices that the sample's device tags name (Driver.txt, Device.txt and the driver settings).
  return RunProjectGenerator({"devices-sample", folder.string()});
}

}  // namespace hmi::testing
