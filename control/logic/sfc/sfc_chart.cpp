/*
 * Reads an SFC chart from its binary image into linked sequences, steps and transitions and runs
 * it scan by scan. Load passes the file's bytes to LoadImage, which looks up variables and label
 * slots through the compile binding, gives macro steps their own sub-sequences and starts the
 * first sequence. Scan first evaluates the transitions of the running sequences, where Fire moves
 * activity from step to step, and then runs the actions of the steps in the active chains. In both
 * passes a nonzero result of logic code ends the scan and goes back to the caller. The chart's
 * objects lie in blocks that Unload frees together, so no pointer to a step or sequence may be
 * kept past it.
 */
#include "control/logic/sfc/sfc_chart.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "control/base/allocator.h"
#include "control/base/file_image.h"
#include "control/logic/compiler/code_block.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_store.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "platform/fs/file.h"
#include "platform/fs/last_error.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace control {
namespace {

// Tokens and version of the chart file.
constexpr uint16_t kChartStart = 0xFFA0;
constexpr uint16_t kChartEnd = 0xFFA1;
constexpr uint16_t kSequenceStart = 0xFFA2;
constexpr uint16_t kSequenceEnd = 0xFFA3;
constexpr uint16_t kChartVersion = 1;

// The largest chart file read.
constexpr uint64_t kMaxChartFileSize = 16u * 1024 * 1024;
// Step objects a chart may make for the copies of its macro steps' sub-sequences, beside those of the file.
constexpr uint32_t kMaxStepInstances = 200000;
// The deepest nesting of macro steps.
constexpr uint32_t kMaxMacroDepth = 64;

// Failure sites (the record's line).
namespace Site {
// These are fixed numbers, not __LINE__, so the site in an error record stays the same when lines
// of this source move.
constexpr uint32_t kFileRead = 101;
constexpr uint32_t kChartStart = 780;
constexpr uint32_t kVersion = 788;
constexpr uint32_t kSequenceArray = 799;
constexpr uint32_t kChartEnd = 824;
constexpr uint32_t kSequenceStart = 272;
constexpr uint32_t kStepVariable = 326;
constexpr uint32_t kTransition = 354;
// Also the site for an image that ends early inside a step or a transition.
constexpr uint32_t kSequenceEnd = 384;
constexpr uint32_t kActionLabel = 64;
constexpr uint32_t kConditionLabel = 260;
constexpr uint32_t kCondition = 113;
constexpr uint32_t kStepArrays = 74;
constexpr uint32_t kTransitionStep = 358;
// Also the site when CloneSequence reaches the depth limit or the step limit.
constexpr uint32_t kMacroCycle = 812;
constexpr uint32_t kEnableVariable = 830;
}  // namespace Site

SfcChart* CreateDefaultChart() { return new SfcChart(); }

// Atomic, so the factory can be exchanged while another thread creates a chart; it never holds
// null because SetSfcChartFactory puts the default in its place.
std::atomic<SfcChartFactory> g_factory{&CreateDefaultChart};

// Without a compile binding each lookup gives null, and ReadStep then reports the step as one
// without a variable.
Variable* LookupVariable(uint32_t id) {
  CompileBinding* binding = GetCompileBinding();
  return binding != nullptr ? binding->GetVariable(id) : nullptr;
}

LabelSlot* LookupLabelSlot(uint32_t id) {
  CompileBinding* binding = GetCompileBinding();
  return binding != nullptr ? binding->GetLabelSlot(id) : nullptr;
}

// Enable variables and transition conditions are later read with DIntVariable::GetRaw without
// another type check, so only these two types may pass the load.
bool HasValueWord(const Variable* v) {
  return v != nullptr && (v->GetType() == VarType::kBool || v->GetType() == VarType::kDInt);
}

// The slot is followed at each call, so a replaced system variable is picked up. Null stands for
// no database, no slot, an empty slot or another type; callers then go without the value, for
// example with a scan time of 0.
DIntVariable* SystemDInt(int32_t row) {
  VariableDatabase* db = GetInterpreterServices().database;
  if (db == nullptr) return nullptr;
  Variable* const* slot = db->SystemSlotAddress(row);
  Variable* v = slot != nullptr ? *slot : nullptr;
  return v != nullptr && v->GetType() == VarType::kDInt ? static_cast<DIntVariable*>(v) : nullptr;
}

// A path that starts with '/' is taken as a host path as it is; any other text goes through the
// platform's path resolution.
std::filesystem::path HostPathOf(const std::u16string& text) {
  if (!text.empty() && text[0] == u'/') return std::filesystem::path(platform::toUtf8(text));
  return platform::PathArg(text).resolve();
}

}  // namespace

// ---- Reading ------------------------------------------------------------------------------------------

// Little-endian fields of the image; a read past the end fails and keeps failing.
struct SfcChart::Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool ok = true;

  // The test subtracts instead of adding n to pos, so a large n cannot wrap around; pos never
  // passes size. With size 10 and pos 8, Need(4) compares 2 with 4 and fails. Because ok stays
  // false, a caller may read several fields and test ok once after the last.
  bool Need(size_t n) {
    if (!ok || size - pos < n) ok = false;
    return ok;
  }
  // The low byte comes first: the bytes A0 FF give 0xA0 | 0xFF00 = 0xFFA0. A failed read gives 0
  // and leaves pos where it is, so a 0 counts as data only while ok is true.
  uint16_t U16() {
    if (!Need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
    pos += 2;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = 0;
    // Starts at the highest byte and shifts it up, so the bytes 01 02 00 00 give 0x0201 = 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | data[pos + static_cast<size_t>(i)];
    pos += 4;
    return v;
  }
};

// A block of the chart's memory, chained for the release; the objects follow the link. The chart heap
// aligns its blocks to 8 bytes, which is all the chart's objects need.
struct SfcChart::Block {
  Block* next;
  unsigned char bytes[8];
};
// Gets zeroed memory with a link in front of it. With 8-byte pointers a request for 24 bytes
// allocates 32, and the caller gets the address 8 bytes into the block. The new block becomes the
// head of blocks_, which is how FreeBlocks finds it. Returns null when the memory runs out.
void* SfcChart::AllocateBlock(size_t size) {
  static_assert(offsetof(Block, bytes) == sizeof(void*) && alignof(Block) <= 8);
  const size_t total = offsetof(Block, bytes) + size;
  void* raw = allocator_ != nullptr ? allocator_->Allocate(total) : ::operator new(total, std::nothrow);
  if (raw == nullptr) return nullptr;
  std::memset(raw, 0, total);
  Block* block = static_cast<Block*>(raw);
  block->next = blocks_;
  blocks_ = block;
  return block->bytes;
}

