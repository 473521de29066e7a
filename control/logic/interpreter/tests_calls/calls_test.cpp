// The function-block call instructions on a real program: the run-file generator writes a ladder rung
// "Enable -> ADD of the good test library -> Lamp", the logic harness loads it with the function-block
// host and scans it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control/fbhost/cfb_library_list.h"
#include "control/fbhost/tests/fb_test_control.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/compiler/program_entries_cfb.h"
#include "control/logic/interpreter/interpreter_fixture.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_store.h"
#include "control/logic/testing/logic_harness.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"
#include "platform/module/module.h"

namespace control {
namespace {

namespace fs = std::filesystem;

class CallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = fs::temp_directory_path() / ("qz_calls_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    fs::create_directories(dir_ / "cfb");

    // The host resolves "Good" to this file; opening it here as well gives the test the library's
    // control block (same file, same state).
    const fs::path library = dir_ / "cfb" / "GOOD_VEZEV.so";
    fs::copy_file(fs::path(QZ_FBTEST_LIBRARIES) / "fbtest_good.so", library);
    std::string error;
    module_ = platform::Module::load(library.string(), &error);
    ASSERT_TRUE(module_.loaded()) << error;
    auto controlFn = module_.find<fbtest::ControlFn>("FbTestGetControl");
    ASSERT_NE(controlFn, nullptr);
    control_ = controlFn();

    calls_.Libraries().SetFolder(dir_ / "cfb");
    harness_ = std::make_unique<LogicHarness>(&calls_);
    ASSERT_TRUE(harness_->Load(RunFile().string())) << harness_->ErrorText();
    enable_ = Typed<BoolVariable>("Enable", VarType::kBool);
    lamp_ = Typed<BoolVariable>("Lamp", VarType::kBool);
    out_ = Typed<DIntVariable>("Out", VarType::kDInt);
    ASSERT_TRUE(enable_ != nullptr && lamp_ != nullptr && out_ != nullptr);
  }
  void TearDown() override {
    harness_.reset();
    calls_.Libraries().Clear();
    std::error_code ignored;
    if (std::getenv("QZ_KEEP_TEST_DIRS") == nullptr) fs::remove_all(dir_, ignored);
  }

  // calls_project.json as the generator writes it (at build time, tests.cmake). Rung 1 (Start): contact
  // Enable, ADD (instruction 0 of library "Good", unit 7, interface version 2, addend 37) with IN = In
  // and OUT = Out, coil Lamp. Rung 2: End.
  static fs::path RunFile() { return fs::path(QZ_CALLS_FILES_DIR) / "project" / "qzControl.run"; }

  template <class V>
  V* Typed(const std::string& name, uint32_t type) {
    Variable* v = harness_->Find(name);
    return v != nullptr && v->GetType() == type ? static_cast<V*>(v) : nullptr;
  }

  fs::path dir_;
  platform::Module module_;
  fbtest::Control* control_ = nullptr;
  CfbCallEntryHost calls_;
  std::unique_ptr<LogicHarness> harness_;
  BoolVariable* enable_ = nullptr;
  BoolVariable* lamp_ = nullptr;
  DIntVariable* out_ = nullptr;
};

// Scan by scan: the library is called on every scan, with the contact's power; with power it writes
// OUT = In + 37 and passes power to the coil, without power it leaves OUT and the coil is cleared.
TEST_F(CallsTest, PowerPassesThroughTheLibrary) {
  struct Step {
    uint32_t enable;
    uint32_t lamp;
    int32_t out;
  };
  const Step steps[] = {{0, 0, 0}, {1, 1, 42}, {1, 1, 42}, {0, 0, 42}, {1, 1, 42}};
  const int32_t callsBefore = control_->executeCalls;
  int scan = 0;
  for (const Step& s : steps) {
    ++scan;
    enable_->SetValue(s.enable);
    EXPECT_EQ(harness_->Scan(), 0u) << "scan " << scan;
    EXPECT_EQ(lamp_->GetValue(), s.lamp) << "scan " << scan;
    EXPECT_EQ(out_->GetValue(), s.out) << "scan " << scan;
    EXPECT_EQ(control_->executeCalls - callsBefore, static_cast<int32_t>(scan)) << "the call is made whatever the power flag";
  }
  // The input is read on every powered call.
  Typed<DIntVariable>("In", VarType::kDInt)->SetValue(-50);
  harness_->Scan();
  EXPECT_EQ(out_->GetValue(), -13);
  EXPECT_EQ(lamp_->GetValue(), 1u);
}

// Start and stop of the logic solver reach the library's instance state of the rung's call; a state the
// library refuses is the answer of the start.
TEST_F(CallsTest, StartAndStopReachTheLibrary) {
  LightLogicContext& light = harness_->Store().GetLightLogicContext();
  const int32_t before = control_->phaseCalls;
  EXPECT_EQ(StartProgram(light), 0);
  EXPECT_EQ(control_->phaseCalls - before, 1);
  EXPECT_EQ(control_->lastPhase, InstanceState::kStart);
  EXPECT_EQ(StopProgram(light), 0);
  EXPECT_EQ(control_->phaseCalls - before, 2);
  EXPECT_EQ(control_->lastPhase, InstanceState::kStop);

  control_->stateResult = 613;
  EXPECT_EQ(StartProgram(light), 613);
  control_->stateResult = 0;
  // The program still runs afterwards.
  enable_->SetValue(1);
  EXPECT_EQ(harness_->Scan(), 0u);
  EXPECT_EQ(lamp_->GetValue(), 1u);
}

// The call instructions on assembled code, with call objects of the real host.
class CallInstructionsTest : public testing::InterpreterFixture {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = fs::temp_directory_path() / ("qz_callops_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    fs::create_directories(dir_ / "cfb");
    fs::copy_file(fs::path(QZ_FBTEST_LIBRARIES) / "fbtest_good.so", dir_ / "cfb" / "GOOD_VEZEV.so");
    libraries_.SetFolder(dir_ / "cfb");
    SetProcessEventLog(&log);
  }
  void TearDown() override {
    calls_.clear();
    libraries_.Clear();
    SetProcessEventLog(nullptr);
    std::error_code ignored;
    if (std::getenv("QZ_KEEP_TEST_DIRS") == nullptr) fs::remove_all(dir_, ignored);
  }

