// Brushes: the fill attribute of screen objects.
//
// A brush owns its fill colour and its background colour and keeps a style 0-29: styles 0 and 1 are solid,
// 2 hollow, 3-29 pattern brushes drawn with the style's fill-pattern bitmap (attribute_tables.h), in the
// device context's text colour (the fill colour) and background colour. Styles 20-29 are custom patterns
// that a brush read from a file may replace, for every brush of that style at once. The GDI brush is made on
// first use (GetHandle) and kept until a colour changes, the brush is copied or read.
#pragma once

#include <cstdint>

#include "hmi/objects/graphic_item.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

class CGraphicColor;

inline constexpr int32_t kBrushStyleCount = 30;
inline constexpr int32_t kDefaultBrushStyle = 1;
inline constexpr int32_t kHollowBrushStyle = 2;
inline constexpr int32_t kFirstCustomPattern = 20;
inline constexpr int32_t kLastCustomPattern = 29;

// Brush kinds by style: 0 solid, 1 hollow (the stock null brush), 3 pattern.
inline constexpr int32_t kBrushKindSolid = 0;
inline constexpr int32_t kBrushKindHollow = 1;
inline constexpr int32_t kBrushKindPattern = 3;
// The kind of a style; a style outside 0-29 counts as the default style 1.
int32_t GetBrushKind(int32_t style);

class CGraphicBrush : public CGraphicItem {
 public:
  // Given colours are copied; null ones become white. Style 1.
  explicit CGraphicBrush(const CGraphicColor* fillColor = nullptr, const CGraphicColor* backColor = nullptr);
  // Frees both colours and the GDI brush.
  ~CGraphicBrush() override;

  // A brush with copies of both colours and the same style.
  CGraphicBrush* Clone() const override;
  int32_t GetType() const override { return type_id::kBrush; }
  // Record: int32 version v, fill colour object, background colour object when v > 300, int32 style; for
  // styles 20-29 the custom pattern follows: int32 k, then an int32 resource id when k != 0, else the
  // pattern's name (string); it replaces the style's pattern (SetFillPattern). A style outside 0-29
  // becomes 1.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // Store a copy of the colour (nothing for null) and release the GDI brush. The argument may be the
  // brush's own colour.
  virtual void SetForeColor(const CGraphicColor* color);
  virtual void SetBackColor(const CGraphicColor* color);

  // Both colours (through SetForeColor and SetBackColor) and the style, then ReleaseHandle. Nothing for null.
  void CopyFrom(const CGraphicBrush* other);
  // Stores the style only: the caller releases the GDI brush afterwards.
  void SetStyle(int32_t style) { style_ = style; }
  // The GDI brush, made on first use by CreateBrushHandle; null when the style has none (a pattern without
  // its bitmap).
  const platform::BrushPtr& GetHandle();
  void ReleaseHandle();

  const CGraphicColor* GetForeColor() const { return fillColor_; }
  const CGraphicColor* GetBackColor() const { return backColor_; }
  int32_t GetStyle() const { return style_; }
  int32_t GetSecondStyleWord() const { return secondStyle_; }
  bool HasHandle() const { return gdiBrush_ != nullptr; }

  friend platform::BrushPtr CreateBrushHandle(const CGraphicBrush& brush);

 private:
  CGraphicColor* fillColor_;
  CGraphicColor* backColor_;
  platform::BrushPtr gdiBrush_;
  int32_t style_ = kDefaultBrushStyle;
  int32_t secondStyle_ = 1;  // set by the constructor only; not copied, not read
};

// The GDI brush of a brush's style: kind 0 a solid brush of the fill colour, kind 1 the stock null brush,
// kind 3 a pattern brush over the style's shared fill-pattern bitmap (null when the style has no bitmap).
platform::BrushPtr CreateBrushHandle(const CGraphicBrush& brush);

}  // namespace hmi