template <typename T>
T* SfcChart::Make(size_t count) {
  // FreeBlocks releases raw memory and runs no destructors, so a type that owns something, such as
  // a string, must not be placed here.
  static_assert(std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= 8, "the chart's blocks are aligned to 8 bytes");
  // An empty array still gets room for one object. Null therefore means only that the allocation
  // failed, and callers can test for it without looking at the count.
  if (count == 0) count = 1;
  void* memory = AllocateBlock(sizeof(T) * count);
  if (memory == nullptr) return nullptr;
  T* objects = static_cast<T*>(memory);
  for (size_t i = 0; i < count; ++i) new (&objects[i]) T();
  return objects;
}

// Blocks go back to whatever allocator_ is now, so the allocator must not be changed while the
// chart holds blocks. The link is read before its block is freed.
void SfcChart::FreeBlocks() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    if (allocator_ != nullptr) {
      allocator_->Free(blocks_);
    } else {
      ::operator delete(blocks_);
    }
    blocks_ = next;
  }
}

// The first error wins: a record that is already set keeps its code, and only an empty detail is
// filled with the place. Call it before Unload, because LoadPlace reads the current sequence's id
// from the chart's own memory.
void SfcChart::Fail(uint32_t module, uint32_t line, int32_t code, int32_t argument1, int32_t argument2) {
  if (!error_.IsSet()) error_.Set(module, line, code, argument1, argument2);
  if (error_.code != kErrorOwnText && error_.detail[0] == 0) error_.SetDetail(LoadPlace());
}

// Sequences and transitions are counted from 0 inside and shown from 1, while ids are shown as
// they are. In a file M.SFC, loadSequence_ 2 with id 7 and loadTransition_ 1 give "chart file
// M.SFC, sequence 3 (id 7), transition 2". A negative index leaves its part out.
std::u16string SfcChart::LoadPlace() const {
  std::u16string place = fileName_.empty() ? std::u16string(u"chart image") : u"chart file " + fileName_;
  if (loadSequence_ >= 0) {
    place += platform::formatText(u", sequence %d", loadSequence_ + 1);
    if (loadSequenceRecord_ != nullptr) place += platform::formatText(u" (id %u)", loadSequenceRecord_->id);
  }
  if (loadStep_ >= 0) {
    VariableDatabase* db = GetInterpreterServices().database;
    const std::u16string name = db != nullptr ? db->GetVariableName(static_cast<uint32_t>(loadStep_)) : u"";
    place += name.empty() ? platform::formatText(u", step id %d", loadStep_)
                          : platform::formatText(u", step %s (id %d)", name, loadStep_);
  }
  if (loadTransition_ >= 0) place += platform::formatText(u", transition %d", loadTransition_ + 1);
  return place;
}

SfcChart::~SfcChart() { FreeBlocks(); }

// Looks only at the first stepCount steps, which ReadSequence raises as each step is finished. If
// an id occurs twice, the earlier step is found.
SfcStep* SfcSequence::FindStep(uint16_t stepId) const {
  for (uint16_t i = 0; i < stepCount; ++i) {
    if (steps[i].id == stepId) return &steps[i];
  }
  return nullptr;
}

// Searches the sequences of the file only; copies made for macro steps are not in this array.
// TakeActiveSteps uses that to tell the two apart.
SfcSequence* SfcChart::FindSequence(uint32_t id) const {
  for (uint32_t i = 0; i < sequenceCount_; ++i) {
    if (sequences_[i].id == id) return &sequences_[i];
  }
  return nullptr;
}

// Drops the old chart first, so after a failure nothing of it is left to run. The result is read
// from the error record: a missing file leaves the record clear and the chart unloaded, and Scan
// then returns 0 at once.
void SfcChart::Load(const std::u16string& path) {
  error_.Clear();
  Unload();
  const size_t slash = path.find_last_of(u"\\/");
  fileName_ = slash == std::u16string::npos ? path : path.substr(slash + 1);
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size = 0;
  std::string why;
  const std::filesystem::path host = HostPathOf(path);
  // A chart the build list names but the project does not have never runs; that is not an error.
  if (platform::fileAttributes(platform::HostPath(host)) == platform::kInvalidFileAttributes) {
    const uint32_t code = platform::lastError();
    // Only these two codes end the load quietly. After any other failure the read below is still
    // tried, and it reports the reason.
    if (code == 2 || code == 3) return;
  }
  if (!ReadWholeFile(platform::HostPath(host), kMaxChartFileSize, "the chart engine", &bytes, &size, nullptr, &why)) {
    error_.Set(SfcError::kModuleFile, Site::kFileRead, SfcError::kConfiguration);
    error_.SetDetail(LoadPlace() + u": " + platform::fromUtf8(why));
    return;
  }
  LoadImage(bytes.get(), static_cast<size_t>(size));
}

// The steps of the load depend on their order. All sequences are read before macro steps are
// bound, since a macro step may name a sequence that comes later in the file. The structure is
// checked before the binding, which could otherwise recurse through a cycle. loaded_ is set last,
// so a chart that failed on the way is never scanned.
void SfcChart::LoadImage(const uint8_t* data, size_t size) {
  error_.Clear();
  Unload();
  loadSequence_ = -1;
  loadSequenceRecord_ = nullptr;
  loadStep_ = -1;
  loadTransition_ = -1;
  ProgramStoreHost* host = GetProgramStoreHost();
  light_ = host != nullptr ? host->GetLightLogicContext() : nullptr;
  enableVariable_ = nullptr;
  // This id means that the chart has no enable variable; Enabled is then always true.
  if (enableVariableId != 0xFFFFFFFFu) {
    enableVariable_ = LookupVariable(enableVariableId);
    if (!HasValueWord(enableVariable_)) {
      error_.SetText(u"The enable variable of an SFC chart (id " + platform::fromUtf8(std::to_string(
                         static_cast<int32_t>(enableVariableId))) + u") is not a Bool or DInt variable (" + LoadPlace() + u").",
                     SfcError::kModuleChart, Site::kEnableVariable, static_cast<int32_t>(enableVariableId));
      return;
    }
  }

  // A null image gets size 0, so the first read fails and is reported as a missing start token.
  Reader in{data, data != nullptr ? size : 0};
  const uint16_t start = in.U16();
  if (!in.ok || start != kChartStart) {
    Fail(SfcError::kModuleChart, Site::kChartStart, SfcError::kConfiguration, start);
    Unload();
    return;
  }
  const uint16_t version = in.U16();
  if (!in.ok || version != kChartVersion) {
    Fail(SfcError::kModuleChart, Site::kVersion, SfcError::kVersion, version);
    Unload();
    return;
  }
  const uint16_t count = in.U16();
  // A count that could not be read and an array that could not be allocated both end up as null
  // here and share one error. A count of 0 is accepted and gives a loaded chart without sequences.
  sequences_ = in.ok ? Make<SfcSequence>(count) : nullptr;
  if (sequences_ == nullptr) {
    Fail(SfcError::kModuleChart, Site::kSequenceArray, SfcError::kConfiguration);
    Unload();
    return;
  }
  sequenceCount_ = count;
  for (uint32_t i = 0; i < sequenceCount_; ++i) {
    sequences_[i].chart = this;
    loadSequence_ = static_cast<int32_t>(i);
    // Cleared until ReadSequence has the id, so that an error before that does not show an id that
    // was never read.
    loadSequenceRecord_ = nullptr;
    if (!ReadSequence(in, &sequences_[i])) {
      Unload();
      return;
    }
  }
  loadSequence_ = -1;
  loadSequenceRecord_ = nullptr;
  if (!CheckMacroStructure()) {
    Unload();
    return;
  }
  for (uint32_t i = 0; i < sequenceCount_; ++i) {
    loadSequence_ = static_cast<int32_t>(i);
    loadSequenceRecord_ = &sequences_[i];
    if (!BindMacroSteps(&sequences_[i], 0)) {
      Unload();
      return;
    }
  }
  loadSequence_ = -1;
  loadSequenceRecord_ = nullptr;
  AtStep(nullptr);
  const uint16_t end = in.U16();
  if (!in.ok || end != kChartEnd) {
    Fail(SfcError::kModuleChart, Site::kChartEnd, SfcError::kConfiguration, end);
    Unload();
    return;
  }
  // The initial step is already marked active by ReadSequence, so SetStepActive returns at once
  // and its variable stays untouched until the first action pass.
  if (sequenceCount_ != 0) SetRunning(&sequences_[0], true);
  // The chart is already in its start state, so a chart that loads while disabled needs no Reset.
  // The first enabled scan clears the flag.
  resetDone = 1;
  loaded_ = true;
}

