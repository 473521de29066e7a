// The PID block run scan by scan in LogicHarness, loaded through the real host from build/bin/cfb, against
// the Python model and the hand-worked cases: pid_cases.py wrote each case's run file and its script (inputs
// per scan and the CV and control block after it, the model's or, for the hand_ cases, worked out by hand
// in pid_hand_cases.py). Also the block's operand checks.
#include <gtest/gtest.h>

#include <cfenv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "functionblocks/common/testing/fb_testing.h"
#include "platform/text/utf.h"

namespace {

std::string CaseFolder(const std::string& name) { return std::string(QZ_PID_CASES) + "/" + name; }

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  std::ifstream in(std::string(QZ_PID_CASES) + "/cases.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

struct Assignment {
  std::string name;
  int32_t element = -1;  // "Loop.3": 3
  int64_t value = 0;
};

Assignment Parse(const std::string& word) {
  Assignment a;
  const size_t eq = word.find('=');
  std::string name = word.substr(0, eq);
  a.value = std::stoll(word.substr(eq + 1));
  const size_t dot = name.find('.');
  if (dot != std::string::npos) {
    a.element = std::stoi(name.substr(dot + 1));
    name = name.substr(0, dot);
  }
  a.name = name;
  return a;
}

class PidStepTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PidStepTest, MatchesTheModelScanByScan) {
  const std::string folder = CaseFolder(GetParam());
  cfbtest::Harness h;
  ASSERT_TRUE(h.Load(folder + "/qzControl.run")) << h.ErrorText();
  std::ifstream script(folder + "/script.txt");
  ASSERT_TRUE(script) << folder;
  std::string line;
  int scan = 0;
  while (std::getline(script, line)) {
    if (line.empty()) continue;
    ++scan;
    std::istringstream words(line);
    std::string word, mode;
    int32_t ms = 0;
    words >> word >> ms;
    std::vector<Assignment> expected;
    while (words >> word) {
      if (word == "set" || word == "expect") {
        mode = word;
        continue;
      }
      const Assignment a = Parse(word);
      if (mode == "expect") {
        expected.push_back(a);
      } else if (a.element >= 0) {
        h.SetElement(a.name, static_cast<uint32_t>(a.element), static_cast<int32_t>(a.value));
      } else {
        h.SetDInt(a.name, static_cast<int32_t>(a.value));
      }
    }
    ASSERT_EQ(h.Scan(ms), 0u) << "scan " << scan;
    int wrong = 0;
    for (const Assignment& a : expected) {
      const int32_t got = a.element >= 0 ? h.Element(a.name, static_cast<uint32_t>(a.element)) : h.DInt(a.name);
      if (got != a.value) {
        ++wrong;
        ADD_FAILURE() << GetParam() << " scan " << scan << ": " << a.name
                      << (a.element >= 0 ? "." + std::to_string(a.element) : "") << " is " << got << ", the case expects "
                      << a.value << "\n  " << line;
      }
    }
    // The first scan that differs says enough; later ones follow from it.
    if (wrong != 0) return;
  }
  EXPECT_GT(scan, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PidStepTest, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A calculation runs with the division-by-zero, overflow and underflow traps masked, clears the pending
// floating-point status and gives the caller its trap mask back.
TEST(PidFloatingPoint, CalculationLeavesTheTrapMaskAndNoPendingStatus) {
  cfbtest::Harness h;
  ASSERT_TRUE(h.Load(CaseFolder("truncation") + "/qzControl.run")) << h.ErrorText();
  h.SetDInt("Power", 1);
  h.SetDInt("SP", 100);
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_DIVBYZERO);
  feraiseexcept(FE_INEXACT);
  const uint32_t result = h.Scan(10);
  const int traps = fegetexcept();
  const int pending = fetestexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(h.Element("Loop", 0) & 2, 2) << "the scan calculated";
  EXPECT_EQ(traps, FE_DIVBYZERO);
  EXPECT_EQ(pending, 0);
}

// isValid: the control block first, then SP, PV, TB and CV, each error with its text.
TEST(PidOperands, ValidationNamesTheFirstWrongOperand) {
  cfbtest::DirectLibrary library("PID_VEZEV");
  ASSERT_TRUE(library.loaded()) << library.error();
  auto isValid = library.Ordinal<CfbIsValidFn>(CFB_ORDINAL_IS_VALID);
  auto errorString = library.Ordinal<CfbGetErrorStringFn>(CFB_ORDINAL_GET_ERROR_STRING);
  ASSERT_TRUE(isValid && errorString);
  struct Row {
    uint32_t blockType, blockCount;
    uint32_t types[4];  // SP, PV, TB, CV
    int32_t code;
    const char* text;
  };
  const Row rows[] = {
      {4, 7, {1, 1, 1, 1}, 0, ""},
      {4, 20, {1, 1, 1, 1}, 0, ""},
      {4, 6, {1, 1, 1, 1}, 600, "Control block should be a DINT array with at least 7 elements"},
      {1, 7, {1, 1, 1, 1}, 600, "Control block should be a DINT array with at least 7 elements"},
      {8, 0, {2, 2, 2, 2}, 600, "Control block should be a DINT array with at least 7 elements"},
      {4, 7, {2, 1, 1, 1}, 601, "SP should be a DINT"},
      {4, 7, {1, 8, 1, 1}, 601, "PV should be a DINT"},
      {4, 7, {1, 1, 0, 1}, 601, "TB should be a DINT"},
      {4, 7, {1, 1, 1, 4}, 601, "CV should be a DINT"},
      {4, 7, {1, 2, 2, 2}, 601, "PV should be a DINT"},
  };
  for (const Row& row : rows) {
    CfbParamDescriptor d[5] = {{16, row.blockType, 0, row.blockCount},
                               {16, row.types[0], 0, 1},
                               {16, row.types[1], 0, 1},
                               {16, row.types[2], 0, 1},
                               {16, row.types[3], 0, 1}};
    RtVariable* handles[5] = {};
    uint8_t config[96] = {};
    CfbValidationBlock block{CFB_VALIDATION_BLOCK_SIZE, d, handles, config};
    EXPECT_EQ(isValid(0, &block), row.code) << row.text;
    if (row.code == 0) continue;
    char16_t text[CFB_ERROR_TEXT_SIZE] = {};
    ASSERT_EQ(errorString(0, row.code, text, CFB_ERROR_TEXT_SIZE), 0);
    EXPECT_EQ(platform::toUtf8(text), row.text);
  }
}

}  // namespace
