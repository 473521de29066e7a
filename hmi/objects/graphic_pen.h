// Pens: the line attribute of screen objects.
//
// A pen owns its line colour and its background colour (behind the gaps of dashed lines when the background
// mode is opaque) and keeps the indexes of its style, raster operation and background mode into the tables
// below. It turns itself into a GDI pen on first use (GetHandle) and keeps that until one of its properties
// changes. Setting a colour stores a copy of the argument, so a pen never shares a colour with anyone.
#pragma once

#include <cstdint>

#include "hmi/objects/graphic_item.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

class CGraphicColor;

// Pen styles 0-3: solid, solid, dashed, null. Indexes outside the table count as the default, 1.
inline constexpr int32_t kPenStyleCount = 4;
inline constexpr int32_t kDefaultPenStyle = 1;
// Raster operations 0-8 (the ROP2 codes copy pen, copy pen, mask pen, merge pen, XOR pen, NOT destination,
// NOT mask pen, NOT merge pen, NOT XOR pen). Indexes outside the table count as the default, 1.
inline constexpr int32_t kRasterOpCount = 9;
inline constexpr int32_t kDefaultRasterOp = 1;
// Background modes 0-2: transparent, transparent, opaque. Indexes outside the table count as the default, 1.
inline constexpr int32_t kBackModeCount = 3;
inline constexpr int32_t kDefaultBackMode = 1;

// The GDI pen style of a pen style (PS_SOLID 0, PS_DASH 1, PS_NULL 5).
int32_t GetPenStyleValue(int32_t style);
// The ROP2 code of a raster-operation index (13 copy pen, 9, 15, 7, 6, 8, 2, 10).
int32_t GetRasterOpValue(int32_t index);
// The GDI background mode of a background-mode index (1 transparent, 2 opaque).
int32_t GetBackModeValue(int32_t index);

class CGraphicPen : public CGraphicItem {
 public:
  // Each given colour is copied; a null line colour becomes black, a null background colour white. Width 0,
  // style 1, raster operation 1, background mode 1.
  explicit CGraphicPen(const CGraphicColor* lineColor = nullptr, const CGraphicColor* backColor = nullptr);
  // Frees both colours and the GDI pen.
  ~CGraphicPen() override;

  // A pen with copies of both colours and the same width, style, raster operation and background mode.
  CGraphicPen* Clone() const override;
  int32_t GetType() const override { return type_id::kPen; }
  // Record: int32 version v, line colour object, background colour object when v > 300, int32 style,
  // int32 width, int32 raster operation, int32 background mode. Styles 3-6 become 1; a style or raster
  // operation outside its table becomes the default.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // Store a copy of the colour (nothing for null) and release the GDI pen. The argument may be the pen's
  // own colour.
  virtual void SetBackColor(const CGraphicColor* color);
  virtual void SetColor(const CGraphicColor* color);

  // Both colours (through SetColor and SetBackColor), width, style, raster operation and background mode,
  // then ReleaseHandle. Nothing for null.
  void CopyFrom(const CGraphicPen* other);
  // The GDI pen, made on first use: kPenStyleTable[style], width, line colour value.
  const platform::PenPtr& GetHandle();
  // Deletes the GDI pen, if any.
  void ReleaseHandle();
  // Styles 3, 4, 5 and 6 become 1.
  void NormalizeStyle();

  const CGraphicColor* GetColor() const { return lineColor_; }
  const CGraphicColor* GetBackColor() const { return backColor_; }
  int32_t GetStyle() const { return style_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetRasterOp() const { return rasterOp_; }
  int32_t GetBackMode() const { return backMode_; }
  bool HasHandle() const { return gdiPen_ != nullptr; }
  // These store the word and release the GDI pen.
  void SetStyle(int32_t style);
  void SetWidth(int32_t width);
  void SetRasterOp(int32_t index);
  void SetBackMode(int32_t mode);

 private:
  CGraphicColor* lineColor_;
  CGraphicColor* backColor_;
  int32_t rasterOp_ = kDefaultRasterOp;
  platform::PenPtr gdiPen_;
  int32_t style_ = kDefaultPenStyle;
  int32_t backMode_ = 1;
  int32_t spareWord_ = 0;
  int32_t width_ = 0;
};

}  // namespace hmi