// Reads the start token, the id, the step count, the steps, the transitions and the end token, in
// that order. Steps must come first because transitions name them by id. The first step in the
// file becomes the initial step. On false the error is set, and LoadImage frees whatever was
// built.
bool SfcChart::ReadSequence(Reader& in, SfcSequence* sequence) {
  const uint16_t start = in.U16();
  if (!in.ok || start != kSequenceStart) {
    Fail(SfcError::kModuleChart, Site::kSequenceStart, SfcError::kConfiguration, start);
    return false;
  }
  sequence->instanceCount = 0;
  sequence->id = in.U32();
  if (in.ok) loadSequenceRecord_ = sequence;
  const uint16_t stepCount = in.U16();
  if (!in.ok) {
    Fail(SfcError::kModuleChart, Site::kSequenceStart, SfcError::kConfiguration);
    return false;
  }
  sequence->steps = Make<SfcStep>(stepCount);
  if (sequence->steps == nullptr) {
    // Takes over the heap's own record, so that its cause is kept; Fail then adds the place if no
    // detail is there. If the heap has no error set, Fail sets the general one.
    error_ = allocator_ != nullptr ? allocator_->GetErrorRecord() : ErrorRecord();
    Fail(SfcError::kModuleTransition, Site::kStepArrays, kErrorHeapAllocation);
    return false;
  }
  // The steps of the file count here too, so CloneSequence compares its limit with the total of
  // read and copied steps.
  instances_ += stepCount;
  for (uint16_t i = 0; i < stepCount; ++i) {
    SfcStep* step = &sequence->steps[i];
    if (!ReadStep(in, sequence, step)) return false;
    sequence->stepCount = static_cast<uint16_t>(i + 1);
    if (i == 0) {
      sequence->initial = step;
      // Active from the start without touching its variable.
      step->active = 1;
      step->firstScan = 1;
      ChainInsertAfter(sequence, nullptr, step);
    }
  }
  AtStep(nullptr);
  if (!ReadTransitions(in, sequence)) return false;
  loadTransition_ = -1;
  AtStep(nullptr);
  const uint16_t end = in.U16();
  if (!in.ok || end != kSequenceEnd) {
    Fail(SfcError::kModuleChart, Site::kSequenceEnd, SfcError::kConfiguration, end);
    return false;
  }
  return true;
}

// A step's id is also the id of its variable, which must be of the step type because it is cast
// without a further check. The actions follow as pairs of label id and qualifier, then the kind.
bool SfcChart::ReadStep(Reader& in, SfcSequence* sequence, SfcStep* step) {
  AtStep(nullptr);
  step->sequence = sequence;
  step->sequenceId = sequence->id;
  step->id = in.U16();
  if (in.ok) AtStep(step);
  Variable* variable = in.ok ? LookupVariable(step->id) : nullptr;
  if (variable == nullptr || variable->GetType() != VarType::kSfcStep) {
    if (!in.ok) {
      Fail(SfcError::kModuleChart, Site::kSequenceEnd, SfcError::kConfiguration);
    } else {
      Fail(SfcError::kModuleStep, Site::kStepVariable, SfcError::kStepVariable, step->id);
    }
    return false;
  }
  step->variable = static_cast<SfcStepVariable*>(variable);
  const uint16_t actionCount = in.U16();
  // Checked before the array is made, so a large count in a short image allocates nothing: 65535
  // actions need 262140 more bytes in the image.
  if (!in.Need(static_cast<size_t>(actionCount) * 4)) {
    Fail(SfcError::kModuleChart, Site::kSequenceEnd, SfcError::kConfiguration);
    return false;
  }
  step->actions = Make<SfcAction>(actionCount);
  if (step->actions == nullptr) {
    Fail(SfcError::kModuleTransition, Site::kStepArrays, kErrorHeapAllocation);
    return false;
  }
  for (uint16_t i = 0; i < actionCount; ++i) {
    SfcAction& action = step->actions[i];
    action.labelId = in.U16();
    action.qualifier = in.U16();
    action.slot = LookupLabelSlot(action.labelId);
    if (action.slot == nullptr) {
      Fail(SfcError::kModuleStep, Site::kActionLabel, SfcError::kLabel, action.labelId, step->id);
      return false;
    }
    step->actionCount = static_cast<uint16_t>(i + 1);
  }
  step->kind = in.U16();
  // Only a macro step has this extra field; reading it for another kind would shift everything
  // after it by four bytes. The test of ok below covers both the kind and this id.
  if (step->kind == SfcStepKind::kMacro) step->subSequenceId = in.U32();
  if (!in.ok) {
    Fail(SfcError::kModuleChart, Site::kSequenceEnd, SfcError::kConfiguration);
    return false;
  }
  return true;
}

