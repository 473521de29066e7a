// The program readers, entries and instance states: whole programs written by the Python generator
// (tools/runfile, written from the format tables independently of these readers) loaded and run by the
// logic harness, the load-error fixtures of the generator, and the rung builder's record forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/logic/compiler/compiler_test_support.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/compiler/program_reader.h"
#include "control/logic/compiler/rung_builder.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_binding.h"
#include "control/logic/program_store.h"
#include "control/logic/testing/logic_harness.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"

namespace control {
namespace {

namespace fs = std::filesystem;
using testing::Rec;
using testing::Var;

// Checks program loading at three levels. Generated run files are loaded and scanned through the
// logic harness, and their variables are compared with hand-worked values; broken files and
// shortened sections must end in an error, the fixtures with exact codes and arguments. Below
// that, a fixture builds single rung records in memory, reads them with a recording call host
// installed, and compares the resulting opcodes, words and notification log. The call-target list
// is tested alone. The call host and the compile binding are global settings, so whoever installs
// one resets it before the object behind it goes away.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The generator's ladder demo, the other presets and the ladder group of load-error fixtures, written at
// build time (readers.cmake).
class GeneratedFiles {
 public:
  // Built on first use and then shared, so the stamp is looked for once and each test that needs
  // the files reports the same failure text.
  static const GeneratedFiles& Get() {
    static const GeneratedFiles files;
    return files;
  }
  fs::path Preset(const std::string& name) const { return dir_ / name / "qzControl.run"; }
  fs::path Fixture(const std::string& name) const { return dir_ / "ladder-fixtures" / (name + ".run"); }
  const std::string& Failure() const { return failure_; }

 private:
  // A missing stamp is stored as text instead of failing here, because a constructor cannot use
  // the fatal assertions; the tests assert on Failure() before they open a file.
  GeneratedFiles() {
    if (!fs::is_regular_file(dir_ / "stamp")) failure_ = "the generated files are missing: " + dir_.string();
  }

