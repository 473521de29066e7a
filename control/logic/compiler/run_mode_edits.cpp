// Run-mode edits of the ladder program.
#include "control/logic/compiler/run_mode_edits.h"

#include <atomic>
#include <string>

#include "control/base/error_texts.h"
#include "control/base/event_log.h"
#include "control/logic/compiler/call_target.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/compiler/rung_builder.h"
#include "control/logic/label_table.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_binding.h"
#include "control/logic/program_store.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"
#include "platform/time/clock.h"

namespace control {
namespace {

constexpr uint32_t kCommandErrorText = 107;

// Source lines of the reports (module 3001).
namespace Site {
inline constexpr uint32_t kNotInitialized = 89;
inline constexpr uint32_t kProgramBusy = 95;
inline constexpr uint32_t kInsertException = 156;
inline constexpr uint32_t kInsertRange = 172;
inline constexpr uint32_t kInsertHeap = 196;
inline constexpr uint32_t kReplaceRange = 324;
inline constexpr uint32_t kReplaceLabel = 330;
inline constexpr uint32_t kReplaceException = 347;
inline constexpr uint32_t kReplaceHeap = 372;
inline constexpr uint32_t kDeleteRange = 486;
inline constexpr uint32_t kDeleteOnly = 490;
inline constexpr uint32_t kDeleteLabel = 494;
inline constexpr uint32_t kLabelHeap = 594;
inline constexpr uint32_t kLabelAdd = 610;
inline constexpr uint32_t kLabelRange = 618;
inline constexpr uint32_t kLabelRungHeap = 627;
inline constexpr uint32_t kLabelBadId = 638;
inline constexpr uint32_t kLabelHandler = 647;
inline constexpr uint32_t kSubroutineHeap = 744;
inline constexpr uint32_t kSubroutineAdd = 760;
inline constexpr uint32_t kSubroutineRange = 769;
inline constexpr uint32_t kSubroutineBadId = 786;
inline constexpr uint32_t kSubroutineReturn = 800;
inline constexpr uint32_t kSubroutineRungHeap = 811;
}  // namespace Site

EventLog* Log() {
  ProgramStoreHost* host = GetProgramStoreHost();
  return host != nullptr ? host->GetEventLog() : nullptr;
}

void Report(uint32_t module, uint32_t line, const std::u16string& text) {
  if (EventLog* log = Log()) log->ReportErrorId(module, line, kCommandErrorText, platform::FormatArg(text.c_str()));
}
void Report(uint32_t line, const char16_t* text) { Report(kModuleRunModeEdits, line, text); }

// A reader's or the compiler's failure: 2 for a heap error (reported at `heapLine`), 11 for any other
// (reported under the record's own module and line); 0 when nothing failed.
uint32_t ReadFailure(const ErrorRecord& reader, uint32_t heapLine) {
  const ErrorRecord& e = reader.IsSet() ? reader : CompilerError();
  if (!e.IsSet()) return EditStatus::kDone;
  if (e.code == kErrorHeapAllocation) {
    Report(kModuleRunModeEdits, heapLine, GetErrorText(e.code));
    return EditStatus::kNoMemory;
  }
  Report(e.module, e.line, GetErrorText(e.code));
  return EditStatus::kBadRung;
}

uint32_t HeapFailure(uint32_t line) {
  Report(kModuleRunModeEdits, line, GetErrorText(kErrorHeapAllocation));
  return EditStatus::kNoMemory;
}

CodeBlock* NewRung() {
  auto* rung = new CodeBlock();
  if (rung != nullptr && rung->Code() == nullptr) {
    delete rung;
    return nullptr;
  }
  return rung;
}

CodeBlock* Previous(CodeBlock* rung) { return LogicContextBase::BlockOf(rung->Node()->previous); }
CodeBlock* Next(CodeBlock* rung) { return LogicContextBase::BlockOf(rung->Node()->next); }
CodeWord* CodeOf(CodeBlock* rung) { return rung->Code(); }

// The label slot that `rung` holds (its label's slot names its code), or null.
LabelSlot* HeldSlot(LabelTable& labels, const CodeBlock* rung) {
  if (rung->GetBlockId() == CodeBlock::kNoBlockId) return nullptr;
  LabelSlot* slot = labels.GetLabelSlot(rung->GetBlockId());
  return slot != nullptr && *slot == reinterpret_cast<LabelSlot>(rung->Code()) ? slot : nullptr;
}

// Slots and entries that a scan may read are written whole.
void StoreSlot(LabelSlot* slot, LabelSlot value) { std::atomic_ref<LabelSlot>(*slot).store(value, std::memory_order_release); }
void StoreEntry(CodeWord*& entry, CodeWord* value) {
  std::atomic_ref<CodeWord*>(entry).store(value, std::memory_order_release);
}

// Places a new label on a new rung: false when the id has no slot or the slot is taken.
bool PlaceLabel(LabelTable& labels, uint32_t id, CodeBlock* rung) {
  LabelSlot* slot = labels.GetLabelSlot(id);
  if (slot == nullptr || *slot != 0) return false;
  rung->SetBlockId(static_cast<uint16_t>(id));
  StoreSlot(slot, reinterpret_cast<LabelSlot>(rung->Code()));
  return true;
}

// The program an edit works on, found while the compile lock is held.
struct Program {
  ProgramStore* store = nullptr;
  LightLogicContext* light = nullptr;
  LabelTable* labels = nullptr;
};

// Takes a new rung that is in no list and no chain apart: its label slot (when it placed one) is emptied,
// its calls leave the call-target list (a call of the same id of `replaced` takes its node back), and
// the calls and the rung are deleted.
void FreeNewRung(Program& p, CodeBlock* rung, CodeBlock* replaced) {
  if (rung == nullptr) return;
  if (LabelSlot* slot = HeldSlot(*p.labels, rung)) StoreSlot(slot, 0);
  CallTargetList& list = p.store->GetCallTargets();
  if (UTList* calls = rung->GetCallInstances()) {
    for (UTListNode* node = calls->Head(); node != nullptr; node = node->next) {
      CallTarget* call = CallInstance::Of(node);
      if (call == nullptr || list.Find(call->GetId()) != call) continue;
      CallTarget* old = replaced != nullptr ? FindCall(replaced, call->GetId()) : nullptr;
      if (old != nullptr) {
        list.Link(old, true);
      } else {
        list.Remove(call->GetId());
      }
    }
  }
  ReleaseCallInstances(rung, true);
  delete rung;
}

void InsertBefore(LightLogicContext& light, CodeBlock* rung, CodeBlock* before) {
  light.Blocks().InsertBefore(rung->Node(), before->Node());
  light.SetBlocksPrepared(false);
}

// The end address of the light context moves from `from`'s link words to `to`'s when it was there.
void MoveEndAddress(LightLogicContext& light, CodeBlock* from, CodeBlock* to) {
  if (light.endAddress == GetLinkAddress(from)) light.endAddress = GetLinkAddress(to);
}

// ---- The edits ------------------------------------------------------------------------------------------

class Edit : public RunModeEdit {
 public:
  uint32_t Run(uint32_t running) override {
    if (armed_.load(std::memory_order_acquire) == 0) {
      Report(Site::kNotInitialized, u"Cmd not initialized");
      return EditStatus::kNotPending;
    }
    ProgramStoreHost* host = GetProgramStoreHost();
    uint32_t status = EditStatus::kNotPending;
    if (host != nullptr && host->GetActiveStore() == program_.store) {
      status = Execute(running != 0);
      program_.light->SetBlocksPrepared(false);
    } else {
      // The program it was prepared for is gone with its rungs.
      Report(Site::kNotInitialized, u"Cmd not initialized");
    }
    armed_.store(0, std::memory_order_release);
    return status;
  }
  bool Ready() const override { return armed_.load(std::memory_order_acquire) != 0; }
  void Discard() override { Cancel(); }

