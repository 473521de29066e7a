// The bitwise, shift and rotate instructions and the array element, bit and block instructions against
// the independent reference model of tools/logicref/bitwise_arrays.py: every case of
// bitwise_arrays_cases.txt is compiled here from instruction records by the real operand reader and
// code generator, run by the real interpreter over a variable database with its system variables, and
// what this test prints (the run's result, #FaultCode, the variable #FaultVarId names, #OverFlow, every
// variable with its changed or forced flags, and the temporaries asked for) must equal, line for line,
// what the Python model prints for the same case.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "control/base/event_log.h"
#include "control/logic/compiler/code_block.h"
#include "control/logic/compiler/compiler_test_support.h"
#include "control/logic/compiler/operands.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/logic_context.h"
#include "control/variables/array_variables.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database_test_support.h"
#include "ipc/wire/pstream.h"
#include "platform/testing/test_support.h"

namespace control {
namespace {

using testing::Rec;

constexpr uint16_t kFirstId = 100;  // above the system variables
// Rung number written as the operand of the rung start that opens the block in Run.
constexpr uint32_t kRung = 7;

// The case files: one per family.
std::filesystem::path CasesFile(const std::string& file) {
  return qztest::sourceDir() / "control" / "logic" / "interpreter" / "tests_bitwise_arrays" / file;
}

// Splits a case line at white space. Blank lines and lines whose first visible character is '#'
// give no tokens. A later '#' is kept, because it marks a constant operand, so "instr 5 A #3 //
// note" gives instr, 5, A and #3; a trailing comment therefore has to start with "//".
std::vector<std::string> Split(const std::string& line) {
  const size_t hash = line.find_first_not_of(" \t");
  if (hash == std::string::npos || line[hash] == '#') return {};
  std::istringstream in(line.substr(0, line.find("//")));
  std::vector<std::string> tokens;
  std::string t;
  while (in >> t) tokens.push_back(t);
  return tokens;
}

// Base 0 takes the radix from the prefix: 0x10 is 16, but 010 is octal 8. The 64-bit result holds
// both -1 and 0xFFFFFFFF, and the callers narrow it. Text that does not start with a number
// throws.
int64_t Num(const std::string& s) { return std::stoll(s, nullptr, 0); }

// Widens char by char without decoding, so variable names in the case files must be plain ASCII.
// Run narrows the name of the fault variable back in the same way.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The compiler reads the case's variables from the database by id.
class DatabaseBinding : public CompileBinding {
 public:
  // Holds a reference, so the database must outlive the binding.
  explicit DatabaseBinding(VariableDatabase& db) : db_(db) {}
  Variable* GetVariable(uint32_t id) override { return db_.GetVariableById(id); }
  // Cases have no labels and no program units, so these lookups answer null. The edge and call
  // counts below stay at 1, because their setters drop the value.
  CodeWord* GetLabelSlot(uint32_t) override { return nullptr; }
  CodeWord* GetIlLabelSlot(uint32_t) override { return nullptr; }
  ProgramUnitList* GetUnitList() override { return nullptr; }
  ProgramUnitList* GetActiveUnitList() override { return nullptr; }
  uint32_t GetEdgeCount() override { return 1; }
  void SetEdgeCount(uint32_t) override {}
  uint32_t GetCallCount() override { return 1; }
  void SetCallCount(uint32_t) override {}

 private:
  VariableDatabase& db_;
};

struct CaseVariable {
  std::string name;
  std::string type;
  Variable* variable = nullptr;
};

// Serves one case. Run adds to variables_ and ids_ and does not clear them, so a second Run on the
// same object would also print the variables of the first; the test makes a new runner for its
// case.
class CaseRunner {
 public:
  // The system variables must exist before Run, which reads and writes them through their slots.
  // services_ keeps pointers to members of this object, so a copied runner would still refer to
  // the original's database, log and watchdog flag.
  CaseRunner() {
    db_->CreateSystemVariables();
    services_.database = db_.db.get();
    services_.eventLog = &log_;
    services_.watchdogFlag = &watchdog_;
  }

