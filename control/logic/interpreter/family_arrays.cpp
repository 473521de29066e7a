// The array element, bit and block instructions.
//
// Element access (the compiler puts a read before an instruction whose input is an element with a
// computed index, a write after one whose output is):
//   72/73 Bool, 74/75 DInt, 76/77 DReal       [op, array, index, variable]         read (even), write (odd)
//   105/106 Bool, 107/108 DInt, 109/110 DReal [op, array, row, column, variable]
// Bit, byte and 16-bit word of a DInt (78..89, +2 for the same of a DInt array):
//   [op, DInt or DInt array, selector, variable]; read (even) into a Bool (bits) or a DInt, write (odd)
// Blocks:
//   100 copy  [100, source, source start, destination start, count, destination]
//   101 fill  [101, value, start, count, array]
//
// An index is valid when, taken as an unsigned number, it is below the element count (row and column
// below their dimensions); a selector of a DInt array addresses element n / 32 (bits), n / 4 (bytes) or
// n / 2 (words), and a negative n addresses no element. Index and range errors are fault 2, selector
// errors fault 3; the access instructions name operand 1 as the fault's variable. Nothing is written by
// an instruction that faults.
//
// Stores into Bool cells go through the Bool's own store, so that a forced Bool (or Bool array element)
// keeps its value; the read forms write their variable's value word directly.
#include <cstdint>
#include <type_traits>

#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/variables/array_variables.h"
#include "control/variables/variable.h"

