// The requests each station family plans and where its terminals lie in them, checked through real copy
// programs: response bytes put into a read request reach the terminals' variables, and output variables
// reach a write request's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "iodrivers/wqpedit/mbtcp_limits.h"
#include "iodrivers/wqpedit/tests/mbtcp_fixture.h"

namespace mbtcp_plans_test {

using namespace mbtcp_fixture;

constexpr uint32_t kModara = wqp::kModara, kOrvane = wqp::kOrvane, kWago = wqp::kWago, kGeneric = wqp::kGeneric,
                   kMomentum = wqp::kMomentum;

// ---- Plans --------------------------------------------------------------------------------------------------

struct PlanCase {
  const char* what;
  uint32_t family;
  std::vector<SlotSpec> slots;
  // Configured start registers of the input and output blocks; only the generic cases here set
  // them to something other than 0.
  uint16_t inStart, outStart;
  // What building the requests returned, 0 for success. An error does not imply an empty plan: the
  // case with 866 still has the read request that was planned before the output block was refused.
  int32_t result;
  // unit, function, start, count of each read and each write request.
  std::vector<std::vector<uint32_t>> reads, writes;
};

TEST(ModbusPlans, EachFamilyPlansItsRequests) {
  // Parameter 1 gives the width of a channel in bits: three channels of 8 bits make 3 bytes, which
  // round up to 2 registers, while one channel of 16 bits makes 2 bytes.
  const SlotSpec generic3{.inputWords = 3, .inputsBytes = 1, .parameters = {{1, 8}}};
  const SlotSpec generic2{.inputWords = 1, .inputsBytes = 1, .parameters = {{1, 16}}};
  const SlotSpec genericOut2{.number = 2, .outputWords = 1, .parameters = {{1, 16}}};
  // The generic limit is tested as twice the start register plus the byte count: 2 * 32766 + 2 =
  // 65534 passes, 2 * 32767 + 2 = 65536 does not. In the other families the slots' sizes add up by
  // family: 8 and 4 points in two Modara slots share one register, 12 and 12 in two Orvane slots
  // take one register each, and the two Wago modules of 4 points share the register after the
  // analog data. For Momentum, word1 and word2 are the image sizes in bytes, so 4 and 2 give 2
  // registers and 1.
  const PlanCase cases[] = {
      {"generic: 3 input bytes read as 2 registers", kGeneric, {generic3}, 10, 0, 0, {{7, 4, 10, 2}}, {}},
      {"generic: start 32766 with 2 bytes ends at 65534", kGeneric, {generic2}, 32766, 0, 0, {{7, 4, 32766, 1}}, {}},
      {"generic: start 32767 with 2 bytes passes 65535", kGeneric, {generic2}, 32767, 0, 865, {}, {}},
      {"generic: the output block is tested with the output bytes", kGeneric, {generic2, genericOut2}, 0, 32767, 866,
       {{7, 4, 0, 1}}, {}},
      {"Modara: 12 discrete inputs in one slot", kModara, {{.inputBits = 12}}, 0, 0, 0, {{0, 3, 0, 1}}, {}},
      {"Modara: all four requests",
       kModara,
       {{.inputWords = 2, .inputBits = 8, .outputWords = 1, .outputBits = 4}, {.number = 2, .inputBits = 4}},
       0, 0, 0, {{0, 3, 0x80, 2}, {0, 3, 0, 1}}, {{0, 16, 0x180, 1}, {0, 16, 0x100, 1}}},
      {"Orvane: 12 discrete points in each of two slots", kOrvane,
       {{.inputBits = 12, .moduleId = 900}, {.number = 2, .inputBits = 12, .moduleId = 900}}, 0, 0, 0,
       {{1, 3, 0, 2}}, {}},
      {"Orvane: analog and discrete outputs", kOrvane,
       {{.inputWords = 1, .outputWords = 2, .outputBits = 20, .moduleId = 900}}, 0, 0, 0, {{1, 3, 0xC0, 1}},
       {{1, 16, 0x240, 2}, {1, 16, 0x180, 2}}},
      {"Wago: 2 analog channels and 4 + 4 points: 3 registers", kWago,
       {{.inputWords = 2, .moduleId = 500}, {.number = 2, .inputBits = 4, .moduleId = 500},
        {.number = 3, .inputBits = 4, .moduleId = 500}},
       0, 0, 0, {{0, 3, 0, 3}}, {}},
      {"Momentum without slot 1", kMomentum, {{.number = 2, .inputBits = 8, .moduleId = 1, .word1 = 2}}, 0, 0, 802, {}, {}},
      {"Momentum: input and output images", kMomentum, {{.inputBits = 16, .outputBits = 8, .moduleId = 1, .word1 = 4, .word2 = 2}},
       0, 0, 0, {{0, 3, 0, 2}}, {{0, 16, 0, 1}}},
      {"a station without inputs has no read request", kModara, {{.outputBits = 8}}, 0, 0, 0, {}, {{0, 16, 0x100, 1}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    Station s(c.family, c.slots, 0, c.inStart, c.outStart);
    EXPECT_EQ(s.result, c.result);
    // The counts are asserted, not just expected, because Request gives null past the end of the
    // list and Shape would read through it.
    ASSERT_EQ(s.Count(true), static_cast<int>(c.reads.size()));
    ASSERT_EQ(s.Count(false), static_cast<int>(c.writes.size()));
    for (size_t i = 0; i < c.reads.size(); ++i) {
      EXPECT_EQ(s.Shape(true, static_cast<int>(i)), c.reads[i]) << "read " << i;
      // A read request has a fixed size: 7 header bytes, the function, and two bytes each for
      // start and count.
      EXPECT_EQ(s.Request(true, static_cast<int>(i))->requestLength, 12u);
      // The answer carries 9 bytes before its data (header, function and byte count), then two
      // bytes per register.
      EXPECT_EQ(s.Request(true, static_cast<int>(i))->expectedLength, 9 + 2 * c.reads[i][3]);
      EXPECT_EQ(s.Request(true, static_cast<int>(i))->state, wqp::ModbusRequest::kBuilt);
    }
    for (size_t i = 0; i < c.writes.size(); ++i) {
      const wqp::ModbusRequest* r = s.Request(false, static_cast<int>(i));
      EXPECT_EQ(s.Shape(false, static_cast<int>(i)), c.writes[i]) << "write " << i;
      // A write request has 13 bytes before its data: 7 of header, the function, start and count
      // with two bytes each, and the byte count.
      EXPECT_EQ(r->requestLength, 13 + 2 * c.writes[i][3]);
      // Low byte of the header's length field, which counts from the unit number on: 7 bytes
      // (unit, function, start, count, byte count) plus the data.
      EXPECT_EQ(r->request[5], 7 + 2 * c.writes[i][3]);
      EXPECT_EQ(r->request[12], 2 * c.writes[i][3]);
      // The answer to function 16 repeats start and count but no data, so its length does not
      // depend on the registers written.
      EXPECT_EQ(r->expectedLength, 12u);
    }
  }
}

// Register counts, offsets and indexes from the records never reach past a request's buffer.
TEST(ModbusPlans, AConfigurationThatWouldPassABufferIsRefused) {
  struct Case {
    const char* what;
    uint32_t family;
    SlotSpec slot;
    int32_t result;
  };
  std::vector<uint8_t> farDiscrete(40, 0);
  farDiscrete[0] = 200;  // register 200 of a 2-register image
  std::vector<uint8_t> farExtra(40, 0);
  farExtra[6] = 40;  // extra channel 0 at data offset 40 of a 4-byte image
  // Both buffers hold 256 bytes. A response takes 9 + 2 * 123 = 255 bytes for 123 registers but
  // 257 for 124; a request takes 13 + 2 * 122 = 257 bytes for 122 registers. The Momentum cases
  // with word1 = 4 have an image of 2 registers, and there it is the position from the layout that
  // falls outside, not the size.
  const Case cases[] = {
      {"Modara: 124 analog input registers do not fit a 256-byte response", kModara, {.inputWords = 124}, 802},
      {"Modara: 123 analog input registers fit", kModara, {.inputWords = 123}, 0},
      {"Modara: 122 analog output registers do not fit a 256-byte request", kModara, {.outputWords = 122}, 802},
      {"Wago: 124 registers of analog inputs", kWago, {.inputWords = 124, .moduleId = 500}, 802},
      {"generic: 248 input bytes need a 257-byte response", kGeneric,
       {.inputWords = 124, .inputsBytes = 1, .parameters = {{1, 16}}}, 865},
      {"Momentum: discrete data at register 200 of its image", kMomentum,
       {.inputBits = 16, .moduleId = 1, .word1 = 4, .inputLayout = farDiscrete}, 802},
      {"Momentum: an extra channel beyond its image", kMomentum,
       {.moduleId = 1, .word1 = 4, .inputLayout = farExtra, .extra = 1}, 802},
      {"Momentum: 300 input bytes", kMomentum, {.inputBits = 8, .moduleId = 1, .word1 = 300}, 802},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Station s(c.family, {c.slot});
    EXPECT_EQ(s.result, c.result);
  }
}

// ---- Layouts ------------------------------------------------------------------------------------------------

TEST(ModbusLayouts, GenericDiscreteGroupsFollowLsbFirst) {
  // Kept as bits (not repacked into a word).
  const SlotSpec slot{.inputBits = 16, .inputAsBits = 1, .inputsBytes = 1, .parameters = {{1, 16}, {3, 16}}};
  struct Case {
    // With 0, point 1 is bit 15 of the register and point 16 is bit 0; with 1 the two change
    // places.
    uint32_t lsbFirst;
    std::vector<uint8_t> data;
    uint32_t point1, point16;
  };
  // 0x8000: bit 15 of the register; 0x0001: bit 0.
  for (const Case& c : {Case{0, {0x80, 0x00}, 1, 0}, Case{0, {0x00, 0x01}, 0, 1}, Case{1, {0x80, 0x00}, 0, 1},
                        Case{1, {0x00, 0x01}, 1, 0}}) {
    // The bit order is part of the node's configuration and goes into the copy program, so each
    // case builds a new station.
    Station s(kGeneric, {slot}, c.lsbFirst);
    ASSERT_EQ(s.result, 0);
    s.Input(0, c.data);
    EXPECT_EQ(s.Bit(0, 1), c.point1) << "lsbFirst " << c.lsbFirst << " data " << int(c.data[0]);
    EXPECT_EQ(s.Bit(0, 16), c.point16);
  }
}

TEST(ModbusLayouts, GenericByteChannelsTakeTheSwappedPositionWithLsbFirst) {
  // Two channels of 8 bits share one register, so lsbFirst shows as an exchange of its two bytes:
  // channel 1 comes from data byte 0 without it and from data byte 1 with it.
  const SlotSpec slot{.inputWords = 2, .inputsBytes = 1, .parameters = {{1, 8}}};
  Station wire(kGeneric, {slot}, 0);
  wire.Input(0, {0x11, 0x22});
  EXPECT_EQ(wire.Value(0, 1), 0x11);
  EXPECT_EQ(wire.Value(0, 2), 0x22);
  Station swapped(kGeneric, {slot}, 1);
  swapped.Input(0, {0x11, 0x22});
  EXPECT_EQ(swapped.Value(0, 1), 0x22);
  EXPECT_EQ(swapped.Value(0, 2), 0x11);
}

TEST(ModbusLayouts, ModaraSlotsStartAFreshByteInTheRegistersLowByteFirst) {
  Station s(kModara, {{.inputBits = 4}, {.number = 2, .inputBits = 4}});
  ASSERT_EQ(s.result, 0);
  // Register 0 = 0x050A: data byte 1 (low byte) holds the first slot, data byte 0 the second.
  s.Input(0, {0x05, 0x0A});
  // Points count from bit 0 up: 0x0A is binary 1010, so points 1 to 4 read 0, 1, 0, 1. The second
  // slot's 0x05 gives the opposite pattern.
  EXPECT_EQ((std::vector<uint32_t>{s.Bit(0, 1), s.Bit(0, 2), s.Bit(0, 3), s.Bit(0, 4)}),
            (std::vector<uint32_t>{0, 1, 0, 1}));
  EXPECT_EQ((std::vector<uint32_t>{s.Bit(1, 1), s.Bit(1, 2), s.Bit(1, 3), s.Bit(1, 4)}),
            (std::vector<uint32_t>{1, 0, 1, 0}));
}

TEST(ModbusLayouts, ModaraDiscreteInputsCountedAsWordsStartAtTheFirstDataByte) {
  // Without inputAsBits, 32 points appear as two channels of 16 bits, so the terminals are read
  // with Value and not with Bit.
  Station s(kModara, {{.inputBits = 32}});
  ASSERT_EQ(s.result, 0);
  s.Input(0, {0x12, 0x34, 0x56, 0x78});
  // The first data byte is the high one. The low-byte-first order of single points does not apply
  // to such words.
  EXPECT_EQ(s.Value(0, 1), 0x1234);
  EXPECT_EQ(s.Value(0, 2), 0x5678);
}

TEST(ModbusLayouts, OrvaneSlotsFillWholeRegisters) {
  // The first slot has only 4 points but uses up register 0. inputAsBits keeps the 16 points of
  // the second slot as single Bool terminals.
  Station s(kOrvane, {{.inputBits = 4, .moduleId = 900}, {.number = 2, .inputBits = 16, .inputAsBits = 1, .moduleId = 900}});
  ASSERT_EQ(s.result, 0);
  // The second slot starts at register 1: its point 1 is bit 0 of data byte 3, point 9 bit 0 of byte 2.
  s.Input(0, {0x00, 0x01, 0x01, 0x01});
  EXPECT_EQ(s.Bit(0, 1), 1u);
  EXPECT_EQ(s.Bit(1, 1), 1u);
  EXPECT_EQ(s.Bit(1, 9), 1u);
  // A neighbouring point stays 0, which shows that the set bits were not spread over the whole
  // byte.
  EXPECT_EQ(s.Bit(1, 2), 0u);
}

TEST(ModbusLayouts, WagoDiscreteModulesFormOneBitStreamAfterTheAnalogData) {
  Station s(kWago, {{.inputWords = 1, .moduleId = 500}, {.number = 2, .inputBits = 2, .moduleId = 500},
                    {.number = 3, .inputBits = 4, .moduleId = 500}, {.number = 4, .inputBits = 8, .moduleId = 500}});
  ASSERT_EQ(s.result, 0);
  // Slot index (from 0) and terminal for each bit of the stream. The modules of 2, 4 and 8 points
  // follow each other without padding, so the last one starts at bit 6 and its third point is
  // already in the next byte.
  const std::pair<size_t, uint32_t> owner[14] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 1},
                                                 {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}, {3, 8}};
  // One bit is set per pass. For q = 9 the offset is (2 + 1) ^ 1 = 2 and the bit is 1, which must
  // reach point 4 of the last module.
  for (uint32_t q = 0; q < 14; ++q) {
    std::vector<uint8_t> data{0x43, 0x21, 0, 0};
    // Bit q of the stream that starts at data offset 2: register 1, low byte first.
    data[(2 + q / 8) ^ 1] = static_cast<uint8_t>(1u << (q % 8));
    s.Input(0, data);
    EXPECT_EQ(s.Value(0, 1), 0x4321);
    // All 14 points are checked each time, so a bit that reached a second point as well would be
    // noticed.
    for (uint32_t k = 0; k < 14; ++k) {
      EXPECT_EQ(s.Bit(owner[k].first, owner[k].second), k == q ? 1u : 0u) << "stream bit " << q << " point " << k;
    }
  }
}

TEST(ModbusLayouts, AModaraSlotWithoutIOEndsTheLayout) {
  // The middle slot has neither words nor bits, and the terminals of the slot after it get no
  // place in the copy program.
  Station s(kModara, {{.inputBits = 8}, {.number = 2}, {.number = 3, .inputBits = 8}});
  ASSERT_EQ(s.result, 0);
  // The later slot's data are exchanged (one register for both) but its variables never change.
  EXPECT_EQ(s.Shape(true, 0), (std::vector<uint32_t>{0, 3, 0, 1}));
  s.Input(0, {0xFF, 0xFF});
  EXPECT_EQ(s.Bit(0, 1), 1u);
  // Index 2 is the third slot: its variable keeps its initial 0 although every data byte received
  // is 0xFF.
  EXPECT_EQ(s.Bit(2, 1), 0u);
}

TEST(ModbusLayouts, OutputsReachTheWriteRequests) {
  Station s(kModara, {{.outputWords = 2, .outputBits = 12}});
  ASSERT_EQ(s.result, 0);
  // Terminals: 12 discrete outputs, then 2 analog outputs.
  s.SetBit(0, 1, 1);
  // Point 10 is bit 9 of the register, that is bit 1 of the high byte. With point 1 in the low
  // byte the register becomes 0x0201.
  s.SetBit(0, 10, 1);
  s.SetValue(0, 13, 0x1234);
  s.SetValue(0, 14, -2);
  // Write request 0 carries the analog registers, high byte first, with -2 as 0xFFFE; request 1
  // carries the discrete ones.
  EXPECT_EQ(s.Output(0), (std::vector<uint8_t>{0x12, 0x34, 0xFF, 0xFE}));
  EXPECT_EQ(s.Output(1), (std::vector<uint8_t>{0x02, 0x01}));
}

TEST(ModbusLayouts, MomentumFixedOutputWordsAreSentUnlessATerminalLiesOverThem) {
  // An output image of word2 = 6 bytes has 3 registers.
  SlotSpec base{.outputWords = 1, .moduleId = 1, .word2 = 6};
  // Discrete data at register 0, analog data at register 1; fixed words 0xBEEF at register 2 and 0x5555 at
  // register 1, where the analog terminal lies.
  base.outputLayout = std::vector<uint8_t>(40, 0);
  base.outputLayout[2] = 1;
  // Each fixed word takes four bytes: its register, then its value, both low byte first.
  const uint8_t fixed[8] = {2, 0, 0xEF, 0xBE, 1, 0, 0x55, 0x55};
  std::memcpy(base.outputLayout.data() + 4, fixed, sizeof fixed);
  base.fixedWords = 2;
  Station s(kMomentum, {base});
  ASSERT_EQ(s.result, 0);
  s.SetValue(0, 1, 0x0102);
  // Register 0 has no terminal and no fixed word and goes out as 0. In register 1 the terminal's
  // 0x0102 wins over the fixed 0x5555, and 0xBEEF is sent high byte first.
  EXPECT_EQ(s.Output(0), (std::vector<uint8_t>{0, 0, 0x01, 0x02, 0xBE, 0xEF}));
}

}  // namespace mbtcp_plans_test

