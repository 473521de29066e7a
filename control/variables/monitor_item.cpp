/*
 * Detects changes in monitored variables and encodes the values for replies. A MonitorItem
 * resolves an id and member index to a Variable pointer and compares the live value with the copy
 * it kept from an earlier check. WrittenVariables records writes, which CheckChanged consumes so
 * that a written value is reported without a comparison. MonitorItemArray keeps the items in
 * order; because they hold raw pointers, Rebind must resolve them again once the variables have
 * been replaced. A check has to run before encoding, since the encoders take the value from the
 * kept copy.
 */
#include "control/variables/monitor_item.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "control/variables/status_word.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable_database.h"
#include "ipc/wire/pstream.h"
#include "platform/time/clock.h"

namespace control {

// ---- WrittenVariables ----------------------------------------------------------------------------------

WrittenVariables::WrittenVariables(uint32_t idCount) : flags_(idCount, 0), first_(idCount) {}

WrittenVariables::~WrittenVariables() { Clear(); }

// The caller holds mutex_. The first node of an id lies inside first_ and is only blanked; the
// nodes behind it are heap nodes and are deleted.
void WrittenVariables::ClearChainLocked(uint32_t id) {
  WrittenMemberNode* node = first_[id].next;
  while (node != nullptr) {
    WrittenMemberNode* next = node->next;
    delete node;
    node = next;
  }
  first_[id].next = nullptr;
  first_[id].memberIndex = -1;
}

// Sets the flag without naming a member. If no member is recorded for the id, TakeWrite treats
// this as a write of the whole variable.
void WrittenVariables::MarkWritten(uint32_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (id < flags_.size()) flags_[id] = 1;
}

// Records a member at most once per id: the first goes into the head node in first_, later ones
// are appended behind it. Marking 3, 7 and 3 again leaves head 3 followed by one node for 7.
void WrittenVariables::MarkMemberWritten(uint32_t id, uint16_t memberIndex) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (id >= flags_.size()) return;
  flags_[id] = 1;
  WrittenMemberNode* head = &first_[id];
  if (head->memberIndex == -1) {
    head->memberIndex = memberIndex;
    return;
  }
  WrittenMemberNode* last = head;
  for (WrittenMemberNode* n = head; n != nullptr; n = n->next) {
    if (n->memberIndex == memberIndex) return;
    last = n;
  }
  auto* node = new (std::nothrow) WrittenMemberNode{nullptr, memberIndex};
  // Without memory the member is not chained; the flag still makes the next check report.
  if (node != nullptr) last->next = node;
}

bool WrittenVariables::IsWritten(uint32_t id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return id < flags_.size() && flags_[id] != 0;
}

std::vector<int32_t> WrittenVariables::WrittenMembers(uint32_t id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<int32_t> out;
  if (id >= flags_.size() || first_[id].memberIndex == -1) return out;
  for (const WrittenMemberNode* n = &first_[id]; n != nullptr; n = n->next) out.push_back(n->memberIndex);
  return out;
}

void WrittenVariables::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (uint32_t id = 0; id < flags_.size(); ++id) {
    flags_[id] = 0;
    ClearChainLocked(id);
  }
}

// Consumes one recorded write and tells whether there was one. A flag with no member matches
// whichever member is asked for and is used up by the first caller. With members 3 and 7 recorded,
// taking 3 moves 7 into the head and keeps the flag; taking 7 then blanks the head and clears the
// flag.
bool WrittenVariables::TakeWrite(uint32_t id, uint16_t memberIndex) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (id >= flags_.size() || flags_[id] == 0) return false;
  WrittenMemberNode* head = &first_[id];
  if (head->memberIndex == -1) {
    flags_[id] = 0;
    return true;
  }
  if (head->memberIndex == memberIndex) {
    if (WrittenMemberNode* next = head->next) {
      // The following node moves into the table.
      *head = *next;
      delete next;
    } else {
      head->memberIndex = -1;
      flags_[id] = 0;
    }
    return true;
  }
  // A match behind the head is only unlinked. The flag stays set because the head still records
  // another member.
  for (WrittenMemberNode* prev = head; prev->next != nullptr; prev = prev->next) {
    WrittenMemberNode* n = prev->next;
    if (n->memberIndex == memberIndex) {
      prev->next = n->next;
      delete n;
      return true;
    }
  }
  return false;
}

