// Tests of the generic list, the read request list with its NTA schedule and reply decoding, and the
// scheduler's build-time lists.
#include "hmidrivers/framework/request_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hmidrivers/framework/data_mapping.h"
#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/scheduler_test_support.h"
#include "platform/time/sim_clock.h"

namespace hmidrv_request_list_test {

using namespace hmidrv;
using hmidrv_sched_test::TraceCapture;

// An item that counts its own lifetime in the test's int: up in the constructor, down in the
// destructor. The int must outlive every list that holds such items, so the tests declare it
// before the list.
class Counted : public TGenericItem {
 public:
  explicit Counted(int* live) : live_(live) { ++*live_; }
  ~Counted() override { --*live_; }

 private:
  int* live_;
};

// ---------------------------------------------------------------------------------------------------------
// TGenericList

TEST(GenericList, AddGrowsByTenAndRemoveKeepsTheLastIndex) {
  int live = 0;
  {
    // The list lives in an inner scope so that its destructor has run before the last check of the
    // counter.
    TGenericList list;
    EXPECT_EQ(list.Capacity(), 0);
    ASSERT_TRUE(list.Add(new Counted(&live)));
    EXPECT_EQ(list.Capacity(), 10);
    EXPECT_EQ(list.LastIndex(), 0);
    // Ten more items make eleven. Slots 0 to 9 fill the first array, and the eleventh item finds
    // it full and grows it from 10 to 20.
    for (int i = 1; i < 11; ++i) ASSERT_TRUE(list.Add(new Counted(&live)));
    EXPECT_EQ(list.Capacity(), 20);
    EXPECT_EQ(list.LastIndex(), 10);
    EXPECT_TRUE(list.Remove(3));
    // Eleven items less one. Remove deletes the item but leaves a hole, so the last index stays at
    // 10 until Compress closes the gap.
    EXPECT_EQ(live, 10);
    EXPECT_EQ(list.Item(3), nullptr);
    EXPECT_EQ(list.LastIndex(), 10);
    // With 20 slots the valid indexes are 0 to 19, so 20 and -1 are the nearest ones outside on
    // either side.
    EXPECT_FALSE(list.Remove(20));
    EXPECT_FALSE(list.Remove(-1));
    EXPECT_FALSE(list.SetCount(5)) << "an array exists already";
  }
  EXPECT_EQ(live, 0) << "the destructor deletes every item";
}

TEST(GenericList, CompressCases) {
  struct Case {
    const char* name;
    int32_t initialCapacity;
    int added;
    std::vector<int> removed;
    int32_t capacityAfter;
    int32_t lastAfter;
  };
  // Ten slots is the limit between small and large. A list that never held an item keeps 5 slots
  // but drops from 30 to 10, while a large list whose items were all removed ends with no array
  // (capacity 0). With survivors the capacity is exactly their number: 6 added less 2 removed
  // gives 4 slots and last index 3.
  const Case cases[] = {
      {"empty and small stays", 5, 0, {}, 5, -1},
      {"empty and large is recreated with ten", 30, 0, {}, 10, -1},
      {"all removed from a large list", 30, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, -1},
      {"all removed from a small list", 10, 3, {0, 1, 2}, 10, -1},
      {"holes are squeezed out in order", 20, 6, {1, 4}, 4, 3},
      {"full list unchanged", 3, 3, {}, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int live = 0;
    TGenericList list;
    // Sizing before the first Add fixes the capacity at the case's value; otherwise Add would
    // start the list at ten slots.
    ASSERT_TRUE(list.SetCount(c.initialCapacity));
    std::vector<TGenericItem*> items;
    for (int i = 0; i < c.added; ++i) {
      items.push_back(new Counted(&live));
      ASSERT_TRUE(list.Add(items.back()));
    }
    for (int r : c.removed) list.Remove(r);
    ASSERT_TRUE(list.Compress());
    EXPECT_EQ(list.Capacity(), c.capacityAfter);
    EXPECT_EQ(list.LastIndex(), c.lastAfter);
    // The survivors keep their order.
    std::vector<TGenericItem*> expected;
    // The expected order is built from the positions that were not removed. Pointers of removed
    // items are dangling by now, so they are filtered out by index and never dereferenced.
    for (int i = 0; i < c.added; ++i) {
      if (std::find(c.removed.begin(), c.removed.end(), i) == c.removed.end()) expected.push_back(items[i]);
    }
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list.Item(static_cast<int32_t>(i)), expected[i]);
    // A compressed empty list takes items again.
    ASSERT_TRUE(list.Add(new Counted(&live)));
  }
}

TEST(GenericList, HandleListKeepsHandlesInOrder) {
  THandleList list;
  // The handle -1 has the same value as kNoIndex, so HandleAt alone can't tell a stored -1 (slot
  // 1) from an empty slot (slot 3).
  for (int32_t h : {3, -1, 7}) ASSERT_TRUE(list.AddEntry(h));
  EXPECT_EQ(list.HandleAt(0), 3);
  EXPECT_EQ(list.HandleAt(1), -1);
  EXPECT_EQ(list.HandleAt(2), 7);
  EXPECT_EQ(list.HandleAt(3), kNoIndex);
}

// ---------------------------------------------------------------------------------------------------------
// TRequestList

// A request list of `n` pre-made requests on a simulated clock.
class RequestListTest : public ::testing::Test {
 protected:
  // AddRequest takes a new request's NTA from the current tick, so the simulated clock has to be
  // in place before a test adds requests. It is taken out again in TearDown, before the clock_
  // member is destroyed.
  void SetUp() override { platform::setClock(&clock_); }
  void TearDown() override { platform::setClock(nullptr); }

