// The Modbus/TCP transfer cycle of the driver against real stations: pymodbus servers (an independent
// Modbus/TCP implementation with its own register store) and raw Python stations that misbehave on
// request, all on port 502 of their own loopback addresses in a private network namespace.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "iodrivers/wqpedit/tests/mbtcp_fixture.h"
#include "iodrivers/wqpedit/tests/modbus_stations_client.h"
#include "platform/net/net.h"
#include "platform/net/stream_socket.h"
#include "platform/testing/netns.h"
#include "platform/testing/scan_path_checks.h"
#include "platform/testing/test_support.h"

namespace mbtcp_station_test {

using namespace std::chrono_literals;
using namespace mbtcp_fixture;
using wqp::PumpedNode;

class ModbusStations : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
    static const bool entered = qztest::enterPrivateNetwork(&why);
    ASSERT_TRUE(entered) << why;
    wqp::SetInterfaceSource([](std::vector<wqp::InterfaceAddress>* out) {
      out->push_back({__builtin_bswap32(0x7F000001u), __builtin_bswap32(0xFF000000u)});
      return true;
    });
    stations_ = std::make_unique<Stations>();
    ASSERT_TRUE(stations_->ready());
  }
  void TearDown() override {
    stations_.reset();
    wqp::SetInterfaceSource({});
    wqp::Messages().Reset();
  }
  void Start(const std::string& host, const char* kind = "server") {
    ASSERT_EQ(stations_->Cmd("start " + host + " " + kind), "ok");
  }
  std::string Cmd(const std::string& line) { return stations_->Cmd(line); }

  std::unique_ptr<Stations> stations_;
};

TEST_F(ModbusStations, AllFiveFamiliesFollowTheServersRegistersWithinOneScan) {
  for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) Start(host);
  std::vector<uint8_t> momentumIn(40, 0), momentumOut(40, 0);
  momentumIn[2] = 1;  // analog inputs at register 1
  SlotSpec momentum{.inputWords = 1, .outputWords = 1, .moduleId = 1, .word1 = 4, .word2 = 2,
                    .inputLayout = momentumIn, .outputLayout = momentumOut};
  Station bed({
      {.family = wqp::kModara, .slots = {{.inputWords = 1, .inputBits = 8, .outputWords = 1, .outputBits = 8}},
       .ip = "127.0.0.2"},
      {.family = wqp::kMomentum, .slots = {momentum}, .ip = "127.0.0.3", .holdupTime = 250},
      {.family = wqp::kWago,
       .slots = {{.inputWords = 1, .moduleId = 500}, {.number = 2, .inputBits = 4, .moduleId = 500},
                 {.number = 3, .outputWords = 1, .moduleId = 500}},
       .ip = "127.0.0.4"},
      {.family = wqp::kGeneric,
       .slots = {{.inputWords = 2, .inputsBytes = 1, .parameters = {{1, 16}}},
                 {.number = 2, .outputWords = 1, .parameters = {{1, 16}}}},
       .ip = "127.0.0.5", .inStart = 100, .outStart = 200},
      {.family = wqp::kOrvane, .slots = {{.inputBits = 4, .outputBits = 4, .moduleId = 900}}, .ip = "127.0.0.6"},
  });
  ASSERT_EQ(bed.result, 0);
  EXPECT_EQ(Cmd("set 127.0.0.2 hr 0x80 1234"), "ok");
  EXPECT_EQ(Cmd("set 127.0.0.2 hr 0 5"), "ok");
  EXPECT_EQ(Cmd("set 127.0.0.3 hr 1 4321"), "ok");
  EXPECT_EQ(Cmd("set 127.0.0.4 hr 0 77 9"), "ok");
  EXPECT_EQ(Cmd("set 127.0.0.5 ir 100 11 22"), "ok");
  EXPECT_EQ(Cmd("set 127.0.0.6 hr 0 2"), "ok");
  // Outputs: Modara point 1 and channel 1, Momentum, Wago, generic channel, Orvane point 1.
  bed.SetBit(0, 10, 1);
  bed.SetValue(0, 18, 555);
  bed.SetValue(1, 2, 666);
  bed.SetValue(4, 1, 777);
  bed.SetValue(6, 1, 888);
  bed.SetBit(7, 5, 1);

  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  ASSERT_EQ(d.StartScan(), 0);
  EXPECT_EQ(d.ReadIO(), 0);
  EXPECT_EQ(d.WriteIO(), 0);
  EXPECT_EQ((std::vector<uint32_t>{bed.Bit(0, 1), bed.Bit(0, 2), bed.Bit(0, 3)}), (std::vector<uint32_t>{1, 0, 1}));
  EXPECT_EQ(bed.Value(0, 9), 1234);
  EXPECT_EQ(bed.Value(1, 1), 4321);
  EXPECT_EQ(bed.Value(2, 1), 77);
  EXPECT_EQ((std::vector<uint32_t>{bed.Bit(3, 1), bed.Bit(3, 2), bed.Bit(3, 3), bed.Bit(3, 4)}),
            (std::vector<uint32_t>{1, 0, 0, 1}));
  EXPECT_EQ(bed.Value(5, 1), 11);
  EXPECT_EQ(bed.Value(5, 2), 22);
  EXPECT_EQ(bed.Bit(7, 2), 1u);
  EXPECT_EQ(bed.Bit(7, 1), 0u);

  EXPECT_EQ(stations_->Get("127.0.0.2", "hr", 0x180, 1), std::vector<int>{555});
  EXPECT_EQ(stations_->Get("127.0.0.2", "hr", 0x100, 1), std::vector<int>{1});
  EXPECT_EQ(stations_->Get("127.0.0.3", "hr", 0, 1), std::vector<int>{666});
  EXPECT_EQ(stations_->Get("127.0.0.4", "hr", 0, 1), std::vector<int>{777});
  EXPECT_EQ(stations_->Get("127.0.0.5", "hr", 200, 1), std::vector<int>{888});
  EXPECT_EQ(stations_->Get("127.0.0.6", "hr", 0x180, 1), std::vector<int>{1});
  // The planned requests as the servers saw them: function, start, count (and a write's first value);
  // the Momentum station's holdup time first.
  EXPECT_EQ(Cmd("log 127.0.0.2"), "3:128:1 3:0:1 16:384:1:555 16:256:1:1");
  EXPECT_EQ(Cmd("log 127.0.0.3"), "16:61440:1:250 3:0:2 16:0:1:666");
  EXPECT_EQ(Cmd("log 127.0.0.4"), "3:0:2 16:0:1:777");
  EXPECT_EQ(Cmd("log 127.0.0.5"), "4:100:2 16:200:1:888");
  EXPECT_EQ(Cmd("log 127.0.0.6"), "3:0:1 16:384:1:1");

  // Inputs follow the registers in the next scan.
  EXPECT_EQ(Cmd("set 127.0.0.2 hr 0x80 4321"), "ok");
  EXPECT_EQ(d.ReadIO(), 0);
  EXPECT_EQ(bed.Value(0, 9), 4321);
  EXPECT_EQ(d.WriteIO(), 0);
  EXPECT_EQ(bed.node(0).status.messagesSuccessful, 8u);
  EXPECT_EQ(bed.node(0).status.messagesFailed, 0u);
  EXPECT_EQ(d.StopScan(), 0);
}