  // Prepares the edit (the compile lock is held and the slot is this edit's); 0 arms it.
  uint32_t Prepare(const Program& program, uint16_t position, ipstream& stream) {
    program_ = program;
    const uint32_t status = PrepareEdit(position, stream);
    if (status == EditStatus::kDone) armed_.store(1, std::memory_order_release);
    return status;
  }

  // Undoes a prepare that never ran: list and numbers as before, new rungs deleted.
  void Cancel() {
    if (armed_.exchange(0, std::memory_order_acq_rel) == 0) return;
    VariableLockGuard lock;
    Undo();
    program_.light->SetBlocksPrepared(false);
  }

 protected:
  virtual uint32_t PrepareEdit(uint16_t position, ipstream& stream) = 0;
  virtual uint32_t Execute(bool running) = 0;
  virtual void Undo() = 0;

  // The light context's entry or the previous rung's link now leads to `rung`.
  void LinkFromPrevious(CodeBlock* rung) {
    if (CodeBlock* previous = Previous(rung)) {
      LinkTo(previous, rung);
    } else {
      program_.light->firstScanEntry = CodeOf(rung);
    }
  }
  // True for the rung of the End label: every scan ends at its end mark, which in an empty rung is its
  // link word.
  bool IsEndRung(const CodeBlock* rung) const {
    const int32_t end = program_.labels->GetEndLabel();
    const LabelSlot* slot = end >= 0 ? program_.labels->GetLabelSlot(static_cast<uint32_t>(end)) : nullptr;
    return slot != nullptr && *slot == reinterpret_cast<LabelSlot>(rung->Code());
  }
  // a's link leads to b, unless a is the End rung: the rungs behind it run only when called, and its end
  // mark must stay.
  void LinkTo(CodeBlock* a, CodeBlock* b) {
    if (!IsEndRung(a)) LinkRungs(a, b);
  }

