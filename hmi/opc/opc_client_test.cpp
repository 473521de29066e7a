// The OPC client against the fake OPC servers, registered into a scratch panel and driven through the 2.0
// interfaces and through the 1.0 streams: connection, delayed enable, values to the host, bad values,
// writes, reconnection and the connection failures' log lines. The worker runs on a simulated clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/io/task_memory.h"
#include "hmi/opc/opc_server.h"
#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/com/testing/fake_opc.h"
#include "platform/com/testing/fake_opc_setup.h"
#include "platform/process/process.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"
#include "platform/time/ticks.h"

namespace hmi::opc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One value of a message: the id and what it carried.
struct Value {
  int32_t id;
  int32_t kind;
  double number;
  std::string text;
};

class RecordingHost final : public IOpcHost {
 public:
  void SendDriverData(int32_t* ids, io::OPCValueRecord* records) override {
    std::vector<Value> message;
    for (int32_t i = 0; ids[i] != 0; ++i) {
      Value v{ids[i], records[i].kind, 0, ""};
      if (records[i].kind == io::kOpcValueText)
        v.text = platform::toUtf8(records[i].value.text);
      else
        v.number = records[i].value.number;
      message.push_back(v);
    }
    FreeDriverData(ids, records);
    {
      std::lock_guard<std::mutex> guard(lock_);
      messages_.push_back(std::move(message));
    }
    if (onData) onData();
  }
  void SendPointEnable(int32_t pointId) override {
    std::lock_guard<std::mutex> guard(lock_);
    pointEnables_.push_back(pointId);
  }
  void AddReadCount(uint32_t count) override { reads += count; }
  void AddWriteCount(uint32_t count) override { writes += count; }
  COpcItemStateMap& ItemStates() override { return states_; }

  std::vector<std::vector<Value>> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }
  // The last value seen of a point (by |id|), and whether it was bad.
  bool Last(int32_t point, Value* found) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto m = messages_.rbegin(); m != messages_.rend(); ++m)
      for (const Value& v : *m)
        if (v.id == point || v.id == -point) {
          *found = v;
          return true;
        }
    return false;
  }
  std::vector<int32_t> PointEnables() {
    std::lock_guard<std::mutex> guard(lock_);
    return pointEnables_;
  }
  std::atomic<uint32_t> reads{0}, writes{0};
  // Runs on the sending thread after each value message (set before the values flow).
  std::function<void()> onData;

 private:
  std::mutex lock_;
  std::vector<std::vector<Value>> messages_;
  std::vector<int32_t> pointEnables_;
  COpcItemStateMap states_;
};

class OpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(panel_.root() / "Windows");
    fs::create_directories(panel_.root() / "Logs");
    fs::copy_file(qztest::binDir() / "regsvr32", panel_.root() / "Windows" / "regsvr32");
    fs::copy_file(qztest::binDir() / "FakeOpcServers.so", panel_.root() / "Windows" / "FakeOpcServers.so");
    std::string error;
    const std::string program = platform::resolveProgram("\\Windows\\regsvr32.exe", &error).string();
    ASSERT_FALSE(program.empty()) << error;
    const qztest::ProgramRun registered =
        qztest::runProgram(program, {"/s", "\\Windows\\FakeOpcServers.dll"});
    ASSERT_EQ(registered.code, 0) << registered.err;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(CoCreateInstance(fakeopc::CLSID_FakeOpcControl, nullptr, CLSCTX_LOCAL_SERVER,
                               fakeopc::IID_IFakeOpcControl, control_.putVoid()),
              S_OK);
    ASSERT_EQ(control_->DataAccess(0, da_.put()), S_OK);
    da_->Reset();
    platform::setClock(&sim_);
    control_->SetClock(&sim_);
    host_ = std::make_shared<RecordingHost>();
  }

  void TearDown() override {
    if (server_) {
      server_->Stop(false);
      // The worker's clean-up waits for the write completions still on their way from the fake's callback
      // thread; on a busy machine that takes more passes of the simulated clock than the 30 s of the others.
      EXPECT_TRUE(Until([&] { return server_->IsFinished(); }, 12000, 100ms));
      server_.reset();
    }
    if (control_) {
      da_->Drain(5000);
      control_->SetClock(nullptr);
      da_.reset();
      control_.reset();
    }
    platform::setClock(nullptr);
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  void SetItem(const char16_t* id, VARIANT value, WORD quality = OPC_QUALITY_GOOD) {
    fakeopc::FakeItem it;
    it.itemId = id;
    it.value = value;
    it.quality = quality;
    ASSERT_EQ(da_->SetItem(&it), S_OK);
    VariantClear(&it.value);
  }

  // A server of `progId` with one group "Dev1" of the points, its log in \Logs.
  void MakeServer(std::u16string progId, const std::vector<OpcPoint>& points,
                  std::optional<std::u16string> node = std::nullopt, int32_t conditionalScan = 0) {
    server_ = COPCServer::Create(host_);
    server_->Configure(node, progId, std::nullopt);
    server_->Log().SetFolder(u"\\Logs");
    server_->Log().SetFileName(u"opc.txt");
    server_->Log().SetLevel(255);
    server_->Log().SetSizeLimit(100'000'000);
    server_->Log().SetEnabled(true);
    OpcDevice device;
    device.name = u"Dev1";
    device.address = progId;
    device.conditionalScan = conditionalScan;
    ASSERT_EQ(server_->AddGroup(device), S_OK);
    for (const OpcPoint& p : points) ASSERT_EQ(server_->AddItem(p), S_OK);
  }

  void MakeCompanionServer(ComPtr<fakeopc::IFakeDaControl>* companion);

  // Steps the simulated clock 10 ms at a time until `done` holds (at most `steps` steps).
  template <class F>
  bool Until(F done, int steps = 3000, std::chrono::milliseconds asleep = 5s) {
    return fakeopc::StepUntil(sim_, done, steps, asleep);
  }

  std::string Log() {
    std::ifstream in(panel_.root() / "Logs" / "opc.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  qztest::TempPanel panel_;
  platform::SimClock sim_;
  ComPtr<fakeopc::IFakeOpcControl> control_;
  ComPtr<fakeopc::IFakeDaControl> da_;
  std::shared_ptr<RecordingHost> host_;
  std::shared_ptr<COPCServer> server_;
};

OpcPoint Point(int32_t id, const char16_t* address, int32_t type) {
  OpcPoint p;
  p.pointId = id;
  p.deviceName = u"Dev1";
  p.address = address;
  p.dataType = type;
  return p;
}

// A server of the companion (its control reset, with the items Flow and Level) with the points 1 Flow and 2
// Level of the group "Dev1". Use with ASSERT_NO_FATAL_FAILURE.
void OpcClientTest::MakeCompanionServer(ComPtr<fakeopc::IFakeDaControl>* companion) {
  ASSERT_EQ(control_->DataAccess(1, companion->put()), S_OK);
  (*companion)->Reset();
  for (const char16_t* id : {u"Flow", u"Level"}) {
    fakeopc::FakeItem it;
    it.itemId = id;
    it.value = variantOfR8(1);
    ASSERT_EQ((*companion)->SetItem(&it), S_OK);
  }
  std::vector<OpcPoint> points{Point(1, u"Flow", 1), Point(2, u"Level", 1)};
  for (OpcPoint& p : points) p.secondName = u"Dev1";
  MakeServer(std::u16string(kCompanionProgId), points, std::nullopt, 1);
}

// The same behaviour through the 2.0 interfaces and through the 1.0 streams.
class OpcClientVersionTest : public OpcClientTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(OpcClientVersionTest, ValuesArriveAfterTheDelayedEnableAndWritesReachTheItem) {
  ASSERT_EQ(da_->SetVersion(GetParam()), S_OK);
  SetItem(u"Flow", variantOfR8(1.5));
  SetItem(u"Name", variantOfText(u"Pump A"));
  SetItem(u"Count", variantOfI4(-7));
  SetItem(u"Over", variantOfR8(3), OPC_QUALITY_LOCAL_OVERRIDE);
  MakeServer(u"FakeOpc.DaServer.1", {Point(1, u"Flow", 1), Point(2, u"Name  |path|", 2),
                                     Point(3, u"Count", 3), Point(4, u"Over", 1)});
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }));
  EXPECT_EQ(server_->Is20(), GetParam() == 2);
  // The group joined inactive: nothing arrives until the delayed enable.
  da_->Drain(5000);
  EXPECT_TRUE(host_->Messages().empty());

  server_->RequestDelayedEnable();
  Value v{};
  ASSERT_TRUE(Until([&] { return host_->Last(4, &v); }));
  ASSERT_TRUE(host_->Last(1, &v));
  EXPECT_EQ(v.id, 1);
  EXPECT_EQ(v.kind, io::kOpcValueNumber);
  EXPECT_EQ(v.number, 1.5);
  ASSERT_TRUE(host_->Last(2, &v));
  EXPECT_EQ(v.id, 2);
  EXPECT_EQ(v.text, "Pump A");
  ASSERT_TRUE(host_->Last(3, &v));
  EXPECT_EQ(v.kind, io::kOpcValueWhole);
  EXPECT_EQ(v.number, -7);
  ASSERT_TRUE(host_->Last(4, &v));
  EXPECT_EQ(v.id, -4) << "quality 216 is bad";

  // A NaN double is bad, with its line.
  VARIANT nan = variantOfR8(std::numeric_limits<double>::quiet_NaN());
  ASSERT_EQ(da_->SetValue(u"Flow", &nan, OPC_QUALITY_GOOD), S_OK);
  ASSERT_TRUE(Until([&] { return host_->Last(1, &v) && v.id == -1; }));
  if (GetParam() == 2) {
    EXPECT_NE(Log().find("CLIENT ERROR: Unable to set data for point, client handle (-1)"),
              std::string::npos);
  }

  // An operator write leaves through the worker and reaches the item.
  const double written = 7.25;
  ASSERT_EQ(server_->WriteNewData(u"Dev1", u"Flow", &written, 1, 0, 1), 1);
  VARIANT now;
  ASSERT_TRUE(Until([&] {
    da_->GetValue(u"Flow", &now);
    const bool done = now.vt == VT_R8 && now.dblVal == written;
    VariantClear(&now);
    return done;
  }));
  EXPECT_TRUE(Until([&] { return server_->OutstandingCallbacks() == 0 && host_->writes.load() == 1; }));

  // Disabling the group reports every point of it bad in one message.
  const size_t before = host_->Messages().size();
  ASSERT_EQ(server_->EnableGroup(u"Dev1", false), 1);
  const auto allBad = [&] {
    const auto messages = host_->Messages();
    for (size_t m = before; m < messages.size(); ++m) {
      bool bad = messages[m].size() == 4;
      for (const Value& one : messages[m]) bad = bad && one.id < 0;
      if (bad) return true;
    }
    return false;
  };
  EXPECT_TRUE(Until(allBad));
  EXPECT_EQ(server_->EnableGroup(u"Nothing", true), 0);
  EXPECT_EQ(Count(Log(), "CLIENT ERROR:  Unable to find group Nothing."), 1u);
}

