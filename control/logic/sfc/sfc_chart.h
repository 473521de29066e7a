// An SFC chart of the control program: its structure, its loading from a chart file and its evolution.
//
// The loader opens the next chart slot of the program store for every line of the build list
// ("BUILD.INC" beside the run file, build_list.h), gives the chart the store's chart heap, keeps the
// line's enable-variable id and revision with it and lets it load its file. Every scan runs each chart
// of the table in index order: FirstScan on the first scan after a start, Scan on every later one,
// between the ladder program and the IL program. Results follow the logic's rule: 0 success, 2 minor
// fault, 3 major fault.
//
// Chart file (little-endian):
//
//   u16 0xFFA0, u16 version 1, u16 sequence count, the sequences, u16 0xFFA1
//   sequence:   u16 0xFFA2, u32 id, u16 step count, steps (the first is the initial step),
//               u16 transition count, transitions, u16 0xFFA3
//   step:       u16 step id (the id of its SFC step variable), u16 action count,
//               actions {u16 label id, u16 qualifier (0 continuous, else pulse)},
//               u16 kind (1 macro, 3 final, else ordinary), u32 sub-sequence id (macro steps only)
//   transition: u16 n, n x u16 preceding step ids, u16 m, m x u16 following step ids,
//               u16 condition variable id, u16 element index, u32 condition-code label id (0: none)
//
// Actions and condition code are ladder subroutines reached through their labels; they run on the light
// logic context with power 1, and a continuous action runs once more with power 0 when its step leaves.
//
// Load errors (in the chart's error record): 148 version (module 8002); 149 a token, a bad transition or
// a bad macro structure (8002, transitions 8003), a file that cannot be read (8006); 150 a step
// variable that is missing or not an SFC step (8004); 151 an action label (8004) or a condition-code
// label (8003) without a slot; 152 a condition element that is missing or not a Bool or DInt (8003);
// 65533 no memory (8003). Every coded load error names in its detail the chart file and, as far as the
// reading got, the sequence, the step and the transition. A chart whose file does not exist is not loaded, reports nothing and never
// runs.
//
// Memory: every object of a chart comes from the chart's allocator (the store's chart heap; the general
// heap when none is set) while it loads. Evolution allocates nothing.
//
// Tests install a factory of their own (SetSfcChartFactory) to make charts with scripted results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "control/base/error_record.h"
#include "control/logic/label_table.h"

namespace control {

class Allocator;
class LightLogicContext;
class SfcChart;
class SfcStepVariable;
class Variable;

struct SfcSequence;
struct SfcStep;

// Step kinds of the chart file.
namespace SfcStepKind {
inline constexpr uint16_t kMacro = 1;
inline constexpr uint16_t kFinal = 3;
}  // namespace SfcStepKind

// The fault code that a firing writes into #FaultCode when one of its following steps is already active.
inline constexpr int32_t kSfcFaultStepAlreadyActive = 15;

// Load error codes and modules.
namespace SfcError {
inline constexpr int32_t kVersion = 148;
inline constexpr int32_t kConfiguration = 149;
inline constexpr int32_t kStepVariable = 150;
inline constexpr int32_t kLabel = 151;
inline constexpr int32_t kCondition = 152;
inline constexpr uint32_t kModuleChart = 8002;
inline constexpr uint32_t kModuleTransition = 8003;
inline constexpr uint32_t kModuleStep = 8004;
inline constexpr uint32_t kModuleFile = 8006;
}  // namespace SfcError

struct SfcAction {
  uint16_t labelId = 0;
  uint16_t qualifier = 0;  // 0 continuous, any other value pulse
  LabelSlot* slot = nullptr;
  uint32_t runCount = 0;  // calls since the step's activation
};

struct SfcTransition {
  Variable* condition = nullptr;  // a Bool or DInt element: nonzero lets the transition fire
  uint16_t precedingCount = 0;
  uint16_t followingCount = 0;
  SfcSequence* sequence = nullptr;
  SfcStep** preceding = nullptr;
  SfcStep** following = nullptr;
  LabelSlot* codeSlot = nullptr;  // condition code, null when none
};

struct SfcStep {
  // The active-step chain of the sequence.
  SfcStep* previousActive = nullptr;
  SfcStep* nextActive = nullptr;
  bool inChain = false;
  SfcAction* actions = nullptr;
  uint16_t actionCount = 0;
  uint16_t transitionCount = 0;
  SfcTransition** transitions = nullptr;  // the transitions this step precedes, in file order
  uint16_t id = 0;                        // the id of the step variable
  uint16_t kind = 0;
  uint32_t active = 0;
  uint32_t firstScan = 0;  // 1 from activation until the first action pass
  SfcStepVariable* variable = nullptr;
  uint32_t sequenceId = 0;
  uint32_t subSequenceId = 0;          // macro steps
  SfcSequence* subSequence = nullptr;  // the instance a macro step runs, null when none
  SfcSequence* sequence = nullptr;     // the owning sequence
};

struct SfcSequence {
  // Links of the chart's running list.
  SfcSequence* previousRunning = nullptr;
  SfcSequence* nextRunning = nullptr;
  SfcStep* firstActive = nullptr;
  SfcStep* initial = nullptr;
  uint32_t done = 0;
  SfcStep* steps = nullptr;
  uint16_t stepCount = 0;
  uint16_t transitionCount = 0;
  SfcTransition* transitions = nullptr;
  uint32_t id = 0;
  uint32_t running = 0;
  uint32_t instanceCount = 0;
  SfcChart* chart = nullptr;