namespace mbtcp_plans_test {

// The same limits refuse a slot as it is registered, counted with the slots registered before it.
TEST(ModbusLimits, ASlotThatWouldPassABufferIsRefusedAtRegistration) {
  struct Case {
    const char* what;
    uint32_t family;
    // Slots the node already holds when the new one is checked; their sizes count towards the same
    // requests.
    std::vector<wqp::SlotConfig> before;
    wqp::SlotConfig slot;
    int32_t result;
  };
  auto slot = [](uint16_t inputWords, uint16_t outputWords, uint16_t inputBits = 0) {
    wqp::SlotConfig s;
    s.slotNumber = 1;
    s.inputWords = inputWords;
    s.outputWords = outputWords;
    s.inputBits = inputBits;
    return s;
  };
  wqp::SlotConfig momentum = slot(1, 0);
  momentum.momentumWord1 = 4;
  momentum.inputLayout[2] = 1;  // analog data at register 1: the last of the image
  wqp::SlotConfig momentumFar = momentum;
  // The image of 4 bytes has registers 0 and 1 only, so a single analog word at register 2 lies
  // just past its end.
  momentumFar.inputLayout[2] = 2;
  // The sums sit on both sides of the response limit of 123 registers. For Orvane, 64 + 60
  // registers of points make 124; for Wago, 16 points add one register to the analog ones, so 122
  // + 1 fits and 123 + 1 does not.
  const Case cases[] = {
      {"Modara: 100 + 23 analog input registers", kModara, {slot(100, 0)}, slot(23, 0), 0},
      {"Modara: 100 + 24 analog input registers", kModara, {slot(100, 0)}, slot(24, 0), 802},
      {"Modara: 122 analog output registers", kModara, {}, slot(0, 122), 802},
      {"Orvane: 124 discrete input registers over two slots", kOrvane, {slot(0, 0, 64 * 16)}, slot(0, 0, 60 * 16), 802},
      {"Wago: 122 analog registers and 16 points", kWago, {slot(122, 0)}, slot(0, 0, 16), 0},
      {"Wago: 123 analog registers and 16 points", kWago, {slot(123, 0)}, slot(0, 0, 16), 802},
      {"Momentum: analog data in the last register of its image", kMomentum, {}, momentum, 0},
      {"Momentum: analog data past its image", kMomentum, {}, momentumFar, 802},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wqp::NodeConfig config;
    config.protocol = wqp::kModbusTcp;
    config.family = c.family;
    wqp::RuntimeNode node(config);
    for (const wqp::SlotConfig& s : c.before) node.AddChild(new wqp::RuntimeSlot(s));
    // The new slot is only handed to the check and not added to the node, and no requests are
    // built, so the refusal comes from the check alone.
    EXPECT_EQ(wqp::CheckModbusSlot(node, c.slot), c.result);
    // The messages are shared by the whole process; clearing them keeps one case from leaving any
    // to the next.
    wqp::Messages().Reset();
  }
}

}  // namespace mbtcp_plans_test