  // Variables are created as their directives are met, while instructions are only collected and
  // are compiled after the loop. An instruction may therefore name a variable declared further
  // down, and power or overflow may stand anywhere in the case. The returned lines have a fixed
  // order, because the test compares them by position.
  std::vector<std::string> Run(const std::vector<std::vector<std::string>>& directives) {
    std::string name;
    uint32_t power = 1;
    // Starts at 1 unless the case says otherwise, so an instruction that clears #OverFlow shows in
    // the output.
    uint32_t overflow = 1;
    std::vector<std::pair<uint32_t, std::vector<std::string>>> instructions;
    std::vector<std::string> shows;
    for (const auto& t : directives) {
      if (t[0] == "case") {
        name = t.at(1);
      } else if (t[0] == "var") {
        AddVariable(t);
      } else if (t[0] == "power") {
        power = static_cast<uint32_t>(Num(t.at(1)));
      } else if (t[0] == "overflow") {
        overflow = static_cast<uint32_t>(Num(t.at(1)));
      } else if (t[0] == "instr") {
        instructions.push_back({static_cast<uint32_t>(Num(t.at(1))), {t.begin() + 2, t.end()}});
      } else if (t[0] == "show") {
        shows.insert(shows.end(), t.begin() + 1, t.end());
      }
    }

    // Held until Run returns, so it covers the execution and the reading of the temporaries as
    // well as the compilation.
    CompileLock lock;
    DatabaseBinding binding(*db_);
    // The binding is a local object, so both ways out of the compilation below set the pointer
    // back to null before it goes out of scope.
    SetCompileBinding(&binding);
    CompilerError().Clear();
    std::unique_ptr<CodeBlock> block(new CodeBlock());
    block->Word(0) = op::kRungStart;
    block->Word(1) = kRung;
    for (const auto& [opcode, operands] : instructions) {
      if (!Compile(*block, opcode, operands)) {
        SetCompileBinding(nullptr);
        // A refused instruction is a result like any other: these two lines replace the whole
        // output, and the reference must give the same code and opcode. Nothing is run, and later
        // instructions are not compiled.
        return {"case " + name, qztest::format("compile error %d (opcode %u)", CompilerError().code, opcode)};
      }
    }
    SetCompileBinding(nullptr);
    // Taken before the insertion, which makes the block two words longer; it is the offset of the
    // end instruction and later gives the context its end address.
    const uint32_t end = block->Length();
    EXPECT_TRUE(block->InsertWords(end, 2));
    block->Word(end) = op::kEnd;
    block->Word(end + 1) = 0;

    // Known state before the run: no fault recorded, #OverFlow as the case says, temporaries zero and
    // every changed flag clear.
    SysDInt(SystemRow::kFaultCode).SetValue(0);
    // -1 stands for no variable; after the run it is printed as "-" instead of being looked up by
    // id.
    SysDInt(SystemRow::kFaultVarId).SetValue(-1);
    SysBool(SystemRow::kOverFlow).SetValue(overflow);
    // The temporaries are reached through free functions and do not belong to this runner, so what
    // an earlier case left in them could otherwise appear in the lines of a show directive.
    for (uint32_t i = 0; i < kTemporaryCount; ++i) {
      BoolTemp(i)->SetValue(0);
      DIntTemp(i)->SetValue(0);
      DIntTemp(i)->SetChangedFlag(0);
      DRealTemp(i)->SetValue(0.0);
      DRealTemp(i)->SetChangedFlag(0);
    }
    // Giving the variables their initial values can mark them changed. Clearing the flags last,
    // just before the run, makes a printed 1 the work of the instructions under test.
    for (const CaseVariable& v : variables_) ClearChanged(v.variable);

    LogicContext context;
    context.endAddress = block->Code() + end;
    const uint32_t result = RunLogic(services_, context, block->Code(), power);

    std::vector<std::string> out = {"case " + name, qztest::format("result %u", result)};
    const int32_t varId = SysDInt(SystemRow::kFaultVarId).GetValue();
    std::string faultVar = "-";
    if (varId != -1) {
      const std::u16string wide = db_->GetVariableName(static_cast<uint32_t>(varId));
      faultVar = std::string(wide.begin(), wide.end());
    }
    out.push_back(qztest::format("fault %d %s", SysDInt(SystemRow::kFaultCode).GetValue(), faultVar.c_str()));
    out.push_back(qztest::format("overflow %u", SysBool(SystemRow::kOverFlow).GetRaw()));
    for (const CaseVariable& v : variables_) out.push_back(Describe(v.name, v.variable));
    for (const std::string& t : shows) {
      const uint32_t index = static_cast<uint32_t>(std::stoul(t.substr(2)));
      Variable* temp = t[1] == 'B'   ? static_cast<Variable*>(BoolTemp(index))
                       : t[1] == 'I' ? static_cast<Variable*>(DIntTemp(index))
                                     : static_cast<Variable*>(DRealTemp(index));
      out.push_back(Describe(t, temp));
    }
    return out;
  }

