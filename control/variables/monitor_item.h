// Monitor items: the entries of the notify lists that IPC clients register with the command server.
//
// A client names variables (or one element or member of a composite variable) and then asks, again and
// again, which of them changed. Each entry is a `MonitorItem`: it keeps the value last reported to the
// client and a deadband, and decides at each check whether the variable must be reported again. A notify
// list keeps its items in a `MonitorItemArray`, a growing array whose items in use are always at the front.
//
// Ownership: an item that monitors a String owns a text buffer of its own, sized for the String's longest
// text. Items are move-only: moving an item hands its buffer over and leaves the source reset, so that a
// buffer always has exactly one owner and is freed exactly once, by that owner's Reset or destructor.
//
// Threads: one client's lists are used by that client's thread. After a program load the controller
// re-binds every list (RebindAllNotifyLists) from its own thread. Between the load's clearing of the old
// variables and that re-binding an item may point at a destroyed variable, so the command server must
// keep its clients' checks out of that span (its commands hold the variable database's access, which
// the load blocks) and out of the re-binding itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "control/variables/variable.h"

class opstream;

namespace control {

class VariableTableInterface;

// ---- What clients wrote --------------------------------------------------------------------------------
// The command server's record of client writes, per variable id: a 16-bit written flag, and a chain of the
// members that were written, whose first node lives in the table (member index -1 while the chain is
// empty). A value written by a client is reported at the next check even when the change lies within the
// deadband. Safe to use from several client threads at once.
struct WrittenMemberNode {
  WrittenMemberNode* next = nullptr;
  int32_t memberIndex = -1;
};

class WrittenVariables {
 public:
  // Ids 0 .. idCount - 1 are recorded; writes of other ids are ignored.
  explicit WrittenVariables(uint32_t idCount = 0x10000);
  ~WrittenVariables();
  WrittenVariables(const WrittenVariables&) = delete;
  WrittenVariables& operator=(const WrittenVariables&) = delete;

  // A client wrote the whole variable: its flag is set.
  void MarkWritten(uint32_t id);
  // A client wrote one element or member: the flag is set and the member joins the chain (once).
  void MarkMemberWritten(uint32_t id, uint16_t memberIndex);
  bool IsWritten(uint32_t id) const;
  // Members in the chain of the id, in chain order.
  std::vector<int32_t> WrittenMembers(uint32_t id) const;
  // Forgets every write.
  void Clear();

  // The write test of a monitor item's check. When the id's flag is set: with an empty chain the flag is
  // cleared and the answer is true; otherwise a node of the member is unlinked (the flag cleared when the
  // chain is then empty) and the answer is true; without such a node the answer is false. False when the
  // flag is clear.
  bool TakeWrite(uint32_t id, uint16_t memberIndex);

 private:
  void ClearChainLocked(uint32_t id);

  mutable std::mutex mutex_;
  std::vector<uint16_t> flags_;
  std::vector<WrittenMemberNode> first_;
};

// ---- Deadbands -----------------------------------------------------------------------------------------
// The 8 deadband bytes as a client sends them: a DInt item reads the first 32 bits as a signed integer, a
// DReal item the 8 bytes as a double; Bool and String items ignore them.
struct MonitorDeadband {
  uint8_t bytes[8] = {};

  static MonitorDeadband None() { return {}; }
  static MonitorDeadband FromDInt(int32_t band);
  static MonitorDeadband FromDReal(double band);
};

// ---- One item ------------------------------------------------------------------------------------------
class MonitorItem {
 public:
  static constexpr uint16_t kUnusedId = 0xFFFF;

  // Out of use.
  MonitorItem() { Clear(); }
  ~MonitorItem() { Reset(); }
  MonitorItem(const MonitorItem&) = delete;
  MonitorItem& operator=(const MonitorItem&) = delete;
  // Takes every field and the text buffer; the source is left out of use.
  MonitorItem(MonitorItem&& other) noexcept;
  MonitorItem& operator=(MonitorItem&& other) noexcept;

  // Frees the text buffer this item owns, then: out of use, id 0xFFFF, member 0, deadband and last value 0,
  // first report pending.
  void Reset();

  // Puts the item in use for the variable id and member and resolves it in the table (null: the table of
  // FindUserVariable, status_word.h). A member of an SFC step above 0 selects member (index - 1) of the
  // step's time value. An item of a String gets a text buffer for the String's longest text: its maximum
  // length, or the characters a String without maximum keeps.
  void Init(VariableTableInterface* table, uint16_t variableId, uint16_t memberIndex, MonitorDeadband deadband);
  // Looks the variable and member up again (after a program load). An id or member that no longer resolves
  // leaves the item unresolved, never pointing at a variable of an earlier program.
  void Resolve(VariableTableInterface* table);

  // True when the item must be reported now; the last value is then the value to report. The first check
  // after Init reports; a write recorded in `written` (may be null) reports; otherwise the variable's own
  // change test with the deadband decides. Never true for an unresolved item.
  bool CheckChanged(WrittenVariables* written);
  // The reply form of the last value: Bool and DInt one 32-bit word; DReal the word 8 and the 8 bytes;
  // String its maximum length (32-bit) and the text as a stream string; nothing for other types or an
  // unresolved item.
  void WriteValue(opstream& out) const;
  // The reply form of a Bool, DInt or DReal last value (the bytes WriteValue writes) into `out`, which
  // has room for kMaxFixedValueSize bytes; answers the bytes written. 0 for a String, another type or an
  // unresolved item (their form comes from WriteValue).
  static constexpr size_t kMaxFixedValueSize = 12;
  size_t EncodeFixedValue(uint8_t* out) const;
  // CheckChanged(nullptr) and, when the item reports, EncodeFixedValue in one step for an item of a
  // Bool, DInt or DReal: the bytes of the value written to `out` (room for kMaxFixedValueSize), 0 when
  // it does not report. An item of another type answers kNoFixedForm and is left as it was (its check
  // is CheckChanged's).
  static constexpr size_t kNoFixedForm = ~size_t{0};
  size_t CheckChangedFixed(uint8_t* out);