  // A new packet marked with a tag that tagOf reads back from its first four bytes. It belongs to
  // the caller until AddRequest accepts it; from then on the list deletes it.
  TPacket* packet(uint32_t tag) {
    auto* p = new TPacket;
    hmidrv_sched_test::FillPacket(p, tag, 8);
    return p;
  }
  static uint32_t tagOf(const TPacket* p) {
    uint32_t tag;
    std::memcpy(&tag, p->data, 4);
    return tag;
  }

  platform::SimClock clock_;
  TRequestList list_;
};

TEST_F(RequestListTest, SizedOnceAndFullListRefusesMoreRequests) {
  TRequestListLock lock(list_);
  ASSERT_TRUE(list_.SetCount(2));
  EXPECT_FALSE(list_.SetCount(2));
  // The refused second SetCount has not changed the depth: only the guard at the top of the test
  // holds the lock.
  EXPECT_EQ(list_.LockDepth(), 1);
  clock_.setTickCount(500);
  EXPECT_EQ(list_.AddRequest(1000, packet(1)), 0);
  EXPECT_EQ(list_.Request(0)->NextTimeToAsk(), 500u) << "due from the next millisecond";
  EXPECT_EQ(list_.AddRequest(1000, packet(2)), 1);
  TPacket* extra = packet(3);
  // Both pre-made requests are in use and the list doesn't grow, so the packet is refused and
  // ownership does not pass.
  EXPECT_EQ(list_.AddRequest(1000, extra), kNoIndex);
  delete extra;  // refused: still the caller's
  EXPECT_EQ(list_.Count(), 2);
}

TEST_F(RequestListTest, NextTimeToAskIsTheNextMultipleOfThePeriod) {
  struct Case {
    int32_t period;
    uint32_t servedAt;
    uint32_t nextTime;
  };
  // The new NTA is now - now % period + period: 12345 - 345 + 1000 = 13000. After a wrap it need
  // not be a multiple of the period, as 704 shows, because 2^32 is not divisible by 1000. A period
  // below 1 has no multiples to go to, so the NTA becomes now itself.
  const Case cases[] = {
      {1000, 12345, 13000},
      {1000, 13000, 14000},  // an exact multiple moves a whole period on
      {250, 1, 250},
      {1, 77, 78},
      {1000, 0xFFFFFF00u, 704},  // 4294967040 + 960 wraps to 704
      {0, 5000, 5000},           // period 0: due again from the next tick
      {-5, 5000, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "period " << c.period << " at " << c.servedAt);
    TRequestList list;
    TRequestListLock lock(list);
    ASSERT_TRUE(list.SetCount(1));
    // The request gets the tick before servedAt as its NTA, which makes it due at servedAt by the
    // smallest possible margin.
    clock_.setTickCount(c.servedAt - 1);
    ASSERT_EQ(list.AddRequest(c.period, packet(1)), 0);
    TPacket* out = nullptr;
    // -2 is neither a valid index nor kNoIndex, so a call that failed to store the index would
    // show up.
    int32_t index = -2;
    uint32_t next = 0;
    ASSERT_TRUE(list.GetNextPacket(c.servedAt, out, index, next));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(list.Request(0)->NextTimeToAsk(), c.nextTime);
  }
}

TEST_F(RequestListTest, DueRequestsAreServedInTurnAndTheSearchResumesAfterTheLastServed) {
  TRequestListLock lock(list_);
  // One slot more than the requests added. The spare one's fields start as active with NTA 0, so a
  // search that ran over the capacity instead of the last index in use would find it due without a
  // packet.
  ASSERT_TRUE(list_.SetCount(4));
  clock_.setTickCount(100);
  for (uint32_t tag = 0; tag < 3; ++tag) ASSERT_EQ(list_.AddRequest(1000, packet(tag)), static_cast<int32_t>(tag));
  std::vector<int32_t> order;
  TPacket* out = nullptr;
  int32_t index = 0;
  uint32_t next = 0;
  // Serving a request at 101 moves its NTA to 1000, so it is no longer due at 101 and each call
  // has to hand out another one.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(list_.GetNextPacket(101, out, index, next));
    // Tags were given in index order, so this proves that the packet and the index come from the
    // same request.
    EXPECT_EQ(tagOf(out), static_cast<uint32_t>(index));
    order.push_back(index);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2}));
  // Nothing is due now: next time is the earliest NTA and the search ends where it began.
  const int32_t before = list_.CurrentIndex();
  EXPECT_FALSE(list_.GetNextPacket(101, out, index, next));
  EXPECT_EQ(index, kNoIndex);
  EXPECT_EQ(next, 1000u);
  // A pass that finds nothing goes once round and must leave the current index alone, or the turn
  // order would depend on how often the caller polls.
  EXPECT_EQ(list_.CurrentIndex(), before);
  // Request 1 comes due alone and is served; then 0 and 2 come due: the search starts after 1.
  list_.Request(1)->SetNextTimeToAsk(500);
  // Serving request 1 moves its NTA from 500 to 1000 and the current index on to 2.
  ASSERT_TRUE(list_.GetNextPacket(600, out, index, next));
  EXPECT_EQ(index, 1);
  list_.Request(0)->SetNextTimeToAsk(500);
  list_.Request(2)->SetNextTimeToAsk(500);
  order.clear();
  while (list_.GetNextPacket(600, out, index, next)) order.push_back(index);
  // Both requests are equally overdue, so only the starting point decides. A search from 0 would
  // give 0, 2; starting after request 1 gives 2 and then wraps to 0.
  EXPECT_EQ(order, (std::vector<int32_t>{2, 0}));
}

