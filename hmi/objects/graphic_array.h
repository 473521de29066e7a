// Arrays of screen objects: CGraphicArray, the growable pointer array that the object and point arrays
// build on, and CObjectArray, an array of colours that also keeps a logical-palette image of them.
//
// The pointer storage comes from the memory pool; an array holds at most kMaxArrayCapacity elements. An
// array owns its elements while ownsElements is set (always after construction and Read).
#pragma once

#include <cstdint>

#include "hmi/objects/graphic_item.h"

namespace hmi {

class CGraphicColor;

inline constexpr int32_t kMaxArrayCapacity = 16380;

using ElementPredicate = int32_t (*)(CGraphicItem* element, void* arg);
using ElementAction = void (*)(CGraphicItem* element, void* data);

class CGraphicArray : public CGraphicItem {
 public:
  CGraphicArray(int32_t capacity, int32_t growBy);
  // DeleteAll when the array owns its elements, then the pointer storage.
  ~CGraphicArray() override;

  // Abstract: the concrete arrays answer these.
  CGraphicItem* Clone() const override = 0;
  int32_t GetType() const override = 0;
  // Reads nothing.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // Index of the first equal pointer, or -1.
  virtual int32_t IndexOf(const CGraphicItem* element) const;
  // InsertAt(count, element); the index, or -1 when the array is full and cannot grow.
  virtual int32_t Add(CGraphicItem* element);
  // Clamped to count .. kMaxArrayCapacity; reallocates when the capacity changes.
  virtual void SetCapacity(int32_t capacity);
  // Returns the element's memory to the pool (deleting the item); nothing for null.
  virtual void DeleteElement(CGraphicItem* element);

  CGraphicItem* GetAt(int32_t index) const;
  // Ignored unless 0 <= index < count.
  virtual void SetAt(int32_t index, CGraphicItem* element);
  // Ignored unless 0 <= index <= count. Grows by growBy when full. An insertion into a full array that
  // cannot grow (growth step 0 or the capacity limit reached) is refused: false, nothing changes, and the
  // caller keeps the element.
  virtual bool InsertAt(int32_t index, CGraphicItem* element);
  // Ignored unless 0 <= index < count; the element is not freed.
  virtual void RemoveAt(int32_t index);
  void DeleteAt(int32_t index);
  virtual void Remove(CGraphicItem* element);
  // count = 0; the elements are not freed.
  void Clear();
  void DeleteAll();
  void ForEach(ElementAction action, void* data) const;
  CGraphicItem* FindIf(ElementPredicate predicate, void* arg) const;
  CGraphicItem* FindIfReverse(ElementPredicate predicate, void* arg) const;
  void RemoveAndDelete(CGraphicItem* element);
  // Moves the non-null entries to the front in order (count unchanged).
  void Compact();

  int32_t GetCount() const { return count_; }
  int32_t GetCapacity() const { return capacity_; }
  int32_t GetGrowBy() const { return growBy_; }
  void SetGrowBy(int32_t growBy) { growBy_ = growBy; }
  int32_t OwnsElements() const { return ownsElements_; }
  void SetOwnsElements(int32_t flag) { ownsElements_ = flag; }

 protected:
  // The words that begin a stored array's record after a skipped one: capacity, growth step and count.
  struct StoredArrayHead {
    int32_t capacity = 0;
    int32_t growBy = 0;
    int32_t count = 0;
  };
  // Reads them; false when the read failed (reported): the stream failed, or the count is negative, beyond
  // kMaxArrayCapacity or more than the rest of the stream holds at `minItemsPerElement` items each.
  bool ReadStoredHead(CProjectFile& stream, int32_t minItemsPerElement, StoredArrayHead* head);
  // Replaces the elements by the stored ones: empties the array (freeing what it owns), takes the growth
  // step, makes room for max(capacity, count) and reads count objects, each of which `accepts`. A failed read,
  // or an object it does not accept (reported as `field`), ends the reading. The array owns what it read.
  void ReadStoredElements(CProjectFile& stream, const StoredArrayHead& head, int32_t capacity, const char* field,
                          bool (*accepts)(const CGraphicItem* element));

 private:
  CGraphicItem** elements_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  int32_t growBy_ = 0;
  int32_t ownsElements_ = 1;
};

// An array of colours with the logical-palette image of its elements: a block of 4 x count + 8 bytes
// holding int16 version 0x300, int16 entry count, then red, green, blue and the palette flags of each
// colour. Every change marks the palette dirty; GetPalette rebuilds it when it is.
class CObjectArray : public CGraphicArray {
 public:
  static constexpr int16_t kPaletteVersion = 0x300;

  CObjectArray(int32_t capacity, int32_t growBy);
  // Frees the palette block, then the array.
  ~CObjectArray() override;

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kObjectArray; }
  // Record: int32 skipped, int32 capacity, int32 growth step, int32 count, the elements.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  int32_t Add(CGraphicItem* element) override;
  virtual int32_t AppendElement(CGraphicItem* element);
  // Sets (non-zero) or clears bit 0 of the palette flags of the colour at index; nothing when missing.
  virtual void SetEntryFlag(int32_t index, int32_t flag);
  // The palette block (rebuilt first when dirty); null when there is none.
  virtual const uint8_t* GetPalette();
  virtual void RebuildPalette();
  void RemoveAt(int32_t index) override;
  bool InsertAt(int32_t index, CGraphicItem* element) override;
  void SetAt(int32_t index, CGraphicItem* element) override;
  void Remove(CGraphicItem* element) override;
  // count = 0; the elements are not freed.
  virtual void RemoveAll();

  int32_t GetPaletteSize() const { return paletteSize_; }
  int32_t IsPaletteDirty() const { return paletteDirty_; }
  CGraphicColor* GetColorAt(int32_t index) const;

 private:
  void FreePalette();

  uint8_t* palette_ = nullptr;  // general heap
  int32_t paletteSize_ = 0;  // bytes of the block
  int32_t paletteDirty_ = 0;
};

}  // namespace hmi
