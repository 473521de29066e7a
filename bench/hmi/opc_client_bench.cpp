// The OPC client against the fake OPC servers, registered into a scratch panel, on the real clock:
//   - a value change of the fake server reaches a tag: the server's data callback on its own thread, the
//     callback object, WMR_DRIVERDATA (0x890) sent to a main window on a thread of its own, and the store
//     path into the tag; against a bare condition-variable round trip between two threads (the least that
//     any hand-over from a server thread to the window's thread and back costs);
//   - a burst of 10,000 operator writes of 10,000 points of one device, queued on the GUI thread and sent
//     by the server's worker in batches of 100 until every completion came back; against the same 100
//     asynchronous writes of 100 items made directly on a group of the fake, with their completions.
// The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/io/task_memory.h"
#include "hmi/opc/opc_server.h"
#include "platform/com/classes.h"
#include "platform/com/connection_points.h"
#include "platform/com/testing/fake_opc.h"
#include "platform/com/testing/fake_opc_setup.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace {

using namespace hmi::opc;
using namespace std::chrono_literals;

constexpr int kWritePoints = 10'000;
// Must divide kWritePoints evenly: the direct benchmark steps through its handles in strides of
// this size and passes a full batch each time, so 10,000 / 100 gives exactly 100 calls, and a
// remainder would read past the end of the handle vector.
constexpr DWORD kBatch = 100;

std::u16string WriteItem(int i) { return u"W" + platform::fromUtf8(std::to_string(i)); }

// ---- the tag: the store path of the value message into one analog tag ------------------------------------

class OneTag final : public hmi::io::IScanTarget {
 public:
  bool HasTag(int32_t index) const override { return index == 0; }
  bool PartnerActive(int32_t) const override { return false; }
  int32_t DataType(int32_t) const override { return 1; }
  int32_t Status(int32_t) const override { return status_; }
  void SetStatus(int32_t, int32_t status) override { status_ = status; }
  bool KeepsWrittenValue(int32_t) const override { return false; }
  // Runs on the window's thread, out of Proc. The value is set under the lock that WaitFor holds
  // while it tests, so a wake-up cannot slip in between its test and its sleep.
  void StoreValue(int32_t, int32_t, const hmi::io::ScanValue& value, int32_t status) override {
    status_ = status;
    std::lock_guard<std::mutex> guard(lock_);
    value_ = value.analog;
    changed_.notify_all();
  }
  void QueueChanged(int32_t) override {}
  // Waits for exactly this value, with no timeout. That works because the benchmark sends whole
  // numbers, which a double holds exactly, and sends the next one only after this wait has
  // returned, so no value is overwritten unseen.
  void WaitFor(double value) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return value_ == value; });
  }

 private:
  int32_t status_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  // Starts at a value the benchmark never sends, so that the first WaitFor(0) waits for a real
  // store.
  double value_ = -1;
};

// Global because the window procedure is a plain function and has no object to reach the tag
// through.
OneTag gTag;

platform::LResult Proc(platform::WindowId window, uint32_t message, platform::WParam wParam,
                       platform::LParam lParam) {
  // The message carries two pointers: the point ids in wParam and the value records in lParam. The
  // store runs inside the dispatch, so the tag is changed on the window's thread and not on the
  // thread that sent the message.
  if (message == hmi::WMR_DRIVERDATA)
    return hmi::io::StoreOpcValues(gTag, reinterpret_cast<int32_t*>(wParam),
                                   reinterpret_cast<hmi::io::OPCValueRecord*>(lParam), 1, false);
  return platform::defWindowProc(window, message, wParam, lParam);
}

// The fake servers registered into a scratch panel, the controls, the main window on its own thread.
struct Fakes {
  qztest::TempPanel panel;
  fakeopc::FakeOpcControls controls;
  std::thread gui;
  // Written by the window's thread and read by the benchmark's; kNoWindow until the window exists.
  std::atomic<platform::WindowId> window{platform::kNoWindow};
  std::atomic<bool> stop{false};

