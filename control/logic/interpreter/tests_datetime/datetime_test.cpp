// The date and time instructions, compiled from addition and subtraction records by the code generator
// and run by the interpreter, against the reference model tools/logicref/date_time.py (Python's datetime
// calendar): dates shifted by durations and differences of dates, drawn at random over leap years, century
// years and the ends of the calendar's range, sums and differences of durations, fields out of range, the
// 16-bit cut of the copied date, operands of the wrong type, and power 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "control/logic/interpreter/tests_arith_moves/family_harness.h"

namespace control::testing {
namespace {

class DateTimeTest : public FamilyHarness {};

std::string Date(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s, int64_t ms) {
  return "C[" + Int(y) + "," + Int(mo) + "," + Int(d) + "," + Int(h) + "," + Int(mi) + "," + Int(s) + "," + Int(ms) +
         "]";
}
std::string Duration(int64_t d, int64_t h, int64_t mi, int64_t s, int64_t ms) {
  return "T[" + Int(d) + "," + Int(h) + "," + Int(mi) + "," + Int(s) + "," + Int(ms) + "]";
}

// Random operands from a fixed seed: the build and the test draw the same cases.
class Draw {
 public:
  int64_t Between(int64_t low, int64_t high) {
    return low + static_cast<int64_t>(engine_() % static_cast<uint64_t>(high - low + 1));
  }
  bool OneIn(int n) { return Between(1, n) == 1; }

