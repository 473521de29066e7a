// The move, negate and conversion instructions.
//
// Ladder moves and conversions, [op, source, destination] (3 words):
//   65 DInt, 66 DReal, 67/68/69 whole Bool, DInt and DReal arrays, 252 whole-variable assignment
//   (the destination's AssignFrom: Bool to Bool, Timer, Counter, DateTime, Time, step, structure);
//   90 DInt to DReal, 91 DReal to DInt truncated, 92 as 91 and then #OverFlow cleared; 250 and 251 as 90
//   and 91 whatever the power flag; 98 integer to packed BCD, 99 packed BCD to integer (minor fault 12 on
//   a value or digit that has no BCD form).
// Instruction-list loads and stores, [op, operand 1, operand 2, unused] (4 words):
//   forward 137/140 Bool, 138 DInt, 139 DReal, 233 Bool inverted, 234 DInt and 235 DReal negated:
//   operand 2 := operand 1, then the power flag is 1;
//   backward 142 Bool, 143 DInt, 144 DReal, 145 Bool inverted (power flag unchanged), 237 DInt and 238
//   DReal negated (power flag 1): operand 1 := operand 2.
//
// Every store goes through the destination's own store operation: a forced Bool keeps its value, a DInt
// or DReal is marked changed when the value differs. A double that is NaN or out of the DInt range
// converts to a defined DInt (DoubleToDInt: NaN 0, otherwise the nearest DInt); the DInt negation of
// -2147483648 wraps to itself. The array moves copy min(source count, destination count) elements, so a
// destination shorter than its source is never written past its end.
#include <algorithm>
#include <cstdint>

#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/interpreter/safe_math.h"
#include "control/variables/array_variables.h"
#include "control/variables/variable.h"

