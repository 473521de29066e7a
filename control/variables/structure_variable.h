// The Structure variable (type 32): a user-defined structure whose members are ordinary variables of the
// database with ids of their own. The structure keeps only the ordered list of its members' ids;
// whole-structure copies go member by member through the variable table, and every other operation
// treats the member count as the structure's value.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "control/variables/variable.h"

namespace control {

class StructureVariable : public Variable {
 public:
  // The largest member count accepted: members are variables, and a table holds fewer than 0xFF01.
  static constexpr int32_t kMaxMembers = 0xFF00;

  StructureVariable() = default;
  ~StructureVariable() override;

  // Grows the id storage when needed (new ids are 0) and sets the count; a count outside
  // 0..kMaxMembers, or storage that cannot be had, leaves the count as it was (false).
  bool SetMemberCount(int32_t count);
  // Stores nothing for k at or above the member count.
  void SetMemberId(uint32_t k, uint32_t id);
  // 0xFFFFFFFF for k at or above the member count.
  uint32_t GetMemberId(uint32_t k) const;
  int32_t MemberCount() const { return count_; }

  void AssignFrom(const Variable& source) override;
  uint32_t GetType() const override { return VarType::kStructure; }
  uint32_t GetDataSize() const override { return 4; }
  // A variable record: the count and that many member ids.
  void ReadInitialValue(ipstream& stream) override;
  // A value stream: the count alone.
  void ReadValue(ipstream& stream) override;
  void WriteValue(opstream& stream) const override;
  int SetScalar(uint32_t word) override;
  int SetValueLocked(const void* value) override;
  int GetScalar(void* out) override;
  int GetValueLocked(void* out) override;
  bool CheckChanged(void* lastReported, const void* deadband) override;
  void GetDescriptor(VariableDescriptor* descriptor) const override;
  void ResetValue() override { SetMemberCount(0); }
  int SetValueFrom(const void* value) override;
  int GetValueInto(void* out) override;
  void SkipValue(ipstream& stream) override { ReadValue(stream); }
  // Structures are never in the retentive image; both do nothing.
  void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask, uint32_t id,
                        uint32_t index, ForceTable* table) override {}
  void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const override {}
  bool IsStructure() const override { return true; }

  // The two operations beyond the common interface: the first does nothing; the second writes the
  // member count in decimal.
  virtual void Reserved(uintptr_t argument) {}
  virtual void WriteText(std::ostream& out) const;

 private:
  int32_t count_ = 0;
  uint32_t* ids_ = nullptr;
  int32_t capacity_ = 0;
};

}  // namespace control
