// The sequencer instructions run scan by scan in a ladder program (seq_project.json, written by the
// run-file generator at build time and loaded with the real function-block host), and their validation.
//
// The program: rung 1 "Step -> SQO(Pos, Seq, AllBits, Lamps) -> Done" (a BOOL array of 40 as OUT, every
// bit masked in), rung 2 "StepWord -> SQO(PosWord, Seq, Masks, OutWord) -> DoneWord" (a DINT OUT under a
// mask per step), rung 3 "Check -> SQI(PosIn, Inputs, Masks, Seq) -> Match", rung 4 "Load -> SQL(PosLoad,
// Inputs, Table) -> Loaded". Seq = {1, 6, 4, -1, 16}, Masks = {-1, 2, -1, -256, -1}.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/logic/logic_context.h"
#include "control/variables/variable.h"
#include "functionblocks/common/testing/fb_testing.h"
#include "platform/text/utf.h"

namespace {

// COUNTER members.
constexpr uint32_t kPv = 0, kCv = 1, kR = 2, kUp = 3, kQu = 4, kQ = 6;

class SeqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.Load((std::string(QZ_SEQ_FILES) + "/project/qzControl.run"))) << h_.ErrorText();
  }
  // Elements 0 to n - 1 of a BOOL array as bits.
  uint64_t Bits(const std::string& name, uint32_t n) {
    uint64_t bits = 0;
    for (uint32_t i = 0; i < n; ++i) bits |= uint64_t(h_.Element(name, i) != 0) << i;
    return bits;
  }
  void SetBits(const std::string& name, uint32_t n, uint32_t bits) {
    for (uint32_t i = 0; i < n; ++i) h_.SetElement(name, i, (bits >> i) & 1);
  }
  cfbtest::Harness h_;
};

// Rung false on the first scan after start, then toggling: the first rising edge restarts at step 1
// (CV held 2), every later one advances; step 4 is the last (Q and QU), the next edge goes back to 1.
// Only the first 32 of the 40 lamps are ever written.
TEST_F(SeqTest, OutputsStepThroughTheTableAsTheRungToggles) {
  EXPECT_EQ(h_.Element("Pos", kPv), 4) << "the last step index, written at start";
  struct Row {
    int32_t step;
    int32_t cv;
    int32_t done;
    uint32_t lamps;  // elements 0 to 31
  };
  const Row rows[] = {
      {0, 2, 0, 0x00000000u},  // rung false: nothing is driven, CV keeps its retained value
      {1, 1, 0, 0x00000006u},  // first edge: restart at step 1
      {1, 1, 0, 0x00000006u},  // no edge: same step
      {0, 1, 0, 0x00000006u},
      {1, 2, 0, 0x00000004u},
      {0, 2, 0, 0x00000004u},
      {1, 3, 0, 0xFFFFFFFFu},
      {0, 3, 0, 0xFFFFFFFFu},
      {1, 4, 1, 0x00000010u},  // the last step
      {0, 4, 0, 0x00000010u},
      {1, 1, 0, 0x00000006u},  // from the last step to step 1
  };
  int scan = 0;
  for (const Row& r : rows) {
    ++scan;
    h_.SetDInt("Step", r.step);
    ASSERT_EQ(h_.Scan(10), 0u);
    EXPECT_EQ(h_.Element("Pos", kCv), r.cv) << "scan " << scan;
    EXPECT_EQ(h_.DInt("Done"), r.done) << "scan " << scan;
    if (r.step != 0) {
      EXPECT_EQ(h_.Element("Pos", kQ), r.done) << "scan " << scan;
      EXPECT_EQ(h_.Element("Pos", kQu), r.done) << "scan " << scan;
    }
    EXPECT_EQ(Bits("Lamps", 32), r.lamps) << "scan " << scan;
    for (uint32_t i = 32; i < 40; ++i) EXPECT_EQ(h_.Element("Lamps", i), 1) << "element " << i << " scan " << scan;
  }
}

