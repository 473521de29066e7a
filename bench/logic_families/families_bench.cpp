// The arithmetic, move, comparison, mathematical function and string instruction families in the
// interpreter, against the same operations written as straight C++ in this binary over the same variable
// objects (the string family against the same operations on std::u16string).
//
// Each family has one straight-line program: 64 rounds of a fixed group of instructions, every round on
// variables of its own (arithmetic: ADD/SUB/MUL/DIV/MOD of DInt, INC, DEC, ADD/SUB/MUL/DIV of DReal;
// moves: DInt and DReal moves, DInt<->DReal conversions, the instruction-list loads and stores and the
// negations; comparisons: equal, greater and less of DInt and DReal into a Bool; math: sine, arc tangent,
// hyperbolic cosine, square root, logarithm, exponential, two-value arc tangent and power of DReal values
// and the absolute value of a DInt, straight C++ calling the same libm functions with the same argument
// reduction and finiteness test). One benchmark iteration
// is one run of the program; the straight C++ form does the same checks (range, zero divisor), the same
// stores (changed flags, forced Bools) and the same #OverFlow clears. Both forms are checked to leave the
// same values before timing. After the table, ns per instruction and the ratio interpreter / straight C++
// are printed per family.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/interpreter/safe_math.h"
#include "control/logic/logic_context.h"
#include "control/logic/testing/code_assembler.h"
#include "control/variables/string_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "ipc/wire/ut_string.h"
#include "platform/text/ustring.h"
#include "control/variables/variable_database_test_support.h"

namespace {

using namespace control;

constexpr uint32_t kRounds = 64;
constexpr uint32_t kPerRound = 4;

template <class T>
CodeWord A(T& v) {
  return CodeAssembler::Addr(&v);
}

// The variables, the database that holds #OverFlow, and the compiled program of one family.
struct Bench {
  control::testing::TestDatabase db;
  InterpreterServices services;
  std::atomic<uint32_t> watchdog{0};
  std::vector<DIntVariable> a = std::vector<DIntVariable>(kRounds * kPerRound);
  std::vector<DRealVariable> x = std::vector<DRealVariable>(kRounds * kPerRound);
  std::vector<BoolVariable> b = std::vector<BoolVariable>(kRounds * kPerRound);
  std::vector<std::unique_ptr<StringVariable>> s;
  // The straight form's texts: inputs and results as std::u16string.
  std::vector<std::u16string> text;
  BoolVariable* overflow = nullptr;
  CodeAssembler code;
  LogicContext context;
  uint32_t instructions = 0;

