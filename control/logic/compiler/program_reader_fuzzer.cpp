// Fuzz target of the ladder section reader: the bytes are a ladder section (as the run file holds it),
// read into a light logic context with the sample variables, edge contacts, branches, labels, function-block
// calls and user function-block call records; the context is then emptied again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "control/logic/compiler/compiler_test_support.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/compiler/program_reader.h"
#include "control/logic/logic_context.h"
#include "ipc/wire/ut_string.h"

namespace {

using namespace control;

// Call entries {u16, u16 unit id, string}: a call of one input parameter; a name starting with 'S' keeps
// instance data.
class FuzzCalls final : public CallEntryHost {
 public:
  CallTarget* LoadEntry(ipstream& stream) override {
    stream.ReadU16();
    const uint16_t id = stream.ReadU16();
    UTString name;
    stream.ReadUTString(name);
    if (!stream.good() || name.Empty() || calls_.size() >= 64) return nullptr;
    calls_.push_back(std::make_unique<testing::FakeCall>(id, std::vector<bool>{true}));
    return calls_.back().get();
  }
  bool KeepsInstanceData(CallTarget* call) override { return call->GetId() % 2 == 0; }
  void SetUdfbFlag(CallTarget*, uint32_t) override {}
  uint32_t GetUdfbFlag(CallTarget*) override { return 1; }
  void SetCarried(CallTarget*, uint16_t) override {}
  uint16_t GetCarried(CallTarget*) override { return 0; }
  int32_t NotifyState(CallTarget*, int32_t) override { return 0; }
  int32_t CopyResults(CallTarget*, CallTarget*) override { return 0; }
  bool ConfigurationsMatch(CallTarget*, CallTarget*) override { return true; }
  void ClearLibraries() override {}
  void DeleteCall(CallTarget*) override {}

 private:
  std::vector<std::unique_ptr<testing::FakeCall>> calls_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing::TestProgram program;
  testing::AddSampleVariables(program);
  FuzzCalls calls;
  SetCallEntryHost(&calls);
  {
    LightLogicContext context;
    MemStreamBuf buffer(data, size);
    ipstream stream(&buffer);
    LoadProgram(context, stream);
    DisposeLightContext(context);
  }
  SetCallEntryHost(nullptr);
  return 0;
}
