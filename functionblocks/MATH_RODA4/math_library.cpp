// MATH_RODA4: eighteen mathematical instructions on LREAL results.
//
// Each instruction reads its inputs (a DINT input converts to double), computes in double precision with
// the standard library's functions and writes one LREAL output; a result that is not finite becomes 0.0.
// Only SIN, COS and TAN reduce their argument, by fmod with 2π. ABS keeps its input's type and skips the
// finite check. No instruction has configuration or work data.
#include <cmath>
#include <cstring>

#include "functionblocks/common/fb_common.h"
#include "platform/module/exports.h"

namespace {

constexpr int32_t kVersion = 2;
constexpr uint32_t kFeatures = 0x507F;
// Must equal the number of enumerators below: it bounds the index in ValidIndex and sizes kSpecs.
constexpr int32_t kInstructions = 18;

// The value is the instruction index used by the runtime, the row in kSpecs and the base of the
// text ids. A new instruction therefore belongs at the end; inserting one in the middle would
// renumber all that follow.
enum Instruction : int32_t {
  kSin,
  kCos,
  kTan,
  kAsin,
  kAcos,
  kAtan,
  kSinh,
  kCosh,
  kTanh,
  kSqrt,
  kLn,
  kExp,
  kLog,
  kAtan2,
  kExpt,
  kAbs,
  kD2r,
  kR2d,
};

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// With 18 instructions the names take ids 2048 to 2065 and the descriptions 3072 to 3089, so the
// ranges stay apart from each other and from the error codes at 600.
constexpr int32_t NameId(int32_t i) { return 2048 + i; }
constexpr int32_t DescriptionId(int32_t i) { return 3072 + i; }
// Each instruction has a block of 32 ids, so p must stay below 32. The third parameter of ATAN2
// (index 13) gets 4096 + 416 + 2 = 4514.
constexpr int32_t ParamId(int32_t i, int32_t p) { return 4096 + 32 * i + p; }

// Every id used by a specification or by isValid needs a row here. The parameter names are also
// inserted into the %s of errors 600 and 601.
constexpr cfb::TextEntry kTextEntries[] = {
    {NameId(kSin), u"SIN"},
    {NameId(kCos), u"COS"},
    {NameId(kTan), u"TAN"},
    {NameId(kAsin), u"ASIN"},
    {NameId(kAcos), u"ACOS"},
    {NameId(kAtan), u"ATAN"},
    {NameId(kSinh), u"SINH"},
    {NameId(kCosh), u"COSH"},
    {NameId(kTanh), u"TANH"},
    {NameId(kSqrt), u"SQRT"},
    {NameId(kLn), u"LN"},
    {NameId(kExp), u"EXP"},
    {NameId(kLog), u"LOG"},
    {NameId(kAtan2), u"ATAN2"},
    {NameId(kExpt), u"EXPT"},
    {NameId(kAbs), u"ABS"},
    {NameId(kD2r), u"D2R"},
    {NameId(kR2d), u"R2D"},
    {DescriptionId(kSin), u"Sine"},
    {DescriptionId(kCos), u"Cosine"},
    {DescriptionId(kTan), u"Tangent"},
    {DescriptionId(kAsin), u"Arc Sine"},
    {DescriptionId(kAcos), u"Arc Cosine"},
    {DescriptionId(kAtan), u"Arc Tangent"},
    {DescriptionId(kSinh), u"Hyperbolic Sine"},
    {DescriptionId(kCosh), u"Hyperbolic Cosine"},
    {DescriptionId(kTanh), u"Hyperbolic Tangent"},
    {DescriptionId(kSqrt), u"Square Root"},
    {DescriptionId(kLn), u"Natural Logarithm"},
    {DescriptionId(kExp), u"Natural Exponent"},
    {DescriptionId(kLog), u"Base 10 Logarithm"},
    {DescriptionId(kAtan2), u"Arc Tangent Y/X"},
    {DescriptionId(kExpt), u"X to Power of Y"},
    {DescriptionId(kAbs), u"Absolute Value"},
    {DescriptionId(kD2r), u"Degrees to Radians"},
    {DescriptionId(kR2d), u"Radians to Degrees"},
    {ParamId(kSin, 0), u"A"},   {ParamId(kSin, 1), u"B"},   {ParamId(kCos, 0), u"A"},   {ParamId(kCos, 1), u"B"},
    {ParamId(kTan, 0), u"A"},   {ParamId(kTan, 1), u"B"},   {ParamId(kAsin, 0), u"A"},  {ParamId(kAsin, 1), u"B"},
    {ParamId(kAcos, 0), u"A"},  {ParamId(kAcos, 1), u"B"},  {ParamId(kAtan, 0), u"A"},  {ParamId(kAtan, 1), u"B"},
    {ParamId(kSinh, 0), u"A"},  {ParamId(kSinh, 1), u"B"},  {ParamId(kCosh, 0), u"A"},  {ParamId(kCosh, 1), u"B"},
    {ParamId(kTanh, 0), u"A"},  {ParamId(kTanh, 1), u"B"},  {ParamId(kSqrt, 0), u"A"},  {ParamId(kSqrt, 1), u"B"},
    {ParamId(kLn, 0), u"A"},    {ParamId(kLn, 1), u"B"},    {ParamId(kExp, 0), u"A"},   {ParamId(kExp, 1), u"B"},
    {ParamId(kLog, 0), u"A"},   {ParamId(kLog, 1), u"B"},   {ParamId(kAtan2, 0), u"Y"}, {ParamId(kAtan2, 1), u"X"},
    {ParamId(kAtan2, 2), u"Z"}, {ParamId(kExpt, 0), u"X"},  {ParamId(kExpt, 1), u"Y"},  {ParamId(kExpt, 2), u"Z"},
    {ParamId(kAbs, 0), u"A"},   {ParamId(kAbs, 1), u"B"},   {ParamId(kD2r, 0), u"D"},   {ParamId(kD2r, 1), u"R"},
    {ParamId(kR2d, 0), u"R"},   {ParamId(kR2d, 1), u"D"},
    {600, u"%s should be a DINT or LREAL"},
    {601, u"%s should be a LREAL"},
    {602, u"A and B should be the same type"},
};
constexpr cfb::TextTable kTexts(kTextEntries);

// A separate array per instruction, because the name ids depend on I. It has static storage, so
// the specification built from it can refer to the array for the life of the library.
template <int32_t I>
constexpr cfb::ParamSpec kTwo[] = {{CFB_DIRECTION_INPUT, CFB_TYPE_LREAL, ParamId(I, 0)},
                                   {CFB_DIRECTION_OUTPUT, CFB_TYPE_LREAL, ParamId(I, 1)}};
// Two inputs come before the output, which puts the result at operand 2 instead of 1; Execute and
// isValid rely on that.
template <int32_t I>
constexpr cfb::ParamSpec kThree[] = {{CFB_DIRECTION_INPUT, CFB_TYPE_LREAL, ParamId(I, 0)},
                                     {CFB_DIRECTION_INPUT, CFB_TYPE_LREAL, ParamId(I, 1)},
                                     {CFB_DIRECTION_OUTPUT, CFB_TYPE_LREAL, ParamId(I, 2)}};
// The two zeros are the configuration and work data sizes.
template <int32_t I>
constexpr cfb::InstructionSpec Two() {
  return {NameId(I), DescriptionId(I), 0, 0, kTwo<I>};
}
template <int32_t I>
constexpr cfb::InstructionSpec Three() {
  return {NameId(I), DescriptionId(I), 0, 0, kThree<I>};
}

// Indexed directly by instruction, so the order has to follow the enum. ATAN2 and EXPT, at 13 and
// 14, are the entries with three parameters.
constexpr cfb::InstructionSpec kSpecs[kInstructions] = {
    Two<kSin>(),  Two<kCos>(),  Two<kTan>(),  Two<kAsin>(),   Two<kAcos>(),   Two<kAtan>(),
    Two<kSinh>(), Two<kCosh>(), Two<kTanh>(), Two<kSqrt>(),   Two<kLn>(),     Two<kExp>(),
    Two<kLog>(),  Three<kAtan2>(), Three<kExpt>(), Two<kAbs>(), Two<kD2r>(), Two<kR2d>(),
};

bool ValidIndex(int32_t index) { return index >= 0 && index < kInstructions; }

// These are the types accepted for an input that ReadNumber fetches as a double.
bool Numeric(uint32_t type) { return type == CFB_TYPE_DINT || type == CFB_TYPE_LREAL; }

// No domain checks are made here: an argument outside a function's domain yields NaN or an
// infinity, which Execute turns into 0.0. Only ATAN2 and EXPT use b.
double Compute(int32_t i, double a, double b) {
  switch (i) {
    case kSin:
      // fmod keeps the sign of a, so the reduced angle lies between -2π and 2π: 7.0 becomes about
      // 0.7168. As kTwoPi is a rounded value, large arguments give slightly different results from
      // calling sin directly, and dropping the reduction would change them.
      return std::sin(std::fmod(a, kTwoPi));
    case kCos:
      return std::cos(std::fmod(a, kTwoPi));
    case kTan:
      return std::tan(std::fmod(a, kTwoPi));
    case kAsin:
      return std::asin(a);
    case kAcos:
      return std::acos(a);
    case kAtan:
      return std::atan(a);
    case kSinh:
      return std::sinh(a);
    case kCosh:
      return std::cosh(a);
    case kTanh:
      return std::tanh(a);
    case kSqrt:
      // A negative input gives NaN and so ends as 0.0, the same output as for an input of 0.
      return std::sqrt(a);
    case kLn:
      // ln(0) is minus infinity and a negative input gives NaN; both end as 0.0, which is also the
      // true result for an input of 1.
      return std::log(a);
    case kExp:
      // Overflows to infinity a little above an input of 709, so EXP(710) is output as 0.0 rather
      // than as a large number.
      return std::exp(a);
    case kLog:
      return std::log10(a);
    case kAtan2:
      // The first operand is Y and the second X, and the signs of both choose the quadrant: Y = 1,
      // X = -1 gives about 2.356, three quarters of π.
      return std::atan2(a, b);
    case kExpt:
      // A negative base with a fractional exponent gives NaN, and 0 to a negative power an
      // infinity; both end as 0.0. 0 to the power 0 is 1.
      return std::pow(a, b);
    case kD2r:
      // The product is formed from left to right with a rounded reciprocal. Regrouping the factors
      // or dividing by 180 could change the last bits of the result.
      return a * kPi * (1.0 / 180.0);
    case kR2d:
      // The multiplication by 180 comes first, so an input above roughly 1e306 overflows and is
      // output as 0.0.
      return a * 180.0 * (1.0 / kPi);
    default:
      // ABS has its own path in ExecuteAbs and does not come through here.
      return 0.0;
  }
}

// ABS: the input's own type; the sign bit of an LREAL is cleared, NaN and infinities keep their payload.
int32_t ExecuteAbs(int32_t power, CfbOperands* operands) {
  const cfb::Runtime& runtime = cfb::TheRuntime();
  // Eight bytes hold the larger of the two types, an LREAL; a DINT uses the first four.
  unsigned char raw[8] = {};
  if (!runtime.ReadRaw(cfb::Handle(operands, 0), raw)) return 0;
  if (cfb::TypeOf(operands, 0) == CFB_TYPE_DINT) {
    int32_t v = 0;
    std::memcpy(&v, raw, sizeof v);
    // The most negative DINT stays as it is.
    const int32_t result = v < 0 && v != INT32_MIN ? -v : v;
    if (!cfb::WriteDIntOperand(runtime, operands, 1, result)) return 0;
  } else {
    uint64_t bits = 0;
    std::memcpy(&bits, raw, sizeof bits);
    // Bit 63 is the sign of an IEEE double. Clearing it turns -2.5 into 2.5 and -0.0 into 0.0
    // without any arithmetic on the value.
    bits &= ~(uint64_t{1} << 63);
    double result = 0;
    std::memcpy(&result, &bits, sizeof result);
    if (!cfb::WriteLRealOperand(runtime, operands, 1, result)) return 0;
  }
  return power;
}

// One instantiation per instruction, so the number of operands is settled at compile time and the
// exports below only have to pass their index.
template <int32_t I>
int32_t Execute(int32_t power, CfbOperands* operands) {
  // With the rung false nothing is written, so the output variable keeps its last result.
  if (power == 0 || operands == nullptr) return 0;
  if constexpr (I == kAbs) {
    return ExecuteAbs(power, operands);
  } else {
    const cfb::Runtime& runtime = cfb::TheRuntime();
    constexpr bool kThreeParams = I == kAtan2 || I == kExpt;
    double a = 0;
    double b = 0;
    // A failed read or write stops the power flow. When a read fails, the output is left alone.
    if (!cfb::ReadNumber(runtime, operands, 0, &a)) return 0;
    if constexpr (kThreeParams) {
      if (!cfb::ReadNumber(runtime, operands, 1, &b)) return 0;
    }
    double result = Compute(I, a, b);
    // Power still flows after this replacement, so the ladder program cannot tell SQRT(-1) from
    // SQRT(0) by the output or the rung.
    if (!std::isfinite(result)) result = 0.0;
    if (!cfb::WriteLRealOperand(runtime, operands, kThreeParams ? 2 : 1, result)) return 0;
    return power;
  }
}

}  // namespace

