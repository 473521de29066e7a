// The EGD handler's tables and the validation of received datagrams, without sockets: exchanges are
// added, looked up, read and written; datagrams are handed to AcceptDatagram as the receive pass would,
// and the time-outs run on the simulated clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "iodrivers/wqpedit/egd_handler.h"
#include "iodrivers/wqpedit/messages.h"
#include "iodrivers/wqpedit/pumped_driver.h"
#include "platform/time/sim_clock.h"

namespace egd_handler_test {

using namespace std::chrono_literals;
using wqp::EGDHandler;

// Network-order value of a dotted address.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}

// An EGD datagram as a producer sends it (the layout of the datagram table, written field by field).
std::vector<uint8_t> Datagram(uint32_t producer, uint32_t exchange, uint16_t requestId, uint32_t dataLength,
                              uint8_t fill = 0x5A) {
  std::vector<uint8_t> d(32 + dataLength, 0);
  d[0] = 13;
  d[1] = 1;
  d[2] = static_cast<uint8_t>(requestId);
  d[3] = static_cast<uint8_t>(requestId >> 8);
  std::memcpy(&d[4], &producer, 4);  // network order: first octet first
  for (int i = 0; i < 4; ++i) d[8 + i] = static_cast<uint8_t>(exchange >> (8 * i));
  for (uint32_t i = 0; i < dataLength; ++i) d[32 + i] = static_cast<uint8_t>(fill + i);
  return d;
}

class EgdHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&sim_);
    wqp::EGDTimeStamp::ResetClock();
    wqp::Messages().Reset();
  }
  void TearDown() override {
    platform::setClock(nullptr);
    wqp::EGDTimeStamp::ResetClock();
    wqp::Messages().Reset();
    for (int i = 0; i < wqp::kMaxLocalInterfaces; ++i) wqp::LocalInterfaceTable()[i] = wqp::LocalInterface{};
  }
  // A consumed exchange from 10.0.0.7, exchange 5, 8 data bytes, time-out 100 ms.
  int32_t AddConsumed(EGDHandler& h, uint16_t signature = 0, uint32_t exchange = 5) {
    return h.AddConsumedExchange(50, 100, exchange, producer_, "10.0.0.7", "10.0.0.1", Ip(10, 0, 0, 1), 8, signature);
  }
  wqp::EGDExchange* Consumed(EGDHandler& h, uint32_t exchange = 5) { return h.FindConsumed(exchange, producer_); }

  platform::SimClock sim_;
  const uint32_t producer_ = Ip(10, 0, 0, 7);
};

TEST_F(EgdHandlerTest, ADuplicatePairIsRefusedInItsOwnTableOnly) {
  EGDHandler h;
  ASSERT_EQ(h.AddProducedExchange(100, 7, Ip(10, 0, 0, 1), "10.0.0.1", "10.0.0.7", 0, 4, 0), 0);
  EXPECT_EQ(h.AddProducedExchange(200, 7, Ip(10, 0, 0, 1), "10.0.0.1", "10.0.0.8", 0, 8, 0), 837);
  EXPECT_EQ(wqp::Messages().LastCode(), 837);
  ASSERT_NE(h.FindProduced(7, Ip(10, 0, 0, 1)), nullptr);
  EXPECT_EQ(h.FindProduced(7, Ip(10, 0, 0, 1))->dataLength, 4);  // the table is unchanged
  EXPECT_EQ(h.FirstProduced()->listNext, nullptr);
  // The same pair consumed is another table.
  EXPECT_EQ(h.AddConsumedExchange(100, 300, 7, Ip(10, 0, 0, 1), "10.0.0.1", "10.0.0.1", 0, 4, 0), 0);
}

