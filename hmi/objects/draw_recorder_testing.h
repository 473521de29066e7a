// Test support: a drawing set that records what the objects ask of it, and a window target over an
// in-memory picture, for tests that check the coordinates objects draw at.
//
// CRecordingAttributeSet is a real CAttributeSetEx whose drawing operations append a DrawCall (with the
// device coordinates the set draws at: the operations that map record the mapped rectangle) before drawing,
// so a test sees both the call log and the pixels. Objects that draw on the set's device context directly
// (rectangles, lines, arcs, polygons, texts) leave no call in the log: their pixels land in the target's
// picture, where InkBounds and Pixel check them (platform/gdi's pixel rules: shapes cover their left and top
// edges and leave out the right and bottom ones; lines leave out their last point).
//
//   RecordingCanvas canvas;                      // 800 x 600, white, the set attached (identity mapping)
//   object->Render(&canvas.set, nullptr);
//   EXPECT_EQ(canvas.set.Log(), "pen(1,0,255);brush(0,65280);ellipse(10,10,21,21)");
//   EXPECT_EQ(canvas.target.InkBounds(), (platform::Rect{10, 10, 21, 21}));
//   canvas.target.Mark(); other->Render(&canvas.set, nullptr);
//   EXPECT_EQ(canvas.target.ChangedSinceMark(), ...);   // what the second object drew
//
// Header only: include it in a test of a *.cmake fragment that links hmi_objects.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hmi/objects/attribute_set.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi::testing {

// One recorded call: the operation and its integer arguments (device coordinates where the set draws),
// and the text of a text call.
struct DrawCall {
  std::string op;
  std::vector<int32_t> args;
  std::u16string text;

  // "op(a,b,c)" (the text of a text call is left out; see `text`).
  std::string ToString() const {
    std::string out = op + '(';
    for (size_t i = 0; i < args.size(); ++i) {
      if (i != 0) out += ',';
      out += std::to_string(args[i]);
    }
    return out + ')';
  }
};

// A window target whose "window" is an in-memory 32-bit picture, white at first.
class RecordingTarget : public CWindowTarget {
 public:
  explicit RecordingTarget(int width = 800, int height = 600) : width_(width), height_(height) {
    dc_ = platform::DeviceContext::createCompatible(nullptr);
    dc_->selectBitmap(platform::Bitmap::create(width, height, 32));
    Clear();
  }

  platform::DeviceContext* GetDC() override {
    ++getDCCalls;
    if (refuseDC) return nullptr;
    ++lentNow;
    return dc_.get();
  }
  void ReleaseDC(platform::DeviceContext* dc) override {
    ++releaseDCCalls;
    if (dc == dc_.get() && lentNow > 0) --lentNow;
  }
  void GetClientRect(CGraphicRect& rect) override { rect.SetRect(0, 0, width_, height_); }
  void InvalidateDevice(const platform::Rect& rect, int32_t erase) override {
    invalidated.push_back(rect);
    erases.push_back(erase);
  }

  // The picture's device context (also usable for objects' Draw(dc)).
  platform::DeviceContext& Dc() { return *dc_; }
  // The picture's pixel, whatever clip region the device context has.
  platform::ColorRef Pixel(int x, int y) const { return dc_->bitmap()->pixel(x, y); }
  // Fills the whole picture (white by default), whatever clip region the device context has.
  void Clear(platform::ColorRef color = platform::rgb(255, 255, 255)) {
    const int level = dc_->save();
    dc_->selectClipRegion(nullptr);
    auto brush = platform::Brush::createSolid(color);
    dc_->fillRect(platform::Rect{0, 0, width_, height_}, *brush);
    dc_->restore(level);
  }
  // The smallest rectangle (right and bottom exclusive) around every pixel that differs from `background`;
  // (0, 0, 0, 0) when there is none.
  platform::Rect InkBounds(platform::ColorRef background = platform::rgb(255, 255, 255)) const {
    int left = width_, top = height_, right = -1, bottom = -1;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (Pixel(x, y) == background) continue;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
    }
    if (right < 0) return platform::Rect{};
    return platform::Rect{left, top, right + 1, bottom + 1};
  }
  // Remembers the picture as it is, for ChangedSinceMark.
  void Mark() {
    mark_.assign(size_t(width_) * size_t(height_), 0);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) mark_[size_t(y) * size_t(width_) + size_t(x)] = Pixel(x, y);
  }
  // The smallest rectangle (right and bottom exclusive) around every pixel that changed since Mark (since
  // the picture was white when Mark was never called); (0, 0, 0, 0) when none did.
  platform::Rect ChangedSinceMark() const {
    if (mark_.empty()) return InkBounds();
    int left = width_, top = height_, right = -1, bottom = -1;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (Pixel(x, y) == mark_[size_t(y) * size_t(width_) + size_t(x)]) continue;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
    }
    if (right < 0) return platform::Rect{};
    return platform::Rect{left, top, right + 1, bottom + 1};
  }
  // The number of pixels of exactly `color`.
  int CountPixels(platform::ColorRef color) const {
    int count = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) count += Pixel(x, y) == color ? 1 : 0;
    return count;
  }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Set to make GetDC lend nothing.
  bool refuseDC = false;
  int getDCCalls = 0;
  int releaseDCCalls = 0;
  // Device contexts lent and not handed back.
  int lentNow = 0;
  std::vector<platform::Rect> invalidated;
  std::vector<int32_t> erases;

 private:
  int width_;
  int height_;
  std::unique_ptr<platform::DeviceContext> dc_;
  std::vector<platform::ColorRef> mark_;
};

