// Fuzz target of the chart loader: the input is a chart file. Variables and labels come from a small
// binding: ids 25 and 26 are Bools (set), every other id below 4096 an SFC step variable, every label id
// below 64 a subroutine that ends at once. A chart that loads is then evolved for a few scans, disabled
// once and evolved again; its active chains must stay proper lists of active steps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "control/logic/compiler/code_block.h"
#include "control/logic/program_store.h"
#include "control/logic/sfc/sfc_chart.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/variable.h"

namespace {

using control::CodeWord;

class Binding final : public control::CompileBinding {
 public:
  Binding() {
    for (auto& slot : slots_) slot = reinterpret_cast<CodeWord>(&end_);
    bools_[0].SetValue(1);
    bools_[1].SetValue(1);
  }
  control::Variable* GetVariable(uint32_t id) override {
    if (id == 25 || id == 26) return &bools_[id - 25];
    return id < 4096 ? &steps_[id % 64] : nullptr;
  }
  CodeWord* GetLabelSlot(uint32_t id) override { return id < 64 ? &slots_[id] : nullptr; }
  CodeWord* GetIlLabelSlot(uint32_t) override { return nullptr; }
  control::ProgramUnitList* GetUnitList() override { return nullptr; }
  control::ProgramUnitList* GetActiveUnitList() override { return nullptr; }
  uint32_t GetEdgeCount() override { return 1; }
  void SetEdgeCount(uint32_t) override {}
  uint32_t GetCallCount() override { return 1; }
  void SetCallCount(uint32_t) override {}

 private:
  CodeWord end_ = 0;  // the end instruction
  CodeWord slots_[64];
  control::BoolVariable bools_[2];
  control::SfcStepVariable steps_[64];
};

void CheckChains(const control::SfcChart& chart) {
  uint32_t sequences = 0;
  for (control::SfcSequence* s = chart.FirstRunning(); s != nullptr; s = s->nextRunning) {
    if (++sequences > 1000000) std::abort();
    uint32_t n = 0;
    const control::SfcStep* previous = nullptr;
    for (control::SfcStep* step = s->firstActive; step != nullptr; step = step->nextActive) {
      if (++n > s->stepCount || step->previousActive != previous || !step->inChain || step->sequence != s) {
        std::abort();
      }
      previous = step;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static control::ProgramStoreHost* host = [] {
    auto* h = new control::ProgramStoreHost();
    h->SetActiveStore(std::make_unique<control::ProgramStore>());
    control::SetProgramStoreHost(h);
    h->GetLightLogicContext()->endAddress = nullptr;
    return h;
  }();
  static Binding* binding = new Binding();
  (void)host;
  control::SetCompileBinding(binding);
  control::SfcChart chart;
  chart.LoadImage(data, size);
  control::SetCompileBinding(nullptr);
  if (chart.IsLoaded() == chart.GetErrorRecord().IsSet()) std::abort();
  if (!chart.IsLoaded()) return 0;
  CheckChains(chart);
  chart.FirstScan();
  for (int n = 0; n < 12; ++n) {
    chart.Scan();
    CheckChains(chart);
  }
  chart.Reset();
  CheckChains(chart);
  for (int n = 0; n < 4; ++n) {
    chart.Scan();
    CheckChains(chart);
  }
  chart.Unload();
  return 0;
}
