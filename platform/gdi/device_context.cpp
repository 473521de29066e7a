// Device contexts: creation, drawing state, clipping and queries.
#include "platform/gdi/device_context.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/gdi/dc_core.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/raster.h"

namespace platform {

namespace gdi_detail {

namespace {
// The display settings are shared by the whole process, and this one lock guards both of them. A
// context copies what it needs when it is created, so a later setDisplayInfo or setDisplaySurface
// leaves existing contexts unchanged. The lock is not recursive: code holding it must not call
// displayInfo().
std::mutex g_displayLock;
DisplayInfo g_display;
cairo_surface_t* g_displaySurface = nullptr;

DeviceCaps displayCaps() {
  DisplayInfo d = displayInfo();
  DeviceCaps c;
  c.technology = 1;
  c.horzRes = c.physicalWidth = d.width;
  c.vertRes = c.physicalHeight = d.height;
  // A resolution or depth that is zero or negative falls back to 96 dpi or 32 bits, so the
  // millimetre sizes in deviceCaps have a usable divisor. Width and height are passed on
  // unchecked.
  c.dpiX = c.dpiY = d.dpi > 0 ? d.dpi : 96;
  c.bitsPixel = d.bitsPerPixel > 0 ? d.bitsPerPixel : 32;
  return c;
}
}  // namespace

// Pen, brush, font and palette start as stock objects, so drawing code finds them set. The bitmap
// stays null here; createCompatible selects one for memory contexts.
DcCore::DcCore(DeviceContext::Kind k) : kind(k) {
  st.pen = stockPen(StockObject::BlackPen);
  st.brush = stockBrush(StockObject::WhiteBrush);
  st.font = systemFont();
  st.palette = defaultPalette();
}

// Gives back the reference that createForSurface took; other kinds have no surface.
DcCore::~DcCore() {
  if (surface) cairo_surface_destroy(surface);
}

Rect DcCore::deviceBounds() const {
  switch (kind) {
    case DeviceContext::Kind::Window:
      // The surface seen from the window's own zero point, so left and top can be negative. An 800
      // x 600 surface with origin (100, 50) gives (-100, -50) to (700, 550).
      return Rect{0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)}
          .offsetBy(-origin.x, -origin.y);
    case DeviceContext::Kind::Memory:
      return st.bitmap ? Rect{0, 0, st.bitmap->width(), st.bitmap->height()} : Rect{};
    case DeviceContext::Kind::Printer:
      return page ? Rect{0, 0, page->width(), page->height()} : Rect{};
    case DeviceContext::Kind::Information:
      return {};
  }
  return {};
}

Region DcCore::systemRegion() const {
  Region r(deviceBounds());
  // `visible` was already moved to device coordinates on creation, so the two regions can be
  // combined directly.
  if (kind == DeviceContext::Kind::Window) r.combine(r, visible, RegionOp::And);
  return r;
}

// The clip is rebuilt only when stale. Whatever changes the clip region, the selected bitmap or
// anything else that systemRegion() reads must call invalidateClip(), or drawing goes on with the
// old limits. The returned reference points at the cached region, whose contents the next rebuild
// replaces.
const Region& DcCore::clip() {
  if (clipStale_) {
    clip_ = systemRegion();
    if (st.hasClip) clip_.combine(clip_, st.clip, RegionOp::And);
    clipStale_ = false;
  }
  return clip_;
}

PixelView DcCore::view() const {
  PixelView v;
  switch (kind) {
    case DeviceContext::Kind::Window:
      v.row0 = cairo_image_surface_get_data(surface);
      // The stride comes from cairo because rows may be padded beyond width times four bytes.
      v.stride = cairo_image_surface_get_stride(surface);
      v.width = cairo_image_surface_get_width(surface);
      v.height = cairo_image_surface_get_height(surface);
      // Holds for both formats that createForSurface lets in, RGB24 and ARGB32.
      v.bpp = 32;
      v.alpha = 0xFF000000u;
      return v;
    case DeviceContext::Kind::Memory:
      return st.bitmap ? viewOf(*st.bitmap) : v;
    case DeviceContext::Kind::Printer:
      return page ? viewOf(*page) : v;
    case DeviceContext::Kind::Information:
      return v;
  }
  return v;
}

// Drawing code gets its pixels here and reports the changed area to touched() afterwards. The clip
// in the result is a pointer into this object, so it must not be used after the context is gone.
Target DcCore::target() {
  Target t;
  // Cairo requires a flush before pixels are accessed directly, so that its own pending drawing is
  // not lost or applied late.
  if (surface) cairo_surface_flush(surface);
  t.view = view();
  // Only window pixels are shifted against device coordinates; bitmaps and pages start at (0, 0).
  t.origin = kind == DeviceContext::Kind::Window ? origin : Point{};
  t.clip = &clip();
  return t;
}

void DcCore::touched(const Rect& r) {
  if (r.isEmpty()) return;
  // What was drawn on a bitmap is not in its kept copy.
  if (kind == DeviceContext::Kind::Memory && st.bitmap) st.bitmap->dropRgbCopy();
  // Memory and printer contexts end here: only a surface needs cairo told, and only a surface
  // collects a dirty rectangle.
  if (!surface) return;
  // Moves the rectangle from device to surface pixels and cuts it to the surface, since callers
  // may report areas reaching past the edge.
  Rect s = r.offsetBy(origin.x, origin.y)
               .intersect(Rect{0, 0, cairo_image_surface_get_width(surface),
                               cairo_image_surface_get_height(surface)});
  if (s.isEmpty()) return;
  // The counterpart of the flush in target(): cairo must learn that pixels changed without it, or
  // it may use outdated contents.
  cairo_surface_mark_dirty_rectangle(surface, s.left, s.top, s.width(), s.height());
  dirty = dirty.unite(s);
}

}  // namespace gdi_detail

