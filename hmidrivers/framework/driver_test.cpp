// Tests of the driver object: set-up checks, the update call's thread decision, the write path, bad
// handles, device scanning, the I/O base class and the helpers.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/io.h"
#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/scheduler.h"
#include "hmidrivers/framework/testing/driver_fixture.h"
#include "platform/time/ticks.h"

namespace hmidrv_driver_test {

using hmidrv::module;
using hmidrv::testing::ReadOutcome;
using hmidrv::testing::SimDevice;
using hmidrv_driver_testing::CountOf;
using namespace std::chrono_literals;

// The fixture supplies the simulated device and clock, the log text and the helpers that make
// devices, points and reply words. Tests that need several drivers in a row reset the module state
// themselves and use their own host.
class HmiDriverObject : public hmidrv_driver_testing::DriverFixture {};

// ---------------------------------------------------------------------------------------------------------
// Set-up

TEST_F(HmiDriverObject, ParameterStringOfAtMost128CharactersIsKeptTo127) {
  struct Case {
    size_t length;
    bool accepted;
    size_t kept;
  };
  // The lengths sit on both sides of the limit. 128 characters pass the check but lose the last
  // one, while 129 make the start fail. The 0 in the last case is not compared, since a refused
  // start leaves nothing to measure.
  for (const Case& c : {Case{0, true, 0}, Case{127, true, 127}, Case{128, true, 127}, Case{129, false, 0}}) {
    // Each pass needs fresh module state, because the driver of the pass before would otherwise
    // still be there.
    hmidrv::ResetModuleState();
    hmidrv::testing::TestHost host({Device(u"PLC1")}, Points(1));
    host.SetSim(&clock_);
    const std::u16string parameters(c.length, u'p');
    ASSERT_EQ(host.Start(0, parameters.c_str()), c.accepted) << c.length;
    if (c.accepted) {
      EXPECT_EQ(std::u16string(module().driver->parameters()).size(), c.kept) << c.length;
      EXPECT_EQ(std::u16string(module().driver->io()->parameters()).size(), c.kept) << c.length;
    }
  }
  const std::string log = Log();
  // The log covers all four passes, so a count of one shows that the 129-character case alone was
  // refused for its length.
  EXPECT_EQ(CountOf(log, "Parameter length is too long.  Maximum length supported is: 128."), 1u) << log;
  EXPECT_EQ(CountOf(log, "Hint: Contact the manual/manufacturer of this driver for further"), 1u);
}

TEST_F(HmiDriverObject, BuildWithoutDevicesOrPointsFailsNamingTheDriver) {
  hmidrv::testing::TestHost host({Device(u"PLC1")}, Points(1));
  host.SetSim(&clock_);
  ASSERT_TRUE(host.Start());
  hmidrv::TDriver* driver = module().driver;
  hmidrv::DriverDeviceRecord device{};
  hmidrv::DriverPointRecord point{};
  // Both record pointers are valid in both calls, so the zero count is what makes Build fail. Each
  // call leaves its own message: the first about devices, the second about points.
  EXPECT_EQ(driver->Build(0, &device, 1, &point), 0);
  EXPECT_EQ(driver->Build(1, &device, 0, &point), 0);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "the qzTest driver, you must configure at least one device."), 1u) << log;
  EXPECT_EQ(CountOf(log, "the qzTest driver, you must configure at least one point."), 1u);
}

TEST_F(HmiDriverObject, CallerFlagZeroMeansTheHmiRuntime) {
  // Caller flag and caller kind are different numbers: flag 0 becomes kind 2 with a runtime name,
  // flag 1 becomes kind 1 without a name. The reset in between keeps the first name from showing
  // up in the second check.
  hmidrv::SetCaller(0);
  EXPECT_EQ(module().callerKind, 2);
  EXPECT_EQ(module().callerName, u"qzVantor");
  hmidrv::ResetModuleState();
  hmidrv::SetCaller(1);
  EXPECT_EQ(module().callerKind, 1);
  EXPECT_TRUE(module().callerName.empty());
  EXPECT_EQ(hmidrv::DriverNameOrUndefined(), "Undefined");
}

// ---------------------------------------------------------------------------------------------------------
// The update call

