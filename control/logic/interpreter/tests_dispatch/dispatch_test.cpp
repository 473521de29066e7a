// The direct loop against the reference loop on generated programs (tools/runfile/random_logic.py:
// random rungs of contacts, coils, branches, edges, comparisons, arithmetic with minor faults, moves and
// conversions, counters, out-of-range element reads, jumps and a subroutine, forced Bools, and MAIN and
// FBDMAIN IL blocks of loads, stores, arithmetic, Boolean operators and comparisons of every type): after
// every scan both give the same result and the same value of every variable (forced and changed flags,
// fault variables and the instruction-list accumulators included).
// And prepared code lists exactly as the opcodes it came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "control/logic/compiler/disassembler.h"
#include "control/logic/compiler/rung_builder.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_store.h"
#include "control/logic/testing/code_assembler.h"
#include "control/logic/testing/dispatch_trace.h"
#include "control/logic/testing/logic_harness.h"
#include "control/variables/variable.h"

namespace control {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> Projects() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(QZ_DISPATCH_PROGRAMS_DIR)) {
    if (fs::exists(entry.path() / "qzControl.run")) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DirectDispatch, EveryScanOfEveryGeneratedProgramMatchesTheReferenceLoop) {
  const auto projects = Projects();
  ASSERT_GE(projects.size(), 10u);
  size_t faulted = 0;
  for (const auto& dir : projects) {
    const auto run = ReadFile(dir / "qzControl.run");
    const auto il = ReadFile(dir / "qzControl.IL");
    const DispatchTrace reference = TraceScans(run, &il, true, 6);
    const DispatchTrace direct = TraceScans(run, &il, false, 6);
    ASSERT_TRUE(reference.loadError.empty()) << dir << ": " << reference.loadError;
    ASSERT_EQ(direct.loadError, reference.loadError) << dir;
    ASSERT_EQ(direct.scans.size(), reference.scans.size()) << dir;
    for (size_t n = 0; n < reference.scans.size(); ++n) {
      EXPECT_EQ(direct.scans[n], reference.scans[n]) << dir << " scan " << n + 1;
      if (reference.scans[n].rfind("result 0:", 0) != 0) ++faulted;
    }
  }
  // The generator's faults do happen: some scans end with a fault or a stop request.
  EXPECT_GT(faulted, 0u);
}

// The opcodes of a program's compiled blocks (both logic contexts), walked by instruction lengths.
std::set<uint32_t> OpcodesOf(const fs::path& dir) {
  std::set<uint32_t> out;
  LogicHarness h;
  const auto run = ReadFile(dir / "qzControl.run");
  const auto il = ReadFile(dir / "qzControl.IL");
  if (!h.LoadImages(run, &il)) return out;
  LogicContextBase* contexts[] = {&h.Store().GetLightLogicContext(), &h.Store().GetLogicContext()};
  for (LogicContextBase* context : contexts) {
    for (UTListNode* node = context->Blocks().Head(); node != nullptr; node = node->next) {
      const CodeBlock* block = LogicContextBase::BlockOf(node);
      for (uint32_t at = 0; at < block->Length();) {
        const uint32_t opcode = static_cast<uint32_t>(OpcodeOfWord(block->Word(at)));
        const uint32_t words = CodeLength(opcode);
        if (words == 0) break;
        out.insert(opcode);
        at += words;
      }
    }
  }
  return out;
}

// The generated programs hold every family instruction that the direct loop runs in place (and that the
// compilers write), so the comparison above covers each of them.
TEST(DirectDispatch, TheGeneratedProgramsHoldEveryInstructionTheDirectLoopRunsItself) {
  std::set<uint32_t> seen;
  for (const auto& dir : Projects()) {
    const auto opcodes = OpcodesOf(dir);
    seen.insert(opcodes.begin(), opcodes.end());
  }
  const uint32_t expected[] = {
      // Arithmetic, increment and decrement.
      56, 57, 58, 59, 60, 61, 62, 63, 64, 96, 97,
      // Moves and conversions, and the accumulator conversions of instruction lists.
      65, 66, 90, 91, 92, 250, 251,
      // Instruction-list loads, inverted loads, stores and inverted stores of each type.
      137, 138, 139, 142, 143, 144, 145, 233, 234, 235, 237, 238,
      // Boolean operators with a Bool and a DInt operand, NOT, and the comparisons of each type.
      146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 166, 167,
      169, 170, 172, 173, 175, 176,
      // A Bool ordering: no instruction (the invalid-instruction fault).
      165,
      // Contacts, coils, branches, edges and comparison contacts.
      11, 12, 15, 16, 17, 18, 5, 6, 7, 13, 14, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
      // Branch steps fused with a contact or coil, timers, counters and Bool assignments.
      111, 112, 113, 114, 115, 116, 123, 124, 125, 126, 50, 51, 52, 53, 54, 252,
  };
  for (uint32_t opcode : expected) EXPECT_TRUE(seen.count(opcode) != 0) << "no program holds opcode " << opcode;
}

