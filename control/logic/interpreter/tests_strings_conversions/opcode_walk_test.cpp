// Every opcode that compiled code can hold runs: it is executed by the interpreter's frame itself, or a
// family has registered an instruction for it, or it is one of the opcodes that have no instruction,
// which raise the invalid-instruction fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter_fixture.h"

namespace control::testing {
namespace opcode_walk_test {

struct Range {
  uint32_t first;
  uint32_t last;
};

// The opcodes the frame executes itself: flow, contacts, coils, branches and the ladder comparisons,
// the handler return and power restore, the fused branch contacts and coils, return and call, the body
// edges and the user function-block call.
const std::vector<Range> kFrame = {{0, 30}, {93, 94}, {111, 126}, {134, 134}, {136, 136}, {256, 257}, {259, 259}};

bool In(const std::vector<Range>& ranges, uint32_t op) {
  return std::any_of(ranges.begin(), ranges.end(), [op](const Range& r) { return op >= r.first && op <= r.last; });
}

class OpcodeWalkTest : public InterpreterFixture {
 protected:
  // Runs [rung start] op 0 0 0 0 0 [end] and answers #FaultCode.
  int32_t RunAlone(uint32_t op) {
    CodeAssembler a;
    a.RungStart(1);
    a.Emit(op, {0, 0, 0, 0, 0});
    a.End();
    SysDInt(SystemRow::kFaultCode).SetValue(0);
    Run(a);
    return FaultCode();
  }
};

TEST_F(OpcodeWalkTest, EveryOpcodeOfCompiledCodeRuns) {
  std::vector<uint32_t> missing;
  std::vector<uint32_t> shadowed;
  std::vector<uint32_t> withoutInstruction;
  for (uint32_t op = 0; op <= kHighestOpcode; ++op) {
    if (CodeLength(op) == 0) continue;  // never in compiled code
    const bool frame = In(kFrame, op);
    const bool family = GetFamilyInstruction(op) != nullptr;
    if (frame && family) shadowed.push_back(op);  // the frame never reaches a family entry
    if (frame || family) continue;
    if (IsUnassignedOpcode(op)) {
      withoutInstruction.push_back(op);
      continue;
    }
    missing.push_back(op);
  }
  EXPECT_TRUE(missing.empty()) << "opcodes of compiled code that nothing executes: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(shadowed.empty()) << "family entries the frame hides: " << ::testing::PrintToString(shadowed);
  // The opcodes without an instruction are few, and each raises the invalid-instruction fault.
  EXPECT_EQ(withoutInstruction,
            (std::vector<uint32_t>{165, 168, 171, 174, 239, 278, 279, 296, 297, 298}));
  for (uint32_t op : withoutInstruction) {
    EXPECT_EQ(RunAlone(op), LogicFault::kInvalidInstruction) << op;
  }
}

}  // namespace opcode_walk_test
}  // namespace control::testing