  // Mostly years around leap-year rules and the range's ends, the rest anywhere in it.
  int64_t Year() {
    static const int64_t kYears[] = {1601, 1604, 1700, 1800, 1896, 1900, 1904, 1999, 2000, 2015, 2016,
                                     2023, 2024, 2100, 2400, 9999, 10000, 30800, 30826, 30827};
    if (OneIn(3)) return Between(1601, 30827);
    return kYears[Between(0, std::size(kYears) - 1)];
  }
  // A valid date, or now and then a field out of its range (normalised by the instruction) or a
  // negative one (cut to 16 bits where the date is copied).
  std::string AnyDate() {
    int64_t f[7] = {Year(), Between(1, 12), Between(1, 28), Between(0, 23), Between(0, 59), Between(0, 59),
                    Between(0, 999)};
    if (OneIn(3)) f[2] = Between(28, 31);  // the ends of months, February 29 among them
    if (OneIn(8)) f[Between(1, 6)] += Between(-100, 100);
    return Date(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
  }
  std::string AnyDuration() {
    if (OneIn(10)) return Duration(Between(-4000000, 4000000), 0, 0, 0, Between(-999, 999));
    return Duration(Between(-800, 800), Between(-30, 30), Between(-100, 100), Between(-100, 100),
                    Between(-2000, 2000));
  }

 private:
  std::mt19937_64 engine_{20160229};
};

QZ_FAMILY_CASES(DateTimeExamples) {
  return {
      // The leap day, a common year, both operand orders of the addition record.
      CaseLine("L", 56, 1, {Date(2016, 2, 28, 23, 30, 0, 0), Duration(0, 1, 0, 0, 0), Date(0, 0, 0, 0, 0, 0, 0)}),
      CaseLine("L", 56, 1, {Duration(0, 1, 0, 0, 0), Date(2015, 2, 28, 23, 30, 0, 0), Date(2015, 2, 28, 23, 30, 0, 0)}),
      CaseLine("L", 56, 1, {Date(2000, 2, 28, 12, 0, 0, 0), Duration(1, 0, 0, 0, 0), Date(1, 1, 1, 1, 1, 1, 1)}),
      CaseLine("L", 56, 1, {Date(1900, 2, 28, 12, 0, 0, 0), Duration(1, 0, 0, 0, 0), Date(1, 1, 1, 1, 1, 1, 1)}),
      // Back by one day and one millisecond; the difference of two dates with every field signed.
      CaseLine("L", 58, 1, {Date(2020, 3, 1, 0, 0, 0, 0), Duration(1, 0, 0, 0, 1), Date(0, 0, 0, 0, 0, 0, 0)}),
      CaseLine("L", 58, 1, {Date(2020, 1, 1, 0, 0, 0, 0), Date(2020, 1, 2, 0, 0, 0, 500), Duration(9, 9, 9, 9, 9)}),
      // The difference normalises both dates in place.
      CaseLine("L", 58, 1, {Date(2020, 1, 1, 0, 75, 0, 0), Date(2019, 12, 32, 0, 0, 0, -1), Duration(0, 0, 0, 0, 0)}),
      // Durations.
      CaseLine("L", 56, 1, {Duration(0, 23, 59, 59, 999), Duration(0, 0, 0, 0, 1), Duration(0, 0, 0, 0, 0)}),
      CaseLine("L", 58, 1, {Duration(0, 1, 0, 0, 0), Duration(0, 2, 0, 0, 0), Duration(0, 0, 0, 0, 0)}),
      CaseLine("L", 56, 1, {Duration(2147483647, 0, 0, 0, 0), Duration(2147483647, 23, 0, 0, 0),
                            Duration(0, 0, 0, 0, 0)}),
      // The copied date is cut to 16 bits: a millisecond field of -1 reads 65535.
      CaseLine("D", 130, 1, {Date(2024, 5, 10, 10, 0, 5, -1), Duration(0, 0, 0, 0, 0), Date(0, 0, 0, 0, 0, 0, 0)}),
      CaseLine("D", 130, 1, {Date(2024, 13, 1, 0, 0, 0, 0), Duration(0, 0, 0, 0, 0), Date(0, 0, 0, 0, 0, 0, 0)}),
      // The ends of the range: a date or result outside 1601..30827 leaves the destination as it was.
      CaseLine("D", 131, 1, {Date(1601, 1, 1, 0, 0, 0, 0), Duration(0, 0, 0, 0, 1), Date(5, 5, 5, 5, 5, 5, 5)}),
      CaseLine("D", 131, 1, {Date(1601, 1, 1, 0, 0, 0, 1), Duration(0, 0, 0, 0, 1), Date(5, 5, 5, 5, 5, 5, 5)}),
      CaseLine("D", 130, 1, {Date(30827, 12, 31, 23, 59, 59, 999), Duration(0, 0, 0, 0, 1), Date(5, 5, 5, 5, 5, 5, 5)}),
      CaseLine("D", 130, 1, {Date(30827, 12, 31, 23, 59, 59, 998), Duration(0, 0, 0, 0, 1), Date(5, 5, 5, 5, 5, 5, 5)}),
      CaseLine("D", 130, 1, {Date(1600, 12, 31, 0, 0, 0, 0), Duration(1, 0, 0, 0, 0), Date(5, 5, 5, 5, 5, 5, 5)}),
      CaseLine("D", 130, 1, {Date(2000, 1, 1, 0, 0, 0, 0), Duration(2147483647, 0, 0, 0, 0), Date(5, 5, 5, 5, 5, 5, 5)}),
      CaseLine("D", 130, 1, {Date(2000, 1, 1, 0, 0, 0, 0), Duration(-2147483647 - 1, -23, 0, 0, 0),
                             Date(5, 5, 5, 5, 5, 5, 5)}),
      CaseLine("D", 131, 1, {Date(30828, 1, 1, 0, 0, 0, 0), Date(2000, 1, 1, 0, 0, 0, 0), Duration(5, 5, 5, 5, 5)}),
      CaseLine("D", 131, 1, {Date(30827, 12, 31, 23, 59, 59, 999), Date(1601, 1, 1, 0, 0, 0, 0),
                             Duration(5, 5, 5, 5, 5)}),
      CaseLine("D", 131, 1, {Date(2000, 1, 1, 0, 0, 0, 0), Date(1600, 12, 31, 23, 59, 59, 999), Duration(5, 5, 5, 5, 5)}),
      // Operands of other types leave the destination alone.
      CaseLine("D", 130, 1, {Date(2000, 1, 1, 0, 0, 0, 0), Int(5), Date(5, 5, 5, 5, 5, 5, 5)}),
      CaseLine("D", 130, 1, {Duration(1, 0, 0, 0, 0), Duration(1, 0, 0, 0, 0), Date(5, 5, 5, 5, 5, 5, 5)}),
      CaseLine("D", 131, 1, {Date(2000, 1, 1, 0, 0, 0, 0), Date(2000, 1, 1, 0, 0, 0, 0), Date(5, 5, 5, 5, 5, 5, 5)}),
      CaseLine("D", 131, 1, {Date(2000, 1, 1, 0, 0, 0, 0), Duration(1, 0, 0, 0, 0), Duration(5, 5, 5, 5, 5)}),
      CaseLine("D", 132, 1, {Duration(1, 0, 0, 0, 0), Date(2000, 1, 1, 0, 0, 0, 0), Duration(5, 5, 5, 5, 5)}),
      CaseLine("D", 133, 1, {Duration(1, 0, 0, 0, 0), Duration(1, 0, 0, 0, 0), Int(5)}),
      // Power 0.
      CaseLine("L", 56, 0, {Date(2016, 2, 28, 23, 30, 0, 0), Duration(0, 1, 0, 0, 0), Date(0, 0, 0, 0, 0, 0, 0)}),
      CaseLine("L", 58, 0, {Date(2020, 1, 1, 0, 75, 0, 0), Date(2020, 1, 2, 0, 0, 0, 0), Duration(0, 0, 0, 0, 0)}),
      CaseLine("L", 56, 0, {Duration(0, 1, 0, 0, 0), Duration(0, 1, 0, 0, 0), Duration(0, 0, 0, 0, 0)}),
  };
}
TEST_F(DateTimeTest, Examples) { RunTable(DateTimeExamples()); }

// Each table stays within the harness's variables (six a case).
QZ_FAMILY_CASES(RandomShiftCases) {
  Draw draw;
  std::vector<std::string> cases;
  for (int i = 0; i < 300; ++i) {
    cases.push_back(CaseLine("L", 56, 1, {draw.AnyDate(), draw.AnyDuration(), draw.AnyDate()}));
    cases.push_back(CaseLine("L", 58, 1, {draw.AnyDate(), draw.AnyDuration(), draw.AnyDate()}));
  }
  return cases;
}
TEST_F(DateTimeTest, RandomShiftTable) { RunTable(RandomShiftCases()); }

QZ_FAMILY_CASES(RandomDifferenceCases) {
  Draw draw;
  draw.Between(0, 1);  // another sequence than the shifts'
  std::vector<std::string> cases;
  for (int i = 0; i < 300; ++i) cases.push_back(CaseLine("L", 58, 1, {draw.AnyDate(), draw.AnyDate(), draw.AnyDuration()}));
  for (int i = 0; i < 100; ++i) {
    cases.push_back(CaseLine("L", 56, 1, {draw.AnyDuration(), draw.AnyDate(), draw.AnyDate()}));
    cases.push_back(CaseLine("L", 56, 1, {draw.AnyDuration(), draw.AnyDuration(), draw.AnyDuration()}));
    cases.push_back(CaseLine("L", 58, 1, {draw.AnyDuration(), draw.AnyDuration(), draw.AnyDuration()}));
  }
  return cases;
}
TEST_F(DateTimeTest, RandomDifferenceTable) { RunTable(RandomDifferenceCases()); }

}  // namespace
}  // namespace control::testing
