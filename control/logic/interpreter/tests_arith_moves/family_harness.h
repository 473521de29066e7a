// Runs single instructions of the arithmetic, move and conversion families the way a program runs them,
// and compares the outcome with the reference model tools/logicref/arith_moves.py (run at build time over
// the case tables, see QZ_FAMILY_CASES).
//
// A case is one text line (the model's case format):  <form> <opcode> <power> <operand>...
//   form L: an instruction record with this file opcode, compiled by the real code generator into a rung;
//   form IL: an instruction-list record with this file opcode naming one operand, compiled by the IL
//           generator into an IL block, which completes it with the logic context's accumulator of the
//           operand's type (the case's second operand gives the accumulator's initial state; power 1);
//   form IA: an instruction-list record naming every operand but the last, which is the accumulator of
//           its type that the IL generator completes the record with;
//   form D: the interpreter opcode written directly (instructions that no generator emits from a record,
//           and malformed operands the ladder generator refuses); further instructions may follow, each
//           after a ";" as <opcode> <operand>..., and run in the same rung (a short program).
//   operands: I<int> DInt, R<16 hex digits> DReal bits, B<word> Bool, F<word> forced Bool, [a,b,...] array,
//           C[I<yr>,I<mo>,I<day>,I<hr>,I<min>,I<sec>,I<ms>] DateTime, T[I<day>,I<hr>,I<min>,I<sec>,I<ms>]
//           Time (the outcome shows their members as DInt cells in the same brackets),
//           S<max>:<4 hex digits per UTF-16 unit> String with that maximum length (0: none), N a String
//           that has no character storage yet, =<k> the same variable as operand k (from 1).
// Each operand becomes a variable of the database (so #FaultVarId can name it). The code is
//   [rung start] instruction [coil power-probe] [power restore] [move 1 into continuation-probe] [end]
// and runs with the case's rung power and empty save stacks; the outcome line holds #FaultCode, the
// #OverFlow word, the power word the instruction left and every operand with its changed flag, exactly as
// the model prints it.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/logic/compiler/code_block.h"
#include "control/logic/compiler/il_block.h"
#include "control/logic/compiler/operands.h"
#include "control/logic/interpreter/interpreter_fixture.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "ipc/wire/pstream.h"

namespace control::testing {

// The case tables of the harness's tests. A table is a function at namespace scope, registered with
//   QZ_FAMILY_CASES(Name) { return {case lines...}; }
// and run by RunTable(Name()). The build writes every registered table's cases (the role
// write_family_cases of the test program, family_cases_test.cpp) and runs the reference model over them
// once (tests.cmake); RunTable compares each case with the model's answer for it.
using FamilyCaseTable = std::vector<std::string> (*)();
inline std::vector<FamilyCaseTable>& FamilyCaseTables() {
  static std::vector<FamilyCaseTable> tables;
  return tables;
}
inline bool RegisterFamilyCases(FamilyCaseTable table) {
  FamilyCaseTables().push_back(table);
  return true;
}
#define QZ_FAMILY_CASES(name)                                                                   \
  std::vector<std::string> name();                                                              \
  [[maybe_unused]] static const bool qzFamilyCasesRegistered_##name =                           \
      ::control::testing::RegisterFamilyCases(&name);                                           \
  std::vector<std::string> name()

// The reference model's answers for a batch of case lines, one per case, from its run over every
// registered table at build time.
std::vector<std::string> ReferenceAnswers(const std::vector<std::string>& cases);

// Text of a double's bits, as the model writes it.
inline std::string RealBits(double d) {
  uint64_t u = 0;
  std::memcpy(&u, &d, 8);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, u);
  return buf;
}

class FamilyHarness : public InterpreterFixture, public CompileBinding {
 protected:
  static constexpr int32_t kFirstId = 64;
  static constexpr int32_t kIds = 4096;

  FamilyHarness() {
    firstId_ = std::max(kFirstId, db->GetCount());
    EXPECT_TRUE(db->Resize(firstId_ + kIds));
    nextId_ = firstId_;
    SetCompileBinding(this);
    CompilerError().Clear();
  }
  ~FamilyHarness() override {
    SetCompileBinding(nullptr);
    CompilerError().Clear();
  }