using gdi_detail::DcCore;

void setDisplayInfo(const DisplayInfo& info) {
  std::lock_guard<std::mutex> hold(gdi_detail::g_displayLock);
  gdi_detail::g_display = info;
}

DisplayInfo displayInfo() {
  std::lock_guard<std::mutex> hold(gdi_detail::g_displayLock);
  return gdi_detail::g_display;
}

// Stores the bare pointer without taking a reference. A context made from it by createDisplay()
// takes its own.
void setDisplaySurface(cairo_surface_t* surface) {
  std::lock_guard<std::mutex> hold(gdi_detail::g_displayLock);
  gdi_detail::g_displaySurface = surface;
}

DeviceContext::DeviceContext(std::unique_ptr<DcCore> core) : core_(std::move(core)) {}
DeviceContext::~DeviceContext() {
  // The hook runs before the members are destroyed, so core_ still exists while it is called.
  if (destroyHook_) destroyHook_(this);
}

DeviceContext::Kind DeviceContext::kind() const { return core_->kind; }

std::unique_ptr<DeviceContext> DeviceContext::createForSurface(cairo_surface_t* surface, Point origin,
                                                               const Region& visible) {
  // The status is checked first because cairo reports failure through an error surface rather than
  // a null pointer.
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
    return nullptr;
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) return nullptr;
  if (cairo_image_surface_get_width(surface) <= 0 || cairo_image_surface_get_height(surface) <= 0)
    return nullptr;
  auto core = std::make_unique<DcCore>(Kind::Window);
  // The context holds its own reference, so the caller may release the surface while the context
  // lives.
  core->surface = cairo_surface_reference(surface);
  core->origin = origin;
  core->visible = visible;
  // Callers give the region in surface pixels, while clipping works in device coordinates.
  core->visible.offset(-origin.x, -origin.y);
  core->caps = gdi_detail::displayCaps();
  // Size and depth describe the surface, while the resolution remains that of the display.
  core->caps.horzRes = core->caps.physicalWidth = cairo_image_surface_get_width(surface);
  core->caps.vertRes = core->caps.physicalHeight = cairo_image_surface_get_height(surface);
  core->caps.bitsPixel = 32;
  // The constructor is protected, so std::make_unique cannot call it.
  return std::unique_ptr<DeviceContext>(new DeviceContext(std::move(core)));
}

std::unique_ptr<DeviceContext> DeviceContext::createCompatible(const DeviceContext* reference) {
  auto core = std::make_unique<DcCore>(Kind::Memory);
  // Copying the capabilities makes a context created from a printer context report the printer's
  // resolution, not the screen's.
  core->caps = reference ? reference->core_->caps : gdi_detail::displayCaps();
  core->st.bitmap = Bitmap::create(1, 1, 1);
  return std::unique_ptr<DeviceContext>(new DeviceContext(std::move(core)));
}

