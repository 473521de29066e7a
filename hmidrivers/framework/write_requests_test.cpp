// Tests of the write ring: queueing order, replacing and discarding when full, retries and
// acknowledgements, the values handed back, and the ring shared by a host thread and an update thread.
#include "hmidrivers/framework/write_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/scheduler_test_support.h"

namespace hmidrv_write_requests_test {

using namespace hmidrv;
using hmidrv_sched_test::TraceCapture;

TPacket* Packet(uint32_t tag) {
  auto* p = new TPacket;
  hmidrv_sched_test::FillPacket(p, tag, 0);
  return p;
}
uint32_t TagOf(const TPacket* p) {
  uint32_t tag;
  std::memcpy(&tag, p->data, 4);
  return tag;
}

class WriteRingTest : public ::testing::Test {
 protected:
  // Queues a register write of point `pointId`; answers the slot.
  int32_t add(int32_t pointId, double value = 1.0) {
    return ring_.AddRequest(u"PLC", u"40001", Packet(static_cast<uint32_t>(pointId)), pointId, &value,
                            kDriverKindRegister, 0);
  }
  // Hands out the next write; answers its point id (its tag) or -1.
  int32_t handOut(int32_t* slot = nullptr) {
    TPacket* packet = nullptr;
    int32_t s = -1;
    if (!ring_.GetNextPacket(packet, s)) return -1;
    if (slot) *slot = s;
    return static_cast<int32_t>(TagOf(packet));
  }
  // The bad records the cache holds for the host.
  std::vector<int32_t> badReports() {
    std::vector<DriverValueRecord> records(32);
    std::vector<int32_t> index(33);
    char16_t pool[16];
    const int32_t n = cache_.CopyOut(records.data(), index.data(), 32, pool, 16);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < n; ++i) ids.push_back(records[i].pointId);
    return ids;
  }

  void SetUp() override {
    ASSERT_TRUE(cache_.Initialize(4, 0));
    ring_.SetCache(&cache_);
  }

  TCache cache_;
  TWriteRequestList ring_;
};

TEST_F(WriteRingTest, WritesGoOutOldestFirstAndCompletionMovesTheHead) {
  TraceCapture trace;
  ASSERT_TRUE(ring_.SetCount(2));
  EXPECT_EQ(ring_.Count(), 4);
  EXPECT_FALSE(ring_.SetCount(2));
  EXPECT_TRUE(trace.contains("Count may only be set once."));
  EXPECT_EQ(ring_.Head(), -1);
  EXPECT_FALSE(ring_.IsAnyWritePending());

  EXPECT_EQ(add(10), 0);
  EXPECT_EQ(add(11), 1);
  EXPECT_EQ(add(12), 2);
  EXPECT_EQ(ring_.Head(), 0);
  EXPECT_EQ(ring_.Tail(), 2);
  int32_t slot = -1;
  EXPECT_EQ(handOut(&slot), 10);
  EXPECT_EQ(slot, 0);
  EXPECT_TRUE(trace.contains("Returning entry (0)"));
  EXPECT_EQ(handOut(&slot), 11);
  ring_.Complete(1);  // not the head: the slot is freed, head and tail stay
  EXPECT_EQ(ring_.Head(), 0);
  ring_.Complete(0);  // the head: it moves to the next occupied slot
  EXPECT_EQ(ring_.Head(), 2);
  EXPECT_TRUE(ring_.IsAnyWritePending());
  EXPECT_EQ(handOut(&slot), 12);
  EXPECT_FALSE(ring_.IsAnyWritePending());
  ring_.Complete(2);
  EXPECT_EQ(ring_.Head(), -1);
  EXPECT_EQ(ring_.Tail(), -1);
  EXPECT_EQ(handOut(), -1);
  // The ring goes on where it left off.
  EXPECT_EQ(add(13), 0);
  EXPECT_TRUE(badReports().empty());
}