TEST_F(EgdHandlerTest, ProducersSharingABucketAreBothFoundInSortedOrder) {
  EGDHandler h;
  // Last octet 9, third octets 3 and 5 (both odd): one bucket, 9 + 256.
  const uint32_t a = Ip(10, 0, 5, 9), b = Ip(10, 0, 3, 9), c = Ip(10, 0, 4, 9);
  EXPECT_EQ(EGDHandler::ConsumedBucketOf(a), 9u + 256u);
  EXPECT_EQ(EGDHandler::ConsumedBucketOf(b), 9u + 256u);
  EXPECT_EQ(EGDHandler::ConsumedBucketOf(c), 9u);
  ASSERT_EQ(h.AddConsumedExchange(10, 100, 1, a, "10.0.5.9", "10.0.0.1", 0, 2, 0), 0);
  ASSERT_EQ(h.AddConsumedExchange(10, 100, 1, b, "10.0.3.9", "10.0.0.1", 0, 2, 0), 0);
  ASSERT_EQ(h.AddConsumedExchange(10, 100, 2, b, "10.0.3.9", "10.0.0.1", 0, 2, 0), 0);
  ASSERT_EQ(h.AddConsumedExchange(10, 100, 1, c, "10.0.4.9", "10.0.0.1", 0, 2, 0), 0);
  EXPECT_NE(h.FindConsumed(1, a), nullptr);
  EXPECT_NE(h.FindConsumed(1, b), nullptr);
  EXPECT_NE(h.FindConsumed(2, b), nullptr);
  EXPECT_EQ(h.FindConsumed(3, b), nullptr);
  // Ascending by (producer id, exchange id).
  std::vector<std::pair<uint32_t, uint32_t>> order;
  for (wqp::EGDExchange* e = h.ConsumedBucket(9 + 256); e != nullptr; e = e->bucketNext) {
    order.emplace_back(e->producerId, e->exchangeId);
    if (e->bucketNext != nullptr) {
      EXPECT_EQ(e->bucketNext->bucketPrevious, e);
    }
  }
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{b, 1}, {b, 2}, {a, 1}};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(h.ConsumedCount(), 4u);
}

TEST_F(EgdHandlerTest, The33rdGroupIsRefusedButItsExchangeStays) {
  EGDHandler h;
  for (uint32_t n = 1; n <= 32; ++n) {
    const std::string group = "224.0.7." + std::to_string(n);
    ASSERT_EQ(h.AddConsumedExchange(10, 100, n, producer_, "10.0.0.7", group, 0, 2, 0), 0) << n;
  }
  // A group already in the table takes no entry.
  EXPECT_EQ(h.AddConsumedExchange(10, 100, 100, producer_, "10.0.0.7", "224.0.7.1", 0, 2, 0), 0);
  EXPECT_EQ(h.AddConsumedExchange(10, 100, 33, producer_, "10.0.0.7", "224.0.7.33", 0, 2, 0), 802);
  EXPECT_NE(h.FindConsumed(33, producer_), nullptr);
  EXPECT_EQ(h.Groups()[0], Ip(224, 0, 7, 1));
  EXPECT_EQ(h.Groups()[31], Ip(224, 0, 7, 32));
}

TEST_F(EgdHandlerTest, ATextThatDoesNotResolveAddsNothing) {
  EGDHandler h;
  EXPECT_EQ(h.AddConsumedExchange(10, 100, 1, producer_, "no-such-host.invalid", "10.0.0.1", 0, 2, 0), 802);
  EXPECT_EQ(h.AddProducedExchange(10, 1, producer_, "10.0.0.1", "", 0, 2, 0), 802);
  EXPECT_EQ(h.FirstConsumed(), nullptr);
  EXPECT_EQ(h.FirstProduced(), nullptr);
}