  // The step with that id, null when none.
  SfcStep* FindStep(uint16_t stepId) const;
};

class SfcChart {
 public:
  SfcChart() = default;
  virtual ~SfcChart();
  SfcChart(const SfcChart&) = delete;
  SfcChart& operator=(const SfcChart&) = delete;

  // Reads the chart file (a panel path, or a host path starting with '/') whole and loads it. A file
  // that does not exist leaves the chart not loaded without an error.
  virtual void Load(const std::u16string& path);
  // Loads a chart file image. Variables and label slots are those of the compile binding, the light
  // context that of the registered program-store host.
  void LoadImage(const uint8_t* data, size_t size);
  // Frees the sequences; the chart is no longer loaded.
  virtual void Unload();
  // The per-scan evolution and the first scan after a start.
  virtual int32_t Scan();
  virtual int32_t FirstScan();
  // Deactivates every active step (closing runs, X := 0) and activates the first sequence's initial step
  // again without writing its variable.
  void Reset();

  Allocator* GetAllocator() const { return allocator_; }
  // The heap the chart's objects come from (null: the general heap). Set before loading.
  void SetAllocator(Allocator* allocator) { allocator_ = allocator; }

  bool IsLoaded() const { return loaded_; }
  const ErrorRecord& GetErrorRecord() const { return error_; }
  ErrorRecord& GetErrorRecord() { return error_; }

  // The sequences in file order.
  uint32_t GetSequenceCount() const { return sequenceCount_; }
  SfcSequence* GetSequence(uint32_t index) const { return index < sequenceCount_ ? &sequences_[index] : nullptr; }
  // The sequence of the file with that id, null when none.
  SfcSequence* FindSequence(uint32_t id) const;
  // The running sequences in the order they started.
  SfcSequence* FirstRunning() const { return runningHead_; }
  // The state word that IPC clients read for a sequence of the chart: 1 while the chart is loaded.
  uint32_t GetStateWord() const { return loaded_ ? 1u : 0u; }

  // Activates or deactivates a step (activation starts a macro step's sub-sequence; deactivation runs
  // the closing actions and stops it). `updateVariable`: X and T are written. Links an activated step
  // into its sequence's active chain and unlinks a deactivated one.
  int32_t SetStepActive(SfcStep* step, bool active, bool updateVariable);

  // A run-mode store switches to this chart (freshly loaded, not yet run) from `old`, the running
  // program's chart of the same id: every sequence starts from nothing, then each sequence that `old`
  // runs runs here too with the active steps (found by step id) that it has there, each in the state
  // it had (first-scan mark, action runs); no step variable is written and no action runs. A macro
  // step's sub-sequence follows its step. Steps of `old` without a counterpart are left behind.
  void TakeActiveSteps(const SfcChart& old);
  // The id of the chart's first sequence (0 without sequences): what identifies a chart across a
  // run-mode store.
  uint32_t GetChartId() const { return sequenceCount_ != 0 ? sequences_[0].id : 0; }

