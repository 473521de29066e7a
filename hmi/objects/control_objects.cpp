/*
 * Builds, loads, saves to dumps and paints two drawing objects: one that stores the texts
 * describing an embedded control, and a push button. Both run the rectangle base's reader first
 * and then take their own record from the same stream, with a version number deciding which fields
 * are present. The button keeps a released pair of edge colours from which the current pair is
 * derived, and a font description that must be refreshed whenever its font is replaced. Its
 * drawing entry points all end in DrawShape, which picks the painting steps by style. Each
 * painting step works inside a scope that puts the device context back.
 */
#include "hmi/objects/control_objects.h"

#include <algorithm>

#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"  // ReadRecordString
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/object_factory.h"
#include "platform/gdi/device_context.h"

namespace hmi {

namespace control_objects_impl {

constexpr platform::ColorRef kBlack = 0x000000;
constexpr platform::ColorRef kWhite = 0xFFFFFF;

// Null gives nullopt, which stays distinct from an empty text; the dumps rely on this to print
// "(null)". The limit counts UTF-16 units, and a longer text is cut rather than refused.
std::optional<std::u16string> CopyText(const char16_t* text, size_t limit = std::u16string::npos) {
  if (text == nullptr) return std::nullopt;
  std::u16string copy(text);
  if (copy.size() > limit) copy.resize(limit);
  return copy;
}

// The saved drawing state of one step: what a step selects and sets, put back when it ends.
class DrawingState {
 public:
  // The level returned by save() is kept so that the destructor returns to exactly this point on
  // every way out of a step, early returns included. Create it before selecting anything into the
  // context.
  explicit DrawingState(platform::DeviceContext& dc) : dc_(dc), level_(dc.save()) {}
  ~DrawingState() { dc_.restore(level_); }
  DrawingState(const DrawingState&) = delete;
  DrawingState& operator=(const DrawingState&) = delete;

 private:
  platform::DeviceContext& dc_;
  int level_;
};

// Selects a new solid pen (width 0) and brush of `color` with copy-pen and an opaque background.
void SelectSolid(platform::DeviceContext& dc, platform::ColorRef pen, platform::ColorRef brush, platform::BkMode mode) {
  // The mode comes from the caller: DrawEdge passes Opaque, DrawRound passes Transparent. Nothing
  // is put back here, so a DrawingState must already be alive in the caller.
  dc.selectPen(platform::Pen::create(platform::PenStyle::Solid, 0, pen));
  dc.selectBrush(platform::Brush::createSolid(brush));
  dc.setRop2(platform::kRop2CopyPen);
  dc.setBkMode(mode);
}

}  // namespace control_objects_impl
using namespace control_objects_impl;

// ---- CActiveXObject -------------------------------------------------------------------------------------

CActiveXObject::CActiveXObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven,
                               const char16_t* controlName, const char16_t* hostText)
    : CRectangleObjectEx(left, top, right, bottom, attributesGiven),
      controlName_(CopyText(controlName)),
      hostText_(CopyText(hostText)) {}

CGraphicItem* CActiveXObject::Clone() const {
  // The zero rectangle is a placeholder that CopyFrom replaces. The new object is handed out as a
  // raw pointer, so the caller has to delete it.
  auto* copy = new CActiveXObject(0, 0, 0, 0, 1);
  copy->CopyFrom(*this);
  return copy;
}

void CActiveXObject::CopyFrom(const CActiveXObject& other) {
  CGraphicObject::CopyFrom(&other);
  SetControlName(other.GetControlName());
  SetHostText(other.GetHostText());
}

void CActiveXObject::SetControlName(const char16_t* text) { controlName_ = CopyText(text); }
void CActiveXObject::SetHostText(const char16_t* text) { hostText_ = CopyText(text); }
// Only this text is limited in length; the control name and host text are kept whole.
void CActiveXObject::SetDataPath(const char16_t* text) { dataPath_ = CopyText(text, kControlTextMaxChars); }

