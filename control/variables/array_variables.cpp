// Bool, DInt and DReal arrays of one or two dimensions.
#include "control/variables/array_variables.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "control/variables/string_variable.h"
#include "ipc/wire/pstream.h"
#include "platform/text/utf.h"

namespace control {

namespace {

// Bytes of the retentive slot of an array: Bools two bits each in whole words (an empty array still
// reserves one word), DInts 4 and DReals 8 bytes per element.
template <typename Cell>
uint32_t RetentiveSlotSize(uint32_t count) {
  // Sixteen two-bit Bools fill a 32-bit word, so 16 Bools take 4 bytes and 17 take 8. Zero is
  // handled apart because count - 1 would wrap around in unsigned arithmetic.
  if constexpr (std::is_same_v<Cell, BoolVariable>) return (count == 0 ? 1 : (count - 1) / 16 + 1) * 4;
  if constexpr (std::is_same_v<Cell, DIntVariable>) return count * 4;
  return count * 8;
}

}  // namespace

// The product is formed in 64 bits so that an overflow can be seen: 0x40000000 cells of 8 bytes
// would need 2^33 bytes and give 0. The cell constructor takes 0 as "cannot be allocated", which
// is why it deals with an empty array before it calls this.
uint32_t ArrayVariable::BlockSize(uint32_t count, uint32_t cellSize) {
  uint64_t size = uint64_t{count} * cellSize;
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// ---- Shared element operations -------------------------------------------------------------------------

template <typename Cell>
CellArray<Cell>::CellArray(uint32_t count, int32_t pool) : ArrayVariable(count) {
  // The type code is set before the early returns below, so an array that ends up without storage
  // still has its type.
  if constexpr (std::is_same_v<Cell, BoolVariable>) cellType_ = VarType::kBoolArray;
  if constexpr (std::is_same_v<Cell, DIntVariable>) cellType_ = VarType::kDIntArray;
  if constexpr (std::is_same_v<Cell, DRealVariable>) cellType_ = VarType::kDRealArray;
  if (count == 0) {
    // No cells: a minimal block from the process heap.
    elements_ = AllocElementMemory(0, -1);
    // An empty array normally owns a block too, which keeps "no elements" distinct from "no
    // storage" (a null elements_). The destructor releases that block although it has no cells to
    // destroy.
    return;
  }
  uint32_t size = BlockSize(count, sizeof(Cell));
  // A size that is too large or an allocation that fails leaves the array without storage instead
  // of raising an error. The methods below therefore test elements_ before they touch a cell.
  if (size == 0) return;
  void* block = AllocElementMemory(size, pool);
  if (block == nullptr) return;
  Cell* cells = static_cast<Cell*>(block);
  // The block is raw memory, so each cell is constructed in place. It is stored in elements_ only
  // when all the cells exist, because the destructor runs ~Cell on every one of them.
  for (uint32_t i = 0; i < count; ++i) new (&cells[i]) Cell();
  elements_ = block;
}

// Undoes the placement construction by hand: the cells are destroyed first, then their block is
// released. After ReleaseElements the pointer is null and nothing is left to do here.
template <typename Cell>
CellArray<Cell>::~CellArray() {
  if (elements_ == nullptr) return;
  Cell* cells = Cells();
  for (uint32_t i = 0; i < count_; ++i) cells[i].~Cell();
  ReleaseVariableMemory(elements_);
  elements_ = nullptr;
}

template <typename Cell>
void CellArray<Cell>::AssignFrom(const Variable& source) {
  // Equal type codes are what make the cast below valid; a source of another type is ignored
  // without a report. The code does not tell one dimension from two, so a 2 x 3 array copies into
  // a 3 x 2 one by flat index.
  if (source.GetType() != GetType() || elements_ == nullptr) return;
  const auto& other = static_cast<const CellArray<Cell>&>(source);
  if (other.elements_ == nullptr) return;
  // Arrays of different lengths copy the elements both have.
  uint32_t n = std::min(count_, other.count_);
  // Cells past the shorter length keep their values: copying 3 elements into 5 leaves the last two
  // as they were.
  Cell* to = Cells();
  const Cell* from = other.Cells();
  for (uint32_t i = 0; i < n; ++i) to[i].CopyFrom(from[i]);
}

// Once the stream goes bad the loop ends, so the cells before that point have been read and the
// later ones keep their old values. An array without storage takes nothing from the stream.
template <typename Cell>
void CellArray<Cell>::ReadValue(ipstream& stream) {
  if (elements_ == nullptr) return;
  for (uint32_t i = 0; i < count_ && stream.good(); ++i) Cells()[i].ReadValue(stream);
}

template <typename Cell>
void CellArray<Cell>::WriteValue(opstream& stream) const {
  if (elements_ == nullptr) return;
  for (uint32_t i = 0; i < count_ && stream.good(); ++i) Cells()[i].WriteValue(stream);
}

template <typename Cell>
void CellArray<Cell>::ResetValue() {
  if (elements_ == nullptr) return;
  for (uint32_t i = 0; i < count_; ++i) Cells()[i].ResetValue();
}

// Steps over as many values as ReadValue would read, judged by this array's own count, so the two
// must stay in step.
template <typename Cell>
void CellArray<Cell>::SkipValue(ipstream& stream) {
  if (elements_ == nullptr) return;
  for (uint32_t i = 0; i < count_ && stream.good(); ++i) Cells()[i].SkipValue(stream);
}

template <typename Cell>
void CellArray<Cell>::RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask,
                                       uint32_t id, uint32_t, ForceTable* table) {
  // The end is worked out before the loop because the cells receive the offset by pointer and can
  // move it. Ten DInts starting at 100 end at 140.
  uint32_t end = *offset + RetentiveSlotSize<Cell>(count_);
  if (elements_ != nullptr)
    for (uint32_t i = 0; i < count_; ++i) Cells()[i].RestoreRetentive(image, offset, wordOffset, mask, id, 0, table);
  // The slot keeps its size whatever the elements did (the store lays the image out by these sizes).
  *offset = end;
}

// Must use the same slot size and cell order as RestoreRetentive, or everything stored after this
// array would be restored from the wrong place.
template <typename Cell>
void CellArray<Cell>::SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const {
  uint32_t end = *offset + RetentiveSlotSize<Cell>(count_);
  if (elements_ != nullptr)
    for (uint32_t i = 0; i < count_; ++i) Cells()[i].SaveRetentive(image, offset, wordOffset, mask);
  *offset = end;
}

template <typename Cell>
void CellArray<Cell>::GetDescriptor(VariableDescriptor* descriptor) const {
  // A dim2 of 0 marks a single dimension; the two-dimensional classes replace this method to give
  // rows and columns.
  descriptor->type = static_cast<uint16_t>(GetType());
  descriptor->dim1 = static_cast<uint16_t>(count_);
  descriptor->dim2 = 0;
}

// ---- Bool arrays ---------------------------------------------------------------------------------------

BoolArray::BoolArray(uint32_t count, int32_t pool) : CellArray<BoolVariable>(count, pool) {}

// Differs from ReadValue in that each cell drops its force before its value is read. Cells not
// reached because the stream failed keep both force and value.
void BoolArray::ReadInitialValue(ipstream& stream) {
  if (elements_ == nullptr) return;
  for (uint32_t i = 0; i < count_ && stream.good(); ++i) {
    Cells()[i].ClearForce();
    Cells()[i].ReadValue(stream);
  }
}

// The caller's index is ignored: each cell is passed its own position, so that the variable id
// together with i names the element to the force table. The two variants below do the same.
void BoolArray::ReadForceData(ipstream& stream, ForceTable* table, uint32_t id, uint32_t) {
  if (elements_ == nullptr) return;
  for (uint32_t i = 0; i < count_ && stream.good(); ++i) Cells()[i].ReadForceData(stream, table, id, i);
}

void BoolArray::ReadForceDataKeep(ipstream& stream, ForceTable* table, uint32_t id, uint32_t) {
  if (elements_ == nullptr) return;
  for (uint32_t i = 0; i < count_ && stream.good(); ++i) Cells()[i].ReadForceDataKeep(stream, table, id, i);
}

void BoolArray::ReadForceDataRetentive(ipstream& stream, ForceTable* table, uint32_t id, uint32_t) {
  if (elements_ == nullptr) return;
  for (uint32_t i = 0; i < count_ && stream.good(); ++i) Cells()[i].ReadForceDataRetentive(stream, table, id, i);
}

// Takes no table or id, since skipping only moves the stream; the array still has to walk all its
// cells to get past their data.
void BoolArray::SkipForceDataInitial(ipstream& stream) {
  if (elements_ == nullptr) return;
  for (uint32_t i = 0; i < count_ && stream.good(); ++i) Cells()[i].SkipForceDataInitial(stream);
}

void BoolArray::SkipForceData(ipstream& stream) {
  if (elements_ == nullptr) return;
  for (uint32_t i = 0; i < count_ && stream.good(); ++i) Cells()[i].SkipForceData(stream);
}

// Unlike the general version, this passes each cell's index along with the id, and it does not use
// the caller's word offset and mask.
void BoolArray::RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t*, uint32_t*, uint32_t id, uint32_t,
                                 ForceTable* table) {
  uint32_t end = *offset + RetentiveSlotSize<BoolVariable>(count_);
  // A fresh pair for this array keeps its bits from continuing a group begun by Bools stored
  // before it, and the caller's own group stays untouched. With 20 Bools at offset 40, the slot
  // ends at 48.
  uint32_t groupWord = 0;
  uint32_t groupMask = 0;
  if (elements_ != nullptr)
    for (uint32_t i = 0; i < count_; ++i)
      Cells()[i].RestoreRetentive(image, offset, &groupWord, &groupMask, id, i, table);
  *offset = end;
}