// Every generated program: the superinstruction heads (contact runs, networks and rung steps on rung
// starts) list as the instructions they stand for.
TEST(DirectDispatch, PreparedCodeListsAsTheOpcodesItCameFrom) {
  const auto projects = Projects();
  ASSERT_FALSE(projects.empty());
  size_t heads = 0;
  size_t fusedNetworks = 0;
  for (const auto& dir : projects) {
    LogicHarness h;
    const auto run = ReadFile(dir / "qzControl.run");
    const auto il = ReadFile(dir / "qzControl.IL");
    ASSERT_TRUE(h.LoadImages(run, &il)) << dir << ": " << h.ErrorText();
    DisassemblyNames names;
    names.AddDatabase(h.Database());
    LogicContextBase* contexts[] = {&h.Store().GetLightLogicContext(), &h.Store().GetLogicContext()};
    for (LogicContextBase* context : contexts) {
      std::vector<std::string> before;
      std::vector<std::vector<CodeWord>> words;
      for (UTListNode* node = context->Blocks().Head(); node != nullptr; node = node->next) {
        const CodeBlock* block = LogicContextBase::BlockOf(node);
        before.push_back(Disassemble(*block, names));
        words.emplace_back(block->Code(), block->Code() + block->Length());
      }
      ASSERT_FALSE(before.empty()) << dir;
      PrepareContextBlocks(*context);
      size_t i = 0;
      for (UTListNode* node = context->Blocks().Head(); node != nullptr; node = node->next, ++i) {
        const CodeBlock* block = LogicContextBase::BlockOf(node);
        EXPECT_TRUE(IsDirectHandlerWord(block->Word(0))) << dir << " block " << i;
        EXPECT_EQ(Disassemble(*block, names), before[i]) << dir << " block " << i;
        // Only opcode words changed, and each gives its opcode back.
        for (uint32_t w = 0; w < block->Length(); ++w) {
          EXPECT_EQ(OpcodeOfWord(block->Word(w)), words[i][w]) << dir << " block " << i << " word " << w;
        }
        for (uint32_t at = 0; at < block->Length();) {
          const uint32_t opcode = static_cast<uint32_t>(OpcodeOfWord(block->Word(at)));
          if (block->Word(at) != PreparedOpcodeWord(opcode)) ++heads;
          // A network of the compiler's fused two-path branch: its shape's branch bit clear, its upper
          // bit set.
          if (opcode == op::kRungStart && block->Word(at) != PreparedOpcodeWord(opcode) &&
              ((block->Word(at) >> kPreparedRunShift) & 0xC) == 0x8) {
            ++fusedNetworks;
          }
          at += CodeLength(opcode);
        }
      }
    }
  }
  EXPECT_GT(heads, 100u);
  // The compiled ladders hold the compiler's fused two-path branches as whole networks, so the
  // differential test above runs them.
  EXPECT_GT(fusedNetworks, 10u);
}