// A drawing set that records its drawing operations (and the attribute selections that change its state)
// and then does them. Selections record "pen", "brush" and "font" only when the set takes the attribute (not
// for null or the shared defaults), with the attribute's main numbers: pen(style,width,colour),
// brush(style,colour), font(family). Drawing calls:
//   ellipse(l,t,r,b) line(l,t,r,b) polygon(x0,y0,x1,y1,...) polyline(...) roundrect(l,t,r,b,corner)
//   text(x,y) [text in DrawCall::text] frame(l,t,r,b) object(id) invalidate(l,t,r,b,erase) [device rect
//   after mapping and widening] invalidate-device(l,t,r,b,erase) invert(l,t,r,b) [mapped and normalised]
//   invert-device(l,t,r,b) exclude-object(id) exclude-children(count) clip-object(id) clip-group(count)
//   visible(id,answer) [only when recordVisibility is set]
class CRecordingAttributeSet : public CAttributeSetEx {
 public:
  CGraphicItem* Clone() const override {
    auto* copy = new CRecordingAttributeSet();
    copy->CopyFrom(this);
    return copy;
  }

  int32_t IsObjectVisible(const CGraphicObject* object, void* arg) override {
    const int32_t answer = CAttributeSetEx::IsObjectVisible(object, arg);
    if (recordVisibility) Add("visible", {object ? object->GetObjectId() : -1, answer});
    return answer;
  }
  void SelectPen(const CGraphicPen* pen) override {
    if (pen != nullptr && !IsDefaultPen(pen)) {
      const CGraphicColor* color = pen->GetColor();
      Add("pen", {pen->GetStyle(), pen->GetWidth(), color ? static_cast<int32_t>(color->GetColorRef()) : -1});
    }
    CAttributeSetEx::SelectPen(pen);
  }
  void SelectBrush(const CGraphicBrush* brush) override {
    if (brush != nullptr && !IsDefaultBrush(brush)) {
      const CGraphicColor* color = brush->GetForeColor();
      Add("brush", {brush->GetStyle(), color ? static_cast<int32_t>(color->GetColorRef()) : -1});
    }
    CAttributeSetEx::SelectBrush(brush);
  }
  void SelectFont(const CGraphicFont* font) override {
    if (font != nullptr && !IsDefaultFont(font)) Add("font", {font->GetFamily()});
    CAttributeSetEx::SelectFont(font);
  }