  Program program_;
  std::atomic<uint32_t> armed_{0};
};

// An edit that puts one new rung in front of a rung of the list (insert rung, insert label).
class InsertBeforeEdit : public Edit {
 protected:
  // The new rung goes in front of the target; the target and every rung after it count one more.
  void Place(CodeBlock* rung, CodeBlock* target) {
    InsertBefore(*program_.light, rung, target);
    program_.light->RenumberFrom(1, target);
    rung_ = rung;
    target_ = target;
  }
  // The chain runs through the new rung.
  uint32_t Link() {
    LinkRungs(rung_, target_);
    LinkFromPrevious(rung_);
    return EditStatus::kDone;
  }
  void Undo() override {
    program_.light->RemoveBlock(rung_);
    program_.light->RenumberFrom(-1, target_);
    FreeNewRung(program_, rung_, nullptr);
  }

  CodeBlock* rung_ = nullptr;
  CodeBlock* target_ = nullptr;
};

// A new rung read from the stream's rung record (edge contacts and function-block calls pair with the
// running program's); `replaced` is the rung it stands in for (null for an insert), `holder` the rung
// whose label slot it may take over. Null with *status set after a failure (the rung is then gone).
CodeBlock* ReadNewRung(Program& p, ipstream& stream, CodeBlock* replaced, CodeBlock* holder, uint32_t exceptionLine,
                       const char16_t* exceptionText, uint32_t heapLine, uint32_t* status) {
  CodeBlock* rung = NewRung();
  if (rung == nullptr) {
    *status = HeapFailure(heapLine);
    return nullptr;
  }
  ErrorRecord result;
  try {
    result = ReadRung(rung, stream, 1, nullptr, holder);
  } catch (...) {
    FreeNewRung(p, rung, replaced);
    Report(exceptionLine, exceptionText);
    *status = EditStatus::kBadRung;
    return nullptr;
  }
  *status = ReadFailure(result, heapLine);
  if (*status != EditStatus::kDone) {
    FreeNewRung(p, rung, replaced);
    return nullptr;
  }
  return rung;
}

class InsertRungEdit final : public InsertBeforeEdit {
 protected:
  uint32_t PrepareEdit(uint16_t, ipstream& stream) override {
    uint32_t status = EditStatus::kDone;
    CodeBlock* rung = ReadNewRung(program_, stream, nullptr, nullptr, Site::kInsertException,
                                  u"Error loading insert rung", Site::kInsertHeap, &status);
    if (rung == nullptr) return status;
    CodeBlock* target = program_.light->GetRung(static_cast<uint32_t>(rung->Word(1)));
    if (target == nullptr) {
      FreeNewRung(program_, rung, nullptr);
      Report(Site::kInsertRange, u"Out of Range Rung");
      return EditStatus::kOutOfRange;
    }
    rung->Word(1) = target->Word(1);
    Place(rung, target);
    return EditStatus::kDone;
  }

