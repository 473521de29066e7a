// The alarm road end to end on the demo project: qzControl runs the demo controller, Runtime runs the demo
// HMI project, whose calculated Tank_Level follows the controller's scan count and has a Hi alarm at 80. A
// second process holds the named events "AlarmTrapSNMPEvent" and "BackLightWakeUp" and writes down every
// time one of them is set; once Runtime's start-up has finished, the level passing 80 sets the trap and then
// wakes the back-light. The harness is shown able to fail: with the level's Hi limit moved to 101 in the
// project, no trap comes. The level's records also reach the day's alarm history file, which the flush
// (shortened to 2 s with the registry number) keeps well-formed across a kill -9 and a restart (xmllint); with
// the retentive store on, the alarm list goes to ALARMBUF.TXT when qzwin closes Runtime (the generator's
// reader decodes it) and comes back at the next start.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <algorithm>
#include <ctime>
#include <optional>
#include <regex>

#include "hmi/panels/demo_panel_e2e_testing.h"
#include "platform/kernel/kernel.h"
#include "platform/panel/panel_root.h"
#include "platform/registry/registry.h"

namespace demo_alarm_e2e {

using namespace std::chrono_literals;
using namespace demo_panel_e2e;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// args: the log file and the name of the event set once both events are held. Writes "trap MS" and
// "backlight MS" (the steady clock in milliseconds, which every process of the machine shares) per set.
QZ_CHILD_ROLE(alarmEventWaiter) {
  platform::Event trap = platform::Event::create("AlarmTrapSNMPEvent", false, false);
  platform::Event backLight = platform::Event::create("BackLightWakeUp", false, false);
  if (!trap.valid() || !backLight.valid()) return 3;
  std::ofstream log(args.at(0), std::ios::app);
  platform::Event::open(args.at(1)).set();
  platform::Waitable* both[] = {&trap, &backLight};
  for (;;) {
    const platform::WaitResult result = platform::waitAny(both, 1000);
    if (!result.isSignaled()) continue;
    log << (result.index() == 0 ? "trap " : "backlight ") << SteadyMs() << std::endl;
  }
}

struct Signal {
  std::string what;
  int64_t ms;
};

std::vector<Signal> ReadSignals(const fs::path& file) {
  std::vector<Signal> out;
  std::istringstream in(ReadAll(file));
  Signal s;
  while (in >> s.what >> s.ms) out.push_back(s);
  return out;
}

// A trap after `since`, and a back-light wake-up at or after it.
::testing::AssertionResult TrapThenBackLight(const std::vector<Signal>& signals, int64_t since) {
  for (size_t i = 0; i < signals.size(); ++i) {
    if (signals[i].what != "trap" || signals[i].ms < since) continue;
    for (size_t j = i + 1; j < signals.size(); ++j) {
      if (signals[j].what == "backlight") return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "a trap at " << signals[i].ms << " ms, no back-light after it";
  }
  std::string all;
  for (const Signal& s : signals) all += " " + s.what + "@" + std::to_string(s.ms);
  return ::testing::AssertionFailure() << "no trap after the start-up (at " << since << " ms); signals:" << all;
}

class DemoAlarm : public DemoPanel {
 protected:
  void SetUp() override {
    // One namespace of named objects for the controller, Runtime and the waiter.
    ::setenv("QZ_OBJECT_SCOPE", ("demoalarm" + std::to_string(::getpid())).c_str(), 1);
    DemoPanel::SetUp();
    log_ = Root() / "signals.log";
    platform::Event ready = platform::Event::create("AlarmWaiterReady", true, false);
    waiter_ = qztest::spawnRole("alarmEventWaiter", {log_.string(), "AlarmWaiterReady"});
    ASSERT_TRUE(ready.wait(20000).isSignaled()) << "the waiter does not hold the events";
  }
  void TearDown() override {
    DemoPanel::TearDown();
    waiter_.kill(SIGKILL);
    waiter_.wait(5s);
    ::unsetenv("QZ_OBJECT_SCOPE");
  }

  // Starts Runtime and waits for the end of its start-up (its start-up log); the time it was seen.
  int64_t StartAndWaitForTheStartup() {
    StartRuntime({}, {"QZ_START_HIDDEN=1"});
    const fs::path startupLog = Root() / "Flash Storage" / "RTStartupLog.txt";
    EXPECT_TRUE(qztest::waitUntil([&] { return fs::exists(startupLog); }, 30s)) << "no start-up log";
    return SteadyMs();
  }

  fs::path log_;
  qztest::Child waiter_;
};

TEST_F(DemoAlarm, LevelPassingEightySetsTheTrapAndWakesTheBackLight) {
  const int64_t started = StartAndWaitForTheStartup();
  EXPECT_TRUE(qztest::waitUntil([&] { return TrapThenBackLight(ReadSignals(log_), started); }, 60s));
  EXPECT_TRUE(TrapThenBackLight(ReadSignals(log_), started));
  for (const Signal& s : ReadSignals(log_)) std::printf("%s at %+lld ms\n", s.what.c_str(), static_cast<long long>(s.ms - started));
}

// The project's Tank_Level with its Hi limit at 101, which the level (0 .. 100) never passes: no trap is set.
TEST_F(DemoAlarm, WithTheHiLimitAboveTheLevelsRangeNoTrapComes) {
  const fs::path tags = Root() / "Flash Storage" / "DemoProject" / "Tags.txt";
  std::string text = ReadAll(tags);
  // The record's tokens, one a line: name, description, data type, kind, retentive, published, script object,
  // address, log group, log enabled, alarm group, alarm option, alarm flags (the Hi and history bits), value,
  // conversion, log deadband (the level is logged), alarm deadband, the limits LoLo, Lo, Hi, HiHi. Only the Hi
  // limit's token changes: 80 to 101.
  size_t at = text.find("\"Tank_Level\"\r\n");
  ASSERT_NE(at, std::string::npos) << "no Tank_Level in " << tags;
  auto token = [&](int n) {
    size_t p = at;
    for (int i = 0; i < n; ++i) p = text.find("\r\n", p) + 2;
    return p;
  };
  const size_t flags = token(12);
  ASSERT_EQ(text.substr(flags, text.find("\r\n", flags) - flags), std::to_string(0x004 | 0x200));
  const size_t hi = token(19);
  const size_t end = text.find("\r\n", hi);
  ASSERT_EQ(text.substr(hi, end - hi), "80") << "the level's Hi limit";
  text.replace(hi, end - hi, "101");
  {
    std::ofstream out(tags, std::ios::binary | std::ios::trunc);
    out << text;
  }
  const int64_t started = StartAndWaitForTheStartup();
  // A whole swing of the level after the start-up (400 scans: 0 -> 100 -> 0 from wherever it stood, so past
  // 80 on its way up), then the time Runtime takes to follow: with the Hi limit at 80 the trap would have come
  // by then (above it came within seconds of the start-up).
  auto scans = [&] { return std::atol(controller_.Read("local", "#ScanCount").value_or("-1").c_str()); };
  const long first = scans();
  ASSERT_GE(first, 0) << controller_.ControllerLog();
  EXPECT_TRUE(qztest::waitUntil([&] { return scans() >= first + 400; }, 60s)) << "the controller does not scan";
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(TrapThenBackLight(ReadSignals(log_), started));
}

// The records of Tank_Level in a history file's text: "1" for a raise (L="1"), "0" for a return.
std::string LevelRecords(const std::string& text) {
  static const std::regex record("<AlarmRecord [^\\n]* L=\"(-?[0-9]+)\"[^\\n]* N=\"Tank_Level\"");
  std::string out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), record); it != std::sregex_iterator(); ++it) {
    out += (*it)[1].str();
  }
  return out;
}

