// Notify items with whatever bytes the controller's reports leave in their value buffers: every element type,
// points selecting any part, text buffers filled to the last unit, handed to a point cache and copied out to
// the host's buffers.
//
// Input: byte 0 the element type (0, 1, 2, 24, or another), byte 1 the number of served points (1..8), then
// per point a resolution kind (0..3: none, bit, byte, word) and an index byte; the rest fills the value buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/kdv00303/kdv_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int32_t kTypes[] = {kIpcTypeBool, kIpcTypeDInt, kIpcTypeDReal, kIpcTypeString, kIpcTypeTimer};
  static const uint16_t kKinds[] = {0, kIpcResolutionBit, kIpcResolutionByte, kIpcResolutionWord};
  const int32_t elementType = kTypes[data[0] % 5];
  const int points = 1 + data[1] % 8;
  size_t at = 2;
  hmidrv::TCache cache;
  if (!cache.Initialize(points, 1)) return 0;
  kdv::LSIpcNotifyItem item(1, static_cast<uint16_t>(elementType), 0, nullptr, 1, 0, elementType);
  for (int i = 1; i < points && at + 1 < size; ++i, at += 2) {
    item.AddPoint(1 + i, i, kKinds[data[at] % 4], data[at + 1]);
  }
  if (item.valid()) {
    const size_t room = item.ipc().valueBufferSize * (elementType == kIpcTypeString ? 2u : 1u);
    const size_t n = size - at < room ? size - at : room;
    std::memcpy(item.ipc().valueBuffer, data + at, n);
  }
  item.UpdateCache(cache);
  std::vector<hmidrv::DriverValueRecord> records(static_cast<size_t>(points));
  std::vector<int32_t> texts(static_cast<size_t>(points) + 1);
  std::vector<char16_t> pool(1024);
  cache.CopyOut(records.data(), texts.data(), points, pool.data(), static_cast<int32_t>(pool.size()));
  return 0;
}
