// The variables of the control runtime: the abstract `Variable` interface that every variable class
// implements, the type codes, the value cells of Bool, DInt and DReal variables, where variable memory
// comes from, and the value lock that guards every value.
//
// Every variable is one object of one class derived from `Variable`. The virtual operations below are
// declared in their slot order (the order is part of the interface: other modules of the runtime call
// through it); the comment of each names its default. A Bool, DInt or DReal variable is one value cell;
// the same cells are the elements of arrays and the members of Timer, Counter, DateTime, Time and SFC step
// variables, so the non-virtual cell accessors reach any of them with one load or store.
//
// Nothing here throws or reports: status operations answer 0 (done) or -1 (not supported by the class),
// bit, byte and word operations true or false, element look-ups null outside the variable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

class ipstream;
class opstream;

namespace control {

class ForceTable;
class Variable;

// Type codes of variables, as they appear in the run file, in IPC descriptors and in the callback table.
namespace VarType {
inline constexpr uint32_t kBool = 0;
inline constexpr uint32_t kDInt = 1;
inline constexpr uint32_t kDReal = 2;
inline constexpr uint32_t kBoolArray = 3;
inline constexpr uint32_t kDIntArray = 4;
inline constexpr uint32_t kDRealArray = 5;
inline constexpr uint32_t kTimer = 6;
inline constexpr uint32_t kCounter = 7;
// The database's code for an entry that holds no variable; no class answers it.
inline constexpr uint32_t kNone = 17;
inline constexpr uint32_t kDateTime = 20;
inline constexpr uint32_t kTime = 21;
inline constexpr uint32_t kSfcStep = 22;
inline constexpr uint32_t kString = 24;
inline constexpr uint32_t kStructure = 32;

// The types whose values are a fixed set of members (Timer, Counter, DateTime, Time, SFC step).
inline constexpr bool HasMembers(uint32_t type) {
  return type == kTimer || type == kCounter || type == kDateTime || type == kTime || type == kSfcStep;
}
}  // namespace VarType

// The 12-byte variable descriptor of the IPC detail commands. The caller fills size (12) and id;
// `Variable::GetDescriptor` fills the rest.
struct VariableDescriptor {
  uint32_t size;
  uint16_t id;
  uint16_t type;
  uint16_t dim1;
  uint16_t dim2;
};
static_assert(sizeof(VariableDescriptor) == 12);

// The text record through which String values are passed by pointer: the capacity of the caller's
// character buffer (characters, terminator included), the text's length, and the characters.
struct TextRecord {
  uint16_t capacity;
  uint16_t length;
  char16_t* text;
};

// ---- The value lock ----------------------------------------------------------------------------------
// One process-wide recursive lock over all variable values, the variable table and the force table. The
// scan holds it for a whole scan; other threads take it around their accesses. Defined with the variable
// memory (variable_memory.cpp), so that every variable class can use it without the database.
// Taking it again on the thread that holds it costs a thread-local count, not a lock operation.
namespace value_lock {
// How often the calling thread holds the value lock: only that thread reads or writes its count.
extern constinit thread_local uint32_t t_depth;
// The outermost take and give: the mutex, and the count between 0 and 1.
void TakeOutermost();
void GiveOutermost();
// The calling thread's count of holds (0: it does not hold the lock).
inline uint32_t Depth() { return t_depth; }
// After a fault that abandoned the frames of a call, with the holds that the services inside it took:
// back to the `depth` holds the thread had before the call (at 0 the mutex is given back).
void ReturnTo(uint32_t depth);
}  // namespace value_lock

inline void LockVariables() {
  if (value_lock::t_depth != 0) {
    ++value_lock::t_depth;
  } else {
    value_lock::TakeOutermost();
  }
}
inline void UnlockVariables() {
  if (value_lock::t_depth > 1) {
    --value_lock::t_depth;
  } else {
    value_lock::GiveOutermost();
  }
}
// True when the calling thread holds the value lock.
inline bool HoldsVariables() { return value_lock::t_depth != 0; }

class VariableLockGuard {
 public:
  VariableLockGuard() { LockVariables(); }
  ~VariableLockGuard() { UnlockVariables(); }
  VariableLockGuard(const VariableLockGuard&) = delete;
  VariableLockGuard& operator=(const VariableLockGuard&) = delete;
};

// Called before and after every raw access to a cell: the one place where a finer lock would go.
inline void ValueAccessHook() {}

// ---- Variable memory ---------------------------------------------------------------------------------
// Pool 0 and pool 1 allocate from the heaps registered for them with SetVariablePoolHeap (heap_registry.h;
// the runtime registers one heap for both); any other pool, or a pool without a registered heap, uses
// the process heap. Null when there is no room. Release returns a block to whichever pool heap owns it,
// else to the process heap.
void* AllocVariableMemory(size_t size, int32_t pool);
// The same, for the element blocks of arrays and the buffers of Strings.
void* AllocElementMemory(size_t size, int32_t pool);
void ReleaseVariableMemory(void* block);
// Usable bytes of a block taken from a pool heap; -1 for a block of the process heap.
int32_t VariableMemoryUsableSize(const void* block);

// ---- Structure members --------------------------------------------------------------------------------
// Structures keep their members as variable ids; whole-structure copies look them up in the variable
// table that registered itself here (the database does so when it is created). Null without a table or
// for an unknown id.
using VariableLookupFn = Variable* (*)(void* table, uint32_t id);
void SetVariableLookup(VariableLookupFn lookup, void* table);
Variable* LookupVariableById(uint32_t id);

// ---- Raw value bytes in streams ------------------------------------------------------------------------
// Four or eight bytes of a value, unchanged, through the stream's byte operations.
void ReadRaw32(ipstream& stream, void* value);
void ReadRaw64(ipstream& stream, void* value);
void WriteRaw32(opstream& stream, const void* value);
void WriteRaw64(opstream& stream, const void* value);

// ---- The interface -----------------------------------------------------------------------------------
class Variable {
 public:
  Variable() = default;
  Variable(const Variable& other) : defined_(other.defined_), cellType_(other.cellType_) {}
  Variable& operator=(const Variable&) = delete;

