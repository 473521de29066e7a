/*
 * Keeps a vector of item pointers in key order with one halving search. Insert, Remove and Resort
 * take their positions from Find, and Find trusts the order already there, so after a stored
 * item's key changes Resort must run before the next search. Reads and removals by index pass
 * CheckIndex, which throws before the vector is touched.
 */
#include "hmi/base/sorted_array.h"

#include <stdexcept>
#include <string>

namespace hmi {

CSortedArray::CSortedArray(int32_t first, int32_t second, int32_t third)
    : constructionValues_{first, second, third} {}

CSortedArray::~CSortedArray() = default;

int32_t CSortedArray::GetConstructionValue(int index) const {
  return (index >= 0 && index < 3) ? constructionValues_[index] : 0;
}

void CSortedArray::CheckIndex(int32_t index) const {
  if (index < 0 || index >= GetCount()) {
    throw std::invalid_argument("sorted array index " + std::to_string(index) + " outside 0.." +
                                std::to_string(GetCount() - 1));
  }
}

CSortableItem* CSortedArray::GetAt(int32_t index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)];
}

CSortableItem* CSortedArray::GetAtForFind(int32_t index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)];
}

int32_t CSortedArray::Find(const CSortableItem& item, int32_t* found) const {
  int32_t n = GetCount();
  int32_t low = 0;
  int32_t index = 0;
  int32_t hit = 0;
  // The candidates are the n items from low on. Searching 4 among 1, 3, 5: index 1 holds 3, so low
  // = 2 and n = 1; index 2 holds 5, so n = 0 and the result is index 2, not found.
  while (n > 0 && hit == 0) {
    const int32_t half = n >> 1;
    index = low + half;
    const CSortableItem* mid = GetAtForFind(index);
    if (item.IsEqual(*mid)) {
      hit = 1;
    } else if (item.IsLess(*mid)) {
      n = half;
    } else {
      low = index + 1;
      n = n - half - 1;
      // Steps past the smaller item, so a search that ends here returns the insertion point behind
      // it.
      index = low;
    }
  }
  if (found != nullptr) *found = hit;
  return index;
}

int32_t CSortedArray::Insert(CSortableItem* item) {
  if (item == nullptr) return -1;
  const int32_t index = Find(*item);
  items_.insert(items_.begin() + index, item);
  return index;
}

void CSortedArray::Remove(CSortableItem* item) {
  if (item == nullptr) return;
  int32_t found = 0;
  const int32_t index = Find(*item, &found);
  if (found != 0) RemoveAt(index);
}

void CSortedArray::RemoveAt(int32_t index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void CSortedArray::RemoveAll() { items_.clear(); }

void CSortedArray::Resort() {
  const int32_t count = GetCount();
  std::vector<CSortableItem*> old;
  old.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) old.push_back(GetAt(i));
  // Only the pointers are taken out: a collection that owns its items deletes them in its RemoveAll.
  items_.clear();
  for (CSortableItem* item : old) Insert(item);
}

}  // namespace hmi