TEST_F(RequestListTest, DueTestIsWrapSafe) {
  struct Case {
    uint32_t nta;
    uint32_t now;
    bool due;
  };
  // A request is due when (now - nta) mod 2^32 lies in 1 .. 0x7FFFFFFF. For NTA 0xFFFFFFF0 and now
  // 5 the difference is 21, so it is due; for NTA 704 and now 0xFFFFFFF0 it is 0xFFFFFD30, which
  // counts as still ahead.
  const Case cases[] = {
      {1000, 1000, false},               // equal: not yet
      {1000, 1001, true},                // one ms after
      {704, 0xFFFFFFF0u, false},         // NTA wrapped past 0, counter not yet
      {704, 704, false},
      {704, 705, true},                  // the counter has wrapped past it
      {0xFFFFFFF0u, 5, true},            // NTA before a wrap of now
      {1000, 1000 + 0x7FFFFFFFu, true},  // the far edge of "before"
      {1000, 1000 + 0x80000000u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "nta " << c.nta << " now " << c.now);
    TRequestList list;
    TRequestListLock lock(list);
    ASSERT_TRUE(list.SetCount(1));
    ASSERT_EQ(list.AddRequest(1000, packet(1)), 0);
    list.Request(0)->SetNextTimeToAsk(c.nta);
    uint32_t next = 0;
    EXPECT_EQ(list.IsAnyReadRequestPending(c.now, next), c.due);
    // nextTime is defined only after a full pass without a hit, so it is not checked when the
    // request is due.
    if (!c.due) {
      EXPECT_EQ(next, c.nta);
    }
  }
}