// ---- MonitorDeadband -----------------------------------------------------------------------------------

MonitorDeadband MonitorDeadband::FromDInt(int32_t band) {
  // The bytes carry no type, so the factory chosen has to match the type of the monitored member.
  MonitorDeadband d;
  std::memcpy(d.bytes, &band, 4);
  return d;
}

MonitorDeadband MonitorDeadband::FromDReal(double band) {
  MonitorDeadband d;
  std::memcpy(d.bytes, &band, 8);
  return d;
}

// ---- MonitorItem ---------------------------------------------------------------------------------------

namespace {

// Goes up in NewTextBuffer and down in DeleteTextBuffer, so the count stays right only if text
// buffers are created and freed through these two.
std::atomic<size_t> g_liveTextBuffers{0};

char16_t* NewTextBuffer(uint32_t characters) {
  auto* buffer = new (std::nothrow) char16_t[characters];
  if (buffer != nullptr) {
    std::memset(buffer, 0, size_t{characters} * sizeof(char16_t));
    g_liveTextBuffers.fetch_add(1);
  }
  return buffer;
}

void DeleteTextBuffer(char16_t* buffer) {
  if (buffer == nullptr) return;
  delete[] buffer;
  g_liveTextBuffers.fetch_sub(1);
}

// Room for a String's longest text, terminator included: its maximum length, or the characters a String
// without maximum keeps.
uint32_t TextRoomFor(const StringVariable& s) {
  uint32_t longest = s.MaxLength() != 0 ? s.MaxLength() : StringVariable::kUnboundedLimit;
  longest = std::min<uint32_t>(longest, StringVariable::kMaxLengthLimit);
  // A maximum length of 10 gives room for 11 characters.
  return longest + 1;
}

}  // namespace

size_t MonitorItem::LiveTextBuffers() { return g_liveTextBuffers.load(); }

// Forgets text_ without freeing it. It is meant for an item whose buffer was already freed (Reset)
// or handed over (TakeFrom); on an owner it would leak the buffer.
void MonitorItem::Clear() {
  inUse_ = 0;
  variableId_ = kUnusedId;
  memberIndex_ = 0;
  deadband_ = MonitorDeadband{};
  std::memset(lastValue_.bytes, 0, sizeof lastValue_.bytes);
  ownsText_ = 0;
  text_ = nullptr;
  firstReportPending_ = 1;
  variableFound_ = 0;
  memberFound_ = 0;
  member_ = nullptr;
}

void MonitorItem::FreeText() {
  if (ownsText_ != 0) DeleteTextBuffer(text_);
  text_ = nullptr;
  ownsText_ = 0;
}

void MonitorItem::Reset() {
  FreeText();
  Clear();
}

// This item must own no buffer when called, as text_ is simply overwritten; the move assignment
// calls FreeText first for that reason.
void MonitorItem::TakeFrom(MonitorItem& other) {
  ownsText_ = other.ownsText_;
  variableId_ = other.variableId_;
  memberIndex_ = other.memberIndex_;
  inUse_ = other.inUse_;
  deadband_ = other.deadband_;
  lastValue_ = other.lastValue_;
  text_ = other.text_;
  firstReportPending_ = other.firstReportPending_;
  variableFound_ = other.variableFound_;
  memberFound_ = other.memberFound_;
  member_ = other.member_;
  other.Clear();  // the buffer now belongs to this item
}

MonitorItem::MonitorItem(MonitorItem&& other) noexcept { TakeFrom(other); }

MonitorItem& MonitorItem::operator=(MonitorItem&& other) noexcept {
  // On self-assignment FreeText would destroy the very buffer that is to be taken over.
  if (this != &other) {
    FreeText();
    TakeFrom(other);
  }
  return *this;
}