 private:
  // The cast is unchecked, so the row must be one that holds a DInt; the same goes for SysBool and
  // Bool rows.
  DIntVariable& SysDInt(int32_t row) { return *static_cast<DIntVariable*>(*db_->SystemSlotAddress(row)); }
  BoolVariable& SysBool(int32_t row) { return *static_cast<BoolVariable*>(*db_->SystemSlotAddress(row)); }

  // Tokens are var, name, type, then the values, preceded by the dimensions for arrays. A failed
  // ASSERT leaves just this method: Run carries on, and an operand that names the unregistered
  // variable then throws in ids_.at.
  void AddVariable(const std::vector<std::string>& t) {
    const std::string& name = t.at(1);
    const std::string& type = t.at(2);
    std::vector<std::string> values(t.begin() + 3, t.end());
    Variable* v = nullptr;
    size_t first = 0;  // the first value token
    if (type == "Bool") {
      auto* b = new (0) BoolVariable();
      const uint32_t value = values.empty() ? 0 : static_cast<uint32_t>(Num(values[0]));
      // A second value other than 0 makes the Bool forced: "Bool 2 1" is forced with value word 2,
      // "Bool 2" is a plain 2.
      if (values.size() > 1 && Num(values[1]) != 0) {
        b->SetForced(value);
      } else {
        b->SetValue(value);
      }
      v = b;
      // The Bool is complete here. Without this the loop below would take the forced mark for a
      // second element.
      values.clear();
    } else if (type == "DInt") {
      v = new (0) DIntVariable();
    } else if (type == "DReal") {
      v = new (0) DRealVariable();
    } else if (type == "DIntArray" || type == "BoolArray" || type == "DRealArray") {
      // The first number is the length, not an element: "DIntArray 4 7 8" makes four elements and
      // sets the first two, leaving the others as constructed.
      const uint32_t n = static_cast<uint32_t>(Num(values.at(0)));
      first = 1;
      if (type == "DIntArray") v = new (0) DIntArray(n, 0);
      if (type == "BoolArray") v = new (0) BoolArray(n, 0);
      if (type == "DRealArray") v = new (0) DRealArray(n, 0);
    } else {
      // An unknown type name followed by two numbers also ends up here; v then stays null and the
      // assertion below reports the type.
      const uint32_t rows = static_cast<uint32_t>(Num(values.at(0)));
      const uint32_t columns = static_cast<uint32_t>(Num(values.at(1)));
      first = 2;
      if (type == "DIntArray2D") v = new (0) DIntArray2D(rows, columns, 0);
      if (type == "BoolArray2D") v = new (0) BoolArray2D(rows, columns, 0);
      if (type == "DRealArray2D") v = new (0) DRealArray2D(rows, columns, 0);
    }
    ASSERT_NE(v, nullptr) << "type " << type;
    for (size_t i = first; i < values.size(); ++i) {
      // Values go in by linear index, for two-dimensional arrays too. A scalar's single value
      // takes the same path, as element 0.
      Variable* cell = v->GetElement(static_cast<uint32_t>(i - first));
      ASSERT_NE(cell, nullptr) << name << ": too many values";
      if (cell->GetType() == VarType::kDReal) {
        static_cast<DRealVariable*>(cell)->SetValue(std::stod(values[i]));
      } else if (cell->GetType() == VarType::kDInt) {
        // Narrowing through uint32_t lets a case write a DInt as a signed number or as a bit
        // pattern: 0xFFFFFFFF and -1 both store -1, and 0x80000000 stores -2147483648.
        static_cast<DIntVariable*>(cell)->SetValue(static_cast<int32_t>(static_cast<uint32_t>(Num(values[i]))));
      } else if (values[i].back() == '!') {  // a forced element
        // The mark is cut off before the number is parsed: "1!" forces the element to 1.
        static_cast<BoolVariable*>(cell)->SetForced(static_cast<uint32_t>(Num(values[i].substr(0, values[i].size() - 1))));
      } else {
        static_cast<BoolVariable*>(cell)->SetValue(static_cast<uint32_t>(Num(values[i])));
      }
    }
    // Ids follow the order of declaration: the first variable gets 100, the third 102.
    const uint16_t id = static_cast<uint16_t>(kFirstId + variables_.size());
    if (db_->GetCount() <= id) {
      // The id must lie below the count. The 16 extra places spare a resize for each further
      // variable: growing for id 100 gives a count of 116, enough up to id 115.
      ASSERT_TRUE(db_->Resize(id + 16));
    }
    ASSERT_EQ(db_->AddVariable(id, Wide(name), v, 0, 0), 1);
    ids_[name] = id;
    variables_.push_back({name, type, v});
  }