  // ---- CompileBinding: the variables are the database's ----
  Variable* GetVariable(uint32_t id) override { return db->GetVariable(id); }
  CodeWord* GetLabelSlot(uint32_t) override { return nullptr; }
  CodeWord* GetIlLabelSlot(uint32_t) override { return nullptr; }
  ProgramUnitList* GetUnitList() override { return nullptr; }
  ProgramUnitList* GetActiveUnitList() override { return nullptr; }
  uint32_t GetEdgeCount() override { return 1; }
  void SetEdgeCount(uint32_t) override {}
  uint32_t GetCallCount() override { return 1; }
  void SetCallCount(uint32_t) override {}

  // ---- Variables ----
  // The id of the variable made last.
  int32_t lastId() const { return nextId_ - 1; }
  uint16_t Enter(Variable* v) {
    const uint16_t id = static_cast<uint16_t>(nextId_++);
    const std::string name = "V" + std::to_string(id);
    EXPECT_EQ(db->AddVariable(id, std::u16string(name.begin(), name.end()), v, 1, 0), 1);
    return id;
  }

  static void SetCell(Variable* v, const std::string& token) {
    const char kind = token[0];
    const std::string body = token.substr(1);
    if (kind == 'I') {
      auto* d = static_cast<DIntVariable*>(v);
      d->SetValue(static_cast<int32_t>(std::stoll(body)));
      d->SetChangedFlag(0);
    } else if (kind == 'R') {
      const uint64_t u = std::stoull(body, nullptr, 16);
      double x = 0;
      std::memcpy(&x, &u, 8);
      auto* r = static_cast<DRealVariable*>(v);
      r->SetValue(x);
      r->SetChangedFlag(0);
    } else if (kind == 'B') {
      static_cast<BoolVariable*>(v)->SetValue(static_cast<uint32_t>(std::stoull(body)));
    } else if (kind == 'F') {
      static_cast<BoolVariable*>(v)->SetForced(static_cast<uint32_t>(std::stoull(body)));
    } else {
      ADD_FAILURE() << "bad operand " << token;
    }
  }

  // S<max>:<hex units>: the maximum length comes first (a String takes it from its value record).
  static void SetString(StringVariable* s, const std::string& token) {
    const size_t colon = token.find(':');
    const uint32_t maxLength = static_cast<uint32_t>(std::stoul(token.substr(1, colon - 1)));
    std::u16string text;
    for (size_t i = colon + 1; i + 4 <= token.size(); i += 4) {
      text.push_back(static_cast<char16_t>(std::stoul(token.substr(i, 4), nullptr, 16)));
    }
    // The value record with the maximum length and an empty text (the record's texts are 8-bit), then
    // the characters.
    std::vector<uint8_t> bytes(8, 0);
    std::memcpy(bytes.data(), &maxLength, 4);
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream stream(&buffer);
    s->ReadValue(stream);
    EXPECT_TRUE(stream.good()) << token;
    s->Assign(static_cast<uint32_t>(text.size()), text.data(), 0);
    EXPECT_EQ(s->MaxLength(), maxLength) << token;
    s->SetChangedFlag(0);
  }

  static std::vector<std::string> SplitList(const std::string& token) {
    std::vector<std::string> parts;
    std::stringstream in(token.substr(1, token.size() - 2));
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
  }

  // A new database variable holding the operand's initial state.
  Variable* MakeOperand(const std::string& token) {
    Variable* v = nullptr;
    if (token[0] == 'C' || token[0] == 'T') {
      // DateTime or Time: the members as DInt cells.
      const std::vector<std::string> parts = SplitList(token.substr(1));
      if (token[0] == 'C') v = new (1) DateTimeVariable();
      else v = new (1) TimeVariable();
      for (uint32_t i = 0; i < parts.size() && i < v->GetElementCount(); ++i) SetCell(v->GetElement(i), parts[i]);
    } else if (token[0] == 'S' || token[0] == 'N') {
      auto* s = new (1) StringVariable(1);
      if (token[0] == 'S') SetString(s, token);
      s->SetChangedFlag(0);
      v = s;
    } else if (token[0] == '[') {
      const std::vector<std::string> parts = SplitList(token);
      const uint32_t n = static_cast<uint32_t>(parts.size());
      const char kind = parts.empty() ? 'I' : parts[0][0];
      if (kind == 'I') v = new (1) DIntArray(n, 1);
      else if (kind == 'R') v = new (1) DRealArray(n, 1);
      else v = new (1) BoolArray(n, 1);
      for (uint32_t i = 0; i < n; ++i) SetCell(v->GetElement(i), parts[i]);
    } else {
      switch (token[0]) {
        case 'I': v = new (1) DIntVariable(); break;
        case 'R': v = new (1) DRealVariable(); break;
        default: v = new (1) BoolVariable(); break;
      }
      SetCell(v, token);
    }
    Enter(v);
    return v;
  }

