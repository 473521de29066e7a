// The SPC, CSV and log-file and list-box script libraries (Kestrune, Tavrin, Wembral) from the application's line script of the
// real Runtime program (testdata/make_frame_scripts_project.py --application --small-libraries), installed in
// its program folder's "ScriptFunctions" beside the main library; value_road_peer reads the tags the script
// stored from another process. Then the same calls from a line script and from a VBScript host script through
// "Vantor" (--twins, the script host on, each script with a list box of its own on the open panel Main): both
// sets of results read by value_road_peer, equal to each other and to the values worked out here (the SPC
// statistics by Python's statistics module over the same samples).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/app/morvane_e2e_testing.h"
#include "hmi/app/runtime_process_testing.h"
#include "hmi/app/script_host_testing.h"
#include "hmi/base/project_testing.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace small_script_libraries_runtime_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<double> Read(const std::string& tag) {
  return hmi::morvane_e2e_testing::ReadTag(QZ_VALUE_ROAD_PEER, tag);
}

// The three libraries in the program folder's "ScriptFunctions", as the panel's installation places them.
void InstallLibraries(const fs::path& root) {
  const fs::path libraries = root / "Flash Storage" / "qzVantorRuntime" / "Software" / "ScriptFunctions";
  for (const char* library : {"Kestrune", "Tavrin", "Wembral"}) {
    fs::copy_file(qztest::binDir() / (std::string(library) + ".so"), libraries / (std::string(library) + ".xjs"),
                  fs::copy_options::overwrite_existing);
  }
}

TEST(SmallScriptLibrariesInRuntime, TheLineScriptsResultsReachTheTags) {
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::CopyTestProject({"frame-scripts", "--application", "--small-libraries"}, panel.root()), "");
  InstallLibraries(panel.root());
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

// What Python prints for `code`, as numbers; empty when it did not run.
std::vector<double> Python(const std::string& code) {
  const qztest::ProgramRun run = qztest::runProgram(QZ_PYTHON, {"-c", code}, 20s);
  std::istringstream in(run.out);
  std::vector<double> values;
  for (double v; run.code == 0 && in >> v;) values.push_back(v);
  return values;
}