  // A call site of ADD (instruction 0, addend 37) with blank parameters.
  CfbCall* LoadAdd(uint16_t unitId) {
    std::vector<uint8_t> b = {':', 0x01, 0x01, 0, 0};
    auto u16 = [&](uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    u16(0);
    u16(unitId);
    b.insert(b.end(), {4, 0, 0, 0, 'G', 'o', 'o', 'd', 2, 0, 0, 0});
    u16(0);
    u16(4);
    b.insert(b.end(), {37, 0, 0, 0});
    MemStreamBuf buffer(b.data(), b.size());
    ipstream stream(&buffer);
    CfbCall* call = libraries_.LoadEntry(stream);
    EXPECT_NE(call, nullptr);
    if (call != nullptr) calls_.emplace_back(call);
    return call;
  }
  // ADD counts its calls in the first word of its work data.
  static int32_t CallsOf(CfbCall* call) { return static_cast<const int32_t*>(call->GetOperands()->state)[0]; }

  fs::path dir_;
  CfbLibraryList libraries_;
  std::vector<std::unique_ptr<CfbCall>> calls_;
};

// Two instances of one block body run the same numbered call; each reaches the call object of its own
// call table. The body runs without power, so ADD only counts.
TEST_F(CallInstructionsTest, NumberedCallReachesTheRunningInstancesObject) {
  CfbCall* definition = LoadAdd(1);
  CfbCall* first = LoadAdd(2);
  CfbCall* second = LoadAdd(3);
  ASSERT_TRUE(definition != nullptr && first != nullptr && second != nullptr);
  const CodeWord tableA[] = {0, CodeAssembler::Addr(static_cast<CallTarget*>(first))};
  const CodeWord tableB[] = {0, CodeAssembler::Addr(static_cast<CallTarget*>(second))};
  BoolVariable on;
  on.SetValue(1);
  CodeWord body = 0;
  CodeAssembler a;
  // The body leaves the power flag at 0, so each call gets a rung of its own.
  a.RungStart(1).CallBody(&body, nullptr, tableA);
  a.RungStart(2).CallBody(&body, nullptr, tableB);
  a.RungStart(3).CallBody(&body, nullptr, tableB);
  a.End();
  a.Bind(&body).ContactNot(on).Emit(op::kBodyCfbCall, {CodeAssembler::Addr(static_cast<CallTarget*>(definition)), 1});
  a.Return();
  EXPECT_EQ(Run(a), 0u);
  EXPECT_EQ(CallsOf(definition), 0);
  EXPECT_EQ(CallsOf(first), 1);
  EXPECT_EQ(CallsOf(second), 2);
}

// A plug-in call on a rung without power is still made, with power 0.
TEST_F(CallInstructionsTest, PluginCallWithoutPowerIsMade) {
  CfbCall* call = LoadAdd(1);
  ASSERT_NE(call, nullptr);
  BoolVariable on;
  on.SetValue(1);
  CodeAssembler a;
  a.RungStart(1).ContactNot(on).Emit(op::kCfbCall, {CodeAssembler::Addr(static_cast<CallTarget*>(call))});
  a.End();
  EXPECT_EQ(Run(a), 0u);
  EXPECT_EQ(CallsOf(call), 1);
}

// A call target that is not a call object of the host.
class StandInTarget final : public CallTarget {
 public:
  uint16_t GetId() const override { return 1; }
  bool ParamIsInput(uint32_t) const override { return false; }
  bool BindParameters(int32_t, const CodeWord*) override { return true; }
  const ErrorRecord& GetErrorRecord() const override { return error_; }