  // The enable variable's id and the chart's revision, from the build list.
  uint32_t enableVariableId = 0xFFFFFFFFu;
  uint32_t revision = 0;
  // 0 after a run-mode store reload found the chart unchanged.
  uint8_t reloadChanged = 1;
  // Set while the chart is disabled and its reset has run.
  uint8_t resetDone = 1;

 protected:
  bool loaded_ = false;
  ErrorRecord error_;

 private:
  struct Reader;
  struct Block;

  // Memory of the chart's objects.
  void* AllocateBlock(size_t size);
  template <typename T>
  T* Make(size_t count);
  void FreeBlocks();

  bool ReadSequence(Reader& in, SfcSequence* sequence);
  bool ReadStep(Reader& in, SfcSequence* sequence, SfcStep* step);
  bool ReadTransitions(Reader& in, SfcSequence* sequence);
  bool CheckMacroStructure();
  bool BindMacroSteps(SfcSequence* sequence, uint32_t depth);
  SfcSequence* GetSequenceInstance(uint32_t id, uint32_t depth);
  SfcSequence* CloneSequence(const SfcSequence& source, uint32_t depth);
  void Fail(uint32_t module, uint32_t line, int32_t code, int32_t argument1 = -1, int32_t argument2 = -1);
  // Where the reading is: "chart file NAME, sequence 1 (id 7), step S1 (id 12), transition 2".
  std::u16string LoadPlace() const;
  void AtStep(const SfcStep* step) { loadStep_ = step != nullptr ? static_cast<int32_t>(step->id) : -1; }

  // Evolution.
  int32_t Evaluate(SfcSequence* sequence);
  int32_t Fire(SfcTransition* transition, SfcStep** cursor);
  bool IsEnabled(const SfcTransition* transition) const;
  int32_t RunActiveSteps(SfcSequence* sequence);
  int32_t RunActions(SfcStep* step, bool active);
  int32_t RunAction(SfcAction* action, bool active);
  int32_t RunCode(const LabelSlot* slot, uint32_t power);
  void SetRunning(SfcSequence* sequence, bool on);
  // Appends the sequence to the running list (nothing when it runs already).
  void LinkRunning(SfcSequence* sequence);
  void ActivateSequence(SfcSequence* sequence);
  int32_t DeactivateSequence(SfcSequence* sequence);
  int32_t ActionPass();
  bool Enabled() const;

  // TakeActiveSteps for one sequence and the sub-sequences of its active macro steps.
  void TakeSequenceState(SfcSequence* target, const SfcSequence& source, uint32_t depth);

  // Active chains.
  static void ChainInsertAfter(SfcSequence* sequence, SfcStep* anchor, SfcStep* step);
  static void ChainUnlink(SfcSequence* sequence, SfcStep* step);
  static void ChainClear(SfcSequence* sequence);

  // The place of the reading, for the load errors' detail.
  std::u16string fileName_;
  int32_t loadSequence_ = -1;  // index in the file
  const SfcSequence* loadSequenceRecord_ = nullptr;
  int32_t loadStep_ = -1;        // the step's id
  int32_t loadTransition_ = -1;  // index in its sequence

  Allocator* allocator_ = nullptr;
  Block* blocks_ = nullptr;
  SfcSequence* sequences_ = nullptr;
  uint32_t sequenceCount_ = 0;
  uint32_t instances_ = 0;  // step objects made so far (budget of macro-step copies)
  SfcSequence* runningHead_ = nullptr;
  SfcSequence* runningTail_ = nullptr;
  SfcSequence* passNext_ = nullptr;  // the next sequence of the pass that runs over the running list
  Variable* enableVariable_ = nullptr;
  LightLogicContext* light_ = nullptr;
  int32_t scanTime_ = 0;
};

// The state word that IPC clients read for a sequence id: that of the first chart of the table (indexes
// 0 to `highest`) that has a sequence with that id; 0 when none has.
uint32_t SfcStateWordOfSequence(SfcChart* const* table, int32_t highest, uint32_t sequenceId);

// Makes the chart of a new slot; the store owns it and disposes of it with DeleteSfcChart.
using SfcChartFactory = SfcChart* (*)();
// Installs the factory (null: the default one, which makes the chart engine's charts). Returns the
// previous factory.
SfcChartFactory SetSfcChartFactory(SfcChartFactory factory);
SfcChart* CreateSfcChart();
void DeleteSfcChart(SfcChart* chart);

}  // namespace control