TEST_F(EgdHandlerTest, ReadAndWriteDataBounds) {
  EGDHandler h;
  ASSERT_EQ(AddConsumed(h), 0);
  ASSERT_EQ(h.AddProducedExchange(100, 9, Ip(10, 0, 0, 1), "10.0.0.1", "10.0.0.7", 0, 4, 0), 0);
  h.AcceptDatagram(Datagram(producer_, 5, 0x1234, 8).data(), 40, producer_);
  uint8_t out[16] = {};
  // Offset -30 with length 2 is the request id of the stored datagram.
  EXPECT_EQ(h.ReadData(5, producer_, -30, 2, out), 2);
  EXPECT_EQ(out[0] | out[1] << 8, 0x1234);
  EXPECT_EQ(h.ReadData(5, producer_, 8, 1, out), -1);     // at the end
  EXPECT_EQ(h.ReadData(5, producer_, 6, 10, out), 2);     // only up to the end
  EXPECT_EQ(out[0], 0x5A + 6);
  EXPECT_EQ(h.ReadData(5, producer_, -33, 1, out), -1);
  EXPECT_EQ(h.ReadData(5, producer_, 0, 0, out), 0);
  EXPECT_EQ(h.ReadData(5, producer_, 0, -1, out), -1);
  EXPECT_EQ(h.ReadData(5, producer_, 0, 1, nullptr), -1);
  EXPECT_EQ(h.ReadData(6, producer_, 0, 1, out), -1);
  EXPECT_EQ(wqp::Messages().LastCode(), 802);

  const uint8_t in[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(h.WriteData(9, Ip(10, 0, 0, 1), 1, 4, in), -1);  // one past the end: nothing copied
  EXPECT_EQ(h.ReadData(9, Ip(10, 0, 0, 1), 0, 4, out), 4);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(h.WriteData(9, Ip(10, 0, 0, 1), 1, 3, in), 3);
  EXPECT_EQ(h.ReadData(9, Ip(10, 0, 0, 1), 0, 4, out), 4);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[3], 3);
  EXPECT_EQ(h.WriteData(9, Ip(10, 0, 0, 1), -1, 1, in), -1);
  EXPECT_EQ(h.WriteData(5, producer_, 0, 1, in), -1);  // consumed exchanges are not written
}

TEST_F(EgdHandlerTest, HealthErrorsAndStatistics) {
  EGDHandler h;
  uint32_t record[11];
  std::fill(std::begin(record), std::end(record), 7u);
  EXPECT_EQ(h.GetStatistics(1, 2, record), 0);
  for (uint32_t w : record) EXPECT_EQ(w, 0u);
  EXPECT_EQ(h.GetStatistics(1, 2, nullptr), 802);
  uint32_t health = 9;
  EXPECT_EQ(h.GetHealth(1, 2, &health), 0);
  EXPECT_EQ(health, 0u);
  int32_t code = 1, detail = 1;
  EXPECT_EQ(h.GetError(1, 2, &code, &detail), 838);
  EXPECT_EQ(code, 0);

  ASSERT_EQ(AddConsumed(h), 0);
  EXPECT_EQ(h.GetHealth(5, producer_, &health), 0);
  EXPECT_EQ(health, 2u);
  std::vector<uint8_t> d = Datagram(producer_, 5, 1, 8);
  h.AcceptDatagram(d.data(), 37, producer_);  // 3 short
  h.AcceptDatagram(d.data(), 40, producer_);  // then good: healthy, the error stays
  EXPECT_EQ(h.GetHealth(5, producer_, &health), 0);
  EXPECT_EQ(health, 1u);
  EXPECT_EQ(h.GetError(5, producer_, &code, &detail), 0);
  EXPECT_EQ(code, 855);
  EXPECT_EQ(detail, 3);
  EXPECT_EQ(h.GetStatistics(5, producer_, record), 0);
  EXPECT_EQ(record[0], 1u);  // accepted
  EXPECT_EQ(record[2], 1u);  // failures
  EXPECT_EQ(record[8], 1u);  // too short
  // Both directions with one pair: 838, the words of both.
  ASSERT_EQ(h.AddProducedExchange(100, 5, producer_, "10.0.0.1", "10.0.0.7", 0, 4, 0), 0);
  EXPECT_EQ(h.GetStatistics(5, producer_, record), 838);
  EXPECT_EQ(record[0], 1u);
}