TEST_F(ModbusStations, AStoppedStationIsLostAndReconnectsAfterTheReconnectInterval) {
  Start("127.0.0.2");
  Station bed({{.slots = {{.inputWords = 1}}, .ip = "127.0.0.2", .reconnectInterval = 300}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  ASSERT_EQ(d.StartScan(), 0);
  EXPECT_EQ(Cmd("set 127.0.0.2 hr 0x80 5"), "ok");
  EXPECT_EQ(d.ReadIO(), 0);
  EXPECT_EQ(bed.Value(0, 1), 5);
  EXPECT_EQ(Cmd("stop 127.0.0.2"), "ok");
  std::this_thread::sleep_for(50ms);
  const int32_t lost = d.ReadIO();
  EXPECT_TRUE(lost == 816 || lost == 818) << lost;
  EXPECT_EQ(bed.node(0).status.lastError, lost);
  EXPECT_EQ(bed.node(0).status.healthy, 0u);
  EXPECT_NE(bed.node(0).commState, PumpedNode::kConnected);
  Start("127.0.0.2");
  EXPECT_EQ(Cmd("set 127.0.0.2 hr 0x80 6"), "ok");
  // Throttled until the interval since the last attempt has passed; then one attempt connects.
  const uint32_t attempts = bed.node(0).status.connectionsAttempted;
  const auto start = std::chrono::steady_clock::now();
  int32_t r = -1;
  while (std::chrono::steady_clock::now() - start < 3s && (r = d.ReadIO()) != 0) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(r, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_LE(bed.node(0).status.connectionsAttempted, attempts + 2);
  EXPECT_EQ(bed.Value(0, 1), 6);
  EXPECT_EQ(bed.node(0).commState, PumpedNode::kConnected);
}

// While the station is down nothing completes: every request of every scan counts as failed, the requests
// that completed before the loss among them, from the scan that finds the loss on.
TEST_F(ModbusStations, AStationWithoutAConnectionCountsEveryRequestAsFailed) {
  Start("127.0.0.2");
  Station bed({{.slots = {{.inputWords = 1, .outputWords = 1}}, .ip = "127.0.0.2", .reconnectInterval = 60000}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  ASSERT_EQ(d.StartScan(), 0);
  const PumpedNode& node = bed.node(0);
  const uint32_t requests = static_cast<uint32_t>(node.readRequests.Count() + node.writeRequests.Count());
  ASSERT_GE(requests, 2u);
  ASSERT_EQ(d.ReadIO(), 0);
  ASSERT_EQ(d.WriteIO(), 0);
  ASSERT_EQ(node.status.messagesSuccessful, requests);
  ASSERT_EQ(node.status.messagesFailed, 0u);

  EXPECT_EQ(Cmd("stop 127.0.0.2"), "ok");
  std::this_thread::sleep_for(50ms);
  constexpr uint32_t kScans = 300;
  for (uint32_t scan = 0; scan < kScans; ++scan) {
    EXPECT_NE(d.ReadIO(), 0) << "scan " << scan;
    EXPECT_NE(d.WriteIO(), 0) << "scan " << scan;
  }
  EXPECT_NE(node.commState, PumpedNode::kConnected);
  EXPECT_EQ(node.status.messagesSuccessful, requests);
  EXPECT_EQ(node.status.messagesFailed, kScans * requests);
  EXPECT_EQ(d.StopScan(), 0);
}

TEST_F(ModbusStations, ARefusedConnectGives824AndSendsNothing) {
  Station bed({{.slots = {{.inputWords = 1}}, .ip = "127.0.0.9", .reconnectInterval = 60000}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  EXPECT_EQ(d.StartScan(), 824);
  EXPECT_EQ(bed.node(0).commState, PumpedNode::kNoConnection);
  // Further attempts wait for the interval; every phase reports the attempt's code.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.ReadIO(), 824);
    EXPECT_EQ(d.WriteIO(), 824);
  }
  EXPECT_EQ(bed.node(0).status.connectionsAttempted, 1u);
  EXPECT_EQ(bed.node(0).status.messagesSuccessful, 0u);
  EXPECT_EQ(bed.node(0).status.messagesFailed, 3u);
}

TEST_F(ModbusStations, ASilentStationTimesOutWhileTheOthersCompleteInTheSameScan) {
  Start("127.0.0.2");
  Start("127.0.0.7", "raw");
  EXPECT_EQ(Cmd("mode 127.0.0.7 silent"), "ok");
  EXPECT_EQ(Cmd("set 127.0.0.2 hr 0x80 42"), "ok");
  Station bed({{.slots = {{.inputWords = 1}}, .ip = "127.0.0.2"},
               {.slots = {{.inputWords = 1}}, .ip = "127.0.0.7", .messageTimeout = 100}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  ASSERT_EQ(d.StartScan(), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d.ReadIO(), 818);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(bed.Value(0, 1), 42);
  EXPECT_EQ(bed.node(1).commState, PumpedNode::kTimedOut);
  EXPECT_EQ(bed.node(1).status.currentError, 818);
  EXPECT_EQ(bed.node(0).commState, PumpedNode::kConnected);
}

TEST_F(ModbusStations, ExceptionRepliesGive842InReadsAnd843InWrites) {
  Start("127.0.0.7", "raw");
  EXPECT_EQ(Cmd("mode 127.0.0.7 exception 2"), "ok");
  Station bed({{.slots = {{.inputWords = 1, .outputWords = 1}}, .ip = "127.0.0.7"}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  ASSERT_EQ(d.StartScan(), 0);
  EXPECT_EQ(d.ReadIO(), 842);
  EXPECT_EQ(bed.node(0).commState, PumpedNode::kCommError);
  EXPECT_EQ(d.WriteIO(), 843);
  EXPECT_EQ(bed.node(0).status.lastError, 843);
  // An exception answer completes the exchange, not the request.
  EXPECT_EQ(bed.node(0).status.messagesSuccessful, 0u);
  EXPECT_EQ(bed.node(0).status.messagesFailed, 2u);
  EXPECT_NE(std::u16string(wqp::Messages().LastText()).find(u"Exception 2"), std::u16string::npos);
}

TEST_F(ModbusStations, ALateResponseIsDrainedAndMoreThan256WaitingBytesResetTheConnection) {
  Start("127.0.0.7", "raw");
  EXPECT_EQ(Cmd("set 127.0.0.7 hr 0x80 9"), "ok");
  EXPECT_EQ(Cmd("mode 127.0.0.7 late 150 0"), "ok");
  Station bed({{.slots = {{.inputWords = 1}}, .ip = "127.0.0.7", .messageTimeout = 50}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  ASSERT_EQ(d.StartScan(), 0);
  EXPECT_EQ(d.ReadIO(), 818);
  EXPECT_EQ(bed.node(0).commState, PumpedNode::kTimedOut);
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(Cmd("mode 127.0.0.7 normal"), "ok");
  // The late answer is read and dropped; the next exchange is answered in order.
  EXPECT_EQ(d.ReadIO(), 0);
  EXPECT_EQ(bed.Value(0, 1), 9);

  EXPECT_EQ(Cmd("mode 127.0.0.7 late 150 300"), "ok");
  EXPECT_EQ(d.ReadIO(), 818);
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(d.ReadIO(), 814);
  EXPECT_EQ(bed.node(0).status.lastError, 814);
  EXPECT_EQ(bed.node(0).commState, PumpedNode::kNoConnection);
}

TEST_F(ModbusStations, MalformedResponsesAreCommunicationErrors) {
  struct Case {
    const char* what;
    const char* reply;  // the answer to a read of one register; the transaction id is put in
  };
  const Case cases[] = {
      {"a length field of 300", "0000 0000 012C 00 03 02 0000"},
      {"a length field of 1", "0000 0000 0001 00 03"},
      {"a wrong function code", "0000 0000 0005 00 04 02 0000"},
      {"a short byte count", "0000 0000 0005 00 03 01 0000"},
  };
  Start("127.0.0.7", "raw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string hex = c.reply;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    EXPECT_EQ(Cmd("mode 127.0.0.7 reply " + hex), "ok");
    Station bed({{.slots = {{.inputBits = 8}}, .ip = "127.0.0.7"}});
    wqp::PumpedDriver& d = bed.driver();
    ASSERT_EQ(d.Initialize(), 0);
    ASSERT_EQ(d.StartScan(), 0);
    EXPECT_EQ(d.ReadIO(), 815);
    EXPECT_EQ(bed.node(0).status.lastError, 815);
    EXPECT_EQ(bed.Bit(0, 1), 0u);
    d.StopScan();
  }
}

TEST_F(ModbusStations, AResponseThatArrivesInPiecesIsCollectedUntilComplete) {
  Start("127.0.0.7", "raw");
  EXPECT_EQ(Cmd("set 127.0.0.7 hr 0x80 31"), "ok");
  EXPECT_EQ(Cmd("mode 127.0.0.7 pieces 20"), "ok");
  std::vector<uint8_t> layout(40, 0);
  SlotSpec momentum{.inputWords = 1, .moduleId = 1, .word1 = 2, .inputLayout = layout};
  Station bed({{.slots = {{.inputWords = 1}}, .ip = "127.0.0.7", .messageTimeout = 500},
               {.family = wqp::kMomentum, .slots = {momentum}, .ip = "127.0.0.7", .messageTimeout = 500,
                .holdupTime = 7}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  // The holdup write's answer comes in pieces too: it is done only when all of it is in, and nothing of it
  // is left to be taken for the next answer.
  ASSERT_EQ(d.StartScan(), 0);
  EXPECT_EQ(Cmd("set 127.0.0.7 hr 0 17"), "ok");
  EXPECT_EQ(d.ReadIO(), 0);
  EXPECT_EQ(bed.Value(0, 1), 31);
  EXPECT_EQ(bed.Value(1, 1), 17);
  EXPECT_EQ(d.ReadIO(), 0);
  EXPECT_EQ(bed.Value(1, 1), 17);
}

}  // namespace mbtcp_station_test

namespace mbtcp_station_test {

// iodrv-harness loads the driver through the real driver host with a generated run file and scans it.
class HarnessStations : public ModbusStations {
 protected:
  std::string Run(const char* project, int scans, const std::vector<std::string>& names) {
    std::vector<std::string> args{"--run", (std::filesystem::path(QZ_MODBUS_PROJECTS_DIR) / project).string(),
                                  "--scans", std::to_string(scans)};
    for (const std::string& n : names) {
      args.push_back("--print");
      args.push_back(n);
    }
    const qztest::ProgramRun run = qztest::runProgram((qztest::binDir() / "iodrv-harness").string(), args, 60s);
    EXPECT_EQ(run.code, 0) << run.err;
    return run.out;
  }
  static bool Has(const std::string& out, const std::string& line) {
    return out.find(line + "\n") != std::string::npos || out.find(line + " ") != std::string::npos;
  }
};

TEST_F(HarnessStations, TwoStationsExchangeTheirVariablesInEveryScan) {
  Start("127.0.0.2");
  Start("127.0.0.3");
  EXPECT_EQ(Cmd("set 127.0.0.2 hr 0 1"), "ok");
  EXPECT_EQ(Cmd("set 127.0.0.2 hr 0x80 1111"), "ok");
  EXPECT_EQ(Cmd("set 127.0.0.3 hr 40 2222"), "ok");
  const std::string out = Run("modbus-two.run", 2,
                              {"MBit", "MIn", "GIn", "WQPDeviceHealthy[1]", "WQPDeviceHealthy[2]",
                               "WQPMessagesSuccessful[1]", "WQPCurrentDeviceError[2]"});
  EXPECT_TRUE(Has(out, "scan 1 MBit=1 MIn=1111 GIn=2222 WQPDeviceHealthy[1]=1 WQPDeviceHealthy[2]=1")) << out;
  EXPECT_TRUE(Has(out, "WQPMessagesSuccessful[1]=3 WQPCurrentDeviceError[2]=0")) << out;
  EXPECT_TRUE(Has(out, "scan 2 driver 1 status 0 \"\"")) << out;
  EXPECT_EQ(stations_->Get("127.0.0.2", "hr", 0x180, 1), std::vector<int>{321});
  EXPECT_EQ(stations_->Get("127.0.0.3", "hr", 50, 1), std::vector<int>{654});
  EXPECT_EQ(Cmd("log 127.0.0.3"), "3:40:1 16:50:1:654 3:40:1 16:50:1:654");
}

TEST_F(HarnessStations, AStoppedStationShowsInItsStatusWhileTheOtherGoesOn) {
  Start("127.0.0.2");
  EXPECT_EQ(Cmd("set 127.0.0.2 hr 0x80 1111"), "ok");
  const std::string out = Run("modbus-two.run", 2, {"MIn", "WQPDeviceHealthy[2]", "WQPCurrentDeviceError[2]"});
  EXPECT_TRUE(Has(out, "scan 2 MIn=1111 WQPDeviceHealthy[2]=0 WQPCurrentDeviceError[2]=824")) << out;
}

// Entry 0 of the table: rack 1, slot 2, point 3, code 5 in its four bytes (registers 0x0400 and 0x0401).
constexpr int32_t kEntry0 = 0x05030201;

TEST_F(HarnessStations, TheFaultTableOfAModaraStationIsReadFromItsRegisters) {
  Start("127.0.0.2");
  Start("127.0.0.4");
  std::string registers = "set 127.0.0.2 hr 0x400 0x0102 0x0305";
  for (int i = 2; i < 64; ++i) registers += " " + std::to_string(i);
  EXPECT_EQ(Cmd(registers), "ok");
  for (const char* project : {"faults-read.run", "faults-by-ip.run"}) {
    SCOPED_TRACE(project);
    const std::string out = Run(project, 2, {"WQPFaultTable[0]", "WQPFaultTable[31]", "MQDFaultText", "WQPFaultRefresh"});
    // Entry 31: registers 0x043E and 0x043F (62, 63), low byte of each first in the panel's order.
    const int32_t entry31 = (62 << 8) | (63 << 24);
    EXPECT_TRUE(Has(out, "scan 1 WQPFaultTable[0]=" + std::to_string(kEntry0) + " WQPFaultTable[31]=" +
                             std::to_string(entry31) + " MQDFaultText=\"Rack 1, Slot 2, Point 3: Fuse Blown\""
                                                       " WQPFaultRefresh=0"))
        << out;
  }
  EXPECT_EQ(Cmd("log 127.0.0.2").find("3:128:1 3:0:1 3:1024:64 16:384:1:321"), 0u) << Cmd("log 127.0.0.2");
}

TEST_F(HarnessStations, AWagoStationHasNoFaultTable) {
  Start("127.0.0.2");
  Start("127.0.0.4");
  const std::string out = Run("faults-wago.run", 1, {"WQPFaultAddress", "WQPFaultTable[0]", "WQPFaultTable[31]"});
  EXPECT_TRUE(Has(out, "scan 1 WQPFaultAddress=\"Invalid Address\" WQPFaultTable[0]=-1 WQPFaultTable[31]=-1")) << out;
  EXPECT_EQ(Cmd("log 127.0.0.4").find("1024"), std::string::npos);
}

TEST_F(HarnessStations, AClearWritesRegister0x0400AndTheNextScanReadsTheTableAgain) {
  Start("127.0.0.2");
  Start("127.0.0.4");
  EXPECT_EQ(Cmd("set 127.0.0.2 hr 0x400 0x0102 0x0305"), "ok");
  const std::string out = Run("faults-clear.run", 2, {"WQPFaultClear", "WQPFaultTable[0]", "MQDFaultText"});
  EXPECT_TRUE(Has(out, "scan 1 WQPFaultClear=0")) << out;
  // Registers 0x0400 = 0, 0x0401 = 0x0305: rack 0, slot 0.
  EXPECT_TRUE(Has(out, "scan 2 WQPFaultClear=0 WQPFaultTable[0]=" + std::to_string(0x05030000) +
                           " MQDFaultText=\"ELQU: Fuse Blown\""))
      << out;
  const std::string log = Cmd("log 127.0.0.2");
  const size_t clear = log.find("6:1024:1:0"), read = log.find("3:1024:64");
  EXPECT_NE(clear, std::string::npos) << log;
  EXPECT_NE(read, std::string::npos) << log;
  EXPECT_LT(clear, read) << log;
  EXPECT_EQ(stations_->Get("127.0.0.2", "hr", 0x400, 1), std::vector<int>{0});
}

}  // namespace mbtcp_station_test

namespace mbtcp_station_test {

// The libmodbus station of the test tree (modbus-sim) as a misbehaving peer. Each case starts its own
// station on 127.0.0.8 and ends it (its Child kills and reaps it) before the next case starts another.
class LibmodbusStation : public ModbusStations {
 protected:
  // The station, once it takes connections. A station that cannot listen (the address still taken) ends at
  // once: the case fails rather than talk to a peer that is not its own.
  qztest::Child Sim(const std::string& host, const std::vector<std::string>& options) {
    std::vector<std::string> args{host};
    args.insert(args.end(), options.begin(), options.end());
    qztest::Child child = qztest::spawnProgram((qztest::binDir() / "modbus-sim").string(), args);
    uint32_t address = 0;
    EXPECT_TRUE(platform::ipv4FromText(host, &address)) << host;
    std::optional<int> ended;
    const bool listening = qztest::waitUntil(
        [&] {
          ended = child.wait(0ms);
          if (ended) return true;
          const int fd = platform::connectTcp(address, 502, 100ms);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        },
        60s);
    EXPECT_TRUE(listening && !ended) << "modbus-sim on " << host << " does not listen"
                                     << (ended ? " (it ended with " + std::to_string(*ended) + ")" : "");
    return child;
  }
  // The time the stations below get to answer: a sanitized station on a busy machine may take long, and a
  // case that does not look at timeouts waits for the answer itself.
  static constexpr uint32_t kPatientTimeout = 30000;
};

// The station answers each request only when told to (--hold), after the driver gave up on it, and the next
// scan begins only once that answer waits in the connection: every answer comes late, however busy the
// machine, and each is drained at the start of the next scan.
TEST_F(LibmodbusStation, LateAnswersAreDrainedWhileTheConnectionStays) {
  qztest::Child sim = Sim("127.0.0.8", {"--hold"});
  Station bed({{.slots = {{.inputWords = 1}}, .ip = "127.0.0.8", .messageTimeout = 50}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  ASSERT_EQ(d.StartScan(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.ReadIO(), 818) << "scan " << i;
    ASSERT_EQ(bed.node(0).commState, PumpedNode::kTimedOut) << "scan " << i;
    sim.kill(SIGUSR1);
    // The answer to one input word: the 7-byte header, the function, the byte count and the word.
    uint32_t waiting = 0;
    ASSERT_TRUE(qztest::waitUntil(
        [&] { return platform::bytesWaiting(bed.node(0).socket, &waiting) == 0 && waiting >= 11; }, 60s))
        << "scan " << i << ": the late answer does not arrive (" << waiting << " bytes wait)";
  }
  EXPECT_EQ(bed.node(0).status.lastError, 818);
  EXPECT_EQ(bed.node(0).status.connectionsAttempted, 1u);
}

TEST_F(LibmodbusStation, ExceptionAnswersGive842) {
  qztest::Child sim = Sim("127.0.0.8", {"--exception", "4"});
  Station bed({{.slots = {{.inputWords = 1}}, .ip = "127.0.0.8", .messageTimeout = kPatientTimeout}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  ASSERT_EQ(d.StartScan(), 0);
  EXPECT_EQ(d.ReadIO(), 842);
  EXPECT_NE(std::u16string(wqp::Messages().LastText()).find(u"Read Message Exception 4"), std::u16string::npos);
}

TEST_F(LibmodbusStation, AStationThatDiesIsLost) {
  qztest::Child sim = Sim("127.0.0.8", {});
  Station bed({{.slots = {{.inputWords = 1}}, .ip = "127.0.0.8", .messageTimeout = kPatientTimeout}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  ASSERT_EQ(d.StartScan(), 0);
  ASSERT_EQ(d.ReadIO(), 0);
  sim.kill(9);
  ASSERT_TRUE(sim.wait(60s).has_value());
  const int32_t lost = d.ReadIO();
  EXPECT_TRUE(lost == 816 || lost == 815 || lost == 814) << lost;
  EXPECT_EQ(bed.node(0).commState, lost == 815 ? PumpedNode::kCommError : PumpedNode::kNoConnection);
}

}  // namespace mbtcp_station_test

namespace mbtcp_station_test {

// What goes over the wire, as tshark's Modbus/TCP dissector reads it from a capture on the namespace's
// loopback: the planned function codes, start registers and counts, and the Momentum holdup write.
TEST_F(HarnessStations, TsharkShowsThePlannedRequestsAndTheHoldupWrite) {
  const std::filesystem::path tshark = qztest::findProgram("tshark");
  if (!std::filesystem::exists(tshark)) GTEST_SKIP() << "no tshark";
  Start("127.0.0.2");
  Start("127.0.0.5");
  EXPECT_EQ(Cmd("set 127.0.0.5 hr 1 4321"), "ok");
  const std::filesystem::path capture =
      std::filesystem::temp_directory_path() / ("mbtcp-" + std::to_string(::getpid()) + ".pcapng");
  qztest::Child dumper = qztest::spawnProgram(tshark.string(), {"-i", "lo", "-f", "tcp port 502", "-q", "-w", capture.string()});
  ASSERT_TRUE(qztest::waitUntil(
      [&] { return std::filesystem::exists(capture) && std::filesystem::file_size(capture) > 0; }, 20s));
  std::this_thread::sleep_for(300ms);
  const std::string out = Run("modbus-momentum.run", 1, {"PIn"});
  EXPECT_TRUE(Has(out, "scan 1 PIn=4321")) << out;
  std::this_thread::sleep_for(500ms);
  dumper.kill(SIGINT);
  dumper.wait(10s);
  const qztest::ProgramRun read = qztest::runProgram(
      tshark.string(), {"-r", capture.string(), "-Y", "mbtcp && tcp.dstport == 502", "-T", "fields", "-e", "ip.dst",
                        "-e", "modbus.func_code", "-e", "modbus.reference_num", "-e", "modbus.word_cnt"});
  std::filesystem::remove(capture);
  ASSERT_EQ(read.code, 0) << read.err;
  std::vector<std::string> lines;
  std::istringstream in(read.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto seen = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  for (const char* expected : {"127.0.0.2\t3\t128\t1", "127.0.0.2\t3\t0\t1", "127.0.0.2\t16\t384\t1",
                               "127.0.0.5\t16\t61440\t1", "127.0.0.5\t3\t0\t2", "127.0.0.5\t16\t0\t1"}) {
    EXPECT_TRUE(seen(expected)) << expected << " not in:\n" << read.out;
  }
  // The holdup write is the Momentum station's first request.
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("127.0.0.5", 0) == 0; });
  ASSERT_NE(first, lines.end());
  EXPECT_EQ(*first, "127.0.0.5\t16\t61440\t1");
  EXPECT_EQ(Cmd("log 127.0.0.5").rfind("16:61440:1:250", 0), 0u);
}

}  // namespace mbtcp_station_test

namespace mbtcp_station_test {

// Scans after the start take no memory: neither while the stations answer nor while one stays silent, one
// answers with exceptions and one whose connection was refused waits for its next attempt.
TEST_F(ModbusStations, AScanAllocatesNothing) {
  Start("127.0.0.2");
  Start("127.0.0.3");
  Start("127.0.0.7", "raw");
  Start("127.0.0.8", "raw");
  EXPECT_EQ(Cmd("mode 127.0.0.7 silent"), "ok");
  EXPECT_EQ(Cmd("mode 127.0.0.8 exception 3"), "ok");
  const SlotSpec slot{.inputWords = 1, .inputBits = 8, .outputWords = 1, .outputBits = 8};
  Station bed({{.slots = {slot}, .ip = "127.0.0.2"},
               {.family = wqp::kOrvane, .slots = {{.inputBits = 4, .outputBits = 4, .moduleId = 900}}, .ip = "127.0.0.3"},
               {.slots = {slot}, .ip = "127.0.0.7", .messageTimeout = 20},
               {.slots = {slot}, .ip = "127.0.0.8"},
               {.slots = {slot}, .ip = "127.0.0.9", .reconnectInterval = 60000}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  EXPECT_EQ(d.StartScan(), 824);
  for (int i = 0; i < 3; ++i) {
    d.ReadIO();
    d.WriteIO();
  }
  const long before = qztest::AllocationCount();
  for (int i = 0; i < 20; ++i) {
    EXPECT_NE(d.ReadIO(), 0);
    EXPECT_NE(d.WriteIO(), 0);
  }
  EXPECT_EQ(qztest::AllocationCount() - before, 0);
  EXPECT_EQ(bed.node(0).status.messagesSuccessful, 23u * 4);
  EXPECT_EQ(bed.node(1).status.messagesSuccessful, 23u * 2);
  EXPECT_EQ(bed.node(2).status.currentError, 818);
  EXPECT_EQ(bed.node(3).status.lastError, 843);
  EXPECT_EQ(bed.node(4).status.lastError, 824);
}

// A station that resets (SO_LINGER 0) or closes the connection instead of answering, soon after the
// connect: the connection is closed at once, and the next connect comes when the reconnect interval since
// the last one has passed. The first good answer comes within the interval and a scan of 10 ms (checked
// with room for a loaded machine), not after the thousand bad scans that end a connection which stays up.
TEST_F(ModbusStations, AConnectionTheStationResetsIsConnectedAgainAfterTheReconnectInterval) {
  struct Case {
    const char* mode;
    int32_t code;  // what the scan of the loss reports
  };
  const Case cases[] = {{"reset", 814}, {"close", 816}};
  Start("127.0.0.7", "raw");
  EXPECT_EQ(Cmd("set 127.0.0.7 hr 0x80 21"), "ok");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    constexpr auto kInterval = 200ms, kScan = 10ms;
    Station bed({{.slots = {{.inputWords = 1, .outputWords = 1}}, .ip = "127.0.0.7", .reconnectInterval = 200}});
    wqp::PumpedDriver& d = bed.driver();
    const PumpedNode& node = bed.node(0);
    ASSERT_EQ(d.Initialize(), 0);
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_EQ(d.StartScan(), 0);
    ASSERT_EQ(d.ReadIO(), 0);
    ASSERT_EQ(d.WriteIO(), 0);
    EXPECT_EQ(bed.Value(0, 1), 21);
    const uint32_t attempts = node.status.connectionsAttempted;
    ASSERT_EQ(Cmd("mode 127.0.0.7 " + std::string(c.mode)), "ok");
    // Scans every 10 ms until one reads the station again (at most 3 s).
    const auto lost = std::chrono::steady_clock::now();
    auto next = lost;
    int scans = 0;
    int32_t first = 0;
    bool good = false;
    while (!good && std::chrono::steady_clock::now() - lost < 3s) {
      const int32_t r = d.ReadIO();
      const int32_t w = d.WriteIO();
      if (scans++ == 0) first = r;
      good = r == 0 && w == 0 && scans > 1;
      next += kScan;
      std::this_thread::sleep_until(next);
    }
    const auto took = std::chrono::steady_clock::now() - lost;
    ASSERT_TRUE(good) << "no good scan after " << scans << " scans; error " << node.status.lastError;
    EXPECT_EQ(first, c.code);
    EXPECT_EQ(bed.Value(0, 1), 21);
    EXPECT_EQ(node.status.connectionsAttempted, attempts + 1);
    // The interval is kept since the last connect, and the reconnect is not left to the bad scans.
    EXPECT_GE(std::chrono::steady_clock::now() - connected, kInterval);
    EXPECT_LT(took, kInterval + kScan + 500ms) << scans << " scans";
    EXPECT_LT(scans, 60);
    d.StopScan();
  }
}

// A station whose write phases end in a communication error 1000 times in a row is dropped and connected
// again later.
TEST_F(ModbusStations, AThousandBadScansDropTheConnection) {
  Start("127.0.0.7", "raw");
  EXPECT_EQ(Cmd("mode 127.0.0.7 exception 1"), "ok");
  Station bed({{.slots = {{.inputWords = 1, .outputWords = 1}}, .ip = "127.0.0.7"}});
  wqp::PumpedDriver& d = bed.driver();
  ASSERT_EQ(d.Initialize(), 0);
  ASSERT_EQ(d.StartScan(), 0);
  EXPECT_EQ(d.ReadIO(), 842);
  bed.node(0).badScans = 998;
  EXPECT_EQ(d.WriteIO(), 843);
  EXPECT_EQ(bed.node(0).badScans, 999u);
  EXPECT_NE(bed.node(0).socket, platform::kInvalidSocket);
  EXPECT_EQ(d.ReadIO(), 842);
  EXPECT_EQ(d.WriteIO(), 843);
  EXPECT_EQ(bed.node(0).badScans, 1000u);
  EXPECT_EQ(bed.node(0).socket, platform::kInvalidSocket);
  EXPECT_EQ(bed.node(0).commState, PumpedNode::kNoConnection);
}

}  // namespace mbtcp_station_test

namespace mbtcp_station_test {

TEST_F(HarnessStations, AStationThatIsNotHealthyShowsNoFaults) {
  Start("127.0.0.4");
  const std::string out = Run("faults-read.run", 1, {"WQPFaultTable[0]", "WQPFaultTable[31]", "MQDFaultText"});
  EXPECT_TRUE(Has(out, "scan 1 WQPFaultTable[0]=-1 WQPFaultTable[31]=-1 MQDFaultText=\"Invalid\"")) << out;
}

}  // namespace mbtcp_station_test

namespace mbtcp_station_test {

// A station whose listener takes no more connections (its queue is full, new handshakes are dropped):
// the attempt ends with 823 after the connect time-out; a time-out of 0 allows one poll.
TEST_F(ModbusStations, AConnectThatIsNeverAnsweredTimesOut) {
  uint32_t address = 0;
  platform::ipv4FromText("127.0.0.6", &address);
  const int listener = platform::listenTcp(address, 502, 0);
  ASSERT_GE(listener, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) fillers.push_back(platform::connectTcp(address, 502, 200ms));
  for (const uint32_t timeout : {60u, 0u}) {
    SCOPED_TRACE(timeout);
    Station bed({{.slots = {{.inputWords = 1}}, .ip = "127.0.0.6", .connectTimeout = timeout}});
    wqp::PumpedDriver& d = bed.driver();
    ASSERT_EQ(d.Initialize(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d.StartScan(), 823);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(timeout));
    EXPECT_LT(took, std::chrono::milliseconds(timeout + 100));
    EXPECT_EQ(bed.node(0).socket, platform::kInvalidSocket);
    EXPECT_EQ(bed.node(0).commState, PumpedNode::kNoConnection);
  }
  for (int fd : fillers) {
    if (fd >= 0) ::close(fd);
  }
  ::close(listener);
}

}  // namespace mbtcp_station_test
