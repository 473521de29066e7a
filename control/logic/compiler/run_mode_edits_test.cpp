// Run-mode edits on a loaded program: prepare, execute between scans, and what the next scans do.
// The program and the edit blocks come from the run-file generator (testdata/rung_edits.json):
//   1 (first scan) Init := 7      2 Start: Count += 1      3 Copy := Count      4 Quot := Count / Divisor
//   5 rising In: Rises += 1       6 End                    7 (after the end) Tail := 1
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/fbhost/cfb_library_list.h"
#include "control/fbhost/tests/fb_test_control.h"
#include "control/logic/compiler/call_descriptor.h"
#include "control/logic/compiler/code_block.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/compiler/program_entries_cfb.h"
#include "control/logic/compiler/run_mode_edits.h"
#include "control/logic/compiler/rung_builder.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_store.h"
#include "control/logic/testing/logic_harness.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "ipc/wire/pstream.h"
#include "platform/module/module.h"

namespace control {
namespace {

namespace fs = std::filesystem;

// A generated block (NAME.hex in `dir`) as bytes.
std::vector<uint8_t> ReadBlock(const fs::path& dir, const std::string& name) {
  std::ifstream in(dir / (name + ".hex"));
  std::string hex;
  in >> hex;
  EXPECT_FALSE(hex.empty()) << name;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Prepares an edit from a generated block (empty name: a request with no block).
uint32_t SubmitBlock(LogicHarness& h, const fs::path& dir, uint16_t code, uint16_t position, const std::string& block) {
  std::vector<uint8_t> bytes = block.empty() ? std::vector<uint8_t>{0, 0} : ReadBlock(dir, block);
  MemStreamBuf buffer(bytes.data(), bytes.size());
  ipstream stream(&buffer);
  return SubmitRunModeEdit(code, position, stream, &h.Database());
}

class RungEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.Load((dir_ / "qzControl.run").string())) << h_.ErrorText();
    ASSERT_EQ(Light().BlockCount(), 7u);
    ASSERT_EQ(h_.Scan(), 0u);  // the first scan
  }
  void TearDown() override { EXPECT_EQ(PendingRunModeEdit(), nullptr); }

  uint32_t Submit(uint16_t code, uint16_t position, const std::string& block = {}) {
    return SubmitBlock(h_, dir_, code, position, block);
  }
  // Prepare and execute (the controller's half, running).
  uint32_t Edit(uint16_t code, uint16_t position, const std::string& block = {}) {
    const uint32_t prepared = Submit(code, position, block);
    if (prepared != 0) return prepared;
    return RunPendingEdit(1);
  }

  LightLogicContext& Light() { return h_.Store().GetLightLogicContext(); }
  CodeBlock* Rung(uint32_t n) { return Light().GetRung(n); }
  // The rung numbers of the list, in order.
  std::vector<uint32_t> Numbers() {
    std::vector<uint32_t> out;
    for (UTListNode* n = Light().Blocks().Head(); n != nullptr; n = n->next) {
      out.push_back(static_cast<uint32_t>(LogicContextBase::BlockOf(n)->Word(1)));
    }
    return out;
  }
  int32_t DInt(const std::string& name) { return GetDIntValue(h_.Find(name)); }
  void SetDInt(const std::string& name, int32_t v) { static_cast<DIntVariable*>(h_.Find(name))->SetValue(v); }
  void SetBool(const std::string& name, uint32_t v) { static_cast<BoolVariable*>(h_.Find(name))->SetValue(v); }
  void Scans(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(h_.Scan(), 0u);
  }

  fs::path dir_ = fs::path(QZ_RUNG_EDIT_FILES_DIR) / "program";
  LogicHarness h_;
};

const std::vector<uint32_t> kSeven = {1, 2, 3, 4, 5, 6, 7};

TEST_F(RungEditTest, InsertsActFromTheNextScanAndShiftTheNumbers) {
  ASSERT_EQ(Edit(16, 0, "insert_first"), 0u);
  EXPECT_EQ(Light().firstScanEntry, Rung(1)->Code());
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Before the Start rung: a first-scan rung, not run again.
  Scans(1);
  EXPECT_EQ(DInt("Mark"), 0);

  ASSERT_EQ(Edit(16, 0, "insert_before_end"), 0u);  // its record names rung 6: the edge rung by now
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const int32_t before = DInt("Added");
  Scans(3);
  EXPECT_EQ(DInt("Added"), before + 3);
  // The new rungs run in the prepared form, like the rest of the program.
  EXPECT_TRUE(IsPreparedWord(Rung(6)->Word(0)));
  EXPECT_TRUE(Light().BlocksPrepared());

  // A fault in a later rung reports the rung's new number.
  SetDInt("Divisor", 0);
  Scans(1);
  EXPECT_EQ(DInt("#FaultRung"), 5);
}