// Each transition holds the list of its preceding step ids, the list of following ones, the
// condition's variable id and element, and a code label. The transitions are resolved one by one;
// afterwards a second part gives each step the list of transitions that lead out of it, which
// Evaluate walks.
bool SfcChart::ReadTransitions(Reader& in, SfcSequence* sequence) {
  const uint16_t count = in.U16();
  if (!in.ok) {
    Fail(SfcError::kModuleChart, Site::kSequenceEnd, SfcError::kConfiguration);
    return false;
  }
  sequence->transitions = Make<SfcTransition>(count);
  if (sequence->transitions == nullptr) {
    Fail(SfcError::kModuleTransition, Site::kTransition, SfcError::kConfiguration);
    return false;
  }
  for (uint16_t t = 0; t < count; ++t) {
    SfcTransition& transition = sequence->transitions[t];
    transition.sequence = sequence;
    loadTransition_ = t;
    AtStep(nullptr);
    const uint8_t* lists[2] = {};
    uint16_t counts[2] = {};
    for (int side = 0; side < 2; ++side) {
      counts[side] = in.U16();
      if (!in.Need(static_cast<size_t>(counts[side]) * 2)) {
        Fail(SfcError::kModuleChart, Site::kSequenceEnd, SfcError::kConfiguration);
        return false;
      }
      // The ids stay in the image for now and only their position is noted. The step arrays are
      // made once both counts are known and neither is 0.
      lists[side] = in.data + in.pos;
      in.pos += static_cast<size_t>(counts[side]) * 2;
    }
    const uint16_t variableId = in.U16();
    const uint16_t element = in.U16();
    if (!in.ok) {
      Fail(SfcError::kModuleChart, Site::kSequenceEnd, SfcError::kConfiguration);
      return false;
    }
    // A transition needs real steps of its own sequence on both sides: firing it replaces the ones by
    // the others in the active chain.
    if (counts[0] == 0 || counts[1] == 0) {
      Fail(SfcError::kModuleTransition, Site::kTransitionStep, SfcError::kConfiguration, counts[0], counts[1]);
      return false;
    }
    transition.preceding = Make<SfcStep*>(counts[0]);
    transition.following = Make<SfcStep*>(counts[1]);
    if (transition.preceding == nullptr || transition.following == nullptr) {
      Fail(SfcError::kModuleTransition, Site::kStepArrays, kErrorHeapAllocation);
      return false;
    }
    for (int side = 0; side < 2; ++side) {
      SfcStep** steps = side == 0 ? transition.preceding : transition.following;
      const uint8_t* ids = lists[side];
      for (uint16_t i = 0; i < counts[side]; ++i) {
        const uint16_t id = static_cast<uint16_t>(ids[2 * i] | (ids[2 * i + 1] << 8));
        steps[i] = sequence->FindStep(id);
        // The first preceding step gives the place for later errors of this transition.
        if (side == 0 && i == 0) AtStep(steps[i]);
        if (steps[i] == nullptr) {
          // There is no step to point at, so the missing id itself goes into the error's place.
          loadStep_ = id;
          Fail(SfcError::kModuleTransition, Site::kTransitionStep, SfcError::kConfiguration, id, t);
          return false;
        }
      }
    }
    transition.precedingCount = counts[0];
    transition.followingCount = counts[1];
    Variable* variable = LookupVariable(variableId);
    // An element that does not exist gives no usable variable, and the type check below then
    // refuses the transition.
    transition.condition = variable != nullptr ? variable->GetElement(element) : nullptr;
    if (!HasValueWord(transition.condition)) {
      Fail(SfcError::kModuleTransition, Site::kCondition, SfcError::kCondition, variableId, element);
      return false;
    }
    const uint32_t label = in.U32();
    if (!in.ok) {
      Fail(SfcError::kModuleChart, Site::kSequenceEnd, SfcError::kConfiguration);
      return false;
    }
    // Label 0 means that the transition has no code of its own; Evaluate then tests the condition
    // variable as it stands.
    if (label != 0) {
      transition.codeSlot = LookupLabelSlot(label);
      if (transition.codeSlot == nullptr) {
        Fail(SfcError::kModuleTransition, Site::kConditionLabel, SfcError::kLabel, static_cast<int32_t>(label));
        return false;
      }
    }
    sequence->transitionCount = static_cast<uint16_t>(t + 1);
  }
  // Each step's list of the transitions it precedes, in file order.
  loadTransition_ = -1;
  // Counts first, allocates exactly that many and then fills. A step that precedes transitions 0
  // and 3 gets n = 2 and the list {0, 3}. File order matters because Evaluate fires the first
  // enabled transition of a step. A step named twice in one transition is counted twice and filled
  // in twice, so the two loops must keep the same rule.
  for (uint16_t s = 0; s < sequence->stepCount; ++s) {
    SfcStep* step = &sequence->steps[s];
    AtStep(step);
    uint32_t n = 0;
    for (uint16_t t = 0; t < sequence->transitionCount; ++t) {
      const SfcTransition& transition = sequence->transitions[t];
      for (uint16_t i = 0; i < transition.precedingCount; ++i) n += transition.preceding[i] == step ? 1 : 0;
    }
    if (n == 0) continue;
    // transitionCount has 16 bits, and a larger n would wrap around while the list is filled.
    if (n > 0xFFFF) {
      Fail(SfcError::kModuleTransition, Site::kTransition, SfcError::kConfiguration, step->id);
      return false;
    }
    step->transitions = Make<SfcTransition*>(n);
    if (step->transitions == nullptr) {
      Fail(SfcError::kModuleTransition, Site::kStepArrays, kErrorHeapAllocation);
      return false;
    }
    for (uint16_t t = 0; t < sequence->transitionCount; ++t) {
      SfcTransition* transition = &sequence->transitions[t];
      for (uint16_t i = 0; i < transition->precedingCount; ++i) {
        if (transition->preceding[i] == step) step->transitions[step->transitionCount++] = transition;
      }
    }
  }
  return true;
}

// A macro step must not run the chart's first sequence nor, through further macro steps, its own: the
// sequence would be started while it runs, and copies of it would be made without end.
bool SfcChart::CheckMacroStructure() {
  if (sequenceCount_ == 0) return true;
  // Depth-first search over the sequences' macro steps: 0 not seen, 1 on the path, 2 done.
  std::vector<uint8_t> state(sequenceCount_, 0);
  struct Frame {
    uint32_t sequence;
    uint32_t step;
  };
  std::vector<Frame> stack;
  const uint32_t firstId = sequences_[0].id;
  for (uint32_t root = 0; root < sequenceCount_; ++root) {
    if (state[root] != 0) continue;
    stack.push_back({root, 0});
    state[root] = 1;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const SfcSequence& sequence = sequences_[frame.sequence];
      if (frame.step >= sequence.stepCount) {
        state[frame.sequence] = 2;
        stack.pop_back();
        continue;
      }
      // The step index moves on before anything is pushed. A push may move the stack's memory, so
      // the frame reference must not be used after it.
      const SfcStep& step = sequence.steps[frame.step++];
      if (step.kind != SfcStepKind::kMacro) continue;
      loadSequence_ = static_cast<int32_t>(frame.sequence);
      loadSequenceRecord_ = &sequence;
      AtStep(&step);
      if (step.subSequenceId == firstId) {
        Fail(SfcError::kModuleChart, Site::kMacroCycle, SfcError::kConfiguration, step.id);
        return false;
      }
      SfcSequence* sub = FindSequence(step.subSequenceId);
      // A macro step for an unknown sequence is allowed. Its subSequence stays null, and it
      // behaves like a step without a sub-sequence.
      if (sub == nullptr) continue;
      const uint32_t index = static_cast<uint32_t>(sub - sequences_);
      if (state[index] == 1) {
        Fail(SfcError::kModuleChart, Site::kMacroCycle, SfcError::kConfiguration, step.id);
        return false;
      }
      if (state[index] == 0) {
        state[index] = 1;
        stack.push_back({index, 0});
      }
    }
  }
  return true;
}

