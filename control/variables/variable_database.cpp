/*
 * Keeps the program's variables in a table of fixed blocks and finds them by id or by name.
 * Loading runs through Resize, which makes room, then AddVariable, which fills entries, then
 * BuildNameHash, which indexes the names. A name look-up tries that hash first, and FindIdByName
 * falls back to a linear scan. Threads that keep pointers across lock periods bracket their work
 * with AcquireAccess and ReleaseAccess, while BlockAccess turns new ones away and waits for the
 * counter to drain. Clear takes everything down in an order that hides entries from lock-free
 * readers before their objects are destroyed.
 */
#include "control/variables/variable_database.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "control/base/clock.h"
#include "control/base/event_log.h"
#include "control/base/heap_registry.h"
#include "control/variables/status_word.h"
#include "platform/text/ustring.h"

namespace control {

namespace {

// Failure sites of the database's own records.
enum : uint32_t {
  // Stored in the error record to tell the failures apart: a refused count and an exhausted table
  // heap in Resize, an exhausted name heap in SetEntryName.
  kSiteResizeLimit = 310,
  kSiteResizeHeap = 320,
  kSiteNameHeap = 330,
};
// "Table size too large".
constexpr int32_t kErrorTableTooLarge = 3;

// The name hash keeps its own copies of the names in the process heap, so that
// the name heap can be reset without the hash pointing into it.
class ProcessHeapAllocator final : public ::Allocator {
 public:
  void* Allocate(size_t size) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
};

// Built on first use, so it exists before the first HashNode takes its address.
ProcessHeapAllocator& HashNameAllocator() {
  static ProcessHeapAllocator allocator;
  return allocator;
}

// Folds case before mixing, so names that differ only in case land in the same bucket, as SameName
// requires. The sum wraps modulo 2^32, which is harmless for a hash.
uint32_t HashName(std::u16string_view name) {
  uint32_t h = 0;
  for (char16_t u : name) h = h * 33u + platform::foldCase(u);
  return h;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && platform::equalsNoCase(a, b);
}

// The database that structures look their members up in.
VariableDatabase* g_lookupDatabase = nullptr;

// The void pointer is the `this` that the constructor registered together with this function, so
// the cast back is exact.
Variable* LookupInDatabase(void* table, uint32_t id) {
  return static_cast<VariableDatabase*>(table)->GetVariableById(id);
}

}  // namespace

// Serves both as a bucket head, stored inline in the bucket array, and as a separately allocated
// overflow node. An id of -1 marks a head that holds no name yet.
struct VariableDatabase::HashNode {
  HashNode() : name(&HashNameAllocator()) {}
  UTString name;
  int32_t id = -1;
  HashNode* next = nullptr;
};

VariableDatabase::VariableDatabase(const DatabaseResources& resources)
    : tableHeap_(resources.tableHeap ? resources.tableHeap : GetMediumCodeHeap()),
      nameHeap_(resources.nameHeap ? resources.nameHeap : GetLargeCodeHeap()),
      clock_(resources.clock),
      eventLog_(resources.eventLog ? resources.eventLog : &ProcessEventLog()),
      host_(resources.host) {
  // The second pointer records ownership: the destructor deletes ownClock_ and ownHost_, which
  // stay null when the caller supplied the objects.
  if (clock_ == nullptr) clock_ = ownClock_ = new HighResClock();
  if (host_ == nullptr) host_ = ownHost_ = new DatabaseHost();
  largestScanTime_.SetValue(0);
  largestLogicTime_.SetValue(0);
  // The slots are still null here. Their addresses are passed rather than their contents, because
  // the system variables are created later.
  forces_.BindCounters(&systemSlots_[19], &systemSlots_[22]);
  // The database constructed last becomes the one that structures look their members up in.
  g_lookupDatabase = this;
  SetVariableLookup(&LookupInDatabase, this);
  SetUserVariableDatabase(this);
}

// The order matters: BlockAccess sleeps on the clock, so an owned clock is deleted last, and Clear
// needs both heaps still alive.
VariableDatabase::~VariableDatabase() {
  BlockAccess();
  Clear();
  ClearAccessBlock();
  // Withdraws only its own registration; a database constructed later keeps the one it made.
  if (g_lookupDatabase == this) {
    g_lookupDatabase = nullptr;
    SetVariableLookup(nullptr, nullptr);
  }
  if (GetUserVariableDatabase() == this) SetUserVariableDatabase(nullptr);
  delete ownClock_;
  delete ownHost_;
}

// ---- Look-up by name ----------------------------------------------------------------------------------

bool VariableDatabase::FindInHash(std::u16string_view name, uint32_t hash, uint16_t* id) const {
  if (buckets_ == nullptr || !hashBuilt_ || bucketCount_ == 0) return false;
  const HashNode* node = &buckets_[hash % bucketCount_];
  // Heads are filled before a chain is started, so an empty head means an empty bucket.
  if (node->id == -1) return false;
  // Chains are in ascending id order, because BuildNameHash appends at the tail. The first match
  // is therefore the lowest id, the same answer the scan gives.
  for (; node != nullptr; node = node->next) {
    if (SameName(node->name.View(), name)) {
      *id = static_cast<uint16_t>(node->id);
      return true;
    }
  }
  return false;
}

// Goes up from id 0, so the lowest id wins among equal names. Callers refuse empty names
// beforehand; otherwise an empty entry would match.
uint16_t VariableDatabase::ScanForName(std::u16string_view name) const {
  VariableLockGuard lock;
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (SameName(EntryAt(static_cast<uint32_t>(i)).name.View(), name)) return static_cast<uint16_t>(i);
  }
  return kNoId;
}