TEST_P(OpcClientVersionTest, AStopSendsTheQueuedWritesBeforeTheWorkerEnds) {
  ASSERT_EQ(da_->SetVersion(GetParam()), S_OK);
  SetItem(u"Flow", variantOfR8(0));
  SetItem(u"Level", variantOfR8(0));
  MakeServer(u"FakeOpc.DaServer.1", {Point(1, u"Flow", 1), Point(2, u"Level", 1)});
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }));
  server_->RequestDelayedEnable();
  ASSERT_TRUE(Until([&] { return host_->Messages().size() >= 1; }));
  ASSERT_TRUE(sim_.waitForSleepers(1, 5s));
  const double flow = 3, level = 4;
  ASSERT_EQ(server_->WriteNewData(u"Dev1", u"Flow", &flow, 1, 0, 1), 1);
  ASSERT_EQ(server_->WriteNewData(u"Dev1", u"Level", &level, 1, 0, 2), 1);
  server_->Stop(false);
  ASSERT_TRUE(Until([&] { return server_->IsFinished(); }, 3000, 100ms));
  EXPECT_EQ(host_->writes.load(), 2u);
  VARIANT now;
  da_->GetValue(u"Level", &now);
  EXPECT_EQ(now.dblVal, 4);
  VariantClear(&now);
  EXPECT_EQ(server_->State(), kStateStopping);
}

