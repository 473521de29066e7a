// Fuzz target of copy programs. The first byte chooses what the rest is:
//  - even: the bytes of a driver's input image, which a program of every input operation in every
//    byte layout reads into variables of every type (and a program of every output operation writes
//    over again), and that must read them into the same values with one dispatch per operation;
//  - odd: a sequence of builder calls with arbitrary counts, word indexes, masks, layouts and
//    operations, each on variables of every type, compiled and run three times (the last with one
//    dispatch per operation). Whatever the builder accepts must stay inside the image and inside the
//    variables.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "control/copy/copy_program.h"
#include "control/copy/tests/copy_workload.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/variable.h"

namespace {

using namespace control;

constexpr int32_t kPool = 2;
// Items start in the first kWindow bytes; the largest form (a String field of 65535 characters) fits
// behind any of them.
constexpr size_t kWindow = 4096;
constexpr size_t kImageSize = kWindow + 65536 + 64;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool more() const { return pos < size; }
  uint8_t u8() { return pos < size ? data[pos++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
};

void InputImage(const uint8_t* data, size_t size) {
  copytest::Workload inputs(copytest::Direction::kIn, 2);
  copytest::Workload outputs(copytest::Direction::kOut, 2);
  if (!inputs.ok() || !outputs.ok()) __builtin_trap();
  inputs.Fill(data, size);
  inputs.Run();
  inputs.Run();
  outputs.Run();
  // One dispatch per operation reads the same bytes into the same values.
  copytest::Workload stepwise(copytest::Direction::kIn, 2);
  if (!stepwise.ok()) __builtin_trap();
  stepwise.Fill(data, size);
  stepwise.RunStepwise();
  stepwise.RunStepwise();
  if (stepwise.State() != inputs.State()) __builtin_trap();
}

void BuilderCalls(Reader& in) {
  std::vector<std::unique_ptr<Variable>> owner;
  auto keep = [&](Variable* v) {
    owner.emplace_back(v);
    return v;
  };
  Variable* variables[] = {
      keep(new (kPool) BoolVariable(1, 0)),
      keep(new (kPool) DIntVariable()),
      keep(new (kPool) DRealVariable()),
      keep(new (kPool) BoolArray(17, kPool)),
      keep(new (kPool) DIntArray2D(3, 4, kPool)),
      keep(new (kPool) DRealArray(5, kPool)),
      keep(new (kPool) TimerVariable()),
      keep(new (kPool) CounterVariable()),
      keep(new (kPool) DateTimeVariable()),
      keep(new (kPool) TimeVariable()),
      keep(new (kPool) SfcStepVariable()),
      keep(new (kPool) StringVariable(kPool)),
      keep(new (kPool) StructureVariable()),
      keep(new (kPool) BoolArray(0, kPool)),
  };
  constexpr size_t kVariables = sizeof variables / sizeof variables[0];
  std::vector<uint8_t> image(kImageSize);
  std::unique_ptr<CopyProgram> program(CopyProgram::Create());
  CopyBuilder& b = *program;
  for (int calls = 0; calls < 256 && in.more(); ++calls) {
    const uint8_t op = in.u8();
    Variable* v = variables[in.u8() % kVariables];
    Variable* w = variables[in.u8() % kVariables];
    void* address = image.data() + in.u16() % kWindow;
    const uint32_t x = in.u32();
    const uint32_t y = in.u32();
    switch (op % 40) {
      case 0: b.AddCompositeIn(address, static_cast<uint16_t>(x), static_cast<uint16_t>(y), v); break;
      case 1: b.AddCompositeOut(v, address, static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<int>(y >> 16)); break;
      case 2: b.AddDIntToArrayWord(v, w, x, 0, 0); break;
      case 3: b.Reserved4(x, v); break;
      case 4: b.AddByteConstantOut(x, address); break;
      case 5: b.AddWordConstantOut(x, address); break;
      case 6: b.AddDRealChangedOut(v, address); break;
      case 7: b.AddDRealDoubleOut(v, address); break;
      case 8: b.AddDRealFloatOut(v, address); break;
      case 9: b.AddDoubleIn(address, v); break;
      case 10: b.AddFloatIn(address, v); break;
      case 11: b.AddDIntDWordOut(v, address); break;
      case 12: b.AddDIntChangedOut(v, address); break;
      case 13: b.AddDIntDWordOutAlt(v, address); break;
      case 14: b.AddDIntWordOut(v, address); break;
      case 15: b.AddDIntIntOut(v, address); break;
      case 16: b.Reserved17(x, y); break;
      case 17: b.AddDIntByteOut(v, address); break;
      case 18: b.AddDWordInEx(address, v, static_cast<uint8_t>(x)); break;
      case 19: b.AddDWordIn(address, v); break;
      case 20: b.AddDWordInAlt(address, v); break;
      case 21: b.AddWordInEx(address, v, static_cast<uint8_t>(x), static_cast<uint8_t>(y)); break;
      case 22: b.AddWordIn(address, v); break;
      case 23: b.AddIntIn(address, v); break;
      case 24: b.Reserved25(x, y); break;
      case 25: b.AddByteIn(address, v); break;
      case 26: b.AddBitOutDWord(v, address, x); break;
      case 27: b.AddBitOutWord(v, address, x); break;
      case 28: b.AddBitForceIn(address, v, x, y); break;
      case 29: b.AddBitForceOut(v, address, x, y); break;
      case 30: b.AddBitOutByte(v, address, x); break;
      case 31: b.AddBitInDWord(address, v, x); break;
      case 32: b.AddBitInWord(address, v, x); break;
      case 33: b.AddBitInByte(address, v, x); break;
      case 34: b.Reserved37(); break;
      default: b.SetByteLayout(x % 6); break;
    }
  }
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + 7);
  if (b.Compile() == 1) {
    b.Execute();
    b.Execute();
    program->ExecuteStepwise();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    InputImage(data + 1, size - 1);
  } else {
    Reader in{data + 1, size - 1};
    BuilderCalls(in);
  }
  return 0;
}