// Names from clients and drivers are bounded here: a name of 256 units or more is not found.
uint16_t VariableDatabase::FindIdByName(std::u16string_view name) {
  if (host_->IsRmsSwitchActive()) return kNoId;
  if (name.empty() || name.size() > kMaxNameLength) return kNoId;
  uint16_t id;
  // A miss in the hash is not final: names entered after the hash was built are found by the scan.
  if (FindInHash(name, HashName(name), &id)) return id;
  return ScanForName(name);
}

Variable* VariableDatabase::FindByNameIncoming(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return nullptr;
  uint16_t id;
  if (hashBuilt_ && buckets_ != nullptr) {
    // With a built hash a miss is final and costs no scan, unlike in FindIdByName.
    return FindInHash(name, HashName(name), &id) ? GetVariableById(id) : nullptr;
  }
  // A failed scan gives 0xFFFF, which GetVariableById turns into null, since the count never
  // exceeds 0xFFFF.
  return GetVariableById(ScanForName(name));
}

void VariableDatabase::BuildNameHash() {
  ClearNameHash();
  const int32_t count = GetCount();
  // For example 100 entries give 100 + 25 = 125 buckets, and 3 entries give 3 + 0 = 3. An empty
  // table gives 0 and leaves the hash unbuilt.
  const uint32_t buckets = static_cast<uint32_t>(count) + static_cast<uint32_t>(count) / 4;
  if (buckets == 0) return;
  HashNode* array = new (std::nothrow) HashNode[buckets];
  if (array == nullptr) return;
  buckets_ = array;
  bucketCount_ = buckets;
  for (int32_t i = 0; i < count; ++i) {
    const SymbolEntry& e = EntryAt(static_cast<uint32_t>(i));
    // Ids without a variable are left out of the hash.
    if (e.variable.load(std::memory_order_relaxed) == nullptr) continue;
    HashNode* bucket = &buckets_[HashName(e.name.View()) % bucketCount_];
    HashNode* node = bucket;
    if (bucket->id != -1) {
      node = new (std::nothrow) HashNode();
      if (node == nullptr) {
        ClearNameHash();
        return;
      }
      HashNode* tail = bucket;
      while (tail->next != nullptr) tail = tail->next;
      // Linked before it is filled, so that ClearNameHash frees it too if copying the name fails.
      tail->next = node;
    }
    node->id = i;
    node->name.Assign(e.name);
    if (node->name.Length() != e.name.Length()) {  // no room for the copy
      ClearNameHash();
      return;
    }
  }
  // Set last: FindInHash refuses to answer until each entry with a variable is in, so a partial
  // hash is not consulted.
  hashBuilt_ = 1;
}

