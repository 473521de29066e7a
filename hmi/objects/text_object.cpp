/*
 * Reads panel texts from a project stream, keeps them in a pool buffer and draws them on a device
 * context, either as one aligned line or through the line layout. Reading fills the text, font,
 * flags and, for some record versions, a frame; the record version kept from it later decides
 * which box and frame the drawing uses. Drawing runs from Render through Draw, which sets colours
 * and font, to DrawShape, which fills in the time or date and picks DrawOneLine or DrawBoxed.
 * Three forms of the text live side by side: the stored text that is drawn, the template that time
 * and date fields start from, and the vertical form. SetText updates all three, while StoreText
 * leaves the template alone so that a drawing can replace the text without losing its source.
 */
#include "hmi/objects/text_object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "hmi/base/memory_pool.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/geometry.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/shape_objects.h"
#include "platform/gdi/device_context.h"
#include "platform/time/calendar.h"

namespace hmi {

namespace text_object_impl {

constexpr char16_t kLineBreakCr = 13;

// Record versions that change the record.
constexpr int32_t kTextVersionAlignment = 301;  // above: alignment
// Read compares with a strict "greater than" for this and the alignment limit, so a 301 record
// carries the boxed flag but no alignment, and a 302 record carries both.
constexpr int32_t kTextVersionBoxed = 300;      // above: boxed and what follows
// Both ends of this range are inclusive, in Read as well as in DrawBoxed.
constexpr int32_t kTextVersionOldFrameFirst = 301;
constexpr int32_t kTextVersionOldFrameLast = 302;
constexpr int32_t kTextVersionDateTime = 302;   // above: reserved word of boxed texts, date-time word
constexpr int32_t kTextVersionBoxSize = 303;    // above: box width and height; the one-line box from them
constexpr int32_t kTextVersionVertical = 304;   // above: vertical flag
constexpr int32_t kTextVersionEncoding = 307;   // and above: the text-encoding byte
constexpr int32_t kTextShortDateChars = 19;

size_t TextLength(const char16_t* text) { return text == nullptr ? 0 : std::char_traits<char16_t>::length(text); }

bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The hour's position in a clock template: 0 when it starts with a digit, else after the first blank (0
// without one).
int32_t ClockHourPosition(std::u16string_view text) {
  // "00:00 AM" gives 0 because it starts with a digit; "AM 00:00" has its first blank at 2 and
  // gives 3, the place of the hour's first digit.
  if (text.empty() || IsDecimalDigit(text[0])) return 0;
  const size_t blank = text.find(u' ');
  return blank == std::u16string_view::npos ? 0 : static_cast<int32_t>(blank + 1);
}

}  // namespace text_object_impl
using namespace text_object_impl;

std::u16string MakeVerticalText(std::u16string_view text) {
  std::u16string out;
  // A text of n characters becomes 2n - 1, so three characters give five; twice the size is enough
  // to avoid growing the string in the loop.
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != 0) out.push_back(kLineBreakCr);
    out.push_back(text[i]);
  }
  return out;
}

std::u16string FormatShortDate(int32_t year, int32_t month, int32_t day) {
  char buffer[48];
  // Month and day are not padded, so the length varies with the date: 7 March 2024 gives
  // "3/7/2024" with 8 characters, 31 December gives "12/31/2024" with 10.
  std::snprintf(buffer, sizeof buffer, "%d/%d/%04d", month, day, year);
  std::u16string out;
  // The buffer holds only ASCII digits, signs and slashes, so widening each char by a cast gives
  // the right UTF-16 character.
  for (const char* p = buffer; *p != 0 && out.size() < static_cast<size_t>(kTextShortDateChars); ++p)
    out.push_back(static_cast<char16_t>(*p));
  return out;
}

// ---- Construction ---------------------------------------------------------------------------------------

CTextObject::CTextObject(int32_t x, int32_t y, const char16_t* text, int32_t keepFont)
    : CGraphicObject(x, y, x, y), frameBrush_(nullptr), framePen_(nullptr), anchor_(x, y) {
  // SetText is virtual, but during construction the call reaches this class's version, so an
  // override in a derived class does not run for the initial text.
  if (text != nullptr) SetText(text);
  if (keepFont == 0) AdoptFont(new CGraphicFont());
}