TEST_F(HmiDriverObject, UpdateBeforeInitialisationDeliversNothing) {
  hmidrv::DriverValueRecord records[4];
  int32_t texts[5] = {7, 7, 7, 7, 7};
  char16_t pool[16];
  EXPECT_EQ(hmidrv::DriverUpdateCall(0, records, texts, 4, pool, 16), 0);
  // The call must return before it decides on threading. Otherwise a call that comes too early
  // would fix the mode for a driver that does not exist yet.
  EXPECT_EQ(module().threadMode.load(), static_cast<int32_t>(hmidrv::ThreadMode::kUndecided));
}

TEST_F(HmiDriverObject, FirstUpdateStartsTheThreadAndValuesComeFromTheSecondCall) {
  device_.SetReplyBytes(0, Words({-3}));
  auto& host = Start({Device(u"PLC1")}, Points(1));
  // The first call starts the thread and has nothing to copy out yet. The text index list then
  // begins with -1, which tells the host that there are no text records.
  EXPECT_EQ(host.Call(), 0);
  EXPECT_EQ(host.TextIndexes()[0], -1);
  EXPECT_EQ(module().threadMode.load(), static_cast<int32_t>(hmidrv::ThreadMode::kMultiThreaded));
  EXPECT_TRUE(module().thread.valid());
  EXPECT_NE(module().threadId, 0u);
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(1).values >= 1; }));
  EXPECT_EQ(host.Point(1).number, -3.0);
  // An unchanged value is not passed on again.
  host.Pump(1000);
  host.Call();
  EXPECT_EQ(host.Point(1).values, 1);
  // At least five reads against one delivered value show that the later, equal replies were taken
  // in and held back, not that reading had stopped.
  EXPECT_GE(device_.stats().reads, 5);
}

TEST_F(HmiDriverObject, MultiThreadedCopyOutKeepsWhatDidNotFitForTheNextCalls) {
  // Two bytes for each of the 25 words, so that a single 50-byte reply can cover all the points.
  device_.SetDefaultReplyLength(2 * 25);
  auto& host = Start({Device(u"PLC1")}, Points(25));
  host.SetCapacity(10);
  host.Call();
  host.Pump(300);
  // All 25 values are waiting by now, and a host buffer of 10 records takes them as 10, 10 and 5.
  // The fourth call returns 0 because nothing is left.
  EXPECT_EQ(host.Call(), 10);
  EXPECT_EQ(host.Call(), 10);
  EXPECT_EQ(host.Call(), 5);
  EXPECT_EQ(host.Call(), 0);
  // Exactly one value per point shows that splitting the delivery neither lost a record nor
  // repeated one.
  for (int id = 1; id <= 25; ++id) EXPECT_EQ(host.Point(id).values, 1) << id;
}

TEST_F(HmiDriverObject, DriverBufferRepliesAndIoBufferRepliesDecodeAlike) {
  for (bool ioBuffer : {true, false}) {
    // The loop runs a complete driver for each buffer source, so the second pass must not inherit
    // the state of the first.
    hmidrv::ResetModuleState();
    device_.SetIoSuppliesBuffer(ioBuffer);
    device_.SetReplyBytes(0, Words({100, -100}));
    hmidrv::testing::TestHost host({Device(u"PLC1")}, Points(2), 64, 256);
    host.SetSim(&clock_);
    // Without a thread the update cycle runs inside the host's call, which keeps the order of
    // reads and deliveries predictable.
    ASSERT_TRUE(host.Start(0, u"", /*threads=*/false));
    ASSERT_TRUE(host.CallUntil([&] { return host.Point(2).values >= 1; })) << ioBuffer;
    EXPECT_EQ(host.Point(1).number, 100.0) << ioBuffer;
    EXPECT_EQ(host.Point(2).number, -100.0) << ioBuffer;
    EXPECT_EQ(host.Shutdown(), 1);
  }
}

