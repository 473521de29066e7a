// Test support of the object model: records of panel-file streams built item by item and written in both
// forms (the text form through CProjectFileWriter, the binary form as little-endian int32), and small
// screen-object classes that tests use to watch the model's calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/graphic_object.h"

namespace hmi::model_testing {

// A sequence of int32 items of a panel-file stream.
class Items {
 public:
  Items() = default;
  Items(std::initializer_list<int32_t> values) : values_(values) {}
  explicit Items(std::vector<int32_t> values) : values_(std::move(values)) {}
  Items& Add(int32_t value) {
    values_.push_back(value);
    return *this;
  }
  Items& Add(const Items& more) {
    values_.insert(values_.end(), more.values_.begin(), more.values_.end());
    return *this;
  }
  const std::vector<int32_t>& Values() const { return values_; }
  size_t Size() const { return values_.size(); }
  Items Head(size_t n) const {
    Items out;
    out.values_.assign(values_.begin(), values_.begin() + static_cast<ptrdiff_t>(std::min(n, values_.size())));
    return out;
  }

  // The binary form: little-endian int32.
  std::string Binary() const {
    std::string bytes;
    for (int32_t v : values_) {
      const uint32_t u = static_cast<uint32_t>(v);
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((u >> shift) & 0xFF));
    }
    return bytes;
  }

  // Writes "<name>.txt" (through the project-file writer) and "<name>.bin" under the panel root `root`.
  void WriteBoth(const std::filesystem::path& root, const std::string& name) const {
    {
      std::u16string path(1, u'\\');
      for (char ch : name) path.push_back(static_cast<char16_t>(ch));
      path.append(u".txt");
      CProjectFileWriter writer(path, kOpenWrite | kOpenCreateAlways, 3);
      for (int32_t v : values_) writer.WriteInt(v);
    }
    std::ofstream(root / (name + ".bin"), std::ios::binary | std::ios::trunc) << Binary();
  }

 private:
  std::vector<int32_t> values_;
};

// Records (the type id included).
inline Items PointPart(int32_t x, int32_t y) { return {0, x, y}; }
inline Items RectPart(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return Items{7, 7}.Add(PointPart(left, top)).Add(7).Add(PointPart(right, bottom));
}
inline Items DrawablePart(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t id) {
  return RectPart(left, top, right, bottom).Add(9).Add(id);
}
inline Items Color(int32_t red, int32_t green, int32_t blue, int32_t flags = 0) {
  return {10004, 1, 1, red, blue, green, flags};
}
// A pen of version 301 with both colours.
inline Items Pen(int32_t style, int32_t width, const Items& line = Color(0, 0, 0),
                 const Items& back = Color(255, 255, 255)) {
  return Items{10005, 301}.Add(line).Add(back).Add(style).Add(width).Add(1).Add(1);
}
inline Items Brush(int32_t style, const Items& fill = Color(255, 255, 255),
                   const Items& back = Color(255, 255, 255)) {
  return Items{10007, 301}.Add(fill).Add(back).Add(style);
}
inline Items Font(int32_t height, int32_t family = 1) {
  return Items{10006, 1, 0, 1, 1, height}.Add(Color(0, 0, 0)).Add(Color(255, 255, 255)).Add(family);
}
// The shape part: drawable part, skipped word, pen flag [pen], brush flag [brush]; empty Items mean flag 0.
inline Items ShapePart(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t id,
                       const Items& pen = {}, const Items& brush = {}) {
  Items out = DrawablePart(left, top, right, bottom, id).Add(5);
  out.Add(pen.Size() ? 1 : 0).Add(pen);
  out.Add(brush.Size() ? 1 : 0).Add(brush);
  return out;
}
inline Items Shape(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t id, const Items& pen = {},
                   const Items& brush = {}) {
  return Items{10011}.Add(ShapePart(left, top, right, bottom, id, pen, brush));
}
// A group record of `typeId` (10025, 10029, 10223, 10035) over the shape part and the children.
inline Items Group(int32_t typeId, const Items& shapePart, const std::vector<Items>& children,
                   const Items& font = {}) {
  Items out{typeId};
  out.Add(shapePart).Add(3);
  if (typeId != 10029) out.Add(font.Size() ? 1 : 0).Add(font);
  out.Add(static_cast<int32_t>(children.size()));
  for (const Items& child : children) out.Add(child);
  if (typeId == 10223 || typeId == 10035) out.Add(4);
  return out;
}
inline Items ObjectArray(int32_t capacity, int32_t growBy, const std::vector<Items>& elements) {
  Items out{10038, 0, capacity, growBy, static_cast<int32_t>(elements.size())};
  for (const Items& e : elements) out.Add(e);
  return out;
}

