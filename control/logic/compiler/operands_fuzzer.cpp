// Fuzz target of the operand reader and the code generator: a sequence of instruction records (u16 file
// opcode, u16 operand count, operand records) compiled into one rung block as the rung builder does, then
// listed. Every record is read from untrusted run-file bytes.
#include <cstddef>
#include <cstdint>

#include "control/logic/compiler/compiler_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace control;
  testing::TestProgram program;
  testing::AddSampleVariables(program);
  testing::FakeCall call(9, {true, false, true, false, true});
  std::unique_ptr<CodeBlock> block = program.NewRung();
  if (!block || block->Code() == nullptr) return 0;

  MemStreamBuf buffer(data, size);
  ipstream stream(&buffer);
  for (int instruction = 0; instruction < 256 && stream.good() && stream.Remaining() >= 4; ++instruction) {
    uint32_t opcode = stream.ReadU16();
    uint16_t count = stream.ReadU16();
    if (count > kMaxOperands) break;
    ResetTemporaries();
    CodeWord operands[kMaxOperands] = {};
    uint32_t position = 0;
    CallTarget* target = opcode == op::kCfbCall || opcode == op::kBodyCfbCall ? &call : nullptr;
    if (!ReadOperands(block.get(), stream, opcode, target, operands, &count, &position)) break;
    uint32_t words = InstructionLength(opcode);
    if (words == 0 || !block->InsertWords(position, words)) break;
    block->Generate(position, opcode, count, operands, static_cast<uint16_t>(instruction), target, nullptr);
    if (CompilerError().IsSet()) break;
  }
  std::string listing = program.List(*block);
  (void)listing;
  return 0;
}