namespace control {
namespace {

inline int32_t ValueOf(CodeWord word) { return DIntVariable::GetRaw(VariableAt(word)); }
inline BoolVariable* BoolOf(CodeWord word) { return reinterpret_cast<BoolVariable*>(word); }
inline DRealVariable* DRealOf(CodeWord word) { return reinterpret_cast<DRealVariable*>(word); }

template <class Array>
inline Array* ArrayOf(CodeWord word) {
  return reinterpret_cast<Array*>(word);
}

// The value word of a Bool, whatever its forced state (the read forms store this way).
inline void WriteBoolWord(BoolVariable* b, uint32_t value) {
  if (b->GetForcedFlag() == 1) {
    b->SetForced(value);  // already pinned: only the value changes
  } else {
    b->SetValue(value);
  }
}

inline FamilyStep Fault(FamilyFrame& f, int32_t code, const void* detail) {
  f.faultCode = code;
  if (detail != nullptr) f.faultDetail = detail;
  return FamilyStep::kFault;
}

// ---- Element access ------------------------------------------------------------------------------------

// The element cell addressed by the instruction: one index (words 1, 2) or row and column (words 1..3).
template <class Array, bool kTwoDimensions>
inline auto* AddressedElement(const FamilyFrame& f) {
  Array* array = ArrayOf<Array>(f.ip[1]);
  if constexpr (kTwoDimensions) {
    return array->GetElement(static_cast<uint32_t>(ValueOf(f.ip[2])), static_cast<uint32_t>(ValueOf(f.ip[3])));
  } else {
    return array->Element(static_cast<uint32_t>(ValueOf(f.ip[2])));
  }
}

enum class Cell : uint8_t { kBool, kDInt, kDReal };

template <Cell kCell, bool kTwoDimensions, bool kWrite>
FamilyStep ElementAccess(FamilyFrame& f) {
  constexpr uint32_t kWords = kTwoDimensions ? 5 : 4;
  if (f.power == 0) return Skip(f, kWords);
  const CodeWord variable = f.ip[kWords - 1];
  if constexpr (kCell == Cell::kBool) {
    using Array = std::conditional_t<kTwoDimensions, BoolArray2D, BoolArray>;
    BoolVariable* element = AddressedElement<Array, kTwoDimensions>(f);
    if (element == nullptr) return Fault(f, LogicFault::kArrayBounds, VariableAt(f.ip[1]));
    if constexpr (kWrite) {
      element->CopyFrom(*BoolOf(variable));
    } else {
      WriteBoolWord(BoolOf(variable), element->GetRaw());
    }
  } else if constexpr (kCell == Cell::kDInt) {
    using Array = std::conditional_t<kTwoDimensions, DIntArray2D, DIntArray>;
    DIntVariable* element = AddressedElement<Array, kTwoDimensions>(f);
    if (element == nullptr) return Fault(f, LogicFault::kArrayBounds, VariableAt(f.ip[1]));
    if constexpr (kWrite) {
      element->CopyFrom(*DIntOf(variable));
    } else {
      DIntOf(variable)->CopyFrom(*element);
    }
  } else {
    using Array = std::conditional_t<kTwoDimensions, DRealArray2D, DRealArray>;
    DRealVariable* element = AddressedElement<Array, kTwoDimensions>(f);
    if (element == nullptr) return Fault(f, LogicFault::kArrayBounds, VariableAt(f.ip[1]));
    if constexpr (kWrite) {
      element->CopyFrom(*DRealOf(variable));
    } else {
      DRealOf(variable)->CopyFrom(*element);
    }
  }
  return Skip(f, kWords);
}

// ---- Bits, bytes and words -----------------------------------------------------------------------------

enum class Field : uint8_t { kBit, kByte, kWord };

// Fields (bits, bytes or 16-bit words) per DInt.
template <Field kField>
constexpr uint32_t kFieldsPerDInt = kField == Field::kBit ? 32 : kField == Field::kByte ? 4 : 2;

template <Field kField>
inline uint32_t ReadField(uint32_t value, uint32_t n) {
  if constexpr (kField == Field::kBit) return (value >> n) & 1;
  if constexpr (kField == Field::kByte) return (value >> (8 * n)) & 0xFF;
  return (value >> (16 * n)) & 0xFFFF;
}

template <Field kField>
inline void WriteField(DIntVariable* target, uint32_t value, uint32_t n) {
  if constexpr (kField == Field::kBit) target->SetBit(value, n);
  if constexpr (kField == Field::kByte) target->SetByte(value, n);
  if constexpr (kField == Field::kWord) target->SetWord(value, n);
}

// The DInt that holds the selected field and the field's number in it; null when the selector is out of
// range (*code then says which fault).
template <Field kField, bool kOfArray>
inline DIntVariable* SelectedDInt(const FamilyFrame& f, uint32_t* field, int32_t* code) {
  const int32_t selector = ValueOf(f.ip[2]);
  if constexpr (kOfArray) {
    *code = LogicFault::kArrayBounds;
    if (selector < 0) return nullptr;
    const uint32_t n = static_cast<uint32_t>(selector);
    *field = n % kFieldsPerDInt<kField>;
    return ArrayOf<DIntArray>(f.ip[1])->Element(n / kFieldsPerDInt<kField>);
  } else {
    *code = LogicFault::kModifierBounds;
    const uint32_t n = static_cast<uint32_t>(selector);
    if (n >= kFieldsPerDInt<kField>) return nullptr;
    *field = n;
    return DIntOf(f.ip[1]);
  }
}

// The read forms read and store whatever the power flag is; only a selector out of range with power
// set is a fault.
template <Field kField, bool kOfArray>
FamilyStep ReadFieldOf(FamilyFrame& f) {
  uint32_t field = 0;
  int32_t code = 0;
  const DIntVariable* source = SelectedDInt<kField, kOfArray>(f, &field, &code);
  if (source == nullptr) {
    if (f.power == 0) return Skip(f, 4);
    return Fault(f, code, VariableAt(f.ip[1]));
  }
  const uint32_t value = ReadField<kField>(static_cast<uint32_t>(source->GetValue()), field);
  if constexpr (kField == Field::kBit) {
    WriteBoolWord(BoolOf(f.ip[3]), value);
  } else {
    DIntOf(f.ip[3])->SetValue(static_cast<int32_t>(value));
  }
  return Skip(f, 4);
}

template <Field kField, bool kOfArray>
FamilyStep WriteFieldOf(FamilyFrame& f) {
  if (f.power == 0) return Skip(f, 4);
  uint32_t field = 0;
  int32_t code = 0;
  DIntVariable* target = SelectedDInt<kField, kOfArray>(f, &field, &code);
  if (target == nullptr) return Fault(f, code, VariableAt(f.ip[1]));
  const uint32_t value = static_cast<uint32_t>(ValueOf(f.ip[3]));
  WriteField<kField>(target, kField == Field::kBit ? (value != 0 ? 1u : 0u) : value, field);
  return Skip(f, 4);
}

// ---- Blocks --------------------------------------------------------------------------------------------

// The elements an array of 16-byte cells (Bool or DInt) really has; 0 for any other variable.
uint32_t CellCount(Variable* array) {
  switch (array->GetType()) {
    case VarType::kBoolArray:
      return static_cast<BoolArray*>(array)->HasElements() ? array->GetElementCount() : 0;
    case VarType::kDIntArray:
      return static_cast<DIntArray*>(array)->HasElements() ? array->GetElementCount() : 0;
    default:
      return 0;
  }
}

// A store into an element of a Bool or DInt array by the element's own class.
inline void StoreElement(Variable* array, uint32_t type, uint32_t index, int32_t value) {
  if (type == VarType::kDIntArray) {
    static_cast<DIntArray*>(array)->Cells()[index].SetValue(value);
  } else {
    static_cast<BoolArray*>(array)->Cells()[index].SetValue(static_cast<uint32_t>(value));
  }
}

inline int32_t LoadElement(Variable* array, uint32_t type, uint32_t index) {
  if (type == VarType::kDIntArray) return static_cast<DIntArray*>(array)->Cells()[index].GetValue();
  return static_cast<int32_t>(static_cast<BoolArray*>(array)->Cells()[index].GetValue());
}

// True when [start, start + count) lies inside `elements` (all three as signed DInts).
inline bool RangeFits(int32_t start, int32_t count, uint32_t elements) {
  return start >= 0 && count >= 0 && static_cast<uint64_t>(start) + static_cast<uint64_t>(count) <= elements;
}

FamilyStep BlockCopy(FamilyFrame& f) {
  if (f.power == 0) return Skip(f, 6);
  Variable* source = VariableAt(f.ip[1]);
  Variable* destination = VariableAt(f.ip[5]);
  const int32_t s = ValueOf(f.ip[2]);
  const int32_t d = ValueOf(f.ip[3]);
  const int32_t n = ValueOf(f.ip[4]);
  if (!RangeFits(s, n, CellCount(source)) || !RangeFits(d, n, CellCount(destination))) {
    return Fault(f, LogicFault::kArrayBounds, nullptr);
  }
  const uint32_t sourceType = source->GetType();
  const uint32_t destinationType = destination->GetType();
  const uint32_t from = static_cast<uint32_t>(s);
  const uint32_t to = static_cast<uint32_t>(d);
  // Element by element upwards: a copy within one array to a higher start repeats its first elements.
  for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) {
    StoreElement(destination, destinationType, to + i, LoadElement(source, sourceType, from + i));
  }
  return Skip(f, 6);
}

FamilyStep BlockFill(FamilyFrame& f) {
  if (f.power == 0) return Skip(f, 5);
  Variable* array = VariableAt(f.ip[4]);
  const int32_t s = ValueOf(f.ip[2]);
  const int32_t n = ValueOf(f.ip[3]);
  if (!RangeFits(s, n, CellCount(array))) return Fault(f, LogicFault::kArrayBounds, nullptr);
  const uint32_t type = array->GetType();
  const uint32_t from = static_cast<uint32_t>(s);
  // The value is read for every element: it may be an element of the array itself.
  for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) StoreElement(array, type, from + i, ValueOf(f.ip[1]));
  return Skip(f, 5);
}

}  // namespace