CProjectFile& CActiveXObject::Read(CProjectFile& stream) {
  CRectangleObjectEx::Read(stream);
  // A failure is left on the stream for the caller to find. Fields set before a later read fails
  // keep their new values, so an object whose read failed may be half filled.
  if (ObjectStreamFailed(stream)) return stream;
  int32_t version = 0;
  stream.ReadInt(version);
  if (!CheckRecordRead(stream, type_id::kActiveX, "version", version)) return stream;
  std::u16string text;
  if (!ReadRecordString(stream, type_id::kActiveX, "control name", text)) return stream;
  SetControlName(text.c_str());
  if (!ReadRecordString(stream, type_id::kActiveX, "host text", text)) return stream;
  SetHostText(text.c_str());
  if (!ReadRecordString(stream, type_id::kActiveX, "file name", text)) return stream;
  // The record holds only a file name, and the project folder is put in front of it as is, with no
  // separator added here. Without a folder the name stands alone. The length limit applies to the
  // joined text.
  const char16_t* folder = GetProjectFolder();
  SetDataPath((std::u16string(folder != nullptr ? folder : u"") + text).c_str());
  // Records of version 300 and below end after the file name, and bordered_ then keeps the value
  // it had.
  if (version > 300) {
    stream.ReadInt(bordered_);
    CheckRecordRead(stream, type_id::kActiveX, "bordered", bordered_);
  }
  return stream;
}

void CActiveXObject::DumpTo(ObjectDump& dump) const {
  CRectangleObjectEx::DumpTo(dump);
  dump.Field("controlName", controlName_ ? std::u16string_view(*controlName_) : u"(null)");
  dump.Field("hostText", hostText_ ? std::u16string_view(*hostText_) : u"(null)");
  dump.Field("dataPath", dataPath_ ? std::u16string_view(*dataPath_) : u"(null)");
  dump.Field("bordered", bordered_);
}

// ---- CButtonObject --------------------------------------------------------------------------------------

CButtonObject::CButtonObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven,
                             const char16_t* caption)
    : CRectangleObjectEx(left, top, right, bottom, attributesGiven) {
  // With 0 the button gets a font object of its own. Clone passes 1, so no font is allocated here
  // just to be replaced by CopyFrom. The description is refreshed afterwards because it is taken
  // from whichever font is now set.
  if (attributesGiven == 0) AdoptFont(new CGraphicFontEx());
  RefreshLogFont();
  if (caption != nullptr) SetCaptionText(caption);
}

CGraphicItem* CButtonObject::Clone() const {
  auto* copy = new CButtonObject(0, 0, 0, 0, 1);
  copy->CopyFrom(*this);
  return copy;
}

void CButtonObject::CopyFrom(const CButtonObject& other) {
  CGraphicObject::CopyFrom(&other);
  // The stored caption is copied, not the translated one, so the copy can still be translated into
  // another language later.
  SetCaptionText(other.GetStoredCaption());
  SetFont(other.GetFont());
  SetEdgeWidth(other.edgeWidth_);
}

// logFont_ preserves the button's own font description. DrawCaption may overwrite the font object
// with a language font and uses this copy to set it back, so call this only after a font change,
// never after a caption was drawn translated.
void CButtonObject::RefreshLogFont() {
  const CGraphicFont* font = GetFont();
  logFont_ = font != nullptr ? font->MakeLogFont() : platform::LogFont{};
}

void CButtonObject::SetFont(const CGraphicFont* font) {
  ReplaceFont(font);
  RefreshLogFont();
}

const char16_t* CButtonObject::GetCaptionText() const {
  if (!caption_) return nullptr;
  return translation_.Translate(caption_->c_str());
}

// A missing caption comes back as an empty string here; use GetCaptionText to tell the two apart.
std::u16string CButtonObject::GetCaption() const {
  const char16_t* text = GetCaptionText();
  return text != nullptr ? std::u16string(text) : std::u16string();
}

void CButtonObject::SetCaptionText(const char16_t* text) {
  // Whatever was kept for the old caption is dropped before the text changes, so the next
  // GetCaptionText works from the new one. A null text clears the caption.
  translation_.Forget();
  caption_ = CopyText(text);
}

void CButtonObject::SetCaption(std::u16string_view text) {
  translation_.Forget();
  caption_ = std::u16string(text);
}

void CButtonObject::SetTagName(const char16_t* text) {
  // Null leaves the current tag name in place, unlike SetCaptionText, where null clears.
  if (text == nullptr) return;
  tagName_ = CopyText(text, kControlTextMaxChars);
}

// Pressing swaps shadow and highlight, which makes the edges look sunken. The current pair is
// always derived from the released pair, so pressing twice in a row does not swap the colours
// back.
void CButtonObject::SetPressed(int32_t flag) {
  pressed_ = flag;
  shadowColor_ = flag != 0 ? releasedHighlightColor_ : releasedShadowColor_;
  highlightColor_ = flag != 0 ? releasedShadowColor_ : releasedHighlightColor_;
}

