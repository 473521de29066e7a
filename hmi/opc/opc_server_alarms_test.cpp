// The alarms-and-events client as a server connection drives it, against the fake companion, Data Access
// and alarms-and-events servers registered into a scratch panel: the companion's alarm settings probed once
// as its groups join, the client connected after the groups and enabled with them, its events posted to the
// main window as alarm records, its loss seen by the connection check, and all of it again after the data
// connection came back. The worker runs on a simulated clock; the main window is a real window on a thread
// of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/io/task_memory.h"
#include "hmi/opc/opc_server.h"
#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/com/testing/fake_opc.h"
#include "platform/com/testing/fake_opc_setup.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"
#include "platform/time/ticks.h"

namespace hmi::opc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::toUtf8;
using IFakeDa = fakeopc::IFakeDaControl;

// What the main window received: one line per WMR_ALARMIDS, its records as text (freed as the main window
// frees them), and how many value messages came.
std::mutex gLock;
std::vector<std::string> gNotifications;
std::atomic<int> gValueMessages{0};

platform::LResult Proc(platform::WindowId window, uint32_t message, platform::WParam wParam,
                       platform::LParam lParam) {
  if (message == WMR_ALARMIDS) {
    auto** records = reinterpret_cast<io::OpcAlarmEvent**>(lParam);
    std::string line;
    for (platform::WParam i = 0; i < wParam; ++i) {
      const io::OpcAlarmEvent* e = records[i];
      line += (i == 0 ? "" : " / ") + qztest::format("ack=%d '%s' '%s' '%s' '%s' '%s'", e->acknowledged,
                                                     toUtf8(e->condition).c_str(), toUtf8(e->state).c_str(),
                                                     toUtf8(e->source).c_str(), toUtf8(e->server).c_str(),
                                                     toUtf8(e->message).c_str());
      io::OpcAlarmEvent::Free(&records[i]);
    }
    io::TaskMemFree(records);
    std::lock_guard<std::mutex> guard(gLock);
    gNotifications.push_back(line);
    return 0;
  }
  if (message == WMR_DRIVERDATA) {
    FreeDriverData(reinterpret_cast<int32_t*>(wParam), reinterpret_cast<io::OPCValueRecord*>(lParam));
    ++gValueMessages;
    return 0;
  }
  return platform::defWindowProc(window, message, wParam, lParam);
}