// A reply longer than the driver's own 1024-byte buffer is read into a buffer of its size.
TEST_F(HmiDriverObject, LongReplyIsReadIntoABufferOfItsSize) {
  device_.SetIoSuppliesBuffer(false);
  std::vector<hmidrv::testing::TestPointSpec> points = Points(1);
  hmidrv::testing::TestPointSpec last;
  last.pointId = 2;
  last.device = u"PLC1";
  last.address = u"W599";
  points.push_back(last);
  // The words W0 to W599 take 600 times 2, or 1200 bytes, and W599 starts at offset 1198. Its
  // bytes 0x34 and 0x12 are low byte first, which makes 0x1234, or 4660. A read cut off at 1024
  // bytes would not reach it.
  std::vector<uint8_t> reply(1200, 0);
  reply[0] = 7;
  reply[1198] = 0x34;
  reply[1199] = 0x12;
  device_.SetReplyBytes(0, reply);
  auto& host = Start({Device(u"PLC1")}, points, /*threads=*/false);
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(2).values >= 1; }));
  EXPECT_EQ(host.Point(1).number, 7.0);
  EXPECT_EQ(host.Point(2).number, 4660.0);
}

TEST_F(HmiDriverObject, InvalidOrErrorRepliesAreNotDecoded) {
  device_.SetReplyBytes(0, Words({9}));
  device_.SetValidation(0);
  auto& host = Start({Device(u"PLC1")}, Points(1), /*threads=*/false);
  // Waits for three replies to be handled, so that the missing value below means they were
  // rejected and not that none had arrived.
  host.CallUntil([&] { return device_.stats().replies >= 3; });
  EXPECT_EQ(host.Point(1).values, 0);
  device_.SetValidation(2);  // valid but reporting an error: accepted only for caller kind 1
  const int replies = device_.stats().replies;
  host.CallUntil([&] { return device_.stats().replies >= replies + 2; });
  EXPECT_EQ(host.Point(1).values, 0);
  // The device still sends the same bytes. That the value now arrives proves that the validation
  // result alone had held it back.
  device_.SetValidation(1);
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(1).values >= 1; }));
}

// Values of the I/O object's value list and of the scheduler's direct-value list reach the host as they
// are, at the end of the cycle that queued them.
TEST_F(HmiDriverObject, QueuedAndDirectValuesReachTheHost) {
  device_.SetExtraProcessing(true);
  // With reads held, no reply can add records of its own, so the counts below come from the queued
  // values alone.
  device_.SetHoldReads(true);
  auto& host = Start({Device(u"PLC1")}, Points(2), /*threads=*/false);
  device_.QueueValue(1, 12.5);
  device_.QueueValue(1, 12.5);  // not compared: both go on
  module().driver->scheduler()->DirectValues().Add(
      new hmidrv::TDirectValue(2, hmidrv::DriverValue::Number(-4.0), hmidrv::kValueNumber));
  // Two values from the I/O object's list and one from the scheduler's list make three records.
  EXPECT_EQ(host.Call(), 3);
  EXPECT_EQ(host.Point(1).number, 12.5);
  EXPECT_EQ(host.Point(1).values, 2);
  EXPECT_EQ(host.Point(2).number, -4.0);
  // Both lists must be empty after the cycle; entries left in them would go to the host again with
  // the next call, which is expected to return 0.
  EXPECT_TRUE(module().driver->io()->valueList().empty());
  EXPECT_EQ(module().driver->scheduler()->DirectValues().Item(0), nullptr);
  EXPECT_EQ(host.Call(), 0);
  EXPECT_GE(device_.stats().extraProcessing, 2);
}

// ---------------------------------------------------------------------------------------------------------
// Writes

TEST_F(HmiDriverObject, AcknowledgedWriteGoesToTheDeviceAndItsValueToTheHost) {
  auto& host = Start({Device(u"PLC1")}, Points(2), /*threads=*/false);
  // The first read has to be through before reads are held. After that, 42.5 can reach point 2
  // only by way of the acknowledged write.
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(2).values >= 1; }));
  device_.SetHoldReads(true);
  const double value = 42.5;
  // The device was configured as PLC1, so the lower-case name also checks that the lookup ignores
  // case. The last argument, 2, is the id under which the written value comes back.
  ASSERT_EQ(module().driver->BuildWriteRequest(u"plc1", u"W1", &value, hmidrv::kDriverKindRegister, 0, 2), 1);
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(2).number == 42.5; }));
  const auto stats = device_.stats();
  ASSERT_EQ(stats.writes, 1);
  // Slot 0 gives -1 and slot 1 gives -2. Read handles start at 0, so the sign alone tells the two
  // kinds apart.
  EXPECT_LT(stats.sentWrites[0].handle, 0);  // writes are named -1 - slot
  hmidrv::testing::TestWritePacket packet{};
  ASSERT_EQ(stats.sentWrites[0].data.size(), sizeof packet);
  // The size is checked first, because this copy reads a whole packet from the recorded bytes.
  std::memcpy(&packet, stats.sentWrites[0].data.data(), sizeof packet);
  EXPECT_EQ(packet.word, 1);
  EXPECT_EQ(packet.value, 42.5);
  // An acknowledged write must also give up its pending state, or the scheduler would go on
  // treating it as unfinished.
  EXPECT_FALSE(module().driver->scheduler()->IsAnyWritePending());
}

