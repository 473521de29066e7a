// The retentive store end to end on the demo project with the store on (tools/projgen demo-project
// --retentive), with the real programs: qzControl on the demo controller and Runtime hidden with its
// periodic snapshots. web_points (the web extensions' point services) writes the retentive set-point
// Set_Point (0 in the tag file) to 111; Runtime is killed with SIGKILL and started again; it reads 111 back, the generator's own
// reader finds it in RETAIN.DAT, and the snapshots' value display shows it: three runs of ink across the
// middle of the display for "111", two for the "0" before the write.
#include "hmi/panels/demo_panel_e2e_testing.h"

namespace demo_panel_e2e {
namespace {

constexpr char kSetPointTag[] = "Set_Point";

class DemoRetentive : public DemoPanel {
 protected:
  void SetUp() override {
    DemoPanel::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GE(layout_.areas.count("set_point"), 1u);
  }
  void Start(const fs::path& shots) {
    StartRuntime({"^demo"}, {"QZ_START_HIDDEN=1", "QZ_SCREEN_SNAPSHOTS=" + shots.string(), "QZ_SCREEN_SNAPSHOT_MS=250"});
  }
  // The set-point's value as the web extensions read it.
  std::string ReadSetPoint() const { return WebRead(Root(), kSetPointTag); }
  // Waits for a snapshot that shows the panel with `runs` runs of ink across the set-point's display.
  ::testing::AssertionResult ShowsSetPoint(const fs::path& shots, int runs, const std::string& after = {}) {
    int last = -1;
    std::string lastName;
    const bool seen = qztest::waitUntil(
        [&] {
          std::string name;
          std::optional<Picture> p = NewestSnapshot(shots, &name);
          if (!p || name <= after || !ShowsThePanel(*p)) return false;
          last = InkRunsAcrossTheMiddle(*p, layout_.areas.at("set_point"), layout_.background);
          lastName = name;
          if (last != runs) return false;
          std::string error;
          EXPECT_TRUE(SavePng(*p, Root() / ("set-point-" + std::to_string(runs) + ".png"), &error)) << error;
          shown_ = name;
          return true;
        },
        30s);
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the set-point's display shows " << last << " runs of ink in " << lastName
                                         << ", not " << runs;
  }
  std::string shown_;
};

TEST_F(DemoRetentive, TheSetPointWrittenByAPeerSurvivesAKillAndShowsAgain) {
  const fs::path shots = Root() / "shots";
  Start(shots);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(ReadSetPoint(), "0");
  ASSERT_TRUE(ShowsSetPoint(shots, 2));  // "0"
  EXPECT_TRUE(WebWrite(Root(), kSetPointTag, "111"));
  ASSERT_TRUE(qztest::waitUntil([&] { return ReadSetPoint() == "111"; }, 10s)) << ReadSetPoint();
  ASSERT_TRUE(ShowsSetPoint(shots, 3, shown_));  // "111"

  runtime_->kill(SIGKILL);
  ASSERT_TRUE(runtime_->wait(10s).has_value());
  runtime_.reset();
  // The generator's own reader of the store's files, wherever the panel's storage folder put them.
  fs::path store;
  for (const auto& entry : fs::recursive_directory_iterator(Root())) {
    if (entry.path().filename() == "RETAIN.DAT") store = entry.path().parent_path();
  }
  ASSERT_FALSE(store.empty()) << "no RETAIN.DAT below " << Root();
  const qztest::ProgramRun dump = qztest::runProgram(
      qztest::findProgram("python3").string(),
      {"-B", (qztest::sourceDir() / "tools" / "projgen" / "gen_project.py").string(), "retain-dump",
       store.string()});
  EXPECT_EQ(dump.code, 0) << dump.err;
  const size_t entry = dump.out.find("SET_POINT slot=");
  ASSERT_NE(entry, std::string::npos) << dump.out;
  EXPECT_EQ(dump.out.substr(dump.out.find(' ', entry + 15), 11), " value=111\n") << dump.out;

  const fs::path again = Root() / "shots-again";
  Start(again);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(ReadSetPoint(), "111");
  EXPECT_TRUE(ShowsSetPoint(again, 3));
}

}  // namespace
}  // namespace demo_panel_e2e