TEST_F(RungEditTest, RefusedPreparesLeaveListSlotAndChainAlone) {
  struct Case {
    uint16_t code;
    uint16_t position;
    const char* block;
    uint32_t status;
  };
  const Case cases[] = {
      {16, 0, "insert_past_end", 10},     // insertion is always before an existing rung
      {16, 0, "insert_bad_opcode", 11},
      {19, 0, "replace_past_end", 10},
      {19, 0, "replace_start_unlabelled", 11},  // the Start slot would keep the old rung's address
      {15, 8, nullptr, 10},
      {15, 2, nullptr, 11},                // the Start rung holds its label slot
      {15, 6, nullptr, 11},                // so does the End rung
      {17, 9, "label_extra", 10},
      {17, 3, "label_wrong_id", 11},       // not the next free id
      {17, 3, "error_handler", 11},        // the ErrorHandler only comes as a subroutine
  };
  const CodeWord startSlot = *h_.Store().GetLabelTable().GetLabelSlot(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block != nullptr ? c.block : "delete");
    EXPECT_EQ(Submit(c.code, c.position, c.block != nullptr ? c.block : ""), c.status);
    EXPECT_EQ(PendingRunModeEdit(), nullptr);  // the slot is free again
    EXPECT_EQ(Numbers(), kSeven);
    EXPECT_EQ(*h_.Store().GetLabelTable().GetLabelSlot(0), startSlot);
  }
  const int32_t count = DInt("Count");
  Scans(2);
  EXPECT_EQ(DInt("Count"), count + 2);
  EXPECT_EQ(DInt("Copy"), count + 2);
}

// Another edit holds the slot: the second edit is refused before it touches the list.
TEST_F(RungEditTest, SecondEditWhileOneIsPendingGets13AndChangesNothing) {
  ASSERT_EQ(Submit(19, 0, "replace_copy"), 0u);
  const std::vector<uint32_t> afterFirst = Numbers();
  EXPECT_EQ(Submit(16, 0, "insert_first"), 13u);
  EXPECT_EQ(Submit(15, 3, {}), 13u);
  EXPECT_EQ(Numbers(), afterFirst);
  EXPECT_EQ(Light().BlockCount(), 7u);
  EXPECT_EQ(RunPendingEdit(1), 0u);
  EXPECT_EQ(RunPendingEdit(1), 13u);  // nothing pending any more
  Scans(1);
  EXPECT_EQ(DInt("Copy2"), DInt("Count"));
}

TEST_F(RungEditTest, ReplaceKeepsEdgeMemoryAndNumbers) {
  SetBool("In", 1);
  Scans(2);
  ASSERT_EQ(DInt("Rises"), 1);
  ASSERT_EQ(Edit(19, 0, "replace_edge"), 0u);
  EXPECT_EQ(Numbers(), kSeven);
  Scans(2);
  EXPECT_EQ(DInt("Rises"), 1);  // In stayed on: no new rising edge
  SetBool("In", 0);
  Scans(1);
  SetBool("In", 1);
  Scans(1);
  EXPECT_EQ(DInt("Rises"), 11);  // the new rung's logic
}

TEST_F(RungEditTest, ReplacementWithTheSameLabelTakesTheSlotOver) {
  ASSERT_EQ(Edit(19, 0, "replace_start"), 0u);
  LabelTable& labels = h_.Store().GetLabelTable();
  EXPECT_EQ(*labels.GetLabelSlot(0), reinterpret_cast<CodeWord>(Rung(2)->Code()));
  EXPECT_EQ(Light().everyScanEntry, Rung(2)->Code());
  const int32_t count = DInt("Count");
  Scans(3);
  EXPECT_EQ(DInt("Count"), count + 6);
}

TEST_F(RungEditTest, DeleteShiftsLaterNumbersAndFaultRung) {
  ASSERT_EQ(Edit(15, 3), 0u);
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  const int32_t copy = DInt("Copy");
  SetDInt("Divisor", 0);
  Scans(2);
  EXPECT_EQ(DInt("Copy"), copy);   // the move is gone
  EXPECT_EQ(DInt("#FaultRung"), 3);  // the division was rung 4
}

