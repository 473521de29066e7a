/*
 * Keeps script instances in three fixed-size run tables and drives them on the GUI thread. Start
 * chooses a table by the script's kind, or runs the script directly without one; Tick steps the
 * periodic table and then checks the trigger table, and Stop takes an instance out again. The
 * tables hold plain pointers and delete nothing, so an instance has to leave its table before it
 * is destroyed. The function bindings are filled in the engine's constructor and handed to each
 * script when it begins.
 */
#include "hmi/expressions/script_engine.h"

#include <algorithm>

#include "hmi/base/gui_thread.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_names.h"

namespace hmi {

namespace {

// Packs both numbers into one sortable key: slot 2, ordinal 5 gives 517. Keys stay distinct as
// long as ordinals lie in 0 to 255.
int32_t KeyOf(int32_t slot, int32_t ordinal) { return slot * 256 + ordinal; }

constexpr int32_t kLibrarySlots = 32;
// Starting value and upper limit of the reported fastest period, since Start only ever lowers it.
constexpr uint32_t kInitialFastestPeriod = 100;

// Accepts plain digits only, so a sign or a space fails. Nine digits reach at most 999999999,
// which fits an int32_t without an overflow check. On failure the output is left untouched.
bool ParseListNumber(std::u16string_view text, int32_t* out) {
  if (text.empty() || text.size() > 9) return false;
  int32_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  *out = value;
  return true;
}

}  // namespace

// ---- Bindings

void ScriptFunctionBindings::Add(int32_t slot, int32_t ordinal, scriptlib::ScriptFunction function) {
  const int32_t key = KeyOf(slot, ordinal);
  // Inserting at the upper bound keeps the items sorted by key, which the binary search in Find
  // depends on. An equal key would land behind the existing one, and Find would still return the
  // first.
  const auto at = std::upper_bound(items_.begin(), items_.end(), key,
                                   [](int32_t k, const std::pair<int32_t, scriptlib::ScriptFunction>& item) {
                                     return k < item.first;
                                   });
  items_.insert(at, {key, function});
}

scriptlib::ScriptFunction ScriptFunctionBindings::Find(int32_t slot, int32_t ordinal) const {
  const int32_t key = KeyOf(slot, ordinal);
  const auto at = std::lower_bound(items_.begin(), items_.end(), key,
                                   [](const std::pair<int32_t, scriptlib::ScriptFunction>& item, int32_t k) {
                                     return item.first < k;
                                   });
  return at != items_.end() && at->first == key ? at->second : nullptr;
}

int32_t ScriptFunctionBindings::Count() const { return static_cast<int32_t>(items_.size()); }

// ---- Run tables

RunTable::RunTable(IScriptOwner* owner) : owner_(owner) {}

void RunTable::Add(CScript* script, const ScriptFunctionBindings* bindings, CTagDatabase* tags, int32_t runNow) {
  AssertGuiThread("script run table");
  // A slot of 0 or above means the script already sits in a table, so it cannot be added twice.
  if (!script || script->GetSlot() >= 0 || count_ >= kRunTableSlots) return;
  // The lowest free slot is taken, so slots emptied by Remove are used again and the occupied ones
  // may have gaps between them.
  int32_t slot = 0;
  while (slot < kRunTableSlots && slots_[static_cast<size_t>(slot)] != nullptr) ++slot;
  if (slot >= kRunTableSlots) return;
  const uint32_t now = owner_ ? owner_->Now() : 0;
  // The script learns its slot here, but the table records it only after Begin succeeds; a failed
  // start leaves the slot free and the count unchanged.
  if (script->Begin(owner_, bindings, tags, now, slot) == 0) {
    // A script with a request flag fails without a message from here.
    if (script->GetRequestFlag() == 0 && owner_)
      owner_->ShowScriptError(kScriptErrorCaptionId, kScriptErrorTextId, script->GetErrorCode(), script->GetName(),
                              script->GetErrorLine());
    return;
  }
  slots_[static_cast<size_t>(slot)] = script;
  ++count_;
  // Runs only after the slot and the count are set, so the table is already consistent during the
  // first run.
  if (runNow) script->Run(now);
}

void RunTable::Remove(CScript* script) {
  AssertGuiThread("script run table");
  if (!script) return;
  const int32_t slot = script->GetSlot();
  // Every table numbers its slots from 0, so a valid slot number alone does not prove membership.
  // Comparing the pointer keeps a script of another table from clearing a foreign entry.
  if (slot < 0 || slot >= kRunTableSlots || count_ == 0 || slots_[static_cast<size_t>(slot)] != script) return;
  slots_[static_cast<size_t>(slot)] = nullptr;
  --count_;
  script->Detach();
}

namespace {

// Visits the occupied slots from 0 until `count` instances were seen. `visit` returns true when it
// removed the instance from this table (the count fell with it).
template <typename Visit>
void VisitOccupied(const std::array<CScript*, kRunTableSlots>& slots, const int32_t& count, Visit visit) {
  // The count is a reference to the table's own counter, so the loop condition follows removals
  // made during the visit.
  int32_t seen = 0;
  for (int32_t i = 0; i < kRunTableSlots && seen < count; ++i) {
    CScript* script = slots[static_cast<size_t>(i)];
    if (!script) continue;
    ++seen;
    // Takes back the step for a removed instance. With scripts in slots 0, 1 and 2, removing the
    // first leaves count 2 and seen 0, so both others are visited; with seen left at 1 the loop
    // would end before slot 2.
    if (visit(script)) --seen;
  }
}

}  // namespace

void RunTable::StepAll(uint32_t now) {
  AssertGuiThread("script run table");
  VisitOccupied(slots_, count_, [&](CScript* script) {
    // Only a run-once script leaves the table when Step returns non-zero; other kinds stay for
    // later ticks.
    if (script->Step(now, 0) == 0 || script->GetKind() != kScriptOnceAtStart) return false;
    Remove(script);
    return true;
  });
}

void RunTable::CheckTriggers(uint32_t now) {
  AssertGuiThread("script run table");
  VisitOccupied(slots_, count_, [&](CScript* script) {
    if (script->IsActive()) script->CheckTrigger(now);
    return false;
  });
}

void RunTable::CheckSlot(uint32_t now, int32_t index) {
  // Unlike CheckTriggers, this does not ask whether the script is active. An empty slot or an
  // index out of range does nothing.
  if (CScript* script = At(index)) script->CheckTrigger(now);
}

int32_t RunTable::Count() const { return count_; }

CScript* RunTable::At(int32_t index) const {
  return index >= 0 && index < kRunTableSlots ? slots_[static_cast<size_t>(index)] : nullptr;
}

std::vector<RunTable::ListedScript> RunTable::ListScripts() const {
  std::vector<ListedScript> out;
  for (int32_t i = 0; i < kRunTableSlots; ++i) {
    const CScript* script = slots_[static_cast<size_t>(i)];
    // The number listed is the slot, not the position in the result, so it can be passed to
    // StepScript, PauseScript and ResumeScript. Scripts that run in the script host are left out.
    if (script && !script->RunsInScriptHost()) out.push_back({script->GetName(), i});
  }
  return out;
}

int32_t RunTable::StepScript(int32_t index) {
  CScript* script = At(index);
  return script ? script->StepOneStatement(owner_ ? owner_->Now() : 0) : -1;
}

int32_t RunTable::PauseScript(int32_t index) {
  CScript* script = At(index);
  if (!script) return 0;
  script->Pause();
  return 1;
}

int32_t RunTable::ResumeScript(int32_t index) {
  CScript* script = At(index);
  if (!script) return 0;
  script->Resume();
  return 1;
}

// ---- The engine

struct CScriptEngine::Impl {
  explicit Impl(IScriptOwner* o) : owner(o), triggerTable(o), periodicTable(o), gestureTable(o) {}
  IScriptOwner* owner;
  RunTable triggerTable;
  RunTable periodicTable;
  RunTable gestureTable;
  int32_t enabled = 1;
  ScriptFunctionBindings bindings;
  uint32_t fastestPeriod = kInitialFastestPeriod;
  int32_t statementBound = kDefaultScriptStatementBound;