CTextObject::~CTextObject() {
  FreeText();
  // The default pen and brush are shared between objects, so they must not be deleted here; any
  // other pen or brush belongs to this object alone. Both pointers stay null until a record or a
  // copy sets them.
  if (framePen_ != nullptr && !IsDefaultPen(framePen_)) delete framePen_;
  if (frameBrush_ != nullptr && !IsDefaultBrush(frameBrush_)) delete frameBrush_;
}

CGraphicItem* CTextObject::Clone() const {
  // keepFont is 1 so that no private font is created just to be replaced by the copy. The caller
  // owns the returned object.
  auto* copy = new CTextObject(0, 0, nullptr, 1);
  copy->CopyFrom(this);
  return copy;
}

// ---- The text -------------------------------------------------------------------------------------------

void CTextObject::FreeText() {
  // The buffer comes from the memory pool and has to go back there, not to delete or free.
  // Clearing the capacity along with the pointer makes the next StoreText allocate again.
  if (text_ != nullptr) CMemoryPool::Free(text_);
  text_ = nullptr;
  capacity_ = 0;
}

void CTextObject::StoreText(const char16_t* text, size_t length) {
  if (text == nullptr) {
    FreeText();
    verticalText_.clear();
    return;
  }
  // Texts come from records of at most 64 KiB and from the panel's formatting: far below this bound.
  length = std::min<size_t>(length, static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2 - 16));
  // A buffer with enough room is reused. A text of 5 characters gets a capacity of 5 + 1 + 10 =
  // 16, so later texts of up to 15 characters need no new allocation, which matters for time
  // fields that are stored again at every drawing.
  if (text_ == nullptr || static_cast<size_t>(capacity_) < length + 1) {
    const size_t capacity = length + 1 + kTextSpareCharacters;
    auto* buffer = static_cast<char16_t*>(CMemoryPool::Alloc(capacity * sizeof(char16_t)));
    FreeText();
    text_ = buffer;
    capacity_ = static_cast<int32_t>(capacity);
  }
  // The text may be the object's own buffer (memmove).
  std::memmove(text_, text, length * sizeof(char16_t));
  text_[length] = 0;
  // The vertical form always follows the stored text.
  if (vertical_ != 0) verticalText_ = MakeVerticalText(std::u16string_view(text_, length));
}

void CTextObject::SetText(const char16_t* text) {
  if (text == nullptr) {
    StoreText(nullptr, 0);
    template_.clear();
    return;
  }
  // StoreText frees the old buffer before copying when it has to grow, so a pointer into that
  // buffer would be dead by then. Working from a separate copy avoids this, and the copy then
  // becomes the template.
  const size_t length = TextLength(text);
  std::u16string copy(text, length);  // the text may be the object's own buffer
  StoreText(copy.c_str(), length);
  template_ = std::move(copy);
}

void CTextObject::SetVertical(int32_t vertical) {
  vertical_ = vertical;
  // Rebuilt from the stored text when the flag is set, and emptied when it is cleared or there is
  // no text, so the text has to be stored before this call or be stored afterwards through
  // StoreText, which refreshes the form too.
  verticalText_ = vertical != 0 && text_ != nullptr ? MakeVerticalText(text_) : std::u16string();
}

// ---- Attributes -----------------------------------------------------------------------------------------

void CTextObject::SetFont(const CGraphicFont* font) {
  // The base record is taken from the font now held, after the replacement. It is the unmodified
  // starting point for Draw, which overwrites the font's own record; a font of the older kind
  // leaves the base record as it was.
  ReplaceFont(font);
  if (const auto* ex = dynamic_cast<const CGraphicFontEx*>(GetFont())) baseFont_ = ex->GetLogFont();
}

void CTextObject::ReplaceFramePen(const CGraphicPen* pen) {
  // The clone is made before the old pen is deleted, so the object's own pen may be passed in.
  // Null and the shared default both end up as the shared default, which is not cloned.
  CGraphicPen* replacement =
      (pen == nullptr || IsDefaultPen(pen)) ? GetDefaultPen() : static_cast<CGraphicPen*>(pen->Clone());
  if (framePen_ != nullptr && !IsDefaultPen(framePen_)) delete framePen_;
  framePen_ = replacement;
}

void CTextObject::ReplaceFrameBrush(const CGraphicBrush* brush) {
  CGraphicBrush* replacement = (brush == nullptr || IsDefaultBrush(brush))
                                   ? GetDefaultBrush()
                                   : static_cast<CGraphicBrush*>(brush->Clone());
  if (frameBrush_ != nullptr && !IsDefaultBrush(frameBrush_)) delete frameBrush_;
  frameBrush_ = replacement;
}

