// The case tables of the family harness and the reference model's answers for them: the role
// write_family_cases writes every registered table's case lines (the build runs it after linking the
// test program, then runs the test's reference model from tools/logicref over the lines once,
// qz_family_reference in interpreter.cmake), and ReferenceAnswers looks the answers up by case line in
// QZ_FAMILY_REFERENCE_DIR.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "control/logic/interpreter/tests_arith_moves/family_harness.h"
#include "platform/testing/test_support.h"

namespace control::testing {
namespace {

// Every registered table's case lines, in registration order: QZ_CHILD_ROLE write_family_cases FILE.
QZ_CHILD_ROLE(write_family_cases) {
  if (args.size() != 1) return 2;
  std::ofstream out(args[0]);
  for (FamilyCaseTable table : FamilyCaseTables()) {
    for (const std::string& line : table()) out << line << "\n";
  }
  return out ? 0 : 1;
}

// The model's answer for each case line it was given at build time.
const std::map<std::string, std::string>& Answers() {
  static const std::map<std::string, std::string> answers = [] {
    const std::filesystem::path dir = QZ_FAMILY_REFERENCE_DIR;
    std::ifstream cases(dir / "cases.txt");
    std::ifstream lines(dir / "answers.txt");
    std::map<std::string, std::string> byCase;
    std::string c, a;
    while (std::getline(cases, c) && std::getline(lines, a)) byCase[c] = a;
    return byCase;
  }();
  return answers;
}

}  // namespace

std::vector<std::string> ReferenceAnswers(const std::vector<std::string>& cases) {
  std::vector<std::string> answers;
  for (const std::string& c : cases) {
    const auto found = Answers().find(c);
    if (found == Answers().end()) {
      ADD_FAILURE() << "no answer of the reference model for \"" << c << "\" in " << QZ_FAMILY_REFERENCE_DIR
                    << " (a case table must be registered with QZ_FAMILY_CASES)";
      answers.emplace_back();
    } else {
      answers.push_back(found->second);
    }
  }
  return answers;
}

}  // namespace control::testing
