// The sorted tables of the HMI: an array of item pointers kept in key order and searched by halving.
//
// CSortedArray knows nothing about keys: each item class decides, through CSortableItem::IsEqual and
// CSortableItem::IsLess, whether it has the same key as another item and whether its key sorts first.
// The array holds pointers only; the items belong to the subclass that fills it. Equal keys are allowed:
// an item is inserted where Find stops, in front of the equal item Find met, or after a run of items that
// IsEqual does not match (the tag table, whose IsEqual is identity, keeps duplicate names adjacent in
// insertion order).
//
// Filling a large table: inserting n items that are already in key order costs one search each and no
// moves; inserting them in reverse order moves n*n/2 pointers. A subclass that loads many items may
// sort them first (a stable sort by IsLess gives the same order as inserting them one by one).
//
// The case-insensitive name comparison used by every table keyed by a name is in text_compare.h.
#pragma once

#include <cstdint>
#include <vector>

#include "hmi/base/text_compare.h"

namespace hmi {

class CSortableItem {
 public:
  virtual ~CSortableItem() = default;
  // True when this item and `other` have the same key.
  virtual bool IsEqual(const CSortableItem& other) const = 0;
  // True when this item's key sorts before the key of `other`.
  virtual bool IsLess(const CSortableItem& other) const = 0;
};

class CSortedArray {
 public:
  // The three construction values are kept for the subclasses (for example 511, 0, 512 for the tag
  // table); no operation of the array reads them.
  CSortedArray(int32_t first, int32_t second, int32_t third);
  virtual ~CSortedArray();
  CSortedArray(const CSortedArray&) = delete;
  CSortedArray& operator=(const CSortedArray&) = delete;

  // Binary search. Returns the index of an item whose key equals the key of `item` and sets *found to 1,
  // or the index at which `item` would be inserted and *found 0. When several items have an equal key,
  // the index is that of whichever the halving meets first. `found` may be null.
  int32_t Find(const CSortableItem& item, int32_t* found = nullptr) const;

  // Inserts the pointer at the index Find returns, whether or not an equal item is already there.
  // Returns that index. A null item is ignored (returns -1).
  virtual int32_t Insert(CSortableItem* item);
  // Removes the pointer at the index Find returns when an equal item is found; otherwise nothing.
  virtual void Remove(CSortableItem* item);
  // Removes one pointer; later pointers move down by one. An index outside 0 .. count - 1 throws
  // std::invalid_argument.
  virtual void RemoveAt(int32_t index);
  // Empties the array; the items are not deleted.
  virtual void RemoveAll();
  // The item at `index`; an index outside 0 .. count - 1 throws std::invalid_argument. Resort reads the
  // items through this form.
  virtual CSortableItem* GetAt(int32_t index) const;
  // The same pointer; the form Find reads the items through.
  virtual CSortableItem* GetAtForFind(int32_t index) const;

  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  // Re-establishes the order after the keys of items changed: every item is taken out (not deleted, also
  // by a collection that owns its items) and inserted again, through the virtual Insert, in its old index
  // order.
  void Resort();

  int32_t GetConstructionValue(int index) const;

 protected:
  // Throws std::invalid_argument unless 0 <= index < count.
  void CheckIndex(int32_t index) const;

  std::vector<CSortableItem*> items_;
  int32_t constructionValues_[3];
};

}  // namespace hmi
