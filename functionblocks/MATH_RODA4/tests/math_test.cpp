// The math instructions called by ordinal with the runtime's own variable services and variables: one
// table of inputs and results (expected values worked out in Python's math module, as hex floats), the
// power-off case, and the operand checks with their texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "control/variables/variable.h"
#include "functionblocks/common/testing/fb_testing.h"
#include "platform/text/utf.h"

namespace {

// Loads the MATH_RODA4 library, calls its instructions on variables it owns and compares the LREAL
// results bit for bit. An enumerator is the offset added to the execute base ordinal, so the order
// here must match the library's exports, and the power-off test relies on the run from SIN to R2D
// having no gaps. The fixture's Run builds the operands for one call and hands back the power and
// both output variables. The operand checks call the library's validation directly, and the last
// test goes through a loaded run file and scans instead.
enum Instr { SIN, COS, TAN, ASIN, ACOS, ATAN, SINH, COSH, TANH, SQRT, LN, EXP, LOG, ATAN2, EXPT, ABS, D2R, R2D };

constexpr double kInf = std::numeric_limits<double>::infinity();

// Comparing bits tells 0.0 from -0.0 and one NaN payload from another, which == on doubles cannot
// do.
uint64_t Bits(double d) {
  uint64_t b = 0;
  std::memcpy(&b, &d, sizeof b);
  return b;
}
double FromBits(uint64_t b) {
  double d = 0;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

// GoogleTest builds a new fixture for each TEST_F, so each test gets its own library_ object. The
// load check comes before Setup because a fatal failure in SetUp keeps the test body from running.
class MathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.loaded()) << library_.error();
    library_.Setup();
  }
  CfbExecuteFn Execute(int i) { return library_.Ordinal<CfbExecuteFn>(CFB_ORDINAL_EXECUTE_BASE + i); }

  // Runs instruction i on inputs bound as the given types (DINT inputs take the value's integer), with
  // an LREAL output (or a DINT one for ABS of a DINT); returns the power out and the output variable.
  struct Result {
    int32_t power;
    double real;
    int32_t dint;
  };
  // Fills both a DINT and an LREAL set of variables, then binds the set that typeA selects. The
  // before value seeds the LREAL output, so a caller can tell a written result from an untouched
  // one.
  Result Run(int i, uint32_t typeA, double a, double b = 0, int32_t power = 1, double before = 99.0) {
    const bool three = i == ATAN2 || i == EXPT;
    control::DIntVariable dA, dB, dOut;
    control::DRealVariable rA, rB, rOut;
    // DINT inputs take the value's integer part (the table gives DINT rows whole numbers).
    dA.SetValue(std::isfinite(a) ? static_cast<int32_t>(a) : 0);
    // Infinity and NaN become 0, since converting them to int32_t is undefined. Finite arguments
    // must fit an int32_t even in LREAL runs, because both sets are filled each time.
    dB.SetValue(std::isfinite(b) ? static_cast<int32_t>(b) : 0);
    rA.SetValue(a);
    rB.SetValue(b);
    rOut.SetValue(before);
    // No ABS test expects -1, so a DINT result that was not written shows up as a mismatch.
    dOut.SetValue(-1);
    const bool dintOut = i == ABS && typeA == CFB_TYPE_DINT;
    RtVariable* handles[3] = {typeA == CFB_TYPE_DINT ? static_cast<RtVariable*>(&dA) : &rA,
                              typeA == CFB_TYPE_DINT ? static_cast<RtVariable*>(&dB) : &rB,
                              dintOut ? static_cast<RtVariable*>(&dOut) : &rOut};
    const uint32_t outType = dintOut ? CFB_TYPE_DINT : CFB_TYPE_LREAL;
    // Only ATAN2 and EXPT have their output in slot 2. For the others slot 1 already describes the
    // output.
    CfbParamDescriptor d[3] = {{16, typeA, 0, 1}, {16, three ? typeA : outType, 0, 1}, {16, outType, 0, 1}};
    // Keeps the handles in step with the descriptors: SIN on an LREAL gets rA, rOut, rOut, so the
    // second input is not bound at all.
    if (!three) handles[1] = handles[2];
    CfbOperands operands{CFB_OPERANDS_SIZE, d, handles, nullptr, nullptr};
    Result r{};
    r.power = Execute(i)(power, &operands);
    // Both outputs are read whichever was bound; the other one still holds its seed.
    r.real = rOut.GetValue();
    r.dint = dOut.GetValue();
    return r;
  }

  cfbtest::DirectLibrary library_{"MATH_RODA4"};
};

