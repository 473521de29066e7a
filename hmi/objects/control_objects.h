// Control objects of a panel, both built on the newer rectangle:
//
// CActiveXObject (10241) marks where an ActiveX control sits. It draws as the newer rectangle does and
// carries what the panel window creates the control's host from: the control's name, a second text for
// the host, the data path (the project folder followed by the file name of the record) and the border flag.
//
// CButtonObject (10235) is a push button: a translated caption, bevelled edges whose colours swap while it is
// pressed, a press code that the panel window publishes while it is held and an optional momentary tag.
// Styles: -1 a raised button with face and caption, 0 the two bevelled edges only, 1 a round button, any other
// value draws nothing. The panel window presses and releases it (SetPressed) and reads its press code and
// momentary tag; the button itself only draws and keeps the state.
//
// Colours are 0x00BBGGRR. Both classes run on the GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hmi/objects/shape_objects.h"
#include "hmi/objects/translated_text.h"
#include "hmi/objects/panel_value_targets.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

// Texts longer than this are cut (the data path and the momentary tag name).
inline constexpr size_t kControlTextMaxChars = 259;

class CActiveXObject : public CRectangleObjectEx {
 public:
  // attributesGiven as for the newer rectangle; the texts are copied (null stores none).
  CActiveXObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven,
                 const char16_t* controlName = nullptr, const char16_t* hostText = nullptr);

  // A new placeholder with the rectangle part, the control name and the host text (CopyFrom).
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kActiveX; }
  // Record: the newer rectangle's record, int32 version, string control name, string host text, string file
  // name (the data path is the project folder followed by it), when version > 300 int32 bordered.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // The newer rectangle's part, then the control name and the host text. Data path and border stay.
  void CopyFrom(const CActiveXObject& other);

  void SetControlName(const char16_t* text);
  void SetHostText(const char16_t* text);
  // Null leaves the path empty (none).
  void SetDataPath(const char16_t* text);

  // Null when none.
  const char16_t* GetControlName() const { return controlName_ ? controlName_->c_str() : nullptr; }
  const char16_t* GetHostText() const { return hostText_ ? hostText_->c_str() : nullptr; }
  const char16_t* GetDataPath() const { return dataPath_ ? dataPath_->c_str() : nullptr; }
  int32_t GetBordered() const { return bordered_; }

 private:
  std::optional<std::u16string> controlName_;
  std::optional<std::u16string> hostText_;
  std::optional<std::u16string> dataPath_;
  int32_t bordered_ = 1;
};

// Button styles.
inline constexpr int16_t kButtonRaised = -1;
inline constexpr int16_t kButtonEdges = 0;
inline constexpr int16_t kButtonRound = 1;