// The last rung goes: its predecessor gets the end-of-program link and the end address.
TEST_F(RungEditTest, DeletingTheLastRungEndsTheProgramAtItsPredecessor) {
  CodeBlock* end = Rung(6);
  ASSERT_EQ(Edit(15, 7), 0u);
  EXPECT_EQ(Light().BlockCount(), 6u);
  EXPECT_EQ(OpcodeOfWord(GetLinkAddress(end)[0]), op::kEnd);
  EXPECT_EQ(Light().endAddress, GetLinkAddress(end));
  Scans(2);
  EXPECT_EQ(Edit(19, 0, "replace_last"), 10u);  // rung 7 is gone
}

// Rungs behind the End rung run only when called: an insert or a delete right behind it leaves its end
// mark (in the empty End rung, its link word) as it is.
TEST_F(RungEditTest, EditsBehindTheEndRungKeepItsEndMark) {
  ASSERT_EQ(Edit(16, 0, "insert_before_last"), 0u);
  EXPECT_EQ(OpcodeOfWord(Rung(6)->Word(2)), op::kEnd);
  Scans(2);
  EXPECT_EQ(DInt("Mark"), 0);
  ASSERT_EQ(Edit(15, 7), 0u);  // the inserted rung again: the End rung is before it, Tail after it
  EXPECT_EQ(OpcodeOfWord(Rung(6)->Word(2)), op::kEnd);
  Scans(2);
  EXPECT_EQ(DInt("Tail"), 0);
  ASSERT_EQ(Edit(18, 7, "subroutine"), 0u);  // behind the End rung as well
  EXPECT_EQ(OpcodeOfWord(Rung(6)->Word(2)), op::kEnd);
  Scans(1);
  EXPECT_EQ(DInt("Tail"), 0);
}

TEST_F(RungEditTest, ReplacingTheLastRungMovesTheEndAddress) {
  ASSERT_EQ(Edit(19, 0, "replace_last"), 0u);
  EXPECT_EQ(Light().endAddress, GetLinkAddress(Rung(7)));
  Scans(2);
}

TEST_F(RungEditTest, TheOnlyRungIsNotDeleted) {
  // Take every rung but one out of the list (kept here, given back at the end).
  std::vector<CodeBlock*> kept;
  while (Light().BlockCount() > 1) {
    CodeBlock* rung = Rung(2);
    Light().RemoveBlock(rung);
    kept.push_back(rung);
  }
  EXPECT_EQ(Submit(15, 1), 10u);
  EXPECT_EQ(Light().BlockCount(), 1u);
  EXPECT_EQ(Light().firstScanEntry, Rung(1)->Code());
  for (CodeBlock* rung : kept) Light().AddBlock(rung);
}

TEST_F(RungEditTest, LabelAndSubroutineInserts) {
  ASSERT_EQ(Edit(18, 6, "subroutine"), 0u);  // before End, outside the chain
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(*h_.Store().GetLabelTable().GetLabelSlot(2), reinterpret_cast<CodeWord>(Rung(6)->Code()));
  ASSERT_EQ(Edit(16, 0, "insert_calls_sub"), 0u);
  const int32_t count = DInt("Count");
  Scans(3);
  EXPECT_EQ(DInt("Count"), count + 3);
  EXPECT_EQ(DInt("#FaultCode"), 0);
}

TEST_F(RungEditTest, LabelInsertPlacesTheNewLabelOnAnEmptyRung) {
  ASSERT_EQ(Edit(17, 3, "label_extra"), 0u);
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(*h_.Store().GetLabelTable().GetLabelSlot(2), reinterpret_cast<CodeWord>(Rung(3)->Code()));
  EXPECT_EQ(Edit(15, 3), 11u);  // the new rung holds its slot
  const int32_t count = DInt("Count");
  Scans(2);
  EXPECT_EQ(DInt("Copy"), count + 2);
}

TEST_F(RungEditTest, ErrorHandlerSubroutineIsEnteredAtOnce) {
  ASSERT_EQ(Submit(18, 6, "error_handler"), 0u);
  EXPECT_EQ(Light().errorHandlerEntry, Rung(6)->Code());
  EXPECT_EQ(RunPendingEdit(1), 0u);
  Scans(1);
}