  fs::path dir_ = QZ_PROGRAM_READER_FILES_DIR;
  std::string failure_;
};

// An unknown name gives INT32_MIN, a value that no expected table here holds, so a missing
// variable shows up as a mismatch and not as a plausible 0.
int32_t ValueOf(LogicHarness& h, const std::string& name) {
  Variable* v = h.Find(name);
  if (v == nullptr) return INT32_MIN;
  int32_t value = 0;
  v->GetValueLocked(&value);
  return value;
}

// ---- Whole programs --------------------------------------------------------------------------------------

TEST(LadderDemo, ScansGiveTheValuesTheProgramMustProduce) {
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  LogicHarness h;
  ASSERT_TRUE(h.Load(files.Preset("ladder").string())) << h.ErrorText();
  const LightLogicContext& light = h.Store().GetLightLogicContext();
  EXPECT_EQ(light.BlockCount(), 9u);
  EXPECT_EQ(light.errorHandlerEntry, nullptr);  // no ErrorHandler label: no entry and no error
  // The two entries must differ because the first scan begins at the first rung and later scans
  // begin at the Start label's rung.
  EXPECT_NE(light.everyScanEntry, light.firstScanEntry);
  EXPECT_EQ(light.everyScanEntry[0], op::kRungStart);
  // Worked out from the program: the first scan runs from the first rung (FirstScan, Init, FirstScans),
  // later scans from the Start rung. Motor seals itself in (StartBtn = 1, StopBtn = 0); Toggle flips every
  // scan, so Rises counts the odd scans and Falls the even ones; Lamp = Toggle or (FirstScan and not
  // Motor); the subroutine adds 1 to SubRuns each scan; MAIN adds 1 to IlCount; FBDMAIN stores Rises x 10.
  const std::vector<std::string> names = {"FirstScan", "FirstScans", "Init", "Motor", "Toggle", "Rises",
                                          "Falls",     "Lamp",       "SubRuns", "IlCount", "FbdOut"};
  // One row per scan, with columns in the order of names. In row 2 Toggle falls to 0, so Rises
  // stays 1, Falls becomes 1 and FbdOut stays 1 x 10 = 10. In row 3 Toggle is 1 again, Rises
  // becomes 2 and FbdOut 20. The first three columns stay fixed because the rungs that set them
  // run in the first scan only.
  const int32_t expected[5][11] = {
      {1, 1, 100, 1, 1, 1, 0, 1, 1, 1, 10},
      {1, 1, 100, 1, 0, 1, 1, 0, 2, 2, 10},
      {1, 1, 100, 1, 1, 2, 1, 1, 3, 3, 20},
      {1, 1, 100, 1, 0, 2, 2, 0, 4, 4, 20},
      {1, 1, 100, 1, 1, 3, 2, 1, 5, 5, 30},
  };
  for (int scan = 0; scan < 5; ++scan) {
    EXPECT_EQ(h.Scan(), 0u) << "scan " << scan + 1;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(ValueOf(h, names[i]), expected[scan][i]) << "scan " << scan + 1 << ": " << names[i];
    }
  }
  // Uses the state after the fifth scan, and shows that an unknown name is printed as a question
  // mark instead of failing.
  EXPECT_EQ(h.Format({"Toggle", "Rises", "Nothing"}), "Toggle=1 Rises=3 Nothing=?");
}

TEST(LadderDemo, ProgramsWithoutInstructionListLoadAndRun) {
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  for (const char* preset : {"demo", "minimal"}) {
    LogicHarness h;
    ASSERT_TRUE(h.Load(files.Preset(preset).string())) << preset << ": " << h.ErrorText();
    EXPECT_EQ(h.Store().GetLogicContext().mainEntry, nullptr);
    // Scanned twice, because the first scan and the later ones enter the program at different
    // places.
    EXPECT_EQ(h.Scan(), 0u) << preset;
    EXPECT_EQ(h.Scan(), 0u) << preset;
  }
}

struct LoadErrorCase {
  // The fixture name without its extension; the run file and the instruction-list image are both
  // derived from it.
  const char* fixture;
  uint32_t module;
  int32_t code;
  // What the arguments hold depends on the code. For ladder-version-4 the reader passes the
  // version it found, so argument1 is 4 and argument2 stays at -1.
  int32_t argument1;
  int32_t argument2;
};

// The codes and arguments the readers must report (-1: none).
const LoadErrorCase kLoadErrors[] = {
    {"ladder-bad-start", 9001, 86, -1, -1},
    {"ladder-version-4", 9001, 87, 4, -1},
    {"ladder-bad-end", 9001, 89, -1, -1},
    {"ladder-missing-sor", 9002, 69, -1, -1},
    {"ladder-label-mode-3", 9002, 55, 3, 2},
    {"ladder-rung-count-high", 9002, 69, -1, -1},
    {"ladder-label-twice", 9002, 70, 0xFF13, 3},
    {"ladder-too-many-operands", 9002, 72, 56, 2},
    {"ladder-unknown-cfb", 9002, 71, 95, 2},
    {"ladder-coil-on-dint", 3004, 60, 15, 2},
    {"ladder-no-rungs", 9001, 81, -1, -1},
    {"ladder-no-start-label", 9001, 80, -1, -1},
    {"ladder-no-end-rung", 9001, 83, -1, -1},
    {"ladder-handler-unplaced", 9001, 84, -1, -1},
    {"il-bad-start", 10002, 156, -1, -1},
    {"il-version-2", 10002, 87, 2, -1},
    {"il-bad-end", 10002, 89, -1, -1},
    {"il-main-unplaced", 10002, 84, -1, -1},
};

TEST(LoadErrors, FixturesGiveTheCodesAndArguments) {
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  for (const LoadErrorCase& c : kLoadErrors) {
    LogicHarness h;
    const fs::path run = files.Fixture(c.fixture);
    fs::path il = run;
    // The image path is the run file's path with another extension, so ladder-bad-start.run is
    // paired with ladder-bad-start.IL.
    il.replace_extension(".IL");
    EXPECT_FALSE(h.Load(run.string(), il.string())) << c.fixture;
    const ErrorRecord& e = h.Error();
    EXPECT_EQ(e.module, c.module) << c.fixture << ": " << h.ErrorText();
    EXPECT_EQ(e.code, c.code) << c.fixture << ": " << h.ErrorText();
    EXPECT_EQ(e.argument1, c.argument1) << c.fixture << ": " << h.ErrorText();
    EXPECT_EQ(e.argument2, c.argument2) << c.fixture << ": " << h.ErrorText();
  }
}

TEST(LoadErrors, TruncatedLadderSectionsFailWithoutReadingPastThem) {
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  std::vector<uint8_t> image = ReadFile(files.Preset("ladder"));
  ASSERT_FALSE(image.empty());
  // Every prefix of the ladder section, read as a whole stream: the reader stops with an error.
  LogicHarness h;
  // Used only to find where the ladder section lies in the file; the reads below use a plain
  // stream over the section's own bytes.
  VersionedIpstream probe(image.data(), image.size(), kRunFileVersion, kRunFileMagic);
  const int64_t offset = probe.FindSection(kSectionLogic);
  const int64_t size = probe.SectionSize(kSectionLogic);
  ASSERT_GT(offset, 0);
  // Tries cuts of 0, 3, 6 and so on, staying below the full size, so the complete section is never
  // offered and an error is due each time.
  for (int64_t cut = 0; cut < size; cut += 3) {
    // Each pass must start afresh. Rungs from the last cut would stay in the context, and label
    // slots it had filled would be refused as taken, giving an error for the wrong reason.
    ClearLightContext(h.Store().GetLightLogicContext());
    h.Store().GetLabelTable().Release();
    h.Store().GetLabelTable().ResizeLabels(5);
    MemStreamBuf buffer(image.data() + offset, static_cast<size_t>(cut));
    ipstream stream(&buffer);
    // LoadProgram takes the compile lock again while this one is held, so the test relies on one
    // thread being able to take it twice.
    CompileLock lock;
    StoreCompileBinding binding(h.Store(), nullptr, &h.Database());
    SetCompileBinding(&binding);
    LoadProgram(h.Store().GetLightLogicContext(), stream);
    // The binding is a local of this pass, so the global pointer is reset before the object goes
    // out of scope.
    SetCompileBinding(nullptr);
    EXPECT_TRUE(h.Store().GetLightLogicContext().GetErrorRecord().IsSet()) << "cut at " << cut;
  }
}

// ---- Rung records ----------------------------------------------------------------------------------------

// A call-entry host whose entries are {u16 replace, u16 unit id, string name}; a name starting with 'S'
// keeps instance data. Notifications are recorded; `failOn` answers nonzero for that unit id.
class FakeCalls : public CallEntryHost {
 public:
  CallTarget* LoadEntry(ipstream& stream) override {
    stream.ReadU16();
    const uint16_t id = stream.ReadU16();
    UTString name;
    stream.ReadUTString(name);
    // An empty name stands for a library that cannot be had. The null answer is what leads to the
    // unknown-call error tested below.
    if (!stream.good() || name.Empty()) return nullptr;
    auto call = std::make_unique<testing::FakeCall>(id, std::vector<bool>{true});
    // Keyed by the raw pointer before the call is moved into the vector; moving the unique_ptr
    // does not change the object's address, so the key stays valid.
    stateful[call.get()] = name.Data()[0] == u'S';
    calls.push_back(std::move(call));
    return calls.back().get();
  }
  bool KeepsInstanceData(CallTarget* call) override { return stateful[call]; }
  void SetUdfbFlag(CallTarget* call, uint32_t flag) override { udfb[call] = flag; }
  uint32_t GetUdfbFlag(CallTarget* call) override { return udfb[call]; }
  void SetCarried(CallTarget* call, uint16_t mark) override { carried[call] = mark; }
  uint16_t GetCarried(CallTarget* call) override { return carried[call]; }
  int32_t NotifyState(CallTarget* call, int32_t state) override {
    // Logged before the answer is chosen, so a refused notification is in the log too. Construct
    // for unit 4 is written as "4:0 ".
    log += std::to_string(call->GetId()) + ":" + std::to_string(state) + " ";
    return call->GetId() == failOn ? 7 : 0;
  }
  int32_t CopyResults(CallTarget* to, CallTarget* from) override {
    log += "copy" + std::to_string(from->GetId()) + " ";
    return 0;
  }
  // A call without an entry gets size 0 from the map, so two calls match unless a test gives them
  // different sizes.
  bool ConfigurationsMatch(CallTarget* a, CallTarget* b) override { return configSize[a] == configSize[b]; }
  void ClearLibraries() override {}
  void DeleteCall(CallTarget*) override {}