std::vector<std::string> TakeNotifications() {
  std::lock_guard<std::mutex> guard(gLock);
  return std::exchange(gNotifications, {});
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class OpcServerAlarmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(panel_.root() / "Logs");
    ASSERT_TRUE(fakeopc::RegisterFakeOpcServers(panel_.root()));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(fakeopc::OpenFakeOpcControls(&fakes_));
    platform::setClock(&sim_);
    fakes_.control->SetClock(&sim_);
    static const bool registered = [] {
      platform::WindowClass windowClass;
      windowClass.name = u"OpcServerAlarmsTestWindow";
      windowClass.proc = &Proc;
      return platform::registerClass(windowClass);
    }();
    ASSERT_TRUE(registered);
    gui_ = std::thread([this] {
      platform::CreateParams params;
      params.className = u"OpcServerAlarmsTestWindow";
      window_.store(platform::createWindow(params));
      platform::Message m;
      while (!stopGui_.load()) {
        while (platform::peekMessage(&m)) platform::dispatchMessage(m);
        std::this_thread::sleep_for(1ms);
      }
      platform::destroyWindow(window_.load());
    });
    while (window_.load() == platform::kNoWindow) std::this_thread::yield();
    TakeNotifications();
  }

  void TearDown() override {
    StopServer();
    stopGui_.store(true);
    if (gui_.joinable()) gui_.join();
    TakeNotifications();
    if (fakes_.control) {
      fakes_.ae->Drain(5000);
      fakes_.companion->Drain(5000);
      fakes_.control->SetClock(nullptr);
      fakes_ = {};
    }
    platform::setClock(nullptr);
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  // A server of the ProgID with the device "Dev1" of one point "Flow" (an item of both Data Access kinds),
  // its log in \Logs, the main window as host.
  void MakeServer(const char16_t* progId, std::optional<std::u16string> node = std::nullopt) {
    for (IFakeDa* kind : {fakes_.da.get(), fakes_.companion.get()}) {
      fakeopc::FakeItem item;
      item.itemId = u"Flow";
      item.value = variantOfR8(1.5);
      ASSERT_EQ(kind->SetItem(&item), S_OK);
      VariantClear(&item.value);
    }
    server_ = COPCServer::Create(std::make_shared<COpcWindowHost>(window_.load()));
    server_->Configure(node, progId, std::nullopt);
    server_->Log().SetFolder(u"\\Logs");
    server_->Log().SetFileName(u"opc.txt");
    server_->Log().SetLevel(255);
    server_->Log().SetSizeLimit(100'000'000);
    server_->Log().SetEnabled(true);
    OpcDevice device;
    device.name = device.secondName = u"Dev1";
    device.address = progId;
    ASSERT_EQ(server_->AddGroup(device), S_OK);
    OpcPoint point;
    point.pointId = 1;
    point.deviceName = point.secondName = u"Dev1";
    point.address = u"Flow";
    point.dataType = 1;
    ASSERT_EQ(server_->AddItem(point), S_OK);
  }

  void StopServer() {
    if (!server_) return;
    server_->Stop(false);
    EXPECT_TRUE(Until([&] { return server_->IsFinished(); }, 3000, 100ms));
    server_.reset();
  }

  // Steps the simulated clock 10 ms at a time until `done` holds (at most `steps` steps).
  template <class F>
  bool Until(F done, int steps = 3000, std::chrono::milliseconds asleep = 5s) {
    return fakeopc::StepUntil(sim_, done, steps, asleep);
  }
  bool Running() {
    return Until([&] { return server_->State() == kStateRunning; });
  }
  // The data connection fails its next check and comes back 10 s later.
  bool Reconnect(IFakeDa* kind) {
    if (kind->SetFailure(u"IOPCServer::GetStatus", E_FAIL, 1) != S_OK) return false;
    return Until([&] { return server_->State() == kStateWaiting; }) && Until([&] {
             return server_->State() == kStateRunning;
           });
  }
  // The notifications that reach the window once the servers' callbacks are made: `expected` of them, and
  // any that follow them within 300 ms more (the window's queue runs on the platform clock too).
  std::vector<std::string> Notifications(size_t expected) {
    fakes_.ae->Drain(5000);
    const auto came = [&](size_t count) {
      std::lock_guard<std::mutex> guard(gLock);
      return gNotifications.size() >= count;
    };
    Until([&] { return came(expected); }, 300);
    Until([&] { return came(expected + 1); }, 30);
    return TakeNotifications();
  }

  std::string Log() {
    std::ifstream in(panel_.root() / "Logs" / "opc.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  qztest::TempPanel panel_;
  platform::SimClock sim_;
  fakeopc::FakeOpcControls fakes_;
  std::thread gui_;
  std::atomic<platform::WindowId> window_{platform::kNoWindow};
  std::atomic<bool> stopGui_{false};
  std::shared_ptr<COPCServer> server_;
};

fakeopc::FakeEvent Event(const char16_t* source, WORD state) {
  fakeopc::FakeEvent e;
  e.source = source;
  e.message = u"Level high";
  e.conditionName = u"Level";
  e.subconditionName = u"HI";
  e.actorId = u"operator";
  e.newState = state;
  return e;
}

TEST_F(OpcServerAlarmsTest, OnlyTheCompanionIsProbedOnceAndOnlyLoggingSwitchedOnMakesAClient) {
  struct Row {
    const char* what;
    const char16_t* progId;
    bool loggingOn;
    int probes;         // reads of "#AlarmLoggingEnabled" over two connections
    int subscriptions;  // alarms-and-events connections over two connections
  };
  const Row rows[] = {
      {"the companion with logging on", fakeopc::kCompanionProgId, true, 1, 2},
      {"the companion with logging off", fakeopc::kCompanionProgId, false, 1, 0},
      // The plain server has the two items too: only its class keeps it from being probed.
      {"another server", fakeopc::kDaServerProgId, true, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    IFakeDa* kind = row.progId == fakeopc::kCompanionProgId ? fakes_.companion.get() : fakes_.da.get();
    fakes_.da->Reset();
    fakes_.companion->Reset();
    fakes_.ae->Reset();
    for (const auto& [id, value] : {std::pair{fakeopc::kAlarmLoggingEnabledItem, variantOfBool(row.loggingOn)},
                                    std::pair{fakeopc::kAlarmServerProgIdItem, variantOfText(fakeopc::kAeServerProgId)}}) {
      fakeopc::FakeItem item;
      item.itemId = id;
      item.value = value;
      ASSERT_EQ(kind->SetItem(&item), S_OK);
      VariantClear(&item.value);
    }
    MakeServer(row.progId);
    ASSERT_TRUE(server_->StartWorker());
    ASSERT_TRUE(Running());
    EXPECT_EQ(server_->AlarmClient() != nullptr, row.subscriptions != 0);
    ASSERT_TRUE(Reconnect(kind));
    const std::string calls = fakeopc::CallLog(kind);
    EXPECT_EQ(int(CountOf(calls, "IOPCItemMgt::AddItems(count=1; \"#AlarmLoggingEnabled\"")), row.probes) << calls;
    EXPECT_EQ(int(CountOf(fakeopc::CallLog(fakes_.ae.get()), "IOPCEventServer::CreateEventSubscription(")),
              row.subscriptions)
        << fakeopc::CallLog(fakes_.ae.get());
    StopServer();
  }
}

TEST_F(OpcServerAlarmsTest, TheAlarmsClientFollowsItsDataConnectionAndItsEventsReachTheMainWindow) {
  // The alarms-and-events server runs 4 s after it was made: the connection waits four times one second.
  ASSERT_EQ(fakes_.ae->SetRunningDelay(4000, OPCAE_STATUS_SUSPENDED), S_OK);
  MakeServer(fakeopc::kCompanionProgId, u".");
  const uint32_t startedAt = platform::tickCount();
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Running());
  const uint32_t took = platform::tickCount() - startedAt;
  EXPECT_GE(took, 4000u + COPCServer::kAttachWaitMs);
  EXPECT_LT(took, 5000u + COPCServer::kAttachWaitMs);
  std::string ae = fakeopc::CallLog(fakes_.ae.get());
  const size_t subscribed = ae.find("IOPCEventServer::CreateEventSubscription(");
  ASSERT_NE(subscribed, std::string::npos) << ae;
  EXPECT_EQ(CountOf(ae.substr(0, subscribed), "IOPCEventServer::GetStatus("), 5u) << ae;
  ASSERT_NE(server_->AlarmClient(), nullptr);
  EXPECT_TRUE(server_->AlarmClient()->IsConnected());
  EXPECT_EQ(Log().find("Timeout while waiting"), std::string::npos);
  // Connecting leaves the node "." as configured: the server still answers for its address.
  EXPECT_TRUE(server_->Matches(ParseOpcServerAddress(u".\\ZXIP.CorvanaVantorIntegratedOPCDriver.V5")));
  EXPECT_FALSE(server_->Matches(ParseOpcServerAddress(u"ZXIP.CorvanaVantorIntegratedOPCDriver.V5")));

  // Nothing comes before the delayed enable; then a condition kept before comes with the refresh.
  const fakeopc::FakeEvent kept = Event(u"Tank1", OPC_CONDITION_ENABLED | OPC_CONDITION_ACKED | OPC_CONDITION_ACTIVE);
  ASSERT_EQ(fakes_.ae->FireEvent(&kept), S_OK);
  EXPECT_TRUE(Notifications(0).empty());
  server_->RequestDelayedEnable();
  ASSERT_TRUE(Until([&] { return gValueMessages.load() > 0; }));
  const std::string tank1 =
      "ack=4 'Level.HI' 'ENA | ACK | ACT' 'Tank1' './ZXIP.CorvanaVantorIntegratedOPCDriver.V5' 'Level high'";
  const std::string pump2 = "ack=0 'Level.HI' 'ACT' 'Pump2' './ZXIP.CorvanaVantorIntegratedOPCDriver.V5' 'Level high'";
  EXPECT_EQ(Notifications(1), std::vector<std::string>{tank1});
  const fakeopc::FakeEvent pump = Event(u"Pump2", OPC_CONDITION_ACTIVE);
  ASSERT_EQ(fakes_.ae->FireEvent(&pump), S_OK);
  EXPECT_EQ(Notifications(1), std::vector<std::string>{pump2});

  // The data connection comes back: the alarms client is released with it, connected and enabled again, and
  // every event comes once.
  ASSERT_TRUE(Reconnect(fakes_.companion.get()));
  ae = fakeopc::CallLog(fakes_.ae.get());
  EXPECT_EQ(CountOf(ae, "IConnectionPoint(IOPCEventSink)::Unadvise("), 1u) << ae;
  EXPECT_EQ(CountOf(ae, "IOPCEventServer::CreateEventSubscription("), 2u) << ae;
  Notifications(1);  // the refresh of the second enable
  ASSERT_EQ(fakes_.ae->FireEvent(&pump), S_OK);
  EXPECT_EQ(Notifications(1), std::vector<std::string>{pump2});

  // The alarms-and-events server stops: the check releases the client and says so at every check while the
  // data connection stays up; no event comes any more.
  ASSERT_EQ(fakes_.ae->SetFailure(u"IOPCEventServer::GetStatus", E_FAIL, 0), S_OK);
  const std::string down =
      "Connection to the AE server is down, but connection to the DA server is up.  Alarms will not be logged "
      "until the DA server is restarted";
  ASSERT_TRUE(Until([&] { return CountOf(Log(), down) >= 2; }, 1500));
  EXPECT_EQ(server_->State(), kStateRunning);
  EXPECT_FALSE(server_->AlarmClient()->IsConnected());
  ASSERT_EQ(fakes_.ae->FireEvent(&pump), S_OK);
  EXPECT_TRUE(Notifications(0).empty());
}

TEST_F(OpcServerAlarmsTest, AnAlarmsServerThatNeverRunsLeavesTheDataConnectionUp) {
  ASSERT_EQ(fakes_.ae->SetRunningDelay(60000, OPCAE_STATUS_SUSPENDED), S_OK);
  MakeServer(fakeopc::kCompanionProgId);
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Running());
  EXPECT_NE(Log().find("COPCServer::ConnectAE  --->  Timeout while waiting for server status to be "
                       "OPCAE_STATUS_RUNNING"),
            std::string::npos);
  // The groups are enabled and their values come; the client that did not connect is not enabled.
  server_->RequestDelayedEnable();
  ASSERT_TRUE(Until([&] { return gValueMessages.load() > 0; }));
  EXPECT_TRUE(Until([&] { return Log().find("COPCAEClient::Enable  --->  m_ConnectionPoint is NULL") != std::string::npos; }));
  EXPECT_EQ(CountOf(fakeopc::CallLog(fakes_.ae.get()), "IOPCEventServer::CreateEventSubscription("), 0u);
  EXPECT_EQ(server_->State(), kStateRunning);
}

}  // namespace
}  // namespace hmi::opc