  uint32_t Execute(bool running) override {
    int32_t result = ConstructCalls(rung_);
    if (result == 0 && running) result = StartCalls(rung_);
    if (result != 0) {
      Undo();
      return EditStatus::kNotPending;
    }
    return Link();
  }
};

class ReplaceRungEdit final : public Edit {
 protected:
  uint32_t PrepareEdit(uint16_t, ipstream& stream) override {
    // The record's head: start token, rung number, label mode and label.
    const int64_t at = stream.Tell();
    stream.ReadU16();
    const uint16_t number = stream.ReadU16();
    const uint16_t mode = stream.ReadU16();
    const uint16_t label = mode == 1 || mode == 2 ? stream.ReadU16() : CodeBlock::kNoBlockId;
    if (!stream.good()) {
      Report(Site::kReplaceException, u"Error loading replacement rung");
      return EditStatus::kBadRung;
    }
    stream.Seek(at);
    CodeBlock* old = program_.light->GetRung(number);
    if (old == nullptr) {
      Report(Site::kReplaceRange, u"Out of Range Rung");
      return EditStatus::kOutOfRange;
    }
    // A rung that holds a label slot is replaced only by a rung of the same label, which takes the slot
    // over: no slot may keep the address of the rung that goes.
    LabelSlot* held = HeldSlot(*program_.labels, old);
    if (held != nullptr && (mode != 2 || label != old->GetBlockId())) {
      Report(Site::kReplaceLabel, u"Bad Label Id");
      return EditStatus::kBadRung;
    }
    uint32_t status = EditStatus::kDone;
    CodeBlock* rung = ReadNewRung(program_, stream, old, held != nullptr ? old : nullptr, Site::kReplaceException,
                                  u"Error loading replacement rung", Site::kReplaceHeap, &status);
    if (rung == nullptr) return status;
    rung->Word(1) = old->Word(1);
    if (held != nullptr && static_cast<int32_t>(label) == program_.labels->GetEndLabel()) {
      // The End rung stops every scan.
      rung->Word(FileInstructionLength(op::kRungStart)) = op::kEnd;
    }
    InsertBefore(*program_.light, rung, old);
    program_.light->RemoveBlock(old);
    rung_ = rung;
    old_ = old;
    held_ = held;
    return EditStatus::kDone;
  }

  uint32_t Execute(bool running) override {
    if (TransferCalls(rung_, old_, running) != 0) {
      Undo();
      return EditStatus::kNotPending;
    }
    LightLogicContext& light = *program_.light;
    if (CodeBlock* next = Next(rung_)) {
      // The old rung still holds the label slots here: a replaced End rung keeps its end mark.
      if (!IsEndRung(old_)) LinkRungs(rung_, next);
    } else {
      MoveEndAddress(light, old_, rung_);
    }
    LinkFromPrevious(rung_);
    if (held_ != nullptr) {
      const int32_t id = old_->GetBlockId();
      StoreSlot(held_, reinterpret_cast<LabelSlot>(CodeOf(rung_)));
      if (light.everyScanEntry == CodeOf(old_) && id == program_.labels->GetStartLabel()) {
        light.everyScanEntry = CodeOf(rung_);
      }
      if (light.errorHandlerEntry == CodeOf(old_)) StoreEntry(light.errorHandlerEntry, CodeOf(rung_));
    }
    ReleaseCallInstances(old_, true);
    delete old_;
    return EditStatus::kDone;
  }

  void Undo() override {
    InsertBefore(*program_.light, old_, rung_);
    program_.light->RemoveBlock(rung_);
    // The label slot still names the old rung: the new one must not empty it.
    rung_->SetBlockId(CodeBlock::kNoBlockId);
    FreeNewRung(program_, rung_, old_);
  }

