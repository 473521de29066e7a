// The owner-drawn list of alarm displays: a report list view whose rows the list paints itself.
//
// Rows stay in descending order of a two-word key that the owner gives with every row (a new row goes in
// front of the first row whose key is less than or equal to its own). Up to 12 columns, chosen, ordered and
// sized in characters by the display's settings; their titles are texts 6600 + column id, translated. Every
// row has a colour class 0-3 whose text and background colours, each optionally blinking, come from the
// settings; the selection highlight shows only after the user has clicked. Rows are several text lines high
// and two designated columns wrap their text over those lines. The contents can be turned into fixed-width
// text lines (the alarm printer and the text export), and the list can paint itself into a device context
// that its owner supplies (where no live window shows it), with pictures of its header and scroll bars.
//
// The list keeps a pointer to its settings and never changes them. The owner (the alarm display window) and
// the alarm browser dialog are reached through the small interfaces below.
//
// The window is a platform list view (platform/controls) subclassed by the list: the owner-draw messages its
// parent leaves alone come back to the list reflected (kMsgReflect + message). The rows' item data are the
// list's records: rows deleted through the window's messages free theirs too, and rows that others insert
// through them carry none.
//
// Everything here runs on the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hmi/objects/text_layout.h"
#include "hmi/objects/translated_text.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/gdi_types.h"
#include "platform/window/window.h"

namespace platform {
class DeviceContext;
struct DrawItemInfo;
}  // namespace platform

namespace hmi {

class CGraphicFont;

// Columns of an alarm list: ids 0-11, each titled by text kOwnerDrawListTitleText + id.
inline constexpr int kOwnerDrawListColumns = 12;
inline constexpr uint32_t kOwnerDrawListTitleText = 6600;
// A column word: bits 0-11 the width in characters (0: the column is not used), bit 15 the column is shown.
inline constexpr uint16_t kColumnWidthMask = 0x0FFF;
inline constexpr uint16_t kColumnShown = 0x8000;
// Control ids of the display's own list and of the browser's list.
inline constexpr int kDisplayListControlId = 400;
inline constexpr int kBrowserListControlId = 200;
// Pixels taken from the row area by a shown header and by the horizontal scroll bar.
inline constexpr int kOwnerDrawHeaderPixels = 16;
inline constexpr int kOwnerDrawScrollBarPixels = 16;
// Row height until it is computed.
inline constexpr int kOwnerDrawDefaultRowHeight = 20;

// One colour class of the rows.
struct AlarmColourClass {
  platform::ColorRef textColour = 0;
  int32_t textBlinks = 0;
  platform::ColorRef backColour = 0;
  int32_t backBlinks = 0;
};

// The settings of an alarm display that its lists read (the display's configuration fills them; the values
// here are the defaults of a new display).
struct AlarmListSettings {
  platform::ColorRef listBackground = platform::rgb(128, 128, 128);
  // Indexed by column id.
  uint16_t columnWords[kOwnerDrawListColumns] = {0x8009, 0x8009, 6, 5, 10, 4, 20, 0x800F, 5, 0x8008, 8, 5};
  int32_t showHeaders = 1;
  int32_t ackWithoutComment = 0;
  // Font of rows and header; not owned. Null: the controls' default font.
  CGraphicFont* listFont = nullptr;
  int32_t openBrowserOnClick = 1;
  AlarmColourClass colourClasses[4] = {
      {platform::rgb(255, 0, 0), 0, platform::rgb(255, 255, 0), 0},
      {platform::rgb(0, 0, 255), 0, platform::rgb(255, 255, 0), 0},
      {platform::rgb(0, 255, 0), 0, platform::rgb(0, 255, 255), 0},
      {platform::rgb(255, 255, 0), 0, platform::rgb(255, 255, 255), 0},
  };
  int32_t linesPerRow = 1;
  int32_t horizontalScrolling = 1;
};

// The alarm display window, as its lists (the display's own and the browser's) see it.
class IOwnerDrawListOwner {
 public:
  virtual ~IOwnerDrawListOwner() = default;
  // A click on the display's list (or its header) when the settings open the browser on click.
  virtual void OpenAlarmBrowser() = 0;
};

// The alarm browser dialog, as the list inside it sees it. Called only when the settings open the browser
// on click and the list is the browser's.
class IAlarmBrowserLink {
 public:
  virtual ~IAlarmBrowserLink() = default;
  // After SelectRow: the selection moved.
  virtual void OnBrowserSelectionMoved() = 0;
  // A left button press on the browser's list.
  virtual void RefreshBrowserNavAndAck() = 0;
  // After every InsertRow.
  virtual void UpdateBrowserAckButtons() = 0;
};

// The record attached to every row (from the HMI memory pool; the list owns it).
struct ListRowRecord {
  uint32_t keyHigh = 0;
  uint32_t keyLow = 0;
  // The owner's object for the row: a block of the HMI memory pool, owned by the list once inserted and
  // returned to the pool with the row. May be null.
  void* rowObject = nullptr;
  int32_t colourClass = 0;
};

class COwnerDrawListCtrl {
 public:
  // Creates the list view at (x, y, x + cx, y + cy) of `parent`: child, visible, border and vertical scroll;
  // report mode, single selection, always show selection, owner-drawn fixed rows, no sort header; without
  // a header when in-browser and show-header are both 0. `browser` is the browser dialog of a list inside
  // it (in-browser 1), else null. When the window cannot be made, GetSafeHwnd() is kNoWindow and every
  // operation does nothing.
  COwnerDrawListCtrl(platform::WindowId parent, IOwnerDrawListOwner* owner, int x, int y, int cx, int cy,
                     int controlId, int32_t showHeader, int32_t inBrowser, IAlarmBrowserLink* browser = nullptr);
  // Destroys the window (its rows and their records go first).
  virtual ~COwnerDrawListCtrl();
  COwnerDrawListCtrl(const COwnerDrawListCtrl&) = delete;
  COwnerDrawListCtrl& operator=(const COwnerDrawListCtrl&) = delete;

