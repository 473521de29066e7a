/*
 * Turns a number into a picture: SetValue searches a sorted table for an exactly equal key, clones
 * that entry's object, aligns the clone in the box and reports a position through an optional tag.
 * The drawing methods only pass on to the clone, so nothing appears until a lookup succeeds. A
 * table source must be installed before the first lookup. The table found is kept as a plain
 * pointer, so it has to outlive its use here.
 */
#include "hmi/objects/table_lookup_object.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/shape_objects.h"
#include "hmi/tags/tag.h"
#include "platform/gdi/device_context.h"

namespace hmi {

namespace table_lookup_impl {

ILookupObjectTables* g_tables = nullptr;

// The offset of an entry's object inside the box by its alignment, (dx, dy) the room left over.
CGraphicPoint AlignmentOffset(int32_t alignment, int32_t dx, int32_t dy) {
  // With dx 40 and dy 10, alignment 4 gives (20, 5) and 8 gives (39, 9). 0, 9 and unknown values
  // mean top left.
  switch (alignment) {
    case 1: return CGraphicPoint(dx / 2, 0);
    case 2: return CGraphicPoint(dx, 0);
    case 3: return CGraphicPoint(0, dy / 2);
    case 4: return CGraphicPoint(dx / 2, dy / 2);
    case 5: return CGraphicPoint(dx, dy / 2);
    case 6: return CGraphicPoint(0, dy - 1);
    case 7: return CGraphicPoint(dx / 2, dy - 1);
    case 8: return CGraphicPoint(dx - 1, dy - 1);
    default: return CGraphicPoint(0, 0);
  }
}

int32_t Extent(int32_t from, int32_t to) {
  // Subtracts in 64 bits: from -2000000000 to 2000000000 yields 2147483647 instead of overflowing.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t(to) - from, INT32_MIN, INT32_MAX));
}

}  // namespace table_lookup_impl
using namespace table_lookup_impl;

ILookupObjectTables* SetLookupObjectTables(ILookupObjectTables* tables) { return std::exchange(g_tables, tables); }
ILookupObjectTables* GetLookupObjectTables() { return g_tables; }

// The range still searched is [low, low + n). Among equal keys the one the halving meets first
// wins, not necessarily the first stored. A NaN key matches nothing and ends at -1.
int32_t CLookupObjectTable::FindSorted(double key) const {
  size_t low = 0;
  size_t n = entries.size();
  while (n > 0) {
    const size_t middle = low + n / 2;
    const double value = entries[middle]->key;
    if (key == value) return static_cast<int32_t>(middle);
    if (key < value) {
      n /= 2;
    } else {
      low = middle + 1;
      n = n - n / 2 - 1;
    }
  }
  return -1;
}

// ---- CTableLookupObject ---------------------------------------------------------------------------------

CTableLookupObject::CTableLookupObject(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                       int32_t attributesGiven)
    : CShapeObject(left, top, right, bottom, attributesGiven) {}

CTableLookupObject::~CTableLookupObject() = default;

CGraphicItem* CTableLookupObject::Clone() const {
  auto* copy = new CTableLookupObject(0, 0, 0, 0, 1);
  copy->CGraphicObject::CopyFrom(this);
  // Asks the shape's version by name; the class's own would only return the copy's still empty
  // bounds.
  copy->CShapeObject::GetBounds(copy->bounds_);
  return copy;
}

CProjectFile& CTableLookupObject::Read(CProjectFile& stream) {
  ReadShapePart(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t version = 0;
  stream.ReadInt(version);
  stream.ReadInt(optionWord_);
  if (!CheckRecordRead(stream, type_id::kTableLookup, "option word", optionWord_)) return stream;
  CShapeObject::GetBounds(bounds_);
  return stream;
}

void CTableLookupObject::DumpTo(ObjectDump& dump) const {
  DumpDrawable(dump);
  dump.Field("optionWord", optionWord_);
  dump.Field("lastValue", lastValue_);
  dump.Item("bounds", &bounds_);
  dump.Item("shown", shown_.get());
}

void CTableLookupObject::GetBounds(CGraphicRect& out) const { out.CopyFrom(&bounds_); }

void CTableLookupObject::Draw(platform::DeviceContext& dc) {
  CGraphicPen* pen = GetPen();
  CGraphicBrush* brush = GetBrush();
  if (pen == nullptr || brush == nullptr) return;
  CPenSelection penScope(dc, *pen, PenRasterOp(*pen), PenBackgroundMode(*pen));
  CBrushSelection brushScope(dc, *brush, kBkOpaque);
  DrawShape(dc);
}

void CTableLookupObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0 || shown_ == nullptr) return;
  shown_->Draw(dc);
}

void CTableLookupObject::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  if (platform::DeviceContext* dc = set->GetDeviceContext()) DrawShape(*dc);
}

void CTableLookupObject::SetWindow(platform::WindowId window) {
  if (window_ == platform::kNoWindow) window_ = window;
}

void CTableLookupObject::SetValue(std::u16string_view tableName, double value, CTag* resultTag) {
  // Comes before the table name is looked at, so an unchanged value does nothing even with another
  // name or tag. As the start value is -1, a first lookup of -1 is ignored too.
  if (value == lastValue_) return;
  if (table_ == nullptr) {
    // Returns before lastValue_ is set, so the same value works once a source is installed.
    if (g_tables == nullptr) return;  // no project data: the value is not taken
    table_ = g_tables->FindLookupObjectTable(tableName);
  }
  lastValue_ = value;
  if (table_ == nullptr) return;
  const CLookupObjectTable& table = *table_;
  const int32_t found = table.FindSorted(value);
  // Without clearWhenNoMatch the previous picture and the tag stay as they are.
  if (found < 0) {
    if (table.clearWhenNoMatch != 0) {
      if (resultTag != nullptr) resultTag->SetValue(-1.0);
      shown_.reset();
    }
    return;
  }
  const CLookupObjectEntry& entry = *table.entries[static_cast<size_t>(found)];
  if (resultTag != nullptr) {
    double position = found;
    // With keys {mark, 10, 20}, value 20 is found at 2 and reports 1, while the mark itself
    // reports 2.
    if (table.reportPosition == 0 && table.FindSorted(kLookupFirstEntryMark) >= 0) {
      position = entry.second == kLookupFirstEntryMark ? double(table.entries.size()) - 1.0 : double(found) - 1.0;
    }
    resultTag->SetValue(position);
  }
  shown_.reset();
  auto* source = dynamic_cast<const CGraphicObject*>(entry.object.get());
  if (source == nullptr) return;
  shown_.reset(static_cast<CGraphicObject*>(source->Clone()));
  if (shown_ == nullptr) return;
  // An object larger than the box leaves no room, not a negative amount.
  const int32_t dx = std::max(Extent(GetLeft(), GetRight()) - Extent(shown_->GetLeft(), shown_->GetRight()), 0);
  const int32_t dy = std::max(Extent(GetTop(), GetBottom()) - Extent(shown_->GetTop(), shown_->GetBottom()), 0);
  const CGraphicPoint offset = AlignmentOffset(entry.alignment, dx, dy);
  shown_->MoveTo(CGraphicPoint(GetLeft() + offset.GetX(), GetTop() + offset.GetY()));
  shown_->GetBounds(bounds_);
}

}  // namespace hmi