TEST_F(HmiDriverObject, FailedWriteIsSentTwiceThenDropped) {
  device_.SetWritesSucceed(false);
  device_.SetHoldReads(true);
  auto& host = Start({Device(u"PLC1")}, Points(1), /*threads=*/false);
  const double value = 1.0;
  ASSERT_EQ(module().driver->BuildWriteRequest(u"PLC1", u"W0", &value, hmidrv::kDriverKindRegister, 0, 1), 1);
  // Six calls, 100 ms apart, leave room for more than two attempts. A count of exactly 2 therefore
  // means one send and one repeat, after which the driver gave up.
  for (int i = 0; i < 6; ++i) {
    host.Call();
    host.Pump(100);
  }
  EXPECT_EQ(device_.stats().writes, 2);
  EXPECT_FALSE(module().driver->scheduler()->IsAnyWritePending());
}

// A failed write is handled even when the driver has no read request at all.
TEST_F(HmiDriverObject, FailedWriteIsHandledWithoutAnyReadRequest) {
  device_.SetWritesSucceed(false);
  hmidrv::testing::TestScheduler::SetRunLength(1);
  std::vector<hmidrv::testing::TestPointSpec> points = Points(1);
  points[0].address = u"not-a-word";  // no address detail: no read request
  auto& host = Start({Device(u"PLC1")}, points, /*threads=*/false);
  {
    // The inner block ends the request lock before the write is built and the update calls run,
    // since those work on the same scheduler.
    hmidrv::TSchedulerRequestLock lock(*module().driver->scheduler());
    ASSERT_EQ(lock.list().Count(), 0);
  }
  const double value = 1.0;
  // The write brings its own address, W3, so it can be sent although the point's configured
  // address is unusable.
  ASSERT_EQ(module().driver->BuildWriteRequest(u"PLC1", u"W3", &value, hmidrv::kDriverKindRegister, 0, 1), 1);
  for (int i = 0; i < 6; ++i) {
    host.Call();
    host.Pump(100);
  }
  EXPECT_EQ(device_.stats().writes, 2);
  // The failed write's handle has to be taken off the list even though there is no read request to
  // go through. Left there, it would be handled again in later cycles.
  EXPECT_TRUE(module().driver->io()->badHandles().empty());
  EXPECT_FALSE(module().driver->scheduler()->IsAnyWritePending());
}