TEST(SmallScriptLibrariesInRuntime, LineAndHostScriptsMakingTheSameCallsAgree) {
  qztest::TempPanel panel;
  const fs::path& root = panel.root();
  ASSERT_EQ(hmi::testing::CopyTestProject({"frame-scripts", "--application", "--twins"}, root), "");
  InstallLibraries(root);
  ASSERT_EQ(hmi::script_host_testing::InstallScriptComponents(root), "");
  std::ofstream(root / "Flash Storage" / "QzProject" / "twins.csv", std::ios::binary) << "1.5;x;-3\r\n7;8;9.25\r\n";
  qztest::Child runtime;
  platform::WindowId window = platform::kNoWindow;
  ASSERT_NO_FATAL_FAILURE(
      hmi::runtime_process_testing::StartHiddenRuntime(root, root / "dialogs.log", &runtime, &window));
  // Panel Main (with the two list boxes) is open once its counting script runs; then both scripts start.
  EXPECT_TRUE(qztest::waitUntil([] { return Read("Count").value_or(0) >= 1; }, 20s)) << "panel Main is not open";
  EXPECT_TRUE(hmi::morvane_e2e_testing::WriteTag(QZ_VALUE_ROAD_PEER, "Go", 1));
  for (const char* done : {"LineDone", "HostDone"}) {
    EXPECT_TRUE(hmi::morvane_e2e_testing::TagBecomes(QZ_VALUE_ROAD_PEER, done, 1.0, 30s));
  }

  // The array of 5 keeps the last 5 of the samples 2.5, 7, 1, 4.25, 9, 3.5, 6 (TWIN_SAMPLES); the range
  // mean is over the groups of 2 from the oldest, the last one shorter.
  const std::vector<double> python = Python(
      "import statistics as s; v = [1, 4.25, 9, 3.5, 6]; g = [v[i:i + 2] for i in range(0, len(v), 2)]; "
      "print(len(v), s.mean(v), s.variance(v), s.stdev(v), s.median_low(v), min(v), max(v), max(v) - min(v), "
      "sum(v), s.mean(max(x) - min(x) for x in g), v[0])");
  ASSERT_EQ(python.size(), 11u) << "python did not answer";
  const char* const statistics[] = {"SpcSamples", "SpcMean", "SpcMin", "SpcMax", "SpcRange", "SpcSum",
                                    "SpcRangeMean", "SpcGetVal", "SpcVariance", "SpcStdDev", "SpcMedian"};
  const double pythonOf[] = {python[0], python[1], python[5], python[6], python[7], python[8],
                             python[9], python[10], python[2], python[3], python[4]};
  std::map<std::string, double> expected;
  for (size_t i = 0; i < std::size(statistics); ++i) expected[statistics[i]] = pythonOf[i];
  const std::map<std::string, double> results = {
      {"SpcAdded", 1}, {"SpcBad", -1}, {"SpcDeleted", 1}, {"CsvLines", 2}, {"CsvFields", 3}, {"CsvDone", 1},
      {"CsvTextDone", 1}, {"CsvMissing", 0}, {"CsvValue", 9.25}, {"CsvClosed", 1}, {"LogValue", 1},
      {"LogClosed", 1},
      // The box: the index of each new item, "fig" put between, "apple|red" found at 2 and selected (its
      // 9 characters copied), the first item's data 4294967295 read as -1, the count left by a deletion,
      // the 3 characters of "fig", and the emptied box.
      {"LbMissing", -1}, {"LbMissingEmpty", 0}, {"LbAddedPear", 0}, {"LbAddedApple", 1}, {"LbInserted", 1},
      {"LbCount", 3}, {"LbFound", 2}, {"LbSelected", 2}, {"LbCurSel", 2}, {"LbSelDone", 9}, {"LbDataSet", 0},
      {"LbData", -1}, {"LbDeleted", 2}, {"LbStringDone", 3}, {"LbCountAfter", 2}, {"LbEmptied", 0},
      {"LbCountEmpty", 0}};
  expected.insert(results.begin(), results.end());
  for (const auto& [name, value] : expected) {
    const std::optional<double> line = Read("Line" + name), host = Read("Host" + name);
    ASSERT_TRUE(line.has_value() && host.has_value()) << name;
    EXPECT_EQ(*line, *host) << name;
    EXPECT_NEAR(*line, value, 1e-9 * std::max(1.0, std::fabs(value))) << name;
  }
  // The handles are each script's own: an SPC id, a CSV document from 1 and a log slot from 0.
  for (const auto& [name, least] : std::map<std::string, double>{{"SpcId", 1}, {"Csv", 1}, {"Log", 0}}) {
    const std::optional<double> line = Read("Line" + name), host = Read("Host" + name);
    EXPECT_GE(line.value_or(-1), least) << name;
    EXPECT_GE(host.value_or(-1), least) << name;
  }
  for (const char* text : {"Text", "CsvText", "SelText", "ItemText"}) {
    EXPECT_EQ(hmi::morvane_e2e_testing::ReadText(QZ_VALUE_ROAD_PEER, std::string("Line") + text),
              hmi::morvane_e2e_testing::ReadText(QZ_VALUE_ROAD_PEER, std::string("Host") + text))
        << text;
  }
  EXPECT_EQ(hmi::morvane_e2e_testing::ReadText(QZ_VALUE_ROAD_PEER, "LineText"), "04.75");
  EXPECT_EQ(hmi::morvane_e2e_testing::ReadText(QZ_VALUE_ROAD_PEER, "LineCsvText"), "x");
  EXPECT_EQ(hmi::morvane_e2e_testing::ReadText(QZ_VALUE_ROAD_PEER, "LineSelText"), "apple|red");
  EXPECT_EQ(hmi::morvane_e2e_testing::ReadText(QZ_VALUE_ROAD_PEER, "LineItemText"), "fig");
  EXPECT_EQ(qztest::readFile(root / "line.log"), "4.750");
  EXPECT_EQ(qztest::readFile(root / "host.log"), qztest::readFile(root / "line.log"));
  EXPECT_TRUE(hmi::runtime_process_testing::CloseRuntime(runtime, window)) << "Runtime did not end";
  if (HasFailure()) std::printf("%s", qztest::readFile(root / "dialogs.log").c_str());
}

}  // namespace small_script_libraries_runtime_e2e_test