  // Bool cells are passed over: the flag printed for them is the forced one, which is part of the
  // case's input and must survive until the run.
  static void ClearChanged(Variable* v) {
    for (uint32_t i = 0; i < v->GetElementCount(); ++i) {
      Variable* cell = v->IsArray() ? v->GetElement(i) : v;
      if (cell->GetType() == VarType::kDInt) static_cast<DIntVariable*>(cell)->SetChangedFlag(0);
      if (cell->GetType() == VarType::kDReal) static_cast<DRealVariable*>(cell)->SetChangedFlag(0);
    }
  }

  // Prints the values, then one flag per value: a DInt array holding 5 and -1 whose second element
  // changed gives "A = 0x00000005 0xFFFFFFFF ; 0 1". The flag is the changed flag for DInt and
  // DReal and the forced flag for Bool. The layout must match the reference model's character for
  // character.
  static std::string Describe(const std::string& name, Variable* v) {
    std::string values;
    std::string flags;
    for (uint32_t i = 0; i < v->GetElementCount(); ++i) {
      Variable* cell = v->IsArray() ? v->GetElement(i) : v;
      const char* gap = i == 0 ? "" : " ";
      if (cell->GetType() == VarType::kDReal) {
        auto* r = static_cast<DRealVariable*>(cell);
        // 17 significant digits tell any two different finite doubles apart, so a difference in
        // the last bit fails the comparison; -0.0 prints as -0.
        values += gap + qztest::format("%.17g", r->GetValue());
        flags += gap + qztest::format("%u", r->GetChangedFlag());
      } else if (cell->GetType() == VarType::kDInt) {
        auto* d = static_cast<DIntVariable*>(cell);
        values += gap + qztest::format("0x%08X", static_cast<uint32_t>(d->GetValue()));
        flags += gap + qztest::format("%u", d->GetChangedFlag());
      } else {
        auto* b = static_cast<BoolVariable*>(cell);
        // The raw value word, not its truth value, so a Bool holding 2 is told apart from one
        // holding 1.
        values += gap + qztest::format("0x%08X", b->GetRaw());
        flags += gap + qztest::format("%u", b->GetForcedFlag());
      }
    }
    return name + " = " + values + " ; " + flags;
  }

  // The record of an index or selector: a name or #N.
  Rec IndexRecord(const std::string& text) {
    if (text[0] == '#') return testing::DIntK(static_cast<int32_t>(Num(text.substr(1))));
    return testing::Var(ids_.at(text));
  }

  // NAME, #N, NAME[I], NAME[R,C], NAME.bit(S), NAME.byte(S) or NAME.word(S).
  Rec OperandRecord(const std::string& text) {
    // For "A.bit(#5)" the dot is at 1 and the parenthesis at 5, so the container is A, the part
    // "bit" and the selector "#5". An operand must be written without spaces, since Split would
    // break it into several tokens.
    const size_t dot = text.find('.');
    const size_t open = text.find('(');
    if (dot != std::string::npos && open != std::string::npos && text.back() == ')') {
      const Rec container = testing::Var(ids_.at(text.substr(0, dot)));
      const std::string part = text.substr(dot + 1, open - dot - 1);
      const Rec selector = IndexRecord(text.substr(open + 1, text.size() - open - 2));
      if (part == "bit") return testing::BitOf(container, selector);
      if (part == "byte") return testing::ByteOf(container, selector);
      // This check does not stop the test: another part name is reported as a failure, and a word
      // record is still returned.
      EXPECT_EQ(part, "word") << text;
      return testing::WordOf(container, selector);
    }
    const size_t bracket = text.find('[');
    if (bracket != std::string::npos && text.back() == ']') {
      const Rec array = testing::Var(ids_.at(text.substr(0, bracket)));
      // "M[#1,I]" leaves "#1,I" inside the brackets; the comma makes it a two-dimensional element
      // with row #1 and column I.
      const std::string inside = text.substr(bracket + 1, text.size() - bracket - 2);
      const size_t comma = inside.find(',');
      if (comma == std::string::npos) return testing::Elem(array, IndexRecord(inside));
      return testing::Elem2(array, IndexRecord(inside.substr(0, comma)), IndexRecord(inside.substr(comma + 1)));
    }
    return IndexRecord(text);
  }