  void DrawEllipse(const CGraphicRect& rect) override {
    Add("ellipse", Corners(rect));
    CAttributeSetEx::DrawEllipse(rect);
  }
  void DrawLine(const CGraphicRect& rect) override {
    Add("line", Corners(rect));
    CAttributeSetEx::DrawLine(rect);
  }
  void DrawPolygon(const platform::Point* points, int32_t count) override {
    Add("polygon", Points(points, count));
    CAttributeSetEx::DrawPolygon(points, count);
  }
  void DrawPolyline(const platform::Point* points, int32_t count) override {
    Add("polyline", Points(points, count));
    CAttributeSetEx::DrawPolyline(points, count);
  }
  void DrawObject(CGraphicObject* object, void* arg) override {
    Add("object", {object ? object->GetObjectId() : -1});
    CAttributeSetEx::DrawObject(object, arg);
  }
  void PaintGroup(const CGraphicRect& rect) override {
    Add("frame", Corners(rect));
    CAttributeSetEx::PaintGroup(rect);
  }
  void DrawRoundRect(const CGraphicRect& rect, int32_t cornerStyle) override {
    std::vector<int32_t> args = Corners(rect);
    args.push_back(RoundRectCorner(rect, cornerStyle));
    Add("roundrect", std::move(args));
    CAttributeSetEx::DrawRoundRect(rect, cornerStyle);
  }
  void DrawText(int32_t left, int32_t top, std::u16string_view text) override {
    Add("text", {left, top}, std::u16string(text));
    CAttributeSetEx::DrawText(left, top, text);
  }
  void ExcludeChildren(const CGroupObject* group) override {
    Add("exclude-children", {group ? group->GetCount() : -1});
    CAttributeSetEx::ExcludeChildren(group);
  }
  void ExcludeObject(const CGraphicObject* object) override {
    Add("exclude-object", {object ? object->GetObjectId() : -1});
    CAttributeSetEx::ExcludeObject(object);
  }
  void ClipToObject(const CGraphicObject* object) override {
    Add("clip-object", {object ? object->GetObjectId() : -1});
    CAttributeSetEx::ClipToObject(object);
  }
  void ClipToGroup(const CGroupObject* group) override {
    Add("clip-group", {group ? group->GetCount() : -1});
    CAttributeSetEx::ClipToGroup(group);
  }
  void InvalidateRect(const CGraphicRect& rect, int32_t erase) override {
    // The device rectangle the set invalidates: both corners mapped, normalised, widened by 1.
    CGraphicRect device(rect);
    if (GetMapping() != nullptr) device.CGraphicRect::MapCoordinates(*GetMapping());
    device.CGraphicRect::Normalize();
    Add("invalidate",
        {device.GetLeft() - 1, device.GetTop() - 1, device.GetRight() + 1, device.GetBottom() + 1, erase});
    CAttributeSetEx::InvalidateRect(rect, erase);
  }
  void InvalidateDeviceRect(const CGraphicRect& rect, int32_t erase) override {
    std::vector<int32_t> args = Corners(rect);
    args.push_back(erase);
    Add("invalidate-device", std::move(args));
    CAttributeSetEx::InvalidateDeviceRect(rect, erase);
  }
  void InvertRect(const CGraphicRect& rect) override {
    CGraphicRect device(rect);
    if (GetMapping() != nullptr) device.CGraphicRect::MapCoordinates(*GetMapping());
    device.CGraphicRect::Normalize();
    Add("invert", Corners(device));
    CAttributeSetEx::InvertRect(rect);
  }
  void InvertDeviceRect(const CGraphicRect& rect) override {
    Add("invert-device", Corners(rect));
    CAttributeSetEx::InvertDeviceRect(rect);
  }

  // The calls as "op(args)" joined by ';'.
  std::string Log() const {
    std::string out;
    for (const DrawCall& call : calls) {
      if (!out.empty()) out += ';';
      out += call.ToString();
    }
    return out;
  }
  // The calls of one operation, in order.
  std::vector<DrawCall> CallsOf(const std::string& op) const {
    std::vector<DrawCall> out;
    for (const DrawCall& call : calls)
      if (call.op == op) out.push_back(call);
    return out;
  }
  void ClearLog() { calls.clear(); }

  std::vector<DrawCall> calls;
  bool recordVisibility = false;

 private:
  static std::vector<int32_t> Corners(const CGraphicRect& rect) {
    return {rect.GetLeft(), rect.GetTop(), rect.GetRight(), rect.GetBottom()};
  }
  static std::vector<int32_t> Points(const platform::Point* points, int32_t count) {
    std::vector<int32_t> out;
    for (int32_t i = 0; points != nullptr && i < count; ++i) {
      out.push_back(points[i].x);
      out.push_back(points[i].y);
    }
    return out;
  }
  static int32_t RoundRectCorner(const CGraphicRect& rect, int32_t style) {
    const int32_t larger = std::max(rect.GetWidth(), rect.GetHeight());
    switch (style) {
      case 0:
        return larger / 6;
      case 2:
        return 8;
      case 4:
        return larger / 11;
      default:
        return 0;
    }
  }
  void Add(const char* op, std::vector<int32_t> args, std::u16string text = {}) {
    calls.push_back(DrawCall{op, std::move(args), std::move(text)});
  }
};

// A recording set attached to a recording target of the given size. The set's mapping is the display's
// pixel template (identity while the templates are the display's); SetMapping changes it.
struct RecordingCanvas {
  explicit RecordingCanvas(int width = 800, int height = 600) : target(width, height) {
    set.BeginWindow(&target, nullptr);
  }
  ~RecordingCanvas() { set.End(); }
  RecordingCanvas(const RecordingCanvas&) = delete;
  RecordingCanvas& operator=(const RecordingCanvas&) = delete;

  RecordingTarget target;
  CRecordingAttributeSet set;
};

}  // namespace hmi::testing
