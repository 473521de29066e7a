// The direct loop against the reference loop on generated programs (tools/runfile/random_logic.py:
// random rungs of contacts, coils, branches, edges, comparisons, arithmetic with minor faults, moves,
// counters, out-of-range element reads, jumps and a subroutine, and MAIN and FBDMAIN IL blocks): after
// every scan both give the same result and the same value of every variable, fault variables included.
// And prepared code lists exactly as the opcodes it came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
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

TEST(DirectDispatch, PreparedCodeListsAsTheOpcodesItCameFrom) {
  const auto projects = Projects();
  ASSERT_FALSE(projects.empty());
  LogicHarness h;
  const auto run = ReadFile(projects.front() / "qzControl.run");
  const auto il = ReadFile(projects.front() / "qzControl.IL");
  ASSERT_TRUE(h.LoadImages(run, &il)) << h.ErrorText();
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
    ASSERT_FALSE(before.empty());
    PrepareContextBlocks(*context);
    size_t i = 0;
    for (UTListNode* node = context->Blocks().Head(); node != nullptr; node = node->next, ++i) {
      const CodeBlock* block = LogicContextBase::BlockOf(node);
      EXPECT_TRUE(IsDirectHandlerWord(block->Word(0))) << "block " << i;
      EXPECT_EQ(Disassemble(*block, names), before[i]) << "block " << i;
      // Only opcode words changed, and each gives its opcode back.
      for (uint32_t w = 0; w < block->Length(); ++w) {
        EXPECT_EQ(OpcodeOfWord(block->Word(w)), words[i][w]) << "block " << i << " word " << w;
      }
    }
  }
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