// Random ladders assembled directly, through both loops: rungs of contacts, branches (plain and fused
// with a contact or coil, one to three paths, sometimes nested or left open), coils of the four kinds
// and, now and then, a comparison or an edge; Bools with value words other than 0 and 1, some forced.
// The prepared form runs them as superinstructions (contact runs, contacts and coil, whole series/
// parallel networks) wherever they fit; every Bool, forced flag and branch cell must come out as in the
// reference loop, scan after scan. Seeds fix the programs.
TEST(DirectDispatch, AssembledLaddersMatchTheReferenceLoop) {
  constexpr uint32_t kBools = 16;
  uint32_t networks = 0;
  uint32_t runs = 0;
  // The handlers of the rung starts made superinstructions: one per network shape, and rung steps.
  std::set<CodeWord> rungHeads;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    std::vector<BoolVariable> bools(kBools);
    DIntVariable numbers[2];
    uint32_t cells[3] = {};
    uint32_t edges[8] = {};
    uint32_t edgeCount = 0;
    CodeAssembler code;
    auto contacts = [&](uint32_t n) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t kind = pick(12);
        if (kind == 0 && edgeCount < 8) {
          code.EdgeRise(bools[pick(kBools)], &edges[edgeCount++]);
        } else if (kind == 1) {
          code.Compare(op::kCmpGt, numbers[0], numbers[1]);
        } else {
          kind % 3 == 0 ? code.ContactNot(bools[pick(kBools)]) : code.Contact(bools[pick(kBools)]);
        }
      }
    };
    auto coil = [&] {
      static constexpr uint32_t kinds[] = {op::kCoil, op::kCoilNot, op::kCoilSet, op::kCoilReset};
      code.Emit(kinds[pick(4)], {CodeAssembler::Addr(&bools[pick(kBools)])});
    };
    for (uint32_t rung = 1, rungs = 4 + pick(12); rung <= rungs; ++rung) {
      code.RungStart(rung);
      if (pick(2) == 0) {
        // Most often the shape of a whole network: contacts, a branch of two paths, coils.
        for (uint32_t i = 0, n = 1 + pick(4); i < n; ++i) {
          pick(3) == 0 ? code.ContactNot(bools[pick(kBools)]) : code.Contact(bools[pick(kBools)]);
        }
        const uint32_t branch = pick(3);
        if (branch == 0) {
          // Now and then the next or closing step names another cell: a branch whose steps do not share
          // one cell may give power though the series before it gave none.
          uint32_t* cell = &cells[pick(3)];
          code.BranchOpen(cell);
          for (uint32_t i = 0, n = 1 + pick(2); i < n; ++i) code.Contact(bools[pick(kBools)]);
          code.BranchNext(pick(8) == 0 ? &cells[pick(3)] : cell);
          for (uint32_t i = 0, n = 1 + pick(2); i < n; ++i) code.ContactNot(bools[pick(kBools)]);
          code.BranchClose(pick(8) == 0 ? &cells[pick(3)] : cell);
        } else if (branch == 1) {
          // The compiler's form: open on a contact, 0..1 contacts, next-and-close on a contact (the
          // closing step's cell now and then another one).
          uint32_t* cell = &cells[pick(3)];
          code.Fused(op::kOpenContact + pick(2), cell, bools[pick(kBools)]);
          for (uint32_t i = 0, n = pick(2); i < n; ++i) {
            pick(3) == 0 ? code.ContactNot(bools[pick(kBools)]) : code.Contact(bools[pick(kBools)]);
          }
          code.Fused(op::kNextCloseContact + pick(2), pick(6) == 0 ? &cells[pick(3)] : cell, bools[pick(kBools)]);
        }
        for (uint32_t c = 0, n = 1 + pick(3); c < n; ++c) coil();
        continue;
      }
      contacts(pick(7));
      for (uint32_t b = 0, branches = pick(3); b < branches; ++b) {
        uint32_t* cell = &cells[pick(3)];
        if (pick(4) == 0) {
          // Fused steps: [op, cell, Bool], 111..126.
          code.Fused(111 + pick(16), cell, bools[pick(kBools)]);
          contacts(pick(3));
          code.Fused(111 + pick(16), cell, bools[pick(kBools)]);
          continue;
        }
        code.BranchOpen(cell);
        contacts(pick(4));
        for (uint32_t path = 1, paths = 1 + pick(3); path < paths; ++path) {
          code.BranchNext(cell);
          contacts(pick(4));
        }
        if (pick(10) != 0) code.BranchClose(cell);
      }
      for (uint32_t c = 0, n = pick(4); c < n; ++c) coil();
      if (pick(8) == 0) contacts(1 + pick(2));
    }
    code.End();
    code.Finish();
    // What every rung start gives the power flag (1 in programs; SFC actions run rungs with 0).
    const uint32_t rungPower = seed % 5 == 0 ? 0 : seed % 5 == 1 ? 3 : 1;
    // The superinstructions the preparation made: network heads on rung starts, contact runs.
    for (uint32_t at = 0; at < code.Here();) {
      const CodeWord word = code.Address(0)[at];
      const uint32_t opcode = static_cast<uint32_t>(OpcodeOfWord(word));
      if (word != PreparedOpcodeWord(opcode)) ++(opcode == op::kRungStart ? networks : runs);
      if (word != PreparedOpcodeWord(opcode) && opcode == op::kRungStart) rungHeads.insert(word & kHandlerAddressMask);
      at += CodeLength(opcode);
    }

    auto run = [&](bool reference) {
      std::mt19937 values(seed * 7919);
      for (BoolVariable& b : bools) {
        b.ClearForce();
        const uint32_t v = values() % 5 == 0 ? 2 + values() % 3 : values() % 2;
        if (values() % 6 == 0) {
          b.SetForced(v);
        } else {
          b.SetValue(v);
        }
      }
      numbers[0].SetValue(static_cast<int32_t>(values() % 3));
      numbers[1].SetValue(1);
      std::fill(std::begin(cells), std::end(cells), 0u);
      std::fill(std::begin(edges), std::end(edges), 0u);
      std::atomic<uint32_t> watchdog{0};
      InterpreterServices services;
      services.watchdogFlag = &watchdog;
      LogicContext context;
      context.endAddress = code.ClosingAddress();
      SetReferenceDispatchForTests(reference);
      std::vector<uint32_t> out;
      for (int scan = 0; scan < 3; ++scan) {
        out.push_back(RunLogic(services, context, code.Address(0), rungPower));
        for (const BoolVariable& b : bools) {
          out.push_back(b.GetRaw());
          out.push_back(b.GetForcedFlag());
        }
        out.insert(out.end(), std::begin(cells), std::end(cells));
        out.insert(out.end(), std::begin(edges), std::end(edges));
        // The inputs change between scans.
        bools[values() % kBools].SetValue(values() % 3);
      }
      SetReferenceDispatchForTests(false);
      return out;
    };
    ASSERT_TRUE(IsDirectHandlerWord(code.Address(0)[0])) << seed;
    const auto reference = run(true);
    EXPECT_EQ(run(false), reference) << "seed " << seed;
  }
  EXPECT_GT(networks, 1000u);
  EXPECT_GT(runs, 300u);
  // Every network shape ran (4 series lengths; no branch, a branch of 1..2 contacts per path or the
  // fused form with 0..1 contacts inside; 1..2 coils: 56), and the rung steps.
  EXPECT_EQ(rungHeads.size(), 57u);
}