TEST_F(DemoAlarm, LevelRecordsReachTheDayHistoryFileThatSurvivesAKill) {
  ASSERT_EQ(fs::weakly_canonical(platform::panelRoot()), fs::weakly_canonical(Root()));
  {
    platform::RegKey key;
    ASSERT_EQ(key.create(platform::RegRoot::LocalMachine, u"Software\\qzVantorRuntime"), 0);
    ASSERT_EQ(key.setNumber(u"AlarmHistoryFlushSeconds", 2), 0);
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::snprintf(name, sizeof name, "Document_%04d%02d%02d_000000.ALM", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  const fs::path folder = Root() / "Flash Storage" / "qzVantorRuntime" / "Project" / "WebRoot" / "Alarms" / "Demo_Project";
  const fs::path file = folder / name;
  StartAndWaitForTheStartup();
  // A raise and the return after it.
  EXPECT_TRUE(qztest::waitUntil([&] { return LevelRecords(ReadAll(file)).find("10") != std::string::npos; }, 120s))
      << "records: " << LevelRecords(ReadAll(file));
  EXPECT_TRUE(fs::exists(folder / "AlarmLoggingSS.xsl"));
  runtime_->kill(SIGKILL);
  runtime_->wait(10s);
  runtime_.reset();
  StartAndWaitForTheStartup();
  const qztest::ProgramRun lint = qztest::runProgram(qztest::findProgram("xmllint").string(), {"--noout", file.string()});
  EXPECT_EQ(lint.code, 0) << lint.err;
  const std::string text = ReadAll(file);
  EXPECT_NE(LevelRecords(text).find("10"), std::string::npos) << LevelRecords(text);
  EXPECT_EQ(text.substr(text.size() - 12), "</AlarmFile>");
}

// The records of an ALARMBUF.TXT as the generator's independent reader decodes them, one line each.
std::vector<std::string> DecodeAlarmBuffer(const fs::path& file) {
  const qztest::ProgramRun run = qztest::runProgram(
      qztest::findProgram("python3").string(),
      {"-B", (qztest::sourceDir() / "tools" / "projgen" / "gen_project.py").string(), "alarm-buffer-dump", file.string()});
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

fs::path FindAlarmBuffer(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "ALARMBUF.TXT") return entry.path();
  }
  return {};
}

TEST_F(DemoAlarm, AlarmListSurvivesACloseAndARestartWithTheRetentiveStoreOn) {
  // App.txt, one item a line after the version: item 13 (retentive store) is the eleventh.
  const fs::path app = Root() / "Flash Storage" / "DemoProject" / "App.txt";
  std::string text = ReadAll(app);
  size_t at = 0;
  for (int i = 0; i < 11; ++i) at = text.find("\r\n", at) + 2;
  ASSERT_EQ(text.substr(at, 3), "0\r\n") << "the retentive item of " << app;
  text[at] = '1';
  {
    std::ofstream out(app, std::ios::binary | std::ios::trunc);
    out << text;
  }
  const auto closeRuntime = [&] {
    const qztest::ProgramRun run =
        qztest::runProgram(QZ_QZWIN, {"close", "Vantor Runtime", "--wparam", "20000"}, std::chrono::seconds(20));
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const std::optional<int> ended = runtime_->wait(30s);
    EXPECT_TRUE(ended.has_value()) << "Runtime does not end after the close";
    runtime_.reset();
  };
  StartAndWaitForTheStartup();
  // Let the level pass 80 and come back at least once.
  std::this_thread::sleep_for(8s);
  closeRuntime();
  const fs::path buffer = FindAlarmBuffer(Root());
  ASSERT_FALSE(buffer.empty()) << "no ALARMBUF.TXT below " << Root();
  const std::vector<std::string> first = DecodeAlarmBuffer(buffer);
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first.front(), "empty");
  EXPECT_NE(first.front().find("point=Tank_Level"), std::string::npos) << first.front();
  // The next run starts from the saved list: its records lead the list saved at its close.
  StartAndWaitForTheStartup();
  std::this_thread::sleep_for(2s);
  closeRuntime();
  const std::vector<std::string> second = DecodeAlarmBuffer(buffer);
  ASSERT_GE(second.size(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()));
}

}  // namespace demo_alarm_e2e