TEST_F(WriteRingTest, AFullRingOfWritesInProgressDiscardsTheNewWrite) {
  TraceCapture trace;
  ASSERT_TRUE(ring_.SetCount(1));
  add(1);
  add(2);
  handOut();
  handOut();
  const int32_t head = ring_.Head(), tail = ring_.Tail();
  double value = 5.0;
  TPacket* packet = Packet(3);
  EXPECT_EQ(ring_.AddRequest(u"PLC", u"1", packet, 3, &value, kDriverKindRegister, 0), -1);
  delete packet;  // discarded: still the caller's
  EXPECT_EQ(ring_.Head(), head);
  EXPECT_EQ(ring_.Tail(), tail);
  EXPECT_TRUE(trace.contains("WARNING: Replacing a non-NULL packet! Posible cause: too many pending writes"));
  EXPECT_TRUE(trace.contains(
      "WARNING: Discarding a write packet! Posible cause: The write request list is full and all entries are in "
      "use."));
  EXPECT_TRUE(badReports().empty());
}

TEST_F(WriteRingTest, AFullRingDropsTheOldestReplaceableWriteAndReportsItsPointBad) {
  ASSERT_TRUE(ring_.SetCount(2));  // 4 slots
  for (int32_t id : {20, 21, 22, 23}) add(id);
  int32_t slot = -1;
  EXPECT_EQ(handOut(&slot), 20);  // in progress: not replaceable
  EXPECT_EQ(handOut(&slot), 21);
  ring_.Retry(slot);              // one attempt: not replaceable either
  EXPECT_EQ(add(24), 2) << "write 22 was the oldest replaceable one";
  EXPECT_EQ(badReports(), (std::vector<int32_t>{-22}));
  EXPECT_EQ(ring_.Tail(), 2);
  EXPECT_EQ(ring_.Head(), 3);
  // The ring now runs 23, then the retried 21 and the new 24 in slot order from the head.
  std::vector<int32_t> order;
  for (int32_t id; (id = handOut()) != -1;) order.push_back(id);
  EXPECT_EQ(order, (std::vector<int32_t>{23, 21, 24}));
}

TEST_F(WriteRingTest, ReplacingTheOnlyWriteLeftRestartsTheRingAtSlotZero) {
  ASSERT_TRUE(ring_.SetCount(1));  // 2 slots
  add(1);                          // slot 0
  add(2);                          // slot 1
  int32_t a = -1, b = -1;
  handOut(&a);
  handOut(&b);
  ring_.Complete(b);         // slot 1 done (not the head)
  ring_.MarkAcknowledged(a);
  ring_.Retry(a);            // acknowledged: no attempt counted, waits again with 0 attempts
  EXPECT_EQ(add(3), 0);
  EXPECT_EQ(ring_.Head(), 0);
  EXPECT_EQ(ring_.Tail(), 0);
  EXPECT_EQ(badReports(), (std::vector<int32_t>{-1}));
  EXPECT_EQ(handOut(), 3);
}