void CTextObject::CopyFrom(const CTextObject* other) {
  if (other == nullptr) return;
  CGraphicObject::CopyFrom(other);
  // Going through SetText gives this object a buffer of its own and sets its template from the
  // same text. The vertical form follows this object's own flag, not the other's.
  SetText(other->text_);
  boxed_ = other->boxed_;
  alignment_ = other->alignment_;
  frame_ = other->frame_;
  roundedFrame_ = other->roundedFrame_;
  frameInsetsGiven_ = other->frameInsetsGiven_;
  ReplaceFramePen(other->framePen_);
  ReplaceFrameBrush(other->frameBrush_);
  anchor_ = other->anchor_;
  std::copy(std::begin(other->frameInsets_), std::end(other->frameInsets_), std::begin(frameInsets_));
}

// ---- Reading --------------------------------------------------------------------------------------------

bool CTextObject::ReadOldFrame(CProjectFile& stream) {
  stream.ReadInt(frame_);
  if (!CheckRecordRead(stream, type_id::kText, "frame", frame_)) return false;
  // Without a frame nothing more is stored in this part of the record, and the four values are the
  // rectangle's edges rather than distances from them.
  if (frame_ == 0) {
    frameInsets_[0] = GetLeft();
    frameInsets_[1] = GetTop();
    frameInsets_[2] = GetRight();
    frameInsets_[3] = GetBottom();
    return true;
  }
  stream.ReadInt(roundedFrame_);
  stream.ReadInt(frameInsetsGiven_);
  if (!CheckRecordRead(stream, type_id::kText, "frame insets given", frameInsetsGiven_)) return false;
  if (frameInsetsGiven_ != 0) {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    stream.ReadInt(x1).ReadInt(y1).ReadInt(x2).ReadInt(y2);
    if (!CheckRecordRead(stream, type_id::kText, "frame insets", y2)) return false;
    // The record holds absolute corners, which are turned into distances from the rectangle's
    // edges; the top one is a unit larger. A rectangle 10, 20, 110, 60 with corners 14, 23, 105,
    // 56 gives 4, 4, 5, 4.
    frameInsets_[0] = Sub32(x1, GetLeft());
    frameInsets_[1] = Wrap32(int64_t{y1} - GetTop() + 1);
    frameInsets_[2] = Sub32(GetRight(), x2);
    frameInsets_[3] = Sub32(GetBottom(), y2);
  }
  // The brush comes before the pen in the record, and the two must be read in that order. Each is
  // checked for its kind before the old one is deleted, so a failed read leaves the previous
  // pointer in place.
  CGraphicItem* brush = CGraphicObjectFactory::CreateFromStream(stream);
  if (brush == nullptr) return false;
  if (dynamic_cast<CGraphicBrush*>(brush) == nullptr) {
    // The type is fetched before the delete because the error report still needs it.
    const int32_t type = brush->GetType();
    delete brush;
    FailObjectRead(stream, ObjectReadError::kWrongKind, type_id::kText, "frame brush", type);
    return false;
  }
  if (frameBrush_ != nullptr && !IsDefaultBrush(frameBrush_)) delete frameBrush_;
  // The object just read is kept as it is, without a clone, so ownership passes to this text and
  // the destructor deletes it.
  frameBrush_ = static_cast<CGraphicBrush*>(brush);
  CGraphicItem* pen = CGraphicObjectFactory::CreateFromStream(stream);
  if (pen == nullptr) return false;
  if (dynamic_cast<CGraphicPen*>(pen) == nullptr) {
    const int32_t type = pen->GetType();
    delete pen;
    FailObjectRead(stream, ObjectReadError::kWrongKind, type_id::kText, "frame pen", type);
    return false;
  }
  if (framePen_ != nullptr && !IsDefaultPen(framePen_)) delete framePen_;
  framePen_ = static_cast<CGraphicPen*>(pen);
  return true;
}