// A rung that is true on the first scan after start keeps the retained CV and outputs that step; a DINT
// OUT takes the step's bits under the step's mask and keeps the others.
TEST_F(SeqTest, RungTrueAtOnceKeepsTheRetainedStep) {
  h_.SetElement("PosWord", kCv, 3);
  h_.SetDInt("StepWord", 1);
  ASSERT_EQ(h_.Scan(10), 0u);
  EXPECT_EQ(h_.Element("PosWord", kCv), 3);
  EXPECT_EQ(static_cast<uint32_t>(h_.DInt("OutWord")), 0xFFFFFF78u) << "0x12345678 with bits 8-31 from -1";
  EXPECT_EQ(h_.DInt("DoneWord"), 0);
  h_.SetDInt("StepWord", 0);
  h_.Scan(10);
  h_.SetDInt("StepWord", 1);
  h_.Scan(10);
  EXPECT_EQ(h_.Element("PosWord", kCv), 4);
  EXPECT_EQ(h_.DInt("OutWord"), 16);
  EXPECT_EQ(h_.DInt("DoneWord"), 1);
}

// A restart request on the first scan: step 0, and R is cleared.
TEST_F(SeqTest, RestartRequestOnTheFirstScanStartsAtStepZero) {
  h_.SetElement("PosWord", kCv, 3);
  h_.SetElement("PosWord", kR, 1);
  h_.SetDInt("StepWord", 1);
  h_.Scan(10);
  EXPECT_EQ(h_.Element("PosWord", kCv), 0);
  EXPECT_EQ(h_.Element("PosWord", kR), 0);
  EXPECT_EQ(h_.DInt("OutWord"), 1);
  // R set later restarts at step 1 on the next edge.
  h_.SetDInt("StepWord", 0);
  h_.Scan(10);
  h_.SetDInt("StepWord", 1);
  h_.Scan(10);
  EXPECT_EQ(h_.Element("PosWord", kCv), 1);
  h_.SetDInt("StepWord", 0);
  h_.Scan(10);
  h_.SetElement("PosWord", kR, 1);
  h_.SetDInt("StepWord", 1);
  h_.Scan(10);
  EXPECT_EQ(h_.Element("PosWord", kCv), 1);
  EXPECT_EQ(h_.Element("PosWord", kR), 0);
}

// SQI compares the inputs with the step under the step's mask; positions outside the table are no
// match; without power it writes nothing.
TEST_F(SeqTest, InputComparesTheCurrentStepUnderItsMask) {
  struct Row {
    int32_t cv;
    uint32_t inputs;
    int32_t match;
  };
  const Row rows[] = {
      {1, 0x02, 1},  // mask 2, Seq 6: bit 1 alone decides
      {1, 0xFE, 1},
      {1, 0xFD, 0},
      {0, 0x01, 1},  // mask -1, Seq 1
      {0, 0x03, 0},
      {3, 0xFF, 0},  // mask 0xFFFFFF00: inputs bits 0-7 are masked out, Seq bits 8-31 are not
      {3, 0x00, 0},
      {5, 0x00, 0},  // outside the table
      {-1, 0x00, 0},
  };
  h_.SetDInt("Check", 1);
  for (const Row& r : rows) {
    h_.SetElement("PosIn", kCv, r.cv);
    SetBits("Inputs", 8, r.inputs);
    h_.Scan(10);
    EXPECT_EQ(h_.DInt("Match"), r.match) << "CV " << r.cv << " inputs " << r.inputs;
    EXPECT_EQ(h_.Element("PosIn", kUp), r.match) << "CV " << r.cv << " inputs " << r.inputs;
    EXPECT_EQ(h_.Element("PosIn", kCv), r.cv) << "SQI does not step";
  }
  h_.SetDInt("Check", 0);
  h_.SetElement("PosIn", kCv, 0);
  SetBits("Inputs", 8, 1);
  h_.Scan(10);
  EXPECT_EQ(h_.DInt("Match"), 0);
  EXPECT_EQ(h_.Element("PosIn", kUp), 0) << "unchanged from the last powered scan";
}

