// The logic and comparison instructions: two-input Boolean operators, the in-place inversion, the
// comparisons into a Bool and the conditional jumps on the value of a variable.
//
// Layouts: [op, a, b, result] (four words, the inversion reads word 1 only) and [op, condition, label
// slot] for the jumps. Bool and DInt operands are read as their 32-bit value word, DReal operands as
// their double; every result is 0 or 1, stored through BoolVariable::SetValue (a forced result keeps
// its value). With the power flag 0 nothing is read or written. None of them changes the power flag.
#include <cstdint>

#include "control/logic/interpreter/instruction_families.h"
#include "control/variables/variable.h"

namespace control {

namespace {

constexpr uint32_t kOperatorWords = 4;
constexpr uint32_t kJumpWords = 3;

inline int32_t WordOf(CodeWord operand) { return DIntVariable::GetRaw(reinterpret_cast<const Variable*>(operand)); }
inline uint32_t TruthOf(CodeWord operand) { return WordOf(operand) != 0 ? 1u : 0u; }
inline double RealOf(CodeWord operand) { return reinterpret_cast<const DRealVariable*>(operand)->GetValue(); }
inline void Store(CodeWord operand, bool value) {
  reinterpret_cast<BoolVariable*>(operand)->SetValue(value ? 1u : 0u);
}

// The instructions that read two operands and store a Bool: Compute(ip) gives the result.
template <bool (*Compute)(const CodeWord* ip)>
FamilyStep Binary(FamilyFrame& frame) {
  const CodeWord* ip = frame.ip;
  if (frame.power != 0) Store(ip[3], Compute(ip));
  frame.ip = ip + kOperatorWords;
  return FamilyStep::kNext;
}

// Boolean operators: both operands turned into 0 or 1 first.
bool And(const CodeWord* ip) { return (TruthOf(ip[1]) & TruthOf(ip[2])) != 0; }
bool AndNot(const CodeWord* ip) { return TruthOf(ip[1]) == 1 && TruthOf(ip[2]) == 0; }
bool Or(const CodeWord* ip) { return (TruthOf(ip[1]) | TruthOf(ip[2])) != 0; }
bool OrNot(const CodeWord* ip) { return TruthOf(ip[1]) == 1 || TruthOf(ip[2]) == 0; }
bool Xor(const CodeWord* ip) { return TruthOf(ip[1]) != TruthOf(ip[2]); }
bool XorNot(const CodeWord* ip) { return TruthOf(ip[1]) == TruthOf(ip[2]); }

// Comparisons. The DReal orderings are the negation of the opposite comparison, so a NaN on either
// side makes all four true; equality is then false and inequality true.
bool EqBool(const CodeWord* ip) { return TruthOf(ip[1]) == TruthOf(ip[2]); }
bool EqDInt(const CodeWord* ip) { return WordOf(ip[1]) == WordOf(ip[2]); }
bool EqReal(const CodeWord* ip) { return RealOf(ip[1]) == RealOf(ip[2]); }
bool NeBool(const CodeWord* ip) { return TruthOf(ip[1]) != TruthOf(ip[2]); }
bool NeDInt(const CodeWord* ip) { return WordOf(ip[1]) != WordOf(ip[2]); }
bool NeReal(const CodeWord* ip) { return !(RealOf(ip[1]) == RealOf(ip[2])); }
bool GtDInt(const CodeWord* ip) { return WordOf(ip[1]) > WordOf(ip[2]); }
bool GtReal(const CodeWord* ip) { return !(RealOf(ip[1]) <= RealOf(ip[2])); }
bool GeDInt(const CodeWord* ip) { return WordOf(ip[1]) >= WordOf(ip[2]); }
bool GeReal(const CodeWord* ip) { return !(RealOf(ip[1]) < RealOf(ip[2])); }
bool LtDInt(const CodeWord* ip) { return WordOf(ip[1]) < WordOf(ip[2]); }
bool LtReal(const CodeWord* ip) { return !(RealOf(ip[1]) >= RealOf(ip[2])); }
bool LeDInt(const CodeWord* ip) { return WordOf(ip[1]) <= WordOf(ip[2]); }
bool LeReal(const CodeWord* ip) { return !(RealOf(ip[1]) > RealOf(ip[2])); }

// 158: operand 1 := 1 when it is 0, else 0.
FamilyStep NotInPlace(FamilyFrame& frame) {
  const CodeWord* ip = frame.ip;
  if (frame.power != 0) Store(ip[1], WordOf(ip[1]) == 0);
  frame.ip = ip + kOperatorWords;
  return FamilyStep::kNext;
}

// A word that holds no instruction: a taken jump through an unresolved label continues here, so that the
// frame makes the watchdog test of the taken jump first and then raises the invalid-instruction fault
// exactly as for its own jump through a label.
constexpr CodeWord kNoInstruction[1] = {kHighestInstructionOpcode + 1};

// 179 (jump when the value word is nonzero) and 180 (when it is zero): [op, condition, label slot]. A
// taken jump continues at the slot's address plus the two words of a label's rung start.
template <bool kWhenNonzero>
FamilyStep JumpOn(FamilyFrame& frame) {
  const CodeWord* ip = frame.ip;
  if (frame.power == 0 || (WordOf(ip[1]) != 0) != kWhenNonzero) {
    frame.ip = ip + kJumpWords;
    return FamilyStep::kNext;
  }
  const CodeWord slot = *reinterpret_cast<const CodeWord*>(ip[2]);
  frame.ip = slot != 0 ? reinterpret_cast<const CodeWord*>(slot) + kBlockHeaderWords : kNoInstruction;
  return FamilyStep::kJump;
}

}  // namespace

void RegisterComparisonFamily(FamilyTable& table) {
  // Each Boolean operator has a second opcode, emitted when operand 2 is a DInt; both read value words.
  table[146] = table[147] = &Binary<And>;
  table[148] = table[149] = &Binary<AndNot>;
  table[150] = table[151] = &Binary<Or>;
  table[152] = table[153] = &Binary<OrNot>;
  table[154] = table[155] = &Binary<Xor>;
  table[156] = table[157] = &Binary<XorNot>;
  table[158] = &NotInPlace;
  table[159] = &Binary<EqBool>;
  table[160] = &Binary<EqDInt>;
  table[161] = &Binary<EqReal>;
  table[162] = &Binary<NeBool>;
  table[163] = &Binary<NeDInt>;
  table[164] = &Binary<NeReal>;
  // 165, 168, 171 and 174 (Bool orderings) have no instruction.
  table[166] = &Binary<GtDInt>;
  table[167] = &Binary<GtReal>;
  table[169] = &Binary<GeDInt>;
  table[170] = &Binary<GeReal>;
  table[172] = &Binary<LtDInt>;
  table[173] = &Binary<LtReal>;
  table[175] = &Binary<LeDInt>;
  table[176] = &Binary<LeReal>;
  table[179] = &JumpOn<true>;
  table[180] = &JumpOn<false>;
}

}  // namespace control