  static std::string CellText(Variable* v) {
    char buf[64];
    switch (v->GetType()) {
      case VarType::kDInt: {
        auto* d = static_cast<DIntVariable*>(v);
        std::snprintf(buf, sizeof buf, "I%dc%u", d->GetValue(), d->GetChangedFlag());
        return buf;
      }
      case VarType::kDReal: {
        auto* r = static_cast<DRealVariable*>(v);
        const std::string bits = std::isnan(r->GetValue()) ? "nan" : RealBits(r->GetValue());
        return "R" + bits + "c" + std::to_string(r->GetChangedFlag());
      }
      case VarType::kString: {
        auto* t = static_cast<StringVariable*>(v);
        std::string out = "S";
        for (uint32_t i = 0; i < t->Length(); ++i) {
          std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(t->Data()[i]));
          out += buf;
        }
        return out + "c" + std::to_string(t->GetChangedFlag());
      }
      default: {
        auto* b = static_cast<BoolVariable*>(v);
        return (b->GetForcedFlag() != 0 ? "F" : "B") + std::to_string(b->GetRaw());
      }
    }
  }

  static std::string OperandText(Variable* v) {
    const bool dateOrTime = v->GetType() == VarType::kDateTime || v->GetType() == VarType::kTime;
    if (!v->IsArray() && !dateOrTime) return CellText(v);
    std::string s = dateOrTime ? (v->GetType() == VarType::kDateTime ? "C[" : "T[") : "[";
    for (uint32_t i = 0; i < v->GetElementCount(); ++i) {
      if (i != 0) s += ",";
      s += CellText(v->GetElement(i));
    }
    return s + "]";
  }

  // ---- Code ----
  // Compiles one instruction record (file opcode, operand records) at the end of the block; false with
  // the compiler error record set.
  bool CompileRecord(CodeBlock& block, uint32_t opcode, const std::vector<uint16_t>& ids) {
    std::vector<uint8_t> bytes = {':', 0x01, 0x01, 0x00, 0x00};
    for (uint16_t id : ids) {
      bytes.push_back(static_cast<uint8_t>(id));
      bytes.push_back(static_cast<uint8_t>(id >> 8));
    }
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream stream(&buffer);
    ResetTemporaries();
    CodeWord words[kMaxOperands] = {};
    uint16_t count = static_cast<uint16_t>(ids.size());
    uint32_t position = 0;
    if (!ReadOperands(&block, stream, opcode, nullptr, words, &count, &position)) return false;
    const uint32_t length = InstructionLength(opcode);
    if (length == 0 || !block.InsertWords(position, length)) return false;
    block.Generate(position, opcode, count, words, 0, nullptr, nullptr);
    return !CompilerError().IsSet();
  }

  // Appends words as they are (an instruction the ladder generator does not emit).
  static void AppendWords(CodeBlock& block, const std::vector<CodeWord>& words) {
    const uint32_t at = block.Length();
    ASSERT_TRUE(block.InsertWords(at, static_cast<uint32_t>(words.size())));
    for (size_t i = 0; i < words.size(); ++i) block.Word(at + static_cast<uint32_t>(i)) = words[i];
  }

  // Builds and runs a case; answers the outcome line.
  std::string RunCase(const std::string& line, uint32_t expectedResult = LogicResult::kEnd) {
    std::stringstream in(line);
    std::string form;
    uint32_t opcode = 0;
    uint32_t power = 0;
    in >> form >> opcode >> power;
    std::vector<Variable*> operands;
    std::vector<uint16_t>& ids = lastIds_;
    ids.clear();
    std::vector<CodeWord> words = {opcode};  // form D: the instructions' words
    size_t at = 0;                           // where the instruction being read begins
    const auto pad = [&words, &at] {
      while (words.size() < at + CodeLength(static_cast<uint32_t>(words[at]))) words.push_back(0);
    };
    std::string token;
    std::vector<std::string> tokens;
    while (in >> token) tokens.push_back(token);
    for (size_t i = 0; i < tokens.size(); ++i) {
      token = tokens[i];
      if (form == "D" && token == ";") {
        pad();
        at = words.size();
        words.push_back(++i < tokens.size() ? static_cast<CodeWord>(std::stoul(tokens[i])) : 0);
        continue;
      }
      if ((form == "IL" && operands.size() == 1) || (form == "IA" && i + 1 == tokens.size())) {
        operands.push_back(Accumulator(token));
        continue;
      }
      if (token[0] == '=') {
        const size_t k = std::stoul(token.substr(1)) - 1;
        operands.push_back(operands.at(k));
        ids.push_back(ids.at(k));
        words.push_back(reinterpret_cast<CodeWord>(operands.back()));
        continue;
      }
      operands.push_back(MakeOperand(token));
      ids.push_back(static_cast<uint16_t>(nextId_ - 1));
      words.push_back(reinterpret_cast<CodeWord>(operands.back()));
    }
    pad();
    OperandsMade();
    auto* powerProbe = static_cast<BoolVariable*>(MakeOperand("B99"));
    auto* continued = static_cast<DIntVariable*>(MakeOperand("I0"));
    MakeOperand("I1");
    const uint16_t powerProbeId = static_cast<uint16_t>(nextId_ - 3);
    const uint16_t continuedId = static_cast<uint16_t>(nextId_ - 2);
    const uint16_t oneId = static_cast<uint16_t>(nextId_ - 1);

    CompilerError().Clear();
    if (form == "IL" || form == "IA") return RunIlCase(opcode, operands, ids, powerProbe, continued, powerProbeId, continuedId,
                                       oneId);
    std::unique_ptr<CodeBlock> block(new CodeBlock());
    block->Word(0) = op::kRungStart;
    block->Word(1) = kRung;
    if (form == "L") {
      if (!CompileRecord(*block, opcode, ids)) {
        ADD_FAILURE() << "compile failed: code " << CompilerError().code;
        return "compile failed";
      }
    } else {
      AppendWords(*block, words);
    }
    EXPECT_TRUE(CompileRecord(*block, op::kCoil, {powerProbeId}));
    EXPECT_TRUE(CompileRecord(*block, op::kPowerRestore, {}));
    EXPECT_TRUE(CompileRecord(*block, op::kMoveDInt, {oneId, continuedId}));
    AppendWords(*block, {op::kEnd, 0});

    const std::string out = Execute(*block, 0, power, expectedResult, operands, powerProbe, continued);
    lastBlock_ = std::move(block);
    return out;
  }

  // Runs the block's code from word `start` and answers the outcome line.
  std::string Execute(CodeBlock& block, uint32_t start, uint32_t power, uint32_t expectedResult,
                      const std::vector<Variable*>& operands, BoolVariable* powerProbe, DIntVariable* continued) {
    SysBool(SystemRow::kOverFlow).SetValue(7);
    SysDInt(SystemRow::kFaultCode).SetValue(0);
    context.ResetSaveStacks();
    context.endAddress = block.Code() + block.Length() - 2;
    // Prepared like linked program code, so that the case runs in the direct loop (with the family
    // instructions it executes in place); code that cannot be walked stays plain and runs in the
    // reference loop.
    PrepareBlock(&block);
    const uint32_t result = RunLogic(services, context, block.Code() + start, power);
    EXPECT_EQ(result, expectedResult);
    if (expectedResult == LogicResult::kEnd) {
      EXPECT_EQ(continued->GetValue(), 1) << "the run did not go on after the instruction";
    }
    std::string out = "fault=" + std::to_string(FaultCode()) +
                      " ovf=" + std::to_string(SysBool(SystemRow::kOverFlow).GetRaw()) +
                      " power=" + std::to_string(powerProbe->GetRaw());
    for (Variable* v : operands) out += " " + OperandText(v);
    return out;
  }

  // The logic context's accumulator for a token's type, holding the token's state.
  Variable* Accumulator(const std::string& token) {
    Variable* v = &context.dintAccumulator;
    if (token[0] == 'R') v = &context.drealAccumulator;
    if (token[0] == 'B' || token[0] == 'F') {
      context.boolAccumulator.ClearForce();
      v = &context.boolAccumulator;
    }
    SetCell(v, token);
    return v;
  }

  // An IL block: the record compiled by the IL generator from word 2, then the same probes as a rung.
  std::string RunIlCase(uint32_t opcode, const std::vector<Variable*>& operands, const std::vector<uint16_t>& ids,
                        BoolVariable* powerProbe, DIntVariable* continued, uint16_t powerProbeId,
                        uint16_t continuedId, uint16_t oneId) {
    std::unique_ptr<IlBlock> block(new IlBlock());
    block->SetLogicContext(&context);
    // IL names its first operand only; IA every operand but the accumulator.
    const size_t named = operands.size() == ids.size() + 1 && ids.size() > 1 ? ids.size() : 1;
    std::vector<uint8_t> bytes = {':', 0x01, 0x01, 0x00, 0x00, static_cast<uint8_t>(named), 0};
    for (size_t i = 0; i < named; ++i) {
      bytes.push_back(static_cast<uint8_t>(ids[i]));
      bytes.push_back(static_cast<uint8_t>(ids[i] >> 8));
    }
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream stream(&buffer);
    CompileIlInstruction(block.get(), stream, opcode);
    if (CompilerError().IsSet()) {
      ADD_FAILURE() << "IL compile failed: code " << CompilerError().code;
      return "compile failed";
    }
    const auto word = [this](uint16_t id) { return reinterpret_cast<CodeWord>(db->GetVariable(id)); };
    AppendWords(*block, {op::kCoil, word(powerProbeId), op::kPowerRestore, op::kMoveDInt, word(oneId),
                         word(continuedId), op::kEnd, 0});
    std::string out = Execute(*block, kBlockHeaderWords, 1, LogicResult::kEnd, operands, powerProbe, continued);
    lastBlock_ = std::move(block);
    return out;
  }

  // Runs every case and compares it with the model's answer.
  void RunTable(const std::vector<std::string>& cases) {
    const std::vector<std::string> want = ReferenceAnswers(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i]);
      EXPECT_EQ(RunCase(cases[i]), want[i]);
    }
  }

  // Called once a case's operands exist, before its code is compiled.
  virtual void OperandsMade() {}

  // The last case's block and the ids of its operands.
  std::unique_ptr<CodeBlock> lastBlock_;
  std::vector<uint16_t> lastIds_;
  static constexpr uint32_t kRung = 7;

 private:
  int32_t firstId_ = kFirstId;
  int32_t nextId_ = kFirstId;
};