  // The servers are registered before the controls are opened, and the window class before the
  // thread that makes a window of it. An early false leaves `gui` unstarted, which the destructor
  // allows for with joinable().
  bool Open() {
    if (!fakeopc::RegisterFakeOpcServers(panel.root())) return false;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!fakeopc::OpenFakeOpcControls(&controls)) return false;
    platform::WindowClass windowClass;
    windowClass.name = u"OpcBenchWindow";
    windowClass.proc = &Proc;
    if (!platform::registerClass(windowClass)) return false;
    // The window is made on the thread that runs the loop, because a window's messages are
    // delivered to the thread that created it. Only `stop` ends the loop; a false from getMessage
    // just leads to another test of it.
    gui = std::thread([this] {
      platform::CreateParams params;
      params.className = u"OpcBenchWindow";
      window.store(platform::createWindow(params));
      platform::Message m;
      while (!stop.load()) {
        if (platform::getMessage(&m)) platform::dispatchMessage(m);
      }
      platform::destroyWindow(window.load());
    });
    while (window.load() == platform::kNoWindow) std::this_thread::yield();
    return true;
  }
  ~Fakes() {
    // The flag is set before the message is posted: the empty message only wakes a getMessage that
    // is blocking, and the loop must then find `stop` already true or it would block again.
    stop.store(true);
    if (gui.joinable()) {
      platform::postMessage(window.load(), 0, 0, 0);
      gui.join();
    }
  }
};

Fakes& TheFakes() {
  // Opened once, at the first call, and shared by the benchmarks that need the fake servers. The
  // object is not deleted, so the window's thread keeps running until the process ends.
  static Fakes* fakes = [] {
    auto* f = new Fakes;
    if (!f->Open()) std::fprintf(stderr, "the fake OPC servers did not open\n");
    return f;
  }();
  return *fakes;
}

void SetItem(fakeopc::IFakeDaControl* da, const char16_t* id, double value) {
  fakeopc::FakeItem item;
  item.itemId = id;
  item.value = variantOfR8(value);
  da->SetItem(&item);
  VariantClear(&item.value);
}

// The device and all points are added before the worker starts, and the function returns only once
// the state is running, so connecting stays out of the timed loops. The device name has to be the
// one that Point() puts into each point.
std::shared_ptr<COPCServer> RunningServer(std::shared_ptr<IOpcHost> host, const std::vector<OpcPoint>& points) {
  auto server = COPCServer::Create(std::move(host));
  server->Configure(std::nullopt, fakeopc::kDaServerProgId, std::nullopt);
  OpcDevice device;
  device.name = u"Dev1";
  device.address = fakeopc::kDaServerProgId;
  server->AddGroup(device);
  for (const OpcPoint& p : points) server->AddItem(p);
  server->StartWorker();
  while (server->State() != kStateRunning) std::this_thread::sleep_for(1ms);
  return server;
}

// Stop() does not by itself mean that the worker is done, hence the polling until IsFinished().
void StopServer(const std::shared_ptr<COPCServer>& server) {
  server->Stop(false);
  while (!server->IsFinished()) std::this_thread::sleep_for(1ms);
}

OpcPoint Point(int32_t id, std::u16string address) {
  OpcPoint p;
  p.pointId = id;
  p.deviceName = u"Dev1";
  p.address = std::move(address);
  p.dataType = 1;
  return p;
}

// ---- a value to a tag -------------------------------------------------------------------------------------

void BM_ValueChangeToTag(benchmark::State& state) {
  Fakes& fakes = TheFakes();
  fakeopc::IFakeDaControl* da = fakes.controls.da.get();
  da->Reset();
  // The item has to be in the fake before the server is started with a point that refers to it.
  SetItem(da, u"Flow", 0);
  auto server = RunningServer(std::make_shared<COpcWindowHost>(fakes.window.load()), {Point(1, u"Flow")});
  server->RequestDelayedEnable();
  // Proves that the whole path is live before timing starts. The library may call this function
  // several times, and the tag then still holds the last run's value, which is at least 1, so 0
  // can only come from the new server.
  gTag.WaitFor(0);
  double value = 0;
  for (auto _ : state) {
    // Each value differs from the one before, so every SetValue is a real change: the first
    // iteration sends 1 and waits until the tag holds 1, the second does the same with 2.
    value += 1;
    VARIANT v = variantOfR8(value);
    da->SetValue(u"Flow", &v, OPC_QUALITY_GOOD);
    gTag.WaitFor(value);
  }
  StopServer(server);
  da->Drain(5000);
}
// Wall time is what counts here, since most of the work happens on other threads while this one
// sleeps.
BENCHMARK(BM_ValueChangeToTag)->UseRealTime();