  platform::WindowId GetSafeHwnd() const { return window_; }
  platform::WindowId GetHeader() const { return header_; }
  void SetBrowserLink(IAlarmBrowserLink* browser) { browser_ = browser; }

  // ---- Set-up, in the order the owner uses it.

  // Keeps the pointer (null: nothing more). When App.txt names a list font height, that font goes to the
  // header first; then the header font, made from the settings font's description, goes to the header (and
  // stays there), line height and average character width are measured with it, and the horizontal-scrolling
  // flag is taken. The owner then stores the row font (rowFont).
  void AttachSettings(const AlarmListSettings* settings);
  const AlarmListSettings* GetSettings() const { return settings_; }
  // Makes the columns for `order` (12 column ids in display order): full width when horizontal scrolling
  // (or open-browser-on-click in the browser's list), else fitted to the list's width.
  void SetupColumns(const int32_t order[kOwnerDrawListColumns]);
  void SetupColumnsFullWidth(const int32_t order[kOwnerDrawListColumns], bool firstColumnExtra);
  void SetupColumnsToFit(const int32_t order[kOwnerDrawListColumns], bool firstColumnExtra);
  // After a language change: the titles of the shown columns again.
  void RetitleColumns(const int32_t order[kOwnerDrawListColumns]);
  // Keeps the tab stops (each stored twice the given value); count <= 0 leaves none.
  void SetTabStops(int32_t count, const int32_t* stops);
  const std::vector<int32_t>& GetTabStops() const { return tabStops_; }

  // ---- Rows.