TEST_F(RequestListTest, EarliestNextTimeAcrossTheWrapAndNoneActive) {
  TRequestListLock lock(list_);
  ASSERT_TRUE(list_.SetCount(3));
  for (uint32_t tag = 0; tag < 3; ++tag) list_.AddRequest(1000, packet(tag));
  list_.Request(0)->SetNextTimeToAsk(300);          // after the wrap
  list_.Request(1)->SetNextTimeToAsk(0xFFFFFF00u);  // before it: the earliest
  list_.Request(2)->SetNextTimeToAsk(0xFFFFFFF0u);
  uint32_t next = 0;
  // Seen from 0xFFFFFE00, request 1 is 256 ms ahead, request 2 is 496 ms and request 0 is 812 ms
  // (512 to the wrap plus 300). A plain numeric minimum would wrongly pick 300.
  EXPECT_FALSE(list_.IsAnyReadRequestPending(0xFFFFFE00u, next));
  EXPECT_EQ(next, 0xFFFFFF00u);
  // An inactive request must drop out of the earliest time as well as the due test, so request 2
  // now sets it.
  list_.Request(1)->SetActive(0);
  EXPECT_FALSE(list_.IsAnyReadRequestPending(0xFFFFFE00u, next));
  EXPECT_EQ(next, 0xFFFFFFF0u);
  for (int32_t i = 0; i < 3; ++i) list_.Request(i)->SetActive(0);
  // An inactive request is never due, even long after its time.
  EXPECT_FALSE(list_.IsAnyReadRequestPending(0x10000u, next));
  EXPECT_EQ(next, 0xFFFFFFFFu);
  // An empty list has nothing due either.
  TRequestList empty;
  TRequestListLock lock2(empty);
  // One pre-made request exists but none was added. Its initial NTA of 0 would count as due at 5
  // if the search looked beyond the last index in use.
  ASSERT_TRUE(empty.SetCount(1));
  EXPECT_FALSE(empty.IsAnyReadRequestPending(5, next));
  EXPECT_EQ(next, 0xFFFFFFFFu);
}

