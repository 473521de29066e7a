// Values per second that the control-link plug-in delivers from the controller into the HMI host's buffers.
//
// The real qzControl runs a generated project (hmidrivers/kdv00303/testdata/kdv_bench.json) whose ladder
// writes the scan count into all 500 elements of Bulk and into Count every 10 ms scan: up to 50,100 changed
// values per second are there to be taken. Both sides read Bulk[0..499] and Count over the panel's local
// shared-memory channel:
//   driver    KDV00303 loaded from its file and driven as the HMI host drives it: one device with a 10 ms
//             period, one update call every 100 ms into buffers of 16384 records; values/s counts the good
//             value records the host received.
//   raw_ipc   the baseline, in the same run: the IPC client library called directly (one connection, one
//             notify list of the same 501 elements, a notification check every 10 ms, the driver's device
//             period); values/s counts the changed items the checks reported.
// Each iteration is one second of that work. After the table the ratio driver / raw_ipc of values/s is
// printed: close to 1 when the driver loses nothing on the way from its checks to the host's buffers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "hmidrivers/kdv00303/testing/kdv_e2e_support.h"
#include "ipc/ipc_api.h"
#include "platform/time/ticks.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBulk = 500;
constexpr uint32_t kPeriodMs = 10;
constexpr uint32_t kHostStepMs = 100;
constexpr int kIterations = 5;  // seconds of work per benchmark

// The controller, started once for the whole run.
kdv::e2e::KdvPanel* g_panel = nullptr;

double PerSecond(uint64_t values, uint64_t ms) {
  return ms > 0 ? static_cast<double>(values) * 1000.0 / static_cast<double>(ms) : 0;
}

bool StartController(std::string* error) {
  g_panel = new kdv::e2e::KdvPanel(u"none");
  if (!g_panel->Build("kdv_bench.json", error)) return false;
  g_panel->Start();
  if (!g_panel->WaitServing("local", "Count", 30s)) {
    *error = "the controller does not serve:\n" + g_panel->ControllerLog();
    return false;
  }
  return true;
}

std::u16string BulkAddress(int i) {
  const std::string text = "Bulk[" + std::to_string(i) + "]";
  return std::u16string(text.begin(), text.end());
}

void BM_Driver(benchmark::State& state) {
  kdv::e2e::KdvHost host(16384, 65536);
  std::string error;
  if (!host.Load(&error) || !host.Setup(g_panel->Root()) || !host.Init()) {
    state.SkipWithError(("driver set-up: " + error).c_str());
    return;
  }
  std::vector<kdv::e2e::HostPoint> points;
  points.push_back({1, u"PLC", u"Count", hmidrv::kDataTypeAnalog, 0});
  for (int i = 0; i < kBulk; ++i) points.push_back({2 + i, u"PLC", BulkAddress(i), hmidrv::kDataTypeAnalog, 0});
  if (!host.BuildCache({kdv::e2e::HostDevice{u"PLC", u".", static_cast<int32_t>(kPeriodMs)}}, points)) {
    state.SkipWithError("DriverBuildCache32 failed");
    return;
  }
  // Warm-up: every point has its first value.
  if (!host.RunUntil([&] { return host.Point(2 + kBulk - 1).seen && host.Point(1).seen; }, 20s, kHostStepMs)) {
    state.SkipWithError("the points get no values");
    return;
  }
  uint64_t values = 0;
  uint64_t ms = 0;
  for (auto _ : state) {
    const uint64_t before = host.TotalValues();
    const uint32_t start = platform::tickCount();
    host.RunFor(1000ms, kHostStepMs);
    ms += platform::ticksSince(start);
    values += host.TotalValues() - before;
  }
  state.counters["values/s"] = PerSecond(values, ms);
  host.Shutdown();
}

void BM_RawIpc(benchmark::State& state) {
  IpcClientConnection* connection = nullptr;
  if (_IpcConnect(u".", &connection) != kIpcOk || _IpcSetAttachMode(connection, 0, 2, 0) != kIpcOk) {
    state.SkipWithError("connect");
    return;
  }
  IpcVarInfo count{};
  count.size = sizeof count;
  IpcVarInfo bulk{};
  bulk.size = sizeof bulk;
  const int32_t countStatus = _IpcGetVarInfo(connection, u"COUNT", &count);
  const int32_t bulkStatus = _IpcGetVarInfo(connection, u"BULK[0]", &bulk);
  if (countStatus != kIpcOk || bulkStatus != kIpcOk) {
    state.SkipWithError(("variables: " + std::to_string(countStatus) + " " + std::to_string(bulkStatus)).c_str());
    _IpcDisconnect(connection);
    return;
  }
  struct Item {
    IpcNotifyItem ipc{};
    int32_t value = 0;
  };
  std::vector<std::unique_ptr<Item>> items;
  auto add = [&](uint16_t id, uint16_t type, uint16_t element) {
    auto item = std::make_unique<Item>();
    item->ipc.variableId = id;
    item->ipc.typeCode = type;
    item->ipc.elementIndex = element;
    item->ipc.valueBuffer = &item->value;
    item->ipc.valueBufferSize = sizeof item->value;
    item->ipc.listIndex = 0xFFFF;
    item->ipc.userWord1 = 1;
    item->ipc.userWord2 = 1;
    items.push_back(std::move(item));
  };
  add(count.variableId, count.typeCode, 0);
  for (int i = 0; i < kBulk; ++i) add(bulk.variableId, bulk.typeCode, static_cast<uint16_t>(i));
  IpcNotifyList* list = _IpcCreateNotifyList();
  for (auto& item : items) _IpcAddNotifyItem(list, &item->ipc);
  if (_IpcRegisterNotifyList(connection, list) != kIpcOk) {
    state.SkipWithError("register");
    _IpcDeleteNotifyList(list);
    _IpcDisconnect(connection);
    return;
  }
  uint64_t values = 0;
  uint64_t ms = 0;
  for (auto _ : state) {
    const uint32_t start = platform::tickCount();
    while (platform::ticksSince(start) < 1000) {
      const uint32_t checkAt = platform::tickCount();
      uint32_t changed = 0;
      IpcNotifyItem** array = nullptr;
      if (_IpcCheckNotifications(connection, list, &changed, &array) == kIpcOk) values += changed;
      const uint32_t spent = platform::ticksSince(checkAt);
      if (spent < kPeriodMs) platform::sleepMs(kPeriodMs - spent);
    }
    ms += platform::ticksSince(start);
  }
  state.counters["values/s"] = PerSecond(values, ms);
  _IpcDeregisterNotifyList(connection, list);
  _IpcDeleteNotifyList(list);
  _IpcDisconnect(connection);
}

BENCHMARK(BM_Driver)->Name("driver")->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawIpc)->Name("raw_ipc")->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string error;
  if (!StartController(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    delete g_panel;
    return 1;
  }
  // The driver's values/s over the raw client's.
  bench::PairRatioReporter::Figure rate;
  rate.counter = "values/s";
  rate.unit = "values/s";
  rate.ratioDigits = 3;
  const std::string suffix = "/iterations:" + std::to_string(kIterations) + "/real_time";
  bench::PairRatioReporter reporter({{"driver" + suffix, "raw_ipc" + suffix, ""}},
                                    bench::PairRatioReporter::Clock::kReal, rate);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_panel->Stop();
  delete g_panel;
  return 0;
}