void MonitorItem::Init(VariableTableInterface* table, uint16_t variableId, uint16_t memberIndex,
                       MonitorDeadband deadband) {
  // Frees the buffer of an earlier use and sets firstReportPending_, so the first check of a
  // resolved item reports whatever the value is.
  Reset();
  inUse_ = 1;
  variableId_ = variableId;
  memberIndex_ = memberIndex;
  deadband_ = deadband;
  Bind(table);
  FitTextBuffer();
}

// Looks up the same id and member again but leaves firstReportPending_ alone. An item that has
// already reported therefore goes on comparing with its kept value instead of reporting afresh.
void MonitorItem::Resolve(VariableTableInterface* table) {
  if (inUse_ == 0) return;
  Bind(table);
  FitTextBuffer();
}

void MonitorItem::Bind(VariableTableInterface* table) {
  variableFound_ = 0;
  memberFound_ = 0;
  member_ = nullptr;
  Variable* v = table != nullptr ? table->GetVariable(variableId_) : nullptr;
  if (v == nullptr) return;
  variableFound_ = 1;
  Variable* m = nullptr;
  // For an SFC step, index 0 is the step's own element 0, while higher indexes reach into its
  // element 1: index 3 becomes GetElement(1)->GetElement(2).
  if (v->GetType() == VarType::kSfcStep && memberIndex_ > 0) {
    Variable* time = v->GetElement(1);
    m = time != nullptr ? time->GetElement(memberIndex_ - 1u) : nullptr;
  } else {
    m = v->GetElement(memberIndex_);
  }
  if (m == nullptr) return;
  memberFound_ = 1;
  member_ = m;
}

// Makes the storage for the last value fit the type of the resolved member. Returns false only
// when a new buffer cannot be allocated.
bool MonitorItem::FitTextBuffer() {
  if (member_ == nullptr) return true;  // unresolved: whatever it holds is not used
  if (member_->GetType() != VarType::kString) {
    if (ownsText_ != 0) {
      // The last value bytes now belong to a value of another type.
      FreeText();
      std::memset(lastValue_.bytes, 0, sizeof lastValue_.bytes);
    }
    return true;
  }
  const uint32_t room = TextRoomFor(*static_cast<StringVariable*>(member_));
  // CheckChanged comes through here on each check of a String, so an unchanged capacity must cost
  // no allocation.
  if (ownsText_ != 0 && lastValue_.text.capacity == room) return true;
  char16_t* fresh = NewTextBuffer(room);
  if (fresh == nullptr) {
    // Without a buffer the item counts as unresolved, and checks report nothing until a later
    // Resolve or Init succeeds. The old buffer, if there is one, is kept.
    member_ = nullptr;
    memberFound_ = 0;
    return false;
  }
  uint16_t keep = 0;
  if (ownsText_ != 0) {
    // Keeps as much of the old text as fits beside the terminator: 8 characters moved into room
    // for 6 are cut to 5. The new buffer is zeroed, so the text stays terminated.
    keep = static_cast<uint16_t>(std::min<uint32_t>(lastValue_.text.length, room - 1));
    std::memcpy(fresh, text_, size_t{keep} * sizeof(char16_t));
    FreeText();
  }
  std::memset(lastValue_.bytes, 0, sizeof lastValue_.bytes);
  text_ = fresh;
  ownsText_ = 1;
  lastValue_.text.capacity = static_cast<uint16_t>(room);
  lastValue_.text.length = keep;
  return true;
}

TextRecord MonitorItem::TextView() const {
  return TextRecord{lastValue_.text.capacity, lastValue_.text.length, text_};
}

// Reports in three cases, tried in order: the first check after Init, a write recorded for this id
// and member, and a difference found by the member's own comparison. The first two fetch the value
// and ignore the deadband.
bool MonitorItem::CheckChanged(WrittenVariables* written) {
  if (member_ == nullptr) return false;
  const bool isText = member_->GetType() == VarType::kString;
  // A String's maximum length can change with a whole-value write: the buffer follows it.
  if (isText && !FitTextBuffer()) return false;
  // For a String the call works on this local record, which points at the item's buffer, so the
  // new length has to be copied back afterwards.
  TextRecord record = TextView();
  void* last = isText ? static_cast<void*>(&record) : static_cast<void*>(lastValue_.bytes);
  bool report;
  if (firstReportPending_ != 0) {
    member_->GetValueLocked(last);
    firstReportPending_ = 0;
    report = true;
  } else if (written != nullptr && written->TakeWrite(variableId_, memberIndex_)) {
    member_->GetValueLocked(last);
    report = true;
  } else {
    report = member_->CheckChanged(last, deadband_.bytes);
  }
  // The limit of capacity - 1 keeps the length inside the buffer with one place left for the
  // terminator.
  if (isText) lastValue_.text.length = std::min<uint16_t>(record.length, lastValue_.text.capacity - 1);
  return report;
}

