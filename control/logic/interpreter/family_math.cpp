// The mathematical function instructions: trigonometric, inverse trigonometric and hyperbolic functions,
// square root, logarithms, exponential, two-argument arc tangent, power, absolute value and the
// conversions between degrees and radians, in double precision through the C library.
//
// Every instruction is 4 words, [op, a, b, c], and runs only while the power flag is nonzero (it never
// changes the flag). Pairs of opcodes take a DInt input (odd) or a DReal input (even):
//   one input x = a, result into b (c present, not read):
//     197/198 sin, 199/200 cos, 201/202 tan, 203/204 asin, 205/206 acos, 207/208 atan, 209/210 sinh,
//     211/212 cosh, 213/214 tanh, each of x reduced to fmod(x, 2*pi) (truncated: the remainder keeps the
//     sign of x; an infinite or NaN x reduces to NaN), the inverse and hyperbolic functions included;
//     215/216 sqrt; 217/218 ln and 221/222 log10 (0.0 for x == 0, the logarithm not taken);
//     219/220 exp; 228 fabs (DReal only); 229/230 x * pi / 180; 231/232 x * 180 / pi, where 231 forms
//     the product x * 180 in 32-bit two's complement before converting it;
//   two inputs, result into c: 223/224 atan2(a, b) (a the ordinate, b the abscissa);
//     225 DInt power b^a converted to DInt through DoubleToDInt (truncation, NaN 0, clamped to the DInt
//     range); 226 DReal power b^a;
//   227 DInt absolute value of a into b, with -2147483648 staying -2147483648.
//
// A DReal result is stored through the destination's SetValue and read back: a destination that holds
// an infinity or a NaN is then set to 0.0 (so it is marked changed even where it held 0.0 before). The
// DReal power is the one instruction that faults: a result that is not finite becomes 0.0 and is the
// minor fault 1 naming no variable, which the frame handles (skip, ErrorHandler or stop request). No
// other instruction here reports anything. Nothing allocates; each instruction makes a fixed number of
// library calls and at most two stores.
#include <cmath>
#include <cstdint>

#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/interpreter/safe_math.h"
#include "control/variables/variable.h"