TEST_F(HmiDriverObject, WriteToAnUnknownDeviceIsRefused) {
  auto& host = Start({Device(u"PLC1")}, Points(1), /*threads=*/false);
  (void)host;
  const double value = 1.0;
  EXPECT_EQ(module().driver->BuildWriteRequest(u"NOPE", u"W0", &value, hmidrv::kDriverKindRegister, 0, 1), 0);
  // The same call with a known device is accepted, so the refusal above was due to the device name
  // and nothing else.
  EXPECT_EQ(module().driver->BuildWriteRequest(u"PLC1", u"W0", &value, hmidrv::kDriverKindRegister, 0, 1), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Device scanning

TEST_F(HmiDriverObject, DisablingADeviceReportsItsPointsBadAndStopsItsRequests) {
  hmidrv::testing::TestScheduler::SetRunLength(2);
  // Points 1 and 2 belong to PLC1, points 3 and 4 to PLC2. The second device serves as the control
  // that has to keep running.
  std::vector<hmidrv::testing::TestPointSpec> points = Points(2, u"PLC1", 1);
  for (auto& p : Points(2, u"PLC2", 3)) points.push_back(p);
  auto& host = Start({Device(u"PLC1"), Device(u"PLC2")}, points);
  host.Call();
  // Both devices must have delivered before the switch, so that a bad report afterwards is a
  // change and not the starting state.
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(1).values >= 1 && host.Point(3).values >= 1; }));

  EXPECT_EQ(module().driver->EnableDeviceScanning(u"plc1", 0), 1);
  EXPECT_EQ(module().driver->deviceDisabled(), 1);
  // The bad reports stay until the host collects them, and nothing is read from the device meanwhile.
  host.Pump(1000);
  host.Call();
  EXPECT_TRUE(host.Point(1).bad);
  EXPECT_TRUE(host.Point(2).bad);
  EXPECT_FALSE(host.Point(3).bad);
  // The count of reads so far is also the index of the first read recorded after this moment, so
  // the loop below looks at new reads only.
  const int readsBefore = device_.stats().reads;
  host.Pump(1000);
  const auto stats = device_.stats();
  int plc1Reads = 0;
  for (size_t i = static_cast<size_t>(readsBefore); i < stats.sentReads.size(); ++i) {
    // Handle 0 is the request of PLC1, the first device.
    if (stats.sentReads[i].handle == 0) ++plc1Reads;
  }
  EXPECT_EQ(plc1Reads, 0);
  // Further reads must have gone out meanwhile. Without this check a stalled thread would also
  // pass the test with zero PLC1 reads.
  EXPECT_GT(stats.reads, readsBefore);

  // Enabling makes its request due at once and its values come back.
  const uint32_t enabledAt = platform::tickCount();
  EXPECT_EQ(module().driver->EnableDeviceScanning(u"PLC1", 1), 1);
  EXPECT_EQ(module().driver->deviceDisabled(), 0);
  ASSERT_TRUE(host.CallUntil([&] { return !host.Point(1).bad && !host.Point(2).bad; }, 10));
  const auto after = device_.stats();
  bool sent = false;
  for (const auto& read : after.sentReads) {
    // Due at once: it goes out in the next cycle, after the thread's current idle step at the latest.
    if (read.handle == 0 && read.tick >= enabledAt && read.tick <= enabledAt + hmidrv::TDriver::kMaxSleepMs + 10) {
      sent = true;
    }
  }
  EXPECT_TRUE(sent);
}

TEST_F(HmiDriverObject, DeviceDisabledFollowsTheScanFlagsOfAllDevices) {
  std::vector<hmidrv::testing::TestPointSpec> points = Points(1, u"A", 1);
  for (auto& p : Points(1, u"B", 2)) points.push_back(p);
  Start({Device(u"A"), Device(u"B")}, points, /*threads=*/false);
  hmidrv::TDriver* driver = module().driver;
  // An unknown name must not touch the summary flag either, otherwise a mistyped device would look
  // like a disabled one.
  EXPECT_EQ(driver->EnableDeviceScanning(u"nothing", 0), 0);  // unknown: nothing changes
  EXPECT_EQ(driver->deviceDisabled(), 0);
  driver->EnableDeviceScanning(u"A", 0);
  driver->EnableDeviceScanning(u"B", 0);
  driver->EnableDeviceScanning(u"A", 1);
  // A is back but B is still off, so the flag stays at 1. It drops to 0 only when B returns too,
  // here under its lower-case name.
  EXPECT_EQ(driver->deviceDisabled(), 1);
  driver->EnableDeviceScanning(u"b", 1);
  EXPECT_EQ(driver->deviceDisabled(), 0);
}

// With conditional scan, a write answered for a point of a disabled device reports the point bad instead of
// taking the written value.
TEST_F(HmiDriverObject, ConditionalScanReportsWritesToDisabledDevicesBad) {
  std::vector<hmidrv::testing::TestPointSpec> points = Points(1, u"A", 1);
  for (auto& p : Points(1, u"B", 2)) points.push_back(p);
  // Only A's record asks for the conditional scan, yet the driver reports it as on, because one
  // such device is enough for all.
  auto& host = Start({Device(u"A", 100, 1), Device(u"B")}, points, /*threads=*/false);
  hmidrv::TDriver* driver = module().driver;
  EXPECT_EQ(driver->conditionalScan(), 1);
  EXPECT_EQ(driver->IsPointScanEnabled(1), 1);
  driver->EnableDeviceScanning(u"A", 0);
  EXPECT_EQ(driver->IsPointScanEnabled(1), 0);
  EXPECT_EQ(driver->IsPointScanEnabled(2), 1);
  // No point has id 99, and an unknown id has to count as enabled.
  EXPECT_EQ(driver->IsPointScanEnabled(99), 1);
  host.Call();
  // Disabling A has already reported point 1 bad once or more. The count is kept here so that the
  // report caused by the write can be told apart.
  const int badBefore = host.Point(1).badReports;
  EXPECT_GE(badBefore, 1);

  device_.SetHoldReads(true);
  const double value = 5.0;
  ASSERT_EQ(driver->BuildWriteRequest(u"A", u"W0", &value, hmidrv::kDriverKindRegister, 0, 1), 1);
  // B's write is the control: its device is enabled, so its value must arrive. It is queued after
  // A's write and also tells the test when to look at point 1.
  ASSERT_EQ(driver->BuildWriteRequest(u"B", u"W0", &value, hmidrv::kDriverKindRegister, 0, 2), 1);
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(2).number == 5.0; }));
  host.Call();
  // Exactly one more report, so the answered write replaced its value with a single bad mark.
  EXPECT_EQ(host.Point(1).badReports, badBefore + 1);
  EXPECT_TRUE(host.Point(1).bad);
}