void VariableDatabase::ClearNameHash() {
  hashBuilt_ = 0;
  if (buckets_ != nullptr) {
    for (uint32_t i = 0; i < bucketCount_; ++i) {
      // The head belongs to the array and goes with delete[]; only the nodes chained behind it are
      // freed one by one.
      HashNode* node = buckets_[i].next;
      while (node != nullptr) {
        HashNode* next = node->next;
        delete node;
        node = next;
      }
    }
    delete[] buckets_;
  }
  buckets_ = nullptr;
  bucketCount_ = 0;
}

// ---- Entries ---------------------------------------------------------------------------------------------

uint16_t VariableDatabase::IdOfVariable(const Variable* variable) const {
  // Empty entries hold null, so without this test a null argument would match the first of them.
  if (variable == nullptr) return kNoId;
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (EntryAt(static_cast<uint32_t>(i)).variable.load(std::memory_order_relaxed) == variable) {
      return static_cast<uint16_t>(i);
    }
  }
  return kNoId;
}

std::u16string VariableDatabase::GetVariableName(uint32_t id) const {
  VariableLockGuard lock;
  const SymbolEntry* e = GetEntry(id);
  // The copy is made while the guard is still held, so the result stays valid when the entry is
  // renamed later.
  return e != nullptr ? std::u16string(e->name.View()) : std::u16string();
}

uint32_t VariableDatabase::GetAttribute(uint32_t id) const {
  const SymbolEntry* e = GetEntry(id);
  return e != nullptr ? e->attribute.load(std::memory_order_relaxed) : 0;
}

void VariableDatabase::SetAttribute(uint32_t id, uint32_t value) {
  if (!IsValidId(id)) return;
  // IsValidId looks at the low 16 bits only, so the id must be masked the same way before it
  // indexes the blocks. The value keeps its low 8 bits: 0x1FF is stored as 0xFF.
  EntryAt(id & 0xFFFF).attribute.store(static_cast<uint16_t>(value & 0xFF), std::memory_order_relaxed);
}

uint32_t VariableDatabase::GetFlags(uint32_t id) const {
  const SymbolEntry* e = GetEntry(id);
  return e != nullptr ? e->flags.load(std::memory_order_relaxed) : 0;
}

void VariableDatabase::SetFlags(uint32_t id, uint32_t flags) {
  if (!IsValidId(id)) return;
  EntryAt(id & 0xFFFF).flags.store(static_cast<uint16_t>(flags & 0xFFFF), std::memory_order_relaxed);
}

uint32_t VariableDatabase::GetNotRetentiveMark(uint32_t id) const {
  const SymbolEntry* e = GetEntry(id);
  return e != nullptr ? e->notRetentive.load(std::memory_order_relaxed) : 0;
}

void VariableDatabase::EmptyEntries(int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    SymbolEntry& e = EntryAt(static_cast<uint32_t>(i));
    // Gives the characters back to the name heap.
    e.name.~UTString();
    // Leaves a live, empty string bound to the name heap, so that a later Assign or destructor
    // call finds a valid object.
    new (&e.name) UTString(nameHeap_);
    e.variable.store(nullptr, std::memory_order_relaxed);
    e.attribute.store(0, std::memory_order_relaxed);
    e.notRetentive.store(0, std::memory_order_relaxed);
    e.flags.store(0, std::memory_order_relaxed);
  }
}