CProjectFile& CTextObject::Read(CProjectFile& stream) {
  CGraphicObject::Read(stream);
  stream.ReadInt(recordVersion_);
  // Set before the first check so that the anchor matches the new rectangle even when reading
  // stops early.
  anchor_ = GetTopLeftPoint();
  if (!CheckRecordRead(stream, type_id::kText, "record version", recordVersion_)) return stream;
  const int32_t version = recordVersion_;

  // The text's encoding: one raw byte of the binary form (the text form has none and holds stream strings);
  // an encoding this reader does not know ends the record there.
  std::u16string text;
  if (ReadEncodedText(stream, type_id::kText, version >= kTextVersionEncoding, "text encoding", "text", text) !=
      EncodedTextRead::kRead)
    return stream;
  FreeText();
  SetText(text.c_str());

  int32_t fontPresent = 0;
  stream.ReadInt(fontPresent);
  if (!CheckRecordRead(stream, type_id::kText, "font flag", fontPresent)) return stream;
  if (fontPresent != 0) {
    CGraphicItem* font = CGraphicObjectFactory::CreateFromStream(stream);
    if (font == nullptr) return stream;
    if (dynamic_cast<CGraphicFont*>(font) == nullptr) {
      const int32_t type = font->GetType();
      delete font;
      FailObjectRead(stream, ObjectReadError::kWrongKind, type_id::kText, "font", type);
      return stream;
    }
    // SetFont keeps a clone, unlike the frame brush and pen, which are kept directly; the font
    // read from the stream is therefore still owned here and has to be deleted.
    SetFont(static_cast<CGraphicFont*>(font));
    delete font;
  } else {
    SetFont(nullptr);
  }

  if (version > kTextVersionAlignment) stream.ReadInt(alignment_);
  if (version > kTextVersionBoxed) {
    stream.ReadInt(boxed_);
    if (!CheckRecordRead(stream, type_id::kText, "boxed", boxed_)) return stream;
    if (boxed_ != 0 && version >= kTextVersionOldFrameFirst && version <= kTextVersionOldFrameLast) {
      if (!ReadOldFrame(stream)) return stream;
    }
    // From version 303 on a boxed text stores no frame, only the reserved word, and the inset
    // fields just receive the rectangle's edges.
    if (boxed_ != 0 && version > kTextVersionDateTime) {
      frameInsets_[0] = GetLeft();
      frameInsets_[1] = GetTop();
      frameInsets_[2] = GetRight();
      frameInsets_[3] = GetBottom();
      stream.ReadInt(reserved_);
    }
    if (version > kTextVersionDateTime) stream.ReadInt(dateTimeWord_);
    if (version > kTextVersionBoxSize) stream.ReadInt(boxWidth_).ReadInt(boxHeight_);
    if (version > kTextVersionVertical) stream.ReadInt(vertical_);
    // These two versions carry one extra word. It has to be consumed to keep the stream in step
    // with whatever follows this record.
    if (version == 306 || version == 307) {
      int32_t discarded = 0;
      stream.ReadInt(discarded);
    }
    if (!CheckRecordRead(stream, type_id::kText, "vertical", vertical_)) return stream;
    // The text was stored before this flag was known, so the vertical form has to be built now.
    SetVertical(vertical_);
  }
  anchor_ = GetTopLeftPoint();
  return stream;
}

void CTextObject::DumpTo(ObjectDump& dump) const {
  DumpDrawable(dump);
  dump.Field("recordVersion", recordVersion_);
  dump.Field("alignment", alignment_);
  // A missing text is dumped as "(null)" so that it can be told from an empty one.
  dump.Field("text", text_ == nullptr ? std::u16string_view(u"(null)") : std::u16string_view(text_));
  dump.Field("capacity", capacity_);
  dump.Field("baseFontFace", baseFont_.faceNameString());
  dump.Field("baseFontHeight", baseFont_.height);
  dump.Field("boxed", boxed_);
  dump.Field("reserved", reserved_);
  dump.Field("dateTimeWord", dateTimeWord_);
  dump.Field("frame", frame_);
  dump.Field("roundedFrame", roundedFrame_);
  dump.Field("frameInsetsGiven", frameInsetsGiven_);
  for (int32_t inset : frameInsets_) dump.Field("frameInset", inset);
  dump.Item("frameBrush", frameBrush_);
  dump.Item("framePen", framePen_);
  dump.Field("boxWidth", boxWidth_);
  dump.Field("boxHeight", boxHeight_);
  dump.Field("anchorX", anchor_.GetX());
  dump.Field("anchorY", anchor_.GetY());
  dump.Field("clock24", clock24_);
  dump.Field("vertical", vertical_);
  dump.Field("verticalText", verticalText_);
}

// ---- Moving and invalidating ----------------------------------------------------------------------------