// Gives each macro step of the sequence its sub-sequence. Works together with GetSequenceInstance
// and CloneSequence, which calls back here for the macro steps inside a copy; CheckMacroStructure
// has made sure that this ends.
bool SfcChart::BindMacroSteps(SfcSequence* sequence, uint32_t depth) {
  for (uint16_t i = 0; i < sequence->stepCount; ++i) {
    SfcStep* step = &sequence->steps[i];
    if (step->kind != SfcStepKind::kMacro) continue;
    // Inside copies the place stays at the macro step of the file that caused them, since that is
    // the one the error's sequence number belongs to.
    if (depth == 0) AtStep(step);
    step->subSequence = GetSequenceInstance(step->subSequenceId, depth + 1);
    // The error record is tested, not the pointer, because null is also the normal result for an
    // unknown sequence.
    if (error_.IsSet()) return false;
  }
  return true;
}

// Activity is stored in the steps themselves, so two macro steps cannot run the same objects. The
// first one to ask gets the sequence read from the file, and each later one gets a copy.
SfcSequence* SfcChart::GetSequenceInstance(uint32_t id, uint32_t depth) {
  SfcSequence* sequence = FindSequence(id);
  if (sequence == nullptr) return nullptr;
  if (sequence->instanceCount == 0) {
    sequence->instanceCount = 1;
    return sequence;
  }
  return CloneSequence(*sequence, depth);
}

// Makes a separate sequence with the same variables, label slots and conditions but its own steps,
// transitions and links. When a copy fails halfway, its blocks are not freed here; they are
// chained in blocks_ and go with the Unload of the failed load.
SfcSequence* SfcChart::CloneSequence(const SfcSequence& source, uint32_t depth) {
  // Without the limits a small file could ask for enormous numbers of copies. If each sequence has
  // two macro steps for the next one, the levels need 2, 4, 8 and so on; the eighteenth level
  // alone would need 262144 sequences.
  if (depth > kMaxMacroDepth || instances_ + source.stepCount > kMaxStepInstances) {
    Fail(SfcError::kModuleChart, Site::kMacroCycle, SfcError::kConfiguration, static_cast<int32_t>(source.id));
    return nullptr;
  }
  SfcSequence* copy = Make<SfcSequence>(1);
  SfcStep* steps = copy != nullptr ? Make<SfcStep>(source.stepCount) : nullptr;
  SfcTransition* transitions = steps != nullptr ? Make<SfcTransition>(source.transitionCount) : nullptr;
  if (transitions == nullptr) {
    Fail(SfcError::kModuleTransition, Site::kStepArrays, kErrorHeapAllocation);
    return nullptr;
  }
  instances_ += source.stepCount;
  copy->id = source.id;
  copy->chart = this;
  copy->instanceCount = 1;
  copy->steps = steps;
  copy->stepCount = source.stepCount;
  copy->transitions = transitions;
  copy->transitionCount = source.transitionCount;
  for (uint16_t i = 0; i < source.stepCount; ++i) {
    const SfcStep& from = source.steps[i];
    SfcStep& to = steps[i];
    to.id = from.id;
    to.kind = from.kind;
    to.subSequenceId = from.subSequenceId;
    to.variable = from.variable;
    to.sequenceId = from.sequenceId;
    to.sequence = copy;
    to.actions = Make<SfcAction>(from.actionCount);
    if (to.actions == nullptr) {
      Fail(SfcError::kModuleTransition, Site::kStepArrays, kErrorHeapAllocation);
      return nullptr;
    }
    to.actionCount = from.actionCount;
    for (uint16_t a = 0; a < from.actionCount; ++a) {
      to.actions[a].labelId = from.actions[a].labelId;
      to.actions[a].qualifier = from.actions[a].qualifier;
      to.actions[a].slot = from.actions[a].slot;
    }
    if (from.transitionCount != 0) {
      to.transitions = Make<SfcTransition*>(from.transitionCount);
      if (to.transitions == nullptr) {
        Fail(SfcError::kModuleTransition, Site::kStepArrays, kErrorHeapAllocation);
        return nullptr;
      }
      for (uint16_t t = 0; t < from.transitionCount; ++t) {
        // The pointer difference is the transition's index in the source, and the same index is
        // used in the copy. A pointer to source.transitions + 3 becomes &transitions[3]. The step
        // lists below are moved over in the same way.
        to.transitions[t] = &transitions[from.transitions[t] - source.transitions];
      }
      to.transitionCount = from.transitionCount;
    }
  }
  if (source.stepCount != 0) {
    // The first step is the initial and first active step, not activated.
    copy->initial = &steps[0];
    // Unlike the first step of a sequence from the file, this one is in the chain but not active.
    // ActivateSequence makes it active when the macro step is entered.
    ChainInsertAfter(copy, nullptr, &steps[0]);
  }
  for (uint16_t t = 0; t < source.transitionCount; ++t) {
    const SfcTransition& from = source.transitions[t];
    SfcTransition& to = transitions[t];
    to.condition = from.condition;
    to.codeSlot = from.codeSlot;
    to.sequence = copy;
    to.preceding = Make<SfcStep*>(from.precedingCount);
    to.following = Make<SfcStep*>(from.followingCount);
    if (to.preceding == nullptr || to.following == nullptr) {
      Fail(SfcError::kModuleTransition, Site::kStepArrays, kErrorHeapAllocation);
      return nullptr;
    }
    for (uint16_t i = 0; i < from.precedingCount; ++i) to.preceding[i] = &steps[from.preceding[i] - source.steps];
    for (uint16_t i = 0; i < from.followingCount; ++i) to.following[i] = &steps[from.following[i] - source.steps];
    to.precedingCount = from.precedingCount;
    to.followingCount = from.followingCount;
  }
  // Done last, when the copy's steps have their kind and sub-sequence id. The copied macro steps
  // need instances of their own, not those of the source.
  if (!BindMacroSteps(copy, depth)) return nullptr;
  return copy;
}

// Resets the pointers into the freed blocks, so that no lookup or scan can follow them. The error
// record, the file name and the enable variable's id are kept.
void SfcChart::Unload() {
  FreeBlocks();
  sequences_ = nullptr;
  sequenceCount_ = 0;
  instances_ = 0;
  runningHead_ = nullptr;
  runningTail_ = nullptr;
  passNext_ = nullptr;
  loaded_ = false;
}