// SQL loads the input word into the current step; true at once after start it loads the retained step.
TEST_F(SeqTest, LoadStoresTheInputsIntoEachStep) {
  EXPECT_EQ(h_.Element("PosLoad", kPv), 2);
  const uint32_t inputs[] = {0x81, 0x02, 0xFF, 0x10};
  const int32_t steps[] = {0, 1, 2, 1};
  const int32_t loaded[] = {0, 0, 1, 0};
  for (size_t i = 0; i < 4; ++i) {
    SetBits("Inputs", 8, inputs[i]);
    h_.SetDInt("Load", 1);
    h_.Scan(10);
    EXPECT_EQ(h_.Element("PosLoad", kCv), steps[i]) << i;
    EXPECT_EQ(h_.Element("Table", static_cast<uint32_t>(steps[i])), static_cast<int32_t>(inputs[i])) << i;
    EXPECT_EQ(h_.DInt("Loaded"), loaded[i]) << i;
    h_.SetDInt("Load", 0);
    h_.Scan(10);
  }
  EXPECT_EQ(h_.Element("Table", 0), 0x81);
  EXPECT_EQ(h_.Element("Table", 2), 0xFF);
}

// Calls bound by the host directly: a blank MASK drives (SQO) and compares (SQI) every bit, and Replace
// binds the new block (PV from its SEQ).
TEST_F(SeqTest, BlankMaskAndReplace) {
  cfbtest::Host host;
  auto word = [&](const char* name) { return reinterpret_cast<control::CodeWord>(h_.Find(name)); };
  control::CfbCall* sqo = host.Load("SEQ", 2, 1, {}, 11);
  control::CfbCall* sqi = host.Load("SEQ", 2, 0, {}, 12);
  ASSERT_TRUE(sqo != nullptr && sqi != nullptr) << host.LogText();
  const control::CodeWord sqoOperands[] = {word("PosWord"), word("Seq"), 0, word("OutWord")};
  const control::CodeWord sqiOperands[] = {word("PosIn"), word("Inputs"), 0, word("Seq")};
  ASSERT_TRUE(sqo->BindParameters(4, sqoOperands));
  ASSERT_TRUE(sqi->BindParameters(4, sqiOperands));
  ASSERT_EQ(sqo->SetPhase(1), 0);
  ASSERT_EQ(sqi->SetPhase(1), 0);
  h_.SetElement("PosWord", kCv, 1);
  EXPECT_EQ(sqo->Execute(1), 0);
  EXPECT_EQ(h_.DInt("OutWord"), 6) << "every bit from step 1";
  h_.SetElement("PosIn", kCv, 1);
  SetBits("Inputs", 8, 0x06);
  EXPECT_EQ(sqi->Execute(1), 1);
  SetBits("Inputs", 8, 0x02);
  EXPECT_EQ(sqi->Execute(1), 0) << "bit 2 is compared as well";

  // The replacing call (same unit, replace flag set) uses Table (3 elements): PV follows it.
  control::CfbCall* next = host.Load("SEQ", 2, 1, {}, 11, 1);
  ASSERT_NE(next, nullptr);
  const control::CodeWord nextOperands[] = {word("PosWord"), word("Table"), 0, word("OutWord")};
  ASSERT_TRUE(next->BindParameters(4, nextOperands));
  EXPECT_EQ(h_.Element("PosWord", kPv), 4);
  ASSERT_EQ(next->CopyResults(*sqo), 0);
  EXPECT_EQ(h_.Element("PosWord", kPv), 2);
  // The work flags came over: no edge (the old call ran with power), so the step stays.
  EXPECT_EQ(next->Execute(1), 0);
  EXPECT_EQ(h_.Element("PosWord", kCv), 1);
}