  bool InUse() const { return inUse_ != 0; }
  uint16_t VariableId() const { return variableId_; }
  uint16_t MemberIndex() const { return memberIndex_; }
  const MonitorDeadband& Deadband() const { return deadband_; }
  bool FirstReportPending() const { return firstReportPending_ != 0; }
  bool VariableFound() const { return variableFound_ != 0; }
  bool MemberFound() const { return memberFound_ != 0; }
  Variable* Member() const { return member_; }
  bool OwnsText() const { return ownsText_ != 0; }
  // The last value as a word, a double, or (String items) the text and its buffer's room in characters.
  uint32_t LastWord() const;
  double LastReal() const;
  std::u16string_view LastText() const;
  uint16_t TextCapacity() const { return ownsText_ != 0 ? lastValue_.text.capacity : 0; }

  // Text buffers of all items that exist right now (diagnostics).
  static size_t LiveTextBuffers();

 private:
  // Out of use, owning nothing (the buffer pointer is dropped, not freed).
  void Clear();
  // Every field of `other`, whose buffer this item then owns; `other` is left cleared.
  void TakeFrom(MonitorItem& other);
  // Steps 2-4 of Init and Resolve: the variable and the member.
  void Bind(VariableTableInterface* table);
  // Gives a resolved String member a buffer of the right room, keeping what fits of the last text; frees
  // a buffer that a member of another type does not use. False without memory (the item then stays
  // unresolved).
  bool FitTextBuffer();
  void FreeText();
  TextRecord TextView() const;

  uint32_t ownsText_;
  uint16_t variableId_;
  uint16_t memberIndex_;
  uint32_t inUse_;
  MonitorDeadband deadband_;
  union LastValue {
    uint8_t bytes[8];
    struct {
      uint16_t capacity;  // characters, terminator included
      uint16_t length;
    } text;
  } lastValue_;
  char16_t* text_;  // owned when ownsText_ is 1
  uint32_t firstReportPending_;
  uint32_t variableFound_;
  uint32_t memberFound_;
  Variable* member_;
};

// ---- The array of a notify list ------------------------------------------------------------------------
class MonitorItemArray {
 public:
  static constexpr uint32_t kDefaultGrowthStep = 25;
  // Tries of the variable database's wait in Rebind, and the pause after each miss.
  static constexpr uint32_t kRebindTries = 100;
  static constexpr uint32_t kRebindPauseMs = 100;
  // The pause of Rebind; the default sleeps on platform::clock().
  using SleepFn = std::function<void(uint32_t ms)>;

  // Room for `initialCapacity` items; the array grows by `growthStep` items (at least 1) when full. The
  // items resolve in `table` (null: the table of FindUserVariable).
  explicit MonitorItemArray(uint32_t initialCapacity = 0, uint32_t growthStep = kDefaultGrowthStep,
                            VariableTableInterface* table = nullptr);
  MonitorItemArray(const MonitorItemArray&) = delete;
  MonitorItemArray& operator=(const MonitorItemArray&) = delete;

  // Appends one item and Inits it. False, with the list unchanged, when a larger array cannot be had.
  bool Add(uint16_t variableId, uint16_t memberIndex, MonitorDeadband deadband);
  // Removes the item at index; the items after it move down one place in order. Nothing for an index at
  // or beyond the count. The allocation never shrinks.
  void RemoveAt(uint32_t index);
  // Removes every item.
  void RemoveAll();
  // Waits for the variable database to hold variable 1 (at most kRebindTries tries, sleeping
  // kRebindPauseMs after each miss), then resolves the first `count` items (at most the count) again.
  void Rebind(uint32_t count, const SleepFn& sleep = {});
  void Rebind() { Rebind(count_); }

  uint32_t Capacity() const { return capacity_; }
  uint32_t Count() const { return count_; }
  uint32_t GrowthStep() const { return growthStep_; }
  MonitorItem& operator[](uint32_t i) { return items_[i]; }
  const MonitorItem& operator[](uint32_t i) const { return items_[i]; }
  std::span<MonitorItem> Items() { return {items_.get(), count_}; }

 private:
  VariableTableInterface* Table() const;

  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  std::unique_ptr<MonitorItem[]> items_;
  uint32_t growthStep_;
  VariableTableInterface* table_;
};

// ---- Re-binding after a program load -------------------------------------------------------------------
// Re-binds every list, in list order (null entries are skipped).
void RebindNotifyLists(std::span<MonitorItemArray* const> lists, const MonitorItemArray::SleepFn& sleep = {});

// The command server registers how all its clients' lists are re-bound; the loader calls
// RebindAllNotifyLists at the end of a successful load. Without a rebinder that does nothing. A rebinder
// being replaced or withdrawn waits for a call in progress; the rebinder must not register another.
void SetNotifyListRebinder(std::function<void()> rebinder);
void RebindAllNotifyLists();

}  // namespace control
