// Run-mode rung edits end to end: the real qzControl scans a generated program while ipcq sends each edit
// through the panel's local channel, and ipcq reads (and watches through a notify list) what the scans
// do afterwards. The program (control/logic/compiler/testdata/rung_edits.json):
//   1 (first scan) Init := 7      2 Start: Count += 1      3 Copy := Count      4 Quot := Count / Divisor
//   5 rising In: Rises += 1       6 End                    7 (after the end) Tail := 1
// The edit blocks are the generator's hex files beside the run file.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/controller/testing/qzcontrol_panel.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RungEditsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(panel_.PlaceRunFile(files_ / "qzControl.run"));
    panel_.PlaceStartUpMarker();
    panel_.Start();
    ASSERT_TRUE(panel_.WaitServing("local", "Count", 30s)) << panel_.Log();
    ASSERT_TRUE(WaitFor("Count", [](int64_t v) { return v > 2; }, 10s)) << panel_.Log();
  }
  void TearDown() override {
    EXPECT_EQ(panel_.Stop(), 0);
    EXPECT_TRUE(panel_.CleanLog());
  }

  // The status that ipcq printed for an edit ("edit KIND: status N"); -1 when it printed none.
  int Edit(std::vector<std::string> args) const {
    args.insert(args.begin(), "edit");
    const qztest::ProgramRun run = panel_.Ipcq("local", args);
    const size_t at = run.out.find(": status ");
    return at == std::string::npos ? -1 : std::stoi(run.out.substr(at + 9));
  }
  std::string Block(const std::string& name) const { return "@" + (files_ / (name + ".hex")).string(); }
  int64_t Int(const std::string& name) const {
    const std::optional<std::string> v = panel_.Read("local", name);
    return v ? std::stoll(*v) : INT64_MIN;
  }
  int64_t Edits() const { return Int("#EditCount") & 0xFFFF; }
  bool Write(const std::string& name, const std::string& value) const {
    return panel_.Ipcq("local", {"write", name + "=" + value}).code == 0;
  }
  bool WaitFor(const std::string& name, const std::function<bool(int64_t)>& holds,
               std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
      if (holds(Int(name))) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  // The values a notify list of ipcq reports for the variable, `count` reports.
  std::vector<int64_t> Watched(const std::string& name, int count) const {
    const qztest::ProgramRun run =
        panel_.Ipcq("local", {"watch", "--period", "30", "--count", std::to_string(count), name});
    std::vector<int64_t> values;
    std::istringstream lines(run.out);
    std::string line;
    const std::string head = name + " = ";
    while (std::getline(lines, line)) {
      if (line.rfind(head, 0) == 0) values.push_back(std::stoll(line.substr(head.size())));
    }
    return values;
  }
  // Makes the division fault and answers the #FaultRung it reports.
  int64_t FaultRung() const {
    if (!Write("Divisor", "0")) return -1;
    std::this_thread::sleep_for(100ms);
    const int64_t faults = Int("#FaultCode");
    const int64_t rung = Int("#FaultRung");
    Write("Divisor", "1");
    return faults != 0 ? rung : -2;
  }

  qztest::QzControlPanel panel_;
  fs::path files_ = QZ_RUNG_EDIT_FILES_DIR;
};