  // Objects live in variable memory: `new (pool) DIntVariable()`; delete returns the block to its heap.
  // A failed allocation gives null (no object is constructed).
  static void* operator new(size_t size, int32_t pool) noexcept { return AllocVariableMemory(size, pool); }
  static void operator delete(void* block, int32_t) noexcept { ReleaseVariableMemory(block); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
  static void operator delete(void* block) noexcept { ReleaseVariableMemory(block); }

  // 0: destroys the object; deleting it returns its memory to the heap that owns it.
  virtual ~Variable() = default;
  // 1: copies the value of a variable of the same type code; any other source copies nothing.
  virtual void AssignFrom(const Variable& source) = 0;
  // 2: the type code (VarType).
  virtual uint32_t GetType() const = 0;
  // 3..5: false.
  virtual bool IsNumeric() const { return false; }
  virtual bool IsComposite() const { return false; }
  virtual bool IsArray() const { return false; }
  // 6: the element or member of that index, null outside the variable; a simple variable is its own
  // element 0.
  virtual Variable* GetElement(uint32_t index) { return index == 0 ? this : nullptr; }
  // 7: 1.
  virtual uint32_t GetElementCount() const { return 1; }
  // 8: bytes of the value in a value stream.
  virtual uint32_t GetDataSize() const = 0;
  // 9: the value of a variable record: ReadValue.
  virtual void ReadInitialValue(ipstream& stream) { ReadValue(stream); }
  // 10, 11: force data of a variable record; none but for Bools.
  virtual void ReadForceData(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) {}
  virtual void ReadForceDataKeep(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) {}
  // 12, 13: the value stream form.
  virtual void ReadValue(ipstream& stream) = 0;
  virtual void WriteValue(opstream& stream) const = 0;
  // 14: store from a 32-bit argument; -1.
  virtual int SetScalar(uint32_t word) { return -1; }
  // 15: store the value at `value` under the value lock; -1.
  virtual int SetValueLocked(const void* value) { return -1; }
  // 16: the value as a 32-bit (Bool: 16-bit) scalar; -1.
  virtual int GetScalar(void* out) { return -1; }
  // 17: the value in its full width under the value lock; -1.
  virtual int GetValueLocked(void* out) { return -1; }
  // 18: notify-list change check against the last reported value (a 32-bit word, a double, or a
  // TextRecord) and a deadband (32-bit integer for DInt, double for DReal, 0 for none). Default: the
  // current value is copied into the record and the answer is true.
  virtual bool CheckChanged(void* lastReported, const void* deadband) {
    GetValueLocked(lastReported);
    return true;
  }
  // 19: false.
  virtual bool Is2D() const { return false; }
  // 20: type, GetElementCount, 0.
  virtual void GetDescriptor(VariableDescriptor* descriptor) const;
  // 21: back to the reset value.
  virtual void ResetValue() = 0;
  // 22, 23: the value in its full width, without lock; -1.
  virtual int SetValueFrom(const void* value) { return -1; }
  virtual int GetValueInto(void* out) { return -1; }
  // 24: false.
  virtual bool IsForced() const { return false; }
  // 25..30: bit, byte and word access; false.
  virtual bool ReadBit(uint32_t bit, uint32_t* out) { return false; }
  virtual bool WriteBit(uint32_t on, uint32_t bit) { return false; }
  virtual bool ReadByte(uint32_t n, uint32_t* out) { return false; }
  virtual bool WriteByte(uint32_t value, uint32_t n) { return false; }
  virtual bool ReadWord(uint32_t n, uint32_t* out) { return false; }
  virtual bool WriteWord(uint32_t value, uint32_t n) { return false; }
  // 31: consume a stored value and keep the current one.
  virtual void SkipValue(ipstream& stream) = 0;
  // 32, 33: GetElement(index), then its SetValueFrom / GetValueInto; nothing for a missing element.
  // Always 0.
  virtual int SetElementValue(uint32_t index, const void* value);
  virtual int GetElementValue(uint32_t index, void* out);
  // 34, 35: skip the force data of a record; nothing.
  virtual void SkipForceDataInitial(ipstream& stream) {}
  virtual void SkipForceData(ipstream& stream) {}
  // 36, 37: the retentive image. `offset` is the running byte offset, `wordOffset` the offset of the
  // current Bool word and `mask` the current Bool mask (see BoolVariable).
  virtual void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask,
                                uint32_t id, uint32_t index, ForceTable* table) = 0;
  virtual void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const = 0;
  // 38: force data of a record, keeping a force in effect; nothing.
  virtual void ReadForceDataRetentive(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) {}
  // 39, 40: the defined mark (low 8 bits).
  virtual void SetDefined(uint32_t mark) { defined_ = static_cast<uint8_t>(mark); }
  virtual uint8_t IsDefined() const { return defined_; }
  // 41: false.
  virtual bool IsStructure() const { return false; }
  // 42: SkipValue.
  virtual void DiscardValue(ipstream& stream) { SkipValue(stream); }