  // Inserts a row in key order: `texts` are the cell texts by column id (null entries are empty), `order`
  // the column order; the row takes `rowObject`. The row index, or -1 (a row without a record was met, no
  // column is shown, or the control refused the row; nothing is kept then and rowObject stays the caller's).
  int InsertRow(const char16_t* const texts[kOwnerDrawListColumns], uint32_t keyHigh, uint32_t keyLow,
                const int32_t order[kOwnerDrawListColumns], int32_t colourClass, void* rowObject);
  // A row of one text in its first column, colour class 0; when no row's key is less than or equal to the
  // new one it goes to the top. The index or a negative value.
  int InsertTextRow(const char16_t* text, uint32_t keyHigh, uint32_t keyLow, void* rowObject);
  // Returns the row's object and record to the memory pool and deletes the row.
  void DeleteRow(int n);
  // DeleteRow from the last row to the first.
  virtual void DeleteAllRows();
  int GetRowCount() const;
  ListRowRecord* GetRowData(int n) const;
  void* GetRowObject(int n) const;
  // The text of a cell (display column), empty outside the list.
  std::u16string GetCellText(int n, int column) const;
  int GetFirstSelected() const;
  // Selects and focuses row n (tells the browser dialog when this is the browser's list).
  void SelectRow(int n);
  // Makes row n visible; nothing when n < 0 or the list holds one row.
  void ScrollToRow(int n, bool partialAllowed);
  int32_t HasBlinkingClasses() const;

  // ---- Text export.

  // Appends one line per row (and continuation lines of wrapped cells); 0 with no rows.
  int32_t FormatAllRows();
  // Export widths of the created columns plus one TAB each.
  int32_t GetLineLength() const;
  // The separator line: export width "-" and a TAB per column (GetLineLength characters).
  std::u16string SeparatorLine() const;
  // Writes exactly GetLineLength characters, no terminating zero, into `buffer` (of `bufferChars`) and the
  // export widths into `widths` (of `widthCount`). 0 (nothing written) when a pointer is null or either
  // array is too small; else 1.
  int32_t BuildSeparatorLine(char16_t* buffer, size_t bufferChars, int32_t* widths, size_t widthCount) const;
  // The header line: " " + title fitted + " " + TAB per column.
  std::u16string HeaderLine() const;
  // Writes the header line and its terminating zero into `buffer` (of `bufferChars`). 0 (nothing written)
  // when the buffer is null or too small; else 1.
  int32_t BuildHeaderLine(char16_t* buffer, size_t bufferChars) const;
  void ClearExportLines() { exportLines_.clear(); }
  int GetExportLineCount() const { return static_cast<int>(exportLines_.size()); }
  bool GetExportLine(int n, std::u16string& text) const;

  // ---- What the columns came to.

  int GetColumnCount() const { return columnCount_; }
  int GetTotalColumnWidth() const { return totalWidth_; }
  const std::vector<int32_t>& GetExportWidths() const { return exportWidths_; }
  const std::vector<std::u16string>& GetColumnTitles() const { return titles_; }
  int GetRowHeight() const { return rowHeight_; }
  int GetLineHeight() const { return lineHeight_; }
  int GetAverageCharWidth() const { return averageCharWidth_; }
  int32_t IsInBrowser() const { return inBrowser_; }

  // The paint-into-context flag under the printing name the display uses.
  void SetPrintingFlag(int32_t flag) { paintIntoContext = flag; }

  // ---- Fields that the owner sets directly.

  // The GDI font of the settings font (CGraphicFont::GetHandle), stored after AttachSettings.
  platform::FontPtr rowFont;
  // Display indexes of the two wrapping columns (-1: none) and the has-wrap word.
  int32_t wrapColumn1 = 6;
  int32_t wrapColumn2 = 11;
  int32_t hasWrap = 1;
  // Blink timer: the phase (1 on) and the flag that asks the next paint to repaint blinking rows only.
  int32_t blinkPhase = 1;
  int32_t blinkOnlyRepaint = 0;
  // Set by a click and by the browser's selection sync, cleared by every insertion: highlight shown.
  int32_t userClicked = 0;
  // Set while the owner sends a paint message with its own device context in wParam.
  int32_t paintIntoContext = 0;