TEST_P(OpcClientVersionTest, AFailingStatusMakesEveryPointBadAndTheServerReconnects) {
  ASSERT_EQ(da_->SetVersion(GetParam()), S_OK);
  SetItem(u"Flow", variantOfR8(1.5));
  MakeServer(u"FakeOpc.DaServer.1", {Point(1, u"Flow", 1)});
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }));
  server_->RequestDelayedEnable();
  Value v{};
  ASSERT_TRUE(Until([&] { return host_->Last(1, &v) && v.id == 1; }));
  ASSERT_EQ(da_->SetFailure(u"IOPCServer::GetStatus", E_FAIL, 1), S_OK);
  ASSERT_TRUE(Until([&] { return server_->State() == kStateWaiting; }));
  ASSERT_TRUE(host_->Last(1, &v));
  EXPECT_EQ(v.id, -1);
  const uint32_t lostAt = platform::tickCount();
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }, 2000));
  const uint32_t waited = platform::tickCount() - lostAt;
  EXPECT_GE(waited, 10000u);
  EXPECT_LE(waited, 10400u);
  ASSERT_TRUE(Until([&] { return host_->Last(1, &v) && v.id == 1; }));
}

// A 1.0 write completion that arrives while the worker stops: the worker waits for it before it lets the
// groups go, and the late completion only counts down (its group is not touched any more).
TEST_F(OpcClientTest, AOneZeroWriteCompletionArrivingWhileTheServerStopsOnlyEndsTheWait) {
  ASSERT_EQ(da_->SetVersion(1), S_OK);
  SetItem(u"Flow", variantOfR8(0));
  SetItem(u"Level", variantOfR8(0));
  MakeServer(u"FakeOpc.DaServer.1", {Point(1, u"Flow", 1), Point(2, u"Level", 1)});
  // The server's callback thread is held in the value message of Level's change, so that the completion
  // of the write after it waits behind it.
  std::atomic<bool> hold{false};
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  host_->onData = [&, released] {
    if (!hold.exchange(false)) return;
    entered.set_value();
    released.wait();
  };
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }));
  server_->RequestDelayedEnable();
  Value v{};
  ASSERT_TRUE(Until([&] { return host_->Last(2, &v); }));
  da_->Drain(5000);
  hold.store(true);
  VARIANT level = variantOfR8(5);
  ASSERT_EQ(da_->SetValue(u"Level", &level, OPC_QUALITY_GOOD), S_OK);
  std::future<void> inside = entered.get_future();
  ASSERT_EQ(inside.wait_for(5s), std::future_status::ready);
  const double flow = 3;
  ASSERT_EQ(server_->WriteNewData(u"Dev1", u"Flow", &flow, 1, 0, 1), 1);
  ASSERT_TRUE(Until([&] { return server_->OutstandingCallbacks() == 1; }));
  const size_t linesBefore = Count(Log(), "IAdvise Receiving Response To Write.");
  server_->Stop(false);
  const std::string waiting = "CLIENT INFO: Waiting for 1 outstanding writecomplete callback(s) to finish.";
  ASSERT_TRUE(Until([&] { return Count(Log(), waiting) >= 1; }, 300, 100ms));
  EXPECT_EQ(server_->State(), kStateStopping);
  EXPECT_FALSE(server_->IsFinished()) << "the groups went before their write's completion";
  release.set_value();
  // The completion comes on the server's callback thread, in real time: the simulated clock's steps would
  // pass the worker's whole wait while a busy machine has not yet run that thread again.
  ASSERT_TRUE(qztest::waitUntil([&] { return server_->OutstandingCallbacks() == 0; }, 20s));
  ASSERT_TRUE(Until([&] { return server_->IsFinished(); }, 3000, 100ms));
  EXPECT_EQ(server_->OutstandingCallbacks(), 0);
  EXPECT_EQ(Count(Log(), "IAdvise Receiving Response To Write."), linesBefore);
  EXPECT_EQ(fakeopc::CountCalls(fakeopc::CallLog(da_.get()), "IAdviseSink::OnDataChange(", "WRITECOMPLETE"), 1);
}