  // Not virtual: the type code of a Bool, DInt or DReal variable (a plain value cell) or of an array of
  // them, VarType::kNone for every other class. The runtime's variable services reach these, the values
  // plug-ins use most, from this byte and the cell accessors without a virtual call; so a class derived
  // from them that changes how a value or an element is read or stored gives kNone here.
  uint32_t CellType() const { return cellType_; }

 protected:
  explicit Variable(uint8_t cellType) : cellType_(cellType) {}

  uint8_t defined_ = 0;
  uint8_t cellType_ = VarType::kNone;
};

// Classes that differ from Variable only in one answer.
class NumericVariable : public Variable {
 public:
  using Variable::Variable;
  bool IsNumeric() const override { return true; }
};

class CompositeVariable : public Variable {
 public:
  using Variable::Variable;
  bool IsComposite() const override { return true; }
};

// ---- Bool ----------------------------------------------------------------------------------------------
// Value: the stored 32-bit word (0 false, any other word true, never turned into 0 or 1). Forced flag: 1
// while forced; ordinary stores then have no effect.
//
// Retentive image: sixteen Bools share one 32-bit word, two bits each (value bit = mask, forced bit =
// mask * 2, mask 1, 4, ... 0x40000000). A new word is taken when the mask is 0 or above 0x40000000, or
// when the current word is not the last 4 bytes taken.
class BoolVariable : public Variable {
 public:
  BoolVariable() : Variable(VarType::kBool) {}
  BoolVariable(uint32_t value, uint32_t forced) : Variable(VarType::kBool), value_(value), forced_(forced) {}
  BoolVariable(const BoolVariable& other) : Variable(other), value_(other.value_), forced_(other.forced_) {}