TEST_F(WriteRingTest, RetryRules) {
  // Each step: f = a failure (Retry), a = the driver acknowledges the failure it handled, h = hand out.
  struct Case {
    const char* name;
    const char* steps;
    bool dropped;  // the write is gone at the end
    int32_t attempts;
  };
  const Case cases[] = {
      {"one failure: sent once more", "hf", false, 1},
      {"two failures: dropped", "hfhf", true, 0},
      {"a failure reported twice counts once", "hfafa", false, 1},
      {"then a real second failure drops it", "hfafahf", true, 0},
      {"acknowledged before failing: not counted", "hafhf", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWriteRequestList ring;
    ASSERT_TRUE(ring.SetCount(1));
    double value = 2.0;
    ASSERT_EQ(ring.AddRequest(u"D", u"A", Packet(7), 7, &value, kDriverKindRegister, 0), 0);
    TPacket* packet = nullptr;
    int32_t slot = -1;
    for (const char* s = c.steps; *s; ++s) {
      if (*s == 'h') {
        ASSERT_TRUE(ring.GetNextPacket(packet, slot));
      }
      if (*s == 'f') ring.Retry(0);
      if (*s == 'a') ring.MarkAcknowledged(0);
    }
    TWriteRequestList::SlotView view;
    ASSERT_TRUE(ring.ViewSlot(0, view));
    EXPECT_EQ(!view.occupied, c.dropped);
    EXPECT_EQ(view.attempts, c.attempts);
    EXPECT_EQ(ring.IsAnyWritePending(), !c.dropped);
    if (c.dropped) {
      EXPECT_EQ(ring.Head(), -1);
    }
  }
}

TEST_F(WriteRingTest, ValuesToWrite) {
  TraceCapture trace;
  ASSERT_TRUE(ring_.SetCount(8));
  struct Case {
    const char* name;
    int32_t ioType;
    std::vector<uint8_t> coil;
    double number;
    std::u16string text;
    int32_t length;
    double expectNumber;
    std::u16string expectText;
  };
  const Case cases[] = {
      {"coil on", kDriverKindCoil, {1}, 0, u"", 0, 1.0, u""},
      {"coil byte is signed", kDriverKindCoil, {0xFF}, 0, u"", 0, -1.0, u""},
      {"register keeps the full double", kDriverKindRegister, {}, 3.0e9, u"", 0, 3.0e9, u""},
      {"string cut at its length", kDriverKindString, {}, 0, u"Hello", 3, 0, u"Hel"},
      {"string shorter than its length", kDriverKindString, {}, 0, u"Hi", 10, 0, u"Hi"},
      {"string of length 0", kDriverKindString, {}, 0, u"Hi", 0, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string host = c.text;
    const char16_t* textPointer = host.c_str();
    const void* value = IoTypeOf(c.ioType) == kIoTypeCoil ? static_cast<const void*>(c.coil.data())
                        : IoTypeOf(c.ioType) == kIoTypeRegister ? static_cast<const void*>(&c.number)
                                                                : static_cast<const void*>(&textPointer);
    std::u16string device = u"PLC1", address = u"N7:0";
    const int32_t slot = ring_.AddRequest(device.c_str(), address.c_str(), Packet(1), 42, value, c.ioType, c.length);
    ASSERT_GE(slot, 0);
    // The host's buffers may change once the call is over.
    host.assign(host.size(), u'#');
    device.assign(4, u'#');
    address.assign(4, u'#');
    int32_t pointId = 0, ioType = 0, length = 0;
    DriverValue out;
    ASSERT_TRUE(ring_.GetValueToWrite(slot, pointId, out, ioType, length));
    EXPECT_EQ(pointId, 42);
    EXPECT_EQ(ioType, c.ioType);
    EXPECT_EQ(length, c.length);
    if (IoTypeOf(c.ioType) == kIoTypeString) {
      EXPECT_EQ(std::u16string(out.AsText()), c.expectText);
    } else {
      EXPECT_EQ(out.AsNumber(), c.expectNumber);
    }
    std::lock_guard<std::recursive_mutex> lock(ring_.Lock());
    EXPECT_EQ(std::u16string(ring_.Request(slot)->DeviceName()), u"PLC1");
    EXPECT_EQ(std::u16string(ring_.Request(slot)->PointParams()), u"N7:0");
  }
  // An undefined type: the error line, the value untouched.
  double number = 1.5;
  const int32_t slot = ring_.AddRequest(u"PLC1", u"X", Packet(1), 43, &number, 0x84, 0);
  ASSERT_GE(slot, 0);
  int32_t pointId = 0, ioType = 0, length = 0;
  DriverValue out = DriverValue::Number(99.0);
  ASSERT_TRUE(ring_.GetValueToWrite(slot, pointId, out, ioType, length));
  EXPECT_EQ(out.AsNumber(), 99.0);
  EXPECT_EQ(ioType, 0x84);
  EXPECT_TRUE(trace.contains("Point type is undefined.  m_eio = 132"));
}

TEST_F(WriteRingTest, DiscardAllAndClear) {
  ASSERT_TRUE(ring_.SetCount(2));
  for (int32_t id : {1, 2, 3}) add(id);
  ring_.DiscardAll();
  EXPECT_FALSE(ring_.IsAnyWritePending());
  EXPECT_EQ(ring_.Head(), -1);
  add(4);
  ring_.Clear();
  EXPECT_EQ(ring_.Count(), 0);
  TPacket* refused = Packet(5);
  const double value = 1.0;
  EXPECT_EQ(ring_.AddRequest(u"PLC", u"40001", refused, 5, &value, kDriverKindRegister, 0), -1)
      << "no slots after Clear";
  delete refused;  // a refused write leaves its packet with the caller
  EXPECT_TRUE(ring_.SetCount(1)) << "a cleared ring may be sized again";
}

TEST_F(WriteRingTest, OutOfMemoryLeavesTheRingAsItWas) {
  TraceCapture trace;
  FailListAllocationForTest(3);  // the array, the first slot, the second slot
  EXPECT_FALSE(ring_.SetCount(2));
  FailListAllocationForTest(0);
  EXPECT_EQ(ring_.Count(), 0);
  ASSERT_TRUE(ring_.SetCount(2));
  add(1);
  FailListAllocationForTest(3);  // device name, point parameters, text copy
  const char16_t* text = u"abc";
  TPacket* packet = Packet(2);
  EXPECT_EQ(ring_.AddRequest(u"D", u"A", packet, 2, &text, kDriverKindString, 3), -1);
  FailListAllocationForTest(0);
  delete packet;
  EXPECT_EQ(ring_.Tail(), 0);
  EXPECT_EQ(trace.count("Out of memory error!"), 2u);
  EXPECT_TRUE(badReports().empty());
}

// The host's thread queues writes while the update thread sends them, fails some and retries them. Every
// write ends exactly one way: written, dropped after two failures, replaced (reported bad) or discarded.
TEST_F(WriteRingTest, HostAndUpdateThreadsShareTheRing) {
  ASSERT_TRUE(ring_.SetCount(4));  // 8 slots: the host outruns the update thread now and then
  constexpr int32_t kWrites = 3000;
  std::atomic<bool> hostDone{false};
  std::atomic<int32_t> discarded{0};
  std::set<int32_t> written;
  int32_t droppedByRetry = 0;

  std::thread host([&] {
    for (int32_t id = 1; id <= kWrites; ++id) {
      double value = id;
      TPacket* packet = Packet(static_cast<uint32_t>(id));
      if (ring_.AddRequest(u"PLC", u"1", packet, id, &value, kDriverKindRegister, 0) < 0) {
        delete packet;
        discarded.fetch_add(1);
      }
      if (id % 64 == 0) std::this_thread::yield();
    }
    hostDone.store(true);
  });
  std::thread update([&] {
    for (;;) {
      const bool done = hostDone.load();
      if (!ring_.IsAnyWritePending()) {
        if (done) break;
        std::this_thread::yield();
        continue;
      }
      TPacket* packet = nullptr;
      int32_t slot = -1;
      if (!ring_.GetNextPacket(packet, slot)) continue;
      const int32_t id = static_cast<int32_t>(TagOf(packet));
      if (id % 3 == 0) {
        TWriteRequestList::SlotView view;
        ring_.ViewSlot(slot, view);
        if (view.attempts == 1) ++droppedByRetry;  // this second failure drops it
        ring_.Retry(slot);
      } else {
        written.insert(id);
        ring_.Complete(slot);
      }
    }
  });
  host.join();
  update.join();
  const int32_t replaced = cache_.PendingCount();
  EXPECT_EQ(static_cast<int32_t>(written.size()) + droppedByRetry + replaced + discarded.load(), kWrites);
  for (int32_t id : written) EXPECT_NE(id % 3, 0);
  EXPECT_FALSE(ring_.IsAnyWritePending());
}

}  // namespace hmidrv_write_requests_test