void RegisterArraysFamily(FamilyTable& table) {
  table[op::kReadBoolElement] = ElementAccess<Cell::kBool, false, false>;
  table[op::kWriteBoolElement] = ElementAccess<Cell::kBool, false, true>;
  table[op::kReadDIntElement] = ElementAccess<Cell::kDInt, false, false>;
  table[op::kWriteDIntElement] = ElementAccess<Cell::kDInt, false, true>;
  table[op::kReadDRealElement] = ElementAccess<Cell::kDReal, false, false>;
  table[op::kWriteDRealElement] = ElementAccess<Cell::kDReal, false, true>;
  table[op::kRead2DBoolElement] = ElementAccess<Cell::kBool, true, false>;
  table[op::kWrite2DBoolElement] = ElementAccess<Cell::kBool, true, true>;
  table[op::kRead2DDIntElement] = ElementAccess<Cell::kDInt, true, false>;
  table[op::kWrite2DDIntElement] = ElementAccess<Cell::kDInt, true, true>;
  table[op::kRead2DDRealElement] = ElementAccess<Cell::kDReal, true, false>;
  table[op::kWrite2DDRealElement] = ElementAccess<Cell::kDReal, true, true>;

  table[op::kReadBit] = ReadFieldOf<Field::kBit, false>;
  table[op::kWriteBit] = WriteFieldOf<Field::kBit, false>;
  table[op::kReadArrayBit] = ReadFieldOf<Field::kBit, true>;
  table[op::kWriteArrayBit] = WriteFieldOf<Field::kBit, true>;
  table[op::kReadByte] = ReadFieldOf<Field::kByte, false>;
  table[op::kWriteByte] = WriteFieldOf<Field::kByte, false>;
  table[op::kReadArrayByte] = ReadFieldOf<Field::kByte, true>;
  table[op::kWriteArrayByte] = WriteFieldOf<Field::kByte, true>;
  table[op::kReadWord] = ReadFieldOf<Field::kWord, false>;
  table[op::kWriteWord] = WriteFieldOf<Field::kWord, false>;
  table[op::kReadArrayWord] = ReadFieldOf<Field::kWord, true>;
  table[op::kWriteArrayWord] = WriteFieldOf<Field::kWord, true>;

  table[op::kBlockCopy] = BlockCopy;
  table[op::kFill] = BlockFill;
}

}  // namespace control