 private:
  CodeBlock* rung_ = nullptr;
  CodeBlock* old_ = nullptr;
  LabelSlot* held_ = nullptr;
};

class DeleteRungEdit final : public Edit {
 protected:
  uint32_t PrepareEdit(uint16_t position, ipstream&) override {
    LightLogicContext& light = *program_.light;
    CodeBlock* rung = light.GetRung(position);
    if (rung == nullptr) {
      Report(Site::kDeleteRange, u"Out of Range Rung");
      return EditStatus::kOutOfRange;
    }
    if (light.BlockCount() == 1) {
      Report(Site::kDeleteOnly, u"Only Rung");
      return EditStatus::kOutOfRange;
    }
    if (HeldSlot(*program_.labels, rung) != nullptr) {
      Report(Site::kDeleteLabel, u"Bad Label Id");
      return EditStatus::kBadRung;
    }
    previous_ = Previous(rung);
    next_ = Next(rung);
    if (next_ != nullptr) light.RenumberFrom(-1, next_);
    light.RemoveBlock(rung);
    rung_ = rung;
    return EditStatus::kDone;
  }

  uint32_t Execute(bool running) override {
    LightLogicContext& light = *program_.light;
    if (previous_ == nullptr) {
      light.firstScanEntry = CodeOf(next_);
    } else if (next_ != nullptr) {
      LinkTo(previous_, next_);
    } else {
      // The last rung goes: its predecessor ends the program.
      EndRungLink(previous_);
      MoveEndAddress(light, rung_, previous_);
    }
    if (running) StopCalls(rung_);
    DestroyCalls(rung_);
    ReleaseCallInstances(rung_, true);
    delete rung_;
    rung_ = nullptr;
    return EditStatus::kDone;
  }

  void Undo() override {
    LightLogicContext& light = *program_.light;
    if (next_ != nullptr) {
      InsertBefore(light, rung_, next_);
      light.RenumberFrom(1, next_);
    } else {
      light.AddBlock(rung_);
    }
  }

 private:
  CodeBlock* rung_ = nullptr;
  CodeBlock* previous_ = nullptr;
  CodeBlock* next_ = nullptr;
};

// Appends the one-label section of the stream: the new id, or -1 after reporting (status in *status).
int32_t AppendLabel(LabelTable& labels, ipstream& stream, uint32_t exceptionLine, const char16_t* exceptionText,
                    uint32_t heapLine, uint32_t* status) {
  int32_t id = -1;
  try {
    id = labels.AppendLabel(stream);
  } catch (...) {
    Report(exceptionLine, exceptionText);
    *status = EditStatus::kBadRung;
    return -1;
  }
  if (id < 0) {
    const ErrorRecord& e = labels.GetErrorRecord();
    if (e.code == kErrorHeapAllocation) {
      *status = HeapFailure(heapLine);
    } else {
      Report(e.module, e.line, GetErrorText(e.code));
      *status = EditStatus::kBadRung;
    }
  }
  return id;
}

// An empty rung: rung start and the end link.
CodeBlock* EmptyRung(uint32_t heapLine, uint32_t* status) {
  CodeBlock* rung = NewRung();
  if (rung == nullptr || !TerminateRung(rung)) {
    delete rung;
    *status = HeapFailure(heapLine);
    return nullptr;
  }
  rung->Word(0) = op::kRungStart;
  return rung;
}

// The report sites of a labelled empty rung.
struct LabelSites {
  uint32_t range, add, heap, rungHeap, badId;
  const char16_t* addText;
};
constexpr LabelSites kLabelSites{Site::kLabelRange, Site::kLabelAdd, Site::kLabelHeap, Site::kLabelRungHeap,
                                 Site::kLabelBadId, u"Unable to add label"};
constexpr LabelSites kSubroutineSites{Site::kSubroutineRange, Site::kSubroutineAdd, Site::kSubroutineHeap,
                                      Site::kSubroutineHeap, Site::kSubroutineBadId,
                                      u"Unable to add label for subroutine"};

// The new label of the stream's one-label section placed on a new empty rung that takes the number of
// the rung at `position` (*target); null with *status set when that rung, the label or the rung cannot
// be had (an ErrorHandler label too, unless `handlerAllowed`). The label stays in the table.
CodeBlock* LabelledRung(Program& p, uint16_t position, ipstream& stream, const LabelSites& sites, bool handlerAllowed,
                        CodeBlock** target, int32_t* id, uint32_t* status) {
  *target = p.light->GetRung(position);
  if (*target == nullptr) {
    Report(sites.range, u"Out of Range Rung");
    *status = EditStatus::kOutOfRange;
    return nullptr;
  }
  *id = AppendLabel(*p.labels, stream, sites.add, sites.addText, sites.heap, status);
  if (*id < 0) return nullptr;
  if (!handlerAllowed && *id == p.labels->GetErrorHandlerLabel()) {
    // The ErrorHandler only comes as a subroutine.
    Report(Site::kLabelHandler, u"ErrorHandler Label");
    *status = EditStatus::kBadRung;
    return nullptr;
  }
  CodeBlock* rung = EmptyRung(sites.rungHeap, status);
  if (rung == nullptr) return nullptr;
  rung->Word(1) = (*target)->Word(1);
  if (!PlaceLabel(*p.labels, static_cast<uint32_t>(*id), rung)) {
    delete rung;
    Report(sites.badId, u"Bad Label Id");
    *status = EditStatus::kOutOfRange;
    return nullptr;
  }
  return rung;
}

class InsertLabelEdit final : public InsertBeforeEdit {
 protected:
  uint32_t PrepareEdit(uint16_t position, ipstream& stream) override {
    uint32_t status = EditStatus::kDone;
    CodeBlock* target = nullptr;
    int32_t id = -1;
    CodeBlock* rung = LabelledRung(program_, position, stream, kLabelSites, false, &target, &id, &status);
    if (rung == nullptr) return status;
    Place(rung, target);
    return EditStatus::kDone;
  }