  Bench() {
    db->CreateSystemVariables();
    services.database = db.db.get();
    services.watchdogFlag = &watchdog;
    overflow = static_cast<BoolVariable*>(*db->SystemSlotAddress(SystemRow::kOverFlow));
    Reset();
  }
  DIntVariable& I(uint32_t round, uint32_t i) { return a[round * kPerRound + i]; }
  DRealVariable& R(uint32_t round, uint32_t i) { return x[round * kPerRound + i]; }
  StringVariable& S(uint32_t round, uint32_t i) { return *s[round * kPerRound + i]; }
  std::u16string& T(uint32_t round, uint32_t i) { return text[round * kPerRound + i]; }
  BoolVariable& B(uint32_t round, uint32_t i) { return b[round * kPerRound + i]; }
  void Emit(uint32_t opcode, std::initializer_list<CodeWord> operands) {
    code.Emit(opcode, operands);
    ++instructions;
  }
  void Finish() {
    code.End();
    code.Finish();
    context.endAddress = code.ClosingAddress();
  }
  void Reset() {
    for (uint32_t r = 0; r < kRounds; ++r) {
      for (uint32_t i = 0; i < kPerRound; ++i) {
        I(r, i).SetValue(0);
        R(r, i).SetValue(0.0);
        B(r, i).SetValue(0);
      }
      I(r, 0).SetValue(static_cast<int32_t>(1000 + 37 * r));
      I(r, 1).SetValue(static_cast<int32_t>(7 + r % 5));
      R(r, 0).SetValue(3.5 + r);
      R(r, 1).SetValue(1.25 + (r % 3));
    }
    // Texts of 24 to 40 characters and a word to find in them; the String objects are made once (the
    // code holds their addresses).
    if (s.empty()) {
      for (uint32_t i = 0; i < kRounds * kPerRound; ++i) s.push_back(std::unique_ptr<StringVariable>(new (1) StringVariable(1)));
    }
    text.clear();
    for (uint32_t i = 0; i < kRounds * kPerRound; ++i) {
      const uint32_t r = i / kPerRound;
      std::u16string t;
      switch (i % kPerRound) {
        case 0: t = u"Pump station " + platform::toText(r) + u" pressure alarm level"; break;
        case 1: t = u"alarm"; break;
        default: break;
      }
      s[i]->AssignUTString(UTString(t.data(), static_cast<uint32_t>(t.size())));
      text.push_back(t);
    }
    overflow->SetValue(0);
  }
  std::string Values() const {
    std::string s;
    char buf[64];
    for (const auto& v : a) s += std::to_string(v.GetValue()) + ",";
    for (const auto& v : x) {
      std::snprintf(buf, sizeof buf, "%a,", v.GetValue());
      s += buf;
    }
    for (const auto& v : b) s += std::to_string(v.GetRaw()) + ",";
    return s;
  }
  uint32_t RunInterpreter() { return RunLogic(services, context, code.Address(0), 1); }
};

// ---- Arithmetic ----

void BuildArithmetic(Bench& p) {
  for (uint32_t r = 0; r < kRounds; ++r) {
    p.Emit(op::kAdd, {A(p.I(r, 0)), A(p.I(r, 1)), A(p.I(r, 2))});
    p.Emit(op::kSub, {A(p.I(r, 0)), A(p.I(r, 1)), A(p.I(r, 3))});
    p.Emit(op::kMul, {A(p.I(r, 0)), A(p.I(r, 1)), A(p.I(r, 2))});
    p.Emit(op::kDiv, {A(p.I(r, 0)), A(p.I(r, 1)), A(p.I(r, 3))});
    p.Emit(op::kMod, {A(p.I(r, 0)), A(p.I(r, 1)), A(p.I(r, 2))});
    p.Emit(op::kIncrement, {A(p.I(r, 3))});
    p.Emit(op::kDecrement, {A(p.I(r, 3))});
    p.Emit(op::kAdd + 1, {A(p.R(r, 0)), A(p.R(r, 1)), A(p.R(r, 2))});
    p.Emit(op::kSub + 1, {A(p.R(r, 0)), A(p.R(r, 1)), A(p.R(r, 3))});
    p.Emit(op::kMul + 1, {A(p.R(r, 0)), A(p.R(r, 1)), A(p.R(r, 2))});
    p.Emit(op::kDiv + 1, {A(p.R(r, 0)), A(p.R(r, 1)), A(p.R(r, 3))});
  }
  p.Finish();
}

// The same checks and stores as the instructions; a fault would only be counted.
__attribute__((noinline)) uint32_t StraightArithmetic(Bench& p) {
  uint32_t faults = 0;
  BoolVariable* ovf = p.overflow;
  auto clear = [ovf] {
    if (ovf->GetForcedFlag() != 0) {
      ovf->SetForced(0);
    } else {
      ovf->SetValue(0);
    }
  };
  for (uint32_t r = 0; r < kRounds; ++r) {
    DIntVariable& a0 = p.I(r, 0);
    DIntVariable& a1 = p.I(r, 1);
    DIntVariable& a2 = p.I(r, 2);
    DIntVariable& a3 = p.I(r, 3);
    DRealVariable& x0 = p.R(r, 0);
    DRealVariable& x1 = p.R(r, 1);
    DRealVariable& x2 = p.R(r, 2);
    DRealVariable& x3 = p.R(r, 3);
    int32_t v = 0;
    if (DIntAdd(a0.GetValue(), a1.GetValue(), &v)) { a2.SetValue(v); clear(); } else { ++faults; }
    if (DIntSubtract(a0.GetValue(), a1.GetValue(), &v)) { a3.SetValue(v); clear(); } else { ++faults; }
    if (DIntMultiply(a0.GetValue(), a1.GetValue(), &v)) { a2.SetValue(v); clear(); } else { ++faults; }
    if (const int32_t d = a1.GetValue(); d != 0 && DIntQuotient(a0.GetValue(), d, &v) == DivideStatus::kOk) {
      a3.SetValue(v);
      clear();
    } else {
      ++faults;
    }
    if (const int32_t d = a1.GetValue(); d != 0 && DIntRemainder(a0.GetValue(), d, &v) == DivideStatus::kOk) {
      a2.SetValue(v);
      clear();
    } else {
      ++faults;
    }
    if (DIntAdd(a3.GetValue(), 1, &v)) { a3.SetValue(v); clear(); } else { ++faults; }
    if (DIntAdd(a3.GetValue(), -1, &v)) { a3.SetValue(v); clear(); } else { ++faults; }
    x2.SetValue(x0.GetValue() + x1.GetValue());
    clear();
    x3.SetValue(x0.GetValue() - x1.GetValue());
    clear();
    x2.SetValue(x0.GetValue() * x1.GetValue());
    clear();
    if (const double d = x1.GetValue(); d != 0.0) {
      x3.SetValue(x0.GetValue() / d);
      clear();
    } else {
      ++faults;
    }
  }
  return faults;
}

// ---- Moves, conversions and negations ----

void BuildMoves(Bench& p) {
  for (uint32_t r = 0; r < kRounds; ++r) {
    p.Emit(op::kMoveDInt, {A(p.I(r, 0)), A(p.I(r, 2))});
    p.Emit(op::kMoveDReal, {A(p.R(r, 0)), A(p.R(r, 2))});
    p.Emit(op::kDIntToDReal, {A(p.I(r, 1)), A(p.R(r, 3))});
    p.Emit(op::kMoveDRealToDInt, {A(p.R(r, 1)), A(p.I(r, 3))});
    p.Emit(138, {A(p.I(r, 1)), A(p.I(r, 2)), 0});  // load
    p.Emit(143, {A(p.I(r, 2)), A(p.I(r, 0)), 0});  // store
    p.Emit(234, {A(p.I(r, 0)), A(p.I(r, 3)), 0});  // load negated
    p.Emit(139, {A(p.R(r, 1)), A(p.R(r, 2)), 0});
    p.Emit(235, {A(p.R(r, 0)), A(p.R(r, 3)), 0});
  }
  p.Finish();
}

__attribute__((noinline)) uint32_t StraightMoves(Bench& p) {
  BoolVariable* ovf = p.overflow;
  for (uint32_t r = 0; r < kRounds; ++r) {
    DIntVariable& a0 = p.I(r, 0);
    DIntVariable& a1 = p.I(r, 1);
    DIntVariable& a2 = p.I(r, 2);
    DIntVariable& a3 = p.I(r, 3);
    DRealVariable& x0 = p.R(r, 0);
    DRealVariable& x1 = p.R(r, 1);
    DRealVariable& x2 = p.R(r, 2);
    DRealVariable& x3 = p.R(r, 3);
    a2.CopyFrom(a0);
    x2.CopyFrom(x0);
    x3.SetValue(static_cast<double>(a1.GetValue()));
    a3.SetValue(DoubleToDInt(x1.GetValue()));
    if (ovf->GetForcedFlag() != 0) {
      ovf->SetForced(0);
    } else {
      ovf->SetValue(0);
    }
    a2.CopyFrom(a1);
    a2.CopyFrom(a0);
    a3.SetValue(static_cast<int32_t>(0u - static_cast<uint32_t>(a0.GetValue())));
    x2.CopyFrom(x1);
    x3.SetValue(x0.GetValue() * -1.0);
  }
  return 0;
}

// ---- Comparisons ----

void BuildComparisons(Bench& p) {
  for (uint32_t r = 0; r < kRounds; ++r) {
    p.Emit(160, {A(p.I(r, 0)), A(p.I(r, 1)), A(p.B(r, 0))});
    p.Emit(166, {A(p.I(r, 0)), A(p.I(r, 1)), A(p.B(r, 1))});
    p.Emit(172, {A(p.I(r, 0)), A(p.I(r, 1)), A(p.B(r, 2))});
    p.Emit(161, {A(p.R(r, 0)), A(p.R(r, 1)), A(p.B(r, 3))});
    p.Emit(167, {A(p.R(r, 0)), A(p.R(r, 1)), A(p.B(r, 0))});
    p.Emit(173, {A(p.R(r, 0)), A(p.R(r, 1)), A(p.B(r, 1))});
  }
  p.Finish();
}

__attribute__((noinline)) uint32_t StraightComparisons(Bench& p) {
  for (uint32_t r = 0; r < kRounds; ++r) {
    const int32_t a0 = DIntVariable::GetRaw(&p.I(r, 0));
    const int32_t a1 = DIntVariable::GetRaw(&p.I(r, 1));
    p.B(r, 0).SetValue(a0 == a1 ? 1 : 0);
    p.B(r, 1).SetValue(a0 > a1 ? 1 : 0);
    p.B(r, 2).SetValue(a0 < a1 ? 1 : 0);
    const double x0 = p.R(r, 0).GetValue();
    const double x1 = p.R(r, 1).GetValue();
    p.B(r, 3).SetValue(x0 == x1 ? 1 : 0);
    p.B(r, 0).SetValue(!(x0 <= x1) ? 1 : 0);
    p.B(r, 1).SetValue(!(x0 >= x1) ? 1 : 0);
  }
  return 0;
}

// ---- Mathematical functions ----

void BuildMath(Bench& p) {
  for (uint32_t r = 0; r < kRounds; ++r) {
    p.Emit(198, {A(p.R(r, 0)), A(p.R(r, 2)), 0});                // sine
    p.Emit(208, {A(p.R(r, 1)), A(p.R(r, 3)), 0});                // arc tangent
    p.Emit(212, {A(p.R(r, 1)), A(p.R(r, 2)), 0});                // hyperbolic cosine
    p.Emit(216, {A(p.R(r, 0)), A(p.R(r, 3)), 0});                // square root
    p.Emit(218, {A(p.R(r, 0)), A(p.R(r, 2)), 0});                // natural logarithm
    p.Emit(220, {A(p.R(r, 1)), A(p.R(r, 3)), 0});                // exponential
    p.Emit(224, {A(p.R(r, 0)), A(p.R(r, 1)), A(p.R(r, 2))});     // arc tangent of two values
    p.Emit(226, {A(p.R(r, 1)), A(p.R(r, 0)), A(p.R(r, 3))});     // power
    p.Emit(227, {A(p.I(r, 0)), A(p.I(r, 2)), 0});                // DInt absolute value
  }
  p.Finish();
}

// ---- Strings ----

void BuildStrings(Bench& p) {
  for (uint32_t r = 0; r < kRounds; ++r) {
    p.Emit(261, {A(p.S(r, 2)), A(p.S(r, 0)), A(p.S(r, 1))});  // concatenate
    p.Emit(264, {A(p.S(r, 0)), A(p.S(r, 1)), A(p.I(r, 2))});  // find
    p.Emit(280, {A(p.S(r, 2)), A(p.S(r, 1)), A(p.I(r, 3))});  // find last
    p.Emit(265, {A(p.S(r, 3)), A(p.S(r, 0)), A(p.I(r, 1))});  // leftmost
    p.Emit(276, {A(p.S(r, 3)), A(p.S(r, 0))});                // upper case
    p.Emit(268, {A(p.S(r, 3)), A(p.I(r, 1))});                // length
    p.Emit(260, {A(p.S(r, 0)), A(p.S(r, 2)), A(p.B(r, 0))});  // equal
    p.Emit(293, {A(p.S(r, 1)), A(p.S(r, 0)), A(p.B(r, 1))});  // less
  }
  p.Finish();
}

// A DReal result as the instructions store it: a stored infinity or NaN becomes 0.0.
inline bool StoreFiniteResult(DRealVariable& d, double value) {
  d.SetValue(value);
  if (std::isfinite(d.GetValue())) return true;
  d.SetValue(0.0);
  return false;
}

__attribute__((noinline)) uint32_t StraightMath(Bench& p) {
  constexpr double kTwoPi = 6.283185307179586;
  uint32_t faults = 0;
  for (uint32_t r = 0; r < kRounds; ++r) {
    DRealVariable& x0 = p.R(r, 0);
    DRealVariable& x1 = p.R(r, 1);
    DRealVariable& x2 = p.R(r, 2);
    DRealVariable& x3 = p.R(r, 3);
    StoreFiniteResult(x2, std::sin(std::fmod(x0.GetValue(), kTwoPi)));
    StoreFiniteResult(x3, std::atan(std::fmod(x1.GetValue(), kTwoPi)));
    StoreFiniteResult(x2, std::cosh(std::fmod(x1.GetValue(), kTwoPi)));
    StoreFiniteResult(x3, std::sqrt(x0.GetValue()));
    const double v = x0.GetValue();
    StoreFiniteResult(x2, v == 0.0 ? 0.0 : std::log(v));
    StoreFiniteResult(x3, std::exp(x1.GetValue()));
    StoreFiniteResult(x2, std::atan2(x0.GetValue(), x1.GetValue()));
    if (!StoreFiniteResult(x3, std::pow(x0.GetValue(), x1.GetValue()))) ++faults;
    const int32_t a = p.I(r, 0).GetValue();
    p.I(r, 2).SetValue(a < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a);
  }
  return faults;
}

// The same work on std::u16string: the text results stay in the straight form's strings, the numbers
// and Bools go to the same variables as the interpreter's.
__attribute__((noinline)) uint32_t StraightStrings(Bench& p) {
  for (uint32_t r = 0; r < kRounds; ++r) {
    const std::u16string& a = p.T(r, 0);
    const std::u16string& b = p.T(r, 1);
    std::u16string& joined = p.T(r, 2);
    std::u16string& part = p.T(r, 3);
    joined = a + b;
    if (joined.size() >= 256) joined.resize(255);
    const size_t at = a.find(b);
    p.I(r, 2).SetValue(at == std::u16string::npos ? -1 : static_cast<int32_t>(at));
    size_t last = std::u16string::npos;
    for (size_t from = 0, k; from < joined.size() && (k = joined.find(b, from)) != std::u16string::npos;
         from = k + b.size()) {
      last = k;
    }
    p.I(r, 3).SetValue(last == std::u16string::npos ? -1 : static_cast<int32_t>(last));
    const int32_t l = p.I(r, 1).GetValue();
    part = l >= 0 && static_cast<size_t>(l) <= a.size() ? a.substr(0, static_cast<size_t>(l)) : std::u16string();
    part = a;
    for (char16_t& c : part) c = platform::toUpper(c);
    p.I(r, 1).SetValue(static_cast<int32_t>(part.size()));
    p.B(r, 0).SetValue(a == joined ? 1 : 0);
    p.B(r, 1).SetValue(b < a ? 1 : 0);
  }
  return 0;
}

// ---- Benchmarks ----

struct Family {
  const char* name;
  void (*build)(Bench&);
  uint32_t (*straight)(Bench&);
  std::vector<uint32_t> opcodes;  // must have instructions in this build
};

const Family kFamilies[] = {
    {"Arithmetic", BuildArithmetic, StraightArithmetic, {56, 57, 58, 59, 60, 61, 62, 63, 64, 96, 97}},
    {"Moves", BuildMoves, StraightMoves, {65, 66, 90, 92, 138, 139, 143, 234, 235}},
    {"Comparison", BuildComparisons, StraightComparisons, {160, 161, 166, 167, 172, 173}},
    {"Math", BuildMath, StraightMath, {198, 208, 212, 216, 218, 220, 224, 226, 227}},
    {"Strings", BuildStrings, StraightStrings, {260, 261, 264, 265, 268, 276, 280, 293}},
};

std::string Missing(const Family& f) {
  std::string missing;
  for (uint32_t op : f.opcodes) {
    if (GetFamilyInstruction(op) == nullptr) {
      missing += ' ';
      missing += std::to_string(op);
    }
  }
  return missing;
}

// Both forms leave the same values after two runs.
bool SameResults(const Family& f, Bench& p) {
  p.Reset();
  for (int i = 0; i < 2; ++i) p.RunInterpreter();
  const std::string interpreted = p.Values();
  p.Reset();
  for (int i = 0; i < 2; ++i) f.straight(p);
  return interpreted == p.Values();
}

void Interpreted(benchmark::State& state, const Family* f) {
  const std::string missing = Missing(*f);
  if (!missing.empty()) {
    state.SkipWithError(("no instruction for opcodes" + missing).c_str());
    return;
  }
  auto p = std::make_unique<Bench>();
  f->build(*p);
  if (!SameResults(*f, *p)) {
    state.SkipWithError("interpreter and straight C++ disagree");
    return;
  }
  p->Reset();
  for (auto _ : state) {
    const uint32_t r = p->RunInterpreter();
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * p->instructions);
  state.counters["instructions"] = p->instructions;
}

void Straight(benchmark::State& state, const Family* f) {
  auto p = std::make_unique<Bench>();
  f->build(*p);
  p->Reset();
  for (auto _ : state) {
    const uint32_t r = f->straight(*p);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * p->instructions);
  state.counters["instructions"] = p->instructions;
}

}  // namespace

int main(int argc, char** argv) {
  // Per family: CPU time per instruction of the interpreter over the straight C++ form's.
  std::vector<bench::PairRatioReporter::Pair> pairs;
  for (const Family& f : kFamilies) {
    const std::string interpreter = std::string("BM_") + f.name + "_Interpreter";
    const std::string straight = std::string("BM_") + f.name + "_StraightCpp";
    benchmark::RegisterBenchmark(interpreter.c_str(), Interpreted, &f);
    benchmark::RegisterBenchmark(straight.c_str(), Straight, &f);
    pairs.push_back({interpreter, straight, ""});
  }
  bench::PairRatioReporter::Figure perInstruction;
  perInstruction.perCounter = "instructions";
  perInstruction.unit = "ns/instruction";
  perInstruction.sayUnmeasured = true;
  bench::PairRatioReporter reporter(pairs, bench::PairRatioReporter::Clock::kCpu, perInstruction);
  return bench::RunWithRatios(argc, argv, reporter);
}