void CTextObject::OffsetBy(const CGraphicPoint* delta) {
  CGraphicObject::OffsetBy(delta);
  // The anchor is taken from the corner again rather than moved by the delta, so an anchor x set
  // through SetAnchorX is lost at the next move.
  anchor_ = GetTopLeftPoint();
}

int32_t CTextObject::NeedsFontSelected() const {
  const CGraphicFont* font = GetFont();
  if (IsDefaultFont(font)) return 1;
  if (GetTopLeftPoint() == GetBottomRightPoint()) return 1;
  return (font != nullptr && font->IsCopied() != 0) ? 1 : 0;
}

void CTextObject::Invalidate(CAttributeSet* set) const {
  if (set == nullptr) return;
  set->InvalidateObject(this, 1, NeedsFontSelected());
}

void CTextObject::GetNextLinePosition(CGraphicPoint& point) const {
  // The extra sixth is the gap between lines: a height of 24 gives a step of 24 + 4 = 28. Without
  // a font the step is 0 and the point stays at the top.
  const int32_t h = GetFont() != nullptr ? GetFont()->GetHeight() : 0;
  point.SetPoint(GetLeft(), Wrap32(int64_t{GetTop()} + h + h / 6));
}

void CTextObject::SplitLines(CGroupObject& group) {
  CGraphicPoint point = GetTopLeftPoint();
  group.SetFont(GetFont());
  if (text_ == nullptr) return;
  const std::u16string_view all(text_);
  size_t start = 0;
  while (start < all.size()) {
    // Only the pair CR LF ends a line; a lone CR or LF stays in the text. An empty line between
    // two pairs still makes an object and so keeps its vertical space, while a pair at the very
    // end adds no further line.
    size_t end = all.find(u"\r\n", start);
    if (end == std::u16string_view::npos) end = all.size();
    const std::u16string line(all.substr(start, end - start));
    auto* object = new CTextObject(point.GetX(), point.GetY(), line.c_str(), 0);
    // The font is needed here only because GetNextLinePosition takes the step from the line's own
    // font height. It has to be set before that call, and the line goes back to the shared default
    // afterwards.
    object->SetFont(GetFont());
    object->GetNextLinePosition(point);
    object->SetFont(nullptr);
    group.Add(object);
    start = end + 2;
  }
}

// ---- Text for the animations ----------------------------------------------------------------------------

const char16_t* CTextObject::GetTranslatedText() { return translated_.Translate(text_ != nullptr ? text_ : u""); }

uint16_t CTextObject::GetTranslatedLength() { return static_cast<uint16_t>(TextLength(GetTranslatedText())); }

void CTextObject::GetDisplayText(char16_t* buffer, int32_t n) {
  if (buffer == nullptr || n < 1) return;
  const char16_t* text = GetTranslatedText();
  // One place is kept for the terminator, so n = 1 yields an empty string and n = 6 at most five
  // characters.
  const size_t count = std::min(TextLength(text), static_cast<size_t>(n - 1));
  std::memmove(buffer, text, count * sizeof(char16_t));
  buffer[count] = 0;
}

int32_t CTextObject::GetTextWidth(platform::DeviceContext& dc, std::u16string_view text) const {
  return MeasureTextExtent(dc, text).cx;
}

int32_t CTextObject::GetTextHeight(platform::DeviceContext& dc, std::u16string_view text) const {
  return MeasureTextExtent(dc, text).cy;
}

// ---- Clocks and calendars -------------------------------------------------------------------------------

void CTextObject::PutNumber(std::u16string& text, int32_t value, int32_t position, int32_t isHour,
                            int32_t yearForm) const {
  char digits[16];
  const char* first = digits;
  size_t count = 2;
  if (yearForm == kTwoDigitYear || yearForm == kFourDigitYear) {
    // For 2024 this gives "2024"; the two-digit form starts two characters in and writes "24".
    std::snprintf(digits, sizeof digits, "%04d", value);
    if (yearForm == kTwoDigitYear) first = digits + 2;
    else count = 4;
  } else {
    // On a 12-hour clock 15 becomes 03, while 12 stays 12 and midnight is written as 00.
    if (isHour != 0 && clock24_ == 0 && value > 12) value -= 12;
    std::snprintf(digits, sizeof digits, "%02d", value);
  }
  // Digits are written in place: the text keeps its length, and a template too short for the field gets
  // only the digits that fall inside it.
  for (size_t i = 0; i < count; ++i) {
    // Computed in 64 bits so that a position near the int32 limit cannot overflow before the range
    // test.
    const int64_t at = int64_t{position} + static_cast<int64_t>(i);
    if (at < 0 || at >= static_cast<int64_t>(text.size())) continue;
    text[static_cast<size_t>(at)] = static_cast<char16_t>(first[i]);
  }
}