  uint32_t Execute(bool) override { return Link(); }
};

class InsertSubroutineEdit final : public Edit {
 protected:
  uint32_t PrepareEdit(uint16_t position, ipstream& stream) override {
    LightLogicContext& light = *program_.light;
    uint32_t status = EditStatus::kDone;
    CodeBlock* target = nullptr;
    int32_t id = -1;
    CodeBlock* first = LabelledRung(program_, position, stream, kSubroutineSites, true, &target, &id, &status);
    if (first == nullptr) return status;
    const CodeWord number = first->Word(1);
    CodeBlock* second = NewRung();
    if (second == nullptr) {
      FreeNewRung(program_, first, nullptr);
      return HeapFailure(Site::kSubroutineRungHeap);
    }
    second->Word(0) = op::kRungStart;
    second->Word(1) = number + 1;
    CompilerError().Clear();
    CodeWord none[kMaxOperands] = {};
    second->EmitInstruction(op::kReturnIf, 0, none);
    if (CompileFailed() || !TerminateRung(second)) {
      const uint32_t failed = ReadFailure(ErrorRecord(), Site::kSubroutineReturn);
      FreeNewRung(program_, second, nullptr);
      FreeNewRung(program_, first, nullptr);
      return failed != EditStatus::kDone ? failed : EditStatus::kBadRung;
    }
    InsertBefore(light, first, target);
    InsertBefore(light, second, target);
    light.RenumberFrom(2, target);
    handlerBefore_ = light.errorHandlerEntry;
    handler_ = id == program_.labels->GetErrorHandlerLabel();
    // The ErrorHandler entry leads to the new subroutine at once; its first rung is complete (rung
    // start and end link).
    if (handler_) StoreEntry(light.errorHandlerEntry, CodeOf(first));
    first_ = first;
    second_ = second;
    target_ = target;
    return EditStatus::kDone;
  }

  uint32_t Execute(bool) override {
    // The subroutine stays outside the main chain: it runs only when called.
    LinkRungs(first_, second_);
    return EditStatus::kDone;
  }

  void Undo() override {
    LightLogicContext& light = *program_.light;
    if (handler_) StoreEntry(light.errorHandlerEntry, handlerBefore_);
    light.RemoveBlock(first_);
    light.RemoveBlock(second_);
    light.RenumberFrom(-2, target_);
    FreeNewRung(program_, second_, nullptr);
    FreeNewRung(program_, first_, nullptr);
  }