  // One instruction record, compiled as the rung builder does.
  bool Compile(CodeBlock& block, uint32_t opcode, const std::vector<std::string>& operands) {
    std::vector<uint8_t> bytes = {':', 0x01, 0x01, 0x00, 0x00};
    for (const std::string& text : operands) {
      const Rec r = OperandRecord(text);
      bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    }
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream stream(&buffer);
    ResetTemporaries();
    CodeWord words[kMaxOperands] = {};
    uint16_t count = static_cast<uint16_t>(operands.size());
    uint32_t position = 0;
    // count and position are passed by address, and the steps below use what they hold after this
    // call. The operands must therefore be read before the instruction's words are inserted at
    // position.
    if (!ReadOperands(&block, stream, opcode, nullptr, words, &count, &position)) return false;
    const uint32_t length = InstructionLength(opcode);
    // A length of 0 means there is no instruction to place for this opcode, so it is refused
    // before Generate is reached.
    if (length == 0 || !block.InsertWords(position, length)) return false;
    block.Generate(position, opcode, count, words, 0, nullptr, nullptr);
    // Generate's failures are picked up from the shared compiler error, which Run clears once
    // before the first instruction.
    return !CompilerError().IsSet();
  }

  testing::TestDatabase db_;
  EventLog log_;
  std::atomic<uint32_t> watchdog_{0};
  // Declared after the database, the log and the flag it points to, so it is destroyed before
  // them.
  InterpreterServices services_;
  std::vector<CaseVariable> variables_;
  std::map<std::string, uint16_t> ids_;
};

using Cases = std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>;

// Groups the lines by case. The "case" line itself is kept as the first directive, because Run
// takes the name from it; lines ahead of the first case are dropped.
Cases ReadCases(const std::string& file) {
  Cases cases;
  std::ifstream in(CasesFile(file));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> t = Split(line);
    if (t.empty()) continue;
    if (t[0] == "case") cases.push_back({t.at(1), {}});
    if (!cases.empty()) cases.back().second.push_back(t);
  }
  return cases;
}

// The reference model's lines for every case, by case name: its answers for the case file, written at
// build time.
std::map<std::string, std::vector<std::string>> Reference(const std::string& file) {
  // The answers keep the case file's base name: bitwise_cases.txt is answered by
  // bitwise_cases.out.
  const std::filesystem::path out =
      std::filesystem::path(QZ_BITWISE_ARRAYS_REFERENCE_DIR) / std::filesystem::path(file).replace_extension(".out");
  std::map<std::string, std::vector<std::string>> byCase;
  std::ifstream in(out);
  EXPECT_TRUE(in.is_open()) << "no answers of the reference model at " << out;
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    // The case line is also stored as the first line of its own group, matching the first line Run
    // returns.
    if (line.rfind("case ", 0) == 0) current = line.substr(5);
    byCase[current].push_back(line);
  }
  return byCase;
}

struct GoldenCase {
  std::string file;
  std::string name;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in
// messages, so it has to stay in the namespace of GoldenCase.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.file << ": " << c.name; }

// The DReal element writes are fed by the DReal move of the move family.
class FamilyGolden : public ::testing::TestWithParam<GoldenCase> {};

// The parameter carries just the file and the name, so the case file is read again here and the
// first case of that name is run.
TEST_P(FamilyGolden, MatchesReferenceModel) {
  const GoldenCase& param = GetParam();
  const Cases cases = ReadCases(param.file);
  const auto reference = Reference(param.file);
  for (const auto& [name, directives] : cases) {
    if (name != param.name) continue;
    CaseRunner runner;
    const std::vector<std::string> actual = runner.Run(directives);
    ASSERT_TRUE(reference.count(name)) << "no reference for " << name;
    const std::vector<std::string>& expected = reference.at(name);
    for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
      EXPECT_EQ(i < actual.size() ? actual[i] : "<none>", i < expected.size() ? expected[i] : "<none>")
          << "line " << i << " of case " << name;
    }
    return;
  }
  FAIL() << "no case " << param.name << " in " << param.file;
}

// Called for the suite instantiations below, so the case files are read while the tests are being
// registered, before the first one runs.
std::vector<GoldenCase> CaseNames(const std::string& file) {
  std::vector<GoldenCase> names;
  for (const auto& c : ReadCases(file)) names.push_back({file, c.first});
  return names;
}

// The case name becomes part of the test name, so GoogleTest requires it to be unique within its
// suite and made of letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; }

// The bitwise, shift and rotate instructions.
INSTANTIATE_TEST_SUITE_P(Bitwise, FamilyGolden, ::testing::ValuesIn(CaseNames("bitwise_cases.txt")), CaseName);
// The array element, bit and block instructions.
INSTANTIATE_TEST_SUITE_P(Arrays, FamilyGolden, ::testing::ValuesIn(CaseNames("arrays_cases.txt")), CaseName);

}  // namespace
}  // namespace control