 protected:
  // kMsgDrawItem reflected: the whole row (DrawRow), a focus change (a focus rectangle), else nothing.
  virtual void DrawItem(const platform::DrawItemInfo& item);
  void DrawRow(const platform::DrawItemInfo& item);
  // Deletes all rows, then the default destroy handling.
  virtual void OnDestroy();
  int ComputeInitialRowHeight(int cy);
  void UpdateRowHeight();
  void MeasureFont();
  // The subclassed list's messages; what it leaves goes to the list view.
  virtual platform::LResult WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam);
  platform::LResult HeaderProc(uint32_t message, platform::WParam wParam, platform::LParam lParam);

 private:
  static platform::LResult StaticListProc(platform::WindowId w, uint32_t message, platform::WParam wParam,
                                          platform::LParam lParam);
  static platform::LResult StaticHeaderProc(platform::WindowId w, uint32_t message, platform::WParam wParam,
                                            platform::LParam lParam);
  platform::LResult Default(uint32_t message, platform::WParam wParam, platform::LParam lParam);
  // The insertion index for a key (-1: a row without a record was met before a row qualified);
  // `noneQualifies` is set when no row's key is less than or equal to the new one.
  int FindInsertPosition(uint32_t keyHigh, uint32_t keyLow, bool* noneQualifies) const;
  void InsertKey(size_t index, uint64_t key, bool hasRecord);
  void EraseKey(size_t index);
  void RecomputeMinimaFrom(size_t index);
  int InsertRecordRow(int index, const char16_t* firstText, ListRowRecord* record);
  void SetupColumnsImpl(const int32_t order[kOwnerDrawListColumns], bool firstColumnExtra, bool fit);
  std::u16string ColumnTitle(int32_t columnId);
  bool IsWrapColumn(int displayColumn) const;
  void DrawContextImages(platform::DeviceContext& dc, const platform::Rect& client);

  platform::WindowId window_ = platform::kNoWindow;
  platform::WindowId header_ = platform::kNoWindow;
  platform::WindowId parent_ = platform::kNoWindow;
  platform::WindowProc listProc_ = nullptr;
  platform::WindowProc headerProc_ = nullptr;
  IOwnerDrawListOwner* owner_ = nullptr;
  IAlarmBrowserLink* browser_ = nullptr;
  int32_t inBrowser_ = 0;
  int32_t showHeader_ = 0;
  int32_t horizontalScrolling_ = 1;
  const AlarmListSettings* settings_ = nullptr;
  platform::Rect createRect_;
  CTranslatedText translator_;
  CTextLayout layout_;
  platform::FontPtr headerFont_;
  platform::FontPtr appHeaderFont_;
  int rowHeight_ = kOwnerDrawDefaultRowHeight;
  int lineHeight_ = 0;
  int averageCharWidth_ = 0;
  int columnCount_ = 0;
  int totalWidth_ = 0;
  int currentClass_ = 0;
  std::vector<int32_t> exportWidths_;
  std::vector<std::u16string> titles_;
  std::vector<std::u16string> exportLines_;
  std::vector<int32_t> tabStops_;
  int createdColumns_ = 0;  // the columns in the control, the filler included
  // The rows' keys (high word first) in the control's order, kept in step with its rows by the window
  // procedure, with the running minimum of the keys from the top down to each row (rows without a record
  // count as the largest key there); the insertion search runs over the minima.
  struct RowKey {
    uint64_t key = 0;
    uint64_t prefixMin = 0;
    bool hasRecord = false;
  };
  std::vector<RowKey> keys_;
  size_t rowsWithoutRecord_ = 0;
  bool ownInsert_ = false;
};

}  // namespace hmi
