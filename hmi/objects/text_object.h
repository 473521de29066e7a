// Text objects: labels, value displays and clock or calendar fields of a panel.
//
// A text is drawn either as one line placed at an anchor point inside the object's box (alignment 0-8,
// row-major 3 x 3: column 0 left, 1 centre, 2 right; row 0 top, 1 middle, 2 bottom), or, when the object is
// boxed or vertical, as lines wrapped into the object's rectangle by CTextLayout. Every text passes through
// the current language before it is drawn: the object's CTranslatedText caches the translation, and while
// a language is in force a newer font (CGraphicFontEx) takes the language's face name and character set.
//
// Clock and calendar fields: a non-zero date-time word makes the stored text a template into which the
// current local time or date is written at every drawing (FormatDateTime). The template itself is kept
// apart and never overwritten by a formatted result, so every drawing starts from the text as it was read or
// set: an AM/PM marker turned to 'P' in the afternoon reads 'A' again in the morning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/objects/graphic_object.h"
#include "hmi/objects/text_layout.h"
#include "hmi/objects/translated_text.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

class CGraphicPen;
class CGraphicBrush;
class CGroupObject;

// Date-time word parts.
inline constexpr int32_t kDateTimeComponentsMask = 0x0F00;
inline constexpr int32_t kDateTimeFirstOnly = 0x0200;
inline constexpr int32_t kDateTimeFirstTwo = 0x0400;
inline constexpr int32_t kDateTimeClockMask = 0xF000;
inline constexpr int32_t kDateTime24Hour = 0x2000;
inline constexpr int32_t kDateTimeAmPm = 0x1000;
inline constexpr int32_t kDateTimeKindMask = 0x00F0;
inline constexpr int32_t kDateTimeYearMask = 0xF0000;
inline constexpr int32_t kDateTimeTwoDigitYear = 0x10000;
inline constexpr int32_t kDateTimeLengthMask = 0x000F;

// Field kinds (kDateTimeKindMask).
inline constexpr int32_t kClockHour = 0x10;
inline constexpr int32_t kClockMinute = 0x20;
inline constexpr int32_t kClockSecond = 0x30;
inline constexpr int32_t kClockHourMinute = 0x40;
inline constexpr int32_t kClockHourSecond = 0x50;
inline constexpr int32_t kClockMinuteSecond = 0x60;
inline constexpr int32_t kClockHourMinuteSecond = 0x70;
inline constexpr int32_t kCalendarDayMonthYear = 0x80;
inline constexpr int32_t kCalendarMonthDayYear = 0x90;
inline constexpr int32_t kCalendarYearMonthDay = 0xA0;
inline constexpr int32_t kCalendarShortDate = 0xB0;

// Year forms of CTextObject::PutNumber.
inline constexpr int32_t kNotYear = 0;
inline constexpr int32_t kTwoDigitYear = 2;
inline constexpr int32_t kFourDigitYear = 4;

// The room a new text buffer gets beyond the text and its terminator.
inline constexpr int32_t kTextSpareCharacters = 10;

class CTextObject : public CGraphicObject {
 public:
  // The rectangle is the point (x, y), and so is the anchor. A given text is copied into a buffer of its
  // length + 11 characters. keepFont 0: a font of the object's own (no colours given); non-zero: the shared
  // default font until the record or a copy replaces it.
  CTextObject(int32_t x, int32_t y, const char16_t* text, int32_t keepFont);
  ~CTextObject() override;

  // A new text object (keepFont 1, no text) + CopyFrom.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kText; }
  // The drawable part, int32 record version; from version 307 one byte (binary form; the text form has no
  // byte and reads encoding 0) naming the text's encoding: 0 a stream string, 1 a byte-counted UTF-16
  // string, anything else ends the record; the text; int32 font flag [font object]; version > 301: int32
  // alignment; version > 300: int32 boxed, the old frame (301-302, see text_object.cpp), reserved (boxed,
  // > 302), date-time word (> 302), box width and height (> 303), vertical (> 304), a discarded int32 (306,
  // 307). The anchor becomes the top-left corner.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // The base move, then anchor = top-left corner.
  void OffsetBy(const CGraphicPoint* delta) override;
  // Colours, font and translation set up, then DrawShape.
  void Draw(platform::DeviceContext& dc) override;
  // With a set that has a device context: Draw on it; otherwise nothing.
  void Render(CAttributeSet* set, void* arg) override;
  // Draws the text with the attributes already selected: nothing when hidden or without text.
  void DrawShape(platform::DeviceContext& dc) override;
  // Nothing for a null set or a hidden object; else DrawShape on the set's device context.
  void RenderShape(CAttributeSet* set, void* arg) override;
  // Nothing for a null set; else invalidates the object through the set, selecting its font first when
  // NeedsFontSelected says so.
  void Invalidate(CAttributeSet* set) const override;
  // Replaces the font (a clone, or the shared default for null or the default itself); a newer font's
  // logical-font record becomes the base font record.
  void SetFont(const CGraphicFont* font) override;

  // One text object per line of the text (lines end at CR LF), each h + h / 6 below the one before (h the
  // font's height), added to `group`; the group takes this object's font.
  virtual void SplitLines(CGroupObject& group);
  // point = (left, top + h + h / 6), h the font's height.
  virtual void GetNextLinePosition(CGraphicPoint& point) const;
  // 1 with the shared default font, a point-sized rectangle or a copied font; else 0.
  virtual int32_t NeedsFontSelected() const;
  // Null frees the text; otherwise the text is copied (the buffer grows to length + 11 when it is too
  // small). The text becomes the template of a clock or calendar field too.
  virtual void SetText(const char16_t* text);