// A 2.0 server without the shutdown connection point: the client says so, connects and serves its points;
// the server's shutdown request reaches nobody, a failing GetStatus still finds the lost server, and the
// release asks no connection point to unadvise.
TEST_F(OpcClientTest, AServerWithoutTheShutdownConnectionPointIsServedAndWatchedThroughItsStatus) {
  ASSERT_EQ(da_->SetOffered(0, 1, 1), S_OK);
  SetItem(u"Flow", variantOfR8(1.5));
  MakeServer(u"FakeOpc.DaServer.1", {Point(1, u"Flow", 1)});
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }));
  EXPECT_TRUE(server_->Is20());
  EXPECT_EQ(Count(Log(), "CLIENT ERROR: Failed to find IOPCShutdown connection point."), 1u);
  server_->RequestDelayedEnable();
  Value v{};
  ASSERT_TRUE(Until([&] { return host_->Last(1, &v) && v.id == 1; }));
  DWORD servers = 0;
  ASSERT_EQ(da_->RequestShutdown(u"maintenance", &servers), S_OK);
  da_->Drain(5000);
  EXPECT_EQ(server_->State(), kStateRunning);
  EXPECT_EQ(Count(Log(), "Shutdown requested by server"), 0u);
  ASSERT_EQ(da_->SetFailure(u"IOPCServer::GetStatus", E_FAIL, 1), S_OK);
  ASSERT_TRUE(Until([&] { return server_->State() == kStateWaiting; }));
  ASSERT_TRUE(host_->Last(1, &v));
  EXPECT_EQ(v.id, -1);
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }, 2000));
  EXPECT_EQ(Count(Log(), "CLIENT ERROR: Failed to find IOPCShutdown connection point."), 2u);
  server_->Stop(false);
  ASSERT_TRUE(Until([&] { return server_->IsFinished(); }, 3000, 100ms));
  EXPECT_EQ(Count(Log(), "Could not Unadvise"), 0u);
  EXPECT_EQ(fakeopc::CountCalls(fakeopc::CallLog(da_.get()), "IConnectionPoint(IOPCShutdown)::Advise"), 0);
}

TEST_P(OpcClientVersionTest, WritesLeaveInBatchesOfAtMostAHundred) {
  ASSERT_EQ(da_->SetVersion(GetParam()), S_OK);
  std::vector<OpcPoint> points;
  std::vector<std::u16string> ids;
  for (int i = 1; i <= 100; ++i) ids.push_back(u"P" + platform::fromUtf8(std::to_string(i)));
  for (int i = 1; i <= 100; ++i) {
    SetItem(ids[i - 1].c_str(), variantOfR8(0));
    points.push_back(Point(i, ids[i - 1].c_str(), 1));
  }
  MakeServer(u"FakeOpc.DaServer.1", points);
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }));
  server_->RequestDelayedEnable();
  ASSERT_TRUE(Until([&] { return host_->Messages().size() >= 1; }));
  ASSERT_TRUE(sim_.waitForSleepers(1, 5s));
  da_->ClearLog();
  // 250 writes queued while the worker sleeps.
  for (int n = 0; n < 250; ++n) {
    const double value = n;
    ASSERT_EQ(server_->WriteNewData(u"Dev1", ids[n % 100], &value, 1, 0, n % 100 + 1), 1);
  }
  ASSERT_TRUE(Until([&] { return host_->writes.load() == 250; }));
  const std::string call = GetParam() == 2 ? "IOPCAsyncIO2::Write(" : "IOPCAsyncIO::Write(";
  const std::string log = fakeopc::CallLog(da_.get());
  // The batch sizes, in the order written.
  std::vector<int> batches;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(call, 0) == 0) batches.push_back(std::stoi(line.substr(line.find("count=") + 6)));
  EXPECT_EQ(batches, (std::vector<int>{100, 100, 50})) << log;
}