// ---- Active chains ------------------------------------------------------------------------------------

void SfcChart::ChainInsertAfter(SfcSequence* sequence, SfcStep* anchor, SfcStep* step) {
  // A step already in the chain keeps its position. Inserting it again would overwrite its links
  // and cut off its neighbours.
  if (step->inChain) return;
  step->inChain = true;
  step->previousActive = anchor;
  // Without an anchor the step becomes the new head. In a chain A, C, the anchor A puts B between
  // the two.
  if (anchor == nullptr) {
    step->nextActive = sequence->firstActive;
    sequence->firstActive = step;
  } else {
    step->nextActive = anchor->nextActive;
    anchor->nextActive = step;
  }
  if (step->nextActive != nullptr) step->nextActive->previousActive = step;
}

// Clears the step's links, so a loop that unlinks while walking must fetch the next step first.
// The active flag is not changed here.
void SfcChart::ChainUnlink(SfcSequence* sequence, SfcStep* step) {
  if (!step->inChain) return;
  if (step->previousActive != nullptr) {
    step->previousActive->nextActive = step->nextActive;
  } else {
    sequence->firstActive = step->nextActive;
  }
  if (step->nextActive != nullptr) step->nextActive->previousActive = step->previousActive;
  step->previousActive = nullptr;
  step->nextActive = nullptr;
  step->inChain = false;
}

// Empties the chain without running actions or changing active flags; the callers have already
// switched the steps off.
void SfcChart::ChainClear(SfcSequence* sequence) {
  while (sequence->firstActive != nullptr) ChainUnlink(sequence, sequence->firstActive);
}

// ---- Evolution ----------------------------------------------------------------------------------------

int32_t SfcChart::RunCode(const LabelSlot* slot, uint32_t power) {
  // The slot is read again at every call, so the chart follows when the entry address stored in it
  // changes.
  const CodeWord* entry = slot != nullptr ? reinterpret_cast<const CodeWord*>(*slot) : nullptr;
  if (entry == nullptr || light_ == nullptr) {
    if (DIntVariable* fault = SystemDInt(SystemRow::kFaultCode)) fault->SetValue(LogicFault::kInvalidInstruction);
    return static_cast<int32_t>(LogicResult::kFault);
  }
  light_->currentRung = 0;
  // The end address on the return stack gives the called code a place to return to that belongs to
  // the context. It is pushed anew for each call, before RunLogic starts.
  light_->returnStack.Push(reinterpret_cast<CodeWord>(light_->endAddress));
  return static_cast<int32_t>(RunLogic(*light_, entry, power));
}

// Qualifier 0 runs in every pass, with power 1 while the step is active and power 0 once when it
// is left. Any other qualifier runs only in the first active pass: runCount is 0 then, and it is 0
// again only after the step is activated anew.
int32_t SfcChart::RunAction(SfcAction* action, bool active) {
  int32_t result = 0;
  if (action->qualifier == 0) {
    result = RunCode(action->slot, active ? 1 : 0);
  } else if (active && action->runCount == 0) {
    result = RunCode(action->slot, 1);
  }
  ++action->runCount;
  return result;
}

int32_t SfcChart::RunActions(SfcStep* step, bool active) {
  // Also covers steps that became active without touching their variable: the initial step after a
  // load or Reset, and steps taken over by TakeActiveSteps.
  if (active) step->variable->x.SetValue(1);
  // The pass in which a step starts adds no time. With a scan time of 10, a newly activated step
  // shows 0 after its first pass, then 10, then 20. Clearing firstScan also allows IsEnabled to
  // let the step be left from the next evaluation on.
  if (step->firstScan != 0) {
    step->firstScan = 0;
  } else {
    step->variable->t.members[TimeVariable::kMillisecond].Add(scanTime_);
    step->variable->t.Normalize();
  }
  for (uint16_t i = 0; i < step->actionCount; ++i) {
    const int32_t result = RunAction(&step->actions[i], active);
    if (result != 0) return result;
  }
  return 0;
}

// Does nothing when the step is already in the wanted state, so callers may repeat it. Activation
// always returns 0; leaving a step runs its actions a last time and can return a fault.
// updateVariable decides whether x and t are set here.
int32_t SfcChart::SetStepActive(SfcStep* step, bool active, bool updateVariable) {
  if ((step->active != 0) == active) return 0;
  SfcSequence* sequence = step->sequence;
  if (active) {
    step->active = 1;
    step->firstScan = 1;
    // Lets the actions that run once per activation run again.
    for (uint16_t i = 0; i < step->actionCount; ++i) step->actions[i].runCount = 0;
    if (sequence != nullptr && !step->inChain) {
      // At the end of the chain unless the caller places it (Fire does).
      SfcStep* tail = sequence->firstActive;
      while (tail != nullptr && tail->nextActive != nullptr) tail = tail->nextActive;
      ChainInsertAfter(sequence, tail, step);
    }
    if (step->kind == SfcStepKind::kMacro && step->subSequence != nullptr) ActivateSequence(step->subSequence);
    if (updateVariable) {
      step->variable->x.SetValue(1);
      step->variable->t.ResetValue();
    }
    return 0;
  }
  step->active = 0;
  if (sequence != nullptr) ChainUnlink(sequence, step);
  if (updateVariable) step->variable->x.SetValue(0);
  // The step is already inactive and out of the chain here, so a fault in its last pass does not
  // bring it back. The sub-sequence of a macro step is then not stopped by this call.
  int32_t result = RunActions(step, false);
  if (result == 0 && step->kind == SfcStepKind::kMacro && step->subSequence != nullptr) {
    result = DeactivateSequence(step->subSequence);
  }
  return result;
}

// New sequences go to the end of the running list, so the first sequence, started by the load,
// comes before the sub-sequences it starts. A sequence already in the list keeps its place.
void SfcChart::LinkRunning(SfcSequence* sequence) {
  if (sequence->running != 0) return;
  sequence->running = 1;
  sequence->previousRunning = runningTail_;
  sequence->nextRunning = nullptr;
  if (runningTail_ != nullptr) {
    runningTail_->nextRunning = sequence;
  } else {
    runningHead_ = sequence;
  }
  runningTail_ = sequence;
}

// Switching on also activates the initial step. Switching off only takes the sequence out of the
// list; its steps have to be deactivated by the caller.
void SfcChart::SetRunning(SfcSequence* sequence, bool on) {
  if (on) {
    LinkRunning(sequence);
    if (sequence->initial != nullptr) SetStepActive(sequence->initial, true, true);
    return;
  }
  if (sequence->running == 0) return;
  // A pass over the running list goes on after a sequence that leaves it.
  if (passNext_ == sequence) passNext_ = sequence->nextRunning;
  if (sequence->previousRunning != nullptr) {
    sequence->previousRunning->nextRunning = sequence->nextRunning;
  } else {
    runningHead_ = sequence->nextRunning;
  }
  if (sequence->nextRunning != nullptr) {
    sequence->nextRunning->previousRunning = sequence->previousRunning;
  } else {
    runningTail_ = sequence->previousRunning;
  }
  sequence->previousRunning = nullptr;
  sequence->nextRunning = nullptr;
  sequence->running = 0;
}