QZ_EXPORT_C uint32_t GetFeatureSet() { return kFeatures; }

QZ_EXPORT_C int32_t GetNumInstructions() { return kInstructions; }

QZ_EXPORT_C void SetupCallbacks(const RuntimeCallbacks* table, uint32_t guard) {
  // The Execute functions reach the variables through this runtime object, so the table has to be
  // set before any of them runs.
  cfb::TheRuntime().Setup(table, guard, cfb::TableRule::kAtLeast40);
}

QZ_EXPORT_C int32_t GetCFBVersion(uint32_t* guard) { return cfb::TheRuntime().Version(guard, kVersion); }

// An index outside the library names no instruction: -1 and nothing written.
QZ_EXPORT_C int32_t GetInstrDetail(int32_t index, InstrDetail* detail) {
  if (!ValidIndex(index) || detail == nullptr) return -1;
  cfb::FillInstrDetail(kSpecs[index], kTexts, detail);
  return 0;
}

QZ_EXPORT_C int32_t GetParamDetail(int32_t index, int32_t count, ParamDetail* details) {
  if (!ValidIndex(index)) return -1;
  cfb::FillParamDetails(kSpecs[index], kTexts, count, details);
  return 0;
}

QZ_EXPORT_C int32_t isValid(int32_t index, CfbValidationBlock* block) {
  // -1 stands for a call that could not be examined and leaves no text behind; the operand errors
  // below store a message for GetErrorString.
  if (!ValidIndex(index) || block == nullptr || block->parameters == nullptr) return -1;
  cfb::LastError& error = cfb::TheLastError();
  // Gives the parameter's own name for the message: operand 1 of ATAN2 is reported as "X should be
  // a DINT or LREAL".
  auto name = [&](int32_t p) { return kTexts.Find(ParamId(index, p)); };
  // In these three, operand 1 may be a DINT: it is the second input of ATAN2 and EXPT, and the
  // output of ABS.
  if (index == kAtan2 || index == kExpt || index == kAbs) {
    for (int32_t p = 0; p < 2; ++p) {
      if (!Numeric(cfb::TypeOf(block, p))) return error.Set(600, kTexts.Find(600), name(p));
    }
    if (index == kAbs) {
      // ExecuteAbs writes in the type of the input, so a DINT input with an LREAL output is
      // refused here.
      if (cfb::TypeOf(block, 0) != cfb::TypeOf(block, 1)) return error.Set(602, kTexts.Find(602));
    } else if (cfb::TypeOf(block, 2) != CFB_TYPE_LREAL) {
      return error.Set(601, kTexts.Find(601), name(2));
    }
    return 0;
  }
  // The remaining instructions have one numeric input and an LREAL output, since even a DINT input
  // is computed as a double.
  if (!Numeric(cfb::TypeOf(block, 0))) return error.Set(600, kTexts.Find(600), name(0));
  if (cfb::TypeOf(block, 1) != CFB_TYPE_LREAL) return error.Set(601, kTexts.Find(601), name(1));
  return 0;
}