 private:
  ErrorRecord error_;
};

// Operands that name nothing callable stop the run as an invalid instruction instead of calling through
// a wrong object.
TEST_F(CallInstructionsTest, NothingCallableIsAnInvalidInstruction) {
  StandInTarget standIn;
  const CodeWord standInWord = CodeAssembler::Addr(static_cast<CallTarget*>(&standIn));
  const CodeWord emptyObject = 0;  // an object whose table pointer is null
  struct Case {
    const char* what;
    uint32_t opcode;
    std::vector<CodeWord> operands;
  };
  const Case cases[] = {
      {"plug-in call on another call target", op::kCfbCall, {standInWord}},
      {"plug-in call on a blank word", op::kCfbCall, {0}},
      {"numbered call outside a block body", op::kBodyCfbCall, {standInWord, 0}},
      {"object call without an operation table", op::kCallOperation, {CodeAssembler::Addr(&emptyObject)}},
  };
  for (const Case& c : cases) {
    const size_t logged = log.Text().size();
    CodeAssembler a;
    a.RungStart(1).Emit(c.opcode);
    for (CodeWord w : c.operands) a.Word(w);
    a.End();
    EXPECT_EQ(Run(a), 3u) << c.what;
    EXPECT_NE(log.Text().find(u"An invalid instruction has been encountered", logged), std::u16string::npos) << c.what;
  }
}

// The object call: the first operation of the object's table gets the object and the power flag, and
// its answer becomes the power flag (here: the inverse, seen on the coil).
using Operation = uint32_t (*)(void*, uint32_t);
struct InvertingObject {
  const Operation* operations;
  uint32_t seen = 99;
  int calls = 0;
};
uint32_t Invert(void* object, uint32_t power) {
  auto* o = static_cast<InvertingObject*>(object);
  o->seen = power;
  ++o->calls;
  return power == 0 ? 1u : 0u;
}
const Operation kInvertingTable[] = {&Invert};

TEST_F(CallInstructionsTest, ObjectCallAnswerBecomesThePowerFlag) {
  struct Case {
    uint32_t contact;
    uint32_t seen;
    uint32_t coil;
  };
  for (const Case& c : {Case{1, 1, 0}, Case{0, 0, 1}}) {
    InvertingObject object{kInvertingTable};
    BoolVariable input;
    input.SetValue(1);
    BoolVariable out;
    CodeAssembler a;
    if (c.contact != 0) {
      a.RungStart(1).Contact(input);
    } else {
      a.RungStart(1).ContactNot(input);
    }
    a.Emit(op::kCallOperation, {CodeAssembler::Addr(&object)}).Coil(out);
    a.End();
    EXPECT_EQ(Run(a), 0u);
    EXPECT_EQ(object.calls, 1);
    EXPECT_EQ(object.seen, c.seen) << "contact " << c.contact;
    EXPECT_EQ(out.GetValue(), c.coil) << "contact " << c.contact;
  }
}

// The reload switch of the cell arena: the running program's cells survive while the incoming program
// builds its own arena; a failed reload gets them back, a switch frees them.
TEST(CellArenaReloadTest, DetachAndAttachKeepTheRunningCells) {
  DetachedCellArena outside = DetachCellArena();  // whatever an earlier test left
  ASSERT_TRUE(CreateCellArena(0));
  ArenaAllocator* runningArena = GetCellArena();
  uint32_t* running = AllocateStateCell();
  ASSERT_NE(running, nullptr);
  *running = 7;

  // A reload that fails.
  DetachedCellArena old = DetachCellArena();
  EXPECT_EQ(GetCellArena(), nullptr);
  EXPECT_EQ(old.arena, runningArena);
  ASSERT_TRUE(CreateCellArena(4));
  uint32_t* incoming = AllocateStateCell();
  ASSERT_NE(incoming, nullptr);
  EXPECT_NE(incoming, running);
  EXPECT_EQ(*incoming, 0u);
  AttachCellArena(old);
  EXPECT_EQ(old.arena, nullptr);
  EXPECT_EQ(GetCellArena(), runningArena);
  EXPECT_EQ(*running, 7u);
  uint32_t* next = AllocateStateCell();  // the arena goes on where it was
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, running);

  // A reload that switches.
  old = DetachCellArena();
  ASSERT_TRUE(CreateCellArena(4));
  ArenaAllocator* incomingArena = GetCellArena();
  DetachedCellArena fresh = DetachCellArena();
  AttachCellArena(old);
  AttachCellArena(fresh);
  EXPECT_EQ(GetCellArena(), incomingArena);

  // Attaching an empty handle leaves no arena.
  DetachedCellArena none;
  AttachCellArena(none);
  EXPECT_EQ(GetCellArena(), nullptr);
  AttachCellArena(outside);
}

}  // namespace
}  // namespace control