// A program load while an edit waits: the edit is taken back with its list change.
TEST_F(RungEditTest, ClearingTheProgramDiscardsThePendingEdit) {
  ASSERT_EQ(Submit(16, 0, "insert_first"), 0u);
  EXPECT_EQ(Light().BlockCount(), 8u);
  {
    VariableLockGuard lock;
    ClearLightContext(Light());
  }
  EXPECT_EQ(PendingRunModeEdit(), nullptr);
  EXPECT_EQ(RunPendingEdit(1), 13u);
}

// A replaced rung's function-block calls, with the real host and the good test library: a call whose
// unit id survives keeps its instance (the library's Replace carries it), a new one is constructed and
// started, a dropped one stopped and destroyed.
class RungEditCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    cfb_ = fs::temp_directory_path() / ("qz_edit_calls_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    fs::create_directories(cfb_);
    const fs::path library = cfb_ / "GOOD_VEZEV.so";
    fs::copy_file(fs::path(QZ_FBTEST_LIBRARIES) / "fbtest_good.so", library);
    std::string error;
    module_ = platform::Module::load(library.string(), &error);
    ASSERT_TRUE(module_.loaded()) << error;
    auto controlFn = module_.find<fbtest::ControlFn>("FbTestGetControl");
    ASSERT_NE(controlFn, nullptr);
    control_ = controlFn();
    calls_.Libraries().SetFolder(cfb_);
    h_ = std::make_unique<LogicHarness>(&calls_);
    ASSERT_TRUE(h_->Load((dir_ / "qzControl.run").string())) << h_->ErrorText();
  }
  void TearDown() override {
    h_.reset();
    calls_.Libraries().Clear();
    std::error_code ignored;
    fs::remove_all(cfb_, ignored);
  }
  int32_t DInt(const std::string& name) { return GetDIntValue(h_->Find(name)); }

  fs::path dir_ = fs::path(QZ_RUNG_EDIT_FILES_DIR) / "calls";
  fs::path cfb_;
  platform::Module module_;
  fbtest::Control* control_ = nullptr;
  CfbCallEntryHost calls_;
  std::unique_ptr<LogicHarness> h_;
};

TEST_F(RungEditCallsTest, ReplaceCarriesSurvivingCallsAndNotifiesTheOthers) {
  LightLogicContext& light = h_->Store().GetLightLogicContext();
  ASSERT_EQ(StartProgram(light), 0);
  static_cast<BoolVariable*>(h_->Find("Enable"))->SetValue(1);
  ASSERT_EQ(h_->Scan(), 0u);
  ASSERT_EQ(DInt("Out"), 42);

  // Unit 7 stays, unit 8 comes.
  int32_t replaces = control_->replaceCalls;
  int32_t phases = control_->phaseCalls;
  ASSERT_EQ(SubmitBlock(*h_, dir_, 19, 0, "replace_add_call"), 0u);
  EXPECT_EQ(control_->phaseCalls, phases);  // the prepare tells nobody
  ASSERT_EQ(RunPendingEdit(1), 0u);
  EXPECT_EQ(control_->replaceCalls, replaces + 1);
  EXPECT_EQ(control_->replaceState, 1);  // unit 7's work data (its count of executions) came along
  EXPECT_EQ(control_->phaseCalls, phases + 2);  // construct and start of unit 8
  EXPECT_EQ(control_->lastPhase, InstanceState::kStart);
  EXPECT_EQ(h_->Store().GetCallTargets().Count(), 2u);
  const int32_t executes = control_->executeCalls;
  ASSERT_EQ(h_->Scan(), 0u);
  EXPECT_EQ(control_->executeCalls, executes + 2);
  EXPECT_EQ(DInt("Out2"), 42);

  // Unit 8 stays, unit 7 goes.
  replaces = control_->replaceCalls;
  phases = control_->phaseCalls;
  ASSERT_EQ(SubmitBlock(*h_, dir_, 19, 0, "replace_drop_call"), 0u);
  ASSERT_EQ(RunPendingEdit(1), 0u);
  EXPECT_EQ(control_->replaceCalls, replaces + 1);
  EXPECT_EQ(control_->replaceState, 1);  // unit 8 ran once
  EXPECT_EQ(control_->phaseCalls, phases + 2);  // stop and destroy of unit 7
  EXPECT_EQ(control_->lastPhase, InstanceState::kDestroy);
  EXPECT_EQ(h_->Store().GetCallTargets().Count(), 1u);
  ASSERT_EQ(h_->Scan(), 0u);
  EXPECT_EQ(DInt("Out2"), 42);
}

}  // namespace
}  // namespace control