// Starts its own bit group just as RestoreRetentive does; the two have to agree for the saved bits
// to be found again.
void BoolArray::SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t*, uint32_t*) const {
  uint32_t end = *offset + RetentiveSlotSize<BoolVariable>(count_);
  uint32_t groupWord = 0;
  uint32_t groupMask = 0;
  if (elements_ != nullptr)
    for (uint32_t i = 0; i < count_; ++i) Cells()[i].SaveRetentive(image, offset, &groupWord, &groupMask);
  *offset = end;
}

// ---- DInt arrays ---------------------------------------------------------------------------------------

DIntArray::DIntArray(uint32_t count, int32_t pool) : CellArray<DIntVariable>(count, pool) {}

// Treats the array as one run of bits, 32 to an element: bit 70 is bit 6 of element 2. The signed
// shift keeps a negative position negative, so -1 becomes index 0xFFFFFFFF and not 0x07FFFFFF. The
// result is false when Element yields no cell.
bool DIntArray::GetBit(uint32_t n, uint32_t* out) const {
  DIntVariable* cell = Element(static_cast<uint32_t>(static_cast<int32_t>(n) >> 5));
  return cell != nullptr && cell->GetBit(n & 31, out);
}

// The value comes first and the position second, the reverse of what the getters might suggest;
// the same holds for SetByte and SetWord.
bool DIntArray::SetBit(uint32_t on, uint32_t n) {
  DIntVariable* cell = Element(static_cast<uint32_t>(static_cast<int32_t>(n) >> 5));
  return cell != nullptr && cell->SetBit(on, n & 31);
}