TEST_F(RequestListTest, DecodeWalksTheMappingsAndDeactivatedRequestsDeliverNothing) {
  TRequestListLock lock(list_);
  ASSERT_TRUE(list_.SetCount(3));
  ASSERT_EQ(list_.AddRequest(1000, packet(0)), 0);
  ASSERT_EQ(list_.AddRequest(1000, packet(1)), 1);  // gets no mapping
  ASSERT_TRUE(list_.AddMapping(0, 11, 0, 0, edfIntelWordUnsigned));
  ASSERT_TRUE(list_.AddMapping(0, 12, 1, 2, edfByte));
  ASSERT_TRUE(list_.AddMapping(0, 13, 2, 0, edfBit, 3));
  ASSERT_TRUE(list_.AddMapping(0, 14, 3, 4, edfIntelWordUnsigned));  // past the reply: bad
  EXPECT_FALSE(list_.AddMapping(5, 1, 1, 0, edfByte)) << "no such request";
  EXPECT_FALSE(list_.AddMapping(0, 1, 1, 0, edfBit)) << "a bit format needs its bit position";

  // Bytes 0 and 1 form the little-endian word 0xFFFE = 65534, byte 2 is 0x2A = 42, and the mapping
  // at offset 4 starts just behind the four bytes.
  uint8_t reply[4] = {0xFE, 0xFF, 0x2A, 0x00};
  struct Step {
    int32_t result, pointId, cacheIndex;
    double value;
  };
  // 0xFE has bit 3 set.
  const Step expected[] = {{1, 11, 0, 65534.0}, {1, 12, 1, 42.0}, {1, 13, 2, 1.0}, {3, 14, 3, 0.0}};
  // The start value of a decode walk: 0 when there are mappings, 1 when there are none, which is
  // already past the end of an empty mapping list.
  int32_t cursor = list_.HasNoMappings(0) ? 1 : 0;
  EXPECT_EQ(cursor, 0);
  for (const Step& s : expected) {
    DriverValue value;
    uint32_t type = 0;
    int32_t pointId = 0, cacheIndex = 0;
    // Each call moves the cursor, so the steps depend on their order. The mapping that fails with
    // result 3 still reports its ids and moves the cursor on, so one bad point doesn't block those
    // behind it.
    EXPECT_EQ(list_.DecodeNext(0, cursor, pointId, cacheIndex, value, type, reply, 4), s.result);
    EXPECT_EQ(pointId, s.pointId);
    EXPECT_EQ(cacheIndex, s.cacheIndex);
    if (s.result == 1) {
      EXPECT_EQ(value.AsNumber(), s.value);
    }
  }
  DriverValue value;
  uint32_t type = 0;
  int32_t pointId = 0, cacheIndex = 0;
  // Result 0 also comes from an inactive request, so a caller must recognise the end of the walk
  // by the cursor -1 and not by the result.
  EXPECT_EQ(list_.DecodeNext(0, cursor, pointId, cacheIndex, value, type, reply, 4), 0);
  EXPECT_EQ(cursor, -1);
  EXPECT_EQ(pointId, -1);
  EXPECT_EQ(cacheIndex, -1);

  // The end of the build: the request without mappings stays, inactive, and the list shrinks to two.
  EXPECT_TRUE(list_.HasNoMappings(1));
  // Deactivate also compresses: three pre-made requests shrink to the two in use. Request 1 is
  // kept although it is inactive.
  ASSERT_TRUE(list_.Deactivate());
  EXPECT_EQ(list_.Capacity(), 2);
  EXPECT_EQ(list_.Request(0)->Active(), 1);
  EXPECT_EQ(list_.Request(1)->Active(), 0);
  EXPECT_EQ(list_.Request(0)->Mappings()->Capacity(), 4);
  uint32_t next = 0;
  // NTA 0 lies before 0x1000, so only the inactive flag keeps request 1 from being served. Request
  // 0, once served at 4096, moves on to 5000, which ends the loop.
  list_.Request(1)->SetNextTimeToAsk(0);
  TPacket* out = nullptr;
  int32_t index = 0;
  while (list_.GetNextPacket(0x1000, out, index, next)) EXPECT_EQ(index, 0) << "an inactive request is never sent";

  // An inactive request decodes to 0 even though its mapping decodes.
  list_.Request(0)->SetActive(0);
  // The finished walk left the cursor at -1, so it has to be set back to start a new one.
  cursor = 0;
  EXPECT_EQ(list_.DecodeNext(0, cursor, pointId, cacheIndex, value, type, reply, 4), 0);
  EXPECT_EQ(pointId, 11);
  // The ids are filled in and the cursor advances for an inactive request too, so a caller that
  // loops until -1 still comes to an end.
  EXPECT_EQ(cursor, 1);
}

