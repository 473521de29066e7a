// The real Runtime logging the project of tools/projgen's datalog-project (a group logged every second and a
// counter counted up every second), killed with SIGKILL: every record that the Python reader of
// tools/datalog counted before the kill reads back unchanged after a restart, also when the kill left part
// of a record behind (13 stray bytes at the end of the day's data file), which the restart repairs; the
// reader then finds every chain, block and count sound. A harness case that must fail: a day file damaged
// in a way the reader sees is reported by it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/project_testing.h"
#include "platform/testing/test_support.h"

namespace datalog_runtime_e2e_test {

namespace fs = std::filesystem;
using namespace hmi::runtime_process_testing;

struct Record {
  int16_t series;
  int32_t time;
  float value;
  int16_t status;
  bool operator==(const Record&) const = default;
};

class DataLogRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hmi::testing::CopyTestProject({"datalog-project", "--periodic-index", "0", "--counter-script"},
                                            panel_.root()),
              "");
    history_ = panel_.root() / "qzVantorRuntime" / "Project" / "WebRoot" / "History" / "Skeleton Project";
  }
  // The Python reader's record count of the history folder; -1 when it fails.
  int Count() {
    const qztest::ProgramRun run = Reader({"count", history_.string()});
    return run.code == 0 ? std::stoi(run.out) : -1;
  }
  qztest::ProgramRun Reader(const std::vector<std::string>& args) {
    std::vector<std::string> all = {(qztest::sourceDir() / "tools" / "datalog" / "datalog.py").string()};
    all.insert(all.end(), args.begin(), args.end());
    return qztest::runProgram(qztest::findProgram("python3").string(), all, std::chrono::seconds(60),
                              {"PYTHONDONTWRITEBYTECODE=1"});
  }
  fs::path DayFile() {
    for (const auto& entry : fs::directory_iterator(history_)) {
      if (entry.path().extension() == ".DAT") return entry.path();
    }
    return {};
  }
  // The first `count` records of the day's data file, read here byte by byte.
  std::vector<Record> Records(int count) {
    std::ifstream in(DayFile(), std::ios::binary);
    std::vector<Record> out;
    in.seekg(6);
    for (int i = 0; i < count; ++i) {
      char bytes[20];
      if (!in.read(bytes, 20)) break;
      Record r{};
      std::memcpy(&r.series, bytes, 2);
      std::memcpy(&r.time, bytes + 2, 4);
      std::memcpy(&r.value, bytes + 6, 4);
      std::memcpy(&r.status, bytes + 10, 2);
      out.push_back(r);
    }
    return out;
  }
  void StartRuntime() { ASSERT_NO_FATAL_FAILURE(StartHiddenRuntime(panel_.root(), panel_.root() / "dialogs.log", &runtime_, &window_)); }

  qztest::TempPanel panel_;
  fs::path history_;
  qztest::Child runtime_;
  platform::WindowId window_ = platform::kNoWindow;
};

TEST_F(DataLogRuntimeTest, RecordsFlushedBeforeAKillReadBackAfterTheRestartWhichRepairsTheDay) {
  ASSERT_NO_FATAL_FAILURE(StartRuntime());
  // The start's snapshot, then Flow and Counter every second.
  ASSERT_TRUE(qztest::waitUntil([&] { return Count() >= 8; }, std::chrono::seconds(30))) << Count();
  const int counted = Count();
  ASSERT_GE(counted, 8);
  runtime_.kill(9);
  runtime_.wait(std::chrono::seconds(10));
  const std::vector<Record> before = Records(counted);
  ASSERT_EQ(before.size(), static_cast<size_t>(counted));
  EXPECT_GE(Count(), counted);
  // The counter's values rise: the script ran and each second's value was logged.
  std::vector<float> counter;
  for (const Record& r : before) {
    if (r.series == 0) counter.push_back(r.value);  // Counter sorts first among the logged tags
  }
  ASSERT_GE(counter.size(), 2u);
  EXPECT_GT(counter.back(), counter.front());

  // A kill in the middle of an append leaves part of a record behind.
  {
    std::ofstream out(DayFile(), std::ios::binary | std::ios::app);
    out.write("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D", 13);
  }
  const qztest::ProgramRun damaged = Reader({"dump", history_.string()});
  EXPECT_NE(damaged.code, 0) << "the reader must see the stray bytes:\n" << damaged.out;

  ASSERT_NO_FATAL_FAILURE(StartRuntime());
  const int afterKill = Count();
  ASSERT_TRUE(qztest::waitUntil([&] { return Count() >= afterKill + 4; }, std::chrono::seconds(30)));
  EXPECT_TRUE(CloseRuntime(runtime_, window_));
  // Every record counted before the kill is there unchanged, and the whole folder is sound.
  EXPECT_EQ(Records(counted), before);
  const qztest::ProgramRun dump = Reader({"dump", history_.string()});
  EXPECT_EQ(dump.code, 0) << dump.out << dump.err;
  // The close wrote the end record of each logged tag.
  const std::vector<Record> all = Records(Count());
  int ends = 0;
  for (size_t i = static_cast<size_t>(counted); i < all.size(); ++i) ends += all[i].status == 1 ? 1 : 0;
  EXPECT_GE(ends, 2);
}

}  // namespace datalog_runtime_e2e_test
