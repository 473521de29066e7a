// Arrays of Bool, DInt and DReal values in one or two dimensions (type codes 3, 4 and 5). An array is a
// header plus one block of ordinary value cells, one complete cell per element, so an element is forced,
// saved, read and compared exactly like a scalar of its type. A two-dimensional array is a
// one-dimensional array of rows x columns elements, stored row after row, that also keeps both
// dimensions.
#pragma once

#include <cstdint>

#include "control/variables/variable.h"

namespace control {

class StringVariable;

// Header of every array: element count (in the place where a cell keeps its value word) and the first
// element cell (null when the element block could not be had: then no element is reachable).
class ArrayVariable : public Variable {
 public:
  bool IsArray() const override { return true; }
  uint32_t GetElementCount() const override { return count_; }
  // True when the element block exists.
  bool HasElements() const { return elements_ != nullptr; }

  // The block size of `count` cells of `cellSize` bytes; 0 when it does not fit in 32 bits.
  static uint32_t BlockSize(uint32_t count, uint32_t cellSize);

 protected:
  explicit ArrayVariable(uint32_t count) : count_(count) {}

  uint32_t count_;
  void* elements_ = nullptr;
};

// The element cells of one element class, shared by the Bool, DInt and DReal arrays.
template <typename Cell>
class CellArray : public ArrayVariable {
 public:
  ~CellArray() override;

  // The element cell, null when index >= count.
  Cell* Element(uint32_t index) const {
    return index < count_ && elements_ != nullptr ? static_cast<Cell*>(elements_) + index : nullptr;
  }
  Cell* Cells() const { return static_cast<Cell*>(elements_); }
  // Destroys the cells and returns the element block; no element is reachable afterwards.
  void ReleaseElements();

  Variable* GetElement(uint32_t index) override { return Element(index); }
  void AssignFrom(const Variable& source) override;
  void ReadValue(ipstream& stream) override;
  void WriteValue(opstream& stream) const override;
  void ResetValue() override;
  void SkipValue(ipstream& stream) override;
  void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask, uint32_t id,
                        uint32_t index, ForceTable* table) override;
  void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const override;
  void GetDescriptor(VariableDescriptor* descriptor) const override;

 protected:
  CellArray(uint32_t count, int32_t pool);
};

class BoolArray : public CellArray<BoolVariable> {
 public:
  BoolArray(uint32_t count, int32_t pool);

  uint32_t GetType() const override { return VarType::kBoolArray; }
  uint32_t GetDataSize() const override { return count_ * 4; }
  void ReadInitialValue(ipstream& stream) override;
  void ReadForceData(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) override;
  void ReadForceDataKeep(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) override;
  void SkipForceDataInitial(ipstream& stream) override;
  void SkipForceData(ipstream& stream) override;
  // The elements form one Bool group that starts a new word.
  void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask, uint32_t id,
                        uint32_t index, ForceTable* table) override;
  void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const override;
  void ReadForceDataRetentive(ipstream& stream, ForceTable* table, uint32_t id, uint32_t index) override;
};

class DIntArray : public CellArray<DIntVariable> {
 public:
  DIntArray(uint32_t count, int32_t pool);

  uint32_t GetType() const override { return VarType::kDIntArray; }
  uint32_t GetDataSize() const override { return count_ * 4; }

  // Bit n is bit n mod 32 of element n / 32, byte n byte n mod 4 of element n / 4, word n half n mod 2
  // of element n / 2. The element index comes from the signed n, so a negative n finds no element.
  bool GetBit(uint32_t n, uint32_t* out) const;
  bool SetBit(uint32_t on, uint32_t n);
  bool GetByte(uint32_t n, uint32_t* out) const;
  bool SetByte(uint32_t value, uint32_t n);
  bool GetWord(uint32_t n, uint32_t* out) const;
  bool SetWord(uint32_t value, uint32_t n);
  // Packs the String's characters, four 8-bit characters per element (the first in the least
  // significant byte); the remaining elements become 0.
  void SetFromString(const StringVariable& text);

  // The locked forms of the operations above.
  bool ReadBit(uint32_t bit, uint32_t* out) override;
  bool WriteBit(uint32_t on, uint32_t bit) override;
  bool ReadByte(uint32_t n, uint32_t* out) override;
  bool WriteByte(uint32_t value, uint32_t n) override;
  bool ReadWord(uint32_t n, uint32_t* out) override;
  bool WriteWord(uint32_t value, uint32_t n) override;
};

class DRealArray : public CellArray<DRealVariable> {
 public:
  DRealArray(uint32_t count, int32_t pool);

  uint32_t GetType() const override { return VarType::kDRealArray; }
  uint32_t GetDataSize() const override { return count_ * 8; }
};

// Two-dimensional forms: element (row, column) is element row x columns + column.
class BoolArray2D : public BoolArray {
 public:
  BoolArray2D(uint32_t rows, uint32_t columns, int32_t pool);
  bool Is2D() const override { return true; }
  BoolVariable* GetElement(uint32_t row, uint32_t column) const;
  using BoolArray::GetElement;
  uint32_t Rows() const { return rows_; }
  uint32_t Columns() const { return columns_; }
  void GetDescriptor(VariableDescriptor* descriptor) const override;

 private:
  uint32_t rows_;
  uint32_t columns_;
};

class DIntArray2D : public DIntArray {
 public:
  DIntArray2D(uint32_t rows, uint32_t columns, int32_t pool);
  bool Is2D() const override { return true; }
  DIntVariable* GetElement(uint32_t row, uint32_t column) const;
  using DIntArray::GetElement;
  uint32_t Rows() const { return rows_; }
  uint32_t Columns() const { return columns_; }
  void GetDescriptor(VariableDescriptor* descriptor) const override;

 private:
  uint32_t rows_;
  uint32_t columns_;
};

class DRealArray2D : public DRealArray {
 public:
  DRealArray2D(uint32_t rows, uint32_t columns, int32_t pool);
  bool Is2D() const override { return true; }
  DRealVariable* GetElement(uint32_t row, uint32_t column) const;
  using DRealArray::GetElement;
  uint32_t Rows() const { return rows_; }
  uint32_t Columns() const { return columns_; }
  void GetDescriptor(VariableDescriptor* descriptor) const override;

 private:
  uint32_t rows_;
  uint32_t columns_;
};

// Element look-ups for the interpreter and the copy engine.
struct Array1D {
  // The element cell of a one- or two-dimensional array (storage order); null when index >= count or
  // the variable is not an array.
  static Variable* GetElement(Variable* array, uint32_t index);
};
struct Array2D {
  // The element (row, column) of a two-dimensional Bool or DInt array; null out of range or when the
  // variable is not such an array.
  static Variable* GetElement(Variable* array, uint32_t row, uint32_t column);
};
// Thin wrapper of Array1D::GetElement.
Variable* GetArrayElement(Variable* array, uint32_t index);

}  // namespace control