// The validation of received datagrams, case by case: what each does to the exchange.
TEST_F(EgdHandlerTest, ReceivedDatagramsAreCheckedBeforeAnythingIsCopied) {
  struct Case {
    const char* name;
    uint32_t length;  // bytes handed over (the datagram is built for 8 data bytes, padded when longer)
    uint8_t version;
    uint16_t signature;      // received
    uint16_t ownSignature;   // the exchange's
    int32_t error, detail;
    uint32_t counter;  // the counter that rises (11: none)
    bool stored;
  };
  const Case cases[] = {
      {"good", 40, 1, 0, 0, 0, 0, 11, true},
      {"3 bytes short", 37, 1, 0, 0, 855, 3, wqp::kTooShortCount, false},
      {"header only", 32, 1, 0, 0, 855, 8, wqp::kTooShortCount, false},
      {"2 bytes long", 42, 1, 0, 0, 856, 2, wqp::kTooLongCount, false},
      {"version 2", 40, 2, 0, 0, 851, 0, wqp::kVersionMismatches, false},
      {"signature conflict", 40, 1, 0x0200, 0x0100, 853, 0, wqp::kSignatureConflicts, false},
      {"minor differs", 40, 1, 0x0105, 0x0100, 0, 0, 11, true},
      {"no signature sent", 40, 1, 0x0000, 0x0100, 0, 0, 11, true},
      {"own signature 0", 40, 1, 0x0700, 0x0000, 0, 0, 11, true},
      {"short and version 2: short first", 37, 2, 0, 0, 855, 3, wqp::kTooShortCount, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EGDHandler h;
    ASSERT_EQ(AddConsumed(h, c.ownSignature), 0);
    std::vector<uint8_t> d = Datagram(producer_, 5, 1, 8);
    d.resize(64, 0xEE);
    d[1] = c.version;
    d[24] = static_cast<uint8_t>(c.signature);
    d[25] = static_cast<uint8_t>(c.signature >> 8);
    h.AcceptDatagram(d.data(), c.length, producer_);
    wqp::EGDExchange* e = Consumed(h);
    EXPECT_EQ(e->lastError, c.error);
    EXPECT_EQ(e->errorDetail, c.detail);
    EXPECT_EQ(e->health, c.stored ? 1u : 2u);
    if (c.counter < 11) {
      EXPECT_EQ(e->counters[c.counter], 1u);
      EXPECT_EQ(e->counters[wqp::kFailures], 1u);
      EXPECT_EQ(e->counters[wqp::kAccepted], 0u);
    }
    // A refused datagram leaves the stored one untouched.
    uint8_t first = 0;
    h.ReadData(5, producer_, 0, 1, &first);
    EXPECT_EQ(first, c.stored ? 0x5A : 0);
  }
}

TEST_F(EgdHandlerTest, IgnoredDatagrams) {
  EGDHandler h;
  ASSERT_EQ(AddConsumed(h), 0);
  wqp::LocalInterfaceTable()[0] = {"10.0.0.1", Ip(10, 0, 0, 1), Ip(255, 255, 255, 0)};
  std::vector<uint8_t> d = Datagram(producer_, 5, 1, 8);
  h.AcceptDatagram(d.data(), 11, producer_);            // shorter than 12
  h.AcceptDatagram(d.data(), 40, Ip(10, 0, 0, 1));      // from an own address
  h.AcceptDatagram(d.data(), 40, 0xFFFFFFFFu);          // limited broadcast as the source
  h.AcceptDatagram(d.data(), 40, Ip(10, 0, 0, 66));     // a forged sender
  std::vector<uint8_t> other = Datagram(producer_, 6, 1, 8);
  h.AcceptDatagram(other.data(), 40, producer_);        // no such exchange
  d[0] = 12;
  h.AcceptDatagram(d.data(), 40, producer_);            // not an EGD PDU
  wqp::EGDExchange* e = Consumed(h);
  for (uint32_t c : e->counters) EXPECT_EQ(c, 0u);
  EXPECT_EQ(e->health, 2u);
  EXPECT_EQ(e->lastError, 0);
}

TEST_F(EgdHandlerTest, AForgedSenderIsAcceptedOnlyWhenTheSettingAllowsIt) {
  EGDHandler h;
  ASSERT_EQ(AddConsumed(h), 0);
  const std::vector<uint8_t> d = Datagram(producer_, 5, 1, 8);
  h.AcceptDatagram(d.data(), 40, Ip(10, 0, 0, 66));
  EXPECT_EQ(Consumed(h)->counters[wqp::kAccepted], 0u);
  // The configured source address is the producer's other address.
  ASSERT_EQ(h.AddConsumedExchange(50, 100, 6, producer_, "10.0.0.8", "10.0.0.1", 0, 8, 0), 0);
  const std::vector<uint8_t> six = Datagram(producer_, 6, 1, 8);
  h.AcceptDatagram(six.data(), 40, Ip(10, 0, 0, 8));
  EXPECT_EQ(Consumed(h, 6)->counters[wqp::kAccepted], 1u);
  h.SetAcceptAnySender(true);
  h.AcceptDatagram(d.data(), 40, Ip(10, 0, 0, 66));
  EXPECT_EQ(Consumed(h)->counters[wqp::kAccepted], 1u);
  EXPECT_EQ(Consumed(h)->health, 1u);
}

TEST_F(EgdHandlerTest, RequestIdsCountMissedAndStaleData) {
  EGDHandler h;
  ASSERT_EQ(AddConsumed(h), 0);
  auto give = [&](uint16_t id, uint8_t fill) {
    const std::vector<uint8_t> d = Datagram(producer_, 5, id, 8, fill);
    h.AcceptDatagram(d.data(), 40, producer_);
    h.ReceivePass();  // takes the stored id
  };
  give(10, 1);
  give(14, 2);
  wqp::EGDExchange* e = Consumed(h);
  EXPECT_EQ(e->counters[wqp::kMissedData], 3u);
  // 15 behind the last seen: stale, not taken, health unchanged.
  EGDHandler h2;
  ASSERT_EQ(AddConsumed(h2), 0);
  auto give2 = [&](uint16_t id, uint8_t fill) {
    const std::vector<uint8_t> d = Datagram(producer_, 5, id, 8, fill);
    h2.AcceptDatagram(d.data(), 40, producer_);
    h2.ReceivePass();
  };
  h2.ReceivePass();  // the first pass after opening
  give2(100, 1);
  give2(85, 2);
  wqp::EGDExchange* e2 = h2.FindConsumed(5, producer_);
  EXPECT_EQ(e2->counters[wqp::kStale], 1u);
  EXPECT_EQ(e2->counters[wqp::kAccepted], 2u);  // a stale datagram is counted as accepted
  EXPECT_EQ(e2->health, 1u);
  uint8_t first = 0;
  h2.ReadData(5, producer_, 0, 1, &first);
  EXPECT_EQ(first, 1);
  give2(60, 3);  // 25 behind: new data
  h2.ReadData(5, producer_, 0, 1, &first);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(e2->counters[wqp::kStale], 1u);
}

TEST_F(EgdHandlerTest, NoDatagramWithinTheTimeoutGives852OncePerPeriod) {
  EGDHandler h;
  ASSERT_EQ(AddConsumed(h), 0);
  h.ReceivePass();  // first pass: started, unhealthy
  const std::vector<uint8_t> d = Datagram(producer_, 5, 1, 8);
  h.AcceptDatagram(d.data(), 40, producer_);
  h.ReceivePass();
  wqp::EGDExchange* e = Consumed(h);
  EXPECT_EQ(e->health, 1u);
  int timeouts = 0;
  for (int pass = 0; pass < 35; ++pass) {  // 350 ms in 10 ms passes
    sim_.advance(10ms);
    const uint32_t before = e->counters[wqp::kMissedData];
    h.ReceivePass();
    if (e->counters[wqp::kMissedData] != before) ++timeouts;
  }
  EXPECT_EQ(timeouts, 3);
  EXPECT_EQ(e->lastError, 852);
  EXPECT_EQ(e->health, 2u);
  EXPECT_EQ(e->counters[wqp::kFailures], 3u);
}

TEST_F(EgdHandlerTest, TheReceiveBufferHoldsAFullDatagramPerExchange) {
  EXPECT_EQ(EGDHandler::ReceiveBufferSize(0), 8192u);
  EXPECT_EQ(EGDHandler::ReceiveBufferSize(5), 8192u);
  EXPECT_EQ(EGDHandler::ReceiveBufferSize(6), 12288u);
  EGDHandler h;
  EXPECT_EQ(h.StartSocketLibrary(), 0);
  EXPECT_EQ(h.StartSocketLibrary(), 0);
}

}  // namespace egd_handler_test