namespace demo_alarm_e2e {

// The panel's alarm display (alarm-state mode, group Tank) on Runtime's hidden snapshots: as the level
// passes 80 a row appears in class-0 colours (red text on yellow) below its title line, and after the
// level's return to normal the rows are gone again. The rules come from the generator's layout and its
// class-0 colours; the two snapshots are kept (alarm-row.png, alarm-gone.png in the test's root).
TEST_F(DemoAlarm, TheDisplayShowsTheLevelsAlarmRowWhileItIsActive) {
  const fs::path shots = Root() / "shots";
  StartRuntime({"^demo"}, {"QZ_START_HIDDEN=1", "QZ_SCREEN_SNAPSHOTS=" + shots.string(), "QZ_SCREEN_SNAPSHOT_MS=250"});
  ASSERT_FALSE(HasFatalFailure());
  const Area& display = layout_.areas.at("alarm_display");
  const Area rows{display.left + 1, display.top + 16, display.right - 1, display.bottom - 1};
  constexpr uint32_t kYellow = 0xFFFF00, kRed = 0xFF0000;
  auto showsRow = [&](const Picture& p) {
    return ColourPixels(p, rows, kYellow) > 200 && ColourPixels(p, rows, kRed) > 10;
  };
  std::optional<Picture> raised;
  std::string raisedName;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        std::string name;
        std::optional<Picture> p = NewestSnapshot(shots, &name);
        if (p && ShowsThePanel(*p) && showsRow(*p)) {
          raised = std::move(p);
          raisedName = name;
        }
        return raised.has_value();
      },
      60s))
      << "no snapshot shows the level's alarm row in the display";
  std::string error;
  EXPECT_TRUE(SavePng(*raised, Root() / "alarm-row.png", &error)) << error;
  std::optional<Picture> gone;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        std::string name;
        std::optional<Picture> p = NewestSnapshot(shots, &name);
        if (p && name > raisedName && ShowsThePanel(*p) && ColourPixels(*p, rows, kYellow) == 0) gone = std::move(p);
        return gone.has_value();
      },
      60s))
      << "the alarm row stays after " << raisedName;
  EXPECT_TRUE(SavePng(*gone, Root() / "alarm-gone.png", &error)) << error;
  // Outside the display the panel's still areas are unchanged by the row.
  EXPECT_EQ(DifferentPixels(*raised, *gone, layout_.areas.at("still_bottom_left")), 0);
  if (const char* keep = std::getenv("QZ_KEEP_ALARM_SHOTS")) {
    fs::copy_file(Root() / "alarm-row.png", fs::path(keep) / "alarm-row.png", fs::copy_options::overwrite_existing);
    fs::copy_file(Root() / "alarm-gone.png", fs::path(keep) / "alarm-gone.png", fs::copy_options::overwrite_existing);
  }
}

}  // namespace demo_alarm_e2e
