// Bool, DInt and DReal variables: value cells with the full variable interface.
#include <cmath>
#include <cstring>

#include "control/variables/force_table.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"

namespace control {

namespace {

// The value word of a Bool or DInt cell (and an array's element count) follows the vtable pointer and
// the defined mark.
constexpr size_t kCellWordOffset = sizeof(void*) + 4;

// Copies bytes instead of casting the pointer, so the address need not be aligned; the byte order
// is the machine's.
uint32_t LoadU32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void StoreU32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Without a table the entry is dropped.
void AddForce(ForceTable* table, uint32_t id, uint32_t index, BoolVariable* cell, uint32_t value) {
  if (table != nullptr)
    table->Add(static_cast<uint16_t>(id), static_cast<uint16_t>(index), cell, value);
}

}  // namespace

// ---- Bool ----------------------------------------------------------------------------------------------

void BoolVariable::AssignFrom(const Variable& source) {
  // The type test makes the cast valid; a source of another type is ignored and the value stays.
  if (source.GetType() == VarType::kBool) SetValue(static_cast<const BoolVariable&>(source).GetValue());
}

void BoolVariable::ReadInitialValue(ipstream& stream) {
  // Runs before the read, so the force is gone even when the stream then fails and the old value
  // stays.
  ClearForce();
  ReadValue(stream);
}

void BoolVariable::ReadForceData(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) {
  // 0xFFFF means "not forced"; any lower word is the forced value. So 0 enters a force to 0, while
  // 0xFFFF only clears. After a failed read the present force is left alone.
  uint16_t f = stream.ReadU16();
  if (!stream.good()) return;
  ClearForce();
  if (f < 0xFFFF) AddForce(table, id, index, this, f);
}

void BoolVariable::ReadForceDataKeep(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) {
  // The word is read only to move the stream on. A force already on the cell wins over the
  // stream's and is entered in the table again with the cell's value.
  stream.ReadU16();
  if (forced_ == 1) AddForce(table, id, index, this, GetValue());
}

void BoolVariable::ReadForceDataRetentive(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) {
  // Discards the word as ReadForceDataKeep does, but a cell that is not forced also goes through
  // ClearForce.
  stream.ReadU16();
  if (forced_ == 1)
    AddForce(table, id, index, this, GetValue());
  else
    ClearForce();
}

void BoolVariable::ReadValue(ipstream& stream) {
  uint32_t w = stream.ReadU32();
  // The state is tested after the read, so a stream that ends early leaves the cell's value as it
  // was.
  if (stream.good()) SetValue(w);
}

void BoolVariable::WriteValue(opstream& stream) const { stream.WriteU32(GetValue()); }

int BoolVariable::SetScalar(uint32_t word) {
  // Only the low 16 bits count: 0x10000 sets 0.
  SetValue(word & 0xFFFF);
  return 0;
}

int BoolVariable::SetValueLocked(const void* value) {
  // Taken here for callers that do not hold the value lock; SetValueFrom does the same without it.
  VariableLockGuard guard;
  SetValue(LoadU32(value));
  return 0;
}

int BoolVariable::GetScalar(void* out) {
  // Writes two bytes, whereas GetValueLocked and GetValueInto write four, so the rest of a wider
  // buffer keeps its contents.
  uint16_t w = static_cast<uint16_t>(GetValue());
  std::memcpy(out, &w, 2);
  return 0;
}

int BoolVariable::GetValueLocked(void* out) {
  VariableLockGuard guard;
  StoreU32(out, GetValue());
  return 0;
}

// A Bool has no deadband, so the second argument is ignored. The reported copy is updated together
// with the true result, so one change is reported once.
bool BoolVariable::CheckChanged(void* lastReported, const void*) {
  uint32_t v = value_;
  if (v == LoadU32(lastReported)) return false;
  StoreU32(lastReported, v);
  return true;
}

int BoolVariable::SetValueFrom(const void* value) {
  SetValue(LoadU32(value));
  return 0;
}

int BoolVariable::GetValueInto(void* out) {
  StoreU32(out, GetValue());
  return 0;
}

// The skips must consume the same widths as the reads, four bytes for a value and two for a force,
// or the following data would be misread.
void BoolVariable::SkipValue(ipstream& stream) { stream.ReadU32(); }
void BoolVariable::SkipForceDataInitial(ipstream& stream) { stream.ReadU16(); }
void BoolVariable::SkipForceData(ipstream& stream) { stream.ReadU16(); }

// Finds the two bits of the next Bool: the mask is its value bit and twice the mask its forced
// bit, so a word holds 16 Bools. A new word is opened when the mask has been shifted out to 0 or
// when another variable has moved the offset. Example: a Bool word at 8 leaves the offset at 12; a
// DInt moves it to 16; 8 + 4 is not 16, so the next Bool starts a word at 16.
void BoolVariable::NextBoolSlot(uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) {
  if (*mask == 0 || *mask > 0x40000000u || *wordOffset + 4 != *offset) {
    *mask = 1;
    *wordOffset = *offset;
    *offset += 4;
  }
}

void BoolVariable::SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const {
  NextBoolSlot(offset, wordOffset, mask);
  uint8_t* at = image + *wordOffset;
  // The word is read first because other Bools share it; only this cell's two bits change. For the
  // third Bool of a word they are 16 and 32.
  uint32_t word = LoadU32(at);
  uint32_t valueBit = *mask;
  uint32_t forcedBit = *mask * 2;
  word = GetValue() != 0 ? (word | valueBit) : (word & ~valueBit);
  word = IsForced() ? (word | forcedBit) : (word & ~forcedBit);
  StoreU32(at, word);
  *mask *= 4;
}

void BoolVariable::RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask,
                                    uint32_t id, uint32_t index, ForceTable* table) {
  // Places follow from the variables before this one, so restoring must visit them in the order of
  // saving. A word of 6 gives a first Bool forced to 0 (bit 2 set, bit 1 clear) and a second with
  // value 1, not forced (bit 4 set, bit 8 clear).
  NextBoolSlot(offset, wordOffset, mask);
  uint32_t word = LoadU32(image + *wordOffset);
  uint32_t v = (word & *mask) != 0 ? 1 : 0;
  if ((word & (*mask * 2)) != 0) {
    SetForced(v);
    AddForce(table, id, index, this, v);
  } else {
    SetValue(v);
  }
  *mask *= 4;
}