void VariableDatabase::ReleaseBlocks() {
  // The capacity is a whole number of blocks: 192 entries give blocks 2, 1, 0. Clear sets the
  // count to 0 first, so id look-ups no longer reach them.
  for (int32_t b = capacity_ / static_cast<int32_t>(kEntriesPerBlock) - 1; b >= 0; --b) {
    SymbolEntry* block = blocks_[b].load(std::memory_order_relaxed);
    // The block is raw heap memory with entries constructed in place, so their destructors must be
    // called by hand before Free.
    for (uint32_t i = 0; i < kEntriesPerBlock; ++i) block[i].~SymbolEntry();
    tableHeap_->Free(block);
    blocks_[b].store(nullptr, std::memory_order_relaxed);
  }
  capacity_ = 0;
}

// A shrinking table keeps its blocks; the dropped entries become empty (their names go back to the name
// heap) once the count no longer admits them. A growing table takes new blocks from the table heap for
// what its blocks do not hold, and makes the entries up to the new count empty before the count admits
// them: a reader that finds an id below the count finds a whole entry, wherever the table grew meanwhile.
bool VariableDatabase::Resize(int32_t count) {
  VariableLockGuard lock;
  if (count < 0 || count > 0xFFFF) {
    // 0xFFFF must never become a valid id.
    error_.Set(kModuleVariableLoading, kSiteResizeLimit, kErrorTableTooLarge, count);
    return false;
  }
  const int32_t current = GetCount();
  // Rounds up to whole blocks: from an empty table, a count of 100 takes two blocks, 128 entries.
  // The largest count, 0xFFFF, takes 1024 blocks, which is exactly kBlockCount.
  while (capacity_ < count) {
    void* memory = tableHeap_->Allocate(kEntriesPerBlock * sizeof(SymbolEntry));
    if (memory == nullptr) {
      error_ = tableHeap_->GetErrorRecord();
      // Makes sure a failure leaves a record even when the heap reported none.
      if (!error_.IsSet()) error_.Set(kModuleVariableLoading, kSiteResizeHeap, kErrorHeapAllocation);
      return false;
    }
    auto* block = static_cast<SymbolEntry*>(memory);
    for (uint32_t i = 0; i < kEntriesPerBlock; ++i) new (&block[i]) SymbolEntry(nameHeap_);
    blocks_[static_cast<uint32_t>(capacity_) / kEntriesPerBlock].store(block, std::memory_order_release);
    capacity_ += static_cast<int32_t>(kEntriesPerBlock);
  }
  if (count < current) {
    count_.store(count, std::memory_order_release);
    EmptyEntries(count, current);
  } else if (count > current) {
    EmptyEntries(current, count);
    count_.store(count, std::memory_order_release);
  }
  return true;
}

int VariableDatabase::AddVariable(uint32_t id, std::u16string_view name, Variable* variable, uint32_t notRetentive,
                                  uint32_t allowReplace) {
  VariableLockGuard lock;
  if (variable == nullptr || name.empty() || !IsValidId(id)) return 0;
  SymbolEntry& e = EntryAt(id & 0xFFFF);
  if (e.variable.load(std::memory_order_relaxed) != nullptr && allowReplace == 0) return 0;
  // The name comes first because it is the step that can fail; on failure the entry's previous
  // variable and mark are untouched.
  if (!SetEntryName(e, name)) return 0;
  e.notRetentive.store(static_cast<uint16_t>(notRetentive), std::memory_order_relaxed);
  // Readers that find the pointer find the object it points to whole.
  e.variable.store(variable, std::memory_order_release);
  return 1;
}

int VariableDatabase::SetVariableName(uint32_t id, std::u16string_view name) {
  VariableLockGuard lock;
  if (!IsValidId(id)) return 0;
  return SetEntryName(EntryAt(id & 0xFFFF), name) ? 1 : 0;
}

