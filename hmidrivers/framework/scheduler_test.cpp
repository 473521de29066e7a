// Tests of the scheduler: set-up, the build pipeline (device and address details, sort, grouping, runs,
// read requests and mappings), write requests, the read schedule on the simulated clock, the failure
// counts, and the scheduler shared by the host's thread and the update thread.
#include "hmidrivers/framework/scheduler.h"

#include <gtest/gtest.h>

#include <climits>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hmidrivers/framework/data_mapping.h"
#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/io.h"
#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/scheduler_test_support.h"
#include "platform/time/sim_clock.h"
#include "platform/time/ticks.h"

namespace hmidrv_scheduler_test {

using namespace hmidrv;
using hmidrv_sched_test::DeviceSpec;
using hmidrv_sched_test::HostTables;
using hmidrv_sched_test::PointSpec;
using hmidrv_sched_test::RuleScheduler;
using hmidrv_sched_test::TraceCapture;

// A protocol that supplies only the three required factories.
class FactoriesOnly : public TScheduler {
 public:
  TDeviceDetail* DeviceDetailFactory(const char16_t* p) override { return new hmidrv_sched_test::NamedDevice(p); }
  // The address is the length of the parameter text, so the points a, bb and ccc become addresses
  // 1, 2 and 3 and none of them is refused.
  TAddressDetail* AddressDetailFactory(TDeviceDetail*, const char16_t* p, int32_t, int32_t) override {
    return new hmidrv_sched_test::NumberAddress(static_cast<int32_t>(std::u16string_view(p).size()), nullptr);
  }
  bool WritePacketFactory(TAddressDetail*, TPacket*, int32_t, int32_t, const void*) override { return true; }
};

// An I/O object that records what the scheduler tells it.
class RecordingIO : public TIO {
 public:
  int IsOkayToGetReply() override { return 0; }
  int IsOkayToSendReadRequest() override { return 0; }
  int IsOkayToWriteData() override { return 0; }
  int32_t GetReplyLength() override { return -1; }
  // The adds and removals go into one list, closing calls with a null detail included, so a test
  // can check their order across kinds.
  void AddDeviceDetail(TDeviceDetail* d, int32_t count) override { calls.push_back({'D', d, count}); }
  void RemoveDeviceDetail(TDeviceDetail* d, int32_t count) override { calls.push_back({'R', d, count}); }
  void AddAddressDetail(TAddressDetail* a, int32_t count) override { calls.push_back({'A', a, count}); }
  // The kind is D for an added device detail, R for a removed one and A for an added address
  // detail. The pointer is untyped so that both detail classes fit; the tests only compare it.
  struct Call {
    char kind;
    const void* detail;
    int32_t count;
  };
  std::vector<Call> calls;
};

// The ids are copied out while the lock is held, so the caller keeps no pointer into the list. A
// request index that yields null gives an empty vector.
std::vector<int32_t> MappedPoints(TScheduler& s, int32_t request) {
  TSchedulerRequestLock lock(s);
  std::vector<int32_t> ids;
  const TRequest* r = lock.list().Request(request);
  for (int32_t m = 0; r && m < r->MappingCount(); ++m) ids.push_back(r->MappingAt(m)->pointId);
  return ids;
}

// The lock is released before the number is returned, so the count stays true only while nobody
// else changes the list.
int32_t RequestCount(TScheduler& s) {
  TSchedulerRequestLock lock(s);
  return lock.list().Count();
}

// ---------------------------------------------------------------------------------------------------------
// Set-up and the base rules

TEST(SchedulerSetup, SizesTheListsOnceAndUnblocksUpdates) {
  HostTables tables({{u"PLC", u"p", 1000}}, {{1, u"PLC", u"1"}, {2, u"PLC", u"2"}});
  RuleScheduler s;
  EXPECT_NE(s.UpdateBlocked(), 0);
  ASSERT_TRUE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
  EXPECT_EQ(s.UpdateBlocked(), 0);
  EXPECT_EQ(s.PointCount(), 2);
  // Two points plus 100 extra slots, doubled, make a ring of 204.
  EXPECT_EQ(s.WriteRequestList().Count(), 2 * (2 + 100));
  EXPECT_EQ(s.ScratchPad().Count(), 2);
  {
    // The inner scope gives the request list back before Setup is called again below.
    TSchedulerRequestLock lock(s);
    EXPECT_EQ(lock.list().Capacity(), 3);
  }
  EXPECT_FALSE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));

  // A scheduler can be sized only once, so the empty table needs a new one.
  RuleScheduler empty;
  ASSERT_TRUE(empty.Setup(tables.deviceCount(), tables.devices(), 0, nullptr));
  EXPECT_NE(empty.UpdateBlocked(), 0) << "an empty point table keeps updates blocked";
  EXPECT_FALSE(RuleScheduler().Setup(-1, nullptr, 0, nullptr));
}

