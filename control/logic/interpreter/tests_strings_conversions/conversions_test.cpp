// The conversion instructions: the String and DInt-array moves compiled from move records (65), the
// text conversions passed through by the ladder generator or completed with an accumulator by the
// instruction-list generator, the 0-or-1 conversions written directly; run by the interpreter against
// tools/logicref/strings_conversions.py ("%.15f" and "%.15E" are Python's % formatting there).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "control/logic/interpreter/tests_arith_moves/family_harness.h"
#include "control/logic/interpreter/text_workspace.h"

namespace control::testing {
namespace conversions_test {

using namespace case_lines;
const std::string kEmpty = Str(u"");
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class ConversionsTest : public FamilyHarness {
 protected:
  void OperandsMade() override { ReserveTextWorkspace(LongestStringText(*db)); }
};

QZ_FAMILY_CASES(StringArrayMoveCases) {
  return {
      L(65, {Str(u"abcdefgh"), Str(u"", 5)}),  // 127: clipped to the destination's 5
      L(65, {Str(u"abc"), Str(u"old")}),
      L(65, {Str(u"abc"), Str(u"old")}, 0),
      L(65, {"N", Str(u"old")}),
      // 128: four characters per element, the least significant byte first, through the code page.
      L(65, {"[I1684234849,I-2139062144,I0]", Str(u"", 10)}),
      L(65, {"[I1684234849,I26213]", kEmpty}),
      // 129: the remaining elements become 0.
      L(65, {Str(u"abcdef\u20AC"), "[I7,I7,I7]"}),
      L(65, {Str(u"abcd"), "[I1684234849,I5]"}),
      L(65, {Str(u"abcd"), "[I1,I5]"}, 0),
  };
}
TEST_F(ConversionsTest, StringAndArrayMoves) { RunTable(StringArrayMoveCases()); }

QZ_FAMILY_CASES(ZeroOrOneCases) {
  return {
      D(253, {Int(5), "B7"}),   D(253, {Int(0), "B7"}),  D(253, {Int(-1), "B0"}), D(253, {"B2", "B0"}),
      D(253, {Int(5), "B0"}, 0),  // whatever the power flag
      D(253, {Int(5), "F0"}),     // a forced Bool keeps its value
      D(254, {Int(5), Int(9)}), D(254, {Int(0), Int(9)}), D(254, {Int(-1), Int(1)}),
      D(254, {"B3", Int(0)}, 0),
  };
}
TEST_F(ConversionsTest, ZeroOrOne) { RunTable(ZeroOrOneCases()); }

QZ_FAMILY_CASES(TextToNumberCases) {
  return {
      L(270, {Str(u"  -42abc"), Int(5)}),
      L(270, {Str(u"abc"), Int(5)}),
      L(270, {kEmpty, Int(5)}),
      L(270, {Str(u"+7"), Int(5)}),
      L(270, {Str(u"\t\n12 3"), Int(5)}),
      L(270, {Str(u"0x10"), Int(5)}),  // decimal only: 0
      L(270, {Str(u"2147483648"), Int(5)}),  // beyond the range: the nearest limit
      L(270, {Str(u"-99999999999"), Int(5)}),
      L(270, {Str(u"- 4"), Int(5)}),
      L(270, {Str(u"12"), Int(5)}, 0),
      L(270, {"N", Int(5)}),
      IA(270, {Str(u"-2147483648"), Int(5)}),
      L(272, {Str(u"2"), "B0"}),  // the value word 2, not turned into 1
      L(272, {Str(u"0"), "B1"}),
      L(272, {Str(u"yes"), "B1"}),
      L(272, {Str(u"-1"), "B0"}),
      L(272, {Str(u"5"), "F0"}),
      IA(272, {Str(u"9"), "B0"}),
      L(271, {Str(u"1.5e3"), Real(0.0)}),
      L(271, {Str(u"x"), Real(7.0)}),
      L(271, {Str(u"0x10"), Real(7.0)}),  // the "0" before the "x"
      L(271, {Str(u"inf"), Real(7.0)}),
      L(271, {Str(u"nan"), Real(7.0)}),
      L(271, {Str(u"  -.5"), Real(7.0)}),
      L(271, {Str(u"5."), Real(7.0)}),
      L(271, {Str(u"."), Real(7.0)}),
      L(271, {Str(u"1e"), Real(7.0)}),
      L(271, {Str(u"2E+"), Real(7.0)}),
      L(271, {Str(u"2E-2x"), Real(7.0)}),
      L(271, {Str(u"-0"), Real(7.0)}),
      L(271, {Str(u"1e400"), Real(7.0)}),
      L(271, {Str(u"-1e400"), Real(7.0)}),
      L(271, {Str(u"1e-400"), Real(7.0)}),
      L(271, {Str(u"0.000000000000000000000000000001e-300"), Real(7.0)}),
      L(271, {Str(u"1e-310"), Real(7.0)}),
      L(271, {Str(u"123456789012345678901234567890"), Real(7.0)}),
      L(271, {Str(u"0." + std::u16string(400, u'0') + u"1e401", 600), Real(7.0)}),  // 430 characters, read whole
      L(271, {Str(u"0.1000000000000000055511151231257827021181583404541015625000001"), Real(7.0)}),
      L(271, {Str(u"1.5"), Real(7.0)}, 0),
      L(271, {Str(u"1.5"), Int(7)}),  // a DInt destination is not written
      IA(271, {Str(u"-2.25"), Real(7.0)}),
  };
}
TEST_F(ConversionsTest, TextToNumber) { RunTable(TextToNumberCases()); }

QZ_FAMILY_CASES(NumberToTextCases) {
  std::vector<std::string> cases = {
      L(273, {kEmpty, Int(-2147483648LL)}),
      L(273, {kEmpty, Int(0)}),
      L(273, {kEmpty, Int(2147483647)}),
      L(273, {Str(u"old"), Int(5)}, 0),
      L(273, {Str(u"", 3), Int(-12345)}),
      L(275, {kEmpty, "B2"}),
      L(275, {kEmpty, "B0"}),
      L(275, {Str(u"old"), "B1"}, 0),
      L(274, {Str(u"old"), Real(1.5)}, 0),
      L(274, {Str(u"", 10), Real(123.456)}),
      L(274, {kEmpty, Int(5)}),  // a DInt source reads as 0.0
  };
  // Both bounds and their negatives print fixed, just outside them exponent.
  for (double x : {0.0, -0.0, 1.5, 999999999999999.0, 0.0001, 0.00009, -1e15, 1e15, -0.0001, -0.00009,
                   -999999999999999.0, 1000000000000000.0, 123.456, 1e-5, 1e300, 5e-324, -2.5e-7, 0.1, kInf, -kInf,
                   kNaN, -kNaN, 99999999999999.99, 12345678.000000001}) {
    cases.push_back(L(274, {kEmpty, Real(x)}));
  }
  return cases;
}
TEST_F(ConversionsTest, NumberToText) { RunTable(NumberToTextCases()); }

}  // namespace conversions_test
}  // namespace control::testing