// Entered through SetStepActive when a macro step becomes active. The done flag of the previous
// run is kept until here and cleared only once the sequence has started again.
void SfcChart::ActivateSequence(SfcSequence* sequence) {
  // Steps left in the chain of an earlier run are inactive; the chain starts again at the initial step.
  for (SfcStep* step = sequence->firstActive; step != nullptr;) {
    SfcStep* next = step->nextActive;
    if (step->active == 0 && step != sequence->initial) ChainUnlink(sequence, step);
    step = next;
  }
  SetRunning(sequence, true);
  if (sequence->initial == nullptr) {
    // A sequence without steps counts as finished at once; otherwise the macro step could never be
    // left.
    sequence->done = 1;
    return;
  }
  if (!sequence->initial->inChain) ChainInsertAfter(sequence, nullptr, sequence->initial);
  SetStepActive(sequence->initial, true, true);
  sequence->done = 0;
}

// Each turn takes the head out of the chain, so the loop ends. Nested macro steps are stopped
// through SetStepActive. On a fault the sequence stays in the running list with its remaining
// steps.
int32_t SfcChart::DeactivateSequence(SfcSequence* sequence) {
  while (sequence->firstActive != nullptr) {
    SfcStep* step = sequence->firstActive;
    if (step->active == 0) {
      ChainUnlink(sequence, step);
      continue;
    }
    const int32_t result = SetStepActive(step, false, true);
    if (result != 0) return result;
  }
  SetRunning(sequence, false);
  return 0;
}

// All preceding steps must be active and must have run their actions at least once, so a step
// entered in one scan can be left in the next at the earliest. A macro step also waits until its
// sub-sequence has reached a final step.
bool SfcChart::IsEnabled(const SfcTransition* transition) const {
  if (DIntVariable::GetRaw(transition->condition) == 0) return false;
  for (uint16_t i = 0; i < transition->precedingCount; ++i) {
    const SfcStep* step = transition->preceding[i];
    // A macro step also has to be active itself: its sub-sequence keeps its done flag after it left.
    if (step->firstScan != 0 || step->active == 0) return false;
    if (step->kind == SfcStepKind::kMacro && step->subSequence != nullptr && step->subSequence->done == 0) {
      return false;
    }
  }
  return true;
}

// Exchanges the preceding steps for the following ones at the same position in the chain. With the
// chain A, B, C, preceding steps C and B and the following step D, the search starts before C,
// passes over B and stops at A, so the chain becomes A, D.
int32_t SfcChart::Fire(SfcTransition* transition, SfcStep** cursor) {
  SfcSequence* sequence = transition->sequence;
  // The following steps take the place of the first preceding step that is in the chain.
  auto isPreceding = [&](const SfcStep* step) {
    for (uint16_t i = 0; i < transition->precedingCount; ++i) {
      if (transition->preceding[i] == step) return true;
    }
    return false;
  };
  SfcStep* anchor = nullptr;
  bool placed = false;
  for (uint16_t i = 0; i < transition->precedingCount && !placed; ++i) {
    SfcStep* p = transition->preceding[i];
    if (!p->inChain) continue;
    placed = true;
    anchor = p->previousActive;
    while (anchor != nullptr && isPreceding(anchor)) anchor = anchor->previousActive;
  }
  if (!placed) {
    anchor = sequence->firstActive;
    while (anchor != nullptr && anchor->nextActive != nullptr) anchor = anchor->nextActive;
  }
  // The preceding steps go first, so a step that stands on both sides of a transition is left and
  // then entered again instead of being reported as already active.
  for (uint16_t i = 0; i < transition->precedingCount; ++i) {
    const int32_t result = SetStepActive(transition->preceding[i], false, true);
    if (result != 0) return result;
  }
  for (uint16_t i = 0; i < transition->followingCount; ++i) {
    SfcStep* f = transition->following[i];
    // The following step is still active through another branch, or it stands twice in the list.
    // The preceding steps have already been left at this point, and the fault ends the scan.
    if (f->active != 0) {
      if (DIntVariable* fault = SystemDInt(SystemRow::kFaultCode)) fault->SetValue(kSfcFaultStepAlreadyActive);
      return static_cast<int32_t>(LogicResult::kFault);
    }
    ChainInsertAfter(sequence, anchor, f);
    anchor = f;
    // The step is put into the chain above, so SetStepActive does not append it at the end. The
    // result can be ignored because activation returns 0.
    SetStepActive(f, true, true);
    if (f->kind == SfcStepKind::kFinal) sequence->done = 1;
  }
  *cursor = anchor;
  return 0;
}

// Walks the active chain and fires at most one transition per step. Fire moves the cursor to the
// last step it entered, so the walk goes on behind the new steps and does not evaluate them in the
// same pass.
int32_t SfcChart::Evaluate(SfcSequence* sequence) {
  SfcStep* cursor = sequence->firstActive;
  while (cursor != nullptr) {
    for (uint16_t i = 0; i < cursor->transitionCount; ++i) {
      SfcTransition* transition = cursor->transitions[i];
      if (transition->codeSlot != nullptr) {
        // The code runs before the test because it can set the condition variable that IsEnabled
        // reads.
        const int32_t result = RunCode(transition->codeSlot, 1);
        if (result != 0) return result;
      }
      if (IsEnabled(transition)) {
        const int32_t result = Fire(transition, &cursor);
        if (result != 0) return result;
        // Needed because the cursor now stands on another step; without it the loop would go on
        // with that step's transition list.
        break;
      }
    }
    cursor = cursor->nextActive;
  }
  return 0;
}

int32_t SfcChart::RunActiveSteps(SfcSequence* sequence) {
  for (SfcStep* step = sequence->firstActive; step != nullptr; step = step->nextActive) {
    const int32_t result = RunActions(step, true);
    if (result != 0) return result;
  }
  return 0;
}

int32_t SfcChart::ActionPass() {
  for (SfcSequence* sequence = runningHead_; sequence != nullptr;) {
    // The next sequence is noted before the actions run. SetRunning moves passNext_ on if that
    // very sequence is stopped meanwhile, so the pass does not continue from one that has left the
    // list.
    passNext_ = sequence->nextRunning;
    const int32_t result = RunActiveSteps(sequence);
    sequence = passNext_;
    if (result != 0) {
      // Cleared when no pass is under way, so that SetRunning does not adjust a stale position.
      passNext_ = nullptr;
      return result;
    }
  }
  passNext_ = nullptr;
  return 0;
}