bool VariableDatabase::SetEntryName(SymbolEntry& entry, std::u16string_view name) {
  const UTString text(name.data(), static_cast<uint32_t>(name.size()));
  entry.name.Assign(text);
  // Assign's success is judged by the resulting length, so a short copy means the name heap had no
  // room. An empty name passes with 0 == 0.
  if (entry.name.Length() == name.size()) return true;
  error_ = nameHeap_->GetErrorRecord();
  if (!error_.IsSet()) error_.Set(kModuleVariableLoading, kSiteNameHeap, kErrorHeapAllocation);
  return false;
}

void VariableDatabase::ReleaseNames() {
  VariableLockGuard lock;
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    UTString& name = EntryAt(static_cast<uint32_t>(i)).name;
    name.~UTString();
    // Only the name is rebuilt; the entry keeps its variable and its words.
    new (&name) UTString(nameHeap_);
  }
}

// ---- Access counting -------------------------------------------------------------------------------------

int VariableDatabase::AcquireAccess() {
  // Polls without the value lock, because current holders need that lock in ReleaseAccess. The
  // wait is at most 1000 sleeps of 10 ms.
  for (uint32_t waited = 0; accessBlocked_.load() != 0 && waited < kAccessWaitMs; waited += kAccessPollMs) {
    clock_->Sleep(kAccessPollMs);
  }
  VariableLockGuard lock;
  // Looked at again under the lock: the wait may have run out, or a block may have been set since
  // the last poll.
  if (accessBlocked_.load() != 0) return 0;
  accessCount_.fetch_add(1);
  return 1;
}

int VariableDatabase::TryAcquireAccess() {
  VariableLockGuard lock;
  if (accessBlocked_.load() != 0) return 0;
  accessCount_.fetch_add(1);
  return 1;
}

void VariableDatabase::ReleaseAccess() {
  VariableLockGuard lock;
  accessCount_.fetch_sub(1);
}

int VariableDatabase::BlockAccess() {
  // The flag goes up before the counter is read, so that newcomers are turned away while the
  // present holders leave.
  accessBlocked_.store(1);
  for (uint32_t waited = 0;; waited += kAccessPollMs) {
    // Tested before the time limit, so the counter gets one more look after the final sleep.
    if (accessCount_.load() <= 0) return 1;
    if (waited >= kAccessWaitMs) return 0;
    clock_->Sleep(kAccessPollMs);
  }
}

void VariableDatabase::ClearAccessBlock() { accessBlocked_.store(0); }

int VariableDatabase::TryBlockAccess() {
  // Access is taken under the value lock: with it held nobody can slip in between the two steps.
  VariableLockGuard lock;
  // A block that somebody else set also answers 0, and is left in place.
  if (accessBlocked_.load() != 0) return 0;
  if (accessCount_.load() > 0) return 0;
  accessBlocked_.store(1);
  return 1;
}

// Drops outstanding holds at once. A former holder must not call ReleaseAccess afterwards, or the
// counter would go to -1 and hide the next holder from BlockAccess.
void VariableDatabase::UnblockAccess() {
  VariableLockGuard lock;
  accessCount_.store(0);
  accessBlocked_.store(0);
}

int32_t VariableDatabase::GetAccessCount() const { return accessCount_.load(); }
bool VariableDatabase::IsAccessBlocked() const { return accessBlocked_.load() != 0; }

// The exchange reads and clears in one step, so of two simultaneous callers only one sees a given
// change.
int VariableDatabase::TestAndClearChanged() { return tableChanged_.exchange(0) != 0 ? 1 : 0; }

// ---- Forces ----------------------------------------------------------------------------------------------