// A mapping with its own decoder that delivers 1, 2 and 3 and then ends its own repetition.
class RepeatingMapping : public TMapping {
 public:
  int DecodeCustom(uint8_t*, int32_t, DriverValue* value, uint32_t* type) override {
    *value = DriverValue::Number(++calls);
    *type = kValueNumber;
    // The word is cleared during the third decode and the cursor moves on in that same call, so
    // DecodeNext looks at it after decoding. Left set, it would hold the cursor on this mapping
    // and the test's loop would not end.
    if (calls == 3) repeatWord = 0;
    return 2;
  }
  int calls = 0;
};

TEST_F(RequestListTest, RepeatWordKeepsTheCursorOnItsMapping) {
  TRequestListLock lock(list_);
  ASSERT_TRUE(list_.SetCount(1));
  ASSERT_EQ(list_.AddRequest(1000, packet(0)), 0);
  auto* mapping = new RepeatingMapping;
  mapping->repeatWord = 1;
  // The list owns the mapping from here on. The raw pointer stays usable for the check of calls
  // because the list outlives the test body.
  ASSERT_TRUE(list_.AddMapping(0, 5, 0, mapping));
  uint8_t reply[2] = {0, 0};
  int32_t cursor = 0, pointId = 0, cacheIndex = 0;
  DriverValue value;
  uint32_t type = 0;
  std::vector<int32_t> cursors;
  while (cursor != -1) {
    list_.DecodeNext(0, cursor, pointId, cacheIndex, value, type, reply, 2);
    cursors.push_back(cursor);
  }
  // Calls one and two stay on mapping 0, call three decodes and moves on to 1, and call four finds
  // the end without decoding, so the mapping counts only three calls.
  EXPECT_EQ(cursors, (std::vector<int32_t>{0, 0, 1, -1}));
  EXPECT_EQ(mapping->calls, 3);
}

TEST_F(RequestListTest, CompressWithoutRequestsReleasesEverything) {
  TRequestListLock lock(list_);
  // Five requests are made but none is added, so the last index is still -1 and compressing to
  // last + 1 leaves no array. Lookups and the due search must cope with that.
  ASSERT_TRUE(list_.SetCount(5));
  ASSERT_TRUE(list_.Deactivate());
  EXPECT_EQ(list_.Capacity(), 0);
  EXPECT_EQ(list_.Request(0), nullptr);
  uint32_t next = 0;
  EXPECT_FALSE(list_.IsAnyReadRequestPending(1, next));
}

TEST_F(RequestListTest, DumpWritesEveryRequest) {
  TraceCapture trace;
  TRequestListLock lock(list_);
  ASSERT_TRUE(list_.SetCount(2));
  list_.AddRequest(1000, packet(0));
  // A request may be added without a packet; Dump then has to write NULL for it instead of
  // following the pointer.
  list_.AddRequest(2000, nullptr);
  list_.AddMapping(0, 11, 0, 0, edfByte);
  list_.Dump();
  const std::string text = trace.text();
  EXPECT_EQ(trace.count("Dumping Request List"), 1u);
  EXPECT_TRUE(trace.contains("Dumping (1)"));
  EXPECT_TRUE(trace.contains("      Active: (YES)"));
  EXPECT_TRUE(trace.contains("      Period: (2000)"));
  EXPECT_TRUE(trace.contains("       Packet: NULL"));
  EXPECT_TRUE(trace.contains("Dumping Packet:"));
}

// ---------------------------------------------------------------------------------------------------------
// Build-time lists

