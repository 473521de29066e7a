/*
 * Keeps a list of monitored variables with the deadband the client asked for beside each, and
 * re-resolves every live list when the variable database calls for it. Items and client deadbands
 * sit in two parallel arrays sharing one index, so additions and removals touch both. The deadband
 * an item really uses is derived from the client's value and the type of the resolved member, and
 * is derived again after each rebind. A process-wide registry, guarded by its own mutex, lets the
 * rebind pass find the lists.
 */
#include "control/server/server_notify_list.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>

#include "control/variables/variable_database.h"
#include "platform/time/clock.h"

namespace control {

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_set<ServerNotifyList*> lists;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;  // outlives every list, also at exit
  return *registry;
}

std::once_flag g_rebinderRegistered;

MonitorDeadband RawDeadband(double deadband) {
  MonitorDeadband d;
  std::memcpy(d.bytes, &deadband, sizeof deadband);
  return d;
}

}  // namespace

// For a kDInt member the deadband becomes a whole number, rounded up: 2.5 gives 3, since a change
// of 2 stays below 2.5 and 3 is the first to reach it. Other types, and unresolved members, get
// the bytes of the double as they are.
MonitorDeadband ServerNotifyList::EffectiveDeadband(double deadband, const Variable* member) {
  if (member == nullptr || member->GetType() != VarType::kDInt) return RawDeadband(deadband);
  // A whole-number change d reaches the deadband b when |d| >= ceil(b).
  if (!(deadband > 0.0)) return MonitorDeadband::FromDInt(0);  // also NaN
  const double whole = std::ceil(deadband);
  // Tested before the cast, because converting a double outside the int32_t range is undefined;
  // infinity ends here too.
  if (whole >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return MonitorDeadband::FromDInt(std::numeric_limits<int32_t>::max());
  return MonitorDeadband::FromDInt(static_cast<int32_t>(whole));
}

ServerNotifyList::ServerNotifyList(uint32_t id, uint32_t capacity, VariableDatabase* database)
    : id_(id), database_(database), items_(capacity, kGrowthStep, database) {
  std::call_once(g_rebinderRegistered, [] { SetNotifyListRebinder([] { ServerNotifyList::RebindAll(); }); });
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  registry.lists.insert(this);
}

ServerNotifyList::~ServerNotifyList() {
  Registry& registry = GetRegistry();
  {
    // Waits for a running RebindAll, which holds this mutex for its whole pass; once erased, the
    // list can't be reached by a later one.
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.lists.erase(this);
  }
  std::lock_guard<std::mutex> guard(mutex_);
  items_.RemoveAll();
}

bool ServerNotifyList::AddItem(uint16_t variableId, uint16_t member, double deadband) {
  try {
    // Reserving first means the push_back below can't throw after the item was added, which would
    // leave the arrays unequal in length.
    clientBands_.reserve(items_.Count() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!items_.Add(variableId, member, RawDeadband(deadband))) return false;
  clientBands_.push_back(deadband);  // room reserved above
  const uint32_t last = items_.Count() - 1;
  MonitorItem& item = items_[last];
  // The member type is known only once Add has resolved the item, so it starts with the raw
  // deadband and is initialised again only if the bytes differ.
  const MonitorDeadband effective = EffectiveDeadband(deadband, item.Member());
  if (std::memcmp(effective.bytes, item.Deadband().bytes, sizeof effective.bytes) != 0)
    item.Init(database_, variableId, member, effective);
  return true;
}

void ServerNotifyList::RemoveItem(uint32_t index) {
  if (index >= items_.Count()) return;
  items_.RemoveAt(index);
  clientBands_.erase(clientBands_.begin() + index);
}

void ServerNotifyList::ReResolveItems(const MonitorItemArray::SleepFn& sleep) {
  items_.Rebind(items_.Count(), sleep);
  FitDeadbands();
}

void ServerNotifyList::FitDeadbands() {
  for (uint32_t i = 0; i < items_.Count(); ++i) {
    MonitorItem& item = items_[i];
    if (item.Member() == nullptr) continue;
    // Starts from the client's value, not the item's current one, so a rounded deadband doesn't
    // carry over when the member's type changes.
    const MonitorDeadband effective = EffectiveDeadband(clientBands_[i], item.Member());
    if (std::memcmp(effective.bytes, item.Deadband().bytes, sizeof effective.bytes) != 0)
      item.Init(database_, item.VariableId(), item.MemberIndex(), effective);
  }
}

bool ServerNotifyList::ForceReport(uint32_t index) {
  MonitorItem& item = items_[index];
  // A fresh Init reports at the next check: the check then copies the
  // current value, whatever the deadband.
  item.Init(database_, item.VariableId(), item.MemberIndex(), item.Deadband());
  return item.CheckChanged(nullptr);
}

void ServerNotifyList::RebindAll(const MonitorItemArray::SleepFn& sleep) {
  // One wait for the program in all: once the database has kept every list
  // waiting for its full time, the other lists are re-bound without waiting.
  uint32_t pausesLeft = MonitorItemArray::kRebindTries;
  const MonitorItemArray::SleepFn pause = [&](uint32_t ms) {
    if (pausesLeft == 0) return;
    --pausesLeft;
    if (sleep) {
      sleep(ms);
    } else {
      // Widened to 64 bits before multiplying: 5000 ms is 5,000,000,000 ns, too much for 32 bits.
      platform::clock().sleepNs(uint64_t{ms} * 1000000u);
    }
  };
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  for (ServerNotifyList* list : registry.lists) {
    // Lock order is registry first, then list; taking the registry mutex while holding a list's
    // mutex_ could deadlock.
    std::lock_guard<std::mutex> listGuard(list->mutex_);
    list->ReResolveItems(pause);
  }
}

size_t ServerNotifyList::LiveLists() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  return registry.lists.size();
}

}  // namespace control