// Operand text helpers for case tables.
inline std::string Real(double d) { return "R" + RealBits(d); }
inline std::string Int(int64_t v) { return "I" + std::to_string(v); }
// A case line: <form> <opcode> <power> <operand>...
inline std::string CaseLine(const std::string& form, uint32_t opcode, uint32_t power,
                            const std::vector<std::string>& operands) {
  std::string s = form + " " + std::to_string(opcode) + " " + std::to_string(power);
  for (const std::string& o : operands) s += " " + o;
  return s;
}
// A String operand holding `text`, with maximum length `maxLength` (0: none).
inline std::string Str(std::u16string_view text, uint32_t maxLength = 0) {
  std::string s = "S" + std::to_string(maxLength) + ":";
  char buf[8];
  for (char16_t c : text) {
    std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(c));
    s += buf;
  }
  return s;
}

// Case lines: <form> <opcode> <power> <operand>... (IL and IA cases run with power 1).
namespace case_lines {
inline std::string Case(const std::string& form, uint32_t opcode, uint32_t power,
                        std::initializer_list<std::string> ops) {
  std::string s = form + " " + std::to_string(opcode) + " " + std::to_string(power);
  for (const std::string& o : ops) s += " " + o;
  return s;
}
inline std::string L(uint32_t opcode, std::initializer_list<std::string> ops, uint32_t power = 1) {
  return Case("L", opcode, power, ops);
}
inline std::string D(uint32_t opcode, std::initializer_list<std::string> ops, uint32_t power = 1) {
  return Case("D", opcode, power, ops);
}
inline std::string IA(uint32_t opcode, std::initializer_list<std::string> ops) { return Case("IA", opcode, 1, ops); }
}  // namespace case_lines

}  // namespace control::testing
