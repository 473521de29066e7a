// ITOD and DTOI in a ladder program (bitpack_project.json, written by the run-file generator at build
// time, loaded with the real function-block host), and the library's checks of its callers.
//
// Rungs: "Spread -> ITOD(Word, Bits40) -> SpreadDone", "Spread10 -> ITOD(Spread10Word, Bits10)",
// "Gather -> DTOI(Bits10, Value) -> GatherDone", "Gather -> DTOI(Bits32, Value32)".
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "functionblocks/common/testing/fb_testing.h"
#include "platform/text/utf.h"

namespace {

class BitpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.Load(std::string(QZ_BITPACK_FILES) + "/project/qzControl.run")) << h_.ErrorText();
  }
  uint64_t Bits(const std::string& name, uint32_t from, uint32_t n) {
    uint64_t bits = 0;
    for (uint32_t i = 0; i < n; ++i) bits |= uint64_t(h_.Element(name, from + i) != 0) << i;
    return bits;
  }
  void SetBits(const std::string& name, uint32_t n, uint64_t bits) {
    for (uint32_t i = 0; i < n; ++i) h_.SetElement(name, i, static_cast<int32_t>((bits >> i) & 1));
  }
  cfbtest::Harness h_;
};

// ITOD writes bit i of INT into element i for the first 32 elements only; without power it writes
// nothing and passes no power.
TEST_F(BitpackTest, IntegerToDiscrete) {
  for (uint32_t i = 32; i < 40; ++i) h_.SetElement("Bits40", i, 1);
  struct Row {
    int32_t spread;
    uint32_t word;
    uint32_t bits;  // elements 0 to 31 afterwards
    int32_t done;
  };
  const Row rows[] = {
      {1, 0xFFFFFFFFu, 0xFFFFFFFFu, 1}, {1, 0u, 0u, 1}, {1, 0x80000001u, 0x80000001u, 1},
      {0, 0x12345678u, 0x80000001u, 0}, {1, 0x12345678u, 0x12345678u, 1},
  };
  for (const Row& r : rows) {
    h_.SetDInt("Word", static_cast<int32_t>(r.word));
    h_.SetDInt("Spread", r.spread);
    h_.Scan(10);
    EXPECT_EQ(Bits("Bits40", 0, 32), r.bits) << std::hex << r.word;
    EXPECT_EQ(Bits("Bits40", 32, 8), 0xFFu) << "elements 32 to 39 keep their values";
    EXPECT_EQ(h_.DInt("SpreadDone"), r.done) << std::hex << r.word;
  }
  // A D[] of 10: bits 0 to 9 only.
  h_.SetDInt("Spread10Word", 0x7FF);
  h_.SetDInt("Spread10", 1);
  h_.Scan(10);
  EXPECT_EQ(Bits("Bits10", 0, 10), 0x3FFu);
}

// DTOI gathers the first 32 elements into INT; element 31 makes it negative.
TEST_F(BitpackTest, DiscreteToInteger) {
  struct Row {
    uint32_t bits10;
    uint32_t bits32;
    int32_t value;
    int32_t value32;
  };
  const Row rows[] = {
      {0x3FF, 0x80000000u, 1023, INT32_MIN},
      {0x201, 0xFFFFFFFFu, 513, -1},
      {0x000, 0x00000005u, 0, 5},
  };
  h_.SetDInt("Gather", 1);
  for (const Row& r : rows) {
    SetBits("Bits10", 10, r.bits10);
    SetBits("Bits32", 32, r.bits32);
    h_.Scan(10);
    EXPECT_EQ(h_.DInt("Value"), r.value) << r.bits10;
    EXPECT_EQ(h_.DInt("Value32"), r.value32) << r.bits32;
    EXPECT_EQ(h_.DInt("GatherDone"), 1);
  }
  h_.SetDInt("Gather", 0);
  SetBits("Bits10", 10, 0x3FF);
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("Value"), 0) << "without power nothing is written";
  EXPECT_EQ(h_.DInt("GatherDone"), 0);
}

class BitpackExports : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(library_.loaded()) << library_.error(); }
  std::u16string ErrorText(int32_t index, int32_t code) {
    auto errorString = library_.Ordinal<CfbGetErrorStringFn>(CFB_ORDINAL_GET_ERROR_STRING);
    char16_t text[160] = {};
    if (errorString(index, code, text, 160) != 0) return u"<none>";
    return text;
  }
  cfbtest::DirectLibrary library_{"Bitpack_VEZEV"};
};