TEST_F(MathTest, ResultsOfTheTable) {
  struct Row {
    const char* what;
    int instr;
    uint32_t type;
    // Held as doubles for DINT rows too; b is a filler 0 where the instruction has one input.
    double a, b;
    double expected;
  };
  const uint32_t R = CFB_TYPE_LREAL, D = CFB_TYPE_DINT;
  // A NaN or infinite result is expected as 0, except that ABS passes an infinity through. For SIN
  // 7 the reduced angle is about 0.7168 and its sine about 0.657.
  const Row rows[] = {
      // SIN, COS and TAN reduce by fmod with the double nearest 2π, keeping the remainder's sign.
      {"SIN 7 is sin(7 - 2π)", SIN, R, 7.0, 0, 0x1.50608c26d0a0ap-1},
      {"SIN -7", SIN, R, -7.0, 0, -0x1.50608c26d0a0ap-1},
      {"SIN of a DINT 7", SIN, D, 7, 0, 0x1.50608c26d0a0ap-1},
      {"COS 1e6 reduced first", COS, R, 1e6, 0, 0x1.df9df9908b334p-1},
      {"TAN 0.5", TAN, R, 0.5, 0, 0x1.17b4f5bf3474ap-1},
      {"ASIN 0.5", ASIN, R, 0.5, 0, 0x1.0c152382d7366p-1},
      {"ASIN 2 is NaN: 0", ASIN, R, 2.0, 0, 0.0},
      {"ACOS 0.5", ACOS, R, 0.5, 0, 0x1.0c152382d7366p+0},
      {"ATAN 1", ATAN, R, 1.0, 0, 0x1.921fb54442d18p-1},
      {"SINH 1.5", SINH, R, 1.5, 0, 0x1.108c3aabd6a60p+1},
      {"SINH 1000 overflows: 0", SINH, R, 1000.0, 0, 0.0},
      {"COSH -2", COSH, R, -2.0, 0, 0x1.e18fa0df2d9bcp+1},
      {"TANH 0.5", TANH, R, 0.5, 0, 0x1.d9353d7568af3p-2},
      {"SQRT -1: 0", SQRT, R, -1.0, 0, 0.0},
      {"SQRT of a DINT 16", SQRT, D, 16, 0, 4.0},
      {"LN 0 is -inf: 0", LN, R, 0.0, 0, 0.0},
      {"LN e", LN, R, 2.718281828459045, 0, 1.0},
      {"EXP 1000 overflows: 0", EXP, R, 1000.0, 0, 0.0},
      {"EXP 1", EXP, R, 1.0, 0, 0x1.5bf0a8b145769p+1},
      {"LOG 1000", LOG, R, 1000.0, 0, 3.0},
      {"LOG -1: 0", LOG, R, -1.0, 0, 0.0},
      {"ATAN2 0, 0", ATAN2, R, 0.0, 0.0, 0.0},
      {"ATAN2 1, -1", ATAN2, R, 1.0, -1.0, 0x1.2d97c7f3321d2p+1},
      {"ATAN2 of DINTs", ATAN2, D, 1, -1, 0x1.2d97c7f3321d2p+1},
      {"EXPT 2, 10", EXPT, R, 2.0, 10.0, 1024.0},
      {"EXPT -8, 0.5 is NaN: 0", EXPT, R, -8.0, 0.5, 0.0},
      {"EXPT 0, -1 is inf: 0", EXPT, R, 0.0, -1.0, 0.0},
      {"D2R of a DINT 3: (3 × π) × (1/180)", D2R, D, 3, 0, 0x1.acee9f37bebd6p-5},
      {"R2D π", R2D, R, 3.141592653589793, 0, 180.0},
      {"ABS -2.5", ABS, R, -2.5, 0, 2.5},
      {"ABS -inf keeps the infinity", ABS, R, -kInf, 0, kInf},
  };
  for (const Row& row : rows) {
    // The default seed of 99.0 is no row's expected value, so a row expecting 0 passes only if the
    // 0 was really written.
    const Result r = Run(row.instr, row.type, row.a, row.b);
    EXPECT_EQ(r.power, 1) << row.what;
    EXPECT_EQ(Bits(r.real), Bits(row.expected)) << row.what << ": " << r.real << " against " << row.expected;
  }
}

TEST_F(MathTest, AbsKeepsTheTypeAndThePayload) {
  EXPECT_EQ(Run(ABS, CFB_TYPE_DINT, -5).dint, 5);
  EXPECT_EQ(Run(ABS, CFB_TYPE_DINT, 7).dint, 7);
  // INT32_MIN has no positive counterpart in 32 bits, so it is expected back unchanged.
  EXPECT_EQ(Run(ABS, CFB_TYPE_DINT, INT32_MIN).dint, INT32_MIN);
  // A negative NaN loses only its sign.
  const uint64_t nan = 0xFFF8000000001234u;
  const Result r = Run(ABS, CFB_TYPE_LREAL, FromBits(nan));
  // Clearing bit 63 turns 0xFFF8000000001234 into 0x7FF8000000001234; the payload 0x1234 must
  // survive.
  EXPECT_EQ(Bits(r.real), nan & ~(uint64_t{1} << 63));
}

