/*
 * Keeps a growable array of pointers to the caller's items and mirrors each position in the item's
 * listIndex. Adding appends and removing closes the gap, so the index matches the position after
 * either. The list owns the pointer array but not the items, which must stay alive until they are
 * removed or the list is deleted, because both steps write listIndex.
 */
#include "ipc/wire/notify_list.h"

#include <new>

#include "ipc/wire/ipc_codes.h"
#include "ipc/wire/ipc_transaction.h"

IpcNotifyList* IpcNotifyListCreate() {
  auto* list = new (std::nothrow) IpcNotifyList{};
  if (list != nullptr) list->growth = kIpcNotifyListGrowth;
  return list;
}

void IpcNotifyListDelete(IpcNotifyList* list) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < list->count; ++i) {
    if (list->items[i] != nullptr) list->items[i]->listIndex = kIpcNoListIndex;
  }
  delete[] list->items;
  delete list;
}

int32_t IpcNotifyListAdd(IpcNotifyList* list, IpcNotifyItem* item) {
  // The registration request of the whole list has to fit one request envelope.
  if (uint64_t{list->count} * kIpcNotifyItemWireSize + 30 > IpcTransaction::kCapacity)
    return kIpcNotifyListFull;
  if (list->count + 1 > list->capacity) {
    uint32_t growth = list->growth != 0 ? list->growth : kIpcNotifyListGrowth;
    uint32_t capacity = list->capacity + growth;
    // The larger array is allocated before the old one is released, so a failure leaves list and
    // item unchanged.
    auto** items = new (std::nothrow) IpcNotifyItem*[capacity]();
    if (items == nullptr) return kIpcNoMemory;
    for (uint32_t i = 0; i < list->count; ++i) items[i] = list->items[i];
    delete[] list->items;
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count] = item;
  item->listIndex = static_cast<uint16_t>(list->count);
  ++list->count;
  return 0;
}

bool IpcNotifyListHolds(const IpcNotifyList* list, const IpcNotifyItem* item) {
  for (uint32_t i = 0; i < list->count; ++i) {
    if (list->items[i] == item) return true;
  }
  return false;
}

int32_t IpcNotifyListRemove(IpcNotifyList* list, IpcNotifyItem* item) {
  uint32_t position = 0;
  while (position < list->count && list->items[position] != item) ++position;
  if (position == list->count) return kIpcInvalidArgument;
  item->listIndex = kIpcNoListIndex;
  --list->count;
  // The count is already one lower, so items[i + 1] reaches at most the old last place.
  for (uint32_t i = position; i < list->count; ++i) {
    list->items[i] = list->items[i + 1];
    list->items[i]->listIndex = static_cast<uint16_t>(i);
  }
  list->items[list->count] = nullptr;
  return 0;
}