// Four bytes to an element: byte 7 is byte 3 of element 1.
bool DIntArray::GetByte(uint32_t n, uint32_t* out) const {
  DIntVariable* cell = Element(static_cast<uint32_t>(static_cast<int32_t>(n) >> 2));
  return cell != nullptr && cell->GetByte(n & 3, out);
}

bool DIntArray::SetByte(uint32_t value, uint32_t n) {
  DIntVariable* cell = Element(static_cast<uint32_t>(static_cast<int32_t>(n) >> 2));
  return cell != nullptr && cell->SetByte(value, n & 3);
}

// Two 16-bit words to an element: word 5 is word 1 of element 2.
bool DIntArray::GetWord(uint32_t n, uint32_t* out) const {
  DIntVariable* cell = Element(static_cast<uint32_t>(static_cast<int32_t>(n) >> 1));
  return cell != nullptr && cell->GetWord(n & 1, out);
}

bool DIntArray::SetWord(uint32_t value, uint32_t n) {
  DIntVariable* cell = Element(static_cast<uint32_t>(static_cast<int32_t>(n) >> 1));
  return cell != nullptr && cell->SetWord(value, n & 1);
}

// The Read and Write forms hold the variable lock until the access has finished, while the Get and
// Set forms take no lock here. Finding the cell and using it thus happen under one lock.
bool DIntArray::ReadBit(uint32_t bit, uint32_t* out) {
  VariableLockGuard guard;
  return GetBit(bit, out);
}