void BM_ConditionVariableRoundTrip(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable there, back;
  int64_t asked = 0, answered = 0;
  bool stop = false;
  std::thread peer([&] {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      // The two counters make the hand-over immune to spurious wake-ups: asked going from 0 to 1
      // lets the peer run, and answered = 1 then satisfies the caller's own test.
      there.wait(guard, [&] { return stop || asked != answered; });
      if (stop) return;
      answered = asked;
      back.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> guard(lock);
    ++asked;
    there.notify_one();
    // The wait releases the mutex, which is what lets the peer take it and answer; until then the
    // peer cannot run even though it has been notified.
    back.wait(guard, [&] { return answered == asked; });
  }
  {
    // Set under the lock, so the peer cannot test `stop`, find it false and then fall asleep after
    // the notification has passed.
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
  }
  there.notify_one();
  peer.join();
}
BENCHMARK(BM_ConditionVariableRoundTrip)->UseRealTime();

// ---- a burst of writes ------------------------------------------------------------------------------------

// Counts the writes the worker sent; the completions are counted by the server.
class CountingHost final : public IOpcHost {
 public:
  // This host has no window to pass the arrays on to, so it releases them itself.
  void SendDriverData(int32_t* ids, hmi::io::OPCValueRecord* records) override { FreeDriverData(ids, records); }
  void SendPointEnable(int32_t) override {}
  void AddReadCount(uint32_t) override {}
  void AddWriteCount(uint32_t count) override { writes.fetch_add(count); }
  COpcItemStateMap& ItemStates() override { return states_; }
  std::atomic<uint32_t> writes{0};

 private:
  COpcItemStateMap states_;
};

void SetWriteItems(fakeopc::IFakeDaControl* da) {
  da->Reset();
  for (int i = 0; i < kWritePoints; ++i) SetItem(da, WriteItem(i).c_str(), 0);
}

void BM_WriteBurstThroughTheWorker(benchmark::State& state) {
  Fakes& fakes = TheFakes();
  fakeopc::IFakeDaControl* da = fakes.controls.da.get();
  SetWriteItems(da);
  std::vector<OpcPoint> points;
  // Point ids run from 1 to 10,000 for the items W0 to W9999; the write loop below uses the same i
  // + 1.
  for (int i = 0; i < kWritePoints; ++i) points.push_back(Point(i + 1, WriteItem(i)));
  auto host = std::make_shared<CountingHost>();
  auto server = RunningServer(host, points);
  double value = 0;
  for (auto _ : state) {
    value += 1;
    const uint32_t before = host->writes.load();
    for (int i = 0; i < kWritePoints; ++i) server->WriteNewData(u"Dev1", points[i].address, &value, 1, 0, i + 1);
    // Both conditions are needed: no outstanding callbacks is also true before the worker has sent
    // anything, and the write count alone says nothing about completions. The unsigned difference
    // survives a wrap of the counter: from 4294967000, 10,000 writes lead to 9704, and the
    // difference is still 10,000.
    while (host->writes.load() - before < uint32_t(kWritePoints) || server->OutstandingCallbacks() != 0)
      std::this_thread::yield();
  }
  StopServer(server);
  da->Drain(5000);
  // The library multiplies this by the iterations and divides by the time: 10,000 writes in 50 ms
  // show as 200,000 per second.
  state.counters["writes"] = benchmark::Counter(double(kWritePoints), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WriteBurstThroughTheWorker)->UseRealTime()->Unit(benchmark::kMillisecond);

// The completions of the direct writes.
class Completions final : public platform::com::ComObject<Completions, IOPCDataCallback> {
 public:
  HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                       HRESULT*) override {
    return S_OK;
  }
  HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                         HRESULT*) override {
    return S_OK;
  }
  // Counts one per completed Write call, not per item, so a burst of 10,000 items adds 100.
  HRESULT OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++done_;
    changed_.notify_all();
    return S_OK;
  }
  HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }
  void WaitFor(int64_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return done_ >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int64_t done_ = 0;
};

