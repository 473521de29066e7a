// qzControl end to end: the real program, started as a process on a panel root of its own, runs a
// generated project (the run file generator's "controller" preset) with the trace driver.
//
// Each panel gets its own copy of the program in "<root>/Software" with the trace driver in
// "<root>/Software/drivers", so that the run file is the one on the panel's storage card
// ("<root>/Storage Card HPC/qzControl/Project/qzControl.run") and not a project beside the build's
// programs. What the controller did is read from three places: the trace driver's file
// "<root>/driver_trace.txt" (a line per driver call with #ScanCount, #FaultCode, #Status and
// #SramStatus; "Sample" lines of the driver's own thread show the state while no driver is called),
// the event log that qzControl writes to standard error, and the battery-backed SRAM file.
//
// Everything waits with a time-out; timing is judged on medians and rates, never on one scan.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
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

constexpr uint32_t kRunningBit = 0x10000;
constexpr uint32_t kMajorFaultBits = 0x101;
constexpr uint32_t kLoadErrorBits = 0x1010;

// One line of the trace.
struct TraceLine {
  uint64_t us = 0;
  std::string call;        // ReadIO, WriteIO, Sample, ..., or DUMP / SCRIPT / SET / COMMAND / ERROR
  int64_t scan = -1, fault = -1, sram = -1;
  uint32_t status = 0;
  std::map<std::string, std::string> values;  // watched variables; for DUMP: name -> value, "forced"
  std::string text;
};

// The lines of one run of the controller: from a ClearRegistry (a load) to the next.
using RunTrace = std::vector<TraceLine>;

std::vector<RunTrace> ParseTrace(const std::string& written) {
  std::vector<RunTrace> runs;
  // The driver may be writing its last line while the file is read: only whole lines count.
  const std::string text = written.substr(0, written.rfind('\n') + 1);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    TraceLine t;
    t.text = line;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "DUMP" || first == "SCRIPT" || first == "SET" || first == "COMMAND" || first == "ERROR") {
      t.call = first;
      if (first == "DUMP") {
        // DUMP <name> <value, a String's in quotes with its spaces> forced=<0|1>
        std::string name;
        words >> name;
        const size_t valueAt = line.find(' ', 5) + 1;
        const size_t forcedAt = line.rfind(" forced=");
        t.values["name"] = name;
        t.values["value"] = forcedAt != std::string::npos && valueAt > 0 && forcedAt > valueAt
                                ? line.substr(valueAt, forcedAt - valueAt)
                                : "";
        t.values["forced"] = forcedAt != std::string::npos && line.substr(forcedAt) == " forced=1" ? "1" : "0";
      }
    } else {
      if (first.empty() || !std::isdigit(static_cast<unsigned char>(first[0]))) continue;
      t.us = std::stoull(first);
      words >> t.call;
      std::string item;
      while (words >> item) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        const bool known = value != "?";
        if (key == "scan" && known) t.scan = std::stoll(value);
        else if (key == "fault" && known) t.fault = std::stoll(value);
        else if (key == "sram" && known) t.sram = std::stoll(value);
        else if (key == "status" && known) t.status = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
        else t.values[key] = value;
      }
    }
    if (t.call == "ClearRegistry" || runs.empty()) runs.emplace_back();
    runs.back().push_back(std::move(t));
  }
  return runs;
}

std::vector<TraceLine> Calls(const RunTrace& run, const std::string& call) {
  std::vector<TraceLine> out;
  for (const TraceLine& t : run) {
    if (t.call == call) out.push_back(t);
  }
  return out;
}

// name -> {value, forced} of a run's DUMP lines.
std::map<std::string, std::pair<std::string, std::string>> Dumps(const RunTrace& run) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const TraceLine& t : run) {
    if (t.call == "DUMP" && t.values.at("name") != "end") {
      out[t.values.at("name")] = {t.values.at("value"), t.values.at("forced")};
    }
  }
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// qzControl with the trace driver installed in "Software/drivers" and a run file on its storage card.
// No IPC library is installed beside the program, and nothing would listen on the host's addresses.
class Panel : public qztest::QzControlPanel {
 public:
  Panel() : QzControlPanel(Options{.ipcLibrary = false, .drivers = {"qzdrv_trace.so"}}) {}