std::unique_ptr<DeviceContext> DeviceContext::createDisplay() {
  cairo_surface_t* surface = nullptr;
  {
    // The lock covers only the copy of the pointer. createForSurface() reaches displayInfo(),
    // which takes the same lock, so holding it longer would deadlock.
    std::lock_guard<std::mutex> hold(gdi_detail::g_displayLock);
    surface = gdi_detail::g_displaySurface;
  }
  if (surface) {
    Region all(Rect{0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)});
    // A surface that createForSurface() refuses is no error here; the information context below
    // takes its place.
    if (auto dc = createForSurface(surface, Point{}, all)) return dc;
  }
  auto core = std::make_unique<DcCore>(Kind::Information);
  core->caps = gdi_detail::displayCaps();
  return std::unique_ptr<DeviceContext>(new DeviceContext(std::move(core)));
}

BitmapPtr DeviceContext::createCompatibleBitmap(int width, int height) const {
  // Negative sizes are tested before zero, so 0 x -5 gives null while 0 x 5 gives the 1 x 1
  // bitmap.
  if (width < 0 || height < 0) return nullptr;
  if (width == 0 || height == 0) return Bitmap::create(1, 1, 1);
  // A one-bit DIB section does not count as monochrome here and leads to a 32-bit bitmap. A fresh
  // memory context, with its 1 x 1 bitmap still selected, gives monochrome ones.
  const bool mono = core_->kind == Kind::Memory && core_->st.bitmap && !core_->st.bitmap->isDib() &&
                    core_->st.bitmap->bitsPerPixel() == 1;
  return Bitmap::create(width, height, mono ? 1 : 32);
}

BitmapPtr DeviceContext::createDibSection(std::span<const uint8_t> block, DibColors usage,
                                          std::string* error) const {
  const auto& palette = core_->st.palette ? core_->st.palette : defaultPalette();
  std::string why;
  auto layout = gdi_detail::parseDibHeader(block, usage, palette.get(), &why);
  // createDib() runs only when the header was understood, so `why` comes from whichever of the two
  // steps failed.
  BitmapPtr bitmap = layout ? gdi_detail::createDib(*layout, &why) : nullptr;
  if (!bitmap && error) *error = "DIB header: " + why;
  return bitmap;
}

// -- Objects

PenPtr DeviceContext::selectPen(PenPtr pen) {
  if (!pen) return nullptr;
  // The swap leaves the replaced pen in the parameter, which is then returned. The other select
  // methods work the same way.
  std::swap(core_->st.pen, pen);
  return pen;
}

BrushPtr DeviceContext::selectBrush(BrushPtr brush) {
  if (!brush) return nullptr;
  std::swap(core_->st.brush, brush);
  return brush;
}

FontPtr DeviceContext::selectFont(FontPtr font) {
  if (!font) return nullptr;
  std::swap(core_->st.font, font);
  return font;
}

BitmapPtr DeviceContext::selectBitmap(BitmapPtr bitmap) {
  if (!bitmap || core_->kind != Kind::Memory) return nullptr;
  std::swap(core_->st.bitmap, bitmap);
  // The bitmap's size is the device bounds of a memory context, so the cached clip no longer fits.
  core_->invalidateClip();
  return bitmap;
}

PalettePtr DeviceContext::selectPalette(PalettePtr palette, bool) {
  if (!palette) return nullptr;
  std::swap(core_->st.palette, palette);
  return palette;
}

int DeviceContext::realizePalette() { return 0; }

GdiObjectPtr DeviceContext::selectObject(const GdiObjectPtr& object) {
  if (!object) return nullptr;
  switch (object->kind()) {
    case GdiKind::Pen:
      return selectPen(asPen(object));
    case GdiKind::Brush:
      return selectBrush(asBrush(object));
    case GdiKind::Font:
      return selectFont(asFont(object));
    case GdiKind::Bitmap:
      return selectBitmap(asBitmap(object));
    case GdiKind::Palette:
      return selectPalette(asPalette(object));
    case GdiKind::Region:
      // Null is also the normal result for a region, so callers cannot take it as a refusal.
      selectClipRegion(static_cast<const Region*>(object.get()));
      return nullptr;
  }
  return nullptr;
}