QZ_EXPORT_C int32_t GetErrorString(int32_t index, int32_t code, char16_t* buffer, int32_t size) {
  // The last argument is the result for a code that is not the stored one.
  return cfb::TheLastError().CopyTo(code, buffer, size, -1);
}

QZ_EXPORT_C int32_t SetupDialog() { return -1; }

// 0 accepts the platform and 1 refuses it.
QZ_EXPORT_C int32_t SetPlatform(int32_t, int32_t platform) { return cfb::InList(platform, {0, 6, 10, 11}) ? 0 : 1; }

// The exports differ only in the index they pass; the checks on power and on the operand block are
// made in Execute.
QZ_EXPORT_C int32_t ExecuteSIN(int32_t power, CfbOperands* operands) { return Execute<kSin>(power, operands); }
QZ_EXPORT_C int32_t ExecuteCOS(int32_t power, CfbOperands* operands) { return Execute<kCos>(power, operands); }
QZ_EXPORT_C int32_t ExecuteTAN(int32_t power, CfbOperands* operands) { return Execute<kTan>(power, operands); }
QZ_EXPORT_C int32_t ExecuteASIN(int32_t power, CfbOperands* operands) { return Execute<kAsin>(power, operands); }
QZ_EXPORT_C int32_t ExecuteACOS(int32_t power, CfbOperands* operands) { return Execute<kAcos>(power, operands); }
QZ_EXPORT_C int32_t ExecuteATAN(int32_t power, CfbOperands* operands) { return Execute<kAtan>(power, operands); }
QZ_EXPORT_C int32_t ExecuteSINH(int32_t power, CfbOperands* operands) { return Execute<kSinh>(power, operands); }
QZ_EXPORT_C int32_t ExecuteCOSH(int32_t power, CfbOperands* operands) { return Execute<kCosh>(power, operands); }
QZ_EXPORT_C int32_t ExecuteTANH(int32_t power, CfbOperands* operands) { return Execute<kTanh>(power, operands); }
QZ_EXPORT_C int32_t ExecuteSQRT(int32_t power, CfbOperands* operands) { return Execute<kSqrt>(power, operands); }
QZ_EXPORT_C int32_t ExecuteLN(int32_t power, CfbOperands* operands) { return Execute<kLn>(power, operands); }
QZ_EXPORT_C int32_t ExecuteEXP(int32_t power, CfbOperands* operands) { return Execute<kExp>(power, operands); }
QZ_EXPORT_C int32_t ExecuteLOG(int32_t power, CfbOperands* operands) { return Execute<kLog>(power, operands); }
QZ_EXPORT_C int32_t ExecuteATAN2(int32_t power, CfbOperands* operands) { return Execute<kAtan2>(power, operands); }
QZ_EXPORT_C int32_t ExecuteEXPT(int32_t power, CfbOperands* operands) { return Execute<kExpt>(power, operands); }
QZ_EXPORT_C int32_t ExecuteABS(int32_t power, CfbOperands* operands) { return Execute<kAbs>(power, operands); }
QZ_EXPORT_C int32_t ExecuteD2R(int32_t power, CfbOperands* operands) { return Execute<kD2r>(power, operands); }
QZ_EXPORT_C int32_t ExecuteR2D(int32_t power, CfbOperands* operands) { return Execute<kR2d>(power, operands); }