// A rung that is relinked while prepared (a run-mode edit puts a new rung behind it) gets its link word
// in the prepared form, and the run goes on into the next rung whether that one is prepared yet or not.
TEST(DirectDispatch, APreparedRungThatIsRelinkedRunsIntoItsNextRung) {
  for (const bool nextPrepared : {true, false}) {
    BoolVariable in;
    BoolVariable out;
    in.SetValue(1);
    CodeBlock a;
    CodeBlock b;
    ASSERT_TRUE(a.InsertWords(2, 4));
    ASSERT_TRUE(b.InsertWords(2, 4));
    const CodeWord first[] = {op::kRungStart, 1, op::kContact, CodeAssembler::Addr(&in), op::kEnd, 0};
    const CodeWord second[] = {op::kRungStart, 2, op::kCoil, CodeAssembler::Addr(&out), op::kEnd, 0};
    for (uint32_t i = 0; i < 6; ++i) {
      a.Word(i) = first[i];
      b.Word(i) = second[i];
    }
    ASSERT_TRUE(PrepareBlock(&a));
    if (nextPrepared) {
      ASSERT_TRUE(PrepareBlock(&b));
    }
    LinkRungs(&a, &b);
    const CodeWord link = GetLinkAddress(&a)[0];
    EXPECT_TRUE(IsDirectHandlerWord(link)) << nextPrepared;
    EXPECT_TRUE(OpcodeOfWord(link) == op::kJump || OpcodeOfWord(link) == op::kLink) << nextPrepared;
    std::atomic<uint32_t> watchdog{0};
    InterpreterServices services;
    services.watchdogFlag = &watchdog;
    LogicContext context;
    EXPECT_EQ(ExecuteInstructions(services, context, a.Code(), 1), LogicResult::kEnd) << nextPrepared;
    EXPECT_EQ(out.GetRaw(), 1u) << nextPrepared;
    EXPECT_EQ(context.currentRung, 2u) << nextPrepared;
  }
}

}  // namespace
}  // namespace control
