// Program entries, function-block instance states and the clearing of both logic contexts.
#include "control/logic/compiler/program_entries.h"

#include <atomic>
#include <new>

#include "control/base/heaps.h"
#include "control/logic/compiler/call_descriptor.h"
#include "control/logic/compiler/call_target.h"
#include "control/logic/compiler/rung_builder.h"
#include "control/logic/label_table.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_store.h"

namespace control {
namespace {

// Null until a host is set, so the functions below that use it test for null first. The release
// store pairs with the acquire load: a thread that sees the pointer also sees what was written to
// the host before it was set.
std::atomic<CallEntryHost*> g_callHost{nullptr};
// While this is 0, GetCallTargetList answers null, which turns RemoveCallTarget and
// NotifyUdfbCalls into no-ops without touching the list itself.
std::atomic<int32_t> g_callTargetsEnabled{1};

// Failure sites of the entry resolution (first load, reload).
struct Sites {
  // Numbers passed as the second argument of ErrorRecord::Set. The light resolution uses the first
  // five, the IL resolution the last two. A number can occur twice, as 189 does for `end` and
  // `fbdMain` on load; the module argument then tells the two apart.
  uint32_t start, startRung, end, endRung, handler, main, fbdMain;
};
constexpr Sites kLoadSites{174, 181, 189, 196, 212, 175, 189};
constexpr Sites kReloadSites{252, 259, 267, 274, 290, 212, 226};

// Third argument of ErrorRecord::Set. The last code, 84, covers three cases: an error handler,
// main or FBD main label whose slot is still 0.
constexpr int32_t kNoStartLabel = 80;
constexpr int32_t kNoStartRung = 81;
constexpr int32_t kNoEndLabel = 82;
constexpr int32_t kNoEndRung = 83;
constexpr int32_t kNoExceptionSubroutine = 84;

// A negative id means the label is not defined. It must be caught before the cast, which would
// turn -1 into 4294967295. A slot that is found may still hold 0, so callers test both the pointer
// and its value.
LabelSlot* SlotOf(const LabelTable& labels, int32_t id) {
  return id < 0 ? nullptr : labels.GetLabelSlot(static_cast<uint32_t>(id));
}

// Stops at the first nonzero result and returns it, so 0 means that the walk reached the end. A
// null rung or one without a call list also gives 0. `node->next` is read after `fn` returns, so
// `fn` must not unlink or free the node.
template <typename Fn>
int32_t ForEachCall(CodeBlock* rung, Fn fn) {
  if (rung == nullptr || rung->GetCallInstances() == nullptr) return 0;
  for (UTListNode* node = rung->GetCallInstances()->Head(); node != nullptr; node = node->next) {
    int32_t result = fn(CallInstance::Of(node));
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

void SetCallEntryHost(CallEntryHost* host) { g_callHost.store(host, std::memory_order_release); }
CallEntryHost* GetCallEntryHost() { return g_callHost.load(std::memory_order_acquire); }

// ---- Call-target list ----------------------------------------------------------------------------------

bool CallTargetList::Link(CallTarget* call, bool redirect) {
  // With `redirect`, the first entry with the same id is pointed at the new call and keeps its
  // place in the order. Without it no id check is made, and a second entry with the same id is
  // appended behind the first, where Find does not reach it.
  bool redirected = false;
  if (redirect && call != nullptr) {
    for (Node* n = &head_; n != nullptr; n = n->next) {
      if (n->object != nullptr && n->object->GetId() == call->GetId()) {
        n->object = call;
        redirected = true;
        break;
      }
    }
  }
  Node* last = Last();
  // The head node is embedded in the list, so the first call is stored there without an
  // allocation.
  if (last->object == nullptr) {
    last->object = call;
    return true;
  }
  if (redirected) return true;
  // Allocated before any link is changed, so a failed allocation returns false and leaves the list
  // as it was.
  Node* node = new (std::nothrow) Node;
  if (node == nullptr) return false;
  node->object = call;
  node->previous = last;
  last->next = node;
  last_ = node;
  return true;
}

// Takes out the first entry with this id and frees at most a node, never the call object.
bool CallTargetList::Remove(uint16_t id) {
  for (Node* n = &head_; n != nullptr; n = n->next) {
    if (n->object == nullptr || n->object->GetId() != id) continue;
    if (n == &head_) {
      // The embedded head cannot be deleted, so the second node's content moves into it and that
      // node is freed. With ids 3, 5, 7, removing 3 leaves 5 in the head, linked to 7. A pointer
      // held to the old node of 5 is then dangling.
      Node* successor = head_.next;
      if (successor == nullptr) {
        head_.object = nullptr;
      } else {
        head_.object = successor->object;
        head_.next = successor->next;
        if (successor->next != nullptr) successor->next->previous = &head_;
        // A null `last_` stands for the head being the tail; leaving it on the deleted node would
        // make the next Link write to freed memory.
        if (last_ == successor) last_ = nullptr;
        delete successor;
      }
    } else {
      n->previous->next = n->next;
      if (n->next != nullptr) n->next->previous = n->previous;
      if (last_ == n) last_ = n->previous == &head_ ? nullptr : n->previous;
      delete n;
    }
    return true;
  }
  return false;
}

CallTarget* CallTargetList::Find(uint16_t id) const {
  for (const Node* n = &head_; n != nullptr; n = n->next) {
    if (n->object != nullptr && n->object->GetId() == id) return n->object;
  }
  return nullptr;
}

uint32_t CallTargetList::Count() const {
  uint32_t count = 0;
  for (const Node* n = &head_; n != nullptr; n = n->next) count += n->object != nullptr ? 1u : 0u;
  return count;
}

// Frees the nodes only; the call objects are left alone. The head is reset last because the walk
// starts from its `next`.
void CallTargetList::Clear() {
  Node* n = head_.next;
  while (n != nullptr) {
    Node* next = n->next;
    delete n;
    n = next;
  }
  head_ = Node{};
  last_ = nullptr;
}

// Null when targets are disabled, when there is no store host, or when the host has no current
// store.
CallTargetList* GetCallTargetList() {
  if (!CallTargetsEnabled()) return nullptr;
  ProgramStoreHost* host = GetProgramStoreHost();
  ProgramStore* store = host != nullptr ? host->CurrentStore() : nullptr;
  return store != nullptr ? &store->GetCallTargets() : nullptr;
}

void SetCallTargetsEnabled(bool on) { g_callTargetsEnabled.store(on ? 1 : 0, std::memory_order_release); }
bool CallTargetsEnabled() { return g_callTargetsEnabled.load(std::memory_order_acquire) != 0; }

int32_t RemoveCallTarget(uint16_t id) {
  CallTargetList* list = GetCallTargetList();
  return list != nullptr && list->Remove(id) ? 1 : 0;
}

// ---- Entry resolution ----------------------------------------------------------------------------------

void ResolveLightEntries(LightLogicContext& context, const LabelTable& labels, bool reload) {
  const Sites& site = reload ? kReloadSites : kLoadSites;
  ErrorRecord& error = context.GetErrorRecord();
  LabelSlot* start = SlotOf(labels, labels.GetStartLabel());
  if (start == nullptr) {
    error.Set(kModuleLinker, site.start, kNoStartLabel);
    return;
  }
  // The slot exists but no rung address has been put in it. This is reported apart from a missing
  // label, and it must be caught before the value is used as a code pointer.
  if (*start == 0) {
    error.Set(kModuleLinker, site.startRung, kNoStartRung);
    return;
  }
  context.everyScanEntry = reinterpret_cast<CodeWord*>(*start);
  LabelSlot* end = SlotOf(labels, labels.GetEndLabel());
  if (end == nullptr) {
    error.Set(kModuleLinker, site.end, kNoEndLabel);
    return;
  }
  if (*end == 0) {
    error.Set(kModuleLinker, site.endRung, kNoEndRung);
    return;
  }
  // Every scan of the light context ends at the End rung.
  reinterpret_cast<CodeWord*>(*end)[FileInstructionLength(op::kRungStart)] = op::kEnd;
  // The handler is optional: without a label id, `errorHandlerEntry` keeps its present value and
  // no error is set. Only a defined label with an empty slot fails.
  if (LabelSlot* handler = SlotOf(labels, labels.GetErrorHandlerLabel())) {
    if (*handler == 0) {
      error.Set(kModuleLinker, site.handler, kNoExceptionSubroutine);
      return;
    }
    context.errorHandlerEntry = reinterpret_cast<CodeWord*>(*handler);
  }
}

void ResolveIlEntries(LogicContext& context, const LabelTable& labels, bool reload) {
  const Sites& site = reload ? kReloadSites : kLoadSites;
  ErrorRecord& error = context.GetErrorRecord();
  // Cleared before the lookup, so a program without this label ends with a null entry instead of
  // an address from an earlier resolution.
  context.mainEntry = nullptr;
  if (LabelSlot* main = SlotOf(labels, labels.GetMainLabel())) {
    if (*main == 0) {
      error.Set(kModuleProgramBuilder, site.main, kNoExceptionSubroutine);
      return;
    }
    context.mainEntry = reinterpret_cast<CodeWord*>(*main);
  }
  context.fbdMainEntry = nullptr;
  if (LabelSlot* fbd = SlotOf(labels, labels.GetFbdMainLabel())) {
    if (*fbd == 0) {
      error.Set(kModuleProgramBuilder, site.fbdMain, kNoExceptionSubroutine);
      return;
    }
    context.fbdMainEntry = reinterpret_cast<CodeWord*>(*fbd);
  }
}

// ---- Instance notifications ----------------------------------------------------------------------------

int32_t NotifyCall(CallTarget* call, int32_t state) {
  // A null call or a missing host gives 0, which ForEachCall takes as success, so the walk goes on
  // to the next call.
  CallEntryHost* host = GetCallEntryHost();
  return call != nullptr && host != nullptr ? host->NotifyState(call, state) : 0;
}

int32_t ConstructCalls(CodeBlock* rung) {
  return ForEachCall(rung, [](CallTarget* c) { return NotifyCall(c, InstanceState::kConstruct); });
}
int32_t StartCalls(CodeBlock* rung) {
  return ForEachCall(rung, [](CallTarget* c) { return NotifyCall(c, InstanceState::kStart); });
}
int32_t StopCalls(CodeBlock* rung) {
  return ForEachCall(rung, [](CallTarget* c) { return NotifyCall(c, InstanceState::kStop); });
}
int32_t DestroyCalls(CodeBlock* rung) {
  return ForEachCall(rung, [](CallTarget* c) {
    // Taken off the target list before the destroy notification, so a later NotifyUdfbCalls no
    // longer reaches this call through that entry.
    if (c != nullptr) RemoveCallTarget(c->GetId());
    return NotifyCall(c, InstanceState::kDestroy);
  });
}

void NotifyUdfbCalls(int32_t state) {
  CallTargetList* list = GetCallTargetList();
  CallEntryHost* host = GetCallEntryHost();
  if (list == nullptr || host == nullptr) return;
  // Unlike the rung walks, this one ignores the results and visits the whole list.
  for (CallTargetList::Node* n = list->Head(); n != nullptr; n = n->next) {
    if (n->object != nullptr && host->GetUdfbFlag(n->object) != 0) host->NotifyState(n->object, state);
  }
}

int32_t StartProgram(LightLogicContext& context) {
  for (UTListNode* node = context.Blocks().Head(); node != nullptr; node = node->next) {
    int32_t result = StartCalls(LogicContextBase::BlockOf(node));
    if (result != 0) return result;
  }
  // Runs only after the calls of the rungs have started without a nonzero result. The flagged
  // calls start afterwards, so values they write to the cells are not wiped by this.
  if (ArenaAllocator* arena = GetCellArena()) arena->ZeroAll();
  NotifyUdfbCalls(InstanceState::kStart);
  return 0;
}

int32_t StopProgram(LightLogicContext& context) {
  for (UTListNode* node = context.Blocks().Head(); node != nullptr; node = node->next) {
    int32_t result = StopCalls(LogicContextBase::BlockOf(node));
    if (result != 0) return result;
  }
  NotifyUdfbCalls(InstanceState::kStop);
  return 0;
}

CallTarget* FindCall(CodeBlock* rung, uint16_t id) {
  CallTarget* found = nullptr;
  ForEachCall(rung, [&](CallTarget* c) {
    if (c != nullptr && c->GetId() == id) {
      // Returning 1 ends the walk at the first match; the outcome is passed out through `found`. A
      // null rung gives null.
      found = c;
      return 1;
    }
    return 0;
  });
  return found;
}

// Matches calls by id. With old ids 4, 5 and new ids 5, 6: call 5 takes over the old results, 6 is
// constructed, and 4 is destroyed. Only when `running` is 6 also started and 4 stopped first.
int32_t TransferCalls(CodeBlock* newRung, CodeBlock* oldRung, bool running) {
  CallEntryHost* host = GetCallEntryHost();
  if (host == nullptr) return 0;
  // Marks left from an earlier transfer would keep a dropped call from being retired below.
  ForEachCall(oldRung, [&](CallTarget* c) {
    host->SetCarried(c, 0);
    return 0;
  });
  int32_t result = ForEachCall(newRung, [&](CallTarget* c) {
    CallTarget* old = FindCall(oldRung, c->GetId());
    if (old == nullptr) {
      int32_t r = host->NotifyState(c, InstanceState::kConstruct);
      if (r != 0 || !running) return r;
      return host->NotifyState(c, InstanceState::kStart);
    }
    host->SetCarried(old, 1);
    return host->CopyResults(c, old);
  });
  // Leaves before the old calls are retired, so on failure none of them has been stopped or
  // destroyed here.
  if (result != 0) return result;
  ForEachCall(oldRung, [&](CallTarget* c) {
    if (host->GetCarried(c) != 0) return 0;
    if (running) host->NotifyState(c, InstanceState::kStop);
    RemoveCallTarget(c->GetId());
    host->NotifyState(c, InstanceState::kDestroy);
    return 0;
  });
  return 0;
}

void CarryCallResults(CallTargetList& incoming, CallTargetList& running) {
  CallEntryHost* host = GetCallEntryHost();
  if (host == nullptr) return;
  for (CallTargetList::Node* n = incoming.Head(); n != nullptr; n = n->next) {
    if (n->object == nullptr) continue;
    for (CallTargetList::Node* r = running.Head(); r != nullptr; r = r->next) {
      if (r->object == nullptr || r->object->GetId() != n->object->GetId()) continue;
      // An equal id is not enough: the search goes on past an entry whose configuration differs,
      // and results come from the first entry that matches in both.
      if (!host->ConfigurationsMatch(n->object, r->object)) continue;
      host->CopyResults(n->object, r->object);
      break;
    }
  }
}

// ---- Clearing ------------------------------------------------------------------------------------------

namespace {

void DeleteRungs(LightLogicContext& context) {
  // The head is read anew on each pass because RemoveBlock takes the rung out of the list. The
  // calls are notified while the rung still holds its instance list, and the rung is deleted only
  // once it is unlinked.
  while (UTListNode* node = context.Blocks().Head()) {
    CodeBlock* rung = LogicContextBase::BlockOf(node);
    DestroyCalls(rung);
    ReleaseCallInstances(rung, true);
    context.RemoveBlock(rung);
    delete rung;
  }
}

void ResetLightFrame(LightLogicContext& context) {
  context.ClearStacks();
  ResetArenas();
  // These three can point into rung code, so they must not outlive the rungs deleted before this
  // runs.
  context.everyScanEntry = nullptr;
  context.resumeWord = nullptr;
  context.errorHandlerEntry = nullptr;
}

}  // namespace

void ClearLightContext(LightLogicContext& context) {
  CompileLock lock;
  // A pending run-mode edit names rungs of this program.
  DiscardPendingRunModeEdit();
  DeleteRungs(context);
  // The rungs' calls have already been taken off the target list by DeleteRungs, so this pass is
  // for the flagged calls still on it.
  NotifyUdfbCalls(InstanceState::kDestroy);
  ResetLightFrame(context);
  if (CallEntryHost* host = GetCallEntryHost()) host->ClearLibraries();
  DeleteCellArena();
  context.ResetCounters();
  // Last, so that errors recorded during the teardown are dropped too.
  context.GetErrorRecord().Clear();
}

void DisposeLightContext(LightLogicContext& context) {
  CompileLock lock;
  const bool wasEnabled = CallTargetsEnabled();
  // With targets disabled, DestroyCalls still notifies the host but removes nothing from the
  // current store's list. Entries there with the same ids as this context's calls therefore stay
  // linked.
  SetCallTargetsEnabled(false);
  DeleteRungs(context);
  // Restores the earlier setting instead of forcing it on, as the caller may have disabled targets
  // already.
  SetCallTargetsEnabled(wasEnabled);
  ResetLightFrame(context);
  context.ResetCounters();
  context.GetErrorRecord().Clear();
}

void ClearIlContext(LogicContext& context) {
  CompileLock lock;
  // The blocks go first; the entry and resume pointers reset below can refer to their code and
  // must not be used in between. The lock is held throughout.
  context.DeleteBlocks();
  context.ClearStacks();
  context.ResetSaveStacks();
  ResetArenas();
  context.everyScanEntry = nullptr;
  context.resumeWord = nullptr;
  context.errorHandlerEntry = nullptr;
  DeleteCellArena();
  context.GetErrorRecord().Clear();
}

}  // namespace control