bool DIntArray::WriteBit(uint32_t on, uint32_t bit) {
  VariableLockGuard guard;
  return SetBit(on, bit);
}

bool DIntArray::ReadByte(uint32_t n, uint32_t* out) {
  VariableLockGuard guard;
  return GetByte(n, out);
}

bool DIntArray::WriteByte(uint32_t value, uint32_t n) {
  VariableLockGuard guard;
  return SetByte(value, n);
}

bool DIntArray::ReadWord(uint32_t n, uint32_t* out) {
  VariableLockGuard guard;
  return GetWord(n, out);
}

bool DIntArray::WriteWord(uint32_t value, uint32_t n) {
  VariableLockGuard guard;
  return SetWord(value, n);
}

// Packs the text four characters to an element, the first in the lowest byte. "ABCDE" in three
// elements gives 0x44434241, 0x45 and 0. Text beyond count_ * 4 characters is cut off, and text
// that fills the array exactly leaves no zero byte at its end.
void DIntArray::SetFromString(const StringVariable& text) {
  if (elements_ == nullptr) return;
  uint32_t n = text.Length();
  const char16_t* chars = text.Data();
  uint32_t i = 0;
  // The comparison is made in 64 bits so that i * 4 cannot wrap for a very long array.
  for (; i < count_ && uint64_t{i} * 4 < n; ++i) {
    uint32_t p = i * 4;
    uint32_t take = std::min<uint32_t>(4, n - p);
    uint32_t word = 0;
    // The conversion to uint8_t comes before widening, so a character code of 0x80 or above cannot
    // spread sign bits into the other bytes.
    for (uint32_t j = 0; j < take; ++j)
      word |= uint32_t{static_cast<uint8_t>(platform::charToCodePage(chars[p + j]))} << (8 * j);
    Cells()[i].SetValue(static_cast<int32_t>(word));
  }
  // Clears what the text did not reach, so nothing of an earlier, longer text remains.
  for (; i < count_; ++i) Cells()[i].SetValue(0);
}

// ---- DReal arrays --------------------------------------------------------------------------------------

DRealArray::DRealArray(uint32_t count, int32_t pool) : CellArray<DRealVariable>(count, pool) {}

// ---- Two dimensions ------------------------------------------------------------------------------------

namespace {

// The 32-bit element count of rows x columns; a product that does not fit leaves the array without
// elements (see DropBlockWhenTooLarge).
uint32_t Product(uint32_t rows, uint32_t columns) { return rows * columns; }
// 65536 x 65536 is 2^32, which does not fit, and its 32-bit product would be 0, looking like an
// empty array.
bool ProductFits(uint32_t rows, uint32_t columns) { return uint64_t{rows} * columns <= UINT32_MAX; }

// When the product does not fit, the base was built with a count of 0 and may hold the minimal
// block. Releasing it leaves the array without storage, as after a failed allocation, and not
// merely empty.
template <typename Array>
void DropBlockWhenTooLarge(Array* array, uint32_t rows, uint32_t columns) {
  if (!ProductFits(rows, columns)) array->ReleaseElements();
}

}  // namespace

// Clearing the pointer afterwards keeps the destructor from destroying the cells and releasing the
// block a second time.
template <typename Cell>
void CellArray<Cell>::ReleaseElements() {
  if (elements_ == nullptr) return;
  for (uint32_t i = 0; i < count_; ++i) Cells()[i].~Cell();
  ReleaseVariableMemory(elements_);
  elements_ = nullptr;
}