  uint32_t Now() const { return owner ? owner->Now() : 0; }
};

CScriptEngine::CScriptEngine(IScriptOwner* owner, const IScriptFunctionList* functions, Resolver resolve,
                             void* context)
    : impl_(std::make_unique<Impl>(owner)) {
  AssertGuiThread("script engine");
  if (functions) {
    // The compiler's function table comes from the same list (built once per program run).
    ScriptFunctionTable(functions);
    if (resolve) {
      for (const std::u16string& line : functions->ScriptFunctionLines()) {
        // The ordinal stands between the second and third comma and the slot after the third:
        // "F,x,12,3" gives ordinal 12, slot 3. A missing comma is carried through the searches as
        // npos, so one test at the end rejects short lines.
        const size_t first = line.find(u',');
        const size_t second = first == std::u16string::npos ? first : line.find(u',', first + 1);
        const size_t third = second == std::u16string::npos ? second : line.find(u',', second + 1);
        if (third == std::u16string::npos) continue;
        int32_t ordinal = 0;
        int32_t slot = 0;
        const std::u16string_view view(line);
        if (!ParseListNumber(view.substr(second + 1, third - second - 1), &ordinal)) continue;
        // Takes the whole rest of the line, so anything but digits after the third comma drops the
        // line.
        if (!ParseListNumber(view.substr(third + 1), &slot)) continue;
        // The slot needs no lower check because the parser cannot yield a negative number.
        if (slot >= kLibrarySlots || ordinal < kFirstScriptFunctionOrdinal || ordinal > kLastScriptFunctionOrdinal)
          continue;
        // The first line that resolved for a slot and ordinal wins; a pair whose resolve gave null
        // is tried again on a later line.
        if (impl_->bindings.Find(slot, ordinal)) continue;
        if (scriptlib::ScriptFunction function = resolve(context, slot, ordinal))
          impl_->bindings.Add(slot, ordinal, function);
      }
    }
  }
}

CScriptEngine::~CScriptEngine() = default;

void CScriptEngine::Start(CScript* script, CTagDatabase* tags, int32_t runNow) {
  AssertGuiThread("script engine");
  Impl& e = *impl_;
  if (!script) return;
  // While the owner reports the network as enabled, only scripts with a request flag or a run flag
  // are started.
  if (script->GetRequestFlag() == 0 && script->GetRunFlag() == 0 && e.owner && e.owner->IsNetworkEnabled()) return;
  // Handed over at each start, so a bound changed later by SetStatementBound reaches a script only
  // when it is started again.
  script->SetStatementBound(e.statementBound);
  const int32_t kind = script->GetKind();
  switch (kind) {
    case kScriptOnceAtStart:
      // The caller's runNow is not used for this kind. The script waits for a Tick, and StepAll
      // removes it once Step returns non-zero.
      e.periodicTable.Add(script, &e.bindings, tags, 0);
      script->SetRunAtOnce(1);
      break;
    case kScriptPeriodic:
    case kScriptRepeatedWhileActive:
      e.periodicTable.Add(script, &e.bindings, tags, runNow);
      // A period of 40 lowers the value from 100 to 40, while 250 leaves it alone. Stop does not
      // raise it again.
      if (script->GetPeriod() < e.fastestPeriod) e.fastestPeriod = script->GetPeriod();
      break;
    case kScriptOnExpression:
      e.triggerTable.Add(script, &e.bindings, tags, 0);
      // A negative slot means that Add did not take the script, so there is no trigger to check.
      if (script->GetSlot() < 0) break;
      if (script->GetTriggerMode() == kTriggerWhileTrue) {
        script->CheckTrigger(e.Now());
      } else if (script->GetTriggerMode() == kTriggerOnBecomingTrue) {
        // Sets false as the previous value ahead of the first check. Scripts that fire on change
        // get no check here and wait for Tick or TriggerSlot.
        script->SetLastTriggerValue(0.0);
        script->CheckTrigger(e.Now());
      }
      break;
    case kScriptOnRequest:
      // Slot -1 means no table: the script begins and runs within this call, and Stop has nothing
      // to remove for it.
      if (script->Begin(e.owner, &e.bindings, tags, 0, -1) != 0) script->Run(e.Now());
      break;
    default:
      // Gesture scripts are only registered; Tick does not visit their table, which is reached
      // through GestureTable. A once-at-stop script also arrives here and is ignored until Stop.
      if (kind >= kScriptFirstGesture && kind <= kScriptLastGesture) e.gestureTable.Add(script, &e.bindings, tags, 0);
      break;
  }
}

void CScriptEngine::Stop(CScript* script, CTagDatabase* tags) {
  AssertGuiThread("script engine");
  Impl& e = *impl_;
  if (!script) return;
  const int32_t kind = script->GetKind();
  switch (kind) {
    case kScriptOnceAtStart:
    case kScriptPeriodic:
    case kScriptRepeatedWhileActive:
      // Harmless for a script that Start refused, as Remove ignores one it does not hold.
      e.periodicTable.Remove(script);
      break;
    case kScriptOnceAtStop:
      // A once-at-stop script does its work here, without a table. The network condition matches
      // the one in Start, except that the request flag does not count.
      if (script->GetRunFlag() != 0 || !e.owner || !e.owner->IsNetworkEnabled()) {
        if (script->Begin(e.owner, &e.bindings, tags, static_cast<uint32_t>(-1), -1) != 0) script->Run(e.Now());
      }
      break;
    case kScriptOnExpression:
      e.triggerTable.Remove(script);
      break;
    default:
      if (kind >= kScriptFirstGesture && kind <= kScriptLastGesture) e.gestureTable.Remove(script);
      break;
  }
}

void CScriptEngine::Tick(uint32_t now) {
  AssertGuiThread("script engine");
  // Disabling holds back Tick and TriggerSlot only; Start and Stop keep working, including the
  // runs they make themselves.
  if (!impl_->enabled) return;
  impl_->periodicTable.StepAll(now);
  impl_->triggerTable.CheckTriggers(now);
}

void CScriptEngine::TriggerSlot(uint32_t now, int32_t code) {
  AssertGuiThread("script engine");
  if (!impl_->enabled) return;
  // Only the codes of the trigger table's slots: 9000 .. 9511.
  const int64_t index = static_cast<int64_t>(code) - kFirstTriggerCode;
  // Code 9005 gives slot 5. The difference is formed in 64 bits because a code near the lowest
  // int32_t would overflow in 32.
  if (index < 0 || index >= kRunTableSlots) return;
  CScript* script = impl_->triggerTable.At(static_cast<int32_t>(index));
  // A script that is not idle is passed over, and the request is not kept for later.
  if (script && script->IsIdle()) impl_->triggerTable.CheckSlot(now, static_cast<int32_t>(index));
}

void CScriptEngine::Enable() { impl_->enabled = 1; }
void CScriptEngine::Disable() { impl_->enabled = 0; }
bool CScriptEngine::IsEnabled() const { return impl_->enabled != 0; }
uint32_t CScriptEngine::GetFastestPeriod() const { return impl_->fastestPeriod; }
// Zero and negative bounds become 1.
void CScriptEngine::SetStatementBound(int32_t bound) { impl_->statementBound = bound > 0 ? bound : 1; }
int32_t CScriptEngine::GetStatementBound() const { return impl_->statementBound; }

std::vector<CScript*> CScriptEngine::RunningScripts() const {
  std::vector<CScript*> out;
  // Periodic scripts come first, then trigger scripts, each in slot order. Gesture scripts are not
  // included.
  for (const RunTable* table : {&impl_->periodicTable, &impl_->triggerTable}) {
    for (int32_t i = 0; i < kRunTableSlots; ++i)
      if (CScript* script = table->At(i)) out.push_back(script);
  }
  return out;
}

const ScriptFunctionBindings& CScriptEngine::Bindings() const { return impl_->bindings; }
RunTable& CScriptEngine::PeriodicTable() { return impl_->periodicTable; }
RunTable& CScriptEngine::TriggerTable() { return impl_->triggerTable; }
RunTable& CScriptEngine::GestureTable() { return impl_->gestureTable; }

std::vector<std::unique_ptr<CScript>> LoadPanelScripts(const CScriptDefinition* first, CTagDatabase* tags,
                                                       CScriptHostClients* hostClients) {
  // The returned vector owns the instances, in list order, while the run tables only borrow them;
  // stop the scripts before letting the vector go.
  std::vector<std::unique_ptr<CScript>> scripts;
  for (const CScriptDefinition* d = first; d; d = d->GetNext())
    scripts.push_back(std::make_unique<CScript>(*d, tags, 0, hostClients));
  return scripts;
}

}  // namespace hmi
