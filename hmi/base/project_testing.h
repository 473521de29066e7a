// For the HMI's tests: project folders that the project generator (tools/projgen) wrote at build time,
// copied below a test's scratch panel root.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace hmi::testing {

#ifdef QZ_HMI_TEST_PROJECTS_DIR
// The projects of the main window's tests, written by the generator at build time
// (hmi/app/test_projects.cmake), each below a panel root of its own. A project is named by how it was
// made: the generator's arguments without the panel root ({"skeleton", "--app", "network=1"}), or a
// recipe of that file and its arguments ({"frame", ...}, {"sample-tags"}). The project is copied into
// `panelRoot` (over what is there), so that the test may change it. Empty on success, else why not.
inline std::string CopyTestProject(const std::vector<std::string>& made, const std::filesystem::path& panelRoot) {
  const std::filesystem::path dir = QZ_HMI_TEST_PROJECTS_DIR;
  std::ifstream index(dir / "index.txt");
  std::string line;
  while (std::getline(index, line)) {
    if (line.empty()) continue;
    // <folder> TAB <argument> TAB <argument> ...
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (line.back() == '\t') fields.emplace_back();
    if (fields.empty() || std::vector<std::string>(fields.begin() + 1, fields.end()) != made) continue;
    std::error_code error;
    std::filesystem::create_directories(panelRoot, error);
    std::filesystem::copy(dir / fields[0], panelRoot,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          error);
    return error ? "copying " + (dir / fields[0]).string() + ": " + error.message() : std::string();
  }
  std::string text;
  for (const std::string& a : made) text += " \"" + a + "\"";
  return "no project made by" + text + " in " + (dir / "index.txt").string() +
         " (the build writes those of hmi/app/test_projects.cmake)";
}

// The skeleton project "\Flash Storage\QzProject\" below `panelRoot` with the generator's sample tags in
// Tags.bin (record version 304) instead of the skeleton's empty Tags.txt, and the devices those tags name
// (Driver.txt, Device.txt). Empty on success, else why not.
inline std::string WriteSampleTagProject(const std::filesystem::path& panelRoot) {
  return CopyTestProject({"sample-tags"}, panelRoot);
}
#endif

}  // namespace hmi::testing
