// The integrated OPC driver against the fake OPC servers: servers per distinct address and groups per
// device, the one-time start of the groups, writes and scan switching by device name, the single-point
// switch on the companion server, the bounded wait for the first connection attempts and a shutdown that
// gives up on a hung worker. Everything runs on a simulated clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hmi/io/task_memory.h"
#include "hmi/opc/opc_driver.h"
#include "platform/com/testing/fake_opc_setup.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"
#include "platform/time/ticks.h"

namespace hmi::opc {
namespace {

using namespace std::chrono_literals;

// A latch that threads wait on until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(lock_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool WaitEntered(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

class Host final : public IOpcHost {
 public:
  void SendDriverData(int32_t* ids, io::OPCValueRecord* records) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (int32_t i = 0; ids[i] != 0; ++i) last_[ids[i] < 0 ? -ids[i] : ids[i]] = {ids[i] > 0, records[i].value.number};
    }
    FreeDriverData(ids, records);
    if (holdData) holdData->Wait();
  }
  void SendPointEnable(int32_t pointId) override {
    std::lock_guard<std::mutex> guard(lock_);
    pointEnables_.push_back(pointId);
  }
  void AddReadCount(uint32_t) override {}
  void AddWriteCount(uint32_t) override {}
  COpcItemStateMap& ItemStates() override { return states_; }

  // The last value of a point: good and its number.
  bool Good(int32_t point, double* number = nullptr) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = last_.find(point);
    if (found == last_.end() || !found->second.first) return false;
    if (number) *number = found->second.second;
    return true;
  }
  bool Seen(int32_t point) {
    std::lock_guard<std::mutex> guard(lock_);
    return last_.count(point) != 0;
  }
  std::vector<int32_t> PointEnables() {
    std::lock_guard<std::mutex> guard(lock_);
    return pointEnables_;
  }
  std::shared_ptr<Gate> holdData;

 private:
  std::mutex lock_;
  std::map<int32_t, std::pair<bool, double>> last_;
  std::vector<int32_t> pointEnables_;
  COpcItemStateMap states_;
};