TEST_P(OpcClientVersionTest, HeldWritesAreRetriedDroppedWhenTheQueueIsFullAndExpireAfterFiveSeconds) {
  ASSERT_EQ(da_->SetVersion(GetParam()), S_OK);
  const char16_t* write = GetParam() == 2 ? u"IOPCAsyncIO2::Write" : u"IOPCAsyncIO::Write";
  SetItem(u"Flow", variantOfR8(0));
  MakeServer(u"FakeOpc.DaServer.1", {Point(1, u"Flow", 1)});
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }));
  server_->RequestDelayedEnable();
  ASSERT_TRUE(Until([&] { return host_->Messages().size() >= 1; }));
  ASSERT_EQ(da_->SetFailure(write, CONNECT_E_ADVISELIMIT, 0), S_OK);
  for (int n = 1; n <= 4; ++n) {
    const double value = n;
    ASSERT_EQ(server_->WriteNewData(u"Dev1", u"Flow", &value, 1, 0, 1), 1);
  }
  // A queue of three times the points: the fourth push dropped the oldest.
  EXPECT_EQ(server_->FindGroup(u"Dev1")->Queue().Size(), 3u);
  EXPECT_EQ(Count(Log(), "CLIENT WARNING: Write request list full, dropped oldest requeset."), 1u);
  ASSERT_TRUE(Until([&] { return Count(Log(), "CONNECT_E_ADIVSELIMIT - Sending Writes Again.") >= 3; }));
  ASSERT_EQ(da_->SetFailure(write, S_OK, 0), S_OK);
  VARIANT now;
  const auto valueIs = [&](double wanted) {
    da_->GetValue(u"Flow", &now);
    const bool is = now.vt == VT_R8 && now.dblVal == wanted;
    VariantClear(&now);
    return is;
  };
  ASSERT_TRUE(Until([&] { return valueIs(4); }));
  EXPECT_TRUE(Until([&] { return server_->FindGroup(u"Dev1")->Queue().Size() == 0; }));

  // Held past its 5 s lifespan, a write goes unsent with the warning.
  ASSERT_EQ(da_->SetFailure(write, CONNECT_E_ADVISELIMIT, 0), S_OK);
  const double late = 9;
  ASSERT_EQ(server_->WriteNewData(u"Dev1", u"Flow", &late, 1, 0, 1), 1);
  const std::string expired =
      "CLIENT WARNING: Removed 1 expired write requests, write request lifespan is 5000 ms. Removed request "
      "not "
      "written to server.";
  const uint32_t queuedAt = platform::tickCount();
  ASSERT_TRUE(Until([&] { return Count(Log(), expired) == 1; }, 700));
  EXPECT_GE(platform::tickCount() - queuedAt, 5000u);
  ASSERT_EQ(da_->SetFailure(write, S_OK, 0), S_OK);
  Until([] { return false; }, 20);
  EXPECT_TRUE(valueIs(4));
}

INSTANTIATE_TEST_SUITE_P(Versions, OpcClientVersionTest, ::testing::Values(2u, 1u));

TEST_F(OpcClientTest, ConnectionFailuresLogTheirLinesAndRetryEveryTenSeconds) {
  struct Row {
    std::u16string progId;
    std::optional<std::u16string> node;
    std::vector<std::string> lines;
  } rows[] = {
      {u"Nobody.Server.1",
       std::nullopt,
       {"CLIENT ERROR: Failed to find server configuration in registry for (Nobody.Server.1).",
        "HINT: Please ensure OPC server is installed and operational."}},
      {u"FakeOpc.DaServer.1",
       u"plant7",
       {"CLIENT ERROR: Failed to access remote computer (plant7).",
        "HINT: Remote registry connections not supported on CE."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines[0]);
    fs::remove(panel_.root() / "Logs" / "opc.txt");
    MakeServer(row.progId, {Point(1, u"Flow", 1)}, row.node);
    ASSERT_TRUE(server_->StartWorker());
    ASSERT_TRUE(Until([&] { return server_->State() == kStateWaiting; }));
    for (const std::string& line : row.lines) EXPECT_EQ(Count(Log(), line), 1u) << Log();
    ASSERT_TRUE(Until([&] { return Count(Log(), row.lines[0]) == 2; }, 1100));
    server_->Stop(false);
    ASSERT_TRUE(Until([&] { return server_->IsFinished(); }));
    server_.reset();
  }

  // Not running 250 ms after the attach.
  fs::remove(panel_.root() / "Logs" / "opc.txt");
  ASSERT_EQ(da_->SetRunningDelay(60000, OPC_STATUS_NOCONFIG), S_OK);
  MakeServer(u"FakeOpc.DaServer.1", {Point(1, u"Flow", 1)});
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateWaiting; }));
  EXPECT_EQ(Count(Log(), "Server startup failed."), 1u) << Log();
}