void BM_WriteBurstDirectOnTheFake(benchmark::State& state) {
  Fakes& fakes = TheFakes();
  SetWriteItems(fakes.controls.da.get());
  ComPtr<IOPCServer> server;
  CoCreateInstance(fakeopc::CLSID_FakeDaServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer, server.putVoid());
  ComPtr<IUnknown> group;
  int32_t bias = 0;
  float deadband = 0;
  OPCHANDLE handle = 0;
  DWORD rate = 0;
  // The group is added inactive, with a requested update rate of 1000 ms: only writes are measured
  // on it.
  server->AddGroup(u"Dev1", 0, 1000, 0, &bias, &deadband, 0, &handle, &rate, IID_IUnknown, group.put());
  ComPtr<IOPCItemMgt> items = group.as<IOPCItemMgt>();
  std::vector<std::u16string> ids;
  std::vector<OPCITEMDEF> defs(kWritePoints);
  // All names are stored before the next loop takes pointers into them; a push_back that
  // reallocates would move the short strings and leave earlier szItemID pointers dangling.
  for (int i = 0; i < kWritePoints; ++i) ids.push_back(WriteItem(i));
  for (int i = 0; i < kWritePoints; ++i) {
    defs[i] = OPCITEMDEF{};
    defs[i].szAccessPath = const_cast<char16_t*>(u"");
    defs[i].szItemID = ids[i].data();
    defs[i].bActive = 1;
    defs[i].hClient = OPCHANDLE(i + 1);
    defs[i].vtRequestedDataType = VT_R8;
  }
  OPCITEMRESULT* results = nullptr;
  HRESULT* errors = nullptr;
  items->AddItems(kWritePoints, defs.data(), &results, &errors);
  std::vector<OPCHANDLE> handles(kWritePoints);
  // The server handles are copied out before the result arrays go; as COM requires, the caller
  // frees what the call allocated.
  for (int i = 0; i < kWritePoints; ++i) handles[i] = results[i].hServer;
  CoTaskMemFree(results);
  CoTaskMemFree(errors);
  ComPtr<Completions> sink = ComPtr<Completions>::adopt(new Completions);
  ComPtr<IConnectionPoint> point;
  group.as<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCDataCallback, point.put());
  DWORD cookie = 0;
  // The sink is connected before the first write, otherwise completions would be missed and
  // WaitFor would not return.
  point->Advise(static_cast<IOPCDataCallback*>(sink.get()), &cookie);
  ComPtr<IOPCAsyncIO2> async = group.as<IOPCAsyncIO2>();
  std::vector<VARIANT> values(kBatch);
  double value = 0;
  int64_t calls = 0;
  DWORD transaction = 0;
  for (auto _ : state) {
    value += 1;
    // A VT_R8 variant owns no memory, so it can be overwritten without VariantClear.
    for (VARIANT& v : values) v = variantOfR8(value);
    for (int at = 0; at < kWritePoints; at += kBatch) {
      DWORD cancel = 0;
      HRESULT* writeErrors = nullptr;
      async->Write(kBatch, &handles[at], values.data(), transaction++, &cancel, &writeErrors);
      CoTaskMemFree(writeErrors);
      ++calls;
    }
    // Both counts run on across iterations: the first waits for 100 completions, the second for
    // 200.
    sink->WaitFor(calls);
  }
  point->Unadvise(cookie);
  fakes.controls.da->Drain(5000);
  state.counters["writes"] = benchmark::Counter(double(kWritePoints), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WriteBurstDirectOnTheFake)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The names must match the reported ones exactly; UseRealTime() is what adds the "/real_time"
  // suffix.
  bench::PairRatioReporter reporter(
      {{"BM_ValueChangeToTag/real_time", "BM_ConditionVariableRoundTrip/real_time",
        "(a value from the server's thread into a tag, against a bare hand-over and back)"},
       {"BM_WriteBurstThroughTheWorker/real_time", "BM_WriteBurstDirectOnTheFake/real_time",
        "(10,000 queued writes sent by the worker, against the same 100 calls made directly)"}},
      bench::PairRatioReporter::Clock::kReal);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