// The execute functions follow the enum from 132 on, so the ordinal is 132 plus the instruction
// index: ATAN2 with index 13 is 145 and R2D with index 17 is 149. A new instruction has to keep
// this sequence.
QZ_EXPORT_ORDINALS({99, "GetFeatureSet"}, {100, "GetNumInstructions"}, {101, "SetupCallbacks"},
                   {102, "GetCFBVersion"}, {103, "GetInstrDetail"}, {104, "GetParamDetail"}, {105, "isValid"},
                   {106, "GetErrorString"}, {109, "SetupDialog"}, {114, "SetPlatform"}, {132, "ExecuteSIN"},
                   {133, "ExecuteCOS"}, {134, "ExecuteTAN"}, {135, "ExecuteASIN"}, {136, "ExecuteACOS"},
                   {137, "ExecuteATAN"}, {138, "ExecuteSINH"}, {139, "ExecuteCOSH"}, {140, "ExecuteTANH"},
                   {141, "ExecuteSQRT"}, {142, "ExecuteLN"}, {143, "ExecuteEXP"}, {144, "ExecuteLOG"},
                   {145, "ExecuteATAN2"}, {146, "ExecuteEXPT"}, {147, "ExecuteABS"}, {148, "ExecuteD2R"},
                   {149, "ExecuteR2D"})