class CButtonObject : public CRectangleObjectEx, public IButtonCaptionTarget {
 public:
  // attributesGiven 0 (the factory): the button makes a newer font of its own; 1: it keeps the font the base
  // gave it. A caption given is copied.
  CButtonObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven,
                const char16_t* caption = nullptr);

  // A new button (no attributes of its own) with the rectangle part, caption, font and edge width
  // (CopyFrom). Style, colours, flags, press code, tag name and alignment keep their construction values.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kButton; }
  // Record: the newer rectangle's record, int32 version, int32 edge width, int32 font flag [font object],
  // [version >= 303: one byte, the caption's encoding: 0 a string, 1 a byte-counted UTF-16 string; the text
  // form has no byte], the caption, then when version > 300: style, press code, shadow colour, highlight
  // colour, outline colour, black-edges flag, momentary flag, show-only-pressed flag (int32 each, colours
  // unsigned) and the momentary tag name (string); versions 302 and 303 end with one unused int32. A caption
  // encoding other than 0 and 1 ends the record there (the later fields keep their values).
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // All four draw the button (DrawShape) on the device context.
  void Draw(platform::DeviceContext& dc) override;
  void Render(CAttributeSet* set, void* arg) override;
  void RenderShape(CAttributeSet* set, void* arg) override;
  void Paint(CAttributeSet* set) override;
  // Nothing for a hidden button; else by style (see the class comment).
  void DrawShape(platform::DeviceContext& dc) override;
  // Replaces the font with a clone of `font` (the shared default for null or the default) and refreshes the
  // font description the caption is drawn with.
  void SetFont(const CGraphicFont* font) override;

  // The newer rectangle's part, then SetCaption, SetFont and SetEdgeWidth with the other's values.
  void CopyFrom(const CButtonObject& other);

  // IButtonCaptionTarget. GetCaption: the caption translated into the current language (empty when none).
  std::u16string GetCaption() const override;
  // Stores a copy and forgets the cached translation.
  void SetCaption(std::u16string_view text) override;
  void SetCaptionAlignment(int32_t alignment) override { captionAlignment_ = alignment; }
  CTranslatedText& CaptionTranslation() override { return translation_; }

  // The caption translated, or null when the button has none.
  const char16_t* GetCaptionText() const;
  // Null stores none.
  void SetCaptionText(const char16_t* text);
  // The caption as stored (not translated); null when none.
  const char16_t* GetStoredCaption() const { return caption_ ? caption_->c_str() : nullptr; }

  // Non-zero: shadow := released highlight, highlight := released shadow; 0: both as read.
  void SetPressed(int32_t flag);
  int32_t IsPressed() const { return pressed_; }
  int32_t GetPressCode() const { return pressCode_; }
  // The momentary tag's name; null when none.
  const char16_t* GetMomentaryTagName() const { return tagName_ ? tagName_->c_str() : nullptr; }
  // Writes the momentary flag into `out` and returns the button.
  CButtonObject* IsMomentary(int32_t* out) {
    if (out != nullptr) *out = momentary_;
    return this;
  }
  int32_t GetMomentary() const { return momentary_; }
  void SetMomentary(int32_t flag) { momentary_ = flag; }
  // Null changes nothing; a longer name is cut to kControlTextMaxChars.
  void SetTagName(const char16_t* text);
  void SetEdgeWidth(int32_t width) { edgeWidth_ = width; }
  int32_t GetEdgeWidth() const { return edgeWidth_; }
  int32_t GetCaptionAlignment() const { return captionAlignment_; }
  int16_t GetStyle() const { return style_; }
  void SetStyle(int16_t style) { style_ = style; }
  platform::ColorRef GetShadowColor() const { return shadowColor_; }
  platform::ColorRef GetHighlightColor() const { return highlightColor_; }
  platform::ColorRef GetOutlineColor() const { return outlineColor_; }
  // Sets the colours as read (released state) and applies the pressed state to them.
  void SetEdgeColors(platform::ColorRef shadow, platform::ColorRef highlight, platform::ColorRef outline);
  int32_t GetBlackEdgesOnBlackFill() const { return blackEdgesOnBlackFill_; }
  void SetBlackEdgesOnBlackFill(int32_t flag) { blackEdgesOnBlackFill_ = flag; }
  int32_t GetShowOnlyPressed() const { return showOnlyPressed_; }
  void SetShowOnlyPressed(int32_t flag) { showOnlyPressed_ = flag; }
  const platform::LogFont& GetLogFont() const { return logFont_; }
  // The working rectangle of the round button's last drawing (left, top, right, bottom).
  const int32_t* GetInnerRect() const { return innerRect_; }

  // The colour's red, green and blue each moved by 32 (lighter: up to 255, darker: down to 0), then the
  // device's nearest colour; while that equals `color` and is neither black nor white, shading goes on from
  // the shaded value.
  static platform::ColorRef ShadeColor(const platform::DeviceContext& dc, platform::ColorRef color, bool lighter);

 private:
  void DrawBackground(platform::DeviceContext& dc);
  void DrawEdge(platform::DeviceContext& dc, bool topLeft);
  void DrawCaption(platform::DeviceContext& dc);
  void DrawRound(platform::DeviceContext& dc);
  // The object's brush colour as red, green and blue (0 when it has none).
  platform::ColorRef FillColor() const;
  void RefreshLogFont();

  mutable CTranslatedText translation_;
  std::optional<std::u16string> caption_;
  int32_t edgeWidth_ = 0;
  int16_t style_ = kButtonRaised;
  int32_t pressed_ = 0;
  platform::LogFont logFont_;
  int32_t pressCode_ = 0;
  platform::ColorRef shadowColor_ = 0;
  platform::ColorRef highlightColor_ = 0;
  platform::ColorRef releasedShadowColor_ = 0;
  platform::ColorRef releasedHighlightColor_ = 0;
  platform::ColorRef outlineColor_ = 0;
  int32_t blackEdgesOnBlackFill_ = 0;
  int32_t momentary_ = 0;
  int32_t showOnlyPressed_ = 0;
  std::optional<std::u16string> tagName_;
  int32_t innerRect_[4] = {0, 0, 0, 0};
  int32_t captionAlignment_ = 1;
};

}  // namespace hmi