  // Cell accessors (no lock; the callers hold the value lock where other threads may touch the cell).
  uint32_t GetValue() const {
    ValueAccessHook();
    uint32_t v = value_;
    ValueAccessHook();
    return v;
  }
  void SetValue(uint32_t value) {
    ValueAccessHook();
    if (forced_ != 1) value_ = value;
    ValueAccessHook();
  }
  void CopyFrom(const BoolVariable& source) { SetValue(source.GetValue()); }
  // Stores the value and pins it (a force being applied).
  void SetForced(uint32_t value) {
    ValueAccessHook();
    value_ = value;
    forced_ = 1;
    ValueAccessHook();
  }
  // Ends the pin; the value stays.
  void ClearForce() {
    ValueAccessHook();
    forced_ = 0;
    ValueAccessHook();
  }
  uint32_t GetForcedFlag() const { return forced_; }
  uint32_t GetRaw() const { return value_; }

  void AssignFrom(const Variable& source) override;
  uint32_t GetType() const override { return VarType::kBool; }
  uint32_t GetDataSize() const override { return 4; }
  void ReadInitialValue(ipstream& stream) override;
  void ReadForceData(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) override;
  void ReadForceDataKeep(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) override;
  void ReadValue(ipstream& stream) override;
  void WriteValue(opstream& stream) const override;
  int SetScalar(uint32_t word) override;
  int SetValueLocked(const void* value) override;
  int GetScalar(void* out) override;
  int GetValueLocked(void* out) override;
  bool CheckChanged(void* lastReported, const void* deadband) override;
  void ResetValue() override { SetValue(0); }
  int SetValueFrom(const void* value) override;
  int GetValueInto(void* out) override;
  bool IsForced() const override { return forced_ != 0; }
  void SkipValue(ipstream& stream) override;
  void SkipForceDataInitial(ipstream& stream) override;
  void SkipForceData(ipstream& stream) override;
  void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask, uint32_t id,
                        uint32_t index, ForceTable* table) override;
  void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const override;
  void ReadForceDataRetentive(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) override;

  // The Bool-word step of the retentive walk: takes a new word when needed and answers the word offset
  // and mask this Bool uses; the caller's mask then moves on by 4.
  static void NextBoolSlot(uint32_t* offset, uint32_t* wordOffset, uint32_t* mask);

 private:
  uint32_t value_ = 0;
  uint32_t forced_ = 0;
};

// ---- DInt ----------------------------------------------------------------------------------------------
// Value: signed 32-bit. Changed flag: set to 1 by construction, by every store of a different value and by
// every bit, byte or word write; nothing here clears it.
class DIntVariable : public NumericVariable {
 public:
  DIntVariable() : NumericVariable(VarType::kDInt) {}
  DIntVariable(const DIntVariable& other)
      : NumericVariable(other), value_(other.value_), changed_(other.changed_) {}

  // The value word of a Bool or DInt cell (and the element count of an array header, which sits in the
  // same place), read without the access hook.
  static int32_t GetRaw(const Variable* cell);

  int32_t GetValue() const {
    ValueAccessHook();
    int32_t v = value_;
    ValueAccessHook();
    return v;
  }
  void SetValue(int32_t value) {
    ValueAccessHook();
    if (value != value_) changed_ = 1;
    value_ = value;
    ValueAccessHook();
  }
  void CopyFrom(const DIntVariable& source) { SetValue(source.GetValue()); }
  // Adds with 32-bit wrap; marks changed when the delta is not 0.
  DIntVariable* Add(int32_t delta) {
    ValueAccessHook();
    value_ = static_cast<int32_t>(static_cast<uint32_t>(value_) + static_cast<uint32_t>(delta));
    if (delta != 0) changed_ = 1;
    ValueAccessHook();
    return this;
  }
  // Bit n (0..31): *out = the bit's weight. False above 31, *out untouched.
  bool GetBit(uint32_t bit, uint32_t* out) const;
  bool SetBit(uint32_t on, uint32_t bit);
  // Byte n (0..3).
  bool GetByte(uint32_t n, uint32_t* out) const;
  bool SetByte(uint32_t value, uint32_t n);
  // Half 0 (bits 0-15) or 1 (bits 16-31).
  bool GetWord(uint32_t half, uint32_t* out) const;
  bool SetWord(uint32_t value, uint32_t half);