namespace {

// The reply form of a fixed-size last value of `type` (a Bool, DInt or DReal) into `out`.
size_t EncodeFixed(uint32_t type, const uint8_t* last, uint8_t* out) {
  // Bool and DInt go out as their plain 4 bytes. A DReal takes 12, so 1.0 on a little-endian
  // machine is 08 00 00 00, then 00 00 00 00 00 00 F0 3F.
  if (type != VarType::kDReal) {
    std::memcpy(out, last, 4);
    return 4;
  }
  // The size word (8, little-endian), then the value's bytes as they are kept.
  out[0] = 8;
  out[1] = out[2] = out[3] = 0;
  std::memcpy(out + 4, last, 8);
  return 12;
}

}  // namespace

// Checks and encodes in one step; out needs room for 12 bytes. 0 means nothing to report, and
// kNoFixedForm that the type has to go through CheckChanged and WriteValue. Writes recorded in a
// WrittenVariables play no part here.
size_t MonitorItem::CheckChangedFixed(uint8_t* out) {
  if (member_ == nullptr) return 0;
  const uint32_t type = member_->GetType();
  if (type != VarType::kBool && type != VarType::kDInt && type != VarType::kDReal) return kNoFixedForm;
  if (firstReportPending_ != 0) {
    member_->GetValueLocked(lastValue_.bytes);
    firstReportPending_ = 0;
  } else if (!member_->CheckChanged(lastValue_.bytes, deadband_.bytes)) {
    return 0;
  }
  return EncodeFixed(type, lastValue_.bytes, out);
}

size_t MonitorItem::EncodeFixedValue(uint8_t* out) const {
  if (member_ == nullptr) return 0;
  switch (member_->GetType()) {
    case VarType::kBool:
    case VarType::kDInt:
    case VarType::kDReal:
      return EncodeFixed(member_->GetType(), lastValue_.bytes, out);
    default:
      return 0;
  }
}

void MonitorItem::WriteValue(opstream& out) const {
  if (member_ == nullptr) return;
  switch (member_->GetType()) {
    case VarType::kBool:
    case VarType::kDInt:
    case VarType::kDReal: {
      uint8_t bytes[kMaxFixedValueSize];
      out.WriteBytes(bytes, EncodeFixedValue(bytes));
      break;
    }
    case VarType::kString: {
      // The maximum length comes from the live String, while the text after it is the kept copy.
      const uint32_t maxLength = static_cast<const StringVariable*>(member_)->MaxLength();
      WriteRaw32(out, &maxLength);
      const std::u16string_view text = LastText();
      out.WriteUTString(text.data(), text.size());
      break;
    }
    default:
      break;
  }
}

uint32_t MonitorItem::LastWord() const {
  uint32_t word;
  std::memcpy(&word, lastValue_.bytes, 4);
  return word;
}

double MonitorItem::LastReal() const {
  double real;
  std::memcpy(&real, lastValue_.bytes, 8);
  return real;
}

// The view points into the item's own buffer, so it ends when the buffer is freed or replaced, as
// a Reset or a changed maximum length does.
std::u16string_view MonitorItem::LastText() const {
  if (ownsText_ == 0 || text_ == nullptr) return {};
  return std::u16string_view(text_, lastValue_.text.length);
}

// ---- MonitorItemArray ----------------------------------------------------------------------------------

MonitorItemArray::MonitorItemArray(uint32_t initialCapacity, uint32_t growthStep, VariableTableInterface* table)
    : growthStep_(std::max<uint32_t>(growthStep, 1)), table_(table) {
  if (initialCapacity != 0) {
    items_.reset(new (std::nothrow) MonitorItem[initialCapacity]);
    // After a failed allocation the capacity is not raised, and the first Add tries to allocate
    // again.
    if (items_ != nullptr) capacity_ = initialCapacity;
  }
}