// An attribute set that records what the model asks of it.
class RecordingAttributeSet : public CAttributeSet {
 public:
  CGraphicItem* Clone() const override { return nullptr; }
  int32_t GetType() const override { return 10021; }
  int32_t IsObjectVisible(const CGraphicObject* object, void*) override {
    log += "visible;";
    return object != nullptr && visible ? 1 : 0;
  }
  void SelectPen(const CGraphicPen* pen) override {
    log += IsDefaultPen(pen) ? "pen(default);" : "pen;";
    lastPen = pen;
  }
  void SelectBrush(const CGraphicBrush* brush) override {
    log += IsDefaultBrush(brush) ? "brush(default);" : "brush;";
    lastBrush = brush;
  }
  void SelectFont(const CGraphicFont* font) override {
    log += IsDefaultFont(font) ? "font(default);" : "font;";
  }
  platform::DeviceContext* GetDeviceContext() override { return dc; }
  void PaintGroup(const CGraphicRect&) override { log += "frame;"; }
  void InvalidateRect(const CGraphicRect& rect, int32_t erase) override {
    invalidated.push_back({rect.GetLeft(), rect.GetTop(), rect.GetRight(), rect.GetBottom(), erase});
  }

  bool visible = true;
  platform::DeviceContext* dc = nullptr;
  std::string log;
  const CGraphicPen* lastPen = nullptr;
  const CGraphicBrush* lastBrush = nullptr;
  std::vector<std::vector<int32_t>> invalidated;
};

// A shape that counts its drawing calls and names itself in the set's log when it paints.
class CountingShape : public CShapeObject {
 public:
  CountingShape(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* name = "s")
      : CShapeObject(left, top, right, bottom, 1), name_(name) {}
  CGraphicItem* Clone() const override {
    auto* copy = new CountingShape(0, 0, 0, 0, name_);
    copy->CopyFrom(this);
    return copy;
  }
  void Draw(platform::DeviceContext&) override { ++draws; }
  void DrawShape(platform::DeviceContext& dc) override {
    if (IsHidden() == 0) ++shapeDraws;
    (void)dc;
  }
  void Paint(CAttributeSet* set) override {
    ++paints;
    if (auto* recording = dynamic_cast<RecordingAttributeSet*>(set)) recording->log += std::string("paint ") + name_ + ";";
  }

  int draws = 0;
  int shapeDraws = 0;
  int paints = 0;

 private:
  const char* name_;
};

// A drawable whose Clone answers null, as an abstract class's does.
class AbstractShape : public CShapeObject {
 public:
  AbstractShape(int32_t left, int32_t top, int32_t right, int32_t bottom)
      : CShapeObject(left, top, right, bottom, 1) {}
  CGraphicItem* Clone() const override { return nullptr; }
};

// A newer rectangle as the panel group sees it: type 10213 with its keepHollow word.
class HollowRectangle : public CShapeObject {
 public:
  HollowRectangle(int32_t keepHollow) : CShapeObject(0, 0, 10, 10, 0), keepHollow_(keepHollow) {}
  CGraphicItem* Clone() const override {
    auto* copy = new HollowRectangle(keepHollow_);
    copy->CopyFrom(this);
    return copy;
  }
  int32_t GetType() const override { return 10213; }
  int32_t KeepsHollow() const override { return keepHollow_; }

 private:
  int32_t keepHollow_;
};

// The corners of a rectangle as one value that tests compare and print.
struct Box {
  int32_t left, top, right, bottom;
  friend bool operator==(const Box&, const Box&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "(" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << ")";
}
// The stored corners.
inline Box BoxOf(const CGraphicRect& r) { return {r.GetLeft(), r.GetTop(), r.GetRight(), r.GetBottom()}; }
// The corners of GetBounds (normalised, with what a rotation turns out).
inline Box BoundsOf(const CGraphicRect& r) {
  CGraphicRect out;
  r.GetBounds(out);
  return BoxOf(out);
}

}  // namespace hmi::model_testing
