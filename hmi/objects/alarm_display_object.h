// The alarm display object (type 10237): the panel object that reserves a rectangle for a live list of
// alarms. It draws nothing of its own at run time; the panel window makes an alarm display window over its
// rectangle (hmi/alarm_display/alarm_display_window.h), which reads and changes the object's configuration.
//
// The configuration record, after the newer rectangle's record and one int32 object version (read, not
// used):
//   int32 version v, the panel header record (the display's name and window rectangle), string group name,
//   int32 background colour, priority limit, filter access, clear-all access, clear access, acknowledge
//   access, alarm-list mode, show titles, ask comment, then 12 x (int32 column word, int32 column order);
//   v > 300: int32 browser on touch, int32 font flag [non-zero: a font object], int32 date format, int32
//   time format, int32 row lines, 4 x (uint32 text colour, int32 text blinks, uint32 back colour, int32 back
//   blinks), int32 horizontal scroll; v > 301: int32 browser area left, top, right, bottom.
//
// Everything runs on the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "hmi/objects/alarm_display_object_columns.h"
#include "hmi/objects/shape_objects.h"

namespace hmi {

class CGraphicFont;

struct AlarmStateColour {
  uint32_t textColour = 0;
  int32_t textBlinks = 0;
  uint32_t backColour = 0;
  int32_t backBlinks = 0;
};

struct AlarmBrowserArea {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// The display's panel header record: its name is the display's name (window text, the key by which commands
// address it); its rectangle is the display window's, which the panel window sets at run time. The other
// words of the header are kept as read.
struct AlarmDisplayWindowRecord {
  // int32 version, left, top, height, width, title bar, system menu, border, resizable frame, title option
  // A, title option B, start-up, string name, open blocked, window kind, access level.
  CProjectFile& Read(CProjectFile& stream);
  std::u16string name;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::array<int32_t, 7> flags{};  // title bar, system menu, border, resizable, option A, option B, start-up
  int32_t noWindow = 0;
  int32_t kind = 0;
  int32_t accessLevel = 0;
  int32_t open = 0;
};

class CAlarmDisplayConfig {
 public:
  CAlarmDisplayConfig();
  virtual ~CAlarmDisplayConfig();
  CAlarmDisplayConfig(const CAlarmDisplayConfig&) = delete;
  CAlarmDisplayConfig& operator=(const CAlarmDisplayConfig&) = delete;

  // Reads the configuration record (the stream's state after it tells whether it was whole).
  virtual CProjectFile& Read(CProjectFile& stream);
  // The header record, group name, background, access levels, priority limit, modes, ask-comment flag,
  // column words and orders; the font, formats, row lines, colours, scroll and browser flags and the
  // browser area stay this configuration's own.
  void CopyFrom(const CAlarmDisplayConfig& other);

  // The column's width in characters when it is shown and laid out, else 0.
  int32_t ShownWidth(int column) const;

  AlarmDisplayWindowRecord Window;
  std::u16string GroupName;
  uint32_t BackColour = 0x808080;
  int32_t PriorityLimit = 0;
  int32_t FilterAccess = 0;
  int32_t ClearAllAccess = 0;
  int32_t ClearAccess = 0;
  int32_t AckAccess = 0;
  int32_t AlarmListMode = 0;
  int32_t ShowTitles = 1;
  bool AskComment = true;
  std::array<int32_t, kAlarmColumns> ColumnWidth{0x8009, 0x8009, 6, 5, 10, 4, 20, 0x800F, 5, 0x8008, 8, 5};
  std::array<int32_t, kAlarmColumns> ColumnOrder{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  bool BrowserOnTouch = true;
  std::unique_ptr<CGraphicFont> Font;
  int32_t DateFormat = 0;
  int32_t TimeFormat = 0;
  int32_t RowLines = 1;
  std::array<AlarmStateColour, 4> StateColours{{
      {0x0000FF, 0, 0x00FFFF, 0},
      {0xFF0000, 0, 0x00FFFF, 0},
      {0x00FF00, 0, 0xFFFF00, 0},
      {0x00FFFF, 0, 0xFFFFFF, 0},
  }};
  bool HorizontalScroll = true;
  AlarmBrowserArea BrowserArea;
  // Working cells of one row (run time only).
  std::array<std::u16string, kAlarmColumns> Cells;
};

class CAlarmDisplayObject : public CRectangleObjectEx {
 public:
  CAlarmDisplayObject();
  ~CAlarmDisplayObject() override;

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kAlarmDisplay; }
  CProjectFile& Read(CProjectFile& stream) override;

  CAlarmDisplayConfig& Config() { return config_; }
  const CAlarmDisplayConfig& Config() const { return config_; }
  // The fill colour as a display word (red | green << 8 | blue << 16).
  uint32_t FillColourWord() const;

 private:
  CAlarmDisplayConfig config_;
};

// The factory callback: a new display with the default configuration for 10237, else null.
CGraphicItem* CreateAlarmDisplayObject(int32_t typeId);

}  // namespace hmi
