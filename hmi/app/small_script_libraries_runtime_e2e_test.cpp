// The SPC, CSV and log-file and list-box script libraries (Kestrune, Tavrin, Wembral) from the application's line script of the
// real Runtime program (testdata/make_frame_scripts_project.py --application --small-libraries), installed in
// its program folder's "ScriptFunctions" beside the main library; value_road_peer reads the tags the script
// stored from another process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/project_testing.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace small_script_libraries_runtime_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<double> Read(const std::string& tag) {
  const qztest::ProgramRun run = qztest::runProgram(QZ_VALUE_ROAD_PEER, {"read", tag}, 20s);
  std::istringstream line(run.out);
  std::string word, name;
  int found = 0, type = 0, quality = 0;
  double value = 0;
  if (run.code != 0 || !(line >> word >> name >> found >> type >> quality >> value) || found != 1) return std::nullopt;
  return value;
}

TEST(SmallScriptLibrariesInRuntime, TheLineScriptsResultsReachTheTags) {
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::CopyTestProject({"frame-scripts", "--application", "--small-libraries"}, panel.root()), "");
  const fs::path libraries = panel.root() / "Flash Storage" / "qzVantorRuntime" / "Software" / "ScriptFunctions";
  for (const char* library : {"Kestrune", "Tavrin", "Wembral"}) {
    fs::copy_file(qztest::binDir() / (std::string(library) + ".so"), libraries / (std::string(library) + ".xjs"),
                  fs::copy_options::overwrite_existing);
  }
  std::ofstream(panel.root() / "Flash Storage" / "QzProject" / "vals.csv", std::ios::binary) << " 12.5 ;x\r\n7;8\r\n";
  qztest::Child runtime;
  platform::WindowId window = platform::kNoWindow;
  ASSERT_NO_FATAL_FAILURE(hmi::runtime_process_testing::StartHiddenRuntime(panel.root(), panel.root() / "dialogs.log",
                                                                           &runtime, &window));
  std::optional<double> done;
  EXPECT_TRUE(qztest::waitUntil([&] { return (done = Read("LogDone")) == 1.0; }, 15s)) << done.value_or(-99);
  const struct {
    const char* tag;
    double value;
  } expected[] = {{"SpcDone", 1}, {"SpcCount", 3}, {"SpcMean", 3}, {"SpcVar", 1}, {"SpcBad", -1},
                  {"CsvHandle", 1}, {"CsvLines", 2}, {"CsvValue", 12.5}, {"CsvDone", 1}, {"LogHandle", 0},
                  {"LbCount", -1}, {"LbEmpty", 0}, {"LbData", -1}};
  for (const auto& e : expected) EXPECT_EQ(Read(e.tag), e.value) << e.tag;
  EXPECT_GT(Read("SpcId").value_or(-1), 0);
  EXPECT_EQ(qztest::readFile(panel.root() / "run.log"), "2.5");
  EXPECT_TRUE(hmi::runtime_process_testing::CloseRuntime(runtime, window)) << "Runtime did not end";
  if (HasFailure()) std::printf("%s", qztest::readFile(panel.root() / "dialogs.log").c_str());
}

}  // namespace small_script_libraries_runtime_e2e_test
