/*
 * Looks up a point by its id with a linear scan that wraps round once at the table's end.
 */
#include "hmidrivers/framework/driver_records.h"

namespace hmidrv {

int32_t FindPointRecord(const DriverPointRecord* points, int32_t count, int32_t pointId, int32_t* searchFrom) {
  if (points == nullptr || count <= 0) return kNoIndex;
  int32_t start = searchFrom != nullptr ? *searchFrom : 0;
  // A cursor left over from a longer table restarts at 0 instead of indexing past this one.
  if (start < 0 || start >= count) start = 0;
  for (int32_t i = start; i < count; ++i) {
    if (points[i].pointId == pointId) {
      if (searchFrom != nullptr) *searchFrom = i;
      return i;
    }
  }
  for (int32_t i = 0; i < start; ++i) {
    if (points[i].pointId == pointId) {
      if (searchFrom != nullptr) *searchFrom = i;
      return i;
    }
  }
  return kNoIndex;
}

}  // namespace hmidrv
