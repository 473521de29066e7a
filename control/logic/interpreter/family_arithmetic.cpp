// The arithmetic instructions: sum, difference, product, quotient and remainder of DInt and DReal values,
// and the increment and decrement of a DInt.
//
// [op, a, b, c] for 56..64, [op, v] for 96 and 97. They run only while the power flag is nonzero and
// never change it. A DInt result outside the 32-bit range and a zero divisor are the minor fault 1: the
// result is not written and the frame decides whether the run stops, goes on or enters the ErrorHandler.
// Every successful instruction clears #OverFlow.
//
// Every DInt operation is computed without undefined arithmetic (safe_math.h): the sum, difference and
// product in 64 bits, the quotient with its one overflowing case (-2147483648 / -1, which faults like any
// other result out of range) tested before dividing, the remainder of a divisor -1 taken as 0.
//
// Fault detail (#FaultVarId): a zero divisor names the divisor b, a result out of range names the result
// c; the increment and decrement name no variable.
#include <cstdint>

#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/interpreter/safe_math.h"
#include "control/variables/variable.h"

namespace control {
namespace {

inline DIntVariable* DIntOperand(CodeWord word) { return reinterpret_cast<DIntVariable*>(word); }
inline DRealVariable* DRealOperand(CodeWord word) { return reinterpret_cast<DRealVariable*>(word); }

inline double DRealSum(double a, double b) { return a + b; }
inline double DRealDifference(double a, double b) { return a - b; }
inline double DRealProduct(double a, double b) { return a * b; }

inline FamilyStep Done(FamilyFrame& f, uint32_t words) {
  ClearOverflow(f);
  f.ip += words;
  return FamilyStep::kNext;
}

inline FamilyStep Fault(FamilyFrame& f, const void* detail) {
  f.faultCode = LogicFault::kArithmetic;
  if (detail != nullptr) f.faultDetail = detail;
  return FamilyStep::kFault;
}

// 56, 58, 60: the exact result, checked against the DInt range.
template <bool (*Operation)(int32_t, int32_t, int32_t*)>
FamilyStep DIntBinary(FamilyFrame& f) {
  if (f.power == 0) return Skip(f, 4);
  const int32_t a = DIntOperand(f.ip[1])->GetValue();
  const int32_t b = DIntOperand(f.ip[2])->GetValue();
  int32_t r = 0;
  if (!Operation(a, b, &r)) return Fault(f, DIntOperand(f.ip[3]));
  DIntOperand(f.ip[3])->SetValue(r);
  return Done(f, 4);
}

// 62, 64: the divisor is read first; a zero divisor faults without reading a.
template <DivideStatus (*Operation)(int32_t, int32_t, int32_t*)>
FamilyStep DIntDivide(FamilyFrame& f) {
  if (f.power == 0) return Skip(f, 4);
  const int32_t b = DIntOperand(f.ip[2])->GetValue();
  if (b == 0) return Fault(f, DIntOperand(f.ip[2]));
  const int32_t a = DIntOperand(f.ip[1])->GetValue();
  int32_t r = 0;
  if (Operation(a, b, &r) != DivideStatus::kOk) return Fault(f, DIntOperand(f.ip[3]));
  DIntOperand(f.ip[3])->SetValue(r);
  return Done(f, 4);
}

// 57, 59, 61: infinities and NaN are stored as they come.
template <double (*Operation)(double, double)>
FamilyStep DRealBinary(FamilyFrame& f) {
  if (f.power == 0) return Skip(f, 4);
  const double a = DRealOperand(f.ip[1])->GetValue();
  const double b = DRealOperand(f.ip[2])->GetValue();
  DRealOperand(f.ip[3])->SetValue(Operation(a, b));
  return Done(f, 4);
}

// 63: a divisor that compares equal to 0.0 (also -0.0) faults; a NaN divisor is divided by.
FamilyStep DRealDivide(FamilyFrame& f) {
  if (f.power == 0) return Skip(f, 4);
  const double b = DRealOperand(f.ip[2])->GetValue();
  if (b == 0.0) return Fault(f, DRealOperand(f.ip[2]));
  const double a = DRealOperand(f.ip[1])->GetValue();
  DRealOperand(f.ip[3])->SetValue(a / b);
  return Done(f, 4);
}

// 96, 97.
template <int32_t kDelta>
FamilyStep Step(FamilyFrame& f) {
  if (f.power == 0) return Skip(f, 2);
  DIntVariable* v = DIntOperand(f.ip[1]);
  int32_t r = 0;
  if (!DIntAdd(v->GetValue(), kDelta, &r)) return Fault(f, nullptr);
  v->SetValue(r);
  return Done(f, 2);
}

}  // namespace

void RegisterArithmeticFamily(FamilyTable& table) {
  table[op::kAdd] = DIntBinary<DIntAdd>;
  table[op::kAdd + 1] = DRealBinary<DRealSum>;
  table[op::kSub] = DIntBinary<DIntSubtract>;
  table[op::kSub + 1] = DRealBinary<DRealDifference>;
  table[op::kMul] = DIntBinary<DIntMultiply>;
  table[op::kMul + 1] = DRealBinary<DRealProduct>;
  table[op::kDiv] = DIntDivide<DIntQuotient>;
  table[op::kDiv + 1] = DRealDivide;
  table[op::kMod] = DIntDivide<DIntRemainder>;
  table[op::kIncrement] = Step<1>;
  table[op::kDecrement] = Step<-1>;
}

}  // namespace control