TEST(BuildLists, ScratchPadCompressKeepsEntriesWithDetailsInOrder) {
  int live = 0;
  TScratchPadList pad;
  ASSERT_TRUE(pad.SetCount(5));
  EXPECT_FALSE(pad.SetCount(5));
  // Entries 0 and 2 stay without an address detail, and that alone makes Compress delete them. The
  // point ids show how the survivors shift down to 0, 1 and 2.
  for (int32_t i : {1, 3, 4}) {
    pad.Entry(i)->pointId = i;
    pad.Entry(i)->addressDetail = new hmidrv_sched_test::NumberAddress(i, &live);
  }
  pad.Entry(4)->addressDetail->userOwned = 1;
  // The pointer is kept because Clear destroys the entry but leaves its user-owned detail to
  // whoever set the flag, here the test.
  TAddressDetail* owned = pad.Entry(4)->addressDetail;
  ASSERT_TRUE(pad.Compress());
  ASSERT_EQ(pad.Count(), 3);
  EXPECT_EQ(pad.Entry(0)->pointId, 1);
  EXPECT_EQ(pad.Entry(1)->pointId, 3);
  EXPECT_EQ(pad.Entry(2)->pointId, 4);
  pad.Clear();
  EXPECT_EQ(pad.Count(), 0);
  EXPECT_EQ(live, 1) << "a user-owned detail survives the scratch pad";
  delete owned;
}

TEST(BuildLists, OptimizerRunsGrowAndClear) {
  TOptimizerInfoList runs;
  ASSERT_TRUE(runs.SetCount(1));
  EXPECT_FALSE(runs.SetCount(1));
  ASSERT_TRUE(runs.AddOptimizerInfo(0, 2, 500));
  // The list has room for one run, so the second one makes it grow.
  ASSERT_TRUE(runs.AddOptimizerInfo(3, 3, 100));
  EXPECT_EQ(runs.Count(), 2);
  EXPECT_EQ(runs.Info(1)->period, 100);
  runs.Clear();
  EXPECT_EQ(runs.Count(), 0);
  EXPECT_EQ(runs.Info(0), nullptr);
}

TEST(BuildLists, DeviceTableFindsNamesWithoutCaseAndOwnsItsParameterCopies) {
  hmidrv_sched_test::HostTables tables(
      {{u"PLC_One", u"/a", 1000}, {u"plc_two", u"/b", 1000}, {u"PLC_ONE", u"/c", 1000}}, {});
  TDeviceTable table;
  ASSERT_TRUE(table.Setup(tables.devices(), tables.deviceCount()));
  // Devices 0 and 2 have the same name apart from case. The first match wins, so device 2 can't be
  // reached by name.
  EXPECT_EQ(table.FindDevice(u"plc_one"), 0) << "first match in table order";
  EXPECT_EQ(table.FindDevice(u"PLC_TWO"), 1);
  EXPECT_EQ(table.FindDevice(u"plc_three"), kNoIndex);
  EXPECT_EQ(table.FindDevice(nullptr), kNoIndex);
  EXPECT_NE(table.Parameters(1), tables.devices()[1].parameters) << "a copy";
  EXPECT_EQ(std::u16string(table.Parameters(1)), u"/b");
  ASSERT_TRUE(table.SetParameters(1, u"/replaced"));
  EXPECT_EQ(std::u16string(table.Parameters(1)), u"/replaced");
  EXPECT_EQ(std::u16string(tables.devices()[1].parameters), u"/b") << "the host's text is not touched";
  EXPECT_FALSE(table.SetParameters(3, u"x"));
  // Setup makes only empty detail slots; a detail appears once SetDetail stores it.
  EXPECT_EQ(table.Detail(0), nullptr);
}