bool SfcChart::Enabled() const {
  return enableVariable_ == nullptr || DIntVariable::GetRaw(enableVariable_) != 0;
}

// Evaluates first and runs actions second, so steps entered in this scan run their actions in the
// same scan. When the chart becomes disabled, Reset runs once and later disabled scans do nothing.
int32_t SfcChart::Scan() {
  if (!loaded_) return 0;
  const DIntVariable* scanTime = SystemDInt(SystemRow::kScanTime);
  scanTime_ = scanTime != nullptr ? scanTime->GetValue() : 0;
  if (!Enabled()) {
    if (resetDone == 0) {
      // Set before Reset, so the start state is restored once for each time the chart becomes
      // disabled.
      resetDone = 1;
      Reset();
    }
    return 0;
  }
  resetDone = 0;
  for (SfcSequence* sequence = runningHead_; sequence != nullptr;) {
    passNext_ = sequence->nextRunning;
    const int32_t result = Evaluate(sequence);
    sequence = passNext_;
    if (result != 0) {
      passNext_ = nullptr;
      return result;
    }
  }
  passNext_ = nullptr;
  return ActionPass();
}

// Carries the running state of another loaded chart over to this one by matching ids. Flags and
// chains are set directly, so no actions run and no step variable changes. The old chart is only
// read and must stay loaded during the call.
void SfcChart::TakeActiveSteps(const SfcChart& old) {
  if (!loaded_) return;
  // Nothing of the load's own start stays: no step active, no sequence running.
  for (uint32_t i = 0; i < sequenceCount_; ++i) {
    SfcSequence* sequence = &sequences_[i];
    for (uint16_t k = 0; k < sequence->stepCount; ++k) sequence->steps[k].active = 0;
    ChainClear(sequence);
  }
  while (runningHead_ != nullptr) {
    SfcSequence* sequence = runningHead_;
    runningHead_ = sequence->nextRunning;
    sequence->previousRunning = nullptr;
    sequence->nextRunning = nullptr;
    sequence->running = 0;
  }
  runningTail_ = nullptr;
  // The top-level sequences of the old chart that run, in their running order.
  for (SfcSequence* source = old.runningHead_; source != nullptr; source = source->nextRunning) {
    if (old.FindSequence(source->id) != source) continue;  // a macro step's instance: with its step
    // A sub-sequence from the file also passes the test above. If its macro step has already
    // brought it over, TakeSequenceState finds it running and returns.
    if (SfcSequence* target = FindSequence(source->id)) TakeSequenceState(target, *source, 0);
  }
  resetDone = old.resetDone;
}

// Copies the active steps in their old order and goes down into the sub-sequences of macro steps.
// Steps whose id no longer exists are dropped. Steps are matched by id, but actions by position.
void SfcChart::TakeSequenceState(SfcSequence* target, const SfcSequence& source, uint32_t depth) {
  if (depth > 64 || target->running != 0) return;
  LinkRunning(target);
  target->done = source.done;
  SfcStep* tail = nullptr;
  for (const SfcStep* from = source.firstActive; from != nullptr; from = from->nextActive) {
    if (from->active == 0) continue;
    SfcStep* to = target->FindStep(from->id);
    if (to == nullptr || to->active != 0) continue;
    to->active = 1;
    // Keeps the time count and the rule for leaving a step as they were: a step that has already
    // run does not count as newly entered.
    to->firstScan = from->firstScan;
    for (uint16_t a = 0; a < to->actionCount && a < from->actionCount; ++a) {
      // With the count kept, an action that runs once per activation does not run a second time
      // after the takeover. The loop stops at the shorter of the two lists.
      to->actions[a].runCount = from->actions[a].runCount;
    }
    ChainInsertAfter(target, tail, to);
    tail = to;
    if (to->kind == SfcStepKind::kMacro && to->subSequence != nullptr && from->subSequence != nullptr &&
        from->subSequence->running != 0) {
      TakeSequenceState(to->subSequence, *from->subSequence, depth + 1);
    }
  }
}

// Runs the actions of the active steps without evaluating transitions and without looking at the
// enable variable, so the start steps act before anything can move on.
int32_t SfcChart::FirstScan() {
  if (!loaded_) return 0;
  const DIntVariable* scanTime = SystemDInt(SystemRow::kScanTime);
  scanTime_ = scanTime != nullptr ? scanTime->GetValue() : 0;
  return ActionPass();
}

// Leaves every active step with its last action pass and returns the chart to its initial step.
// Faults of those last passes are ignored; the step is switched off before its actions run, so
// each turn leaves one active step fewer and the loop ends.
void SfcChart::Reset() {
  // Deactivating a macro step stops its sub-sequence, which leaves the running list: start over from the
  // head until no running sequence has an active step.
  bool again = true;
  while (again) {
    again = false;
    for (SfcSequence* sequence = runningHead_; sequence != nullptr; sequence = sequence->nextRunning) {
      SfcStep* step = sequence->firstActive;
      while (step != nullptr && step->active == 0) step = step->nextActive;
      if (step == nullptr) continue;
      SetStepActive(step, false, true);
      again = true;
      break;
    }
  }
  for (SfcSequence* sequence = runningHead_; sequence != nullptr; sequence = sequence->nextRunning) {
    ChainClear(sequence);
  }
  if (sequenceCount_ == 0) return;
  SfcSequence* first = &sequences_[0];
  // Sub-sequences left running without their macro step stop too.
  while (runningHead_ != nullptr && runningHead_ != first) SetRunning(runningHead_, false);
  while (first->nextRunning != nullptr) SetRunning(first->nextRunning, false);
  if (first->initial != nullptr) {
    ChainInsertAfter(first, nullptr, first->initial);
    // The variable is left alone because the chart is disabled now; x is set by RunActions in the
    // next enabled scan.
    SetStepActive(first->initial, true, false);
  }
}

// highest is the last index, not a count, so -1 means an empty table. Empty slots are skipped, and
// if several charts have the id the first one answers. A result of 0 can mean that no chart has
// the sequence.
uint32_t SfcStateWordOfSequence(SfcChart* const* table, int32_t highest, uint32_t sequenceId) {
  if (table == nullptr) return 0;
  for (int32_t i = 0; i <= highest; ++i) {
    if (table[i] != nullptr && table[i]->FindSequence(sequenceId) != nullptr) return table[i]->GetStateWord();
  }
  return 0;
}

// ---- Factory ------------------------------------------------------------------------------------------

SfcChartFactory SetSfcChartFactory(SfcChartFactory factory) {
  // Returns the previous factory, so a caller can put it back later. Null selects the default
  // factory.
  return g_factory.exchange(factory != nullptr ? factory : &CreateDefaultChart);
}

SfcChart* CreateSfcChart() { return g_factory.load()(); }

void DeleteSfcChart(SfcChart* chart) { delete chart; }

}  // namespace control