TEST_F(RungEditsEndToEnd, EachEditActsFromTheNextScan) {
  const int64_t edits = Edits();

  // Insert before the last rung (7, after the End rung): it stays outside what the scan runs.
  ASSERT_EQ(Edit({"insert", Block("insert_before_last")}), 0) << panel_.Log();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Int("Mark"), 0);

  // Replace rung 3: the move goes to Copy2 from the next scan on, as a notify list shows.
  ASSERT_EQ(Edit({"replace", Block("replace_copy")}), 0) << panel_.Log();
  EXPECT_EQ(Edits(), edits + 2);
  // The watch's first value may be read before the next scan has run the new rung: the values rise.
  const std::vector<int64_t> copies = Watched("Copy2", 3);
  ASSERT_GE(copies.size(), 2u);
  EXPECT_GT(copies.back(), copies.front());
  const int64_t copy = Int("Copy");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Int("Copy"), copy);

  // Insert before the End rung (6) and at position 1; later numbers shift, as #FaultRung reports.
  EXPECT_EQ(FaultRung(), 4);
  ASSERT_EQ(Edit({"insert", Block("insert_before_end")}), 0);
  EXPECT_TRUE(WaitFor("Added", [](int64_t v) { return v > 2; }, 5s));
  ASSERT_EQ(Edit({"insert", Block("insert_first")}), 0);
  EXPECT_EQ(FaultRung(), 5);
  EXPECT_EQ(Int("Mark"), 0);  // a rung before the Start rung runs on a first scan only
  ASSERT_EQ(Edit({"delete", "1"}), 0);
  EXPECT_EQ(FaultRung(), 4);
  EXPECT_EQ(Edits(), edits + 5);

  // Replace the edge rung (5): the edge memory stays, the new logic counts by 10.
  ASSERT_TRUE(Write("In", "1"));
  ASSERT_TRUE(WaitFor("Rises", [](int64_t v) { return v == 1; }, 5s));
  ASSERT_EQ(Edit({"replace", Block("replace_edge")}), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Int("Rises"), 1);
  ASSERT_TRUE(Write("In", "0"));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(Write("In", "1"));
  EXPECT_TRUE(WaitFor("Rises", [](int64_t v) { return v == 11; }, 5s)) << Int("Rises");

  // A subroutine before the Added rung (6), a rung that calls it, a label: the program runs on.
  ASSERT_EQ(Edit({"subroutine", "6", Block("subroutine")}), 0);
  ASSERT_EQ(Edit({"insert", Block("insert_calls_sub")}), 0);
  ASSERT_EQ(Edit({"label", "3", Block("label_three")}), 0);
  const int64_t count = Int("Count");
  EXPECT_TRUE(WaitFor("Count", [&](int64_t v) { return v > count + 3; }, 5s));
  EXPECT_EQ(FaultRung(), 6);  // 1 first, 2 Start, 3 Extra3, 4 call, 5 Copy2, 6 division
  EXPECT_EQ(Edits(), edits + 9);

  // Refused before the controller is asked: #EditCount stays.
  EXPECT_EQ(Edit({"delete", "40"}), 10);
  EXPECT_EQ(Edit({"delete", "2"}), 11);  // the Start rung holds its label
  EXPECT_EQ(Edits(), edits + 9);

  // The last rung (13, after the End rung) goes, then the one before it, which became the last; the
  // program ends at the End rung as before.
  ASSERT_EQ(Edit({"delete", "13"}), 0);
  EXPECT_EQ(Edit({"delete", "13"}), 10);
  ASSERT_EQ(Edit({"delete", "12"}), 0);
  const int64_t after = Int("Count");
  EXPECT_TRUE(WaitFor("Count", [&](int64_t v) { return v > after + 3; }, 5s));
  EXPECT_EQ(Edits(), edits + 11);
}

// While one client's edit waits for the controller (a long target scan), another client's edit is
// refused with 13.
TEST_F(RungEditsEndToEnd, SecondClientGets13WhileTheFirstWaits) {
  ASSERT_TRUE(Write("#TargetScan", "1500"));
  std::this_thread::sleep_for(1600ms);
  bool refused = false;
  for (int attempt = 0; attempt < 5 && !refused; ++attempt) {
    auto first = std::async(std::launch::async, [&] { return Edit({"replace", Block("replace_copy")}); });
    std::this_thread::sleep_for(200ms);
    const int second = Edit({"replace", Block("replace_edge")});
    const int firstStatus = first.get();
    EXPECT_EQ(firstStatus, 0);
    EXPECT_TRUE(second == 13 || second == 0) << second;
    refused = second == 13;
  }
  EXPECT_TRUE(refused);
  ASSERT_TRUE(Write("#TargetScan", "10"));
}