  // Owns every call in the order of loading, so calls[0] is the first one read. DeleteCall can
  // therefore do nothing, and pointers held by rungs or lists stay valid as long as the host does.
  std::vector<std::unique_ptr<testing::FakeCall>> calls;
  std::map<CallTarget*, bool> stateful;
  std::map<CallTarget*, uint32_t> udfb;
  std::map<CallTarget*, uint16_t> carried;
  std::map<CallTarget*, int> configSize;
  std::string log;
  int failOn = -1;
};

class RungRecords : public ::testing::Test {
 protected:
  RungRecords() {
    testing::AddSampleVariables(program);
    SetCallEntryHost(&calls);
  }
  ~RungRecords() override {
    // Runs before the host is uninstalled and before the members are destroyed, so the calls and
    // rungs are still there when the instances are released.
    for (auto& r : rungs) ReleaseCallInstances(r.get(), false);
    SetCallEntryHost(nullptr);
  }

  // Reads a rung record {start, number, mode 0, comment "", 0, body..., 0xFF13}.
  CodeBlock* Read(const Rec& body, uint16_t start = kRungStartToken, int linkMode = 0,
                  CodeBlock* partner = nullptr) {
    Rec r;
    // The fixed rung number 4 is what later checks look for: it appears as word 1 of the code and
    // as argument2 of an unknown-call error.
    r.U16(start).U16(4).U16(0).Str("").U16(0).Add(body).U16(kRungEndToken);
    bytes = {':', 0x01, 0x01, 0x00, 0x00};
    bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream stream(&buffer);
    // Earlier rungs are kept, since tests compare several of them. The vector holds pointers, so
    // its growth does not move a CodeBlock already handed out.
    rungs.push_back(std::unique_ptr<CodeBlock>(new CodeBlock()));
    // Only the returned record is stored here. Errors can also be left in CompilerError(), which
    // is why tests look at both or at the one they expect.
    result = ReadRung(rungs.back().get(), stream, linkMode, partner);
    return rungs.back().get();
  }
  // The opcodes of the rung's code in order.
  static std::vector<uint32_t> Opcodes(const CodeBlock* rung) {
    std::vector<uint32_t> out;
    // Steps from one instruction to the next by its length in words, so operand words are not
    // mistaken for opcodes.
    for (uint32_t at = 0; at < rung->Length();) {
      const uint32_t opcode = static_cast<uint32_t>(rung->Word(at));
      out.push_back(opcode);
      const uint32_t words = CodeLength(opcode);
      // A length of 0 would keep the walk on the same word for ever, so it ends there, after the
      // opcode has been added.
      if (words == 0) break;
      at += words;
    }
    return out;
  }