namespace control {
namespace {
namespace math_family {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

inline DRealVariable* DRealOf(CodeWord word) { return reinterpret_cast<DRealVariable*>(word); }

// The input of operand word `word` as a double: the DInt value converted exactly, or the DReal value.
template <bool kDInt>
inline double Input(CodeWord word) {
  if constexpr (kDInt) {
    return static_cast<double>(DIntOf(word)->GetValue());
  } else {
    return DRealOf(word)->GetValue();
  }
}

// Stores a DReal result and replaces a stored infinity or NaN by 0.0; false when it had to.
inline bool StoreFinite(CodeWord word, double value) {
  DRealVariable* d = DRealOf(word);
  d->SetValue(value);
  if (std::isfinite(d->GetValue())) return true;
  d->SetValue(0.0);
  return false;
}

// ---- The functions of one input ----

inline double Reduce(double x) { return std::fmod(x, kTwoPi); }

double ReducedSin(double x) { return std::sin(Reduce(x)); }
double ReducedCos(double x) { return std::cos(Reduce(x)); }
double ReducedTan(double x) { return std::tan(Reduce(x)); }
double ReducedAsin(double x) { return std::asin(Reduce(x)); }
double ReducedAcos(double x) { return std::acos(Reduce(x)); }
double ReducedAtan(double x) { return std::atan(Reduce(x)); }
double ReducedSinh(double x) { return std::sinh(Reduce(x)); }
double ReducedCosh(double x) { return std::cosh(Reduce(x)); }
double ReducedTanh(double x) { return std::tanh(Reduce(x)); }
double SquareRoot(double x) { return std::sqrt(x); }
double NaturalLog(double x) { return x == 0.0 ? 0.0 : std::log(x); }
double Exponential(double x) { return std::exp(x); }
double DecimalLog(double x) { return x == 0.0 ? 0.0 : std::log10(x); }
double Absolute(double x) { return std::fabs(x); }
double ToRadians(double x) { return x * kPi / 180.0; }
double ToDegrees(double x) { return x * 180.0 / kPi; }

template <bool kDInt, double (*Function)(double)>
FamilyStep OneInput(FamilyFrame& f) {
  if (f.power != 0) StoreFinite(f.ip[2], Function(Input<kDInt>(f.ip[1])));
  f.ip += 4;
  return FamilyStep::kNext;
}

// 231: the product with 180 wraps in 32 bits before it becomes a double.
FamilyStep DIntToDegrees(FamilyFrame& f) {
  if (f.power != 0) {
    const uint32_t product = static_cast<uint32_t>(DIntOf(f.ip[1])->GetValue()) * 180u;
    StoreFinite(f.ip[2], static_cast<double>(static_cast<int32_t>(product)) / kPi);
  }
  f.ip += 4;
  return FamilyStep::kNext;
}

// 227.
FamilyStep DIntAbsolute(FamilyFrame& f) {
  if (f.power != 0) {
    const int32_t v = DIntOf(f.ip[1])->GetValue();
    DIntOf(f.ip[2])->SetValue(v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v);
  }
  f.ip += 4;
  return FamilyStep::kNext;
}

// ---- The functions of two inputs ----

template <bool kDInt>
FamilyStep ArcTangent2(FamilyFrame& f) {
  if (f.power != 0) StoreFinite(f.ip[3], std::atan2(Input<kDInt>(f.ip[1]), Input<kDInt>(f.ip[2])));
  f.ip += 4;
  return FamilyStep::kNext;
}

// 225: b^a as a DInt.
FamilyStep DIntPower(FamilyFrame& f) {
  if (f.power != 0) {
    const double r = std::pow(Input<true>(f.ip[2]), Input<true>(f.ip[1]));
    DIntOf(f.ip[3])->SetValue(DoubleToDInt(r));
  }
  f.ip += 4;
  return FamilyStep::kNext;
}

// 226: b^a; a result that is not finite is 0.0 and the minor fault.
FamilyStep DRealPower(FamilyFrame& f) {
  if (f.power == 0) return Skip(f, 4);
  if (!StoreFinite(f.ip[3], std::pow(Input<false>(f.ip[2]), Input<false>(f.ip[1])))) {
    f.faultCode = LogicFault::kArithmetic;
    return FamilyStep::kFault;
  }
  f.ip += 4;
  return FamilyStep::kNext;
}

// The DInt (odd) and DReal (even) forms of one function.
template <double (*Function)(double)>
void Pair(FamilyTable& table, uint32_t dintOpcode) {
  table[dintOpcode] = OneInput<true, Function>;
  table[dintOpcode + 1] = OneInput<false, Function>;
}

}  // namespace math_family
}  // namespace

void RegisterMathFamily(FamilyTable& table) {
  namespace f = math_family;
  f::Pair<f::ReducedSin>(table, 197);
  f::Pair<f::ReducedCos>(table, 199);
  f::Pair<f::ReducedTan>(table, 201);
  f::Pair<f::ReducedAsin>(table, 203);
  f::Pair<f::ReducedAcos>(table, 205);
  f::Pair<f::ReducedAtan>(table, 207);
  f::Pair<f::ReducedSinh>(table, 209);
  f::Pair<f::ReducedCosh>(table, 211);
  f::Pair<f::ReducedTanh>(table, 213);
  f::Pair<f::SquareRoot>(table, 215);
  f::Pair<f::NaturalLog>(table, 217);
  f::Pair<f::Exponential>(table, 219);
  f::Pair<f::DecimalLog>(table, 221);
  table[223] = f::ArcTangent2<true>;
  table[224] = f::ArcTangent2<false>;
  table[225] = f::DIntPower;
  table[226] = f::DRealPower;
  table[227] = f::DIntAbsolute;
  table[228] = f::OneInput<false, f::Absolute>;
  f::Pair<f::ToRadians>(table, 229);
  table[231] = f::DIntToDegrees;
  table[232] = f::OneInput<false, f::ToDegrees>;
}

}  // namespace control