VariableTableInterface* MonitorItemArray::Table() const {
  // Asked anew on each call, so an array built without a table uses whichever database is current.
  return table_ != nullptr ? table_ : GetUserVariableDatabase();
}

bool MonitorItemArray::Add(uint16_t variableId, uint16_t memberIndex, MonitorDeadband deadband) {
  if (count_ == capacity_) {
    const uint64_t grown = uint64_t{capacity_} + growthStep_;
    // Keeps the byte size of the new array within 32 bits. Failing here or in the allocation
    // leaves the list as it was.
    if (grown > UINT32_MAX / sizeof(MonitorItem)) return false;
    std::unique_ptr<MonitorItem[]> fresh(new (std::nothrow) MonitorItem[grown]);
    if (fresh == nullptr) return false;
    // Moving hands the text buffers over, so the old array can be destroyed without freeing them.
    for (uint32_t i = 0; i < count_; ++i) fresh[i] = std::move(items_[i]);
    items_ = std::move(fresh);
    capacity_ = static_cast<uint32_t>(grown);
  }
  ++count_;
  // An id that is not found still gets its place and Add returns true; a later Rebind may resolve
  // it.
  items_[count_ - 1].Init(Table(), variableId, memberIndex, deadband);
  return true;
}

void MonitorItemArray::RemoveAt(uint32_t index) {
  if (index >= count_) return;
  items_[index].Reset();
  // Shifting keeps the order, and the index of each later item drops by one.
  for (uint32_t i = index; i + 1 < count_; ++i) items_[i] = std::move(items_[i + 1]);
  items_[count_ - 1].Reset();
  --count_;
}

void MonitorItemArray::RemoveAll() {
  for (uint32_t i = 0; i < count_; ++i) items_[i].Reset();
  count_ = 0;
}

void MonitorItemArray::Rebind(uint32_t count, const SleepFn& sleep) {
  // A variable at id 1 is taken as the sign that the table is filled. When the tries run out the
  // items are resolved all the same, and those not found stay silent in checks.
  for (uint32_t attempt = 0; attempt < kRebindTries; ++attempt) {
    VariableTableInterface* table = Table();
    if (table != nullptr && table->GetVariable(1) != nullptr) break;
    if (sleep) {
      sleep(kRebindPauseMs);
    } else {
      platform::clock().sleepNs(uint64_t{kRebindPauseMs} * 1000000u);
    }
  }
  VariableTableInterface* table = Table();
  const uint32_t n = std::min(count, count_);
  for (uint32_t i = 0; i < n; ++i) items_[i].Resolve(table);
}

// ---- Re-binding after a load ---------------------------------------------------------------------------

void RebindNotifyLists(std::span<MonitorItemArray* const> lists, const MonitorItemArray::SleepFn& sleep) {
  // Each list waits for the table on its own, so the pauses can add up when it stays empty.
  for (MonitorItemArray* list : lists) {
    if (list != nullptr) list->Rebind(list->Count(), sleep);
  }
}

namespace {

struct RebinderSlot {
  std::mutex mutex;
  std::function<void()> rebinder;
};

// A function-local static is constructed on first use, so a rebinder can be registered even during
// static initialisation.
RebinderSlot& Rebinder() {
  static RebinderSlot slot;
  return slot;
}

}  // namespace

void SetNotifyListRebinder(std::function<void()> rebinder) {
  RebinderSlot& slot = Rebinder();
  std::lock_guard<std::mutex> hold(slot.mutex);
  slot.rebinder = std::move(rebinder);
}

void RebindAllNotifyLists() {
  RebinderSlot& slot = Rebinder();
  // Held during the call, so SetNotifyListRebinder cannot swap the function while it runs. The
  // rebinder itself must not call either of these two functions, since the mutex is not recursive.
  std::lock_guard<std::mutex> hold(slot.mutex);
  if (slot.rebinder) slot.rebinder();
}

}  // namespace control
