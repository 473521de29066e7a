/*
 * Keeps a list of owned points together with a flat coordinate array derived from them for the
 * drawing calls. The editing overrides only raise bufferDirty_, and the packing happens once, when
 * GetPointBuffer next needs it; Read and CopyFrom pack at the end instead. A point changed through
 * the pointer that GetPointAt returns does not raise the flag, so whoever does that has to call
 * RebuildPointBuffer afterwards.
 */
#include "hmi/objects/point_array.h"

#include <algorithm>

#include "hmi/base/memory_pool.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/geometry.h"
#include "hmi/objects/object_factory.h"

namespace hmi {

namespace point_array_impl {
// The smallest stored point: its type id and three int32.
constexpr int32_t kMinPointItems = 4;
}  // namespace point_array_impl
using namespace point_array_impl;

CPointArray::CPointArray(int32_t capacity, int32_t growBy) : CGraphicArray(capacity, growBy) {}

CPointArray::~CPointArray() { FreeBuffer(); }

// The byte count drops to 0 with the pointer because OffsetBy and DumpTo take their loop limits
// from it alone.
void CPointArray::FreeBuffer() {
  CMemoryPool::Free(pointBuffer_);
  pointBuffer_ = nullptr;
  bufferBytes_ = 0;
}

CGraphicItem* CPointArray::Clone() const {
  // The growth step has to go in through the constructor, since CopyFrom takes over only the
  // capacity.
  auto* copy = new CPointArray(GetCapacity(), GetGrowBy());
  copy->CopyFrom(*this);
  return copy;
}

CProjectFile& CPointArray::Read(CProjectFile& stream) {
  StoredArrayHead head;
  if (!ReadStoredHead(stream, kMinPointItems, &head)) return stream;
  bufferDirty_ = 1;
  // The stored capacity is not kept: the list starts empty and grows while the points are added; room for
  // all of them is made at once.
  ReadStoredElements(stream, head, GetCapacity(), "point",
                     [](const CGraphicItem* element) {
                       // GetPointAt downcasts with static_cast, so an element of another kind must
                       // not get into the list.
                       return dynamic_cast<const CGraphicPoint*>(element) != nullptr;
                     });
  RebuildPointBuffer();
  // For a record with no points RebuildPointBuffer returns before it clears the flag, so it is
  // cleared here.
  bufferDirty_ = 0;
  return stream;
}

void CPointArray::DumpTo(ObjectDump& dump) const {
  CGraphicArray::DumpTo(dump);
  dump.Field("bufferBytes", bufferBytes_);
  dump.Field("bufferDirty", bufferDirty_);
  for (int32_t i = 0; i < bufferBytes_ / 8; ++i) {
    dump.Field("packedX", pointBuffer_[i].x);
    dump.Field("packedY", pointBuffer_[i].y);
  }
}

bool CPointArray::MakeRoom() {
  if (GetCount() < GetCapacity()) return true;
  const int32_t step = GetGrowBy() > 0 ? GetGrowBy() : kPointArrayFallbackStep;
  // Full at 10 points with a step of 0, the list gets a capacity of 20. Capping the step keeps a
  // huge stored value from overflowing the sum, and the comparison below decides whether room was
  // really gained.
  SetCapacity(GetCount() + std::min(step, kMaxArrayCapacity));
  return GetCount() < GetCapacity();
}

int32_t CPointArray::Add(CGraphicItem* element) {
  bufferDirty_ = 1;
  return CGraphicArray::Add(element);
}

bool CPointArray::InsertAt(int32_t index, CGraphicItem* element) {
  bufferDirty_ = 1;
  // An index equal to the count is valid and appends. The test comes before MakeRoom so that a bad
  // index does not grow the list.
  if (index < 0 || index > GetCount()) return false;
  if (!MakeRoom()) return false;
  return CGraphicArray::InsertAt(index, element);
}

void CPointArray::RemoveAt(int32_t index) {
  bufferDirty_ = 1;
  CGraphicArray::RemoveAt(index);
}

void CPointArray::SetAt(int32_t index, CGraphicItem* element) {
  bufferDirty_ = 1;
  CGraphicArray::SetAt(index, element);
}

void CPointArray::Remove(CGraphicItem* element) {
  bufferDirty_ = 1;
  CGraphicArray::Remove(element);
}

int32_t CPointArray::AppendElement(CGraphicItem* point) { return Add(point); }

CGraphicPoint* CPointArray::First() const { return GetCount() > 0 ? GetPointAt(0) : nullptr; }

CGraphicPoint* CPointArray::Last() const { return GetCount() > 0 ? GetPointAt(GetCount() - 1) : nullptr; }

void CPointArray::OffsetBy(const CGraphicPoint* delta) {
  if (delta == nullptr) return;
  // Both offsets are read before the loop because delta may itself be a point of this list and
  // would change halfway through.
  const int32_t dx = delta->GetX(), dy = delta->GetY();
  for (int32_t i = 0; i < GetCount(); ++i) {
    CGraphicPoint* p = GetPointAt(i);
    if (p != nullptr) p->SetPoint(Add32(p->GetX(), dx), Add32(p->GetY(), dy));
  }
  for (int32_t i = 0; i < bufferBytes_ / 8; ++i) {
    pointBuffer_[i].x = Add32(pointBuffer_[i].x, dx);
    pointBuffer_[i].y = Add32(pointBuffer_[i].y, dy);
  }
}

const platform::Point* CPointArray::GetPointBuffer() {
  if (bufferDirty_ != 0) RebuildPointBuffer();
  return pointBuffer_;
}

// A buffer of the right size is reused: 3 points take 24 bytes, and a fourth makes it 32, so the
// old block is freed and pointers handed out earlier become invalid. An empty slot is packed as
// (0, 0) to keep the indexes aligned.
void CPointArray::RebuildPointBuffer() {
  const int32_t bytes = GetCount() * 8;
  if (pointBuffer_ != nullptr && bufferBytes_ != bytes) FreeBuffer();
  if (bytes == 0) return;  // an empty list has no buffer (and keeps its dirty flag)
  if (pointBuffer_ == nullptr) {
    pointBuffer_ = static_cast<platform::Point*>(CMemoryPool::Alloc(size_t(bytes)));
    bufferBytes_ = bytes;
  }
  for (int32_t i = 0; i < GetCount(); ++i) {
    const CGraphicPoint* p = GetPointAt(i);
    pointBuffer_[i].x = p != nullptr ? p->GetX() : 0;
    pointBuffer_[i].y = p != nullptr ? p->GetY() : 0;
  }
  bufferDirty_ = 0;
}

void CPointArray::RemoveAll() {
  bufferDirty_ = 1;
  Clear();
}

void CPointArray::CopyFrom(const CPointArray& source) {
  // Without this test DeleteAll would destroy the points about to be copied.
  if (&source == this) return;
  DeleteAll();
  bufferDirty_ = 1;
  SetCapacity(source.GetCapacity());
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const CGraphicPoint* p = source.GetPointAt(i);
    CGraphicItem* clone = p != nullptr ? p->Clone() : nullptr;
    if (clone != nullptr && Add(clone) < 0) delete clone;
  }
  // The source's packed form is the packed form of its points: packing the copies gives the same bytes.
  RebuildPointBuffer();
  bufferDirty_ = 0;
}

}  // namespace hmi