// Passes power 0 to each instruction with inputs of 0.5 and expects the seed 42.0 to still be in
// the output.
TEST_F(MathTest, PowerOffWritesNothing) {
  for (int i = SIN; i <= R2D; ++i) {
    const Result r = Run(i, CFB_TYPE_LREAL, 0.5, 0.5, 0, 42.0);
    EXPECT_EQ(r.power, 0) << i;
    EXPECT_EQ(r.real, 42.0) << i;
  }
}

TEST_F(MathTest, OperandChecksInTheirOrder) {
  auto isValid = library_.Ordinal<CfbIsValidFn>(CFB_ORDINAL_IS_VALID);
  auto errorString = library_.Ordinal<CfbGetErrorStringFn>(CFB_ORDINAL_GET_ERROR_STRING);
  ASSERT_TRUE(isValid && errorString);
  const uint32_t B = CFB_TYPE_BOOL, D = CFB_TYPE_DINT, R = CFB_TYPE_LREAL, S = CFB_TYPE_STRING, N = CFB_TYPE_NONE;
  struct Row {
    int instr;
    // Rows with two types leave the third element 0.
    uint32_t types[3];
    int32_t code;
    const char* text;
  };
  // Rows with two faults fix the order of the checks: COS with NONE and DINT must report 600 for
  // A, not 601 for B, and ABS with BOOL and DINT must report 600 before the 602 type comparison.
  const Row rows[] = {
      {SIN, {R, R}, 0, ""},
      {SQRT, {D, R}, 0, ""},
      {SIN, {B, R}, 600, "A should be a DINT or LREAL"},
      {COS, {N, D}, 600, "A should be a DINT or LREAL"},
      {SIN, {R, D}, 601, "B should be a LREAL"},
      {D2R, {S, R}, 600, "D should be a DINT or LREAL"},
      {R2D, {R, D}, 601, "D should be a LREAL"},
      {ATAN2, {R, D, R}, 0, ""},
      {ATAN2, {R, S, R}, 600, "X should be a DINT or LREAL"},
      {ATAN2, {D, D, D}, 601, "Z should be a LREAL"},
      {EXPT, {B, D, D}, 600, "X should be a DINT or LREAL"},
      {EXPT, {R, R, N}, 601, "Z should be a LREAL"},
      {ABS, {D, D}, 0, ""},
      {ABS, {R, R}, 0, ""},
      {ABS, {D, R}, 602, "A and B should be the same type"},
      {ABS, {B, D}, 600, "A should be a DINT or LREAL"},
      {ABS, {R, N}, 600, "B should be a DINT or LREAL"},
  };
  for (const Row& row : rows) {
    CfbParamDescriptor d[3] = {{16, row.types[0], 0, 1}, {16, row.types[1], 0, 1}, {16, row.types[2], 0, 1}};
    // The handles are all null, so validation has to decide from the descriptors alone.
    RtVariable* handles[3] = {};
    CfbValidationBlock block{CFB_VALIDATION_BLOCK_SIZE, d, handles, nullptr};
    EXPECT_EQ(isValid(row.instr, &block), row.code) << row.text;
    if (row.code == 0) continue;
    char16_t text[CFB_ERROR_TEXT_SIZE] = {};
    // The text is fetched right after the isValid call that failed, before another row can set a
    // different error.
    ASSERT_EQ(errorString(row.instr, row.code, text, CFB_ERROR_TEXT_SIZE), 0);
    EXPECT_EQ(platform::toUtf8(text), row.text);
  }
}

// A ladder rung calls SIN through the real host: the run file names the library whole.
TEST(MathLadder, SinOfAVariableEveryScan) {
  cfbtest::Harness h;
  ASSERT_TRUE(h.Load(std::string(QZ_MATH_CASES) + "/sin/qzControl.run")) << h.ErrorText();
  h.SetLReal("Angle", 7.0);
  ASSERT_EQ(h.Scan(10), 0u);
  EXPECT_EQ(Bits(h.LReal("Sine")), Bits(0x1.50608c26d0a0ap-1));
  // The angle changes along with the power: had the rung still run, Sine would become about -0.84,
  // so the old value shows that nothing was written.
  h.SetLReal("Angle", -1.0);
  h.SetDInt("Power", 0);
  ASSERT_EQ(h.Scan(10), 0u);
  EXPECT_EQ(Bits(h.LReal("Sine")), Bits(0x1.50608c26d0a0ap-1)) << "a false rung writes nothing";
}

}  // namespace
