// Fuzz target of the IL block reader: a sequence of block records (as the ".IL" image holds them) read and
// compiled into IL blocks of one program store, with user function-block call records whose call entries
// are a u16 id, then listed. Every record comes from untrusted project-file bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/logic/compiler/compiler_test_support.h"
#include "control/logic/compiler/il_block.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/label_table.h"
#include "control/logic/program_binding.h"
#include "control/logic/program_store.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable_database_test_support.h"

namespace {

using namespace control;

// Owns each call target it loads and hands out bare pointers, so a pointer stays good until
// `calls` is cleared at the end of a run. DeleteCall leaves the object alone for that reason.
class FuzzCallHost : public CallEntryHost {
 public:
  CallTarget* LoadEntry(ipstream& stream) override {
    uint16_t id = stream.ReadU16();
    // Id 0xFFFF lets an input reach the path of a refused call entry, the same one a stream that
    // ran out takes.
    if (!stream.good() || id == 0xFFFF) return nullptr;
    calls.push_back(std::make_unique<testing::FakeCall>(id, std::vector<bool>{true, false}));
    return calls.back().get();
  }
  bool KeepsInstanceData(CallTarget*) override { return false; }
  void SetUdfbFlag(CallTarget*, uint32_t) override {}
  uint32_t GetUdfbFlag(CallTarget*) override { return 0; }
  void SetCarried(CallTarget*, uint16_t) override {}
  uint16_t GetCarried(CallTarget*) override { return 0; }
  int32_t NotifyState(CallTarget*, int32_t) override { return 0; }
  int32_t CopyResults(CallTarget*, CallTarget*) override { return 0; }
  bool ConfigurationsMatch(CallTarget*, CallTarget*) override { return true; }
  void ClearLibraries() override {}
  void DeleteCall(CallTarget*) override {}

  std::vector<std::unique_ptr<testing::FakeCall>> calls;
};

// Variables 1..11 (Bool, DInt, DReal, String, Counter, Timer, arrays), one program store.
struct Program {
  Program() {
    // Ids run from 1 to 11, so the table needs 12 entries with index 0 left over.
    db->Resize(12);
    db->AddVariable(1, u"B1", new (0) BoolVariable(), 0, 0);
    db->AddVariable(2, u"B2", new (0) BoolVariable(), 0, 0);
    db->AddVariable(3, u"I1", new (0) DIntVariable(), 0, 0);
    db->AddVariable(4, u"I2", new (0) DIntVariable(), 0, 0);
    db->AddVariable(5, u"R1", new (0) DRealVariable(), 0, 0);
    db->AddVariable(6, u"R2", new (0) DRealVariable(), 0, 0);
    db->AddVariable(7, u"S1", new (0) StringVariable(0), 0, 0);
    db->AddVariable(8, u"C1", new (0) CounterVariable(), 0, 0);
    db->AddVariable(9, u"T1", new (0) TimerVariable(), 0, 0);
    db->AddVariable(10, u"IA", new (0) DIntArray(10, 0), 0, 0);
    db->AddVariable(11, u"BA", new (0) BoolArray(4, 0), 0, 0);
    SetCallEntryHost(&host);
  }
  testing::TestDatabase db;
  ProgramStore store;
  FuzzCallHost host;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and never deleted, so the registered host pointer stays valid for the whole
  // process. Later inputs reuse the database and store, which is why each run has to undo its own
  // changes.
  static Program* program = new Program();
  CompileLock lock;
  ProgramStore& store = program->store;
  store.InstallCodeHeap();
  StoreCompileBinding binding(store, nullptr, &*program->db);
  SetCompileBinding(&binding);
  LabelTable& labels = store.GetLabelTable();
  // Slots filled by the previous input would make its block and label ids count as placed twice.
  // After this, ids 0 to 7 have an empty slot.
  labels.Release();
  labels.ResizeLabels(8);
  labels.ResizeIlLabels(8);
  CreateCellArena(16);

  std::vector<std::unique_ptr<IlBlock>> blocks;
  {
    MemStreamBuf buffer(data, size);
    ipstream stream(&buffer);
    // Two bytes are the start token of a record; 16 blocks bound the work of one input.
    for (int n = 0; n < 16 && stream.good() && stream.Remaining() >= 2; ++n) {
      std::unique_ptr<IlBlock> block(new IlBlock());
      if (!block || block->Code() == nullptr) break;
      ErrorRecord result = ReadIlBlockInto(block.get(), stream, store.GetLogicContext(), labels);
      DisassemblyNames names;
      // Listed before the error check, so the code of a block that failed halfway is walked too.
      std::string listing = Disassemble(*block, names);
      (void)listing;
      blocks.push_back(std::move(block));
      // Some failures show only in the compiler error record, so both are tested.
      if (result.IsSet() || CompilerError().IsSet()) break;
    }
  }
  // Users go before what they point to: blocks, then descriptors, then the call targets in their
  // unit slots. The binding is a local and must be unregistered before return.
  blocks.clear();
  store.GetUnitList()->Clear();
  program->host.calls.clear();
  DeleteCellArena();
  SetCompileBinding(nullptr);
  CompilerError().Clear();
  return 0;
}