  fs::path TraceFile() const { return Root() / "driver_trace.txt"; }
  fs::path SramFile() const { return Root() / "SRAM.bin"; }

  // Writes the controller preset with these generator options; false when the generator failed.
  ::testing::AssertionResult WriteProject(const std::vector<std::string>& options) {
    std::vector<std::string> args = {QZ_RUNFILE_GENERATOR, "preset", "controller", ProjectFolder().string()};
    args.insert(args.end(), options.begin(), options.end());
    const qztest::ProgramRun run = qztest::runProgram(QZ_PYTHON, args, 60s);
    if (run.code != 0) return ::testing::AssertionFailure() << "generator: " << run.out << run.err;
    return ::testing::AssertionSuccess();
  }

  std::vector<RunTrace> Trace() const { return ParseTrace(qztest::readFile(TraceFile())); }

  // Waits until the last run of the trace satisfies `condition`.
  bool WaitForLastRun(const std::function<bool(const RunTrace&)>& condition, std::chrono::milliseconds timeout) const {
    return qztest::waitUntil(
        [&] {
          const std::vector<RunTrace> runs = Trace();
          return !runs.empty() && condition(runs.back());
        },
        timeout);
  }
  // Waits until run `index` (0 the first since the trace began) satisfies `condition`.
  bool WaitForRun(size_t index, const std::function<bool(const RunTrace&)>& condition,
                  std::chrono::milliseconds timeout) const {
    return qztest::waitUntil(
        [&] {
          const std::vector<RunTrace> runs = Trace();
          return runs.size() > index && condition(runs[index]);
        },
        timeout);
  }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return qztest::waitUntil([&] { return Log().find(text) != std::string::npos; }, timeout);
  }
};

int64_t LastScan(const RunTrace& run) {
  int64_t scan = -1;
  for (const TraceLine& t : run) {
    if (t.call == "ReadIO") scan = std::max(scan, t.scan);
  }
  return scan;
}

bool HasCall(const RunTrace& run, const std::string& call) {
  return std::any_of(run.begin(), run.end(), [&](const TraceLine& t) { return t.call == call; });
}

// ---- Running, the scan rate, the driver calls and the stop command ---------------------------------------