// Example: word 0x1048 means AM/PM, hour and minute, length 8. With the template "00:00 AM" at
// 14:05, the hour goes to 0 as "02" and the minute to 3 as "05", then 'A' turns to 'P', giving
// "02:05 PM".
void CTextObject::FormatDateTime(std::u16string& out) {
  if (dateTimeWord_ == 0) {
    out.assign(text_ != nullptr ? std::u16string_view(text_) : std::u16string_view());
    return;
  }
  // Every formatting starts from the template as read or set, never from an earlier result.
  out = template_;
  const platform::SystemTime now = platform::localNow();
  const int32_t word = dateTimeWord_;
  const int32_t parts = word & kDateTimeComponentsMask;
  // This caps how many of the fields listed below are written, counted in their listed order. Word
  // 0x0240 is an hour-minute kind limited to one, so only the hour changes and the template's
  // minutes stay.
  const int32_t components = parts == kDateTimeFirstOnly ? 1 : parts == kDateTimeFirstTwo ? 2 : 3;
  const int32_t clock = word & kDateTimeClockMask;
  // PutNumber reads this flag for the hour, so it must be set before the fields are written.
  if (clock == kDateTime24Hour) clock24_ = 1;
  const int32_t kind = word & kDateTimeKindMask;
  const bool twoDigitYear = (word & kDateTimeYearMask) == kDateTimeTwoDigitYear;
  const int32_t yearForm = twoDigitYear ? kTwoDigitYear : kFourDigitYear;

  struct Field {
    int32_t value;
    int32_t position;
    int32_t isHour;
    int32_t yearForm;
  };
  Field fields[3];
  int32_t fieldCount = 0;
  // Found in the untouched template, before digits are written. Minutes and seconds are placed
  // relative to it, at +3 and +6, because every field is two digits followed by one separator.
  const int32_t p = ClockHourPosition(out);
  const Field hour{now.hour, p, 1, kNotYear};
  const Field day{now.day, 0, 0, kNotYear};
  switch (kind) {
    case kClockHour:
      fields[fieldCount++] = hour;
      break;
    case kClockMinute:
      fields[fieldCount++] = {now.minute, 0, 0, kNotYear};
      break;
    case kClockSecond:
      fields[fieldCount++] = {now.second, 0, 0, kNotYear};
      break;
    case kClockHourMinute:
      fields[fieldCount++] = hour;
      fields[fieldCount++] = {now.minute, p + 3, 0, kNotYear};
      break;
    case kClockHourSecond:
      fields[fieldCount++] = hour;
      fields[fieldCount++] = {now.second, p + 3, 0, kNotYear};
      break;
    case kClockMinuteSecond:
      fields[fieldCount++] = {now.minute, 0, 0, kNotYear};
      fields[fieldCount++] = {now.second, 3, 0, kNotYear};
      break;
    case kClockHourMinuteSecond:
      fields[fieldCount++] = hour;
      fields[fieldCount++] = {now.minute, p + 3, 0, kNotYear};
      fields[fieldCount++] = {now.second, p + 6, 0, kNotYear};
      break;
    case kCalendarDayMonthYear:
      fields[fieldCount++] = day;
      fields[fieldCount++] = {now.month, 3, 0, kNotYear};
      fields[fieldCount++] = {now.year, 6, 0, yearForm};
      break;
    case kCalendarMonthDayYear:
      fields[fieldCount++] = {now.month, 0, 0, kNotYear};
      fields[fieldCount++] = {now.day, 3, 0, kNotYear};
      fields[fieldCount++] = {now.year, 6, 0, yearForm};
      break;
    case kCalendarYearMonthDay:
      fields[fieldCount++] = {now.year, 0, 0, yearForm};
      // The year's width shifts the fields after it: "24-03-07" has month and day at 3 and 6,
      // "2024-03-07" at 5 and 8.
      fields[fieldCount++] = {now.month, twoDigitYear ? 3 : 5, 0, kNotYear};
      fields[fieldCount++] = {now.day, twoDigitYear ? 6 : 8, 0, kNotYear};
      break;
    case kCalendarShortDate:
      out = FormatShortDate(now.year, now.month, now.day);
      break;
    default:
      break;  // no component; the length cut still applies
  }
  for (int32_t i = 0; i < std::min(fieldCount, components); ++i)
    PutNumber(out, fields[i].value, fields[i].position, fields[i].isHour, fields[i].yearForm);
  // From noon on every 'A' in the result is replaced, wherever it stands in the template.
  if (clock == kDateTimeAmPm && now.hour >= 12) std::replace(out.begin(), out.end(), u'A', u'P');
  if (kind != kCalendarShortDate) {
    // The low four bits allow lengths of 0 to 15, and the cut only ever shortens the text. The
    // short date is exempt because it does not come from the template and its length changes with
    // the date.
    const size_t kept = static_cast<size_t>(word & kDateTimeLengthMask);
    if (out.size() > kept) out.resize(kept);
  }
  // A clock or calendar field is always drawn as one line.
  boxed_ = 0;
}