namespace control {
namespace {

inline Variable* VariableOperand(CodeWord word) { return reinterpret_cast<Variable*>(word); }
inline BoolVariable* BoolOperand(CodeWord word) { return reinterpret_cast<BoolVariable*>(word); }
inline DIntVariable* DIntOperand(CodeWord word) { return reinterpret_cast<DIntVariable*>(word); }
inline DRealVariable* DRealOperand(CodeWord word) { return reinterpret_cast<DRealVariable*>(word); }
// The value word of a Bool or DInt cell.
inline uint32_t ValueWord(CodeWord word) {
  return static_cast<uint32_t>(DIntVariable::GetRaw(reinterpret_cast<const Variable*>(word)));
}

// ---- Ladder moves and conversions: [op, source, destination] ----

FamilyStep MoveDInt(FamilyFrame& f) {
  if (f.power != 0) DIntOperand(f.ip[2])->CopyFrom(*DIntOperand(f.ip[1]));
  f.ip += 3;
  return FamilyStep::kNext;
}

FamilyStep MoveDReal(FamilyFrame& f) {
  if (f.power != 0) DRealOperand(f.ip[2])->CopyFrom(*DRealOperand(f.ip[1]));
  f.ip += 3;
  return FamilyStep::kNext;
}

template <class Array>
FamilyStep MoveArray(FamilyFrame& f) {
  if (f.power != 0) {
    const auto* source = static_cast<const Array*>(VariableOperand(f.ip[1]));
    auto* destination = static_cast<Array*>(VariableOperand(f.ip[2]));
    const auto* from = source->Cells();
    auto* to = destination->Cells();
    if (from != nullptr && to != nullptr) {
      const uint32_t n = std::min(source->GetElementCount(), destination->GetElementCount());
      for (uint32_t i = 0; i < n; ++i) to[i].CopyFrom(from[i]);
    }
  }
  f.ip += 3;
  return FamilyStep::kNext;
}

FamilyStep Assign(FamilyFrame& f) {
  if (f.power != 0) VariableOperand(f.ip[2])->AssignFrom(*VariableOperand(f.ip[1]));
  f.ip += 3;
  return FamilyStep::kNext;
}

template <bool kGated>
FamilyStep DIntToDReal(FamilyFrame& f) {
  if (!kGated || f.power != 0) {
    DRealOperand(f.ip[2])->SetValue(static_cast<double>(DIntOperand(f.ip[1])->GetValue()));
  }
  f.ip += 3;
  return FamilyStep::kNext;
}

template <bool kGated, bool kClearOverflow>
FamilyStep DRealToDInt(FamilyFrame& f) {
  if (!kGated || f.power != 0) {
    DIntOperand(f.ip[2])->SetValue(DoubleToDInt(DRealOperand(f.ip[1])->GetValue()));
    if (kClearOverflow) ClearOverflow(f);
  }
  f.ip += 3;
  return FamilyStep::kNext;
}

// 98: the 8 decimal digits of the source, least significant in bits 0 to 3.
FamilyStep ToBcd(FamilyFrame& f) {
  if (f.power != 0) {
    uint32_t v = static_cast<uint32_t>(DIntOperand(f.ip[1])->GetValue());
    if (v > 99999999u) {
      f.faultCode = LogicFault::kBcd;
      return FamilyStep::kFault;
    }
    uint32_t bcd = 0;
    for (uint32_t shift = 0; v != 0; shift += 4, v /= 10) bcd |= (v % 10) << shift;
    DIntOperand(f.ip[2])->SetValue(static_cast<int32_t>(bcd));
    ClearOverflow(f);
  }
  f.ip += 3;
  return FamilyStep::kNext;
}

// 99: the 8 nibbles from the most significant; a nibble above 9 is the fault.
FamilyStep FromBcd(FamilyFrame& f) {
  if (f.power != 0) {
    const uint32_t bcd = static_cast<uint32_t>(DIntOperand(f.ip[1])->GetValue());
    uint32_t v = 0;
    for (int shift = 28; shift >= 0; shift -= 4) {
      const uint32_t digit = (bcd >> shift) & 0xF;
      if (digit > 9) {
        f.faultCode = LogicFault::kBcd;
        return FamilyStep::kFault;
      }
      v = v * 10 + digit;
    }
    DIntOperand(f.ip[2])->SetValue(static_cast<int32_t>(v));
    ClearOverflow(f);
  }
  f.ip += 3;
  return FamilyStep::kNext;
}

// ---- Instruction-list loads and stores: [op, operand 1, operand 2, unused] ----
// kForward: operand 1 is the source; else operand 2. kPowerOne: the power flag becomes 1.

template <bool kForward>
inline CodeWord From(const FamilyFrame& f) {
  return kForward ? f.ip[1] : f.ip[2];
}
template <bool kForward>
inline CodeWord To(const FamilyFrame& f) {
  return kForward ? f.ip[2] : f.ip[1];
}

template <bool kForward, bool kPowerOne>
FamilyStep LoadBool(FamilyFrame& f) {
  if (f.power != 0) {
    BoolOperand(To<kForward>(f))->CopyFrom(*BoolOperand(From<kForward>(f)));
    if (kPowerOne) f.power = 1;
  }
  f.ip += 4;
  return FamilyStep::kNext;
}

template <bool kForward, bool kPowerOne>
FamilyStep LoadBoolInverted(FamilyFrame& f) {
  if (f.power != 0) {
    BoolOperand(To<kForward>(f))->SetValue(ValueWord(From<kForward>(f)) == 0 ? 1u : 0u);
    if (kPowerOne) f.power = 1;
  }
  f.ip += 4;
  return FamilyStep::kNext;
}

template <bool kForward, bool kPowerOne>
FamilyStep LoadDInt(FamilyFrame& f) {
  if (f.power != 0) {
    DIntOperand(To<kForward>(f))->CopyFrom(*DIntOperand(From<kForward>(f)));
    if (kPowerOne) f.power = 1;
  }
  f.ip += 4;
  return FamilyStep::kNext;
}

template <bool kForward, bool kPowerOne>
FamilyStep LoadDReal(FamilyFrame& f) {
  if (f.power != 0) {
    DRealOperand(To<kForward>(f))->CopyFrom(*DRealOperand(From<kForward>(f)));
    if (kPowerOne) f.power = 1;
  }
  f.ip += 4;
  return FamilyStep::kNext;
}

template <bool kForward>
FamilyStep NegateDInt(FamilyFrame& f) {
  if (f.power != 0) {
    DIntOperand(To<kForward>(f))->SetValue(WrappingNegate(DIntOperand(From<kForward>(f))->GetValue()));
    f.power = 1;
  }
  f.ip += 4;
  return FamilyStep::kNext;
}

template <bool kForward>
FamilyStep NegateDReal(FamilyFrame& f) {
  if (f.power != 0) {
    DRealOperand(To<kForward>(f))->SetValue(DRealOperand(From<kForward>(f))->GetValue() * -1.0);
    f.power = 1;
  }
  f.ip += 4;
  return FamilyStep::kNext;
}

}  // namespace

void RegisterMovesFamily(FamilyTable& table) {
  table[op::kMoveDInt] = MoveDInt;
  table[op::kMoveDReal] = MoveDReal;
  table[op::kMoveBoolArray] = MoveArray<BoolArray>;
  table[op::kMoveDIntArray] = MoveArray<DIntArray>;
  table[op::kMoveDRealArray] = MoveArray<DRealArray>;
  table[op::kAssign] = Assign;
  table[op::kDIntToDReal] = DIntToDReal<true>;
  table[op::kDRealToDInt] = DRealToDInt<true, false>;
  table[op::kMoveDRealToDInt] = DRealToDInt<true, true>;
  table[250] = DIntToDReal<false>;
  table[251] = DRealToDInt<false, false>;
  table[op::kToBcd] = ToBcd;
  table[op::kFromBcd] = FromBcd;

  table[137] = LoadBool<true, true>;
  table[140] = LoadBool<true, true>;
  table[138] = LoadDInt<true, true>;
  table[139] = LoadDReal<true, true>;
  table[233] = LoadBoolInverted<true, true>;
  table[234] = NegateDInt<true>;
  table[235] = NegateDReal<true>;
  table[142] = LoadBool<false, false>;
  table[143] = LoadDInt<false, false>;
  table[144] = LoadDReal<false, false>;
  table[145] = LoadBoolInverted<false, false>;
  table[237] = NegateDInt<false>;
  table[238] = NegateDReal<false>;
}

}  // namespace control