// ---- DInt ----------------------------------------------------------------------------------------------

int32_t DIntVariable::GetRaw(const Variable* cell) {
  // Reads the word by its place in the cell, sizeof(void*) + 4, or 12 with 8-byte pointers. The
  // cell's type is not checked, so the caller must know that a value word lies there.
  return static_cast<int32_t>(LoadU32(reinterpret_cast<const unsigned char*>(cell) + kCellWordOffset));
}

// The bit is returned in place, not shifted down: bit 5 gives 32 or 0. Above 31 the shift would be
// undefined, so the call fails and leaves *out alone.
bool DIntVariable::GetBit(uint32_t bit, uint32_t* out) const {
  if (bit > 31) return false;
  *out = static_cast<uint32_t>(GetValue()) & (1u << bit);
  return true;
}

// Works on value_ directly between two hook calls instead of through SetValue. The changed flag is
// set even when the bit already had the wanted state.
bool DIntVariable::SetBit(uint32_t on, uint32_t bit) {
  if (bit > 31) return false;
  ValueAccessHook();
  uint32_t v = static_cast<uint32_t>(value_);
  v = on != 0 ? (v | (1u << bit)) : (v & ~(1u << bit));
  value_ = static_cast<int32_t>(v);
  changed_ = 1;
  ValueAccessHook();
  return true;
}

// Byte 0 is the lowest: of 0x11223344, byte 1 is 0x33.
bool DIntVariable::GetByte(uint32_t n, uint32_t* out) const {
  if (n > 3) return false;
  *out = (static_cast<uint32_t>(GetValue()) >> (8 * n)) & 0xFF;
  return true;
}