// ---- Drawing --------------------------------------------------------------------------------------------

void CTextObject::Draw(platform::DeviceContext& dc) {
  CGraphicFont* font = GetFont();
  if (font == nullptr) return;
  const platform::ColorRef oldText = dc.setTextColor(font->GetTextColor()->GetColorRef());
  const platform::BkMode oldMode = dc.bkMode();
  bool backSet = false;
  platform::ColorRef oldBack = 0;
  // The background colour matters only for opaque text, so it is changed, and later restored, in
  // that mode alone.
  if (font->GetBackMode() == 1) {
    dc.setBkMode(platform::BkMode::Transparent);
  } else {
    oldBack = dc.setBkColor(font->GetBackColor()->GetColorRef());
    backSet = true;
    dc.setBkMode(platform::BkMode::Opaque);
  }
  if (auto* ex = dynamic_cast<CGraphicFontEx*>(font)) {
    // The record is always derived from the base font, not from the last one used, so after a
    // change of language, or back to none, no face name or character set of the previous language
    // remains. This has to happen before the font's handle is fetched for the selection.
    if (translated_.UsesLanguage(text_ != nullptr ? text_ : u"") != 0)
      ex->SetLogFont(translated_.GetLanguageFont(baseFont_));
    else
      ex->SetLogFont(baseFont_);
  }
  {
    CGdiObjectSelection selection(dc, font->GetHandle());
    DrawShape(dc);
    dc.setTextColor(oldText);
    dc.setBkMode(oldMode);
    if (backSet) dc.setBkColor(oldBack);
  }
}

void CTextObject::Render(CAttributeSet* set, void*) {
  if (set == nullptr) return;
  if (platform::DeviceContext* dc = set->GetDeviceContext()) Draw(*dc);
}

void CTextObject::RenderShape(CAttributeSet* set, void*) {
  if (set == nullptr || IsHidden() != 0) return;
  if (platform::DeviceContext* dc = set->GetDeviceContext()) DrawShape(*dc);
}

void CTextObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0 || text_ == nullptr || text_[0] == 0) return;
  // The result replaces the stored text so that translation, vertical form and measuring all see
  // the current time. StoreText is used because SetText would overwrite the template.
  // FormatDateTime also clears the boxed flag, so it must run before the choice below.
  if (dateTimeWord_ != 0) {
    std::u16string formatted;
    FormatDateTime(formatted);
    StoreText(formatted.c_str(), formatted.size());
  }
  // A vertical text is one character per line: it goes through the layout like a boxed text.
  if (boxed_ == 0 && vertical_ == 0) DrawOneLine(dc);
  else DrawBoxed(dc);
}