// After a reset, a device that was disabled stays disabled and the device parameters of the moment hold.
TEST_F(HmiDriverObject, ResetKeepsScanFlagsAndTheDeviceParametersOfTheMoment) {
  std::vector<hmidrv::testing::TestPointSpec> points = Points(1, u"A", 1);
  for (auto& p : Points(1, u"B", 2)) points.push_back(p);
  auto& host = Start({Device(u"A"), Device(u"B")}, points, /*threads=*/false);
  hmidrv::TDriver* driver = module().driver;
  driver->EnableDeviceScanning(u"B", 0);
  // This changes the text in the device table and not in the host's record. The rebuilt driver can
  // show it only if the reset carried the table's text over.
  ASSERT_TRUE(driver->scheduler()->DeviceTable().SetParameters(0, u"A/changed"));

  module().resetRequested.store(1);
  host.Call();  // the bad reports
  host.Call();  // the reset
  ASSERT_EQ(module().resetRequested.load(), 0);
  driver = module().driver;
  EXPECT_EQ(driver->deviceDisabled(), 1);
  EXPECT_EQ(std::u16string(driver->scheduler()->DeviceTable().Parameters(0)), u"A/changed");
  // Index 1 is B, which was switched off, and index 0 is A. Checking both shows that the flags
  // went back to their own devices and were not just all set alike.
  EXPECT_EQ(driver->scheduler()->DeviceTable().Detail(1)->frameworkWord1, 0);
  EXPECT_EQ(driver->scheduler()->DeviceTable().Detail(0)->frameworkWord1, 1);
}

// With caller kind 1 the reset's messages are ordinary lines of level 1, not error lines.
TEST_F(HmiDriverObject, ResetMessagesOfCallerKindOneAreTraceLines) {
  hmidrv::SetTraceFilter(4);
  hmidrv::SetFileLogging(1);
  // Caller flag 1 gives caller kind 1, the kind whose reset messages are to be plain trace lines.
  auto& host = Start({Device(u"A")}, Points(1, u"A"), /*threads=*/false, /*callerFlag=*/1);
  module().resetRequested.store(1);
  host.Call();
  host.Call();
  ASSERT_EQ(module().resetRequested.load(), 0);
  hmidrv::SetFileLogging(0);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "The driver will now reset itself"), 1u) << log;
  // An exclamation mark before the context name marks an error line, so the message must be in the
  // log once but without that mark.
  EXPECT_EQ(CountOf(log, "!TDriver::DisconnectDriver"), 0u);
  EXPECT_EQ(CountOf(log, "!TDriver::ReconnectDriver"), 0u);
}