  uint32_t GetChangedFlag() const { return changed_; }
  void SetChangedFlag(uint32_t flag) { changed_ = flag; }

  void AssignFrom(const Variable& source) override;
  uint32_t GetType() const override { return VarType::kDInt; }
  uint32_t GetDataSize() const override { return 4; }
  void ReadValue(ipstream& stream) override;
  void WriteValue(opstream& stream) const override;
  int SetScalar(uint32_t word) override;
  int SetValueLocked(const void* value) override;
  int GetScalar(void* out) override;
  int GetValueLocked(void* out) override;
  bool CheckChanged(void* lastReported, const void* deadband) override;
  void ResetValue() override { SetValue(0); }
  int SetValueFrom(const void* value) override;
  int GetValueInto(void* out) override;
  bool ReadBit(uint32_t bit, uint32_t* out) override;
  bool WriteBit(uint32_t on, uint32_t bit) override;
  bool ReadByte(uint32_t n, uint32_t* out) override;
  bool WriteByte(uint32_t value, uint32_t n) override;
  bool ReadWord(uint32_t n, uint32_t* out) override;
  bool WriteWord(uint32_t value, uint32_t n) override;
  void SkipValue(ipstream& stream) override;
  void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask, uint32_t id,
                        uint32_t index, ForceTable* table) override;
  void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const override;

 private:
  int32_t value_ = 0;
  uint32_t changed_ = 1;
};

// ---- DReal ---------------------------------------------------------------------------------------------
// Value: 64-bit IEEE double. Changed flag as for DInt; a NaN never equals anything, so storing a NaN
// always counts as a change.
class DRealVariable : public NumericVariable {
 public:
  DRealVariable() : NumericVariable(VarType::kDReal) {}
  DRealVariable(const DRealVariable& other)
      : NumericVariable(other), value_(other.value_), changed_(other.changed_) {}

  double GetValue() const {
    ValueAccessHook();
    double v = value_;
    ValueAccessHook();
    return v;
  }
  // Answers whether the value differed.
  bool SetValue(double value) {
    ValueAccessHook();
    bool differs = value != value_;
    if (differs) changed_ = 1;
    value_ = value;
    ValueAccessHook();
    return differs;
  }
  // The 8 bytes of the value.
  void GetRaw(void* buffer) const;
  void CopyFrom(const DRealVariable& source) { SetValue(source.GetValue()); }

  uint32_t GetChangedFlag() const { return changed_; }
  void SetChangedFlag(uint32_t flag) { changed_ = flag; }

  void AssignFrom(const Variable& source) override;
  uint32_t GetType() const override { return VarType::kDReal; }
  uint32_t GetDataSize() const override { return 8; }
  void ReadValue(ipstream& stream) override;
  void WriteValue(opstream& stream) const override;
  int SetScalar(uint32_t word) override;
  int SetValueLocked(const void* value) override;
  int GetScalar(void* out) override;
  int GetValueLocked(void* out) override;
  bool CheckChanged(void* lastReported, const void* deadband) override;
  void ResetValue() override { SetValue(0.0); }
  int SetValueFrom(const void* value) override;
  int GetValueInto(void* out) override;
  void SkipValue(ipstream& stream) override;
  void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask, uint32_t id,
                        uint32_t index, ForceTable* table) override;
  void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const override;

 private:
  double value_ = 0.0;
  uint32_t changed_ = 1;
};

// ---- Thin wrappers for other modules -------------------------------------------------------------------
// A Bool store (no effect while forced).
void SetBoolValue(Variable* variable, uint32_t value);
// The value word of a Bool or DInt cell.
int32_t GetDIntValue(const Variable* variable);
// A DInt store (marks changed when the value differs).
void SetDIntValue(DIntVariable* variable, int32_t value);
// The double of a DReal; a DReal store that answers nonzero when the value differed (a NaN always does).
double GetDRealValue(const DRealVariable* variable);
int32_t SetDRealValue(DRealVariable* variable, double value);

}  // namespace control