void CTextObject::DrawOneLine(platform::DeviceContext& dc) {
  // Positions are kept in 64 bits because differences of int32 coordinates can exceed 32 bits;
  // they are narrowed only at the output call.
  int64_t x = anchor_.GetX();
  int64_t y = anchor_.GetY();
  const std::u16string text(translated_.Translate(text_));
  int64_t w = 0;
  int64_t h = 0;
  platform::Rect clip;
  // Records up to 303 have no box size of their own and use the rectangle, as does an object that
  // was never read, whose version is 0. Later ones measure width and height from the top-left
  // corner.
  if (recordVersion_ <= kTextVersionBoxSize) {
    w = int64_t{GetRight()} - GetLeft();
    h = int64_t{GetBottom()} - GetTop();
    clip = {GetLeft(), GetTop(), GetRight(), GetBottom()};
  } else {
    w = boxWidth_;
    h = boxHeight_;
    clip = {GetLeft(), GetTop(), Add32(GetLeft(), boxWidth_), Add32(GetTop(), boxHeight_)};
  }
  const int64_t tw = GetTextWidth(dc, text);
  const int64_t th = GetTextHeight(dc, text);
  // With a width of 100 and a text of 40, centring adds (100 - 40 + 1) / 2 = 30 and right
  // alignment 100 - 40 - 1 = 59. The top row shifts even a text that is too wide: 120 in 100 moves
  // centred text by -9, while the middle and bottom rows leave it at the anchor.
  switch (alignment_) {
    case 1:
      x += (w - tw + 1) / 2;
      break;
    case 2:
      x += w - tw - 1;
      break;
    case 4:
    case 7:
      if (tw < w) x += (w - tw + 1) / 2;
      break;
    case 5:
    case 8:
      if (tw < w) x += w - tw - 1;
      break;
    default:
      break;
  }
  // With a height of 50 and a text of 20, the middle row moves down 15 and the bottom row 29. A
  // text as high as the box or higher stays at the anchor, so its top remains visible.
  if (th < h) {
    if (alignment_ >= 3 && alignment_ <= 5) y += (h - th + 1) / 2;
    else if (alignment_ >= 6 && alignment_ <= 8) y += h - th - 1;
  }
  dc.extTextOut(Wrap32(x), Wrap32(y), platform::kTextOutClipped, &clip, text);
}

void CTextObject::DrawBoxed(platform::DeviceContext& dc) {
  // Only versions 301 and 302 store a frame, so the flag counts for them alone. The frame is drawn
  // before the text so that the brush does not paint over it.
  if (frame_ != 0 && (recordVersion_ == kTextVersionOldFrameFirst || recordVersion_ == kTextVersionOldFrameLast)) {
    CGraphicPen& pen = framePen_ != nullptr ? *framePen_ : *GetDefaultPen();
    CGraphicBrush& brush = frameBrush_ != nullptr ? *frameBrush_ : *GetDefaultBrush();
    CPenSelection penScope(dc, pen, PenRasterOp(pen), PenBackgroundMode(pen));
    CBrushSelection brushScope(dc, brush, kBkOpaque);
    if (roundedFrame_ != 0) dc.roundRect(GetLeft(), GetTop(), GetRight(), GetBottom(), 8, 8);
    else dc.rectangle(GetLeft(), GetTop(), GetRight(), GetBottom());
    // Closed explicitly in the reverse order of selection, before the text is measured and laid
    // out.
    brushScope.Close();
    penScope.Close();
  }
  const platform::TextMetrics metrics = dc.textMetrics();
  int32_t top = GetTop();
  if (metrics.internalLeading >= 1) top = Sub32(top, 2);
  // The layout object outlives this call but the device context is only borrowed, so the pointer
  // is set here and cleared again after the layout has run.
  layout_.dc = &dc;
  const int32_t left = GetLeft();
  const int32_t right = Sub32(GetRight(), 1);
  const int32_t bottom = Sub32(GetBottom(), 1);
  layout_.alignment = alignment_;
  layout_.SetLineHeight(metrics.height);
  layout_.lineSpacing = 0;
  layout_.vertical = vertical_;
  static constexpr int32_t kOptionWords[6] = {0, 0, 1, 0, 0, 0};
  std::copy(std::begin(kOptionWords), std::end(kOptionWords), std::begin(layout_.optionWords));
  if (vertical_ != 0) {
    // The vertical form itself is what gets looked up. If it comes back unchanged it already has
    // its line breaks; a different result is a plain text and needs them added.
    const std::u16string translated(translated_.Translate(verticalText_.c_str()));
    // A translation of the vertical text is not in the vertical form yet.
    layout_.text = translated == verticalText_ ? verticalText_ : MakeVerticalText(translated);
  } else {
    layout_.text = translated_.Translate(text_);
  }
  // The right and bottom edges passed here are one less than the rectangle's, so a right edge of
  // 100 lays out up to 99. All layout fields have to be set before Layout is called.
  layout_.SetRect(left, top, right, bottom);
  layout_.Layout();
  layout_.dc = nullptr;
}

}  // namespace hmi