TEST(QzControlEndToEnd, RunsTheProgramAndStandsInStoppedAfterAStopCommand) {
  Panel panel;
  constexpr int kStopAt = 150;
  ASSERT_TRUE(panel.WriteProject({"--trace", "loadcommand 2", "--trace", "stop " + std::to_string(kStopAt),
                                  "--trace", "watch Count Copy", "--trace", "sample 50"}));
  panel.Start();

  ASSERT_TRUE(panel.WaitForLastRun([](const RunTrace& r) { return HasCall(r, "StopScan"); }, 30s))
      << "the controller runs and stops; log:\n" << panel.Log() << "\ntrace:\n" << qztest::readFile(panel.TraceFile());
  // Standing in Stopped: no more scans while the driver's sampler goes on.
  std::this_thread::sleep_for(500ms);
  const RunTrace run = panel.Trace().back();

  // The event log on standard error: one line per entry, "<date and time> | <kind> | <message>".
  {
    std::istringstream log(panel.Log());
    std::string line;
    int entries = 0;
    while (std::getline(log, line)) {
      ++entries;
      const size_t first = line.find(" | "), second = line.find(" | ", first + 3);
      EXPECT_TRUE(first != std::string::npos && second != std::string::npos) << line;
    }
    EXPECT_GE(entries, 4);
  }
  EXPECT_NE(panel.Log().find("| Controller: Log Information | Logic program loaded."), std::string::npos)
      << panel.Log();
  EXPECT_NE(panel.Log().find("Controller has started executing logic"), std::string::npos);
  EXPECT_TRUE(panel.WaitForLog("Logic program solver stopped.", 5s)) << panel.Log();

  // The driver's calls: Initialize and StartScan once, then ReadIO and WriteIO alternating, one pair
  // per scan with #ScanCount 0, 1, 2, ..., then StopScan.
  std::vector<TraceLine> io;
  for (const TraceLine& t : run) {
    if (t.call == "Initialize" || t.call == "StartScan" || t.call == "ReadIO" || t.call == "WriteIO" ||
        t.call == "StopScan") {
      io.push_back(t);
    }
  }
  ASSERT_GE(io.size(), 4u);
  EXPECT_EQ(io[0].call, "Initialize");
  EXPECT_EQ(io[1].call, "StartScan");
  EXPECT_EQ(io.back().call, "StopScan");
  int64_t expectedScan = 0;
  size_t orderFaults = 0;
  for (size_t i = 2; i + 1 < io.size(); i += 2) {
    if (io[i].call != "ReadIO" || io[i + 1].call != "WriteIO" || io[i].scan != expectedScan ||
        io[i + 1].scan != expectedScan) {
      ++orderFaults;
      ADD_FAILURE() << "scan " << expectedScan << ": " << io[i].text << " / " << io[i + 1].text;
      if (orderFaults > 5) break;
    }
    ++expectedScan;
  }
  const std::vector<TraceLine> reads = Calls(run, "ReadIO");
  // The stop command comes from the ReadIO of scan kStopAt and takes effect at the end of that pass.
  EXPECT_GE(LastScan(run), kStopAt);
  EXPECT_LE(LastScan(run), kStopAt + 2);

  ASSERT_GE(reads.size(), 100u);
  // The ladder counts each scan into Count and moves it into Copy: what the outputs see at a scan's
  // WriteIO is one more than what its ReadIO saw, and Copy follows Count.
  const std::vector<TraceLine> writes = Calls(run, "WriteIO");
  size_t counted = 0, moved = 0, compared = 0;
  for (size_t i = 0; i < reads.size() && i < writes.size(); ++i) {
    if (!reads[i].values.count("Count") || !writes[i].values.count("Count")) continue;
    ++compared;
    if (std::stoll(writes[i].values.at("Count")) == std::stoll(reads[i].values.at("Count")) + 1) ++counted;
    if (writes[i].values.at("Copy") == writes[i].values.at("Count")) ++moved;
  }
  EXPECT_GT(compared, 100u);
  EXPECT_EQ(counted, compared) << "scans whose logic counted";
  EXPECT_EQ(moved, compared) << "scans whose logic moved the count";

  // Stopped: the samples after StopScan show no running bit, no fault, and #ScanCount stands still.
  const auto stop = std::find_if(run.begin(), run.end(), [](const TraceLine& t) { return t.call == "StopScan"; });
  std::vector<TraceLine> after;
  for (auto it = stop; it != run.end(); ++it) {
    if (it->call == "Sample") after.push_back(*it);
  }
  ASSERT_GE(after.size(), 4u) << "the sampler runs on after the stop";
  const TraceLine& last = after.back();
  EXPECT_EQ(last.status & (kRunningBit | kMajorFaultBits), 0u) << last.text;
  EXPECT_EQ(last.fault, 0) << last.text;
  EXPECT_EQ(after[1].scan, last.scan) << "no scans while stopped";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Calls(panel.Trace().back(), "ReadIO").size(), reads.size()) << "no driver calls while stopped";

  EXPECT_EQ(panel.Stop(), std::optional<int>(0)) << "a termination request ends a stopped controller";
}