// isValid: the first error ends the check, with its text.
TEST(SeqValidation, OperandTypesAndTexts) {
  cfbtest::DirectLibrary seq("SEQ_VEZEV");
  ASSERT_TRUE(seq.loaded()) << seq.error();
  auto isValid = seq.Ordinal<CfbIsValidFn>(CFB_ORDINAL_IS_VALID);
  auto errorString = seq.Ordinal<CfbGetErrorStringFn>(CFB_ORDINAL_GET_ERROR_STRING);
  ASSERT_TRUE(isValid && errorString);
  constexpr uint32_t C = CFB_TYPE_COUNTER, B = CFB_TYPE_BOOL_ARRAY, D = CFB_TYPE_DINT, A = CFB_TYPE_DINT_ARRAY,
                     N = CFB_TYPE_NONE, R = CFB_TYPE_LREAL;
  struct Case {
    int32_t index;
    std::vector<std::pair<uint32_t, uint32_t>> params;  // type, count
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {1, {{C, 7}, {A, 5}, {N, 0}, {B, 40}}, 0, ""},
      {1, {{C, 7}, {A, 5}, {A, 5}, {D, 1}}, 0, ""},
      {1, {{C, 7}, {A, 5}, {D, 1}, {D, 1}}, 0, ""},
      {1, {{D, 1}, {A, 5}, {N, 0}, {B, 40}}, 600, "Control variable should be a COUNTER"},
      {1, {{C, 7}, {B, 5}, {N, 0}, {B, 40}}, 605, "SEQ should be an DINT array"},
      {1, {{C, 7}, {A, 5}, {A, 4}, {B, 40}}, 604, "MASK should be the same size as SEQ, if MASK is an array"},
      {1, {{C, 7}, {A, 5}, {R, 1}, {B, 40}}, 603, "MASK should be a DINT, DINT array, or blank"},
      {1, {{C, 7}, {A, 5}, {N, 0}, {A, 4}}, 602, "OUT should be a BOOL array or a DINT"},
      {0, {{C, 7}, {B, 8}, {N, 0}, {A, 5}}, 0, ""},
      {0, {{C, 7}, {D, 1}, {A, 5}, {A, 5}}, 0, ""},
      {0, {{C, 7}, {R, 1}, {N, 0}, {A, 5}}, 601, "IN should be a BOOL array or a DINT"},
      {0, {{C, 7}, {B, 8}, {N, 0}, {D, 1}}, 605, "SEQ should be an DINT array"},
      {0, {{C, 7}, {B, 8}, {A, 6}, {A, 5}}, 604, "MASK should be the same size as SEQ, if MASK is an array"},
      {2, {{C, 7}, {B, 8}, {A, 3}}, 0, ""},
      {2, {{C, 7}, {A, 8}, {A, 3}}, 601, "IN should be a BOOL array or a DINT"},
      {2, {{C, 7}, {D, 1}, {B, 3}}, 605, "SEQ should be an DINT array"},
  };
  for (const Case& c : cases) {
    std::vector<CfbParamDescriptor> descriptors;
    for (const auto& [type, count] : c.params) descriptors.push_back({CFB_PARAM_DESCRIPTOR_SIZE, type, 0, count});
    std::vector<RtVariable*> handles(descriptors.size(), nullptr);
    CfbValidationBlock block{CFB_VALIDATION_BLOCK_SIZE, descriptors.data(), handles.data(), nullptr};
    const std::string where = "instruction " + std::to_string(c.index) + " expecting " + std::to_string(c.code);
    EXPECT_EQ(isValid(c.index, &block), c.code) << where;
    if (c.code == 0) continue;
    char16_t text[128] = {};
    ASSERT_EQ(errorString(c.index, c.code, text, 128), 0) << where;
    EXPECT_EQ(std::u16string(text), std::u16string(std::u16string_view(platform::u16(c.text)))) << where;
  }
}

}  // namespace