// isValid: errors end the check; the warnings report D[]'s size against INT's 32 bits.
TEST_F(BitpackExports, ValidationErrorsAndWarnings) {
  auto isValid = library_.Ordinal<CfbIsValidFn>(CFB_ORDINAL_IS_VALID);
  constexpr uint32_t D = CFB_TYPE_DINT, B = CFB_TYPE_BOOL_ARRAY, A = CFB_TYPE_DINT_ARRAY;
  struct Case {
    int32_t index;
    uint32_t size;
    uint32_t intType, bitsType, bits;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, 16, D, B, 32, 0, ""},
      {1, 16, D, B, 32, 0, ""},
      {0, 16, D, B, 16, 700, "D[] only has 16 of the 32 elements needed to hold INT's 32 bits."},
      {0, 16, D, B, 40, 701, "Only the first 32 of D[]'s 40 elements will be used."},
      {1, 16, D, B, 10, 702, "D[] only has 10 elements. INT will only represent a 10 bit value."},
      {1, 16, D, B, 33, 701, "Only the first 32 of D[]'s 33 elements will be used."},
      {0, 16, A, B, 32, 600, "INT should be a DINT."},
      {1, 16, B, B, 32, 600, "INT should be a DINT."},
      {0, 16, D, A, 32, 601, "D[] should be a BOOL array"},
      {0, 15, D, B, 32, 610, "Incorrect buffer size detected."},
      {2, 16, D, B, 32, 612, "Invalid instruction ID (2) passed to function."},
  };
  for (const Case& c : cases) {
    // ITOD: (INT, D[]); DTOI: (D[], INT).
    CfbParamDescriptor p[2] = {};
    const int32_t intAt = c.index == 1 ? 1 : 0;
    p[intAt] = {CFB_PARAM_DESCRIPTOR_SIZE, c.intType, 0, 1};
    p[1 - intAt] = {CFB_PARAM_DESCRIPTOR_SIZE, c.bitsType, 0, c.bits};
    RtVariable* handles[2] = {};
    CfbValidationBlock block{c.size, p, handles, nullptr};
    EXPECT_EQ(isValid(c.index, &block), c.code) << c.text;
    if (c.code != 0) {
      EXPECT_EQ(ErrorText(c.index > 1 ? 0 : c.index, c.code), platform::u16(c.text));
    }
  }
}

// Record sizes and instruction indexes are checked by every export; the caller's records stay as they
// were, and GetErrorString answers only the last code and only for a valid index.
TEST_F(BitpackExports, RecordsAndIndexesAreChecked) {
  auto instrDetail = library_.Ordinal<CfbGetInstrDetailFn>(CFB_ORDINAL_GET_INSTR_DETAIL);
  auto paramDetail = library_.Ordinal<CfbGetParamDetailFn>(CFB_ORDINAL_GET_PARAM_DETAIL);
  auto state = library_.Ordinal<CfbInstructionStateFn>(CFB_ORDINAL_INSTRUCTION_STATE);
  auto replace = library_.Ordinal<CfbReplaceFn>(CFB_ORDINAL_REPLACE);
  auto errorString = library_.Ordinal<CfbGetErrorStringFn>(CFB_ORDINAL_GET_ERROR_STRING);
  ASSERT_TRUE(instrDetail && paramDetail && state && replace && errorString);

  char16_t name[8] = u"keep";
  InstrDetail detail{31, name, 8, nullptr, 0, -5, -5, -5};
  EXPECT_EQ(instrDetail(0, &detail), 610);
  EXPECT_EQ(detail.parameterCount, -5);
  EXPECT_EQ(std::u16string(name), u"keep");
  detail.size = CFB_INSTR_DETAIL_SIZE;
  EXPECT_EQ(instrDetail(2, &detail), 612);
  EXPECT_EQ(ErrorText(0, 612), u"Invalid instruction ID (2) passed to function.");

  char16_t shared[4] = {};
  ParamDetail params[2] = {{CFB_PARAM_DETAIL_SIZE, -1, shared, 4, CFB_TYPE_NONE}, {19, -1, shared, 4, CFB_TYPE_NONE}};
  EXPECT_EQ(paramDetail(1, 2, params), 610);
  EXPECT_EQ(params[0].type, CFB_TYPE_BOOL_ARRAY) << "the record before the bad one is filled";
  EXPECT_EQ(params[1].type, CFB_TYPE_NONE);
  EXPECT_EQ(paramDetail(5, 2, params), 612);

  CfbOperands good{CFB_OPERANDS_SIZE, nullptr, nullptr, nullptr, nullptr};
  CfbOperands bad{16, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(state(0, 1, &good), 0);
  EXPECT_EQ(state(2, 1, &good), 612);
  EXPECT_EQ(state(1, 3, &bad), 610);
  EXPECT_EQ(replace(1, &good, &good), 0);
  EXPECT_EQ(replace(2, &good, &good), 612);
  EXPECT_EQ(replace(0, &good, &bad), 610);

  char16_t buffer[64] = u"untouched";
  EXPECT_EQ(errorString(0, 612, buffer, 64), -1) << "610 was the last code";
  EXPECT_EQ(std::u16string(buffer), u"untouched");
  EXPECT_EQ(errorString(2, 610, buffer, 64), -1) << "index out of range";
  EXPECT_EQ(errorString(1, 610, buffer, 64), 0);
  EXPECT_EQ(std::u16string(buffer), u"Incorrect buffer size detected.");
}

}  // namespace
