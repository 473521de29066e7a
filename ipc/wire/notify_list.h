// The client side of a notify list: an array of the caller's items in list order.
#pragma once

#include <cstdint>

#include "ipc/ipc_api.h"

inline constexpr uint32_t kIpcNotifyListGrowth = 100;
inline constexpr uint16_t kIpcNoListIndex = 0xFFFF;

IpcNotifyList* IpcNotifyListCreate();
void IpcNotifyListDelete(IpcNotifyList* list);
// 27 when the list is full, 2 without memory; else the item is appended with its list index.
int32_t IpcNotifyListAdd(IpcNotifyList* list, IpcNotifyItem* item);
// 7 when the item is not in the list; else the later items move down one place.
int32_t IpcNotifyListRemove(IpcNotifyList* list, IpcNotifyItem* item);
bool IpcNotifyListHolds(const IpcNotifyList* list, const IpcNotifyItem* item);