void CButtonObject::SetEdgeColors(platform::ColorRef shadow, platform::ColorRef highlight,
                                  platform::ColorRef outline) {
  releasedShadowColor_ = shadow;
  releasedHighlightColor_ = highlight;
  outlineColor_ = outline;
  // Derives the current pair again, so new colours take effect at once on a button that is already
  // pressed.
  SetPressed(pressed_);
}

CProjectFile& CButtonObject::Read(CProjectFile& stream) {
  constexpr int32_t kType = type_id::kButton;
  CRectangleObjectEx::Read(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t version = 0;
  stream.ReadInt(version);
  stream.ReadInt(edgeWidth_);
  int32_t fontFlag = 0;
  stream.ReadInt(fontFlag);
  // One check after the last of the three numbers covers the group; the version is not used before
  // it.
  if (!CheckRecordRead(stream, kType, "font flag", fontFlag)) return stream;
  if (fontFlag != 0) {
    CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
    if (item == nullptr) return stream;
    auto* font = dynamic_cast<CGraphicFont*>(item);
    if (font == nullptr) {
      // The type is fetched before the delete because the error report still needs it.
      const int32_t type = item->GetType();
      delete item;
      FailObjectRead(stream, ObjectReadError::kWrongKind, kType, "font", type);
      return stream;
    }
    // The item read from the stream is deleted straight after SetFont, so this holds only while
    // ReplaceFont does not keep the pointer it is given.
    SetFont(font);
    delete item;
  } else {
    SetFont(nullptr);
  }

  // The caption's encoding: one raw byte of the binary form (the text form has none and holds a string);
  // an encoding this reader does not know ends the record there.
  std::u16string caption;
  if (ReadEncodedText(stream, kType, version >= 303, "caption encoding", "caption", caption) != EncodedTextRead::kRead)
    return stream;
  SetCaptionText(caption.c_str());
  RefreshLogFont();

  // Style and the three colours go through locals and reach the button only after the group was
  // read, while the other flags are read straight into their members. The pressed state is not in
  // the record; SetEdgeColors applies the one the button already has.
  if (version > 300) {
    int32_t style = 0;
    uint32_t shadow = 0, highlight = 0, outline = 0;
    stream.ReadInt(style);
    stream.ReadInt(pressCode_);
    stream.ReadUInt(shadow);
    stream.ReadUInt(highlight);
    stream.ReadUInt(outline);
    stream.ReadInt(blackEdgesOnBlackFill_);
    stream.ReadInt(momentary_);
    stream.ReadInt(showOnlyPressed_);
    if (!CheckRecordRead(stream, kType, "show only pressed", showOnlyPressed_)) return stream;
    style_ = static_cast<int16_t>(style);
    SetEdgeColors(shadow, highlight, outline);
    std::u16string tag;
    if (!ReadRecordString(stream, kType, "tag name", tag)) return stream;
    SetTagName(tag.c_str());
  }
  // Only versions 302 and 303 carry one more number. Its value is dropped, but it must be read so
  // that the stream stands at the start of whatever follows.
  if (version == 302 || version == 303) {
    int32_t unused = 0;
    stream.ReadInt(unused);
    CheckRecordRead(stream, kType, "spare", unused);
  }
  return stream;
}

// The caption is dumped untranslated. The shadow and highlight are the current pair, so they
// appear swapped for a pressed button.
void CButtonObject::DumpTo(ObjectDump& dump) const {
  CRectangleObjectEx::DumpTo(dump);
  dump.Field("caption", caption_ ? std::u16string_view(*caption_) : u"(null)");
  dump.Field("edgeWidth", edgeWidth_);
  dump.Field("style", style_);
  dump.Field("pressed", pressed_);
  dump.Field("pressCode", pressCode_);
  dump.Field("shadowColor", shadowColor_);
  dump.Field("highlightColor", highlightColor_);
  dump.Field("outlineColor", outlineColor_);
  dump.Field("blackEdgesOnBlackFill", blackEdgesOnBlackFill_);
  dump.Field("momentary", momentary_);
  dump.Field("showOnlyPressed", showOnlyPressed_);
  dump.Field("tagName", tagName_ ? std::u16string_view(*tagName_) : u"(null)");
  dump.Field("captionAlignment", captionAlignment_);
}

// ---- Drawing --------------------------------------------------------------------------------------------

void CButtonObject::Draw(platform::DeviceContext& dc) { DrawShape(dc); }

void CButtonObject::Render(CAttributeSet* set, void*) { Paint(set); }

void CButtonObject::RenderShape(CAttributeSet* set, void*) { Paint(set); }

// Both render entry points come here. A null set, or one without a device context, draws nothing.
void CButtonObject::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  if (platform::DeviceContext* dc = set->GetDeviceContext()) DrawShape(*dc);
}