bool DIntVariable::SetByte(uint32_t value, uint32_t n) {
  if (n > 3) return false;
  ValueAccessHook();
  uint32_t shift = 8 * n;
  uint32_t v = static_cast<uint32_t>(value_);
  // The old byte is cleared before the new one is put in, and higher bits of the argument are cut
  // off: 0xAB as byte 1 turns 0x11223344 into 0x1122AB44.
  v = (v & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
  value_ = static_cast<int32_t>(v);
  changed_ = 1;
  ValueAccessHook();
  return true;
}

// Half 0 is the low word: of 0x11223344, half 1 is 0x1122.
bool DIntVariable::GetWord(uint32_t half, uint32_t* out) const {
  if (half > 1) return false;
  *out = (static_cast<uint32_t>(GetValue()) >> (16 * half)) & 0xFFFF;
  return true;
}

bool DIntVariable::SetWord(uint32_t value, uint32_t half) {
  if (half > 1) return false;
  ValueAccessHook();
  uint32_t shift = 16 * half;
  uint32_t v = static_cast<uint32_t>(value_);
  // The other half is kept: 0x5566 as half 1 turns 0x11223344 into 0x55663344.
  v = (v & ~(0xFFFFu << shift)) | ((value & 0xFFFF) << shift);
  value_ = static_cast<int32_t>(v);
  changed_ = 1;
  ValueAccessHook();
  return true;
}

void DIntVariable::AssignFrom(const Variable& source) {
  if (source.GetType() == VarType::kDInt) SetValue(static_cast<const DIntVariable&>(source).GetValue());
}

void DIntVariable::ReadValue(ipstream& stream) {
  int32_t v = 0;
  ReadRaw32(stream, &v);
  if (stream.good()) SetValue(v);
}

void DIntVariable::WriteValue(opstream& stream) const {
  int32_t v = GetValue();
  WriteRaw32(stream, &v);
}

int DIntVariable::SetScalar(uint32_t word) {
  // The bits are taken as a signed number, so 0xFFFFFFFF becomes -1.
  SetValue(static_cast<int32_t>(word));
  return 0;
}

int DIntVariable::SetValueLocked(const void* value) {
  VariableLockGuard guard;
  SetValue(static_cast<int32_t>(LoadU32(value)));
  return 0;
}

int DIntVariable::GetScalar(void* out) {
  StoreU32(out, static_cast<uint32_t>(GetValue()));
  return 0;
}

int DIntVariable::GetValueLocked(void* out) {
  VariableLockGuard guard;
  StoreU32(out, static_cast<uint32_t>(GetValue()));
  return 0;
}

// Compares with the last reported value, not the last seen one, so slow drift adds up until it is
// reported. With 100 reported and a band of 5, 104 gives false and leaves 100 in place; 105 is
// reported and stored. A band of 0 reports any difference.
bool DIntVariable::CheckChanged(void* lastReported, const void* deadband) {
  int32_t v = GetRaw(this);
  int32_t last = static_cast<int32_t>(LoadU32(lastReported));
  if (v == last) return false;
  int32_t band = static_cast<int32_t>(LoadU32(deadband));
  if (band != 0) {
    // The distance in 64 bits: a jump across the 32-bit range is a large change, not a small one.
    int64_t distance = static_cast<int64_t>(v) - static_cast<int64_t>(last);
    if (distance < 0) distance = -distance;
    if (distance < band) return false;
  }
  StoreU32(lastReported, static_cast<uint32_t>(v));
  return true;
}

int DIntVariable::SetValueFrom(const void* value) {
  SetValue(static_cast<int32_t>(LoadU32(value)));
  return 0;
}

int DIntVariable::GetValueInto(void* out) {
  StoreU32(out, static_cast<uint32_t>(GetValue()));
  return 0;
}

// This and the five methods after it add only the value lock; false still means an index out of
// range.
bool DIntVariable::ReadBit(uint32_t bit, uint32_t* out) {
  VariableLockGuard guard;
  return GetBit(bit, out);
}

bool DIntVariable::WriteBit(uint32_t on, uint32_t bit) {
  VariableLockGuard guard;
  return SetBit(on, bit);
}

bool DIntVariable::ReadByte(uint32_t n, uint32_t* out) {
  VariableLockGuard guard;
  return GetByte(n, out);
}

bool DIntVariable::WriteByte(uint32_t value, uint32_t n) {
  VariableLockGuard guard;
  return SetByte(value, n);
}

bool DIntVariable::ReadWord(uint32_t n, uint32_t* out) {
  VariableLockGuard guard;
  return GetWord(n, out);
}

bool DIntVariable::WriteWord(uint32_t value, uint32_t n) {
  VariableLockGuard guard;
  return SetWord(value, n);
}

void DIntVariable::SkipValue(ipstream& stream) {
  int32_t v;
  ReadRaw32(stream, &v);
}

void DIntVariable::RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t*, uint32_t*, uint32_t, uint32_t,
                                    ForceTable*) {
  // Force arguments are ignored, as the image holds no force for a DInt. Advancing the offset also
  // makes a following Bool open a new word.
  SetValue(static_cast<int32_t>(LoadU32(image + *offset)));
  *offset += 4;
}