TEST(BuildLists, PointTableSearchRemembersThePerCallerCursor) {
  hmidrv_sched_test::HostTables tables({}, {{10, u"P", u"1"}, {20, u"P", u"2"}, {30, u"P", u"3"}, {40, u"P", u"4"}});
  TPointTable table;
  table.Setup(tables.points(), tables.pointCount());
  int32_t cursor = 0;
  EXPECT_EQ(table.FindPoint(30, &cursor), 2);
  EXPECT_EQ(cursor, 2);
  EXPECT_EQ(table.FindPoint(30, &cursor), 2) << "hit at once the second time";
  // Starting at index 2, the search passes 30 and 40, wraps to index 0 and finds 10 there. The hit
  // stores 0 in the cursor, and the miss that follows leaves it so.
  EXPECT_EQ(table.FindPoint(10, &cursor), 0) << "wraps to the start";
  EXPECT_EQ(table.FindPoint(99, &cursor), kNoIndex);
  EXPECT_EQ(cursor, 0);
  // A cursor left from a longer table is no danger to a shorter one.
  int32_t stale = 1000;
  EXPECT_EQ(table.FindPoint(40, &stale), 3);
  // Without a cursor the search starts at index 0 and remembers nothing.
  EXPECT_EQ(table.FindPoint(20), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Out of memory

TEST(ListAllocation, FailuresAreReportedAndLeaveTheListsAsTheyWere) {
  TraceCapture trace;
  struct Case {
    const char* name;
    int32_t failAt;
    std::function<bool()> run;
  };
  TGenericList generic;
  TRequestList requests;
  // SetCount succeeds only once per list and every case ends with a successful call, so the second
  // request case needs a list of its own.
  TRequestList requests2;
  TScratchPadList pad;
  TOptimizerInfoList runs;
  TDeviceTable devices;
  hmidrv_sched_test::HostTables tables({{u"A", u"pa", 1000}, {u"B", u"pb", 1000}}, {});
  // The second field is the number of the allocation that fails. SetCount(3) on a request list
  // makes the array and then a request and its mapping list three times, so the third mapping list
  // is 1 + 2 * 3 = 7. Device set-up makes two arrays before the copies, so the second copy is
  // number 4. A change in what these calls allocate, or in which order, shifts the numbers.
  const Case cases[] = {
      {"generic list array", 1, [&] { return generic.SetCount(4); }},
      {"request array", 1, [&] { return requests.SetCount(3); }},
      {"third request's mapping list", 7, [&] { return requests2.SetCount(3); }},
      {"scratch entry", 3, [&] { return pad.SetCount(3); }},
      {"optimiser array", 1, [&] { return runs.SetCount(3); }},
      {"second device parameter copy", 4, [&] { return devices.Setup(tables.devices(), 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = trace.count("Out of memory error!");
    FailListAllocationForTest(c.failAt);
    EXPECT_FALSE(c.run());
    // The seam is process-wide, so it is switched off before the repeated call, which has to
    // succeed.
    FailListAllocationForTest(0);
    // Exactly one more line: a failure is reported once, even when it happens deep inside the
    // set-up.
    EXPECT_EQ(trace.count("Out of memory error!"), before + 1);
    // Nothing was half-made: the same call works now.
    EXPECT_TRUE(c.run());
  }
  EXPECT_EQ(requests.Capacity(), 3);
  EXPECT_EQ(pad.Count(), 3);
  EXPECT_EQ(devices.Count(), 2);

  // Growth failure keeps the items.
  int live = 0;
  TGenericList full;
  // With a single slot the second Add must grow the list, and that growth is the allocation made
  // to fail.
  ASSERT_TRUE(full.SetCount(1));
  ASSERT_TRUE(full.Add(new Counted(&live)));
  FailListAllocationForTest(1);
  // Plain new does not go through the lists' allocation helpers, so it doesn't use up the armed
  // failure.
  auto* item = new Counted(&live);
  EXPECT_FALSE(full.Add(item));
  FailListAllocationForTest(0);
  // Add refused the item, so it still belongs to the test.
  delete item;
  EXPECT_EQ(full.Capacity(), 1);
  EXPECT_NE(full.Item(0), nullptr);
  // The handle list's own message has no exclamation mark.
  THandleList handles;
  FailListAllocationForTest(1);
  EXPECT_FALSE(handles.AddEntry(4));
  FailListAllocationForTest(0);
  // The line end right after the word matters: the trace already holds lines with an exclamation
  // mark from the cases above, and a search for the bare text would match those.
  EXPECT_TRUE(trace.contains("Out of memory error\r\n") || trace.contains("Out of memory error\n"));
}

}  // namespace hmidrv_request_list_test