// A missing brush or colour counts as black, and the top byte is masked off so that the result can
// be compared with kBlack.
platform::ColorRef CButtonObject::FillColor() const {
  const CGraphicBrush* brush = GetBrush();
  if (brush == nullptr || brush->GetForeColor() == nullptr) return kBlack;
  return brush->GetForeColor()->GetColorRef() & 0x00FFFFFFu;
}

platform::ColorRef CButtonObject::ShadeColor(const platform::DeviceContext& dc, platform::ColorRef color,
                                             bool lighter) {
  // Channels are clamped: going lighter, 128 becomes 160 and 223 becomes 255; going darker, 33
  // becomes 1 and 32 becomes 0.
  const auto shade = [lighter](int c) { return lighter ? (c < 223 ? c + 32 : 255) : (c > 32 ? c - 32 : 0); };
  platform::ColorRef value = color;
  // Every round moves each channel 32 steps towards white (or black), which it reaches within eight rounds;
  // the bound only guards against a device whose nearest colour of white is not white.
  platform::ColorRef nearest = color;
  for (int round = 0; round < 16; ++round) {
    value = platform::rgb(shade(platform::redOf(value)), shade(platform::greenOf(value)),
                          shade(platform::blueOf(value)));
    nearest = dc.nearestColor(value);
    // Stops at the first shade the device shows differently from the starting colour, so an edge
    // stands out from the face even with few colours. Black and white also stop the search, since
    // a white face cannot get lighter; the result may then equal the starting colour.
    if (nearest == kBlack || nearest == kWhite || nearest != color) return nearest;
  }
  return nearest;
}

void CButtonObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  // The background goes first because the edges and caption are painted over it. An unlisted style
  // draws nothing.
  switch (style_) {
    case kButtonRaised:
      DrawBackground(dc);
      DrawEdge(dc, true);
      DrawEdge(dc, false);
      DrawCaption(dc);
      break;
    case kButtonEdges:
      DrawEdge(dc, true);
      DrawEdge(dc, false);
      break;
    case kButtonRound:
      DrawRound(dc);
      break;
    default:
      break;
  }
}

void CButtonObject::DrawBackground(platform::DeviceContext& dc) {
  CGraphicPen* pen = GetPen();
  CGraphicBrush* brush = GetBrush();
  if (pen == nullptr || brush == nullptr) return;
  DrawingState state(dc);
  // The outline is black whatever the pen's own colour; only the raster operation and background
  // mode come from the button's pen.
  dc.selectPen(platform::Pen::create(platform::PenStyle::Solid, 0, kBlack));
  dc.setRop2(PenRasterOp(*pen));
  dc.setBkMode(PenBackgroundMode(*pen) == kBkTransparent ? platform::BkMode::Transparent : platform::BkMode::Opaque);
  // Declared after the DrawingState, so it is destroyed first and the brush selection ends before
  // the context is restored.
  CBrushSelection brushScope(dc, *brush, kBkOpaque);
  dc.rectangle(GetLeft(), GetTop(), GetRight(), GetBottom());
}

void CButtonObject::DrawEdge(platform::DeviceContext& dc, bool topLeft) {
  const platform::ColorRef fill = FillColor();
  // ShadeColor compares device colours with this value. Starting from the raw fill could end its
  // search on a shade that looks the same as the face.
  const platform::ColorRef base = dc.nearestColor(fill);
  platform::ColorRef color = 0;
  if (style_ == kButtonRaised) {
    // A released button has a light top left and a dark bottom right; a pressed one has them the
    // other way round.
    const bool lighter = topLeft ? pressed_ == 0 : pressed_ != 0;
    color = ShadeColor(dc, base, lighter);
  } else if (blackEdgesOnBlackFill_ == 1 && fill == kBlack) {
    color = kBlack;
  } else {
    // SetPressed has already swapped these two, so the pressed state must not be applied again
    // here.
    color = topLeft ? highlightColor_ : shadowColor_;
  }
  const int32_t left = GetLeft(), top = GetTop(), right = GetRight(), bottom = GetBottom(), w = edgeWidth_;
  DrawingState state(dc);
  SelectSolid(dc, color, color, platform::BkMode::Opaque);
  if (topLeft) {
    // An L-shaped band along the top and left. For the rectangle 10,10,110,60 and width 2 the
    // points are (108,12), (12,12), (12,58), (10,60), (10,10), (110,10). The other band shares the
    // slanted ends at top right and bottom left, so the two meet without a gap.
    const platform::Point points[6] = {{right - w, top + w}, {left + w, top + w}, {left + w, bottom - w},
                                       {left, bottom},         {left, top},         {right, top}};
    dc.polygon(points);
  } else {
    const platform::Point points[6] = {{right - w, top + w}, {right - w, bottom - w}, {left + w, bottom - w},
                                       {left, bottom},         {right, bottom},         {right, top}};
    dc.polygon(points);
  }
}