const PenPtr& DeviceContext::pen() const { return core_->st.pen; }
const BrushPtr& DeviceContext::brush() const { return core_->st.brush; }
const FontPtr& DeviceContext::font() const { return core_->st.font; }
const BitmapPtr& DeviceContext::bitmap() const { return core_->st.bitmap; }
const PalettePtr& DeviceContext::palette() const { return core_->st.palette; }

// -- State

BkMode DeviceContext::setBkMode(BkMode mode) {
  // Values cast from plain integers can lie outside the enum. They change nothing and the current
  // mode is returned.
  if (mode != BkMode::Transparent && mode != BkMode::Opaque) return core_->st.bkMode;
  return std::exchange(core_->st.bkMode, mode);
}
BkMode DeviceContext::bkMode() const { return core_->st.bkMode; }
ColorRef DeviceContext::setBkColor(ColorRef color) {
  // Keeps the 24 colour bits and drops any flags in the top byte.
  return std::exchange(core_->st.bkColor, color & 0xFFFFFF);
}
ColorRef DeviceContext::bkColor() const { return core_->st.bkColor; }
ColorRef DeviceContext::setTextColor(ColorRef color) {
  return std::exchange(core_->st.textColor, color & 0xFFFFFF);
}
ColorRef DeviceContext::textColor() const { return core_->st.textColor; }
int DeviceContext::setRop2(int rop) {
  // Zero lies outside the valid codes, so it cannot be confused with a previous value.
  if (rop < kRop2Black || rop > kRop2White) return 0;
  return std::exchange(core_->st.rop2, rop);
}
int DeviceContext::rop2() const { return core_->st.rop2; }
uint32_t DeviceContext::setTextAlign(uint32_t align) { return std::exchange(core_->st.textAlign, align); }
uint32_t DeviceContext::textAlign() const { return core_->st.textAlign; }
StretchMode DeviceContext::setStretchBltMode(StretchMode mode) {
  if (int(mode) < 1 || int(mode) > 4) return core_->st.stretchMode;
  return std::exchange(core_->st.stretchMode, mode);
}
StretchMode DeviceContext::stretchBltMode() const { return core_->st.stretchMode; }
PolyFillMode DeviceContext::setPolyFillMode(PolyFillMode mode) {
  if (mode != PolyFillMode::Alternate && mode != PolyFillMode::Winding) return core_->st.polyFillMode;
  return std::exchange(core_->st.polyFillMode, mode);
}
PolyFillMode DeviceContext::polyFillMode() const { return core_->st.polyFillMode; }
Point DeviceContext::setBrushOrigin(Point origin) { return std::exchange(core_->st.brushOrigin, origin); }
Point DeviceContext::brushOrigin() const { return core_->st.brushOrigin; }
Point DeviceContext::moveTo(int x, int y) {
  return std::exchange(core_->st.position, Point{gdi_detail::clampCoord(x), gdi_detail::clampCoord(y)});
}
Point DeviceContext::currentPosition() const { return core_->st.position; }

int DeviceContext::save() {
  // Copies only DcState. Capabilities, origin, visible region and dirty rectangle are not saved,
  // so restore() leaves them alone.
  core_->saved.push_back(core_->st);
  return int(core_->saved.size());
}

// Turns either form of level into an index into the stack. With three saves, restore(-1) uses
// index 2 and restore(1) index 0. A refused level leaves state and stack untouched.
bool DeviceContext::restore(int level) {
  auto& saved = core_->saved;
  size_t index;
  if (level > 0) {
    if (size_t(level) > saved.size()) return false;
    index = size_t(level) - 1;
  } else if (level < 0) {
    // Widened to 64 bits before negating, because the smallest int has no positive counterpart in
    // an int.
    if (size_t(-int64_t(level)) > saved.size()) return false;
    index = saved.size() - size_t(-int64_t(level));
  } else {
    return false;
  }
  core_->st = saved[index];
  // Drops the restored entry and all later ones. After restore(2) with three saves one entry
  // remains, so the next save() returns 2. The copy above must come first.
  saved.resize(index);
  // The restored state may bring back another clip region or another bitmap.
  core_->invalidateClip();
  return true;
}

// -- Clipping

int DeviceContext::selectClipRegion(const Region* region) {
  if (region) {
    core_->st.clip = *region;
    core_->st.hasClip = true;
  } else {
    core_->st.hasClip = false;
    core_->st.clip.clear();
  }
  // Must follow the change and precede clip(), or the kind returned would be that of the old clip.
  core_->invalidateClip();
  return core_->clip().regionKind();
}

