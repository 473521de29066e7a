// The Structure variable.
#include "control/variables/structure_variable.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "ipc/wire/pstream.h"

namespace control {

namespace {

// Copied byte by byte, so p needs no particular alignment.
uint32_t LoadU32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void StoreU32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// Frees only the id list; the member variables are known here by id alone and are left untouched.
StructureVariable::~StructureVariable() {
  std::free(ids_);
  ids_ = nullptr;
}

// Lowering the count keeps the storage and the ids above it. Going from 5 to 2 and back to 5
// allocates nothing, and ids 2..4 read as before.
bool StructureVariable::SetMemberCount(int32_t count) {
  if (count < 0 || count > kMaxMembers) return false;
  ValueAccessHook();
  if (count > capacity_) {
    // The storage only grows; the new ids are 0.
    auto* grown = static_cast<uint32_t*>(std::realloc(ids_, static_cast<size_t>(count) * 4));
    // A failed realloc leaves the old block valid, so ids_, capacity_ and count_ still belong
    // together. The hook runs on this exit as on the normal one.
    if (grown == nullptr) {
      ValueAccessHook();
      return false;
    }
    std::memset(grown + capacity_, 0, static_cast<size_t>(count - capacity_) * 4);
    ids_ = grown;
    capacity_ = count;
  }
  count_ = count;
  ValueAccessHook();
  return true;
}

void StructureVariable::SetMemberId(uint32_t k, uint32_t id) {
  if (k < static_cast<uint32_t>(count_)) ids_[k] = id;
}

uint32_t StructureVariable::GetMemberId(uint32_t k) const {
  return k < static_cast<uint32_t>(count_) ? ids_[k] : 0xFFFFFFFFu;
}

// Copies member values and leaves both id lists as they are. With 5 members here and 3 in the
// source, members 0..2 are assigned and the other two keep their values. A structure that lists
// itself is skipped, because assigning it again could recurse without end.
void StructureVariable::AssignFrom(const Variable& source) {
  if (source.GetType() != VarType::kStructure) return;
  const auto& other = static_cast<const StructureVariable&>(source);
  for (int32_t k = 0; k < count_; ++k) {
    // Members that the source does not have, or whose ids the table does not know, are skipped.
    if (k >= other.count_) break;
    Variable* to = LookupVariableById(ids_[k]);
    Variable* from = LookupVariableById(other.ids_[k]);
    if (to != nullptr && from != nullptr && to != this) to->AssignFrom(*from);
  }
}

void StructureVariable::ReadInitialValue(ipstream& stream) {
  uint32_t n = stream.ReadU32();
  if (!stream.good()) return;
  // n is compared unsigned before the cast, so 0xFFFFFFFF is refused as too large and never
  // becomes -1.
  if (n > static_cast<uint32_t>(kMaxMembers) || !SetMemberCount(static_cast<int32_t>(n))) {
    // A count that no structure can have: the record is refused.
    stream.SetState(pstream::kFail);
    return;
  }
  // If the stream ends early, the count stays at n and the ids not read keep what the storage
  // held.
  for (uint32_t k = 0; k < n && stream.good(); ++k) {
    uint32_t id = stream.ReadU32();
    if (stream.good()) SetMemberId(k, id);
  }
}

void StructureVariable::ReadValue(ipstream& stream) {
  uint32_t n = stream.ReadU32();
  if (!stream.good()) return;
  if (n > static_cast<uint32_t>(kMaxMembers) || !SetMemberCount(static_cast<int32_t>(n)))
    stream.SetState(pstream::kFail);
}

void StructureVariable::WriteValue(opstream& stream) const { stream.WriteU32(static_cast<uint32_t>(count_)); }

int StructureVariable::SetScalar(uint32_t word) {
  SetMemberCount(static_cast<int32_t>(word));
  return 0;
}

int StructureVariable::SetValueLocked(const void* value) {
  VariableLockGuard guard;
  SetMemberCount(static_cast<int32_t>(LoadU32(value)));
  return 0;
}

int StructureVariable::GetScalar(void* out) {
  StoreU32(out, static_cast<uint32_t>(count_));
  return 0;
}

int StructureVariable::GetValueLocked(void* out) {
  VariableLockGuard guard;
  StoreU32(out, static_cast<uint32_t>(count_));
  return 0;
}

// The last reported word changes only together with a true result: with 3 stored and a count of 5,
// the first call stores 5 and returns true, the next returns false. The deadband is ignored.
bool StructureVariable::CheckChanged(void* lastReported, const void*) {
  uint32_t v = static_cast<uint32_t>(count_);
  if (v == LoadU32(lastReported)) return false;
  StoreU32(lastReported, v);
  return true;
}

void StructureVariable::GetDescriptor(VariableDescriptor* descriptor) const {
  descriptor->type = VarType::kStructure;
  descriptor->dim1 = 1;
  descriptor->dim2 = 0;
}

int StructureVariable::SetValueFrom(const void* value) {
  SetMemberCount(static_cast<int32_t>(LoadU32(value)));
  return 0;
}

int StructureVariable::GetValueInto(void* out) {
  StoreU32(out, static_cast<uint32_t>(count_));
  return 0;
}

void StructureVariable::WriteText(std::ostream& out) const { out << count_; }

}  // namespace control
