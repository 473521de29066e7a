// IPC reads while the scans run back to back: the real qzControl on a panel root of its own runs the
// run file generator's controller preset (built by slow_scan_e2e.cmake) with the trace driver, whose
// every ReadIO sleeps 100 ms, so that every scan is ten times as long as the 10 ms target scan and the
// next one starts as soon as one ends. (After 64 scans the controller stretches its period to two and a
// half times the scan, as it keeps the logic within 40 % of it; the reads are made within the first
// 64.) This test process is the client: 20 connections on the panel's local channel, opened while the
// program waits in Ready, each read once at its own point of the scans. A read waits at most for the
// scan in progress to end.
//
// The driver's trace ("<root>/driver_trace.txt", a line per driver call with its monotonic time in
// microseconds, the clock that std::chrono::steady_clock reads here) tells when the scans started, so
// that the test knows that they ran back to back while it read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/controller/testing/qzcontrol_panel.h"
#include "ipc/ipc_api.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kScanMs = 100;  // the trace script's sleep (slow_scan_e2e.cmake)
constexpr int kReads = 20;
// The reads start this far apart, so that they meet the scans at different points.
constexpr int kReadSpacingMs = 37;
// A read waits for the rest of the scan that it meets and is then served in well under a millisecond.
constexpr double kBoundMs = 250;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
}

class SlowScanPanel : public qztest::QzControlPanel {
 public:
  SlowScanPanel() : QzControlPanel(Options{.drivers = {"qzdrv_trace.so"}}) {}

  std::string Trace() const { return qztest::readFile(Root() / "driver_trace.txt"); }

  // The times (us) of the trace's ReadIO calls, one per scan.
  std::vector<int64_t> ScanStarts() const {
    std::vector<int64_t> starts;
    std::istringstream lines(Trace());
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      int64_t us = 0;
      std::string call;
      if (words >> us >> call && call == "ReadIO") starts.push_back(us);
    }
    return starts;
  }
};

// A connection to the panel's local channel, with one variable resolved.
struct LocalClient {
  IpcClientConnection* handle = nullptr;
  IpcVarInfo info{};

  LocalClient() = default;
  LocalClient(const LocalClient&) = delete;
  LocalClient& operator=(const LocalClient&) = delete;
  ~LocalClient() {
    if (handle) _IpcDisconnect(handle);
  }
  ::testing::AssertionResult Open(const std::u16string& name) {
    IpcConnectionSettings settings{};
    settings.words[0] = 2;
    const int32_t status = _IpcConnectEx(nullptr, &handle, kIpcKindLocal, settings);
    if (status != 0 || handle == nullptr) return ::testing::AssertionFailure() << "connect: status " << status;
    info.size = sizeof info;
    const int32_t found = _IpcGetVarInfo(handle, name.c_str(), &info);
    if (found != 0) return ::testing::AssertionFailure() << "variable info: status " << found;
    return ::testing::AssertionSuccess();
  }
  int32_t Read(int32_t* value) const {
    return _IpcReadVariable(handle, info.elementType, info.variableId, info.index1, value);
  }
  int32_t Write(int32_t value) const {
    return _IpcSetVarData(handle, info.elementType, info.variableId, info.index1, info.resolutionKind,
                          info.resolutionIndex, &value);
  }
};

TEST(SlowScanEndToEnd, AReadWaitsAtMostForTheScanInProgress) {
  SlowScanPanel panel;
  ASSERT_TRUE(panel.PlaceRunFile(std::filesystem::path(QZ_SLOW_SCAN_PROJECT_DIR) / "qzControl.run"));
  // Without the start-up marker the program loads and waits in Ready.
  panel.Start();
  ASSERT_TRUE(panel.WaitServing("local", "Count", 60s)) << panel.Log();

  std::vector<std::unique_ptr<LocalClient>> clients;
  for (int i = 0; i < kReads; ++i) {
    clients.push_back(std::make_unique<LocalClient>());
    ASSERT_TRUE(clients.back()->Open(u"Count")) << "client " << i;
  }
  LocalClient command;
  ASSERT_TRUE(command.Open(u"#Command"));
  ASSERT_TRUE(panel.ScanStarts().empty()) << "the program runs before it was started\n" << panel.Trace();

  // Started; the reads begin once the scans run (seen in the trace, not through the server).
  ASSERT_EQ(command.Write(2), 0);
  ASSERT_TRUE(qztest::waitUntil([&] { return panel.ScanStarts().size() >= 3; }, 30s)) << panel.Log() << panel.Trace();

  std::vector<double> times(kReads, -1);
  std::vector<int32_t> statuses(kReads, -1);
  const SteadyClock::time_point begin = SteadyClock::now();
  const int64_t beginUs = NowUs();
  std::vector<std::thread> readers;
  for (int i = 0; i < kReads; ++i) {
    readers.emplace_back([&, i] {
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(i * kReadSpacingMs));
      const SteadyClock::time_point start = SteadyClock::now();
      int32_t value = 0;
      statuses[i] = clients[i]->Read(&value);
      times[i] = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    });
  }
  for (std::thread& t : readers) t.join();
  const int64_t endUs = NowUs();

  std::string all;
  for (int i = 0; i < kReads; ++i) {
    EXPECT_EQ(statuses[i], 0) << "read " << i;
    all += " " + std::to_string(static_cast<int>(times[i]));
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[kReads / 2];
  const double p90 = sorted[kReads * 9 / 10 - 1];
  std::printf("read times (ms):%s\nmedian %.1f ms, 90th percentile %.1f ms, longest %.1f ms\n", all.c_str(),
              median, p90, sorted.back());

  // The scans ran back to back while the reads were made: from the scan in progress at the first read to
  // the one in progress at the last, each started about one scan after the one before it.
  const std::vector<int64_t> starts = panel.ScanStarts();
  std::vector<double> periods;
  for (size_t i = 1; i < starts.size(); ++i) {
    if (starts[i] > beginUs && starts[i - 1] < endUs) periods.push_back((starts[i] - starts[i - 1]) / 1000.0);
  }
  ASSERT_GE(periods.size(), 3u) << panel.Trace();
  std::sort(periods.begin(), periods.end());
  EXPECT_LT(periods[periods.size() / 2], kScanMs * 1.2) << "the scans did not run back to back\n" << panel.Trace();

  // A read waits for the rest of the scan that it meets: half a scan on the median, at most about one.
  EXPECT_LT(median, kScanMs) << all;
  EXPECT_LT(p90, kBoundMs) << all;

  clients.clear();
  EXPECT_EQ(panel.Stop(), 0);
  EXPECT_TRUE(panel.CleanLog()) << panel.Log();
}

}  // namespace
