/*
 * Converts points between logical, device and template units for a window that lies in a larger
 * extent. The output rectangle is derived: most setters just store a value and mark it stale, and
 * the next conversion between logical and device units rebuilds it from the window size, the
 * template and the scale in percent. SetOutputRect goes the other way and derives the scale from a
 * given output. The conversions to and from template units rest on the template with the mapping's
 * index and do not use the output. Arithmetic runs in 64 or 128 bits, rounds through tenths and
 * saturates to int32.
 */
#include "hmi/objects/coordinate_mapping.h"

#include <algorithm>
#include <limits>

#include "hmi/base/project_file.h"
#include "hmi/objects/mapping_template.h"
#include "hmi/objects/object_factory.h"

namespace hmi {

namespace coordinate_mapping_impl {

// __extension__ keeps GCC and Clang from warning about the non-standard 128-bit type in pedantic
// builds.
__extension__ typedef __int128 MapWide;

constexpr int64_t kMapInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kMapInt64Min = std::numeric_limits<int64_t>::min();

// The comparison is made in 128 bits, before narrowing; a cast first would wrap a large quotient
// into a wrong value of perhaps the other sign.
int64_t MapClampWide(MapWide value) {
  if (value > static_cast<MapWide>(kMapInt64Max)) return kMapInt64Max;
  if (value < static_cast<MapWide>(kMapInt64Min)) return kMapInt64Min;
  return static_cast<int64_t>(value);
}

int32_t MapClamp32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// (a * b * c * d) / divisor, truncating toward zero, with 0 for a zero divisor. The callers' factors are
// coordinates, sizes, values and small constants of at most 2^33 in magnitude, so the 128-bit product cannot
// overflow; the quotient saturates to 64 bits.
int64_t MapScaleDiv(int64_t a, int64_t b, int64_t c, int64_t d, int64_t divisor) {
  // A window or output without size thus maps to 0 instead of dividing by zero.
  if (divisor == 0) return 0;
  const MapWide product = static_cast<MapWide>(a) * b * c * d;
  return MapClampWide(product / divisor);
}

// Sizes in 64 bits: a rectangle may span more than int32 holds.
int64_t MapWidth64(const CGraphicRect& rect) {
  // The absolute value makes a reversed rectangle count as a positive size. The direction is lost
  // here, and the conversions bring it back with AxisSignX and AxisSignY.
  const int64_t w = int64_t{rect.GetRight()} - rect.GetLeft();
  return w < 0 ? -w : w;
}
int64_t MapHeight64(const CGraphicRect& rect) {
  const int64_t h = int64_t{rect.GetBottom()} - rect.GetTop();
  return h < 0 ? -h : h;
}

// Reads one object of the mapping's record into `slot` (a rectangle or a point, by `expectedType`'s kind).
// False when the read failed (the stream is failed then).
template <typename T>
bool MapReadMember(CProjectFile& stream, const char* field, T& slot) {
  // The created item belongs to this function: its contents are copied into the slot and the item
  // is deleted on each way out.
  CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
  if (item == nullptr) return false;
  auto* typed = dynamic_cast<T*>(item);
  if (typed == nullptr) {
    // An object of another kind may read without error, so the stream has to be failed explicitly
    // for the caller to see it.
    FailObjectRead(stream, ObjectReadError::kWrongKind, type_id::kCoordinateMapping, field, item->GetType());
    delete item;
    return false;
  }
  // The rectangle's CopyFrom takes a pointer and the point's a reference; if constexpr compiles
  // just the branch that fits T.
  if constexpr (std::is_same_v<T, CGraphicRect>) {
    slot.CopyFrom(typed);
  } else {
    slot.CopyFrom(*typed);
  }
  delete item;
  return true;
}

}  // namespace coordinate_mapping_impl
using namespace coordinate_mapping_impl;

// Takes a value in tenths: 14 gives 19 / 10 = 1, 15 gives 20 / 10 = 2 and -15 gives -20 / 10 = -2.
int32_t RoundTenths(int64_t t) {
  // Halves away from zero; the +-5 cannot overflow near the int64 limits because the result saturates to
  // int32 long before.
  if (t >= 0) return MapClamp32((t > kMapInt64Max - 5 ? kMapInt64Max : t + 5) / 10);
  return MapClamp32((t < kMapInt64Min + 5 ? kMapInt64Min : t - 5) / 10);
}

CCoordinateMapping::CCoordinateMapping(int32_t templateIndex, int32_t value)
    : templateIndex_(templateIndex), value_(value) {
  // Index 0 returns before the templates are touched, so it can be used where they must not be
  // built. Other indexes take over the template's rectangles, scale and stretch flag, but value_
  // stays the caller's; an unknown index leaves the rectangles at their defaults.
  if (templateIndex == 0) return;
  EnsureMappingTemplates();
  const CCoordinateMapping* base = GetMappingTemplate(templateIndex);
  if (base == nullptr) return;
  extent_.CopyFrom(&base->extent_);
  window_.CopyFrom(&base->window_);
  output_.CopyFrom(&base->output_);
  scale_.CopyFrom(base->scale_);
  templateIndex_ = base->templateIndex_;
  stretch_ = base->stretch_;
}

CCoordinateMapping* CCoordinateMapping::Clone() const {
  // Made without a template (CopyFrom sets everything), so that cloning never builds templates.
  auto* copy = new CCoordinateMapping(0, value_);
  // The stale mark is copied too, so a clone of a stale mapping rebuilds its own output on first
  // use.
  copy->CopyFrom(this);
  return copy;
}

// The reads must keep the order of the record. A failure returns at once with the members read so
// far already replaced and the output not rebuilt.
CProjectFile& CCoordinateMapping::Read(CProjectFile& stream) {
  int32_t version = 0;
  stream.ReadInt(version);
  stream.ReadInt(templateIndex_);
  stream.ReadInt(value_);
  if (!CheckRecordRead(stream, type_id::kCoordinateMapping, "value", value_)) return stream;
  if (!MapReadMember(stream, "extent rectangle", extent_)) return stream;
  if (!MapReadMember(stream, "window rectangle", window_)) return stream;
  stream.ReadInt(stretch_);
  if (!CheckRecordRead(stream, type_id::kCoordinateMapping, "stretch flag", stretch_)) return stream;
  if (!MapReadMember(stream, "scale point", scale_)) return stream;
  // One further object that the mapping does not use.
  CGraphicItem* spare = CGraphicObjectFactory::CreateFromStream(stream);
  if (spare == nullptr) return stream;
  delete spare;
  // The output is not in the record; it is derived from the values just read.
  output_.SetRect(0, 0, 0, 0);
  Recompute();
  return stream;
}

// Writes the stored state without bringing it up to date; a non-zero stale field tells that the
// output is older than the values beside it.
void CCoordinateMapping::DumpTo(ObjectDump& dump) const {
  dump.Item("extent", &extent_);
  dump.Item("window", &window_);
  dump.Item("output", &output_);
  dump.Field("templateIndex", templateIndex_);
  dump.Field("value", value_);
  dump.Field("stretch", stretch_);
  dump.Item("scale", &scale_);
  dump.Field("stale", stale_);
}

// An extent whose left and right are equal counts as reversed and gives -1.
int32_t CCoordinateMapping::AxisSignX() const { return extent_.GetLeft() < extent_.GetRight() ? 1 : -1; }
int32_t CCoordinateMapping::AxisSignY() const { return extent_.GetTop() < extent_.GetBottom() ? 1 : -1; }

void CCoordinateMapping::EnsureCurrent() const {
  // Mappings live in the pool and are never defined const; the recomputation only refreshes derived state.
  if (stale_ != 0) const_cast<CCoordinateMapping*>(this)->Recompute();
}

// Scales the distance from the window's corner by output size over window size. With a window 200
// wide and an output 100 wide, a distance of 25 gives 25 * 100 * 10 / 200 = 125 tenths, rounded to
// 13. On a reversed axis the distance is negative and the sign turns it positive. The output's own
// left and top are not added.
void CCoordinateMapping::LogicalToDevice(const CGraphicPoint* in, CGraphicPoint& out) const {
  if (in == nullptr) return;
  EnsureCurrent();
  const int64_t tx =
      MapScaleDiv(int64_t{in->GetX()} - window_.GetLeft(), MapWidth64(output_), 10, 1, MapWidth64(window_));
  const int64_t ty =
      MapScaleDiv(int64_t{in->GetY()} - window_.GetTop(), MapHeight64(output_), 10, 1, MapHeight64(window_));
  out.SetPoint(MapClamp32(int64_t{AxisSignX()} * RoundTenths(tx)),
               MapClamp32(int64_t{AxisSignY()} * RoundTenths(ty)));
}

// With the same sizes 13 gives 13 * 200 * 10 / 100 = 2600 / 10 = 260 tenths, thus 26 and not the
// 25 it came from: rounding makes a round trip inexact. An output without size gives the window's
// corner.
void CCoordinateMapping::DeviceToLogical(const CGraphicPoint* in, CGraphicPoint& out) const {
  if (in == nullptr) return;
  EnsureCurrent();
  const int64_t ow = MapWidth64(output_);
  const int64_t oh = MapHeight64(output_);
  const int64_t tx = ow >= 1 ? MapScaleDiv(in->GetX(), MapWidth64(window_), 10, 1, ow) : 0;
  const int64_t ty = oh >= 1 ? MapScaleDiv(in->GetY(), MapHeight64(window_), 10, 1, oh) : 0;
  out.SetPoint(MapClamp32(window_.GetLeft() + int64_t{AxisSignX()} * RoundTenths(tx)),
               MapClamp32(window_.GetTop() + int64_t{AxisSignY()} * RoundTenths(ty)));
}

// `in` and `out` may be the same point, as in RecomputeWith, because `out` is written after both
// coordinates have been read. Without a template the point passes unchanged.
void CCoordinateMapping::TemplateToLogical(const CGraphicPoint* in, CGraphicPoint& out) const {
  if (in == nullptr) return;
  const CCoordinateMapping* base = GetMappingTemplate(templateIndex_);
  if (base == nullptr) {
    out.CopyFrom(*in);
    return;
  }
  const int64_t tv = base->value_;
  // For x = 50, a template output 100 wide, an extent 1000 wide, a template value of 2 and value_
  // 3: 50 * 100 * 2 * 10 / 1000 = 100, times 3 = 300 tenths, so 30. The last factor is applied in
  // 128 bits because the quotient may already fill 64.
  const int64_t tx = MapClampWide(static_cast<MapWide>(MapScaleDiv(in->GetX(), MapWidth64(base->output_), tv,
                                                                   10, MapWidth64(base->extent_))) *
                                  value_);
  const int64_t ty = MapClampWide(static_cast<MapWide>(MapScaleDiv(in->GetY(), MapHeight64(base->output_), tv,
                                                                   10, MapHeight64(base->extent_))) *
                                  value_);
  out.SetPoint(RoundTenths(tx), RoundTenths(ty));
}

void CCoordinateMapping::LogicalToTemplate(const CGraphicPoint* in, CGraphicPoint& out) const {
  if (in == nullptr) return;
  const CCoordinateMapping* base = GetMappingTemplate(templateIndex_);
  if (base == nullptr) {
    out.CopyFrom(*in);
    return;
  }
  const int64_t tv = base->value_;
  const int64_t tx = MapClampWide(static_cast<MapWide>(MapScaleDiv(in->GetX(), MapWidth64(base->extent_),
                                                                   value_, 10, MapWidth64(base->output_))) *
                                  tv);
  const int64_t ty = MapClampWide(static_cast<MapWide>(MapScaleDiv(in->GetY(), MapHeight64(base->extent_),
                                                                   value_, 10, MapHeight64(base->output_))) *
                                  tv);
  out.SetPoint(RoundTenths(tx), RoundTenths(ty));
}

// Gives the output the window's proportions by keeping the shorter side and recomputing the longer
// one. A 200 x 100 window with an 80 x 60 output gives a width of 200 * 60 / 100 = 120, so the
// output can also grow. The kept side is then corrected by MappingScaleBase(), where 100 means no
// change. A non-zero stretch flag leaves the output alone.
void CCoordinateMapping::FitAspect() {
  if (stretch_ != 0) return;
  int64_t h = MapHeight64(output_);
  int64_t w = MapWidth64(output_);
  const int64_t ww = MapWidth64(window_);
  const int64_t wh = MapHeight64(window_);
  const int64_t base = MappingScaleBase();
  // Sizes stay far below the int64 limits (the corners saturate to int32 anyway), so the roundings below
  // cannot overflow.
  const auto cap = [](int64_t v) { return std::min<int64_t>(v, int64_t{1} << 40); };
  if (h > w) {
    // A window without width leaves the output as it is.
    if (ww != 0) h = cap((cap(MapScaleDiv(wh, w, 10, 1, ww)) + 5) / 10);
    // Must follow the line above, which needs the width before this correction.
    w = cap((cap(MapScaleDiv(w, 1000, 1, 1, base)) + 5) / 10);
  } else {
    if (wh != 0) w = cap((cap(MapScaleDiv(ww, h, 10, 1, wh)) + 5) / 10);
    h = cap((cap(MapScaleDiv(h, base, 1, 1, 1)) + 50) / 100);
  }
  // Left and top stay; only the opposite corner moves.
  output_.SetRight(MapClamp32(int64_t{output_.GetLeft()} + w));
  output_.SetBottom(MapClamp32(int64_t{output_.GetTop()} + h));
}

// The zooms are percentages and come after FitAspect, which would otherwise override a separate
// zoom per axis. A right edge of 81 at 150 gives (12150 + 50) / 100 = 122. The output starts at
// (0, 0) again, whatever it was before.
void CCoordinateMapping::RecomputeWith(int32_t zoomX, int32_t zoomY) {
  CGraphicPoint size(MapClamp32(MapWidth64(window_)), MapClamp32(MapHeight64(window_)));
  TemplateToLogical(&size, size);
  output_.SetRect(0, 0, size.GetX(), size.GetY());
  FitAspect();
  if (zoomX != 100)
    output_.SetRight(MapClamp32((MapScaleDiv(output_.GetRight(), zoomX, 1, 1, 1) + 50) / 100));
  if (zoomY != 100)
    output_.SetBottom(MapClamp32((MapScaleDiv(output_.GetBottom(), zoomY, 1, 1, 1) + 50) / 100));
  stale_ = 0;
}

void CCoordinateMapping::Recompute() {
  // Without stretching, both axes share the X scale, and the stored Y scale is overwritten with
  // it.
  if (stretch_ == 0) scale_.SetY(scale_.GetX());
  RecomputeWith(scale_.GetX(), scale_.GetY());
}

// Uses the zoom for this output and leaves scale_ alone, so the next Recompute returns to the
// stored scale.
void CCoordinateMapping::RecomputeWithZoom(const CGraphicPoint& zoom) {
  RecomputeWith(zoom.GetX(), stretch_ != 0 ? zoom.GetY() : zoom.GetX());
}

void CCoordinateMapping::CopyFrom(const CCoordinateMapping* other) {
  if (other == nullptr || other == this) return;
  extent_.CopyFrom(&other->extent_);
  window_.CopyFrom(&other->window_);
  output_.CopyFrom(&other->output_);
  scale_.CopyFrom(other->scale_);
  stretch_ = other->stretch_;
  templateIndex_ = other->templateIndex_;
  value_ = other->value_;
  stale_ = other->stale_;
}

// Stores the index and value; unlike the constructor it does not take over the template's
// rectangles.
void CCoordinateMapping::SetTemplate(int32_t templateIndex, int32_t value) {
  templateIndex_ = templateIndex;
  value_ = value;
  stale_ = 1;
}

void CCoordinateMapping::SetExtentRect(const CGraphicRect* rect) {
  if (rect == nullptr) return;
  extent_.CopyFrom(rect);
  stale_ = 1;
}

void CCoordinateMapping::SetWindowRect(const CGraphicRect* rect) {
  if (rect == nullptr) return;
  window_.CopyFrom(rect);
  stale_ = 1;
}

void CCoordinateMapping::SetStretch(int32_t flag) {
  // Setting the same flag again must not mark the mapping stale, as that would discard an output
  // made by RecomputeWithZoom or SetOutputRect.
  if (flag == stretch_) return;
  stretch_ = flag;
  stale_ = 1;
}

void CCoordinateMapping::SetScalePoint(int32_t x, int32_t y) {
  scale_.SetPoint(x, y);
  stale_ = 1;
}

void CCoordinateMapping::SetOutputRect(const CGraphicRect* rect) {
  if (rect == nullptr) return;
  output_.CopyFrom(rect);
  FitAspect();
  // The window's size at 100 percent. An output 150 wide against a size of 120 gives a scale of
  // 150 * 100 / 120 = 125; a size of 0 gives 0.
  CGraphicPoint size(MapClamp32(MapWidth64(window_)), MapClamp32(MapHeight64(window_)));
  TemplateToLogical(&size, size);
  scale_.SetPoint(
      size.GetX() != 0 ? MapClamp32(MapScaleDiv(MapWidth64(output_), 100, 1, 1, size.GetX())) : 0,
      size.GetY() != 0 ? MapClamp32(MapScaleDiv(MapHeight64(output_), 100, 1, 1, size.GetY())) : 0);
}

// Moves the window so that its left-top corner lies on the point, held within the extent. In an
// extent from 0 to 1000, x = 1200 puts the left side at 1000. Just the corner is held, so the
// window's far side may lie beyond the extent. On a reversed axis the comparisons turn round.
void CCoordinateMapping::MoveWindowTo(const CGraphicPoint& point) {
  int64_t dx = int64_t{point.GetX()} - window_.GetLeft();
  int64_t dy = int64_t{point.GetY()} - window_.GetTop();
  const int32_t x = point.GetX();
  const int32_t y = point.GetY();
  const bool forwardX = AxisSignX() > 0;
  const bool forwardY = AxisSignY() > 0;
  if (forwardX ? x < extent_.GetLeft() : x > extent_.GetLeft()) {
    dx = int64_t{extent_.GetLeft()} - window_.GetLeft();
  } else if (forwardX ? x > extent_.GetRight() : x < extent_.GetRight()) {
    dx = int64_t{extent_.GetRight()} - window_.GetLeft();
  }
  if (forwardY ? y < extent_.GetTop() : y > extent_.GetTop()) {
    dy = int64_t{extent_.GetTop()} - window_.GetTop();
  } else if (forwardY ? y > extent_.GetBottom() : y < extent_.GetBottom()) {
    dy = int64_t{extent_.GetBottom()} - window_.GetTop();
  }
  const CGraphicPoint delta(MapClamp32(dx), MapClamp32(dy));
  // The mapping is not marked stale: the output depends on the window's size, which a move does
  // not change.
  window_.OffsetBy(&delta);
}

}  // namespace hmi