// The base is constructed before the body runs, so the size check has to be in the initializer as
// well. The DInt and DReal versions follow the same steps.
BoolArray2D::BoolArray2D(uint32_t rows, uint32_t columns, int32_t pool)
    : BoolArray(ProductFits(rows, columns) ? Product(rows, columns) : 0, pool), rows_(rows), columns_(columns) {
  DropBlockWhenTooLarge(this, rows, columns);
}

DIntArray2D::DIntArray2D(uint32_t rows, uint32_t columns, int32_t pool)
    : DIntArray(ProductFits(rows, columns) ? Product(rows, columns) : 0, pool), rows_(rows), columns_(columns) {
  DropBlockWhenTooLarge(this, rows, columns);
}

DRealArray2D::DRealArray2D(uint32_t rows, uint32_t columns, int32_t pool)
    : DRealArray(ProductFits(rows, columns) ? Product(rows, columns) : 0, pool), rows_(rows), columns_(columns) {
  DropBlockWhenTooLarge(this, rows, columns);
}

BoolVariable* BoolArray2D::GetElement(uint32_t row, uint32_t column) const {
  // Elements lie row by row: in a 3 x 4 array, (2, 1) is flat index 9. The column needs its own
  // check, since (0, 5) would otherwise land on (1, 1).
  return row < rows_ && column < columns_ ? Element(row * columns_ + column) : nullptr;
}

DIntVariable* DIntArray2D::GetElement(uint32_t row, uint32_t column) const {
  return row < rows_ && column < columns_ ? Element(row * columns_ + column) : nullptr;
}

DRealVariable* DRealArray2D::GetElement(uint32_t row, uint32_t column) const {
  return row < rows_ && column < columns_ ? Element(row * columns_ + column) : nullptr;
}

void BoolArray2D::GetDescriptor(VariableDescriptor* descriptor) const {
  // The type code is the same as for one dimension; only the dimensions tell the two apart.
  descriptor->type = VarType::kBoolArray;
  descriptor->dim1 = static_cast<uint16_t>(rows_);
  descriptor->dim2 = static_cast<uint16_t>(columns_);
}

void DIntArray2D::GetDescriptor(VariableDescriptor* descriptor) const {
  descriptor->type = VarType::kDIntArray;
  descriptor->dim1 = static_cast<uint16_t>(rows_);
  descriptor->dim2 = static_cast<uint16_t>(columns_);
}

void DRealArray2D::GetDescriptor(VariableDescriptor* descriptor) const {
  descriptor->type = VarType::kDRealArray;
  descriptor->dim1 = static_cast<uint16_t>(rows_);
  descriptor->dim2 = static_cast<uint16_t>(columns_);
}

// ---- Look-ups ------------------------------------------------------------------------------------------

Variable* Array1D::GetElement(Variable* array, uint32_t index) {
  return array != nullptr && array->IsArray() ? array->GetElement(index) : nullptr;
}

Variable* Array2D::GetElement(Variable* array, uint32_t row, uint32_t column) {
  // The Is2D test must come before the casts below, because one- and two-dimensional arrays share
  // their type codes and the switch alone could not tell them apart.
  if (array == nullptr || !array->IsArray() || !array->Is2D()) return nullptr;
  switch (array->GetType()) {
    case VarType::kBoolArray:
      return static_cast<BoolArray2D*>(array)->GetElement(row, column);
    case VarType::kDIntArray:
      return static_cast<DIntArray2D*>(array)->GetElement(row, column);
    case VarType::kDRealArray:
      return static_cast<DRealArray2D*>(array)->GetElement(row, column);
    default:
      return nullptr;
  }
}

Variable* GetArrayElement(Variable* array, uint32_t index) { return Array1D::GetElement(array, index); }

// The member templates are defined in this source file, so these lines generate them for users
// elsewhere. Another cell type would need a line here, a type code in the constructor and a check
// of its retentive slot size.
template class CellArray<BoolVariable>;
template class CellArray<DIntVariable>;
template class CellArray<DRealVariable>;

}  // namespace control
