/*
 * Reads an alarm display from a project stream, clones it and derives shown column widths and the
 * fill colour from what was read. The object reads its rectangle part, then one version word, then
 * hands the stream to its configuration, which reads the header record first and later groups as
 * its own version allows. Both check the stream between stages, because fields are found by
 * position alone. A clone takes its configuration through a separate field-by-field copy.
 */
#include "hmi/objects/alarm_display_object.h"

#include "hmi/base/project_file.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/object_factory.h"

namespace hmi {

// Makes no check of its own: the configuration tests the stream right after this returns. The
// version word is read just to move past it.
CProjectFile& AlarmDisplayWindowRecord::Read(CProjectFile& stream) {
  int32_t version = 0;
  stream.ReadInt(version);
  stream.ReadInt(x);
  stream.ReadInt(y);
  // The record holds height before width; swapping these two reads would turn the window's size
  // around.
  stream.ReadInt(height);
  stream.ReadInt(width);
  for (int32_t& flag : flags) stream.ReadInt(flag);
  std::u16string text;
  stream.ReadString(text);
  name = std::move(text);
  stream.ReadInt(noWindow);
  stream.ReadInt(kind);
  stream.ReadInt(accessLevel);
  open = 0;
  return stream;
}

CAlarmDisplayConfig::CAlarmDisplayConfig() : Font(std::make_unique<CGraphicFont>()) {}

CAlarmDisplayConfig::~CAlarmDisplayConfig() = default;

// The default word 0x8009 gives 0x8009 & 0x0FFF = 9; the default 6 lacks bit 15 and gives 0, as
// does a column outside 0 to 11.
int32_t CAlarmDisplayConfig::ShownWidth(int column) const {
  if (column < 0 || column >= kAlarmColumns) return 0;
  const int32_t word = ColumnWidth[size_t(column)];
  return (word & kAlarmColumnShown) != 0 ? (word & kAlarmColumnWidthMask) : 0;
}

CProjectFile& CAlarmDisplayConfig::Read(CProjectFile& stream) {
  const int32_t typeId = type_id::kAlarmDisplay;
  int32_t version = 0;
  stream.ReadInt(version);
  if (!CheckRecordRead(stream, typeId, "configuration version", version)) return stream;
  Window.Read(stream);
  if (!CheckRecordRead(stream, typeId, "display header")) return stream;
  std::u16string group;
  // The local string keeps GroupName unchanged when this read fails.
  if (!ReadRecordString(stream, typeId, "group name", group)) return stream;
  GroupName = group;
  int32_t word = 0;
  stream.ReadInt(word);
  BackColour = uint32_t(word);
  stream.ReadInt(PriorityLimit);
  stream.ReadInt(FilterAccess);
  stream.ReadInt(ClearAllAccess);
  stream.ReadInt(ClearAccess);
  stream.ReadInt(AckAccess);
  stream.ReadInt(AlarmListMode);
  stream.ReadInt(ShowTitles);
  stream.ReadInt(word);
  AskComment = word != 0;
  for (int i = 0; i < kAlarmColumns; ++i) {
    stream.ReadInt(ColumnWidth[size_t(i)]);
    stream.ReadInt(ColumnOrder[size_t(i)]);
  }
  if (!CheckRecordRead(stream, typeId, "column order")) return stream;
  // A record of version 300 or lower ends here, so the later fields keep the values they had, the
  // defaults in a new object.
  if (version <= 300) return stream;

  stream.ReadInt(word);
  BrowserOnTouch = word != 0;
  int32_t fontFlag = 0;
  stream.ReadInt(fontFlag);
  if (!CheckRecordRead(stream, typeId, "font flag", fontFlag)) return stream;
  if (fontFlag != 0) {
    // The old font goes before the new one is read; if none comes back, a default font takes its
    // place so that Font is not left null. A zero flag keeps the current font.
    Font.reset();
    CGraphicFont* font = ReadFontObject(stream, typeId, "font");
    if (font == nullptr) {
      Font = std::make_unique<CGraphicFont>();
      return stream;
    }
    Font.reset(font);
  }
  stream.ReadInt(DateFormat);
  stream.ReadInt(TimeFormat);
  stream.ReadInt(RowLines);
  for (AlarmStateColour& colour : StateColours) {
    stream.ReadUInt(colour.textColour);
    stream.ReadInt(colour.textBlinks);
    stream.ReadUInt(colour.backColour);
    stream.ReadInt(colour.backBlinks);
  }
  stream.ReadInt(word);
  HorizontalScroll = word != 0;
  if (!CheckRecordRead(stream, typeId, "horizontal scroll", word)) return stream;
  if (version <= 301) return stream;
  stream.ReadInt(BrowserArea.left);
  stream.ReadInt(BrowserArea.top);
  stream.ReadInt(BrowserArea.right);
  stream.ReadInt(BrowserArea.bottom);
  CheckRecordRead(stream, typeId, "browser area");
  return stream;
}

// A field added to the class reaches clones only if it is assigned here too.
void CAlarmDisplayConfig::CopyFrom(const CAlarmDisplayConfig& other) {
  Window = other.Window;
  GroupName = other.GroupName;
  BackColour = other.BackColour;
  FilterAccess = other.FilterAccess;
  ClearAllAccess = other.ClearAllAccess;
  ClearAccess = other.ClearAccess;
  AckAccess = other.AckAccess;
  PriorityLimit = other.PriorityLimit;
  AlarmListMode = other.AlarmListMode;
  ShowTitles = other.ShowTitles;
  AskComment = other.AskComment;
  ColumnWidth = other.ColumnWidth;
  ColumnOrder = other.ColumnOrder;
}

CAlarmDisplayObject::CAlarmDisplayObject() : CRectangleObjectEx(0, 0, 0, 0, 1) {}

CAlarmDisplayObject::~CAlarmDisplayObject() = default;

// The qualified call runs the CGraphicObject copy itself, whatever overrides exist. The caller
// owns the result.
CGraphicItem* CAlarmDisplayObject::Clone() const {
  auto* copy = new CAlarmDisplayObject();
  copy->CGraphicObject::CopyFrom(this);
  copy->config_.CopyFrom(config_);
  return copy;
}

CProjectFile& CAlarmDisplayObject::Read(CProjectFile& stream) {
  CRectangleObjectEx::Read(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t objectVersion = 0;
  stream.ReadInt(objectVersion);
  if (!CheckRecordRead(stream, type_id::kAlarmDisplay, "object version", objectVersion)) return stream;
  return config_.Read(stream);
}

// The object's own brush wins over the default one; with no colour from either, the configured
// background is used. Red 0x12, green 0x34 and blue 0x56 give 0x563412.
uint32_t CAlarmDisplayObject::FillColourWord() const {
  const CGraphicBrush* brush = GetBrush() != nullptr ? GetBrush() : GetDefaultBrush();
  const CGraphicColor* colour = brush != nullptr ? brush->GetForeColor() : nullptr;
  if (colour == nullptr) return config_.BackColour;
  return uint32_t(colour->GetRed() & 0xFF) | uint32_t(colour->GetGreen() & 0xFF) << 8 |
         uint32_t(colour->GetBlue() & 0xFF) << 16;
}

CGraphicItem* CreateAlarmDisplayObject(int32_t typeId) {
  return typeId == type_id::kAlarmDisplay ? new CAlarmDisplayObject() : nullptr;
}

}  // namespace hmi