// A reset whose factory hooks cannot make the objects leaves the driver without traffic, never using a
// missing object.
TEST_F(HmiDriverObject, ResetWithoutObjectsStopsTrafficSafely) {
  auto& host = Start({Device(u"A")}, Points(1, u"A"), /*threads=*/false);
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(1).values >= 1; }));
  // The other hooks stay as they were and only the I/O factory is replaced. The rebuild therefore
  // gets a cache and a scheduler but no I/O object, and has to discard the two it did get.
  hmidrv::DriverHooks hooks = module().hooks;
  hooks.createIO = [] { return static_cast<hmidrv::TIO*>(nullptr); };
  hmidrv::SetDriverHooks(hooks);
  module().resetRequested.store(1);
  // This call hands over the bad reports; the next one tears the driver down and fails to rebuild
  // it.
  host.Call();
  EXPECT_TRUE(host.Point(1).bad);
  host.Call();
  const int reads = device_.stats().reads;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(host.Call(), 0);
    host.Pump(100);
  }
  EXPECT_EQ(device_.stats().reads, reads);
  // The flag stays at 1 after the failure, which is why the calls above deliver nothing.
  EXPECT_EQ(module().driver->resetInProgress(), 1);
  const double value = 1.0;
  // Both entry points must answer 0 here, because the cache and scheduler they would use no longer
  // exist.
  EXPECT_EQ(module().driver->BuildWriteRequest(u"A", u"W0", &value, hmidrv::kDriverKindRegister, 0, 1), 0);
  EXPECT_EQ(module().driver->EnableDeviceScanning(u"A", 0), 0);
  EXPECT_GE(CountOf(Log(), "Driver reset failed"), 1u);
  // Shutdown has to succeed even without the driver's objects, so that the host can still unload
  // in the normal way.
  EXPECT_EQ(host.Shutdown(), 1);
}

// ---------------------------------------------------------------------------------------------------------
// TIO base and helpers

class PlainIO : public hmidrv::TIO {
 public:
  // The four overrides make the class usable and refuse all traffic, so what the test sees comes
  // from the base class itself.
  int IsOkayToGetReply() override { return 0; }
  int IsOkayToSendReadRequest() override { return 0; }
  int IsOkayToWriteData() override { return 0; }
  int32_t GetReplyLength() override { return -1; }
};

TEST_F(HmiDriverObject, IoBaseKeepsItsParameterStringAndHandles) {
  PlainIO io;
  ASSERT_EQ(io.Setup(u"abc", 2), 1);
  EXPECT_EQ(io.packetMode(), 2);
  // The text needs four places, three letters and the terminating zero. Three places are refused
  // and the buffer is left as an empty string, not as a cut-off one; four are just enough.
  char16_t small[3];
  EXPECT_EQ(io.GetParameterString(small, 3), 0);
  EXPECT_EQ(small[0], u'\0');
  char16_t fits[4];
  EXPECT_EQ(io.GetParameterString(fits, 4), 1);
  EXPECT_EQ(std::u16string(fits), u"abc");
  // One read handle and one write handle: both kinds go into the same list and keep the order in
  // which they were reported.
  io.SetBadHandle(3);
  io.SetBadHandle(-2);
  ASSERT_EQ(io.badHandles().size(), 2u);
  EXPECT_EQ(io.badHandles()[1], -2);
  EXPECT_EQ(io.Initialize(), 1);
  EXPECT_EQ(io.Shutdown(), 1);
  // The base class calls a reply invalid by default, so an I/O class must override this before its
  // replies are decoded.
  EXPECT_EQ(io.ValidateReply(nullptr, 0, 0), 0);
}

TEST(HmiDriverHelpers, SwapBytesExchangesTheBytesOfAWord) {
  uint16_t word = 0x1234;
  hmidrv::SwapBytes(&word);
  EXPECT_EQ(word, 0x3412);
}

TEST(HmiDriverHelpers, ClampToLongClampsToTheSigned32BitRange) {
  struct Case {
    double in;
    double out;
    int result;
  };
  // The limits themselves pass unchanged with result 1. 2147483647.5 is only half above the upper
  // limit, yet it is clamped and answers 0. NaN compares false with both limits, so it needs a
  // case of its own, which gives 0.0 and result 0.
  const Case cases[] = {
      {0.0, 0.0, 1},
      {-2147483648.0, -2147483648.0, 1},
      {2147483647.0, 2147483647.0, 1},
      {2147483647.5, 2147483647.0, 0},
      {3.0e9, 2147483647.0, 0},
      {-3.0e9, -2147483648.0, 0},
      {std::numeric_limits<double>::infinity(), 2147483647.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0.0, 0},
  };
  for (const Case& c : cases) {
    double value = c.in;
    EXPECT_EQ(hmidrv::ClampToLong(&value), c.result) << c.in;
    // An exact comparison works because a double holds each whole number of the 32-bit range
    // without rounding.
    EXPECT_EQ(value, c.out) << c.in;
  }
}

}  // namespace hmidrv_driver_test