// Lets simulated time run while anybody sleeps on it.
class ClockRunner {
 public:
  explicit ClockRunner(platform::SimClock& sim)
      : thread_([this, &sim] {
          while (!stop_.load())
            if (sim.waitForSleepers(1, 2ms)) sim.advance(1ms);
        }) {}
  ~ClockRunner() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class OpcDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakeopc::RegisterFakeOpcServers(panel_.root()));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(fakeopc::OpenFakeOpcControls(&fake_));
    platform::setClock(&sim_);
    fake_.control->SetClock(&sim_);
    host_ = std::make_shared<Host>();
  }

  void TearDown() override {
    if (driver_) {
      {
        ClockRunner running(sim_);
        while (driver_->Shutdown() == 0) platform::sleepMs(100);
      }
      std::vector<std::weak_ptr<COPCServer>> servers(driver_->Servers().begin(), driver_->Servers().end());
      driver_.reset();
      ClockRunner running(sim_);
      for (const auto& server : servers)
        for (int i = 0; i < 5000 && !server.expired(); ++i) std::this_thread::sleep_for(1ms);
    }
    fake_.da->Drain(5000);
    fake_.companion->Drain(5000);
    fake_.control->SetClock(nullptr);
    fake_ = {};
    platform::setClock(nullptr);
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  const char16_t* Keep(std::u16string text) { return texts_.emplace_back(std::move(text)).c_str(); }

  void Device(const char16_t* name, const char16_t* address, int16_t conditionalScan = 1,
              const char16_t* second = nullptr) {
    io::DriverDeviceRecord r{};
    r.deviceName = Keep(name);
    r.parameters = Keep(address);
    r.period = 100;
    r.protocol = io::kIntegratedOpcDriverId;
    r.conditionalScan = conditionalScan;
    if (second) io::SetDeviceSecondName(r, Keep(second));
    devices_.push_back(r);
  }
  void Point(int32_t id, const char16_t* device, const char16_t* item, const char16_t* second = nullptr) {
    io::DriverPointRecord p{};
    p.pointId = id;
    p.deviceName = Keep(device);
    p.parameters = Keep(item);
    p.hostData = reinterpret_cast<uintptr_t>(second ? Keep(second) : nullptr);
    p.dataType = 1;
    points_.push_back(p);
  }
  void SetItem(fakeopc::IFakeDaControl* kind, const char16_t* id, double value) {
    fakeopc::FakeItem it;
    it.itemId = id;
    it.value = variantOfR8(value);
    it.quality = OPC_QUALITY_GOOD;
    ASSERT_EQ(kind->SetItem(&it), S_OK);
    VariantClear(&it.value);
  }

  // The companion's device Dev1 with conditional scan 0, so known by its second name "Pump", and its points
  // 1 Flow (1.0) and 2 Level (2.0).
  void CompanionPump() {
    SetItem(fake_.companion.get(), u"Flow", 1);
    SetItem(fake_.companion.get(), u"Level", 2);
    const std::u16string companion(kCompanionProgId);
    Device(u"Dev1", companion.c_str(), 0, u"Pump");
    Point(1, u"Dev1", u"Flow", u"Pump");
    Point(2, u"Dev1", u"Level", u"Pump");
  }

  void MakeDriver() {
    driver_ = std::make_unique<COPCDriver>(io::kIntegratedOpcDriverId, u"OPC", host_, u"\\Project\\");
    driver_->SetDevices(devices_.data(), static_cast<int32_t>(devices_.size()));
    driver_->SetPoints(points_.data(), static_cast<int32_t>(points_.size()));
  }
  void InitDriver() {
    MakeDriver();
    ClockRunner running(sim_);
    driver_->Init(0);
  }

  template <class F>
  static bool Until(F done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  qztest::TempPanel panel_;
  platform::SimClock sim_;
  fakeopc::FakeOpcControls fake_;
  std::shared_ptr<Host> host_;
  std::deque<std::u16string> texts_;
  std::vector<io::DriverDeviceRecord> devices_;
  std::vector<io::DriverPointRecord> points_;
  std::unique_ptr<COPCDriver> driver_;
};

TEST_F(OpcDriverTest, OneServerPerDistinctAddressAndOneGroupPerDevice) {
  SetItem(fake_.da.get(), u"Flow", 1.5);
  SetItem(fake_.da.get(), u"Level", 2.5);
  Device(u"Dev1", u"FakeOpc.DaServer.1,10");
  Device(u"Dev2", u"FakeOpc.DaServer.1,20");
  Device(u"Dev3", u"FakeOpc.DaServer.1,150");
  Device(u"Dev4", u"Nobody.Server.1");
  Point(1, u"Dev1", u"Flow");
  Point(2, u"Dev2", u"Level");
  Point(3, u"Dev3", u"Flow");
  Point(4, u"Nowhere", u"Flow");
  InitDriver();

  ASSERT_EQ(driver_->Servers().size(), 3u);
  const auto& servers = driver_->Servers();
  EXPECT_EQ(servers[0]->GroupCount(), 2u) << "addresses differing only in the deadband share a server";
  EXPECT_EQ(driver_->FindServer(u"Dev1"), servers[0].get());
  EXPECT_EQ(driver_->FindServer(u"Dev2"), servers[0].get());
  EXPECT_EQ(servers[1]->ProgId(), u"") << "a deadband of 150 leaves the server without ProgID";
  EXPECT_EQ(servers[1]->DisplayName(), u"");
  EXPECT_EQ(servers[2]->DisplayName(), u"Nobody.Server.1");
  EXPECT_EQ(servers[0]->State(), kStateRunning) << "Init returns after the first connection attempts";
  EXPECT_NE(servers[1]->State(), kStateRunning);
  EXPECT_NE(servers[2]->State(), kStateRunning);
  EXPECT_EQ(driver_->FindServer(u"Nowhere"), nullptr);

  io::DriverUpdateResult update;
  EXPECT_TRUE(driver_->Update(0, &update));
  EXPECT_EQ(update.count, 0);

  // The groups join inactive and start with the first StartGroups, only once.
  ClockRunner running(sim_);
  fake_.da->Drain(5000);
  EXPECT_FALSE(host_->Good(1));
  EXPECT_EQ(driver_->StartGroups(), 1);
  EXPECT_EQ(driver_->StartGroups(), 0);
  double number = 0;
  ASSERT_TRUE(Until([&] { return host_->Good(1, &number); }));
  EXPECT_EQ(number, 1.5);
  ASSERT_TRUE(Until([&] { return host_->Good(2, &number); }));
  EXPECT_EQ(number, 2.5);
  EXPECT_FALSE(host_->Good(3)) << "the server without ProgID never connects";

  // Writes and scan switching go to the server found under the device name; unknown names give 0.
  const double written = 6.5;
  EXPECT_EQ(driver_->WriteNewData(u"Dev2", u"Level", &written, 1, 0, 2), 1);
  EXPECT_EQ(driver_->WriteNewData(u"Nowhere", u"Level", &written, 1, 0, 2), 0);
  ASSERT_TRUE(Until([&] { return host_->Good(2, &number) && number == written; }));
  EXPECT_EQ(driver_->ResetScan(u"Dev1"), 1);
  ASSERT_TRUE(Until([&] { return host_->Seen(1) && !host_->Good(1); })) << "a disabled group's points go bad";
  EXPECT_TRUE(host_->Good(2)) << "the other group of the server keeps scanning";
  EXPECT_EQ(driver_->SetScan(u"Dev1"), 1);
  ASSERT_TRUE(Until([&] { return host_->Good(1); }));
  EXPECT_EQ(driver_->SetScan(u"Nowhere"), 0);
  EXPECT_EQ(driver_->ResetScan(u"Nowhere"), 0);
}

TEST_F(OpcDriverTest, ADriverWithoutDevicesNeverStartsGroups) {
  InitDriver();
  EXPECT_TRUE(driver_->Servers().empty());
  EXPECT_EQ(driver_->StartGroups(), 0);
  EXPECT_EQ(driver_->Shutdown(), 1);
}

TEST_F(OpcDriverTest, APointSwitchedOffOnTheCompanionStaysOffWhenItsGroupIsEnabled) {
  CompanionPump();
  InitDriver();
  ASSERT_EQ(driver_->Servers().size(), 1u);
  EXPECT_EQ(driver_->FindServer(u"Dev1"), nullptr);
  ASSERT_NE(driver_->FindServer(u"Pump"), nullptr);
  ASSERT_EQ(driver_->Servers()[0]->State(), kStateRunning);

  ClockRunner running(sim_);
  EXPECT_EQ(driver_->SetOPCItemState(u"Nowhere", 2, false), 0);
  // The worker answers within one of its passes; a request it did not take in time is withdrawn, so asking
  // again is harmless.
  int32_t result = 0;
  for (int i = 0; i < 200 && result != 1; ++i) result = driver_->SetOPCItemState(u"Pump", 2, false);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(host_->ItemStates().Get(2), COpcItemStateMap::kDisabled);

  ASSERT_EQ(driver_->StartGroups(), 1);
  ASSERT_TRUE(Until([&] { return !host_->PointEnables().empty() && host_->Good(1); }));
  for (int32_t id : host_->PointEnables()) EXPECT_EQ(id, 2) << "0x893 only for the point switched off";
  EXPECT_EQ(host_->ItemStates().Get(1), COpcItemStateMap::kActive);
  EXPECT_EQ(host_->ItemStates().Get(2), COpcItemStateMap::kDisabled);
  // A change of the switched-off item is not sent; the change after it, of the active item, is.
  VARIANT level = variantOfR8(9), flow = variantOfR8(5);
  ASSERT_EQ(fake_.companion->SetValue(u"Level", &level, OPC_QUALITY_GOOD), S_OK);
  ASSERT_EQ(fake_.companion->SetValue(u"Flow", &flow, OPC_QUALITY_GOOD), S_OK);
  double number = 0;
  ASSERT_TRUE(Until([&] { return host_->Good(1, &number) && number == 5; }));
  EXPECT_FALSE(host_->Good(2, &number) && number == 9) << "the switched-off point sends nothing";

  // Switched on again.
  result = 0;
  for (int i = 0; i < 200 && result != 1; ++i) result = driver_->SetOPCItemState(u"Pump", 2, true);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(host_->ItemStates().Get(2), COpcItemStateMap::kActive);
  ASSERT_TRUE(Until([&] { return host_->Good(2, &number) && number == 9; }));
}

// The single-point switch answers what became of the item: a request that the worker did not take within
// the wait is withdrawn (0, and the item is never switched later), one that it took is waited for (1, after
// the worker has spent longer than the wait on it).
TEST_F(OpcDriverTest, ASwitchIsWithdrawnWhenTheWorkerDidNotTakeItAndWaitedForWhenItDid) {
  CompanionPump();
  MakeDriver();
  auto connecting = std::make_shared<Gate>();
  auto slow = std::make_shared<std::atomic<bool>>(false);
  driver_->SetServerSetup([connecting, slow](COPCServer& server) {
    server.SetConnectedHook([connecting](COPCServer&) { connecting->Wait(); });
    server.SetItemRequestHook([slow](COPCServer&) {
      if (slow->load()) platform::sleepMs(5 * COPCDriver::kItemRequestWaitMs);
    });
  });
  // The single items the server was told to switch off (a group's switch names all its items).
  const auto switchedOff = [&] {
    return fakeopc::CountCalls(fakeopc::CallLog(fake_.companion.get()), "IOPCItemMgt::SetActiveState", "active=0", ",");
  };
  ClockRunner running(sim_);
  driver_->Init(0);
  // The worker is still in its first connection: nobody takes the request.
  EXPECT_EQ(driver_->SetOPCItemState(u"Pump", 2, false), 0);
  connecting->Open();
  ASSERT_TRUE(Until([&] { return driver_->Servers()[0]->State() == kStateRunning; }));
  const uint32_t connected = platform::tickCount();
  ASSERT_TRUE(Until([&] { return platform::tickCount() - connected >= 50 * COPCServer::kPassMs; }));
  EXPECT_EQ(switchedOff(), 0) << "the withdrawn request was carried out";

  // The worker spends five waits on each request it takes.
  slow->store(true);
  int32_t result = 0;
  int attempts = 0;
  while (result != 1 && ++attempts <= 200) result = driver_->SetOPCItemState(u"Pump", 2, false);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(switchedOff(), 1) << "only the answered request switched the item";
  EXPECT_EQ(host_->ItemStates().Get(2), COpcItemStateMap::kDisabled);
}

TEST_F(OpcDriverTest, InitWaitsAtMostThirtySecondsAndALateServerConnectsThroughItsWorker) {
  SetItem(fake_.da.get(), u"Flow", 4);
  Device(u"Dev1", u"FakeOpc.DaServer.1");
  Point(1, u"Dev1", u"Flow");
  MakeDriver();
  // The first connection attempt hangs in its last step until the gate opens.
  auto gate = std::make_shared<Gate>();
  driver_->SetServerSetup([gate](COPCServer& server) {
    server.SetConnectedHook([gate](COPCServer&) { gate->Wait(); });
  });
  const uint32_t start = platform::tickCount();
  uint32_t returnedAt = 0;
  {
    ClockRunner running(sim_);
    auto init = std::async(std::launch::async, [&] {
      driver_->Init(0);
      returnedAt = platform::tickCount();
    });
    const bool returned = init.wait_for(60s) == std::future_status::ready;
    gate->Open();
    init.wait();
    ASSERT_TRUE(returned) << "Init waited without a limit";
  }
  EXPECT_GE(returnedAt - start, COPCDriver::kFirstAttemptWaitMs);
  EXPECT_LT(returnedAt - start, COPCDriver::kFirstAttemptWaitMs + 1000);

  ClockRunner running(sim_);
  ASSERT_TRUE(Until([&] { return driver_->Servers()[0]->State() == kStateRunning; }));
  ASSERT_EQ(driver_->StartGroups(), 1);
  ASSERT_TRUE(Until([&] { return host_->Good(1); }));
}

TEST_F(OpcDriverTest, AShutdownAbandonsAWorkerStillHungAfterSixtySeconds) {
  Device(u"Dev1", u"FakeOpc.DaServer.1");
  Device(u"Dev2", u"Nobody.Server.1");
  Point(1, u"Dev1", u"Flow");
  Point(2, u"Dev2", u"Flow");
  // The second server's worker hangs in the host when it reports its points bad after the failed attempt.
  auto gate = std::make_shared<Gate>();
  host_->holdData = gate;
  InitDriver();
  ASSERT_TRUE(gate->WaitEntered(20s));
  std::weak_ptr<COPCServer> hung = driver_->Servers()[1];

  // The healthy worker ends within a few passes; the hung one is waited for 30 s, once more 30 s, and then
  // abandoned. The times count from the first call.
  const uint32_t start = platform::tickCount();
  EXPECT_EQ(driver_->Shutdown(), 0);
  for (int i = 0; i < 100 && !driver_->Servers()[0]->IsFinished(); ++i) {
    sim_.waitForSleepers(1, 100ms);
    sim_.advance(10ms);
  }
  ASSERT_TRUE(driver_->Servers()[0]->IsFinished());
  struct Step {
    uint32_t at;
    int32_t expected;
  };
  const Step steps[] = {{29'990, 0}, {30'010, 0}, {60'000, 0}, {60'020, 1}};
  for (const Step& step : steps) {
    sim_.advance(std::chrono::milliseconds(step.at - (platform::tickCount() - start)));
    EXPECT_EQ(driver_->Shutdown(), step.expected) << step.at << " ms into the shutdown";
  }
  EXPECT_TRUE(driver_->Servers()[1]->IsFinished());
  EXPECT_EQ(driver_->Shutdown(), 1);
  driver_.reset();
  EXPECT_FALSE(hung.expired()) << "the abandoned worker still holds its server";
  gate->Open();
  ClockRunner running(sim_);
  EXPECT_TRUE(Until([&] { return hung.expired(); })) << "the worker ends and deletes its server";
}

// Lets the abandoned worker of the role below go on as late in the end of a program as can be: from the
// destructor of an object made before every object that the program makes on first use, so after their
// destructors.
struct LateRelease {
  ~LateRelease() {
    if (!gate) return;
    gate->Open();
    std::this_thread::sleep_for(500ms);
  }
  std::shared_ptr<Gate> gate;
} gLateRelease;

// A program that ends, as Runtime does, by returning from main while a worker that its driver abandoned
// still runs; the worker's server answers during the end, and the worker carries on: it logs its cleanup
// and ends. The clock and the host stay to the end, as Runtime's do. Exit codes: 0 ended, 3 no fake
// servers, 4 the worker did not hang, 5 it was not abandoned.
QZ_CHILD_ROLE(exit_with_abandoned_worker) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  fakeopc::FakeOpcControls fake;
  if (!fakeopc::OpenFakeOpcControls(&fake)) return 3;
  auto* sim = new platform::SimClock;
  platform::setClock(sim);
  fake.control->SetClock(sim);
  auto host = std::make_shared<Host>();
  auto gate = std::make_shared<Gate>();
  host->holdData = gate;
  io::DriverDeviceRecord device{};
  device.deviceName = u"Dev1";
  device.parameters = u"Nobody.Server.1";
  device.period = 100;
  device.protocol = io::kIntegratedOpcDriverId;
  io::DriverPointRecord point{};
  point.pointId = 1;
  point.deviceName = u"Dev1";
  point.parameters = u"Flow";
  point.dataType = 1;
  auto driver = std::make_unique<COPCDriver>(io::kIntegratedOpcDriverId, u"OPC", host, u"\\Project\\");
  driver->SetDevices(&device, 1);
  driver->SetPoints(&point, 1);
  // The worker logs what it does, as a client configuration file lets it.
  driver->SetServerSetup([](COPCServer& server) {
    server.Log().SetFolder(u"\\Logs");
    server.Log().SetFileName(u"opc.txt");
    server.Log().SetLevel(255);
    server.Log().SetSizeLimit(1'000'000);
    server.Log().SetEnabled(true);
  });
  new ClockRunner(*sim);  // runs to the end
  driver->Init(0);
  if (!gate->WaitEntered(20s)) return 4;
  std::weak_ptr<COPCServer> hung = driver->Servers()[0];
  while (driver->Shutdown() == 0) platform::sleepMs(100);
  driver.reset();
  if (hung.expired()) return 5;
  gLateRelease.gate = gate;
  return 0;
}

TEST_F(OpcDriverTest, AProgramEndsCleanlyWhileAWorkerItAbandonedStillRuns) {
  std::filesystem::create_directories(panel_.root() / "Logs");
  qztest::Child child = qztest::spawnRole("exit_with_abandoned_worker");
  const std::optional<int> code = child.wait(60s);
  ASSERT_TRUE(code.has_value()) << "the program hung at its end";
  EXPECT_EQ(*code, 0);
  // The worker went on during the program's end: its cleanup follows the line that gave it up.
  const std::string log = qztest::readFile(panel_.root() / "Logs" / "opc.txt");
  const size_t abandoned = log.find("did not end within 60000 ms; it is left to end on its own.");
  ASSERT_NE(abandoned, std::string::npos) << log;
  EXPECT_NE(log.find("CLIENT INFO: Cleaning up connection", abandoned), std::string::npos) << log;
}

}  // namespace
}  // namespace hmi::opc