// #ScanCount grows at the target scan rate of 10 ms.
TEST(QzControlEndToEnd, ScanCountGrowsAtTheTargetScanRate) {
  Panel panel;
  ASSERT_TRUE(panel.WriteProject({"--trace", "loadcommand 2", "--trace", "stop 300"}));
  panel.Start();
  ASSERT_TRUE(panel.WaitForLastRun([](const RunTrace& r) { return HasCall(r, "StopScan"); }, 30s)) << panel.Log();
  const std::vector<TraceLine> reads = Calls(panel.Trace().back(), "ReadIO");
  // The rate: the median time between scans (within 5 % of the target of 10 ms) and the mean rate
  // over the run (stalls of the host only make it slower).
  ASSERT_GE(reads.size(), 300u);
  std::vector<double> gaps;
  for (size_t i = 1; i < reads.size(); ++i) gaps.push_back(static_cast<double>(reads[i].us - reads[i - 1].us) / 1000.0);
  const double median = Median(gaps);
  const double rate = static_cast<double>(reads.size() - 1) * 1e6 / static_cast<double>(reads.back().us - reads.front().us);
  EXPECT_GT(median, 9.5) << "median scan period in ms";
  EXPECT_LT(median, 10.5) << "median scan period in ms";
  EXPECT_GT(rate, 90.0) << "scans per second";
  EXPECT_LT(rate, 105.0) << "scans per second";

  EXPECT_EQ(panel.Stop(), std::optional<int>(0));
}

// ---- Loads that must fail -----------------------------------------------------------------------------

struct LoadFailure {
  const char* name;
  std::vector<std::string> options;   // generator options beyond the script
  bool marker;                        // a download marker on the storage card
  const char* logText;                // what the event log must show
  bool driverLoaded;                  // the failure comes after the drivers were loaded
};

void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }

class QzControlLoadFailure : public ::testing::TestWithParam<LoadFailure> {};