int DeviceContext::intersectClipRect(int left, int top, int right, int bottom) {
  // Without a clip region the rectangle is applied to everything the context can draw on, and the
  // result is stored as the new clip region.
  Region base = core_->st.hasClip ? core_->st.clip : core_->systemRegion();
  base.combine(base, Region(Rect{left, top, right, bottom}), RegionOp::And);
  core_->st.clip = std::move(base);
  core_->st.hasClip = true;
  core_->invalidateClip();
  return core_->clip().regionKind();
}

int DeviceContext::excludeClipRect(int left, int top, int right, int bottom) {
  Region base = core_->st.hasClip ? core_->st.clip : core_->systemRegion();
  // Subtraction needs a starting area, which is why an unset clip region is first replaced by the
  // system region.
  base.combine(base, Region(Rect{left, top, right, bottom}), RegionOp::Diff);
  core_->st.clip = std::move(base);
  core_->st.hasClip = true;
  core_->invalidateClip();
  return core_->clip().regionKind();
}

int DeviceContext::clipBox(Rect* box) const {
  // Even this const query may rebuild the cached clip, so concurrent queries on one context are
  // not read-only.
  const Region& c = core_->clip();
  if (box) *box = c.box();
  return c.regionKind();
}

bool DeviceContext::clipRegion(Region* out) const {
  if (!core_->st.hasClip) return false;
  // Hands out the stored region, not the effective clip: it may reach beyond the device bounds or
  // the window's visible part.
  if (out) *out = core_->st.clip;
  return true;
}

bool DeviceContext::isPointVisible(int x, int y) const { return core_->clip().contains(x, y); }
bool DeviceContext::isRectVisible(const Rect& rect) const { return core_->clip().intersects(rect); }

// -- Queries

int DeviceContext::deviceCaps(DeviceCap cap) const {
  const auto& c = core_->caps;
  // Converts at 25.4 mm per inch and rounds to the nearest: 800 pixels at 96 dpi are 211.67,
  // reported as 212.
  auto mm = [](int pixels, int dpi) { return dpi > 0 ? int(std::lround(pixels * 25.4 / dpi)) : 0; };
  switch (cap) {
    case DeviceCap::Technology:
      return c.technology;
    case DeviceCap::HorzSizeMm:
      return mm(c.horzRes, c.dpiX);
    case DeviceCap::VertSizeMm:
      return mm(c.vertRes, c.dpiY);
    case DeviceCap::HorzRes:
      return c.horzRes;
    case DeviceCap::VertRes:
      return c.vertRes;
    case DeviceCap::BitsPixel:
      return c.bitsPixel;
    case DeviceCap::Planes:
      return 1;
    case DeviceCap::NumColors:
      // Up to 8 bits the count is a power of two, such as 2 for 1 bit and 256 for 8. Deeper
      // formats report -1.
      return c.bitsPixel <= 8 ? (1 << c.bitsPixel) : -1;
    case DeviceCap::RasterCaps:
      return 0x0001 | 0x0008 | 0x0800;  // block transfers, large bitmaps, stretching
    case DeviceCap::LogPixelsX:
      return c.dpiX;
    case DeviceCap::LogPixelsY:
      return c.dpiY;
    case DeviceCap::SizePalette:
      return 0;
    case DeviceCap::PhysicalWidth:
      return c.physicalWidth;
    case DeviceCap::PhysicalHeight:
      return c.physicalHeight;
    case DeviceCap::PhysicalOffsetX:
      return c.offsetX;
    case DeviceCap::PhysicalOffsetY:
      return c.offsetY;
  }
  return 0;
}

ColorRef DeviceContext::nearestColor(ColorRef color) const {
  auto v = core_->view();
  // With no pixels to draw on there is no format to round to, so the colour comes back with only
  // its top byte cleared.
  if (!v.valid()) return color & 0xFFFFFF;
  // Converts to the pixel channel order, rounds as the target's format does, and converts back.
  return gdi_detail::fromRgb(v.quantize(gdi_detail::toRgb(color)));
}

// Reading also resets the rectangle, so each drawn area is reported once.
Rect DeviceContext::takeDirtyRect() { return std::exchange(core_->dirty, Rect{}); }

}  // namespace platform
