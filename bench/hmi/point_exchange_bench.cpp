// A tag read by name from another process, the way the web extensions do it: take "pointXchgMutex",
// write the reference into "PointXchgMemMap", send the HMI's main window WMR_READTAGSBYNAME with lParam
// -1 and read the answer from the map. The HMI is a child process that runs a real main window with a
// tag table and its message loop. Baselines in the same run: a bare ping-pong of a 40-byte record over a
// local socket between two processes (the least that any request to another process costs), and the
// HMI's ping through the same window-message transport (the transport without the tag work).
// The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/bench_socket.h"
#include "bench/ratio_reporter.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_folder.h"
#include "hmi/tags/point_exchange.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/kernel/kernel.h"
#include "platform/process/process.h"
#include "platform/window/window.h"

namespace {

constexpr size_t kRecord = 40;
platform::ProcessId g_hmi = 0;

// ---- The HMI child: a main window over a table of tags, until it is told to close.
int ServeHmi() {
  auto db = std::make_unique<hmi::CTagDatabase>();
  for (int i = 0; i < 1000; ++i) {
    auto tag = std::make_unique<hmi::CTag>(u"Tag" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                           std::u16string(1, char16_t(u'0' + i / 26 % 10)) +
                                           std::u16string(1, char16_t(u'0' + i / 260)));
    tag->SetDataType(hmi::kTagTypeAnalog);
    db->InsertTag(std::move(tag));
  }
  auto tank = std::make_unique<hmi::CTag>(u"Tank");
  tank->SetDataType(hmi::kTagTypeAnalog);
  tank->SetAlarmFlags(0x1);
  tank->EnsureAlarmRecords();
  tank->SetAlarmLimitValue(hmi::kFieldHiLmt, 80.5);
  db->InsertTag(std::move(tank));
  db->BindGroups(nullptr);
  hmi::CWindowGeometry::Load(800, 600);
  hmi::CMainFrame frame(true, false, false);
  if (!frame.Create(u"", hmi::kMainFrameTitle, 0)) return 1;
  frame.m_tags.tagDatabase = std::move(db);
  // Counts as started without the start-up sequence (the tags are set above); the close message of the
  // run may close it without a user list, and ends the loop.
  frame.started = 1;
  frame.closePermitted = 1;
  return platform::runMessageLoop() == hmi::kCloseExitCode ? 0 : 1;
}

void StartHmi() { g_hmi = bench::SpawnSelf({"--serve-hmi"}); }

// Closes the HMI's main window and waits for it to end; kills it after 2 s.
void StopHmi(platform::WindowId window) {
  if (g_hmi <= 0) return;
  if (window != platform::kNoWindow) platform::postMessage(window, platform::kMsgClose, 0, 0);
  if (platform::waitForProcess(g_hmi, std::chrono::seconds(2)) != platform::ProcessStatus::kOk) {
    platform::endProcess(g_hmi, std::chrono::milliseconds(0));
  }
  g_hmi = 0;
}

// The HMI child of the run, started once.
struct Hmi {
  platform::WindowId window = platform::kNoWindow;
  platform::FileMapping mapping;
  platform::Mutex mutex;
  bool ok() const { return window != platform::kNoWindow && mapping.valid() && mutex.valid(); }
};
Hmi& TheHmi() {
  static Hmi hmi = [] {
    Hmi h;
    StartHmi();
    for (int i = 0; i < 1000 && h.window == platform::kNoWindow; ++i) {
      h.window = platform::findWindow(u"", hmi::kMainFrameTitle);
      if (h.window == platform::kNoWindow) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    h.mapping = platform::FileMapping::open(hmi::kPointXchgMapName);
    h.mutex = platform::Mutex::create(u"Global\\pointXchgMutex", false);
    return h;
  }();
  return hmi;
}

void BM_MapReadRoundTrip(benchmark::State& state) {
  Hmi& hmi = TheHmi();
  if (!hmi.ok()) {
    state.SkipWithError("the HMI child did not come up");
    return;
  }
  const std::span<uint8_t> map(static_cast<uint8_t*>(hmi.mapping.data()), hmi::kPointXchgMapSize);
  int64_t found = 0;
  for (auto _ : state) {
    hmi.mutex.wait(platform::kInfinite);
    std::memset(map.data(), 0, kRecord);
    hmi::WritePointXchgText(map, u"Tank:HiLmt");
    platform::trySendMessage(hmi.window, hmi::WMR_READTAGSBYNAME, 1, -1);
    const hmi::PointXchgRecord answer = hmi::DecodePointXchgRecord(map);
    found += answer.found;
    benchmark::DoNotOptimize(answer.AnalogValue());
    hmi.mutex.release();
  }
  if (found != state.iterations()) state.SkipWithError("a read found no tag");
}
BENCHMARK(BM_MapReadRoundTrip)->UseRealTime();

// The same window message transport with no work behind it: the HMI's ping.
void BM_RemotePing(benchmark::State& state) {
  Hmi& hmi = TheHmi();
  if (!hmi.ok()) {
    state.SkipWithError("the HMI child did not come up");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::trySendMessage(hmi.window, hmi::WMR_PING, 0, 0).result);
}
BENCHMARK(BM_RemotePing)->UseRealTime();

void BM_SocketPingPong(benchmark::State& state) { bench::SocketPingPong(state, kRecord, kRecord); }
BENCHMARK(BM_SocketPingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--serve-hmi") == 0) return ServeHmi();
  // The named objects and windows of this run live in a panel root of their own.
  bench::ScratchPanelRoot root("qzbench");
  if (!root.ok()) return 1;
  benchmark::Initialize(&argc, argv);
  bench::PairRatioReporter reporter(
      {{"BM_MapReadRoundTrip/real_time", "BM_SocketPingPong/real_time",
        "(a read through the map and the window message / a bare local-socket round trip)"},
       {"BM_RemotePing/real_time", "BM_SocketPingPong/real_time", "(the window message alone / the socket)"},
       {"BM_MapReadRoundTrip/real_time", "BM_RemotePing/real_time", "(the read / the window message alone)"}},
      bench::PairRatioReporter::Clock::kReal);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_hmi > 0) StopHmi(TheHmi().window);
  return 0;
}