TEST_F(OpcClientTest, AShutdownRequestWithoutAReasonIsLoggedAndTheServerReconnects) {
  SetItem(u"Flow", variantOfR8(1.5));
  MakeServer(u"FakeOpc.DaServer.1", {Point(1, u"Flow", 1)});
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }));
  server_->RequestDelayedEnable();
  Value v{};
  ASSERT_TRUE(Until([&] { return host_->Last(1, &v) && v.id == 1; }));
  DWORD servers = 0;
  ASSERT_EQ(da_->RequestShutdown(u"", &servers), S_OK);
  EXPECT_EQ(servers, 1u);
  ASSERT_TRUE(Until([&] { return server_->State() == kStateWaiting; }));
  EXPECT_EQ(Count(Log(), "CLIENT INFO: Shutdown requested by server.  No reason provided."), 1u);
  ASSERT_TRUE(host_->Last(1, &v));
  EXPECT_EQ(v.id, -1);
  // The ten-second retry is timed by its own test: here the steps only bound the wait. The clock moves while
  // any thread sleeps, so on a loaded machine the reconnection's own work takes simulated seconds as well.
  ASSERT_TRUE(Until([&] { return host_->Last(1, &v) && v.id == 1; }));
}

TEST_F(OpcClientTest, OnTheCompanionAPointSwitchedOffOnItsOwnStaysOffWhenItsGroupIsEnabled) {
  ComPtr<fakeopc::IFakeDaControl> companion;
  ASSERT_NO_FATAL_FAILURE(MakeCompanionServer(&companion));
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }));
  // Switched off on its own while the server runs (the driver's single-point switch sets the entry).
  host_->ItemStates().Set(2, COpcItemStateMap::kDisabled);
  server_->RequestDelayedEnable();
  ASSERT_TRUE(Until([&] { return !host_->PointEnables().empty(); }));
  for (int32_t id : host_->PointEnables()) EXPECT_EQ(id, 2) << "only the point switched off on its own";
  EXPECT_EQ(host_->ItemStates().Get(1), COpcItemStateMap::kActive);
  EXPECT_EQ(host_->ItemStates().Get(2), COpcItemStateMap::kDisabled);

  // The single-item request, answered by the worker.
  std::atomic<int32_t> answered{-1};
  server_->PostItemRequest({2, 1, 0, u"Dev1"}, [&](int32_t result) { answered.store(result); });
  ASSERT_TRUE(Until([&] { return answered.load() != -1; }));
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(server_->ItemRequestRecord().result, 1);
  EXPECT_EQ(server_->ItemRequestState(), COPCServer::kRequestAnswered);
  server_->Stop(false);
  ASSERT_TRUE(Until([&] { return server_->IsFinished(); }));
  server_.reset();
  companion->Drain(5000);
}

// The single-item request: one that the worker has taken cannot be withdrawn and is answered; one that it
// has not taken can be, and is never carried out nor answered; one posted while the worker carries out
// another waits for the next pass, and each answer goes to its own request.
TEST_F(OpcClientTest, EachItemRequestIsCarriedOutOnceAndAnsweredWithItsOwnResult) {
  ComPtr<fakeopc::IFakeDaControl> companion;
  ASSERT_NO_FATAL_FAILURE(MakeCompanionServer(&companion));
  std::atomic<bool> hold{false};
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  server_->SetItemRequestHook([&, released](COPCServer&) {
    if (!hold.exchange(false)) return;
    entered.set_value();
    released.wait();
  });
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateRunning; }));
  // The single items the server was told to switch off (a group's switch names all its items).
  const auto switchedOff = [&] {
    return fakeopc::CountCalls(fakeopc::CallLog(companion.get()), "IOPCItemMgt::SetActiveState", "active=0", ",");
  };
  companion->ClearLog();

  // The first request is held on the worker; meanwhile one more is posted and withdrawn, and a third posted.
  hold.store(true);
  std::atomic<int32_t> first{-1}, withdrawnAnswer{-1}, third{-1};
  const uint32_t a = server_->PostItemRequest({2, 0, 0, u"Dev1"}, [&](int32_t r) { first.store(r); });
  std::future<void> inside = entered.get_future();
  ASSERT_TRUE(Until([&] { return inside.wait_for(0ms) == std::future_status::ready; }, 100, 100ms));
  EXPECT_FALSE(server_->WithdrawItemRequest(a)) << "the worker has taken it";
  const uint32_t b = server_->PostItemRequest({2, 1, 0, u"Dev1"}, [&](int32_t r) { withdrawnAnswer.store(r); });
  EXPECT_TRUE(server_->WithdrawItemRequest(b));
  EXPECT_FALSE(server_->WithdrawItemRequest(b)) << "withdrawn once";
  server_->PostItemRequest({1, 0, 0, u"Dev1"}, [&](int32_t r) { third.store(r); });
  release.set_value();
  ASSERT_TRUE(Until([&] { return first.load() != -1 && third.load() != -1; }));
  Until([] { return false; }, 20);
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(third.load(), 1);
  EXPECT_EQ(withdrawnAnswer.load(), -1) << "the withdrawn request was answered";
  const std::string calls = fakeopc::CallLog(companion.get());
  EXPECT_EQ(switchedOff(), 2) << calls;
  EXPECT_EQ(fakeopc::CountCalls(calls, "IOPCItemMgt::SetActiveState", "active=1", ","), 0)
      << "the withdrawn request was carried out\n" << calls;
  // An unknown point is refused and answered so.
  std::atomic<int32_t> unknown{-1};
  server_->PostItemRequest({9, 0, 0, u"Dev1"}, [&](int32_t r) { unknown.store(r); });
  ASSERT_TRUE(Until([&] { return unknown.load() != -1; }));
  EXPECT_EQ(unknown.load(), 0);
  server_->Stop(false);
  ASSERT_TRUE(Until([&] { return server_->IsFinished(); }));
  server_.reset();
  companion->Drain(5000);
}