  // The base copy, the text, boxed, alignment, the frame flags, frame pen and brush, the anchor and the frame
  // insets. The date-time word, box size, vertical flag and reserved word are not copied.
  void CopyFrom(const CTextObject* other);
  // The translated text into `buffer`: at most n - 1 characters, always terminated (nothing for n < 1).
  void GetDisplayText(char16_t* buffer, int32_t n);
  const char16_t* GetTranslatedText();
  // Length of the translated text, as a 16-bit value.
  uint16_t GetTranslatedLength();
  void SetAnchorX(int32_t x) { anchor_.SetX(x); }
  int32_t GetTextWidth(platform::DeviceContext& dc, std::u16string_view text) const;
  int32_t GetTextHeight(platform::DeviceContext& dc, std::u16string_view text) const;
  // The text with the current local time or date written into a copy of the template; the text as it is
  // when the date-time word is 0.
  void FormatDateTime(std::u16string& out);
  // Writes `value` into `text` at `position` without changing its length (digits that would fall past the
  // end are not written): two digits ("%02d"; an hour above 12 on a 12-hour clock as hour - 12), or for a
  // year the last two or all four digits of "%04d".
  void PutNumber(std::u16string& text, int32_t value, int32_t position, int32_t isHour, int32_t yearForm) const;

  // State.
  const char16_t* GetText() const { return text_; }
  int32_t GetCapacity() const { return capacity_; }
  const std::u16string& GetTemplate() const { return template_; }
  int32_t GetAlignment() const { return alignment_; }
  void SetAlignment(int32_t alignment) { alignment_ = alignment; }
  int32_t GetRecordVersion() const { return recordVersion_; }
  int32_t IsBoxed() const { return boxed_; }
  void SetBoxed(int32_t boxed) { boxed_ = boxed; }
  int32_t GetDateTimeWord() const { return dateTimeWord_; }
  void SetDateTimeWord(int32_t word) { dateTimeWord_ = word; }
  int32_t Is24HourClock() const { return clock24_; }
  int32_t IsVertical() const { return vertical_; }
  // Sets the vertical flag and builds the vertical text from the text.
  void SetVertical(int32_t vertical);
  const std::u16string& GetVerticalText() const { return verticalText_; }
  int32_t GetBoxWidth() const { return boxWidth_; }
  int32_t GetBoxHeight() const { return boxHeight_; }
  void SetBoxSize(int32_t width, int32_t height) {
    boxWidth_ = width;
    boxHeight_ = height;
  }
  const CGraphicPoint& GetAnchor() const { return anchor_; }
  const platform::LogFont& GetBaseFontRecord() const { return baseFont_; }
  int32_t HasFrame() const { return frame_; }
  int32_t HasRoundedFrame() const { return roundedFrame_; }
  int32_t HasFrameInsets() const { return frameInsetsGiven_; }
  const int32_t* GetFrameInsets() const { return frameInsets_; }
  const CGraphicPen* GetFramePen() const { return framePen_; }
  const CGraphicBrush* GetFrameBrush() const { return frameBrush_; }
  int32_t GetReserved() const { return reserved_; }
  CTranslatedText& GetTranslation() { return translated_; }
  CTextLayout& GetLayout() { return layout_; }

 private:
  // Stores `text` in the buffer (growing it to length + 11 when it is too small) without touching the
  // template; null frees the buffer.
  void StoreText(const char16_t* text, size_t length);
  void FreeText();
  void ReplaceFramePen(const CGraphicPen* pen);
  void ReplaceFrameBrush(const CGraphicBrush* brush);
  // The old frame of records 301 and 302.
  bool ReadOldFrame(CProjectFile& stream);
  void DrawOneLine(platform::DeviceContext& dc);
  void DrawBoxed(platform::DeviceContext& dc);

  CTranslatedText translated_;
  int32_t alignment_ = 0;
  char16_t* text_ = nullptr;  // from the HMI memory pool
  int32_t capacity_ = 0;
  int32_t recordVersion_ = 0;
  platform::LogFont baseFont_;
  int32_t boxed_ = 0;
  int32_t reserved_ = 0;
  int32_t dateTimeWord_ = 0;
  int32_t frame_ = 0;
  int32_t roundedFrame_ = 0;
  int32_t frameInsetsGiven_ = 0;
  int32_t frameInsets_[4] = {0, 0, 0, 0};
  CGraphicBrush* frameBrush_;
  CGraphicPen* framePen_;
  int32_t boxWidth_ = 0;
  int32_t boxHeight_ = 0;
  CGraphicPoint anchor_;
  int32_t clock24_ = 0;
  int32_t vertical_ = 0;
  std::u16string verticalText_;
  CTextLayout layout_;
  // The text as read or set: what clock and calendar fields are formatted from.
  std::u16string template_;
};

// The vertical form of a text: a carriage return after every character but the last.
std::u16string MakeVerticalText(std::u16string_view text);
// The short date of the panel's default locale (month/day/year, four-digit year), at most 19 characters.
std::u16string FormatShortDate(int32_t year, int32_t month, int32_t day);

}  // namespace hmi
