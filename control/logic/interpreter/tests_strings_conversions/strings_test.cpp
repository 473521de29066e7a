// The string instructions: the text-building ones compiled by the ladder code generator from their
// records (passed through), the comparisons and searches by the instruction-list generator (which adds
// its accumulator as the result), run by the interpreter against tools/logicref/strings_conversions.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/logic/interpreter/tests_arith_moves/family_harness.h"
#include "control/logic/interpreter/text_workspace.h"
#include "control/logic/program_binding.h"
#include "control/logic/program_store.h"

namespace control::testing {
namespace strings_test {

using namespace case_lines;
std::u16string Repeat(std::u16string_view unit, size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}
const std::string kEmpty = Str(u"");

// The workspace gets room for the cases' Strings the way a program load gives it (StoreCompileBinding).
class StringsTest : public FamilyHarness {
 protected:
  void OperandsMade() override { ReserveTextWorkspace(LongestStringText(*db)); }
};

QZ_FAMILY_CASES(ComparisonCases) {
  return {
      IA(291, {Str(u"B"), Str(u"a"), "B7"}),  // capitals have the smaller units
      IA(293, {Str(u"abc"), Str(u"abcd"), "B0"}),  // a prefix is the smaller text
      IA(260, {kEmpty, kEmpty, "B0"}),
      IA(290, {Str(u"abc"), Str(u"abd"), "B0"}),
      IA(292, {Str(u"abc"), Str(u"abc"), "B0"}),
      IA(294, {Str(u"abd"), Str(u"abc"), "B1"}),
      IA(291, {Str(u"\uE000"), Str(u"z"), "B0"}),  // units compare unsigned
      IA(293, {Str(u"\u00E9"), Str(u"f"), "B0"}),
      IA(260, {"N", kEmpty, "B0"}),  // a String without storage is the empty text
      IA(260, {Str(u"ab"), "I7", "B5"}),  // a DInt in a text operand reads as the empty text
      IA(291, {Str(Repeat(u"a", 400) + u"c", 600), Str(Repeat(u"a", 400) + u"b", 600), "B0"}),
      IA(260, {Str(Repeat(u"x", 300), 300), Str(Repeat(u"x", 300), 400), "B0"}),
      D(260, {Str(u"a"), Str(u"a"), "B5"}, 0),  // no power: the result stays
      D(293, {Str(u"a"), Str(u"b"), "F0"}),  // a forced Bool keeps its value
  };
}
TEST_F(StringsTest, ComparisonsOfCodeUnits) { RunTable(ComparisonCases()); }

QZ_FAMILY_CASES(ConcatenateInsertCases) {
  const std::u16string a200 = Repeat(u"a", 200), b200 = Repeat(u"b", 200);
  return {
      L(261, {kEmpty, Str(u"ab"), Str(u"cd")}),
      L(261, {kEmpty, Str(a200), Str(b200)}),  // 400 characters: the first 255
      L(261, {kEmpty, Str(Repeat(u"a", 100)), Str(Repeat(u"b", 155))}),  // 255: whole
      L(261, {Str(u"abc"), "=1", "=1"}),  // the destination is both inputs: doubled
      L(261, {Str(Repeat(u"q", 150)), "=1", "=1"}),  // doubled to 300: the first 255
      L(261, {Str(u"", 10), Str(u"0123456789ABCDE"), Str(u"xyz")}),  // the destination keeps 10
      L(261, {kEmpty, "N", Str(u"ab")}),
      L(261, {"N", Str(u"ab"), Str(u"c")}),  // a String without storage takes the text
      L(261, {kEmpty, Str(Repeat(u"L", 500), 600), Str(u"x")}),  // an input over 256: the first 255
      L(261, {Str(u"old"), Str(u"ab"), Str(u"cd")}, 0),
      L(261, {"I5", Str(u"ab"), Str(u"cd")}),  // a DInt destination is not written
      L(262, {kEmpty, Str(u"abc"), Str(u"XY"), Int(3)}),  // P = len(a): appended
      L(262, {kEmpty, Str(u"abc"), Str(u"XY"), Int(0)}),
      L(262, {kEmpty, Str(u"abc"), Str(u"XY"), Int(1)}),
      L(262, {Str(u"old"), Str(u"abc"), Str(u"XY"), Int(4)}),  // P = len(a) + 1: empty
      L(262, {Str(u"old"), Str(u"abc"), Str(u"XY"), Int(-1)}),
      L(262, {Str(u"old"), Str(Repeat(u"a", 250)), Str(u"123456"), Int(5)}),  // exactly 256: empty
      L(262, {kEmpty, Str(Repeat(u"a", 250)), Str(u"12345"), Int(5)}),  // 255: stored
      L(262, {kEmpty, Str(Repeat(u"a", 500), 600), Str(u"x"), Int(5)}),  // over 256: empty
      L(262, {Str(u"abc"), "=1", Str(u"-"), Int(2)}),
  };
}
TEST_F(StringsTest, ConcatenateAndInsert) { RunTable(ConcatenateInsertCases()); }

QZ_FAMILY_CASES(PartCases) {
  const std::u16string long500 = Repeat(u"0123456789", 50);
  return {
      L(263, {kEmpty, Str(u"abcdef"), Int(2), Int(1)}),
      L(263, {kEmpty, Str(u"abcdef"), Int(0), Int(2)}),  // L = 0: a unchanged
      L(263, {kEmpty, Str(u"abcdef"), Int(0), Int(6)}),  // P = len(a), L = 0: a
      L(263, {Str(u"old"), Str(u"abcdef"), Int(3), Int(4)}),  // beyond the end: empty
      L(263, {Str(u"old"), Str(u"abcdef"), Int(-1), Int(1)}),
      L(263, {Str(u"old"), Str(u"abcdef"), Int(1), Int(7)}),
      L(263, {Str(u"", 600), Str(long500, 600), Int(1), Int(0)}),  // 499 characters, read whole
      L(263, {Str(u"abcdef"), "=1", Int(2), Int(2)}),
      L(265, {kEmpty, Str(u"abcdef"), Int(2)}),
      L(265, {Str(u"old"), Str(u"abc"), Int(4)}),  // more than len(a): empty, not the whole text
      L(265, {kEmpty, Str(u"abc"), Int(3)}),
      L(265, {Str(u"old"), Str(u"abc"), Int(0)}),
      L(265, {Str(u"old"), Str(u"abc"), Int(-2)}),
      L(265, {Str(u"", 600), Str(long500, 600), Int(400)}),
      L(265, {Str(u"old"), Str(u"abc"), Real(2.0)}),  // a DReal count reads as 0
      L(266, {kEmpty, Str(u"abcdef"), Int(2)}),
      L(266, {Str(u"old"), Str(u"abc"), Int(4)}),
      L(266, {kEmpty, Str(u"abc"), Int(3)}),
      L(266, {Str(u"", 600), Str(long500, 600), Int(301)}),
      L(267, {kEmpty, Str(u"abcdef"), Int(3), Int(2)}),
      L(267, {kEmpty, Str(u"abcdef"), Int(0), Int(6)}),
      L(267, {Str(u"old"), Str(u"abcdef"), Int(2), Int(5)}),
      L(267, {Str(u"old"), Str(u"abcdef"), Int(1), Int(-1)}),
      L(267, {Str(u"", 600), Str(long500, 600), Int(280), Int(210)}),
      L(267, {Str(u"abcdef"), "=1", Int(2), Int(1)}),
      L(267, {Str(u"old"), Str(u"abcdef"), Int(1), Int(1)}, 0),
      L(269, {kEmpty, Str(u"abcdef"), Str(u"XYZ"), Int(2), Int(1)}),
      L(269, {kEmpty, Str(u"abcdef"), Str(u"XYZ"), Int(0), Int(6)}),  // L = 0 at the end: appended
      L(269, {Str(u"old"), Str(u"abcdef"), Str(u"X"), Int(3), Int(4)}),
      L(269, {Str(u"old"), Str(Repeat(u"a", 250)), Str(u"1234567"), Int(1), Int(0)}),  // 256: empty
      L(269, {kEmpty, Str(Repeat(u"a", 250)), Str(u"123456"), Int(1), Int(0)}),  // 255
      L(269, {kEmpty, Str(long500, 600), Str(u"x"), Int(499), Int(0)}),  // 2 characters from an input of 500
      L(269, {Str(u"abcdef"), "=1", "=1", Int(1), Int(1)}),
      L(287, {kEmpty, Str(u"abc"), Int(0)}),
      L(287, {kEmpty, Str(u"abc"), Int(2)}),
      L(287, {Str(u"old"), Str(u"abc"), Int(3)}),  // P = len(a): empty
      L(287, {Str(u"old"), Str(u"abc"), Int(-1)}),
      L(287, {kEmpty, Str(long500, 600), Int(457)}),
      L(288, {kEmpty, Str(u"abc"), Str(u"XY"), Int(1)}),  // only the first character of c
      L(288, {kEmpty, Str(u"abc"), kEmpty, Int(1)}),  // an empty c cuts a at P
      L(288, {kEmpty, Str(u"abc"), Str(u"X"), Int(3)}),  // P = len(a): appended, the text ends there
      L(288, {Str(u"old"), Str(u"abc"), Str(u"X"), Int(4)}),
      L(288, {Str(u"old"), Str(u"abc"), Str(u"X"), Int(-1)}),
      L(288, {Str(u"", 600), Str(long500, 600), Str(u"X"), Int(500)}),  // 501 characters
      L(288, {Str(u"abc"), "=1", Str(u"!"), Int(3)}),
      L(289, {kEmpty, Str(u"abc\u00E9")}),
      L(289, {kEmpty, kEmpty}),
      L(289, {Str(u"", 600), Str(long500, 600)}),
      L(289, {Str(u"abc"), "=1"}),
  };
}
TEST_F(StringsTest, PartsOfATextAndSingleCharacters) { RunTable(PartCases()); }

QZ_FAMILY_CASES(CaseCases) {
  return {
      L(276, {kEmpty, Str(u"Mixed 1 \u00E4\u00DF \u03C2\u03B1 \u0436 \u0561 \u10D0 \u2D00 \u24D0 \uFF41 \u1F80")}),
      L(277, {kEmpty, Str(u"MIXED 1 \u00C4 \u0130 \u03A3 \u0416 \u0531 \u10A0 \u13A0 \u24B6 \uFF21 \u212A")}),
      L(276, {Str(u"", 600), Str(Repeat(u"ab\u00E9", 150), 600)}),  // 450 characters, all mapped
      L(277, {Str(u"ABC"), "=1"}),
      L(276, {Str(u"old"), Str(u"abc")}, 0),
  };
}
TEST_F(StringsTest, UpperAndLowerCase) { RunTable(CaseCases()); }

QZ_FAMILY_CASES(SearchCases) {
  const std::u16string long500 = Repeat(u"a", 450) + u"needle" + Repeat(u"a", 44);
  return {
      IA(264, {Str(u"abc"), Str(u"b"), Int(9)}),
      IA(264, {Str(u"abc"), Str(u"x"), Int(9)}),
      IA(264, {Str(u"abc"), kEmpty, Int(9)}),  // the empty text is never found
      IA(264, {kEmpty, Str(u"a"), Int(9)}),
      IA(264, {Str(u"abcabc"), Str(u"bc"), Int(9)}),
      IA(264, {Str(long500, 600), Str(u"needle"), Int(9)}),
      IA(280, {Str(u"aaaa"), Str(u"aa"), Int(9)}),  // occurrences do not overlap: 2
      IA(280, {Str(u"aaa"), Str(u"aa"), Int(9)}),  // 0
      IA(280, {Str(u"abcabc"), Str(u"bc"), Int(9)}),
      IA(280, {Str(u"abc"), Str(u"abc"), Int(9)}),
      IA(280, {Str(u"abc"), Str(u"x"), Int(9)}),
      IA(280, {Str(u"abc"), kEmpty, Int(9)}),
      IA(280, {Str(long500 + u"needle", 600), Str(u"needle"), Int(9)}),
      D(264, {Str(u"abc"), Str(u"b"), Int(9)}, 0),
      L(264, {Str(u"abc"), Str(u"c"), "B0"}),  // a Bool result takes the value word, unforced
      IA(268, {Str(u"abc"), Int(9)}),
      IA(268, {kEmpty, Int(9)}),
      IA(268, {"N", Int(9)}),
      IA(268, {Str(Repeat(u"z", 256)), Int(9)}),
      IA(268, {Str(Repeat(u"z", 500), 500), Int(9)}),
      L(268, {Str(u"abcd"), "B0"}),  // into a Bool: its value word, not its forced flag
      L(268, {Str(u"abcd"), Int(9)}, 0),
  };
}
TEST_F(StringsTest, SearchesAndLength) { RunTable(SearchCases()); }

// A program load sizes the text workspace from the variable table before any code runs.
TEST_F(StringsTest, CompileBindingSizesTheWorkspaceForTheLongestString) {
  Variable* text = MakeOperand(Str(u"", 5000));
  ASSERT_NE(text, nullptr);
  EXPECT_LT(CurrentTextWorkspace().capacity, 5002u);
  {
    ProgramStore store;
    StoreCompileBinding binding(store, nullptr, db.db.get());
    EXPECT_GE(CurrentTextWorkspace().capacity, 5002u);
  }
  // So a text of 5000 characters is reversed whole.
  std::u16string long5000 = Repeat(u"0123456789", 500);
  const std::string line = L(289, {Str(u"", 5000), Str(long5000, 5000)});
  SetCompileBinding(this);
  const std::string out = RunCase(line);
  std::u16string reversed(long5000.rbegin(), long5000.rend());
  EXPECT_NE(out.find(Str(reversed).substr(3) + "c1"), std::string::npos);
}

}  // namespace strings_test
}  // namespace control::testing