// The harness's own check: a project that must not run is seen not to run. A start request in the
// run file (loadcommand 2) does not start a program that failed to load.
TEST_P(QzControlLoadFailure, EndsInLoadErrorWithItsEntryAndNeverScans) {
  const LoadFailure& c = GetParam();
  Panel panel;
  std::vector<std::string> options = {"--trace", "loadcommand 2", "--trace", "sample 50"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  ASSERT_TRUE(panel.WriteProject(options));
  if (c.marker) std::ofstream(panel.Root() / "Storage Card HPC" / "DLFailed.txt") << "";
  panel.Start();

  EXPECT_TRUE(panel.WaitForLog(c.logText, 20s)) << panel.Log();
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(panel.Log().find("Controller has started executing logic"), std::string::npos) << panel.Log();
  EXPECT_EQ(panel.Wait(0ms), std::nullopt) << "the controller waits in LoadError";
  const std::vector<RunTrace> runs = panel.Trace();
  if (c.driverLoaded) {
    ASSERT_FALSE(runs.empty());
    EXPECT_FALSE(HasCall(runs.back(), "ReadIO"));
    EXPECT_FALSE(HasCall(runs.back(), "Initialize"));
    const std::vector<TraceLine> samples = Calls(runs.back(), "Sample");
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.back().status & kLoadErrorBits, kLoadErrorBits) << samples.back().text;
  } else {
    EXPECT_TRUE(runs.empty() || !HasCall(runs.back(), "ReadIO"));
  }
  EXPECT_EQ(panel.Stop(), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QzControlLoadFailure,
    ::testing::Values(
        LoadFailure{"DownloadMarker", {}, true, "Re-download desired project from Weftline", true},
        LoadFailure{"DriverMissing", {"--driver", "qzdrv_absent.dll"}, false, "File Parse Error", false}),
    [](const ::testing::TestParamInfo<LoadFailure>& info) { return std::string(info.param.name); });

// ---- The scan watchdog -----------------------------------------------------------------------------------

TEST(QzControlEndToEnd, ADriverThatSleepsPastTheWatchdogTimeTripsIt) {
  Panel panel;
  ASSERT_TRUE(panel.WriteProject({"--trace", "loadcommand 2", "--trace", "sleep 20 600", "--trace", "sample 50",
                                  "--init", "#WatchdogTime=100"}));
  panel.Start();

  ASSERT_TRUE(panel.WaitForLog("Scan time has exceeded watchdog time", 30s))
      << panel.Log() << "\n" << qztest::readFile(panel.TraceFile());
  ASSERT_TRUE(panel.WaitForLastRun(
      [](const RunTrace& r) {
        const std::vector<TraceLine> s = Calls(r, "Sample");
        return !s.empty() && s.back().fault == 7 && (s.back().status & kMajorFaultBits) == kMajorFaultBits;
      },
      10s))
      << "#FaultCode 7 and MajorFault\n" << qztest::readFile(panel.TraceFile());
  const RunTrace run = panel.Trace().back();
  const int64_t scans = LastScan(run);
  EXPECT_GE(scans, 20);
  EXPECT_LE(scans, 22) << "the watchdog trips at the first long scan";
  EXPECT_TRUE(HasCall(run, "StopScan"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(LastScan(panel.Trace().back()), scans) << "no scans in MajorFault";
  EXPECT_EQ((panel.Trace().back().back().status & kRunningBit), 0u);
  EXPECT_EQ(panel.Stop(), std::optional<int>(0));
}

// ---- Retained values across runs ------------------------------------------------------------------------

// The script of the retentive runs: at scan 5 the driver changes retained variables (and one that is
// not retained); each run dumps them at its first ReadIO, before the change.
const std::vector<std::string> kRetentiveScript = {
    "--trace", "sample 20",
    "--trace", "watch Count",
    "--trace", "set 5 Flag1 1",
    "--trace", "set 5 Flag3 0",
    "--trace", "set 5 Setpoint 4711",
    "--trace", "set 5 Label kept over",
    "--trace", "set 5 Hold[0] 1234",
    "--trace", "set 5 Scratch 99",
    "--trace", "dump Flag1 Flag2 Flag3 Held Setpoint Label Hold[0]",
    "--trace", "dump Scratch Count",
};

// Starts the first run (with the start-up marker: retained values cleared, started at once), waits
// until the changes are made and saved for some scans, and kills it as a power cut does.
::testing::AssertionResult FirstRetentiveRun(Panel& panel, int64_t* lastCount) {
  panel.PlaceStartUpMarker();
  panel.Start();
  const bool ran = panel.WaitForLastRun([](const RunTrace& r) { return LastScan(r) >= 30; }, 30s);
  panel.Kill();
  if (!ran) return ::testing::AssertionFailure() << "the first run did not scan\n" << panel.Log();
  const RunTrace run = panel.Trace().back();
  *lastCount = -1;
  for (const TraceLine& t : run) {
    if (t.call == "WriteIO" && t.values.count("Count")) *lastCount = std::stoll(t.values.at("Count"));
  }
  return ::testing::AssertionSuccess();
}

TEST(QzControlEndToEnd, RetainedValuesOfOneRunAreRestoredByTheNext) {
  Panel panel;
  ASSERT_TRUE(panel.WriteProject(kRetentiveScript));
  int64_t lastCount = -1;
  ASSERT_TRUE(FirstRetentiveRun(panel, &lastCount));
  const RunTrace first = panel.Trace().back();
  EXPECT_EQ(Calls(first, "SET").size(), 6u) << qztest::readFile(panel.TraceFile());

  // The run file forces Held on with forces enabled: the first run, on a panel that never saved a
  // forces switch, has it forced from the load on.
  using V = std::pair<std::string, std::string>;
  EXPECT_EQ(Dumps(first).at("Held"), V("1", "1")) << "forced by the run file";

  // The image as the store laid it out (ids in order from offset 32): Count, then one Bool word with
  // Flag1, Flag2, Flag3 and Held (masks 1, 4, 16, 64; the forced bit is mask x 2), Setpoint.
  {
    std::ifstream sram(panel.SramFile(), std::ios::binary);
    ASSERT_TRUE(sram.is_open());
    uint32_t words[11] = {};
    sram.read(reinterpret_cast<char*>(words), sizeof words);
    EXPECT_EQ(words[6], 1u) << "the header's forces switch";
    EXPECT_GE(static_cast<int64_t>(words[8]), lastCount - 1) << "Count at offset 32";
    EXPECT_EQ(words[9], 0x01u | 64u | 128u) << "the Bool word: Flag1 set, Flag3 cleared, Held forced on";
    EXPECT_EQ(words[10], 4711u) << "Setpoint";
  }

  // The second run was running when the power went: it starts at once and restores.
  panel.Start();
  ASSERT_TRUE(panel.WaitForRun(1, [](const RunTrace& r) { return HasCall(r, "ReadIO"); }, 30s))
      << "the second run starts by itself\n" << panel.Log();
  const RunTrace run = panel.Trace().at(1);
  const auto dumps = Dumps(run);
  EXPECT_EQ(dumps.at("Flag1"), V("1", "0"));
  EXPECT_EQ(dumps.at("Flag2"), V("0", "0"));
  EXPECT_EQ(dumps.at("Flag3"), V("0", "0"));
  EXPECT_EQ(dumps.at("Held"), V("1", "1")) << "the forced Bool is forced again";
  EXPECT_EQ(dumps.at("Setpoint"), V("4711", "0"));
  EXPECT_EQ(dumps.at("Label"), V("\"kept over\"", "0"));
  EXPECT_EQ(dumps.at("Hold[0]"), V("1234", "0")) << "the Timer's preset";
  EXPECT_EQ(dumps.at("Scratch"), V("5", "0")) << "a variable that is not retained has its initial value";
  // Count: the last complete save before the kill, within a scan of the last count the outputs saw.
  ASSERT_GT(lastCount, 0);
  const int64_t restored = std::stoll(dumps.at("Count").first);
  EXPECT_GE(restored, lastCount - 1);
  EXPECT_LE(restored, lastCount + 1);
  const std::vector<TraceLine> reads = Calls(run, "ReadIO");
  EXPECT_EQ(reads.front().sram, 0) << "#SramStatus after a restore: " << reads.front().text;
  EXPECT_EQ(panel.Stop(), std::optional<int>(0));
}

TEST(QzControlEndToEnd, AnImageOfAnotherRunFileIsNotRestored) {
  Panel panel;
  ASSERT_TRUE(panel.WriteProject(kRetentiveScript));
  int64_t lastCount = -1;
  ASSERT_TRUE(FirstRetentiveRun(panel, &lastCount));

  // Another run file (another initial Setpoint): the image is not restored and #SramStatus says why.
  std::vector<std::string> changed = kRetentiveScript;
  changed.insert(changed.end(), {"--init", "Setpoint=7", "--trace", "loadcommand 2"});
  ASSERT_TRUE(panel.WriteProject(changed));
  panel.Start();
  ASSERT_TRUE(panel.WaitForRun(1, [](const RunTrace& r) { return LastScan(r) >= 3; }, 30s)) << panel.Log();
  const RunTrace run = panel.Trace().at(1);
  const auto dumps = Dumps(run);
  EXPECT_EQ(dumps.at("Setpoint").first, "7");
  EXPECT_EQ(dumps.at("Flag1").first, "0");
  EXPECT_EQ(dumps.at("Count").first, "0");
  EXPECT_TRUE(std::any_of(run.begin(), run.end(), [](const TraceLine& t) { return t.sram == 854; }))
      << "#SramStatus 854 after loading another run file's image\n" << qztest::readFile(panel.TraceFile());
  EXPECT_EQ(panel.Stop(), std::optional<int>(0));
}

// The SRAM file cut short between two runs (inside Label's slot): the platform pads it with zeros, and
// the zeros are not taken for saved values. The second run starts from the run file's initial values,
// #SramStatus and the event log say why.
TEST(QzControlEndToEnd, ACutSramFileIsNotRestoredAndTheLogSaysWhy) {
  Panel panel;
  std::vector<std::string> script = kRetentiveScript;
  script.insert(script.end(), {"--trace", "loadcommand 2"});
  ASSERT_TRUE(panel.WriteProject(script));
  int64_t lastCount = -1;
  ASSERT_TRUE(FirstRetentiveRun(panel, &lastCount));
  ASSERT_GT(lastCount, 0);

  // The layout: Count 32, the Bool word 36, Setpoint 40, Label 44 .. 64, Hold 64 .. 76.
  fs::resize_file(panel.SramFile(), 48);
  panel.Start();
  ASSERT_TRUE(panel.WaitForRun(1, [](const RunTrace& r) { return LastScan(r) >= 3; }, 30s)) << panel.Log();
  const RunTrace run = panel.Trace().at(1);
  const auto dumps = Dumps(run);
  EXPECT_EQ(dumps.at("Setpoint").first, "100");
  EXPECT_EQ(dumps.at("Label").first, "\"initial\"");
  EXPECT_EQ(dumps.at("Flag3").first, "1") << "held by the file, but not restored";
  EXPECT_EQ(dumps.at("Count").first, "0");
  EXPECT_TRUE(std::any_of(run.begin(), run.end(), [](const TraceLine& t) { return t.sram == 855; }))
      << "#SramStatus 855 after loading a cut image\n" << qztest::readFile(panel.TraceFile());
  const std::string log = panel.Log();
  const std::string entry =
      "Number of variables stored on the retentive memory card does not match runfile and cannot be restored. "
      "(The SRAM file held 48 of the image's 76 bytes.)";
  ASSERT_NE(log.find(entry), std::string::npos) << log;
  EXPECT_EQ(log.find(entry, log.find(entry) + 1), std::string::npos) << "logged once\n" << log;
  EXPECT_EQ(panel.Stop(), std::optional<int>(0));
}

TEST(QzControlEndToEnd, AnotherWriterOfTheSaveSequenceShows860UntilTheSequenceMatchesAgain) {
  Panel panel;
  ASSERT_TRUE(panel.WriteProject({"--trace", "sample 20"}));
  panel.PlaceStartUpMarker();
  panel.Start();
  ASSERT_TRUE(panel.WaitForLastRun([](const RunTrace& r) { return LastScan(r) >= 20; }, 30s)) << panel.Log();

  // Header word 7 (the sequence of the last save) changed behind the controller's back.
  {
    std::fstream sram(panel.SramFile(), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(sram.is_open());
    uint32_t header[8] = {};
    sram.read(reinterpret_cast<char*>(header), sizeof header);
    EXPECT_EQ(header[0], 0x515Au) << "magic";
    EXPECT_EQ(header[2], 3u) << "version";
    header[7] += 1000;
    sram.seekp(7 * 4);
    sram.write(reinterpret_cast<const char*>(&header[7]), 4);
  }
  const int64_t changedAt = LastScan(panel.Trace().back());
  ASSERT_TRUE(panel.WaitForLastRun([&](const RunTrace& r) { return LastScan(r) >= changedAt + 20; }, 30s));
  const RunTrace run = panel.Trace().back();
  bool seen860 = false, clearedAfter = false;
  for (const TraceLine& t : run) {
    if (t.call != "ReadIO" || t.scan <= changedAt) continue;
    if (t.sram == 860) seen860 = true;
    else if (seen860 && t.sram == 0) clearedAfter = true;
  }
  EXPECT_TRUE(seen860) << "#SramStatus 860 after the sequence word was changed\n" << qztest::readFile(panel.TraceFile());
  EXPECT_TRUE(clearedAfter) << "the status clears once the saves' sequence matches again";
  EXPECT_EQ(panel.Stop(), std::optional<int>(0));
}

// Power cuts in the middle of retentive saves: the logic sets 500 retained DInts and the 60,000
// elements of a retained DInt array to the retained scan count every scan, so that the end-of-scan
// save of the 242 KB image takes a noticeable time, and in each run the trace driver kills the
// controller with SIGKILL a random 0 .. kKillWindowUs microseconds after the outputs of scan 5 were
// written, which is while the end-of-scan save of that scan runs or shortly before or after it. Every next start must restore one complete save: all the
// DInts equal to the retained count, and that count either the one of the killed scan (its save had
// completed) or the one before (it had not) -- never a mix of two saves, never an older one.
//
// The kills must also be seen to reach into the saves: some must come before the killed scan's save had
// completed. The driver's killer thread may be late on a loaded machine, so that a whole series of kills
// lands after the saves: then the controller is started and killed again, up to kMaxKills times, until
// one kill came before the end of its save. Every start checks its restore the same way.
std::string Name(int copy) {
  char name[16];
  std::snprintf(name, sizeof name, "R%04d", copy);
  return name;
}

TEST(QzControlEndToEnd, KillsDuringRetentiveSavesAlwaysLeaveOneCompleteSave) {
  constexpr int kCopies = 500;
  constexpr int kBulk = 60000;
  constexpr int kKills = 30;      // restores checked in any case
  constexpr int kMaxKills = 300;  // restores at most, while no kill came before the end of its save
  constexpr int kKillWindowUs = 400;
  Panel panel;
  ASSERT_TRUE(panel.WriteProject({"--copies", std::to_string(kCopies), "--bulk", std::to_string(kBulk), "--init",
                                  "#TargetScan=2", "--trace", "watch Count", "--trace",
                                  "killafter 5 " + std::to_string(kKillWindowUs), "--trace", "dump Count Bulk",
                                  "--trace", "dumprange R%04d 0 " + std::to_string(kCopies)}));
  panel.PlaceStartUpMarker();
  int restores = 0, mixed = 0, completed = 0, notCompleted = 0, other = 0;
  int64_t killedCount = -1;
  for (int start = 0; restores < kKills || (notCompleted == 0 && restores < kMaxKills); ++start) {
    // Each start writes a trace of its own (reading a growing one would slow the later starts down).
    fs::remove(panel.TraceFile());
    panel.Start();
    const std::optional<int> code = panel.Wait(30s);
    if (!code) panel.Kill();
    ASSERT_EQ(code, std::optional<int>(128 + SIGKILL)) << "start " << start << " is killed by its driver\n"
                                                       << panel.Log();
    const std::vector<RunTrace> runs = panel.Trace();
    ASSERT_FALSE(runs.empty()) << "start " << start;
    const RunTrace& run = runs.front();
    const std::vector<TraceLine> writes = Calls(run, "WriteIO");
    ASSERT_FALSE(writes.empty()) << "start " << start;

    if (start > 0) {
      const auto dumps = Dumps(run);
      ASSERT_EQ(dumps.size(), static_cast<size_t>(kCopies + 2)) << "start " << start;
      const int64_t count = std::stoll(dumps.at("Count").first);
      // The array: "<element 0>,differing=<n>,of=<count>".
      const std::string bulk = dumps.at("Bulk").first;
      EXPECT_EQ(bulk, std::to_string(count) + ",differing=0,of=" + std::to_string(kBulk))
          << "start " << start << ": the retained array is one save, that of the count";
      int differing = bulk == std::to_string(count) + ",differing=0,of=" + std::to_string(kBulk) ? 0 : 1;
      for (int i = 0; i < kCopies; ++i) {
        if (std::stoll(dumps.at(Name(i)).first) != count) ++differing;
      }
      ++restores;
      if (differing != 0) {
        ++mixed;
        ADD_FAILURE() << "start " << start << ": " << differing << " of the " << kCopies + 1
                      << " retained DInts and array differ from the retained count " << count << " (R0000 "
                      << dumps.at("R0000").first << ", R" << kCopies - 1 << " "
                      << dumps.at(Name(kCopies - 1)).first << ", Bulk " << bulk << "; the killed scan had "
                      << killedCount << ")";
      }
      if (count == killedCount) ++completed;
      else if (count == killedCount - 1) ++notCompleted;
      else {
        ++other;
        ADD_FAILURE() << "start " << start << " restored count " << count << ", the killed scan had "
                      << killedCount;
      }
    }
    killedCount = std::stoll(writes.back().values.at("Count"));
  }
  std::printf("restores %d: killed scan's save complete %d, not complete %d, mixed %d\n", restores, completed,
              notCompleted, mixed);
  RecordProperty("SavesComplete", completed);
  RecordProperty("SavesNotComplete", notCompleted);
  EXPECT_GE(restores, kKills);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(other, 0);
  // The test's own check: some kills came before the killed scan's save had completed, so the kill
  // moments reach into the saves (a window that always missed them would prove nothing).
  EXPECT_GT(notCompleted, 0) << "no kill of " << restores << " came before the end of a save";
}

}  // namespace