void CButtonObject::DrawCaption(platform::DeviceContext& dc) {
  CGraphicFont* font = GetFont();
  if (font == nullptr) return;
  const char16_t* stored = GetStoredCaption();
  // The language's face name and character set for a translated caption, the button's own otherwise. The
  // shared default font is never changed.
  if (auto* ex = dynamic_cast<CGraphicFontEx*>(font); ex != nullptr && OwnsFont()) {
    if (translation_.UsesLanguage(stored != nullptr ? stored : u"") != 0)
      ex->SetLogFont(translation_.GetLanguageFont(logFont_));
    else
      ex->SetLogFont(logFont_);
  }
  DrawingState state(dc);
  // The font must have its final description before it is selected, and be selected before the
  // text is measured, because the extent depends on it.
  dc.selectFont(font->GetHandle());
  const char16_t* text = GetCaptionText();
  if (text == nullptr) return;
  dc.setTextColor(font->GetTextColor() != nullptr ? font->GetTextColor()->GetColorRef() : kBlack);
  dc.setBkMode(platform::BkMode::Transparent);
  const std::u16string_view caption(text);
  const platform::Size extent = dc.textExtent(caption);
  const int32_t left = GetLeft(), top = GetTop(), right = GetRight(), bottom = GetBottom();
  int32_t x = 1;
  switch (captionAlignment_) {
    case 0:
      x = left + edgeWidth_;
      break;
    case 1:
      // With a width of 100 and a text 40 wide, the text starts 30 from the left. A text wider
      // than the button gives a negative offset, and the clip rectangle then cuts both ends.
      x = left + (GetWidth() - extent.cx) / 2;
      break;
    case 2:
      x = right - extent.cx - edgeWidth_;
      break;
    default:
      break;
  }
  const int32_t y = top + (GetHeight() - extent.cy) / 2;
  const platform::Rect clip{left, top, right, bottom};
  dc.extTextOut(x, y, platform::kTextOutClipped, &clip, caption);
}

void CButtonObject::DrawRound(platform::DeviceContext& dc) {
  const int32_t left = GetLeft(), top = GetTop(), right = GetRight(), bottom = GetBottom();
  // Filled before the early return below, so a button that is not drawn still leaves its full
  // rectangle here.
  innerRect_[0] = left;
  innerRect_[1] = top;
  innerRect_[2] = right;
  innerRect_[3] = bottom;
  const platform::ColorRef fill = FillColor();
  // For a button that is not black-filled and momentary, the face is the current highlight, so it
  // changes colour when pressed.
  const platform::ColorRef face = momentary_ == 1 && fill == kBlack ? kBlack : highlightColor_;
  if (showOnlyPressed_ != 0 && pressed_ == 0) return;
  const platform::ColorRef outline = showOnlyPressed_ != 0 && pressed_ != 0 && fill == kBlack ? kBlack : outlineColor_;
  DrawingState state(dc);
  SelectSolid(dc, outline, face, platform::BkMode::Transparent);
  // The right and bottom bounds of a GDI ellipse are exclusive, so one is added to reach the
  // button's own edges.
  dc.ellipse(left, top, right + 1, bottom + 1);
  // The first two entries move right and down, the last two left and up, each by 3. A button at
  // 10,10,50,50 gets an inner rectangle of 13,13,47,47, and the second ellipse leaves a ring
  // inside the outer one.
  for (int i = 0; i < 2; ++i) innerRect_[i] += 3;
  for (int i = 2; i < 4; ++i) innerRect_[i] -= 3;
  dc.ellipse(innerRect_[0], innerRect_[1], innerRect_[2] + 1, innerRect_[3] + 1);
}

}  // namespace hmi