 private:
  CodeBlock* first_ = nullptr;
  CodeBlock* second_ = nullptr;
  CodeBlock* target_ = nullptr;
  CodeWord* handlerBefore_ = nullptr;
  bool handler_ = false;
};

// One command object per edit kind, for the whole process.
Edit* EditOf(uint16_t code) {
  static DeleteRungEdit deleteRung;
  static InsertRungEdit insertRung;
  static InsertLabelEdit insertLabel;
  static InsertSubroutineEdit insertSubroutine;
  static ReplaceRungEdit replaceRung;
  switch (code) {
    case EditCode::kDeleteRung:
      return &deleteRung;
    case EditCode::kInsertRung:
      return &insertRung;
    case EditCode::kInsertLabel:
      return &insertLabel;
    case EditCode::kInsertSubroutine:
      return &insertSubroutine;
    case EditCode::kReplaceRung:
      return &replaceRung;
    default:
      return nullptr;
  }
}

// Installs the active store's compile binding and code heap for one prepare, and restores what was
// installed before.
class PrepareScope {
 public:
  PrepareScope(ProgramStore& store, VariableTableInterface* variables)
      : binding_(store, &store, variables, false), previousBinding_(GetCompileBinding()), previousHeap_(GetCodeHeap()) {
    SetCompileBinding(&binding_);
    store.InstallCodeHeap();
    CompilerError().Clear();
  }
  ~PrepareScope() {
    SetCodeHeap(previousHeap_);
    SetCompileBinding(previousBinding_);
    CompilerError().Clear();
  }
  PrepareScope(const PrepareScope&) = delete;
  PrepareScope& operator=(const PrepareScope&) = delete;

 private:
  StoreCompileBinding binding_;
  CompileBinding* previousBinding_;
  Allocator* previousHeap_;
};

// The value lock, then the compile lock (the order of a program load). The compile lock is only taken
// when it is free at once; otherwise the value lock is given back for a millisecond, so that a long build
// (a run-mode store's reload) never holds the scan up behind an edit that waits for it.
class EditLocks {
 public:
  static constexpr int kTries = 2000;
  EditLocks() {
    for (int i = 0; i < kTries; ++i) {
      LockVariables();
      if (CompileMutex().TryAcquire()) {
        held_ = true;
        return;
      }
      UnlockVariables();
      platform::clock().sleepNs(1000000);
    }
  }
  ~EditLocks() {
    if (!held_) return;
    CompileMutex().Release();
    UnlockVariables();
  }
  EditLocks(const EditLocks&) = delete;
  EditLocks& operator=(const EditLocks&) = delete;
  bool Held() const { return held_; }

 private:
  bool held_ = false;
};

}  // namespace

uint32_t SubmitRunModeEdit(uint16_t code, uint16_t position, ipstream& stream, VariableTableInterface* variables) {
  Edit* edit = EditOf(code);
  if (edit == nullptr) return EditStatus::kNotPending;
  // The slot first: a second client's edit is refused before it touches the list.
  if (ReserveRunModeEdit(edit) != 0) return EditStatus::kNotPending;
  uint32_t status = EditStatus::kNotPending;
  {
    // The scan holds the value lock: it sees the program before or after the prepare, never in between
    // (rung list, numbers, label table, entries), and it never prepares code for the direct loop while
    // the compiler reads it.
    EditLocks locks;
    ProgramStoreHost* host = GetProgramStoreHost();
    ProgramStore* store = host != nullptr ? host->GetActiveStore() : nullptr;
    if (!locks.Held() || PendingRunModeEdit() != edit) {
      // A build kept the compiler, or a load took the slot back while this edit waited for it.
      Report(Site::kProgramBusy, u"Cmd not initialized");
    } else if (store == nullptr || host->GetIncomingStore() != nullptr || host->IsReloadFlagSet()) {
      Report(Site::kProgramBusy, u"Cmd not initialized");
    } else {
      PrepareScope scope(*store, variables);
      Program program{store, &store->GetLightLogicContext(), &store->GetLabelTable()};
      status = edit->Prepare(program, position, stream);
    }
  }
  if (status != EditStatus::kDone) WithdrawRunModeEdit(edit);
  return status;
}

void CancelSubmittedEdit(uint16_t code) {
  Edit* edit = EditOf(code);
  if (edit == nullptr) return;
  // Undone while it still holds the slot, so that no other edit is prepared beside the undo.
  EditLocks locks;
  if (!locks.Held() || PendingRunModeEdit() != edit) return;
  edit->Cancel();
  WithdrawRunModeEdit(edit);
}

}  // namespace control