int VariableDatabase::SetForce(uint32_t id, uint32_t index, uint32_t value) {
  VariableLockGuard lock;
  Variable* variable = GetVariableById(id);
  if (variable == nullptr) return 0;
  Variable* target = nullptr;
  switch (variable->GetType()) {
    case VarType::kBool:
      target = variable;
      index = 0;  // a Bool variable is always forced as element 0
      break;
    case VarType::kBoolArray:
      // The table keys forces by a 16-bit index: a larger index would alias another element's force.
      if (index > 0xFFFF) return 0;
      target = variable->GetElement(index);
      break;
    default:
      return 0;
  }
  // The type test is what makes the cast below valid, and it also refuses an element that
  // GetElement did not find.
  if (target == nullptr || target->GetType() != VarType::kBool) return 0;
  return forces_.Add(static_cast<uint16_t>(id & 0xFFFF), static_cast<uint16_t>(index),
                     static_cast<BoolVariable*>(target), value);
}

// SetForce enters a Bool variable's force as element 0, so pass index 0 to remove it; the index is
// not normalised here.
void VariableDatabase::RemoveForce(uint32_t id, uint32_t index) {
  forces_.Remove(static_cast<uint16_t>(id & 0xFFFF), static_cast<uint16_t>(index));
}

// ---- Clear -----------------------------------------------------------------------------------------------

void VariableDatabase::Clear() {
  // Forces were added with raw pointers to Bool objects, so the force table is emptied before
  // those objects are destroyed below.
  forces_.Reset();
  if (retentiveStore_ != nullptr) retentiveStore_->Reset();
  if (reflectiveMemory_ != nullptr) reflectiveMemory_->Reset();

  VariableLockGuard lock;
  ClearNameHash();
  tableChanged_.store(1);
  largestScanTime_.SetValue(0);
  largestLogicTime_.SetValue(0);

  // One object may sit in several places (an optional system variable declared twice, #Platform kept at
  // id 29 and declared again): each is destroyed once. System variables that never became entries are
  // destroyed too.
  const int32_t count = GetCount();
  // From here on look-ups by id find nothing, so none can pick up a pointer that is about to be
  // deleted.
  count_.store(0, std::memory_order_release);
  std::vector<Variable*> owned;
  // Room for each entry plus each system slot, so the push_backs below do not reallocate.
  owned.reserve(static_cast<size_t>(count) + kSystemSlotCount);
  for (int32_t i = 0; i < count; ++i) {
    Variable* v = EntryAt(static_cast<uint32_t>(i)).variable.load(std::memory_order_relaxed);
    if (v != nullptr) owned.push_back(v);
  }
  for (Variable*& slot : systemSlots_) {
    if (slot != nullptr) owned.push_back(slot);
    slot = nullptr;
  }
  // Only forgotten, not collected: a performance variable is destroyed here through its table
  // entry or a system slot.
  for (Variable*& slot : performanceSlots_) slot = nullptr;
  std::sort(owned.begin(), owned.end());
  // Sorting put equal pointers side by side, so unique leaves one of each: A, B, A becomes A, A, B
  // and then A, B.
  owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
  for (Variable* v : owned) delete v;

  ReleaseBlocks();
  error_.Clear();
}

// ---- Slots -----------------------------------------------------------------------------------------------

// A load binds the slots while IPC connection threads read them (their throttle looks at one between
// requests): each slot is read and written whole.
Variable* VariableDatabase::GetPerformanceSlot(int32_t i) const {
  if (i < 0 || i >= kPerformanceSlotCount) return nullptr;
  // atomic_ref needs a non-const object even for a load; the slot is not modified.
  Variable*& slot = const_cast<Variable*&>(performanceSlots_[i]);
  return std::atomic_ref<Variable*>(slot).load(std::memory_order_acquire);
}

// An index out of range is ignored. The variable previously in the slot is not destroyed.
void VariableDatabase::SetPerformanceSlot(int32_t i, Variable* variable) {
  if (i >= 0 && i < kPerformanceSlotCount) {
    std::atomic_ref<Variable*>(performanceSlots_[i]).store(variable, std::memory_order_release);
  }
}

}  // namespace control