  testing::TestProgram program;
  FakeCalls calls;
  std::vector<std::unique_ptr<CodeBlock>> rungs;
  std::vector<uint8_t> bytes;
  ErrorRecord result;
};

Rec Instr(uint16_t opcode, std::initializer_list<Rec> operands) {
  Rec r;
  // The operand count comes from the list, so it cannot disagree with what follows. Instr(11,
  // {Var(kB1)}) writes 11, then 1, then the operand.
  r.U16(opcode).U16(static_cast<uint16_t>(operands.size()));
  for (const Rec& o : operands) r.Add(o);
  return r;
}

TEST_F(RungRecords, BranchStepsFuseWithTheirContactOrCoil) {
  using namespace testing::sample;
  struct Case {
    const char* what;
    Rec body;
    std::vector<uint32_t> opcodes;
  };
  const Rec elementOperand = testing::Elem(Var(kBA), testing::DIntK(1));
  // In the first case the record's 5, 11, 6, 11, 7 shrink to two instructions: 5 and 11 become
  // 111, and 6, 11 and 7 become 123. The 1 in front and the 0 at the end surround the body in each
  // expected list.
  const std::vector<Case> cases = {
      {"5 then 11 is one 111",
       Rec().U16(5).U16(0).Add(Instr(11, {Var(kB1)})).U16(6).U16(0).Add(Instr(11, {Var(kB2)})).U16(7).U16(0),
       {1, 111, 123, 0}},
      {"6, 12 on a variable, then 7 is one 124",
       Rec().U16(5).U16(0).Add(Instr(11, {Var(kB1)})).U16(6).U16(0).Add(Instr(12, {Var(kB2)})).U16(7).U16(0),
       {1, 111, 124, 0}},
      {"6, 12 on an element (a constant index resolves to the element) stays 6 then 12",
       Rec().U16(5).U16(0).Add(Instr(11, {Var(kB1)})).U16(6).U16(0).Add(Instr(12, {elementOperand})).U16(7).U16(0),
       {1, 111, 6, 12, 7, 0}},
      {"6, 11 not followed by 7 is 115 and the next instruction",
       Rec().U16(5).U16(0).Add(Instr(15, {Var(kB1)})).U16(6).U16(0).Add(Instr(11, {Var(kB2)})).Add(
           Instr(12, {Var(kB1)})).U16(7).U16(0),
       {1, 113, 115, 12, 7, 0}},
      {"5 then a compare keeps 5", Rec().U16(5).U16(0).Add(Instr(19, {Var(kI1), Var(kI2)})).U16(7).U16(0),
       {1, 5, 19, 7, 0}},
  };
  for (const Case& c : cases) {
    CodeBlock* rung = Read(c.body);
    ASSERT_FALSE(result.IsSet()) << c.what;
    ASSERT_FALSE(CompilerError().IsSet()) << c.what << ": code " << CompilerError().code;
    EXPECT_EQ(Opcodes(rung), c.opcodes) << c.what << "\n" << program.List(*rung);
    EXPECT_EQ(rung->Word(1), 4u) << c.what;
  }
}

TEST_F(RungRecords, BodyRungCallsKeepTheirFormOnlyWithInstanceData) {
  using namespace testing::sample;
  auto call = [](uint16_t unit, const char* library) {
    // After opcode 95 come the three fields that LoadEntry reads, a zero word, the unit id and the
    // name, followed by the count of 1 and its operand.
    return Rec().U16(95).U16(0).U16(unit).Str(library).U16(1).Add(Var(kB1));
  };
  CodeBlock* plain = Read(call(3, "Plain"), kBodyRungStartToken);
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  EXPECT_EQ(Opcodes(plain), (std::vector<uint32_t>{1, 95, 0}));
  CodeBlock* stateful = Read(call(4, "Stateful"), kBodyRungStartToken);
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  EXPECT_EQ(Opcodes(stateful), (std::vector<uint32_t>{1, 258, 0}));
  // The same stateful library in an ordinary rung keeps 95, so the change to 258 needs both a body
  // rung and instance data.
  CodeBlock* ordinary = Read(call(5, "Stateful"));
  EXPECT_EQ(Opcodes(ordinary), (std::vector<uint32_t>{1, 95, 0}));
  // Index 1 is the second call loaded, unit 4. Unit 3 belongs to the other rung, so it is not
  // found in this rung's own list.
  EXPECT_EQ(FindCall(stateful, 4), calls.calls[1].get());
  EXPECT_EQ(FindCall(stateful, 3), nullptr);
  // A library that cannot be had.
  Read(call(6, ""));
  // The empty name makes LoadEntry answer null; the error then carries the opcode, 95, and the
  // rung number, 4.
  EXPECT_EQ(CompilerError().code, RungError::kUnknownCall);
  EXPECT_EQ(CompilerError().argument1, 95);
  EXPECT_EQ(CompilerError().argument2, 4);
}

TEST_F(RungRecords, EditedEdgeContactSharesItsPartnersCell) {
  using namespace testing::sample;
  const Rec edge = Rec().U16(13).U16(0).U16(9).U16(1).Add(Var(kB1));
  CodeBlock* running = Read(edge);
  ASSERT_FALSE(CompilerError().IsSet());
  CodeBlock* fresh = Read(edge);
  // Link mode 1 with a partner is the edit case. The same record read without a partner, just
  // above, must get a cell of its own.
  CodeBlock* edited = Read(edge, kRungStartToken, 1, running);
  ASSERT_FALSE(CompilerError().IsSet());
  EXPECT_EQ(running->Word(2), 13u);
  EXPECT_EQ(running->Word(3), 9u);
  // Word 5 holds the reference to the edge cell: different for two independent rungs, equal for
  // the rung and its edited copy, so the edit goes on from the stored state.
  EXPECT_NE(fresh->Word(5), running->Word(5));
  EXPECT_EQ(edited->Word(5), running->Word(5));
}

TEST_F(RungRecords, RecordErrors) {
  using namespace testing::sample;
  Read(Rec(), 0xFF19);
  EXPECT_EQ(result.code, RungError::kMissingStart);
  EXPECT_EQ(result.module, kModuleLinker2);
  // A record that ends before its end token.
  bytes = {':', 0x01, 0x01, 0x00, 0x00};
  Rec r;
  // Leaves out the end token on purpose, so the reader runs out of bytes after one complete
  // instruction.
  r.U16(kRungStartToken).U16(8).U16(0).Str("").U16(0).Add(Instr(11, {Var(kB1)}));
  bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
  MemStreamBuf buffer(bytes.data(), bytes.size());
  ipstream stream(&buffer);
  std::unique_ptr<CodeBlock> rung(new CodeBlock());
  ErrorRecord e = ReadRung(rung.get(), stream, 0, nullptr);
  // Either record may hold the error, because the test requires only that the shortened rung is
  // not accepted.
  EXPECT_TRUE(e.IsSet() || CompilerError().IsSet());
  // A labelled rung whose slot is taken.
  program.labels[2] = 1234;
  Rec labelled;
  // Rung number 9 with mode 2 is followed by label slot 2, the slot filled just above. The error
  // must name rung 9 in argument2.
  labelled.U16(kRungStartToken).U16(9).U16(2).U16(2).Str("").U16(0).U16(kRungEndToken);
  bytes = {':', 0x01, 0x01, 0x00, 0x00};
  bytes.insert(bytes.end(), labelled.bytes.begin(), labelled.bytes.end());
  MemStreamBuf buffer2(bytes.data(), bytes.size());
  ipstream stream2(&buffer2);
  std::unique_ptr<CodeBlock> rung2(new CodeBlock());
  e = ReadRung(rung2.get(), stream2, 0, nullptr);
  EXPECT_EQ(e.code, RungError::kBadLabel);
  EXPECT_EQ(e.argument1, 0xFF13);
  EXPECT_EQ(e.argument2, 9);
  // The slot still holds 1234, so the refused rung did not overwrite the label that was there
  // first.
  EXPECT_EQ(program.labels[2], 1234u);
}

TEST_F(RungRecords, RungsChainThroughTheirLinkWords) {
  using namespace testing::sample;
  LightLogicContext context;
  CodeBlock* a = Read(Instr(11, {Var(kB1)}));
  CodeBlock* b = Read(Instr(15, {Var(kB2)}));
  // The context deletes its blocks in DeleteBlocks below, so the fixture gives up ownership first;
  // otherwise both would delete the same rungs.
  rungs[0].release();
  rungs[1].release();
  AppendRung(context, a);
  AppendRung(context, b);
  EXPECT_EQ(context.firstScanEntry, a->Code());
  const CodeWord* link = GetLinkAddress(a);
  // Where the heap places the two blocks is not fixed. Code that follows on directly gets the
  // plain link; otherwise the link is a jump whose second word is the address of the next rung's
  // code.
  if (a->Code() + a->Length() == b->Code()) {
    EXPECT_EQ(link[0], op::kLink);
  } else {
    EXPECT_EQ(link[0], op::kJump);
    EXPECT_EQ(link[1], reinterpret_cast<CodeWord>(b->Code()));
  }
  EXPECT_EQ(GetLinkAddress(b)[0], op::kEnd);
  // Linking a rung to one that starts where it ends uses the two-word no-operation.
  CodeBlock* c = rungs.emplace_back(new CodeBlock()).get();
  c->InsertWords(2, 2);
  CodeBlock d;
  LinkRungs(c, &d);
  EXPECT_EQ(c->Word(2), op::kJump);
  // The fixture no longer holds these two rungs, so their instances are released here, before
  // DeleteBlocks destroys them.
  ReleaseCallInstances(a, false);
  ReleaseCallInstances(b, false);
  context.DeleteBlocks();
}

// ---- Instance states -------------------------------------------------------------------------------------

TEST_F(RungRecords, NotificationsStopAtTheFirstRefusalAndEditsCarryInstances) {
  using namespace testing::sample;
  auto call = [](uint16_t unit) { return Rec().U16(95).U16(0).U16(unit).Str("Lib").U16(1).Add(Var(kB1)); };
  CodeBlock* first = Read(Rec().Add(call(1)).Add(call(2)).Add(call(3)));
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  calls.failOn = 2;
  // Unit 2 refuses with 7, which is returned at once. The log ends with unit 2's entry, so unit 3
  // was never notified.
  EXPECT_EQ(StartCalls(first), 7);
  EXPECT_EQ(calls.log, "1:1 2:1 ");
  calls.failOn = -1;
  calls.log.clear();
  // The replacement keeps unit 1, drops 2 and 3, adds 4.
  CodeBlock* replacement = Read(Rec().Add(call(1)).Add(call(4)));
  EXPECT_EQ(TransferCalls(replacement, first, true), 0);
  // Unit 1 is in both rungs and only has its results copied. Unit 4 is new and, with the
  // controller running, is constructed (0) and started (1). Units 2 and 3 are gone, so each is
  // stopped (2) and then destroyed (3).
  EXPECT_EQ(calls.log, "copy1 4:0 4:1 2:2 2:3 3:2 3:3 ");
  // At a reload switch, calls of equal id but another configuration size are not matched.
  CallTargetList incoming;
  CallTargetList running;
  // The host has loaded units 1, 2, 3, 1 and 4 in that order, so indexes 0 and 3 are the old and
  // the new call of unit 1.
  running.Link(calls.calls[0].get(), false);
  incoming.Link(calls.calls[3].get(), false);
  calls.configSize[calls.calls[0].get()] = 4;
  calls.configSize[calls.calls[3].get()] = 8;
  calls.log.clear();
  CarryCallResults(incoming, running);
  // An empty log means CopyResults was not called: the ids agree, but the sizes 4 and 8 do not.
  EXPECT_EQ(calls.log, "");
}

TEST(CallTargetList, LinkRedirectAndRemoveKeepAHeadNode) {
  // The calls live on the stack and are declared before the list, so they outlive it; the list
  // frees its nodes, not the calls.
  testing::FakeCall a(1, {}), b(2, {}), c(1, {}), d(3, {});
  CallTargetList list;
  EXPECT_EQ(list.Count(), 0u);
  list.Link(&a, false);
  list.Link(&b, false);
  EXPECT_EQ(list.Count(), 2u);
  // Redirect mode finds the node holding id 1 and swaps in the new call, so the count stays 2 and
  // no second node with that id appears.
  list.Link(&c, true);  // takes the place of a
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.Find(1), &c);
  EXPECT_TRUE(list.Remove(1));
  // The removed call was in the head, which cannot be unlinked, so the head now has to hold the
  // next call, b.
  EXPECT_EQ(list.Head()->object, &b);
  EXPECT_FALSE(list.Remove(7));
  EXPECT_TRUE(list.Remove(2));
  EXPECT_EQ(list.Head()->object, nullptr);
  // Goes into the emptied head instead of a new node, which is why the count is 1 afterwards.
  list.Link(&d, false);
  EXPECT_EQ(list.Head()->object, &d);
  EXPECT_EQ(list.Count(), 1u);
}

}  // namespace
}  // namespace control