void DIntVariable::SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t*, uint32_t*) const {
  StoreU32(image + *offset, static_cast<uint32_t>(GetValue()));
  *offset += 4;
}

// ---- DReal ---------------------------------------------------------------------------------------------

void DRealVariable::GetRaw(void* buffer) const {
  ValueAccessHook();
  std::memcpy(buffer, &value_, 8);
  ValueAccessHook();
}

void DRealVariable::AssignFrom(const Variable& source) {
  if (source.GetType() == VarType::kDReal) SetValue(static_cast<const DRealVariable&>(source).GetValue());
}

void DRealVariable::ReadValue(ipstream& stream) {
  double v = 0.0;
  ReadRaw64(stream, &v);
  if (stream.good()) SetValue(v);
}

void DRealVariable::WriteValue(opstream& stream) const {
  double v = GetValue();
  WriteRaw64(stream, &v);
}

int DRealVariable::SetScalar(uint32_t word) {
  // The scalar form carries the bits of a float, not an integer: 0x3F800000 sets 1.0.
  float f;
  std::memcpy(&f, &word, 4);
  SetValue(static_cast<double>(f));
  return 0;
}

int DRealVariable::SetValueLocked(const void* value) {
  VariableLockGuard guard;
  double v;
  std::memcpy(&v, value, 8);
  SetValue(v);
  return 0;
}

int DRealVariable::GetScalar(void* out) {
  // Narrows to float, so a value such as 0.1 loses digits on this path; GetValueLocked and
  // GetValueInto copy all eight bytes.
  float f = static_cast<float>(GetValue());
  std::memcpy(out, &f, 4);
  return 0;
}

int DRealVariable::GetValueLocked(void* out) {
  VariableLockGuard guard;
  double v = GetValue();
  std::memcpy(out, &v, 8);
  return 0;
}

bool DRealVariable::CheckChanged(void* lastReported, const void* deadband) {
  double v = value_;
  double last;
  std::memcpy(&last, lastReported, 8);
  if (v == last) return false;
  double band;
  std::memcpy(&band, deadband, 8);
  // Written as a negated >= so that a NaN distance counts as inside a nonzero band. A difference
  // equal to the band is reported, and a suppressed one leaves the reported copy unchanged.
  if (band != 0.0 && !(std::fabs(v - last) >= band)) return false;
  std::memcpy(lastReported, &v, 8);
  return true;
}

int DRealVariable::SetValueFrom(const void* value) {
  double v;
  std::memcpy(&v, value, 8);
  SetValue(v);
  return 0;
}

int DRealVariable::GetValueInto(void* out) {
  double v = GetValue();
  std::memcpy(out, &v, 8);
  return 0;
}

void DRealVariable::SkipValue(ipstream& stream) {
  double v;
  ReadRaw64(stream, &v);
}

void DRealVariable::RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t*, uint32_t*, uint32_t, uint32_t,
                                     ForceTable*) {
  double v;
  // Copied bytewise because the offset need not be a multiple of 8: after one DInt at 0 the value
  // starts at 4.
  std::memcpy(&v, image + *offset, 8);
  SetValue(v);
  *offset += 8;
}

void DRealVariable::SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t*, uint32_t*) const {
  double v = GetValue();
  std::memcpy(image + *offset, &v, 8);
  *offset += 8;
}

// ---- Wrappers ------------------------------------------------------------------------------------------

void SetBoolValue(Variable* variable, uint32_t value) { static_cast<BoolVariable*>(variable)->SetValue(value); }

int32_t GetDIntValue(const Variable* variable) {
  ValueAccessHook();
  // Also serves Bool cells, since GetRaw looks only at the word's place.
  int32_t v = DIntVariable::GetRaw(variable);
  ValueAccessHook();
  return v;
}

void SetDIntValue(DIntVariable* variable, int32_t value) { variable->SetValue(value); }

double GetDRealValue(const DRealVariable* variable) { return variable->GetValue(); }

// Passes on SetValue's own result as 1 or 0.
int32_t SetDRealValue(DRealVariable* variable, double value) { return variable->SetValue(value) ? 1 : 0; }

}  // namespace control
