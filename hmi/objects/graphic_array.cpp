/*
 * Keeps an ordered array of item pointers in pool storage, and builds on it a colour array that
 * mirrors its elements in a packed palette block. Insertions funnel through InsertAt, which grows
 * the storage through SetCapacity, and removals go through RemoveAt. Loading runs in two steps:
 * ReadStoredHead validates the counts, then ReadStoredElements replaces the contents. The colour
 * array's overrides set a dirty flag before calling the base version, and GetPalette rebuilds the
 * block when that flag is set. Whether the destructor and a reload free the elements depends on
 * the ownership flag.
 */
#include "hmi/objects/graphic_array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hmi/base/memory_pool.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/object_factory.h"

namespace hmi {

// ---- CGraphicArray --------------------------------------------------------------------------------------

CGraphicArray::CGraphicArray(int32_t capacity, int32_t growBy) : growBy_(growBy) {
  CGraphicArray::SetCapacity(capacity);
}

CGraphicArray::~CGraphicArray() {
  // By this point any derived part is gone, so DeleteElement resolves to the version of this
  // class, not to an override.
  if (ownsElements_ != 0) DeleteAll();
  CMemoryPool::Free(elements_);
}

CProjectFile& CGraphicArray::Read(CProjectFile& stream) { return stream; }

void CGraphicArray::DumpTo(ObjectDump& dump) const {
  dump.Field("capacity", capacity_);
  dump.Field("growBy", growBy_);
  dump.Field("ownsElements", ownsElements_);
  dump.Field("count", count_);
  for (int32_t i = 0; i < count_; ++i) dump.Item("element", elements_[i]);
}

int32_t CGraphicArray::IndexOf(const CGraphicItem* element) const {
  for (int32_t i = 0; i < count_; ++i)
    if (elements_[i] == element) return i;
  return -1;
}

int32_t CGraphicArray::Add(CGraphicItem* element) {
  const int32_t index = count_;
  return InsertAt(index, element) ? index : -1;
}

void CGraphicArray::SetCapacity(int32_t capacity) {
  // The lower bound is the count, so shrinking never drops an element; a negative request ends up
  // as the count too.
  capacity = std::min(std::max(capacity, count_), kMaxArrayCapacity);
  if (capacity == capacity_) return;
  CGraphicItem** elements = nullptr;
  if (capacity > 0) {
    elements = static_cast<CGraphicItem**>(CMemoryPool::Alloc(sizeof(CGraphicItem*) * size_t(capacity)));
    if (count_ > 0) std::memcpy(elements, elements_, sizeof(CGraphicItem*) * size_t(count_));
  }
  CMemoryPool::Free(elements_);
  elements_ = elements;
  capacity_ = capacity;
}

void CGraphicArray::DeleteElement(CGraphicItem* element) { delete element; }

CGraphicItem* CGraphicArray::GetAt(int32_t index) const {
  return (index >= 0 && index < count_) ? elements_[index] : nullptr;
}

void CGraphicArray::SetAt(int32_t index, CGraphicItem* element) {
  if (index >= 0 && index < count_) elements_[index] = element;
}

bool CGraphicArray::InsertAt(int32_t index, CGraphicItem* element) {
  if (index < 0 || index > count_) return false;
  if (count_ == capacity_) {
    // With 4 of 4 slots used and a growth step of 2 the capacity becomes 6. A step of zero or
    // below, or an array already at the limit, leaves the capacity unchanged, which the next test
    // detects.
    SetCapacity(count_ + std::max(growBy_, 0));
    if (count_ == capacity_) return false;  // full, and it cannot grow
  }
  // The tail moves up by one slot; memmove is needed because source and destination overlap.
  std::memmove(elements_ + index + 1, elements_ + index, sizeof(CGraphicItem*) * size_t(count_ - index));
  elements_[index] = element;
  ++count_;
  return true;
}

void CGraphicArray::RemoveAt(int32_t index) {
  if (index < 0 || index >= count_) return;
  std::memmove(elements_ + index, elements_ + index + 1, sizeof(CGraphicItem*) * size_t(count_ - index - 1));
  --count_;
}

void CGraphicArray::DeleteAt(int32_t index) {
  if (index < 0 || index >= count_) return;
  CGraphicItem* element = elements_[index];
  // Taken out before it is deleted, so the array no longer holds the pointer while the item's
  // destructor runs. RemoveAt is virtual, which lets the colour array mark its palette dirty here.
  RemoveAt(index);
  DeleteElement(element);
}

void CGraphicArray::Remove(CGraphicItem* element) {
  const int32_t index = IndexOf(element);
  if (index >= 0) RemoveAt(index);
}

bool CGraphicArray::ReadStoredHead(CProjectFile& stream, int32_t minItemsPerElement, StoredArrayHead* head) {
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  stream.ReadInt(head->capacity);
  stream.ReadInt(head->growBy);
  stream.ReadInt(head->count);
  // The count is range-checked only after the reads are known to have worked; ReadStoredElements
  // relies on it being non-negative and within the limit.
  return CheckRecordRead(stream, GetType(), "count", head->count) &&
         CheckRecordCount(stream, GetType(), "count", head->count, minItemsPerElement, kMaxArrayCapacity);
}

void CGraphicArray::ReadStoredElements(CProjectFile& stream, const StoredArrayHead& head, int32_t capacity,
                                       const char* field, bool (*accepts)(const CGraphicItem* element)) {
  // Must run before ownership is set at the end: the old flag decides whether the previous
  // elements are freed or just forgotten.
  if (OwnsElements() != 0)
    DeleteAll();
  else
    Clear();
  SetGrowBy(head.growBy);
  SetCapacity(std::max(capacity, head.count));
  for (int32_t i = 0; i < head.count; ++i) {
    CGraphicItem* element = CGraphicObjectFactory::CreateFromStream(stream);
    if (element == nullptr) break;  // the read failed and was reported
    if (!accepts(element)) {
      FailObjectRead(stream, ObjectReadError::kWrongKind, GetType(), field, element->GetType());
      // The rejected object never entered the array, so it has to be freed here.
      delete element;
      break;
    }
    if (Add(element) < 0) delete element;  // cannot happen: there is room for every stored element
  }
  // Also reached after an early end, so the elements read until then are freed with the array.
  SetOwnsElements(1);
}

void CGraphicArray::Clear() { count_ = 0; }

void CGraphicArray::DeleteAll() {
  for (int32_t i = 0; i < count_; ++i) DeleteElement(elements_[i]);
  count_ = 0;
}

void CGraphicArray::ForEach(ElementAction action, void* data) const {
  if (action == nullptr) return;
  // The count is read again on each pass. An action that removes its own element makes the loop
  // skip the next one, which has moved into the freed slot.
  for (int32_t i = 0; i < count_; ++i) action(elements_[i], data);
}

// Only a result of exactly 1 is a match; other non-zero answers are passed over.
CGraphicItem* CGraphicArray::FindIf(ElementPredicate predicate, void* arg) const {
  if (predicate == nullptr) return nullptr;
  for (int32_t i = 0; i < count_; ++i)
    if (predicate(elements_[i], arg) == 1) return elements_[i];
  return nullptr;
}

CGraphicItem* CGraphicArray::FindIfReverse(ElementPredicate predicate, void* arg) const {
  if (predicate == nullptr) return nullptr;
  for (int32_t i = count_ - 1; i >= 0; --i)
    if (predicate(elements_[i], arg) == 1) return elements_[i];
  return nullptr;
}

void CGraphicArray::RemoveAndDelete(CGraphicItem* element) {
  const int32_t index = IndexOf(element);
  if (index < 0) return;  // not ours: left alone
  RemoveAt(index);
  DeleteElement(element);
}

// For example {a, null, b} becomes {a, b, null} with the count still 3.
void CGraphicArray::Compact() {
  int32_t to = 0;
  for (int32_t i = 0; i < count_; ++i)
    if (elements_[i] != nullptr) elements_[to++] = elements_[i];
  for (int32_t i = to; i < count_; ++i) elements_[i] = nullptr;
}

// ---- CObjectArray ---------------------------------------------------------------------------------------

namespace graphic_array_impl {
// The smallest record of a colour: its type id and six int32.
constexpr int32_t kMinColorItems = 7;
}  // namespace graphic_array_impl
using namespace graphic_array_impl;

CObjectArray::CObjectArray(int32_t capacity, int32_t growBy) : CGraphicArray(capacity, growBy) {}

CObjectArray::~CObjectArray() { FreePalette(); }

void CObjectArray::FreePalette() {
  std::free(palette_);
  palette_ = nullptr;
  paletteSize_ = 0;
}

CGraphicItem* CObjectArray::Clone() const {
  auto* copy = new CObjectArray(GetCapacity(), GetGrowBy());
  copy->DeleteAll();
  copy->SetCapacity(GetCapacity());
  for (int32_t i = 0; i < GetCount(); ++i) {
    CGraphicItem* element = GetAt(i);
    // Null entries are not carried over, so later elements can have lower indexes in the copy than
    // here.
    CGraphicItem* clone = element ? element->Clone() : nullptr;
    if (clone != nullptr && copy->Add(clone) < 0) delete clone;
  }
  copy->RebuildPalette();
  return copy;
}

CProjectFile& CObjectArray::Read(CProjectFile& stream) {
  StoredArrayHead head;
  // A rejected head returns before anything is changed, so the array keeps its old elements and
  // palette.
  if (!ReadStoredHead(stream, kMinColorItems, &head)) return stream;
  paletteDirty_ = 1;
  // The stored capacity, with room for every element the record holds.
  ReadStoredElements(stream, head, head.capacity, "element",
                     [](const CGraphicItem* element) {
                       // Any attribute is accepted, not just colours; RebuildPalette copes with
                       // both.
                       return dynamic_cast<const CGraphicAttribute*>(element) != nullptr;
                     });
  FreePalette();
  RebuildPalette();
  return stream;
}

void CObjectArray::DumpTo(ObjectDump& dump) const {
  CGraphicArray::DumpTo(dump);
  dump.Field("paletteSize", paletteSize_);
  dump.Field("paletteDirty", paletteDirty_);
  if (palette_ != nullptr && paletteSize_ >= 4) {
    // The block has four spare bytes at its end, so the size alone gives one entry too many: 3
    // colours take 20 bytes, and (20 - 4) / 4 is 4. The count stored in the block brings it back
    // to 3.
    const int32_t entries = std::min((paletteSize_ - 4) / 4, int32_t(palette_[2] | palette_[3] << 8));
    for (int32_t i = 0; i < entries; ++i) {
      const uint8_t* e = palette_ + 4 + 4 * i;
      // Red is the lowest byte: 1, 2, 3 with flags 0 dumps as 197121.
      dump.Field("paletteEntry", int64_t(e[0]) | int64_t(e[1]) << 8 | int64_t(e[2]) << 16 | int64_t(e[3]) << 24);
    }
  }
}

int32_t CObjectArray::Add(CGraphicItem* element) {
  paletteDirty_ = 1;
  return CGraphicArray::Add(element);
}

int32_t CObjectArray::AppendElement(CGraphicItem* element) {
  paletteDirty_ = 1;
  return CGraphicArray::Add(element);
}

// Null for an index out of range, an empty slot or an element that is not a colour.
CGraphicColor* CObjectArray::GetColorAt(int32_t index) const { return dynamic_cast<CGraphicColor*>(GetAt(index)); }

void CObjectArray::SetEntryFlag(int32_t index, int32_t flag) {
  paletteDirty_ = 1;
  CGraphicColor* color = GetColorAt(index);
  if (color == nullptr) return;
  int32_t flags = color->GetPaletteFlags();
  // Only bit 0 changes: flags 4 become 5 when set, and 5 become 4 when cleared.
  flags = flag != 0 ? (flags | 1) : (flags & ~1);
  color->SetFlags(flags & 0xFF);
}

// The array keeps ownership of the block. A later rebuild overwrites it in place, or frees it when
// the count has changed, so the pointer should not be held across changes.
const uint8_t* CObjectArray::GetPalette() {
  if (paletteDirty_ != 0) RebuildPalette();
  return palette_;
}

void CObjectArray::RebuildPalette() {
  // Four header bytes, four per element and four at the end that stay zero from calloc.
  const int32_t size = GetCount() * 4 + 8;
  if (palette_ != nullptr && paletteSize_ != size) {
    std::free(palette_);
    palette_ = nullptr;
  }
  paletteSize_ = size;
  if (palette_ == nullptr && size != 0) palette_ = static_cast<uint8_t*>(std::calloc(size_t(size), 1));
  if (palette_ == nullptr) {
    // The dirty flag is left as it was, so a dirty array tries the allocation again on the next
    // GetPalette.
    paletteSize_ = 0;
    return;
  }
  // Writes the low byte first whatever the host's byte order: 0x300 is stored as 0x00, 0x03.
  const auto put16 = [this](size_t at, int32_t value) {
    palette_[at] = uint8_t(value & 0xFF);
    palette_[at + 1] = uint8_t((value >> 8) & 0xFF);
  };
  put16(0, kPaletteVersion);
  put16(2, GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) {
    uint8_t* entry = palette_ + 4 + 4 * i;
    int32_t red = 0, green = 0, blue = 0;
    // Entries that are null or not attributes stay black, which keeps palette positions equal to
    // array indexes.
    if (auto* attribute = dynamic_cast<CGraphicAttribute*>(GetAt(i))) attribute->GetRGB(red, green, blue);
    const CGraphicColor* color = GetColorAt(i);
    entry[0] = uint8_t(red);
    entry[1] = uint8_t(green);
    entry[2] = uint8_t(blue);
    entry[3] = color ? color->GetPaletteFlags() : 0;
  }
  paletteDirty_ = 0;
}

void CObjectArray::RemoveAt(int32_t index) {
  paletteDirty_ = 1;
  CGraphicArray::RemoveAt(index);
}

bool CObjectArray::InsertAt(int32_t index, CGraphicItem* element) {
  paletteDirty_ = 1;
  return CGraphicArray::InsertAt(index, element);
}

void CObjectArray::SetAt(int32_t index, CGraphicItem* element) {
  paletteDirty_ = 1;
  CGraphicArray::SetAt(index, element);
}

void CObjectArray::Remove(CGraphicItem* element) {
  paletteDirty_ = 1;
  CGraphicArray::Remove(element);
}

void CObjectArray::RemoveAll() {
  paletteDirty_ = 1;
  // Only the count is reset, so whoever calls this must still hold the elements to free them.
  Clear();
}

}  // namespace hmi
