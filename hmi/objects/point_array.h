// The point list of the shapes defined by points (polygons, polylines, curves): an array of owned
// CGraphicPoint objects with the packed {x, y} form that the device context's polygon and polyline calls
// take, rebuilt on demand.
//
// The packed buffer is valid while the list is not dirty: every change made through this class marks it
// dirty, RebuildPointBuffer (or GetPointBuffer) packs the points again. OffsetBy moves the points and the
// packed entries alike, so a moved list needs no rebuild.
//
// Growth: a list grows by its growth step when it is full; a list whose step is 0 or less (a record may
// store one) grows by kPointArrayFallbackStep instead, so that points are never refused for that reason.
// A list holds at most kMaxArrayCapacity points; an insertion into a full list is refused (false or -1),
// nothing changes and the caller keeps the point.
#pragma once

#include <cstdint>

#include "hmi/objects/graphic_array.h"
#include "platform/gdi/gdi_types.h"

namespace hmi {

inline constexpr int32_t kPointArrayFallbackStep = 10;

class CPointArray : public CGraphicArray {
 public:
  CPointArray(int32_t capacity, int32_t growBy);
  // Frees the packed buffer, then the array (which deletes the owned points).
  ~CPointArray() override;

  // A new list with the same capacity and growth step, then CopyFrom.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kPointArray; }
  // Record: int32 skipped, int32 capacity (not kept), int32 growth step, int32 count n, n point objects.
  // The buffer is packed afterwards and the list is not dirty.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  int32_t Add(CGraphicItem* element) override;
  bool InsertAt(int32_t index, CGraphicItem* element) override;
  void RemoveAt(int32_t index) override;
  void SetAt(int32_t index, CGraphicItem* element) override;
  void Remove(CGraphicItem* element) override;

  // Same as Add.
  virtual int32_t AppendElement(CGraphicItem* point);
  // The first / last point, null when the list is empty.
  virtual CGraphicPoint* First() const;
  virtual CGraphicPoint* Last() const;
  // Adds the offset to every point and to the packed entries; the dirty flag is not changed. Nothing for
  // null.
  virtual void OffsetBy(const CGraphicPoint* delta);
  // The packed points (packed again first when dirty); null when the list is empty.
  virtual const platform::Point* GetPointBuffer();
  // Packs the points: count x 8 bytes, in list order; the list is no longer dirty. An empty list ends with
  // no buffer and keeps its dirty flag.
  virtual void RebuildPointBuffer();
  // count = 0 without deleting the points.
  virtual void RemoveAll();

  // Deletes the own points, takes the source's capacity, appends a clone of every source point and packs
  // them; the list ends clean.
  void CopyFrom(const CPointArray& source);

  CGraphicPoint* GetPointAt(int32_t index) const { return static_cast<CGraphicPoint*>(GetAt(index)); }
  int32_t GetBufferBytes() const { return bufferBytes_; }
  int32_t IsBufferDirty() const { return bufferDirty_; }

 private:
  void FreeBuffer();
  // Room for one more point: grows by the step (or the fallback step); false at the capacity limit.
  bool MakeRoom();

  platform::Point* pointBuffer_ = nullptr;  // memory pool
  int32_t bufferBytes_ = 0;
  int32_t bufferDirty_ = 0;
};

}  // namespace hmi