TEST_F(OpcClientTest, AnAbandonedWorkerHoldsItsServerUntilItEnds) {
  MakeServer(u"Nobody.Server.1", {Point(1, u"Flow", 1)});
  ASSERT_TRUE(server_->StartWorker());
  ASSERT_TRUE(Until([&] { return server_->State() == kStateWaiting; }));
  std::weak_ptr<COPCServer> watched = server_;
  server_->Stop(false);
  server_->Abandon();
  EXPECT_TRUE(server_->IsFinished()) << "an abandoned worker counts as finished";
  server_.reset();
  EXPECT_FALSE(watched.expired()) << "the worker still runs and holds the server";
  EXPECT_TRUE(Until([&] { return watched.expired(); }));
}

// A 1.0 block with one good item and one whose value offset lies past the block: the good value arrives,
// the bad item is refused with its line and its point reported bad.
TEST_F(OpcClientTest, ABadItemOfADataBlockIsRefusedAndLogged) {
  MakeServer(u"FakeOpc.DaServer.1", {Point(1, u"Flow", 1)});
  server_->SetState(kStateRunning);
  ComPtr<TAdviseSink> sink = server_->GetAdviseSink();
  ASSERT_TRUE(sink);
  const size_t size = 20 + 2 * 12 + 24;
  HGLOBAL memory = GlobalAlloc(0, size);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(memory));
  std::memset(bytes, 0, size);
  const uint32_t header[5] = {static_cast<uint32_t>(size), 2, 0, 0, 0};
  std::memcpy(bytes, header, sizeof header);
  const uint32_t good[3] = {1, 44, OPC_QUALITY_GOOD}, bad[3] = {2, 0x7FFFFFF0, OPC_QUALITY_GOOD};
  std::memcpy(bytes + 20, good, 12);
  std::memcpy(bytes + 32, bad, 12);
  const VARTYPE r8 = VT_R8;
  const double value = 4.5;
  std::memcpy(bytes + 44, &r8, 2);
  std::memcpy(bytes + 52, &value, 8);
  GlobalUnlock(memory);
  FORMATETC format;
  format.cfFormat = StreamFormats().data;
  STGMEDIUM medium;
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = memory;
  static_cast<IAdviseSink*>(sink.get())->OnDataChange(&format, &medium);
  GlobalFree(memory);
  const auto messages = host_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(messages[0].size(), 2u);
  EXPECT_EQ(messages[0][0].id, 1);
  EXPECT_EQ(messages[0][0].number, 4.5);
  EXPECT_EQ(messages[0][1].id, -2);
  EXPECT_EQ(Count(Log(), "CLIENT ERROR: Data item refused, client handle (2)"), 1u) << Log();
  server_.reset();
}

TEST_F(OpcClientTest, TheOutstandingCallbackCountNeverFallsBelowZero) {
  std::shared_ptr<COPCServer> server = COPCServer::Create(host_);
  server->CompleteOutstandingCallback();
  EXPECT_EQ(server->OutstandingCallbacks(), 0);
  server->AddOutstandingCallback();
  server->CompleteOutstandingCallback();
  server->CompleteOutstandingCallback();
  EXPECT_EQ(server->OutstandingCallbacks(), 0);
}

}  // namespace
}  // namespace hmi::opc