// Every point must be reportable as bad (its negated id) and distinct from the empty record (0x7FFFFFFF).
TEST(SchedulerSetup, PointIdsThatCannotBeReportedBadAreRefused) {
  // Zero negates to itself, so good and bad would look alike; -5 would be reported bad as the good
  // id 5; INT32_MIN has no negation in 32 bits; INT32_MAX is the id of the empty record.
  for (int32_t id : {0, -5, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(id);
    TraceCapture trace;
    // The refused id stands second, which shows that the check goes past the first record and that
    // the trace counts entries from zero.
    HostTables tables({{u"PLC", u"p", 1000}}, {{1, u"PLC", u"1"}, {id, u"PLC", u"2"}});
    RuleScheduler s;
    EXPECT_FALSE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
    EXPECT_TRUE(trace.contains("Invalid point id (" + std::to_string(id) + ") in entry 1")) << id;
    EXPECT_NE(s.UpdateBlocked(), 0);
  }
  // 2147483646 is the highest id that passes, one below the empty record's.
  HostTables highest({{u"PLC", u"p", 1000}}, {{INT32_MAX - 1, u"PLC", u"1"}});
  RuleScheduler s;
  EXPECT_TRUE(s.Setup(highest.deviceCount(), highest.devices(), highest.pointCount(), highest.points()));
}

TEST(SchedulerSetup, ParameterString) {
  TraceCapture trace;
  RuleScheduler s;
  std::u16string longText(200, u'x');
  EXPECT_TRUE(s.SetParameterString(longText.c_str()));
  EXPECT_EQ(std::u16string(s.ParameterString()).size(), 127u);
  char16_t buffer[200];
  // The 127 characters kept from the 200 need 128 places with their terminator, so 128 is the
  // smallest size that works and 127 is one short.
  EXPECT_TRUE(s.GetParameterString(buffer, 128));
  EXPECT_EQ(std::u16string(buffer), std::u16string(127, u'x'));
  EXPECT_FALSE(s.GetParameterString(buffer, 127));
  // The buffer still held the text of the successful call, so this shows that a refused copy
  // empties it instead of leaving the old string behind.
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_TRUE(trace.contains("FAILED - Buffer size required is 128; Buffer received is 127"));
}

// With the base rules CanGroup refuses every neighbour, so each point is a group and a run of its
// own. The base ReadPacketFactory then answers false for each run, which leaves the request list
// empty although the build succeeds.
TEST(SchedulerBuild, BaseRulesMakeOneRunPerPointAndNoReadRequest) {
  TraceCapture trace;
  HostTables tables({{u"PLC", u"p", 1000}}, {{1, u"PLC", u"a"}, {2, u"PLC", u"bb"}, {3, u"PLC", u"ccc"}});
  FactoriesOnly s;
  ASSERT_TRUE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
  ASSERT_TRUE(s.Build());
  EXPECT_EQ(RequestCount(s), 0);
  EXPECT_EQ(trace.count("Optimizing entries"), 3u);
  EXPECT_TRUE(trace.contains("Optimizing entries (2) to (2)"));
  EXPECT_TRUE(trace.contains("*** Optimization Results                                          ***"));
  EXPECT_EQ(s.ScratchPad().Count(), 0) << "emptied at the end of the build";
  EXPECT_EQ(s.OptimizerRuns().Count(), 0);
  TPacket* packet = nullptr;
  int32_t index = 0;
  uint32_t next = 0;
  EXPECT_FALSE(s.GetNextReadPacket(1000, packet, index, next));
  // With no request to wait for, the next time is the highest tick value.
  EXPECT_EQ(next, 0xFFFFFFFFu);
}

TEST(SchedulerBuild, PeriodRanges) {
  FactoriesOnly s;
  // The cases stand on both sides of each limit. From 30000 up the period is its own range, so
  // 30000 and 45000 do not share one, while 5000 and 29999 do.
  const std::pair<int32_t, int32_t> cases[] = {{999, 0},  {1000, 1},  {4999, 1},      {5000, 2},
                                                {29999, 2}, {30000, 30000}, {45000, 45000}, {0, 0}, {-5, 0}};
  for (auto [period, range] : cases) EXPECT_EQ(s.GetPeriodRange(period), range) << period;
}

// ---------------------------------------------------------------------------------------------------------
// Grouping and runs

TEST(SchedulerBuild, AcceptingRulesMakeOneRunAndExamineOnlyTheFirstEntry) {
  HostTables tables({{u"PLC", u"p", 1000}}, {{1, u"PLC", u"10"}, {2, u"PLC", u"11"}, {3, u"PLC", u"12"}});
  RuleScheduler s;
  s.groupAll = true;
  ASSERT_TRUE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
  ASSERT_TRUE(s.Build());
  ASSERT_EQ(s.reads.size(), 1u);
  EXPECT_EQ(s.reads[0].first, 0);
  EXPECT_EQ(s.reads[0].last, 2);
  EXPECT_EQ(s.reads[0].size, 3);
  // The run that starts at entry 0 already covers the whole group, so no later start could give a
  // longer one and the search ends there.
  for (auto [first, candidate] : s.extendCalls) EXPECT_EQ(first, 0) << "entries 1 and 2 are never examined";
  EXPECT_EQ(RequestCount(s), 1);
  EXPECT_EQ(MappedPoints(s, 0), (std::vector<int32_t>{1, 2, 3}));
}

// The optimiser takes the longest possible run first, breaks ties by the smaller size and then by
// the earlier start, and repeats this on the entries that are left. Each case isolates one of
// these rules.
TEST(SchedulerBuild, GreedyRunChoice) {
  // maxRun limits the entries in a run, not the addresses it spans: in the first case two entries
  // at 0 and 5 make a run of size 6. maxGap limits the address distance a run may bridge.
  struct Case {
    const char* name;
    std::vector<int> addresses;
    int32_t maxRun, maxGap;
    std::vector<std::pair<int32_t, int32_t>> runs;  // in the order they are chosen
  };
  // In the third case only 30, 31 and 32 lie within a gap of 5, so entries 1 to 3 go first and
  // entries 0 and 4 are left alone. In the last, starts 0 to 4 all reach three entries with size
  // 3, so the earliest wins; the same choice on the rest gives 3 to 5, then 6.
  const Case cases[] = {
      // Runs of 2 at entries 0 (size 6) and 1 (size 2): the smaller size wins, entry 0 is cut to itself.
      {"equal length: smaller size wins", {0, 5, 6, 20}, 2, 10, {{1, 2}, {0, 0}, {3, 3}}},
      {"equal length and size: earlier wins", {0, 1, 2, 3}, 2, 10, {{0, 1}, {2, 3}}},
      {"longest run first", {0, 30, 31, 32, 50}, 10, 5, {{1, 3}, {0, 0}, {4, 4}}},
      {"every entry in exactly one run", {1, 2, 3, 4, 5, 6, 7}, 3, 10, {{0, 2}, {3, 5}, {6, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PointSpec> points;
    for (size_t i = 0; i < c.addresses.size(); ++i) {
      std::string a = std::to_string(c.addresses[i]);
      // Ids start at 1 because Setup refuses 0, so entry i carries id i + 1.
      points.push_back({static_cast<int32_t>(i + 1), u"PLC", std::u16string(a.begin(), a.end())});
    }
    HostTables tables({{u"PLC", u"p", 1000}}, points);
    RuleScheduler s;
    s.groupAll = true;
    s.maxRun = c.maxRun;
    s.maxGap = c.maxGap;
    ASSERT_TRUE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
    ASSERT_TRUE(s.Build());
    std::vector<std::pair<int32_t, int32_t>> runs;
    // The reads are recorded in the order the packets are asked for, so comparing the vectors also
    // checks the order in which the runs were chosen.
    for (const auto& r : s.reads) runs.emplace_back(r.first, r.last);
    EXPECT_EQ(runs, c.runs);
    // Every point is mapped exactly once.
    std::vector<int32_t> mapped;
    for (int32_t r = 0; r < RequestCount(s); ++r) {
      for (int32_t id : MappedPoints(s, r)) mapped.push_back(id);
    }
    // Requests follow the order of choice, not of points: the first case maps 2, 3, 1, 4. Sorting
    // before the comparison still exposes a point that is missing or mapped twice.
    std::sort(mapped.begin(), mapped.end());
    std::vector<int32_t> all;
    for (size_t i = 0; i < c.addresses.size(); ++i) all.push_back(static_cast<int32_t>(i + 1));
    EXPECT_EQ(mapped, all);
  }
}

TEST(SchedulerBuild, SortKeepsDevicesTogetherThenTypeThenAddressAndGroupsSplitOnThem) {
  // The points are given out of order on purpose, and the last one names device a in lower case,
  // which must land in the same group as the points of A.
  HostTables tables({{u"A", u"pa", 500}, {u"B", u"pb", 2000}},
                    {{1, u"B", u"7"},
                     {2, u"A", u"3"},
                     {3, u"A", u"1", kDataTypeDigital},
                     {4, u"B", u"2"},
                     {5, u"A", u"x"},  // no address detail: sorts last and is dropped
                     {6, u"A", u"2"},
                     {7, u"a", u"9", kDataTypeDigital}});
  RuleScheduler s;
  s.groupAll = true;
  ASSERT_TRUE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
  ASSERT_TRUE(s.Build());
  ASSERT_EQ(s.sortedPointIds.size(), 7u);
  EXPECT_EQ(s.sortedPointIds.back(), 5);
  const std::vector<int32_t> deviceA = {3, 7, 6, 2};  // coils 1, 9 then registers 2, 3
  const std::vector<int32_t> deviceB = {4, 1};
  std::vector<int32_t> sorted(s.sortedPointIds.begin(), s.sortedPointIds.end() - 1);
  // Which device comes first is left open; the test only asks that the entries of one device stay
  // together and keep their inner order.
  std::vector<int32_t> aThenB = deviceA, bThenA = deviceB;
  aThenB.insert(aThenB.end(), deviceB.begin(), deviceB.end());
  bThenA.insert(bThenA.end(), deviceA.begin(), deviceA.end());
  EXPECT_TRUE(sorted == aThenB || sorted == bThenA);
  // Groups: A coils, A registers, B registers.
  std::map<std::vector<int32_t>, int> groups;
  // The key is the run's list of point ids in sorted order, so a run with the right points in the
  // wrong order would count as another group.
  for (const auto& r : s.reads) groups[r.pointIds]++;
  EXPECT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups.count({3, 7}), 1u);
  EXPECT_EQ(groups.count({6, 2}), 1u);
  EXPECT_EQ(groups.count({4, 1}), 1u);
  // Each request has the device's period, and its mappings know where their points sit in the table.
  TSchedulerRequestLock lock(s);
  for (int32_t r = 0; r < lock.list().Count(); ++r) {
    const TRequest* request = lock.list().Request(r);
    const int32_t first = request->MappingAt(0)->pointId;
    // Point 4 leads the only run of device B, so the first id is enough to tell which period to
    // expect: 2000 for B, 500 for both runs of A.
    EXPECT_EQ(request->Period(), first == 4 ? 2000 : 500);
    for (int32_t m = 0; m < request->MappingCount(); ++m) {
      const TMapping* mapping = request->MappingAt(m);
      // The index refers to the host's unsorted table, not to the sorted scratch pad: point 6, for
      // example, must give index 5.
      EXPECT_EQ(tables.points()[mapping->pointTableIndex].pointId, mapping->pointId);
    }
  }
}

TEST(SchedulerBuild, DevicesAreFoundWithoutCaseAndRefusedDevicesSkipTheirPoints) {
  TraceCapture trace;
  // The second device is in the table but its parameters are refused, while the name in point 3 is
  // in no record at all. Both ways of having no device detail must skip the point without failing
  // the build.
  HostTables tables({{u"PLC1", u"ok", 1000}, {u"Bad", u"refuse", 1000}},
                    {{1, u"plc1", u"1", kDataTypeText, 20},
                     {2, u"BAD", u"2", kDataTypeText, 20},
                     {3, u"nowhere", u"3"},
                     {4, u"Plc1", u"4", kDataTypeText, 8},
                     {5, u"PLC1", u"5", 7}});  // an unknown data type gets I/O type 0
  RuleScheduler s;
  RecordingIO io;
  ASSERT_TRUE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
  ASSERT_TRUE(s.SetIO(&io));
  ASSERT_TRUE(s.Build());
  // Three points are text, but point 2 belongs to the refused device and is not counted.
  EXPECT_EQ(s.StringPointCount(), 2);
  // The factory is asked once per device record in table order, not once per point, and a refusal
  // does not stop the loop.
  EXPECT_EQ(s.deviceFactoryCalls, (std::vector<std::u16string>{u"ok", u"refuse"}));
  EXPECT_TRUE(trace.contains("PointParms (2) are ignore because the parameters for device (BAD) are invalid."));
  EXPECT_TRUE(trace.contains("PointParms (3) are ignore because the parameters for device (nowhere) are invalid."));
  EXPECT_TRUE(trace.contains("Device Name (nowhere) was not found in the Device Table"));
  std::vector<int32_t> mapped;
  for (const auto& r : s.reads) mapped.insert(mapped.end(), r.pointIds.begin(), r.pointIds.end());
  std::sort(mapped.begin(), mapped.end());
  EXPECT_EQ(mapped, (std::vector<int32_t>{1, 4, 5}));
  // The name is in the device table, yet the lookup gives null because the factory made no detail
  // for it.
  EXPECT_EQ(s.GetDeviceDetail(u"bad"), nullptr);
  ASSERT_NE(s.GetDeviceDetail(u"plc1"), nullptr);

  // The I/O object heard of the one device detail and the three address details, each list ended by a
  // null detail with the count; a reset hands the device detail back.
  std::vector<char> kinds;
  for (const auto& c : io.calls) kinds.push_back(c.kind);
  EXPECT_EQ(kinds, (std::vector<char>{'D', 'D', 'A', 'A', 'A', 'A'}));
  EXPECT_EQ(io.calls[0].detail, s.GetDeviceDetail(u"PLC1"));
  EXPECT_EQ(io.calls[1].detail, nullptr);
  // The closing count is the size of the table and not the number of details announced: 2 for one
  // device detail here, 5 for three address details below.
  EXPECT_EQ(io.calls[1].count, 2);
  EXPECT_EQ(io.calls[5].detail, nullptr);
  EXPECT_EQ(io.calls[5].count, 5);
  io.calls.clear();
  s.RenotifyDeviceDetails();
  ASSERT_EQ(io.calls.size(), 2u);
  EXPECT_EQ(io.calls[0].kind, 'R');
  EXPECT_EQ(io.calls[1].detail, nullptr);
  EXPECT_EQ(s.liveAddressDetails, 0) << "the scratch pad deleted the details it owned";
}

TEST(SchedulerBuild, TableDumpsAtDetailLevels) {
  TraceCapture trace;
  SetCaller(0);
  HostTables tables({{u"PLC1", u"/dev", 1000}}, {{1, u"PLC1", u"40001"}});
  RuleScheduler s;
  ASSERT_TRUE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
  ASSERT_TRUE(s.Build());
  EXPECT_TRUE(trace.contains("*** Device and Point Table as they are passed from qzVantor ***"));
  EXPECT_TRUE(trace.contains("Dumping Device Table"));
  EXPECT_TRUE(trace.contains("      Parameters: (/dev)"));
  EXPECT_TRUE(trace.contains("          Period: (1000)"));
  EXPECT_TRUE(trace.contains("Dumping Points Table"));
  EXPECT_TRUE(trace.contains("  DeviceName: (PLC1)"));
  EXPECT_TRUE(trace.contains("Dumping ScratchPad Table"));
  EXPECT_TRUE(trace.contains("        IO Type: (Register Read)"));
  EXPECT_TRUE(trace.contains("Dumping Request List"));
  EXPECT_TRUE(trace.contains("Calling DeviceDetailFactory with DeviceParms (/dev)"));
  EXPECT_TRUE(trace.contains("Calling AddressDetailFactory for Device (PLC1) and PointParms (40001)"));
  // Below 131 no dump is written.
  const size_t dumps = trace.count("Dumping Device Table");
  SetTraceFilter(4);
  RuleScheduler t;
  ASSERT_TRUE(t.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
  // The capture still holds the dumps of the first scheduler, so only an unchanged count shows
  // that the second one wrote none.
  EXPECT_EQ(trace.count("Dumping Device Table"), dumps);
}

// ---------------------------------------------------------------------------------------------------------
// Writes

class SchedulerWrites : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on a scheduler that was never built.
  void SetUp() override {
    ASSERT_TRUE(s_.Setup(tables_.deviceCount(), tables_.devices(), tables_.pointCount(), tables_.points()));
    ASSERT_TRUE(s_.Build());
  }
  // The point id is 1 whatever the address, and the value is passed as a pointer to this
  // function's own parameter, which lives only for the length of the call.
  bool write(const char16_t* device, const char16_t* address, double value = 1.0) {
    return s_.BuildWriteRequest(device, address, &value, kDriverKindRegister, 0, 1);
  }

  // The order of these members matters. The scheduler keeps pointers into the host tables without
  // copying them, so the tables must be declared before it and are then destroyed after it.
  TraceCapture trace_;
  HostTables tables_{{{u"PLC1", u"p", 1000}}, {{1, u"PLC1", u"5"}}};
  RuleScheduler s_;
};

TEST_F(SchedulerWrites, QueuedWritesCarryTheProtocolPacket) {
  // Address 17 belongs to no point in the table: a write needs a known device, but its address
  // detail is made afresh from the text. The device name is again matched without case.
  EXPECT_TRUE(write(u"plc1", u"17"));
  TPacket* packet = nullptr;
  int32_t slot = -1;
  ASSERT_TRUE(s_.IsAnyWritePending());
  ASSERT_TRUE(s_.GetNextWritePacket(packet, slot));
  // The test protocol puts the address number into the first four bytes of the packet. Copying
  // them avoids any demand on the alignment of the data.
  uint32_t tag;
  std::memcpy(&tag, packet->data, 4);
  EXPECT_EQ(tag, 17u);
  EXPECT_EQ(s_.liveAddressDetails, 0) << "the detail is deleted once the packet is built";
}

// The refusals are tried in the order the write path meets them: device lookup, address detail,
// packet, then the memory for the queue.
TEST_F(SchedulerWrites, RefusedWrites) {
  EXPECT_FALSE(write(u"elsewhere", u"17"));
  EXPECT_TRUE(trace_.contains("Device Name (elsewhere) was not found in the Device Table"));
  // The capture keeps everything written so far, so this check has to come before the refusals
  // that may add error lines.
  EXPECT_FALSE(trace_.contains("!TScheduler")) << "an unknown device is no error line";
  EXPECT_FALSE(write(u"PLC1", u"not a number"));
  EXPECT_TRUE(trace_.contains("AddressDetailFactory returned NULL! - Write Command cancelled"));
  s_.writePackets = false;
  EXPECT_FALSE(write(u"PLC1", u"17"));
  EXPECT_TRUE(trace_.contains("Write packet factory failed."));
  // The last write got as far as an address detail before its packet was refused, so zero here
  // means the failure path released it.
  EXPECT_EQ(s_.liveAddressDetails, 0);
  EXPECT_FALSE(s_.IsAnyWritePending());
  s_.writePackets = true;
  // The argument says which list allocation from now on fails, so 1 hits the next one. It is set
  // back to 0 straight after the write so that later allocations succeed.
  FailListAllocationForTest(1);
  EXPECT_FALSE(write(u"PLC1", u"17"));
  FailListAllocationForTest(0);
  EXPECT_TRUE(trace_.contains("Out of memory error."));
  EXPECT_EQ(s_.liveAddressDetails, 0);
}

TEST_F(SchedulerWrites, AWriteThatTheFullRingDiscardsAnswersZero) {
  // One point gives 2 * (1 + 100) = 202 slots.
  const int32_t slots = s_.WriteRequestList().Count();
  for (int32_t i = 0; i < slots; ++i) ASSERT_TRUE(write(u"PLC1", u"3"));
  TPacket* packet = nullptr;
  int32_t slot = -1;
  // Taking a packet does not free its slot; only Complete does. After this loop every slot is
  // taken and none is still waiting, so there is neither a free slot nor a waiting write that
  // could give way to a new one.
  for (int32_t i = 0; i < slots; ++i) ASSERT_TRUE(s_.GetNextWritePacket(packet, slot));
  EXPECT_FALSE(write(u"PLC1", u"3"));
  EXPECT_EQ(s_.liveAddressDetails, 0);
  // User-owned details are never deleted by the write path.
  s_.userOwnedDetails = true;
  // Completing one slot makes room for exactly the write that follows. The live count of 1
  // afterwards is that write's detail, which the scheduler left to its owner.
  s_.WriteRequestList().Complete(0);
  EXPECT_TRUE(write(u"PLC1", u"4"));
  EXPECT_EQ(s_.liveAddressDetails, 1);
}

// ---------------------------------------------------------------------------------------------------------
// The read schedule on the simulated clock

class SchedulerTiming : public ::testing::Test {
 protected:
  void SetUp() override { platform::setClock(&clock_); }
  // The clock is a member of the fixture, so it must be detached before the fixture is destroyed.
  void TearDown() override { platform::setClock(nullptr); }
  platform::SimClock clock_;
};

// Three devices of 100, 250 and 1000 ms, polled the way the update thread polls (serve what is due, else
// sleep until the next time, at most 100 ms), for 10 s across the wrap of the tick counter.
TEST_F(SchedulerTiming, RequestsAreServedOncePerPeriodAcrossTheTickWrap) {
  HostTables tables({{u"Fast", u"f", 100}, {u"Mid", u"m", 250}, {u"Slow", u"s", 1000}},
                    {{1, u"Fast", u"1"}, {2, u"Mid", u"2"}, {3, u"Slow", u"3"}});
  const uint32_t start = 0xFFFFF000u;  // wraps 4096 ms into the run
  clock_.setTickCount(start);
  RuleScheduler s;
  ASSERT_TRUE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
  ASSERT_TRUE(s.Build());
  // The order of the requests in the list is not promised, so the period is looked up by request
  // index instead of being assumed from the device table.
  std::map<int32_t, int32_t> periodOf;
  {
    TSchedulerRequestLock lock(s);
    ASSERT_EQ(lock.list().Count(), 3);
    for (int32_t r = 0; r < 3; ++r) periodOf[r] = lock.list().Request(r)->Period();
  }
  std::map<int32_t, std::vector<uint32_t>> served;
  // The sum wraps to 5904, which is smaller than the start. A plain comparison would end the loop
  // at once, so the loop uses tickBefore.
  const uint32_t end = start + 10000;
  for (uint32_t now = platform::tickCount(); platform::tickBefore(now, end); now = platform::tickCount()) {
    TPacket* packet = nullptr;
    int32_t index = -1;
    uint32_t next = 0;
    if (s.GetNextReadPacket(now, packet, index, next)) {
      ASSERT_NE(packet, nullptr);
      served[index].push_back(now);
      // The clock stands still here, so all requests due at the same tick are served before the
      // loop sleeps.
      continue;
    }
    // The signed difference stays right across the wrap: from 0xFFFFFFF0 to 0x10 it is 32. The
    // lower limit of 1 keeps the clock moving when the next time is not later than now.
    const int32_t wait = std::clamp(static_cast<int32_t>(next - now), 1, 100);
    clock_.advance(std::chrono::milliseconds(wait));
  }
  for (auto& [request, times] : served) {
    const int32_t period = periodOf[request];
    SCOPED_TRACE(::testing::Message() << "period " << period);
    // Ten seconds give about 100, 40 and 10 services; the margin of two covers the alignment at
    // the start and the extra service at the wrap.
    EXPECT_NEAR(static_cast<double>(times.size()), 10000.0 / period, 2.0);
    // The first gap only aligns the request to its period.
    std::vector<uint32_t> gaps;
    // Starting at 2 leaves out the gap between the first two services. The unsigned subtraction
    // gives the true gap even when the counter wrapped in between.
    for (size_t i = 2; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    ASSERT_FALSE(gaps.empty());
    EXPECT_EQ(gaps[gaps.size() / 2], static_cast<uint32_t>(period)) << "median gap";
    // Requests follow multiples of their period on the tick counter: when the counter wraps they realign
    // once (one gap of 2^32 mod period); no gap is ever longer than the period.
    EXPECT_LE(gaps.back(), static_cast<uint32_t>(period));
    // The one gap allowed to differ is the remainder at the wrap: 96 ms for the period of 100, 46
    // for 250 and 296 for 1000.
    const auto off = std::count_if(gaps.begin(), gaps.end(),
                                   [&](uint32_t g) { return g != static_cast<uint32_t>(period); });
    EXPECT_LE(off, 1);
  }
  // The loop above only sees requests that were served at least once, so a starved request would
  // show up only here.
  EXPECT_EQ(served.size(), 3u);
}

TEST_F(SchedulerTiming, APeriodOfZeroIsDueAgainFromTheNextTick) {
  HostTables tables({{u"Zero", u"z", 0}}, {{1, u"Zero", u"1"}});
  clock_.setTickCount(5000);
  RuleScheduler s;
  ASSERT_TRUE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
  ASSERT_TRUE(s.Build());
  TPacket* packet = nullptr;
  int32_t index = -1;
  uint32_t next = 0;
  EXPECT_FALSE(s.GetNextReadPacket(5000, packet, index, next));
  // A next time equal to now gives a wait of zero, which is why a polling loop needs a minimum
  // sleep. The request becomes due only when the tick has moved past that time, and a second call
  // in the same tick finds nothing.
  EXPECT_EQ(next, 5000u);
  for (uint32_t t = 5001; t < 5005; ++t) {
    EXPECT_TRUE(s.GetNextReadPacket(t, packet, index, next)) << t;
    EXPECT_FALSE(s.GetNextReadPacket(t, packet, index, next)) << t;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Failure counts

TEST(SchedulerOutstanding, CountsRiseAndClear) {
  HostTables tables({{u"PLC", u"p", 1000}}, {{1, u"PLC", u"1"}});
  RuleScheduler s;
  ASSERT_TRUE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
  ASSERT_TRUE(s.Build());
  EXPECT_EQ(s.AddOutstanding(0, 1), 1);
  EXPECT_EQ(s.AddOutstanding(0, 1), 2);
  EXPECT_EQ(s.AddOutstanding(0, 1), 3);
  s.ClearOutstanding(0);
  // The count starts again from zero, so one more failure gives 1 and not 4.
  EXPECT_EQ(s.AddOutstanding(0, 1), 1);
  EXPECT_EQ(s.AddOutstanding(1, 1), kNoIndex) << "no such request";
  s.ClearOutstanding(7);  // ignored
}

TEST(SchedulerOutstanding, OutOfMemoryDuringSetup) {
  TraceCapture trace;
  HostTables tables({{u"PLC", u"p", 1000}}, {{1, u"PLC", u"1"}});
  // The failure hits the first, fourth and eighth allocation, so Setup must stop cleanly both at
  // the start and with several lists already sized. Each round takes a new scheduler because sized
  // lists cannot be sized again.
  for (int32_t failAt : {1, 4, 8}) {
    SCOPED_TRACE(failAt);
    RuleScheduler s;
    FailListAllocationForTest(failAt);
    EXPECT_FALSE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
    FailListAllocationForTest(0);
  }
  EXPECT_EQ(trace.count("Out of memory error!"), 3u);
}

// ---------------------------------------------------------------------------------------------------------
// Threads: the update thread takes read and write packets and counts failures while the host's thread
// queues writes and switches requests on and off under the request list's lock.

TEST(SchedulerThreads, HostAndUpdateThreadsShareTheScheduler) {
  std::vector<PointSpec> points;
  // Odd ids go to A and even ids to B, twenty each. With at most four entries in a run this gives
  // at least five requests per device.
  for (int32_t i = 1; i <= 40; ++i)
    points.push_back({i, i % 2 ? u"A" : u"B", std::u16string(1, static_cast<char16_t>(u'0' + i % 10))});
  HostTables tables({{u"A", u"a", 100}, {u"B", u"b", 250}}, points);
  RuleScheduler s;
  s.groupAll = true;
  s.maxRun = 4;
  ASSERT_TRUE(s.Setup(tables.deviceCount(), tables.devices(), tables.pointCount(), tables.points()));
  ASSERT_TRUE(s.Build());
  // The cache takes the reports of waiting writes that the ring replaced. Nothing drains it during
  // the test, so its pending count is the number of replaced writes and the sum at the end can
  // balance.
  TCache cache;
  ASSERT_TRUE(cache.Initialize(tables.pointCount(), 0));
  s.SetCache(&cache);
  const int32_t requests = RequestCount(s);
  ASSERT_GT(requests, 2);

  std::atomic<bool> hostDone{false};
  std::atomic<int32_t> queued{0};
  std::atomic<int32_t> written{0};
  // This counter needs no atomic: only the update thread changes it, and the test reads it after
  // the join.
  int32_t reads = 0;
  std::thread update([&] {
    uint32_t now = 1;
    for (;;) {
      // The flag must be read before the ring is examined. The host sets it after its last write,
      // so an empty ring seen after a true flag is final; read the other way round, a write queued
      // in between could be left behind.
      const bool done = hostDone.load();
      TPacket* packet = nullptr;
      int32_t index = -1;
      uint32_t next = 0;
      if (s.GetNextReadPacket(now, packet, index, next)) {
        ++reads;
        // Three of four reads count as failures and the fourth clears its request, so both
        // operations run against the host's resets.
        if (reads % 4 == 0) {
          s.ClearOutstanding(index);
        } else {
          s.AddOutstanding(index, 1);
        }
      }
      if (s.IsAnyWritePending() && s.GetNextWritePacket(packet, index)) {
        // Complete frees the slot for the host's thread; without it the ring would run out of
        // slots and refuse writes.
        s.WriteRequestList().Complete(index);
        written.fetch_add(1);
      } else if (done) {
        break;
      }
      // The thread keeps its own time in steps of 7 ms, so the test depends on no clock.
      now += 7;
    }
  });
  for (int32_t i = 0; i < 2000; ++i) {
    // The point ids run from 1 to 40 and start again, so each is in the point table. A refused
    // write is not counted, which keeps the balance at the end exact.
    if (s.BuildWriteRequest(i % 2 ? u"a" : u"B", u"7", &i, kDriverKindCoil, 0, 1 + i % 40)) queued.fetch_add(1);
    // Every 50 writes the host resets all requests under one lock, switching them off at 0, 100,
    // 200 and on at 50, 150, 250, so the update thread meets both states.
    if (i % 50 == 0) {
      TSchedulerRequestLock lock(s);
      for (int32_t r = 0; r < lock.list().Count(); ++r) {
        TRequest* request = lock.list().Request(r);
        request->SetOutstanding(0);
        request->SetActive(i % 100 == 0 ? 0 : 1);
        request->SetNextTimeToAsk(0);
      }
    }
  }
  {
    TSchedulerRequestLock lock(s);
    for (int32_t r = 0; r < lock.list().Count(); ++r) lock.list().Request(r)->SetActive(1);
  }
  // This must follow the last queued write, since the update thread takes the flag as a promise
  // that no more will come.
  hostDone.store(true);
  update.join();
  EXPECT_GT(reads, 0);
  // Every queued write was either sent or replaced (its point reported bad).
  EXPECT_EQ(written.load() + cache.PendingCount(), queued.load());
  EXPECT_FALSE(s.IsAnyWritePending());
}

}  // namespace hmidrv_scheduler_test