// Two clients edit over and over while the controller scans every millisecond.
TEST_F(RungEditsEndToEnd, TwoClientsEditWhileScanningFast) {
  ASSERT_TRUE(Write("#TargetScan", "1"));
  auto client = [&](const std::string& block, int rounds) {
    std::vector<int> statuses;
    for (int i = 0; i < rounds; ++i) statuses.push_back(Edit({"replace", Block(block)}));
    return statuses;
  };
  auto a = std::async(std::launch::async, client, "replace_copy", 25);
  auto b = std::async(std::launch::async, client, "replace_edge", 25);
  int done = 0;
  for (const std::vector<int>& statuses : {a.get(), b.get()}) {
    for (int s : statuses) {
      EXPECT_TRUE(s == 0 || s == 13) << s;
      done += s == 0 ? 1 : 0;
    }
  }
  EXPECT_GT(done, 0);
  const int64_t count = Int("Count");
  EXPECT_TRUE(WaitFor("Count", [&](int64_t v) { return v > count + 10; }, 5s));
  EXPECT_TRUE(WaitFor("Copy2", [&](int64_t v) { return v > count; }, 5s));
  EXPECT_EQ(Int("#FaultCode"), 0);
}

// The edit as a new user tries it, with the command-line tools only: a counting ladder described in JSON
// and built with the run-file generator, the replacement rung printed by its "block" command, qzControl
// scanning, ipcq sending the replacement and watching the count go on under the new logic.
TEST(RungEditDemo, ReplaceTheCountingRungAndWatchTheCount) {
  qztest::QzControlPanel panel;
  const fs::path work = panel.Root() / "demo-edit";
  fs::create_directories(work);
  {
    std::ofstream desc(work / "counting.json");
    desc << R"({"variables": [{"name": "#TargetScan", "init": 10}, {"name": "Count", "type": "DInt"}],
                "program": {"name": "Counting", "rungs": [
                  {"label": "Start", "ops": [["op", 56, "Count", {"k": 1}, "Count"]]}, {"label": "End"}]}})";
  }
  qztest::ProgramRun built =
      qztest::runProgram(QZ_PYTHON, {QZ_RUNFILE_GENERATOR, "build", (work / "counting.json").string(), work.string()}, 60s);
  ASSERT_EQ(built.code, 0) << built.out << built.err;
  qztest::ProgramRun block = qztest::runProgram(
      QZ_PYTHON,
      {QZ_RUNFILE_GENERATOR, "block", (work / "counting.json").string(), "rung",
       R"({"number": 1, "label": "Start", "ops": [["op", 56, "Count", {"k": 100}, "Count"]]})"},
      60s);
  ASSERT_EQ(block.code, 0) << block.err;
  {
    std::ofstream hex(work / "count-by-100.hex");
    hex << block.out;
  }
  ASSERT_TRUE(panel.PlaceRunFile(work / "qzControl.run"));
  panel.PlaceStartUpMarker();
  panel.Start();
  ASSERT_TRUE(panel.WaitServing("local", "Count", 30s)) << panel.Log();

  const qztest::ProgramRun edit = panel.Ipcq("local", {"edit", "replace", "@" + (work / "count-by-100.hex").string()});
  EXPECT_EQ(edit.code, 0) << edit.out << edit.err;
  EXPECT_NE(edit.out.find("edit replace: status 0"), std::string::npos) << edit.out;
  const qztest::ProgramRun watch = panel.Ipcq("local", {"watch", "--period", "50", "--count", "4", "Count"});
  std::vector<int64_t> counts;
  std::istringstream lines(watch.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Count = ", 0) == 0) counts.push_back(std::stoll(line.substr(8)));
  }
  ASSERT_GE(counts.size(), 3u) << watch.out << watch.err;
  for (size_t i = 1; i < counts.size(); ++i) {
    EXPECT_GT(counts[i], counts[i - 1]);
    EXPECT_EQ((counts[i] - counts[i - 1]) % 100, 0) << "the count goes on by 100 a scan";
  }
  EXPECT_EQ(panel.Stop(), 0);
  EXPECT_TRUE(panel.CleanLog());
}

}  // namespace
