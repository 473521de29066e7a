/*
 * Wraps a report-style list control whose rows are painted here, one colour class per row, and
 * exports the rows as padded text lines. The constructor creates and subclasses the control,
 * AttachSettings supplies font and colours, and SetupColumns then builds the columns that row
 * insertion, painting and export rely on. Each record row owns a pool record, stored as the item's
 * parameter, and `keys_` mirrors the rows by position to find insert places quickly. Insertions
 * and deletions pass through WindowProc, which keeps that index and the pool memory in step with
 * the control.
 */
#include "hmi/objects/owner_draw_list.h"

#include <algorithm>
#include <limits>
#include <new>

#include "hmi/base/app_settings.h"
#include "hmi/base/memory_pool.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_font.h"
#include "platform/controls/controls.h"
#include "platform/gdi/device_context.h"

namespace hmi {
namespace {

using platform::LParam;
using platform::LResult;
using platform::Rect;
using platform::WindowId;
using platform::WParam;

// The largest key is the neutral value for a minimum, so a row without a record never lowers the
// running minimum of the rows below it.
constexpr uint64_t kNoRecordKey = std::numeric_limits<uint64_t>::max();
// Flags of the position-changed notification the list sends itself so that the control measures its rows
// again: no move, no size, no z-order, no activation, no owner z-order.
constexpr WParam kRemeasureFlags = 0x216;
// The scroll bar pictures drawn when the list paints into a context.
constexpr int kArrowBox = 20;

// The high word decides and the low word breaks ties: high 1, low 0 gives 0x100000000, which is
// above high 0 with any low word.
uint64_t KeyOf(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

// `text` cut to `n` characters or padded with blanks to `n`.
std::u16string Fitted(std::u16string_view text, size_t n) {
  std::u16string out(text.substr(0, n));
  out.resize(n, u' ');
  return out;
}

// The lines a text takes in an export column of `n` characters: q + 1 when there is a remainder and q > 0,
// else q (so a text shorter than one line counts 0).
size_t ExportLineCount(size_t length, size_t n) {
  // A column without text width would divide by zero below. For n = 10, a length of 25 gives q =
  // 2, r = 5 and so 3 lines, a length of 20 gives 2, and a length of 7 gives 0.
  if (n == 0) return 0;
  const size_t q = length / n;
  const size_t r = length % n;
  return (r != 0 && q > 0) ? q + 1 : q;
}

std::unique_ptr<platform::DeviceContext> MeasuringContext() {
  return platform::DeviceContext::createCompatible(nullptr);
}

// Measures in a throwaway context, so no window is needed. With a null font the metrics are those
// of whatever font the new context starts with.
platform::TextMetrics MetricsOf(const platform::FontPtr& font) {
  auto dc = MeasuringContext();
  if (font) dc->selectFont(font);
  return dc->textMetrics();
}

void FillRect(platform::DeviceContext& dc, const Rect& r, platform::ColorRef colour) {
  if (r.isEmpty()) return;
  dc.fillRect(r, *platform::Brush::createSolid(colour));
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction.

COwnerDrawListCtrl::COwnerDrawListCtrl(WindowId parent, IOwnerDrawListOwner* owner, int x, int y, int cx, int cy,
                                       int controlId, int32_t showHeader, int32_t inBrowser,
                                       IAlarmBrowserLink* browser)
    : parent_(parent),
      owner_(owner),
      browser_(browser),
      inBrowser_(inBrowser ? 1 : 0),
      showHeader_(showHeader ? 1 : 0),
      createRect_{x, y, x + cx, y + cy} {
  platform::registerStandardControls();
  uint32_t style = platform::kStyleChild | platform::kStyleVisible | platform::kStyleBorder |
                   platform::kStyleVScroll | platform::kListViewStyleReport | platform::kListViewStyleSingleSel |
                   platform::kListViewStyleShowSelAlways | platform::kListViewStyleOwnerDrawFixed |
                   platform::kListViewStyleNoSortHeader;
  // A list in the browser keeps its column header whatever `showHeader` says; elsewhere the flag
  // decides.
  if (!inBrowser_ && !showHeader_) style |= platform::kListViewStyleNoColumnHeader;
  platform::CreateParams params;
  params.className = platform::kListViewClass;
  params.style = style;
  params.x = x;
  params.y = y;
  params.width = cx;
  params.height = cy;
  params.parent = parent;
  params.id = controlId;
  window_ = platform::createWindow(params);
  // On failure the object stays usable but empty: calls such as InsertRow, GetRowCount and
  // SetupColumns test `window_` and return early.
  if (window_ == platform::kNoWindow) return;

  translator_.m_dynamic = 1;  // every title is looked up afresh
  header_ = platform::windowFromParam(static_cast<uintptr_t>(platform::sendMessage(window_,
                                                                                   platform::kListViewMsgGetHeader)));
  // Without button, hot-track and drag-drop styles the header neither reacts as a button nor lets
  // columns be reordered.
  if (header_ != platform::kNoWindow) {
    auto headerStyle = static_cast<uint32_t>(platform::windowLong(header_, platform::kWindowLongStyle));
    headerStyle &= ~(platform::kHeaderStyleButtons | platform::kHeaderStyleHotTrack | platform::kHeaderStyleDragDrop);
    headerStyle |= platform::kHeaderStyleFullDrag;
    platform::setWindowLong(header_, platform::kWindowLongStyle, static_cast<intptr_t>(headerStyle));
  }
  // `settings_` is still null here, so this gives one line of the default control font.
  // UpdateRowHeight replaces it once AttachSettings has run.
  rowHeight_ = ComputeInitialRowHeight(cy);

  // The object pointer has to be in place before the procedure is swapped, because StaticListProc
  // finds the object through it and would otherwise hand messages to the default window procedure,
  // bypassing the control.
  platform::setWindowLong(window_, platform::kWindowLongUserData, reinterpret_cast<intptr_t>(this));
  listProc_ = reinterpret_cast<platform::WindowProc>(
      platform::setWindowLong(window_, platform::kWindowLongProc, reinterpret_cast<intptr_t>(&StaticListProc)));
  if (header_ != platform::kNoWindow) {
    platform::setWindowLong(header_, platform::kWindowLongUserData, reinterpret_cast<intptr_t>(this));
    headerProc_ = reinterpret_cast<platform::WindowProc>(platform::setWindowLong(
        header_, platform::kWindowLongProc, reinterpret_cast<intptr_t>(&StaticHeaderProc)));
  }
  // The control measured its rows before it was subclassed: have it ask again.
  platform::sendMessage(window_, platform::kMsgWindowPosChanged, kRemeasureFlags);
}

COwnerDrawListCtrl::~COwnerDrawListCtrl() {
  // Destroying the window while the object is still whole lets the subclass handle the destroy
  // message and return the remaining records to the pool. If the window went first, StaticListProc
  // has already set `window_` to kNoWindow and nothing is left to do.
  if (window_ != platform::kNoWindow && platform::isWindow(window_)) platform::destroyWindow(window_);
  window_ = platform::kNoWindow;
}

// ---------------------------------------------------------------------------
// Set-up.

void COwnerDrawListCtrl::AttachSettings(const AlarmListSettings* settings) {
  // Only the pointer is kept, so the settings must outlive their use by the list. This has to run
  // before SetupColumns, which does nothing without settings and computes widths from the
  // character width measured here.
  settings_ = settings;
  if (settings == nullptr || window_ == platform::kNoWindow) return;
  if (CAppSettings::GetListFontHeight() != 0) {
    platform::LogFont lf;
    lf.height = CAppSettings::GetListFontHeight();
    lf.charSet = static_cast<uint8_t>(CAppSettings::GetListFontCharSet());
    lf.setFaceName(CAppSettings::GetListFontFaceName());
    appHeaderFont_ = platform::Font::create(lf);
    platform::sendMessage(header_, platform::kMsgSetFont, reinterpret_cast<WParam>(appHeaderFont_.get()), 0);
  }
  const platform::FontPtr& base = settings->listFont != nullptr ? settings->listFont->GetHandle()
                                                                : platform::defaultControlFont();
  headerFont_ = platform::Font::create(base ? base->logFont() : platform::LogFont{});
  platform::sendMessage(header_, platform::kMsgSetFont, reinterpret_cast<WParam>(headerFont_.get()), 0);
  // The measurement must follow the creation of `headerFont_` and precede UpdateRowHeight, which
  // returns at once while `lineHeight_` is not positive.
  MeasureFont();
  platform::sendMessage(header_, platform::kMsgSetFont, reinterpret_cast<WParam>(headerFont_.get()), 1);
  horizontalScrolling_ = settings->horizontalScrolling ? 1 : 0;
  // The rows take their height now, before anything is painted with the height of the construction.
  UpdateRowHeight();
  // The control fills what lies beside and below the rows with the list's background too.
  platform::sendMessage(window_, platform::kListViewMsgSetBkColor, 0, static_cast<LParam>(settings->listBackground));
}

// The two values feed different users: `lineHeight_` sets row heights and text lines,
// `averageCharWidth_` turns column widths from characters into pixels.
void COwnerDrawListCtrl::MeasureFont() {
  const platform::TextMetrics tm = MetricsOf(headerFont_);
  lineHeight_ = tm.height;
  averageCharWidth_ = tm.aveCharWidth;
}

std::u16string COwnerDrawListCtrl::ColumnTitle(int32_t columnId) {
  const char16_t* text = CStringTable::Get(kOwnerDrawListTitleText + static_cast<uint32_t>(columnId));
  // Forgetting the earlier result first makes the translator look the title up again, so
  // RetitleColumns picks up a changed language. An untranslated title falls back to the table's
  // own text.
  translator_.Forget();
  const char16_t* shown = translator_.Translate(text);
  return shown != nullptr ? std::u16string(shown) : std::u16string(text);
}

void COwnerDrawListCtrl::SetupColumns(const int32_t order[kOwnerDrawListColumns]) {
  // Reset here as well, because the set-up below can return early and the count must not then
  // describe earlier columns.
  columnCount_ = 0;
  // Full-width columns may run past the right edge; that is chosen for a browser list whose
  // settings open the browser on click, or when the list scrolls sideways. Otherwise the columns
  // are squeezed into the control's width.
  const bool full = (settings_ != nullptr && settings_->openBrowserOnClick && inBrowser_) || horizontalScrolling_;
  if (full) {
    SetupColumnsFullWidth(order, true);
  } else {
    SetupColumnsToFit(order, true);
  }
}

void COwnerDrawListCtrl::SetupColumnsFullWidth(const int32_t order[kOwnerDrawListColumns], bool firstColumnExtra) {
  SetupColumnsImpl(order, firstColumnExtra, false);
}

void COwnerDrawListCtrl::SetupColumnsToFit(const int32_t order[kOwnerDrawListColumns], bool firstColumnExtra) {
  SetupColumnsImpl(order, firstColumnExtra, true);
}

void COwnerDrawListCtrl::SetupColumnsImpl(const int32_t order[kOwnerDrawListColumns], bool firstColumnExtra,
                                          bool fit) {
  if (window_ == platform::kNoWindow || settings_ == nullptr || order == nullptr) return;
  // Columns of an earlier set-up go first, so that a second call does not add to them.
  while (platform::sendMessage(window_, platform::kListViewMsgDeleteColumn, 0) != 0) {
  }
  // These members describe one set-up and are rebuilt together: `exportWidths_` and `titles_` get
  // one entry per counted column, so `columnCount_` can index both.
  columnCount_ = 0;
  createdColumns_ = 0;
  totalWidth_ = 0;
  exportWidths_.clear();
  titles_.clear();
  // The width comes from the rectangle given at construction, not from the window's present size.
  int available = createRect_.width() - 21;
  auto insertColumn = [this](int index, const std::u16string& title, int width) {
    platform::ListViewColumn column;
    column.mask = platform::kListViewColumnFormat | platform::kListViewColumnWidth | platform::kListViewColumnText;
    column.format = platform::kListViewColumnLeft;
    column.width = std::max(0, width);
    // The structure wants a mutable pointer although the text is only passed in. The title has to
    // stay alive until sendMessage returns.
    column.text = const_cast<char16_t*>(title.c_str());
    if (platform::sendMessage(window_, platform::kListViewMsgInsertColumn, static_cast<WParam>(index),
                              reinterpret_cast<LParam>(&column)) >= 0)
      ++createdColumns_;
  };
  for (int i = 0; i < kOwnerDrawListColumns; ++i) {
    const int32_t id = order[i];
    // Entries outside the column range are skipped, so a caller can leave places in `order`
    // unused.
    if (id < 0 || id >= kOwnerDrawListColumns) continue;
    const uint16_t word = settings_->columnWords[id];
    const int chars = word & kColumnWidthMask;
    // A column needs both a width and the shown flag. RetitleColumns and InsertRow apply the same
    // test, which is what keeps their running counters equal to the control's column indexes;
    // change all three together.
    if (chars == 0 || !(word & kColumnShown)) continue;
    titles_.push_back(ColumnTitle(id));
    // The 6 pixels make room for the 3-pixel margin DrawRow leaves on each side of a text. With an
    // average width of 7, a column of 20 characters takes 146 pixels, or 147 as the first one with
    // the extra.
    int pixels = chars * averageCharWidth_ + 6 + ((firstColumnExtra && columnCount_ == 0) ? 1 : 0);
    bool last = false;
    // In fit mode the first column that does not leave space over takes exactly the rest and ends
    // the loop. With 500 pixels available, columns of 147 and 216 leave 137, so a third of 146 is
    // cut to 137 and later ones are dropped. In full-width mode `available` may go negative.
    if (!fit || pixels < available) {
      available -= pixels;
    } else {
      pixels = available;
      available = 0;
      last = true;
    }
    insertColumn(columnCount_, titles_.back(), pixels);
    totalWidth_ += pixels;
    // The two extra characters are the blanks written before and after each export cell, which is
    // why the export code subtracts 2 again.
    exportWidths_.push_back(chars + 2);
    ++columnCount_;
    if (last) break;
  }
  // A blank filler takes the remaining width. It counts in `createdColumns_`, so DrawRow visits
  // it, but not in `columnCount_`, so the export and the titles leave it out.
  if (available > 0) insertColumn(columnCount_, u" ", available);
}

void COwnerDrawListCtrl::RetitleColumns(const int32_t order[kOwnerDrawListColumns]) {
  // Changes only the texts and keeps the widths. `order` has to be the one used for the set-up,
  // since the position k is found by counting the qualifying entries again.
  if (window_ == platform::kNoWindow || settings_ == nullptr || order == nullptr) return;
  int k = 0;
  for (int i = 0; i < kOwnerDrawListColumns && k < columnCount_; ++i) {
    const int32_t id = order[i];
    if (id < 0 || id >= kOwnerDrawListColumns) continue;
    const uint16_t word = settings_->columnWords[id];
    if ((word & kColumnWidthMask) == 0 || !(word & kColumnShown)) continue;
    std::u16string title = ColumnTitle(id);
    platform::ListViewColumn column;
    column.mask = platform::kListViewColumnText;
    column.text = const_cast<char16_t*>(title.c_str());
    platform::sendMessage(window_, platform::kListViewMsgSetColumn, static_cast<WParam>(k),
                          reinterpret_cast<LParam>(&column));
    // The stored copy is updated too, because HeaderLine and painting into a context read the
    // titles from here and not from the control. The move comes after the message, which still
    // points into `title`.
    if (static_cast<size_t>(k) < titles_.size()) titles_[static_cast<size_t>(k)] = std::move(title);
    ++k;
  }
}

void COwnerDrawListCtrl::SetTabStops(int32_t count, const int32_t* stops) {
  // Each call replaces the earlier stops, and a count of zero or a null array just clears them.
  // Stops are stored doubled, so 10 becomes 20.
  tabStops_.clear();
  if (count <= 0 || stops == nullptr) return;
  tabStops_.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) tabStops_.push_back(stops[i] * 2);
}

// ---------------------------------------------------------------------------
// Row heights.

int COwnerDrawListCtrl::ComputeInitialRowHeight(int cy) {
  // Font and settings may both be absent during construction, hence the fallbacks to the default
  // font and one line. A font without a usable height leaves `rowHeight_` unchanged.
  platform::FontPtr font;
  if (settings_ != nullptr && settings_->listFont != nullptr) font = settings_->listFont->GetHandle();
  if (!font) font = platform::defaultControlFont();
  const int h = MetricsOf(font).height;
  if (h <= 0) return rowHeight_;
  int available = cy;
  if (settings_ != nullptr && settings_->showHeaders) available -= kOwnerDrawHeaderPixels;
  if (horizontalScrolling_) available -= kOwnerDrawScrollBarPixels;
  const int lines = settings_ != nullptr ? settings_->linesPerRow : 1;
  // The division drops a partial line, so a row always holds whole lines. With less than one line
  // of space the result is below 1, and WindowProc then answers with the default row height.
  return std::min(available / h, lines) * h;
}

// Works from the window's present height, so a resize takes effect at the next row paint. With 60
// pixels left, 16 per line and 5 lines per row wanted, 3 lines fit and the row becomes 48 pixels
// high.
void COwnerDrawListCtrl::UpdateRowHeight() {
  if (window_ == platform::kNoWindow || settings_ == nullptr || lineHeight_ <= 0) return;
  int available = platform::windowRect(window_).height();
  if (settings_->showHeaders) available -= kOwnerDrawHeaderPixels;
  if (horizontalScrolling_) available -= kOwnerDrawScrollBarPixels;
  const int height = std::min(available / lineHeight_, settings_->linesPerRow) * lineHeight_;
  // The control measures again (and repaints) only when the height changed: asking on every row paint
  // would have it repaint for ever.
  if (height == rowHeight_) return;
  // Stored before the message goes out, because the measuring it triggers is answered from
  // `rowHeight_`.
  rowHeight_ = height;
  platform::sendMessage(window_, platform::kMsgWindowPosChanged, kRemeasureFlags);
}

// ---------------------------------------------------------------------------
// The key index.

int COwnerDrawListCtrl::FindInsertPosition(uint32_t keyHigh, uint32_t keyLow, bool* noneQualifies) const {
  // The rows qualify in a walk from the top at the first row whose key is less than or equal to the new
  // one: that is the first row whose running minimum (over the rows above and itself) is, and the running
  // minimum never grows downwards, so a binary search finds it.
  const uint64_t key = KeyOf(keyHigh, keyLow);
  // For keys 9, 7, 8, 5 from the top, the running minima are 9, 7, 7, 5. A new key 8 finds index
  // 1, the first minimum not above 8, and goes there. An equal key likewise lands above the row
  // that already has it.
  const auto it = std::partition_point(keys_.begin(), keys_.end(),
                                       [key](const RowKey& k) { return k.prefixMin > key; });
  const auto index = static_cast<size_t>(it - keys_.begin());
  // A row without a record has no key to compare with, so meeting one in the walk, up to and
  // including the found position, refuses the insertion with -1. The counter spares this linear
  // check while there are no such rows.
  if (rowsWithoutRecord_ > 0) {
    for (size_t i = 0; i < index && i < keys_.size(); ++i)
      if (!keys_[i].hasRecord) return -1;
    if (index < keys_.size() && !keys_[index].hasRecord) return -1;
  }
  // Tells a caller apart an index that was found from one that merely means the end of the list;
  // it is also set for an empty list.
  if (noneQualifies != nullptr) *noneQualifies = index == keys_.size();
  return static_cast<int>(index);
}

// `keys_` must hold one entry per row of the control, in the same order. The minimum stored at
// first is provisional and is put right by RecomputeMinimaFrom.
void COwnerDrawListCtrl::InsertKey(size_t index, uint64_t key, bool hasRecord) {
  index = std::min(index, keys_.size());
  const uint64_t stored = hasRecord ? key : kNoRecordKey;
  keys_.insert(keys_.begin() + static_cast<ptrdiff_t>(index), RowKey{stored, stored, hasRecord});
  if (!hasRecord) ++rowsWithoutRecord_;
  RecomputeMinimaFrom(index);
}

void COwnerDrawListCtrl::EraseKey(size_t index) {
  if (index >= keys_.size()) return;
  if (!keys_[index].hasRecord) --rowsWithoutRecord_;
  keys_.erase(keys_.begin() + static_cast<ptrdiff_t>(index));
  RecomputeMinimaFrom(index);
}

// Restores the rule that `prefixMin` is the smallest key from the top down to that row. After 8 is
// inserted at index 1 of 9, 7, 8, 5, row 1 gets 8, row 2 still gets 7 as before, and the loop
// stops there.
void COwnerDrawListCtrl::RecomputeMinimaFrom(size_t index) {
  uint64_t running = index == 0 ? kNoRecordKey : keys_[index - 1].prefixMin;
  for (size_t i = index; i < keys_.size(); ++i) {
    const uint64_t now = std::min(running, keys_[i].key);
    // Past the changed row the minima are as before as soon as one is: the rest follows from it.
    if (i > index && now == keys_[i].prefixMin) return;
    keys_[i].prefixMin = now;
    running = now;
  }
}

// ---------------------------------------------------------------------------
// Rows.

int COwnerDrawListCtrl::InsertRecordRow(int index, const char16_t* firstText, ListRowRecord* record) {
  platform::ListViewItem item;
  item.mask = platform::kListViewItemText | platform::kListViewItemParam;
  item.item = index;
  item.text = const_cast<char16_t*>(firstText);
  item.param = reinterpret_cast<LParam>(record);
  // Tells WindowProc's insert handler that this row has a record. Without it the handler would add
  // a recordless key, and the InsertKey below would add a second entry for the same row.
  ownInsert_ = true;
  const auto row = static_cast<int>(
      platform::sendMessage(window_, platform::kListViewMsgInsertItem, 0, reinterpret_cast<LParam>(&item)));
  ownInsert_ = false;
  // Uses the row the control reports, not the one asked for, so the index follows the real
  // position.
  if (row >= 0) InsertKey(static_cast<size_t>(row), KeyOf(record->keyHigh, record->keyLow), true);
  return row;
}

namespace {
ListRowRecord* NewRecord(uint32_t keyHigh, uint32_t keyLow, void* rowObject, int32_t colourClass) {
  // The record lives in pool memory and is built in place, so it has to be released by FreeRecord
  // and not by delete.
  void* block = CMemoryPool::Alloc(sizeof(ListRowRecord));
  return new (block) ListRowRecord{keyHigh, keyLow, rowObject, colourClass};
}
void FreeRecord(ListRowRecord* record) {
  // Rows that others inserted may have no record. For the rest, the row object goes back to the
  // pool as well, so an object handed to a row must come from CMemoryPool and belongs to the row
  // from then on.
  if (record == nullptr) return;
  CMemoryPool::Free(record->rowObject);
  record->~ListRowRecord();
  CMemoryPool::Free(record);
}
}  // namespace

int COwnerDrawListCtrl::InsertRow(const char16_t* const texts[kOwnerDrawListColumns], uint32_t keyHigh,
                                  uint32_t keyLow, const int32_t order[kOwnerDrawListColumns], int32_t colourClass,
                                  void* rowObject) {
  if (window_ == platform::kNoWindow || settings_ == nullptr || order == nullptr) return -1;
  // The position is found before anything is allocated, so a refusal leaves nothing to undo.
  const int index = FindInsertPosition(keyHigh, keyLow, nullptr);
  if (index < 0) return -1;
  // A new row ends the highlight of the earlier click; DrawRow then marks the selection with a
  // focus frame only, until the next click.
  userClicked = 0;
  auto textOf = [texts](int32_t id) -> const char16_t* {
    return texts != nullptr && texts[id] != nullptr ? texts[id] : u"";
  };
  int row = -1;
  int qualifying = 0;
  for (int i = 0; i < kOwnerDrawListColumns; ++i) {
    const int32_t id = order[i];
    if (id < 0 || id >= kOwnerDrawListColumns) continue;
    const uint16_t word = settings_->columnWords[id];
    if ((word & kColumnWidthMask) == 0 || !(word & kColumnShown)) continue;
    // A fitted set-up may have stopped before all shown columns were created, so texts beyond the
    // created ones are left out.
    if (!horizontalScrolling_ && qualifying >= columnCount_) break;
    if (qualifying == 0) {
      // The first qualifying column creates the row and the later ones only set sub-item texts.
      // The record starts without the row object, so when the insertion fails FreeRecord does not
      // release it and the caller still owns it.
      ListRowRecord* record = NewRecord(keyHigh, keyLow, nullptr, colourClass);
      row = InsertRecordRow(index, textOf(id), record);
      if (row < 0) {
        FreeRecord(record);
        return row;
      }
      record->rowObject = rowObject;
    } else {
      platform::ListViewItem sub;
      sub.subItem = qualifying;
      sub.text = const_cast<char16_t*>(textOf(id));
      platform::sendMessage(window_, platform::kListViewMsgSetItemText, static_cast<WParam>(row),
                            reinterpret_cast<LParam>(&sub));
    }
    ++qualifying;
  }
  // Reached with -1 when no column qualified; no record was made in that case.
  if (row < 0) return -1;
  if (settings_->openBrowserOnClick && inBrowser_ && browser_ != nullptr) browser_->UpdateBrowserAckButtons();
  return row;
}

// Needs no settings and fills only the first column, with colour class 0. As in InsertRow, the row
// object passes to the row only on success.
int COwnerDrawListCtrl::InsertTextRow(const char16_t* text, uint32_t keyHigh, uint32_t keyLow, void* rowObject) {
  if (window_ == platform::kNoWindow) return -1;
  bool none = false;
  int index = FindInsertPosition(keyHigh, keyLow, &none);
  if (index < 0) return -1;
  // When no row has a key as low as the new one, the text goes to the top, whereas InsertRow would
  // append it at the end.
  if (none) index = 0;
  userClicked = 0;
  ListRowRecord* record = NewRecord(keyHigh, keyLow, nullptr, 0);
  const int row = InsertRecordRow(index, text != nullptr ? text : u"", record);
  if (row < 0) {
    FreeRecord(record);
    return row;
  }
  record->rowObject = rowObject;
  return row;
}

void COwnerDrawListCtrl::DeleteRow(int n) {
  if (window_ == platform::kNoWindow || n < 0 || n >= GetRowCount()) return;
  // The list's window procedure returns the record and the object to the pool with the row.
  platform::sendMessage(window_, platform::kListViewMsgDeleteItem, static_cast<WParam>(n));
}

void COwnerDrawListCtrl::DeleteAllRows() {
  // Going from the bottom up keeps the remaining indexes valid, and each row passes through the
  // delete handler that frees its record.
  for (int n = GetRowCount() - 1; n >= 0; --n) DeleteRow(n);
}

int COwnerDrawListCtrl::GetRowCount() const {
  if (window_ == platform::kNoWindow) return 0;
  return static_cast<int>(platform::sendMessage(window_, platform::kListViewMsgGetItemCount));
}

// The pointer belongs to the row and is valid only until the row is deleted. A null result means a
// bad index, a failed query or a row whose parameter is empty.
ListRowRecord* COwnerDrawListCtrl::GetRowData(int n) const {
  if (window_ == platform::kNoWindow || n < 0) return nullptr;
  platform::ListViewItem item;
  item.mask = platform::kListViewItemParam;
  item.item = n;
  if (platform::sendMessage(window_, platform::kListViewMsgGetItem, 0, reinterpret_cast<LParam>(&item)) == 0)
    return nullptr;
  return reinterpret_cast<ListRowRecord*>(item.param);
}

void* COwnerDrawListCtrl::GetRowObject(int n) const {
  const ListRowRecord* record = GetRowData(n);
  return record != nullptr ? record->rowObject : nullptr;
}

std::u16string COwnerDrawListCtrl::GetCellText(int n, int column) const {
  if (window_ == platform::kNoWindow || n < 0 || n >= GetRowCount() || column < 0) return {};
  // The control cuts a text to the buffer without saying so, so a result that fills it may be
  // incomplete. With 256 characters, 254 are accepted, while 255 cause another try with 512.
  std::u16string buffer(256, u'\0');
  for (;;) {
    platform::ListViewItem item;
    item.subItem = column;
    item.text = buffer.data();
    item.textMax = static_cast<int>(buffer.size());
    const auto got = static_cast<size_t>(platform::sendMessage(window_, platform::kListViewMsgGetItemText,
                                                               static_cast<WParam>(n), reinterpret_cast<LParam>(&item)));
    if (got + 1 < buffer.size()) {
      buffer.resize(got);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int COwnerDrawListCtrl::GetFirstSelected() const {
  if (window_ == platform::kNoWindow) return -1;
  // Searching from -1 starts before the first row, so row 0 is included; -1 comes back when
  // nothing is selected.
  return static_cast<int>(platform::sendMessage(window_, platform::kListViewMsgGetNextItem, static_cast<WParam>(-1),
                                                platform::kListViewNextSelected));
}

void COwnerDrawListCtrl::SelectRow(int n) {
  if (window_ == platform::kNoWindow) return;
  platform::ListViewItem item;
  // The mask names the bits to change and the state gives their new values, so the row is both
  // selected and focused.
  item.state = item.stateMask = platform::kListViewStateSelected | platform::kListViewStateFocused;
  platform::sendMessage(window_, platform::kListViewMsgSetItemState, static_cast<WParam>(n),
                        reinterpret_cast<LParam>(&item));
  if (settings_ != nullptr && settings_->openBrowserOnClick && inBrowser_ && browser_ != nullptr)
    browser_->OnBrowserSelectionMoved();
}

void COwnerDrawListCtrl::ScrollToRow(int n, bool partialAllowed) {
  // A single row has nothing to scroll to.
  if (window_ == platform::kNoWindow || n < 0 || GetRowCount() == 1) return;
  platform::sendMessage(window_, platform::kListViewMsgEnsureVisible, static_cast<WParam>(n), partialAllowed ? 1 : 0);
}

int32_t COwnerDrawListCtrl::HasBlinkingClasses() const {
  if (settings_ == nullptr) return 0;
  for (const AlarmColourClass& c : settings_->colourClasses)
    if (c.textBlinks || c.backBlinks) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Text export.

bool COwnerDrawListCtrl::IsWrapColumn(int displayColumn) const {
  // The comparison is with the position on screen, not the column id. The test for a negative
  // index keeps a wrap setting of -1 from matching anything.
  return displayColumn >= 0 && (displayColumn == wrapColumn1 || displayColumn == wrapColumn2);
}

// Appends to `exportLines_` without emptying it first, and returns 0 when there are no rows. The
// first line of a row holds the start of each cell, and the following lines hold the rest of the
// wrapping columns.
int32_t COwnerDrawListCtrl::FormatAllRows() {
  const int rows = GetRowCount();
  if (rows == 0) return 0;
  const auto columns = static_cast<size_t>(columnCount_);
  // Every cell has the same shape: a blank, n characters, a blank and a tab. HeaderLine builds its
  // cells alike, so titles and rows line up.
  auto cell = [](std::u16string& line, std::u16string_view text, size_t n) {
    line += u' ';
    line += Fitted(text, n);
    line += u" \t";
  };
  std::vector<std::u16string> aside(columns);
  for (int r = 0; r < rows; ++r) {
    std::u16string line;
    size_t continuation = 0;
    for (size_t k = 0; k < columns; ++k) {
      const std::u16string text = GetCellText(r, static_cast<int>(k));
      const size_t n = static_cast<size_t>(std::max(0, exportWidths_[k] - 2));
      aside[k].clear();
      const size_t count = ExportLineCount(text.size(), n);
      // Only wrapping columns keep their full text for later lines; other columns are cut at n.
      // The longest of them sets the count: 25 characters at n = 10 need 3 lines, so 2
      // continuation lines.
      if (IsWrapColumn(static_cast<int>(k)) && count > 1) {
        aside[k] = text;
        continuation = std::max(continuation, count - 1);
      }
      cell(line, text, n);
    }
    exportLines_.push_back(std::move(line));
    for (size_t c = 0; c < continuation; ++c) {
      std::u16string more;
      for (size_t k = 0; k < columns; ++k) {
        const size_t n = static_cast<size_t>(std::max(0, exportWidths_[k] - 2));
        std::u16string& rest = aside[k];
        // Drops the part already written, so 25 characters continue with 10-19 and then 20-24
        // padded with blanks. Columns that have run out, or never wrapped, yield blanks and keep
        // the tabs aligned.
        rest.erase(0, std::min(n, rest.size()));
        cell(more, rest, n);
      }
      exportLines_.push_back(std::move(more));
    }
  }
  return 1;
}

int32_t COwnerDrawListCtrl::GetLineLength() const {
  // One tab per column comes on top of the widths: widths 12 and 7 give 2 + 19 = 21, the length of
  // the separator line.
  int32_t length = columnCount_;
  for (int32_t w : exportWidths_) length += w;
  return length;
}

std::u16string COwnerDrawListCtrl::SeparatorLine() const {
  std::u16string line;
  line.reserve(static_cast<size_t>(GetLineLength()));
  for (int32_t w : exportWidths_) {
    line.append(static_cast<size_t>(std::max(0, w)), u'-');
    line += u'\t';
  }
  return line;
}

int32_t COwnerDrawListCtrl::BuildSeparatorLine(char16_t* buffer, size_t bufferChars, int32_t* widths,
                                               size_t widthCount) const {
  if (buffer == nullptr || widths == nullptr) return 0;
  const std::u16string line = SeparatorLine();
  // Both sizes are checked before either copy, so a refusal leaves both outputs untouched. The
  // line is written without a closing zero, and its length is that of GetLineLength.
  if (bufferChars < line.size() || widthCount < exportWidths_.size()) return 0;
  std::copy(line.begin(), line.end(), buffer);
  std::copy(exportWidths_.begin(), exportWidths_.end(), widths);
  return 1;
}

std::u16string COwnerDrawListCtrl::HeaderLine() const {
  std::u16string line;
  for (size_t k = 0; k < exportWidths_.size(); ++k) {
    const size_t n = static_cast<size_t>(std::max(0, exportWidths_[k] - 2));
    line += u' ';
    // A column without a stored title gets blanks, so the layout holds.
    line += Fitted(k < titles_.size() ? std::u16string_view(titles_[k]) : std::u16string_view(), n);
    line += u" \t";
  }
  return line;
}

int32_t COwnerDrawListCtrl::BuildHeaderLine(char16_t* buffer, size_t bufferChars) const {
  if (buffer == nullptr) return 0;
  const std::u16string line = HeaderLine();
  // One character more than the line is needed, for the closing zero.
  if (bufferChars < line.size() + 1) return 0;
  std::copy(line.begin(), line.end(), buffer);
  buffer[line.size()] = 0;
  return 1;
}

bool COwnerDrawListCtrl::GetExportLine(int n, std::u16string& text) const {
  // On a bad index `text` keeps its old content.
  if (n < 0 || n >= GetExportLineCount()) return false;
  text = exportLines_[static_cast<size_t>(n)];
  return true;
}

// ---------------------------------------------------------------------------
// Painting.

void COwnerDrawListCtrl::DrawItem(const platform::DrawItemInfo& item) {
  if (item.dc == nullptr) return;
  // A full draw includes the focus frame, so the separate focus action matters only when it comes
  // alone. An action with neither flag paints nothing.
  if (item.action & platform::kDrawEntire) {
    DrawRow(item);
  } else if (item.action & platform::kDrawFocus) {
    platform::drawFocusRect(*item.dc, item.rect);
  }
}

void COwnerDrawListCtrl::DrawRow(const platform::DrawItemInfo& item) {
  // An empty list still goes on when painting into a context, since the titles and scroll bars are
  // drawn from here too.
  if (GetRowCount() == 0 && !paintIntoContext) return;
  if (settings_ == nullptr) return;
  platform::DeviceContext& dc = *item.dc;
  // Everything set on the context below is undone by restoring this level, so each way out after
  // this point has to restore it.
  const int level = dc.save();
  const platform::FontPtr& font = rowFont ? rowFont : headerFont_ ? headerFont_ : platform::defaultControlFont();
  dc.selectFont(font);

  const int row = static_cast<int>(item.itemId);
  // The mask with all bits set asks for the complete state in one call.
  const auto state = static_cast<uint32_t>(platform::sendMessage(window_, platform::kListViewMsgGetItemState,
                                                                 static_cast<WParam>(row), ~LParam{0}));
  const bool hasFocus = platform::focusWindow() == window_;
  const bool showAlways = platform::windowLong(window_, platform::kWindowLongStyle) &
                          platform::kListViewStyleShowSelAlways;
  const bool selected = (state & platform::kListViewStateDropHilited) ||
                        ((state & platform::kListViewStateSelected) && (hasFocus || showAlways));
  // A selection made by the program gets only the focus frame; the highlight colours need a click
  // by the user first.
  const bool highlighted = selected && userClicked;

  UpdateRowHeight();
  // A row without a record keeps the class of the row drawn before it, as `currentClass_` lasts
  // between calls.
  if (const ListRowRecord* record = GetRowData(row)) currentClass_ = record->colourClass;
  // A class outside 0-3 is drawn as class 0.
  const AlarmColourClass& cls =
      settings_->colourClasses[currentClass_ >= 0 && currentClass_ < 4 ? currentClass_ : 0];
  // In a repaint made only for blinking, rows that do not blink keep the pixels they have.
  if (blinkOnlyRepaint && !cls.textBlinks && !cls.backBlinks) {
    dc.restore(level);
    return;
  }

  const Rect client = platform::clientRect(window_);
  // The left field carries the request in, here the bounds of the whole row, and the message
  // overwrites it with the result.
  Rect bounds{platform::kListViewRectBounds, 0, 0, 0};
  platform::sendMessage(window_, platform::kListViewMsgGetItemRect, static_cast<WParam>(row),
                        reinterpret_cast<LParam>(&bounds));
  // In a context the row is fitted to the client area: a sideways scroll can put its left edge
  // below 0, and the last row may reach past the bottom.
  if (paintIntoContext) {
    bounds.right = client.right;
    bounds.left = std::max(0, bounds.left);
    bounds.bottom = std::min(bounds.bottom, client.bottom);
  }

  // A part is off only when its class blinks and the phase is 0. A class that does not blink is on
  // in both phases.
  const bool textOn = !(cls.textBlinks && !blinkPhase);
  const bool backOn = !(cls.backBlinks && !blinkPhase);
  const platform::ColorRef background = settings_->listBackground;
  platform::ColorRef textColour;
  if (highlighted) {
    // Text that is off takes the colour of the fill behind it and so disappears. If the background
    // blinks too, both share the phase, the fill is the list's background, and the text has to use
    // that as well.
    textColour = textOn ? platform::systemColor(platform::kColorHighlightText)
                 : cls.backBlinks ? background
                                  : platform::systemColor(platform::kColorHighlight);
    Rect fillRect = bounds;
    fillRect.right -= 1;
    FillRect(dc, fillRect, backOn ? platform::systemColor(platform::kColorHighlight) : background);
  } else {
    textColour = textOn ? cls.textColour : cls.backBlinks ? background : cls.backColour;
    FillRect(dc, item.rect, backOn ? cls.backColour : background);
  }
  if (selected) platform::drawFocusRect(dc, bounds);

  // Into a context the list draws its header's titles and its scroll bars too, outside the rows' area.
  if (paintIntoContext) {
    dc.selectClipRegion(nullptr);
  } else {
    // On screen no cell can draw beyond its row.
    dc.intersectClipRect(bounds.left, bounds.top, bounds.right, bounds.bottom);
  }
  dc.setBkMode(platform::BkMode::Transparent);
  const bool headerShown = inBrowser_ || showHeader_;
  platform::FontPtr titleFont;
  // Stays null when no titles are to be drawn, which is the test used in the column loop.
  if (paintIntoContext && headerShown && headerFont_) titleFont = platform::Font::create(headerFont_->logFont());
  const int columns = createdColumns_;
  int x = item.rect.left;
  for (int k = 0; k < columns; ++k) {
    const int width = static_cast<int>(platform::sendMessage(window_, platform::kListViewMsgGetColumnWidth,
                                                             static_cast<WParam>(k)));
    Rect column{x, bounds.top, x + width, bounds.bottom};
    // Advanced before the checks below, because a column that is skipped still shifts the ones
    // after it.
    x += width;
    bool last = false;
    if (paintIntoContext) {
      if (column.right <= 0) continue;
      column.left = std::max(0, column.left);
      // The column reaching the right edge is cut there and ends the loop: with a client width of
      // 300, a column from 250 to 340 becomes 250 to 300.
      if (column.right >= client.right) {
        column.right = client.right;
        last = true;
      }
    }
    const Rect text{column.left + 3, column.top, column.right - 3, column.bottom};
    // The filler column has no entry in `titles_`, so it gets no title.
    if (titleFont && k < static_cast<int>(titles_.size())) {
      // The inner save brings the row's font back for the cell text that follows.
      const int saved = dc.save();
      dc.selectFont(titleFont);
      dc.setTextColor(platform::systemColor(platform::kColorButtonText));
      const Rect titleRect{text.left, 3, text.right, std::max(text.bottom, 3 + lineHeight_)};
      dc.extTextOut(titleRect.left, titleRect.top, platform::kTextOutClipped, &titleRect, titles_[size_t(k)]);
      dc.restore(saved);
    }
    const std::u16string cellText = GetCellText(row, k);
    if (!cellText.empty()) {
      const bool wraps = IsWrapColumn(k);
      dc.setTextColor(textColour);
      layout_.dc = &dc;
      layout_.text = cellText;
      layout_.alignment = 0;
      layout_.SetLineHeight(lineHeight_ > 0 ? lineHeight_ : dc.textMetrics().height);
      // A wrapping column may use the whole row, the others one line: with 16 pixels per line in a
      // row of 48, that is three lines against one.
      layout_.SetRect(text.left, text.top, text.right, wraps ? text.bottom : text.top + layout_.lineHeight);
      layout_.Layout();
      // The layout object outlives this paint but the context does not, so the pointer is cleared.
      layout_.dc = nullptr;
    }
    if (last) break;
  }
  // Must come before the restore, because the bars lie outside the rows and need the clipping
  // still lifted.
  if (paintIntoContext) DrawContextImages(dc, client);
  dc.restore(level);
}

void COwnerDrawListCtrl::DrawContextImages(platform::DeviceContext& dc, const Rect& client) {
  constexpr platform::ColorRef kTrack = platform::rgb(255, 255, 255);
  if (horizontalScrolling_) {
    // The bar lies directly below the client area, and the track is filled only between the two
    // arrow boxes.
    const Rect bar{client.left, client.bottom, client.right, client.bottom + kOwnerDrawScrollBarPixels};
    FillRect(dc, Rect{bar.left + kArrowBox, bar.top, bar.right - kArrowBox, bar.bottom}, kTrack);
    platform::drawArrowBox(dc, Rect{bar.left, bar.top, bar.left + kArrowBox, bar.bottom}, platform::Arrow::kLeft,
                           false);
    platform::drawArrowBox(dc, Rect{bar.right - kArrowBox, bar.top, bar.right, bar.bottom},
                           platform::Arrow::kRight, false);
  }
  // The vertical bar is drawn only if the parent has more than its width to spare: with a parent
  // 640 wide, a client width of 619 gets one and 620 does not.
  if (parent_ != platform::kNoWindow && platform::clientRect(parent_).width() > client.width() + kArrowBox) {
    const Rect bar{client.right, client.top, client.right + kArrowBox, client.bottom};
    FillRect(dc, Rect{bar.left, bar.top + kArrowBox, bar.right, bar.bottom - kArrowBox}, kTrack);
    platform::drawArrowBox(dc, Rect{bar.left, bar.top, bar.right, bar.top + kArrowBox}, platform::Arrow::kUp, false);
    platform::drawArrowBox(dc, Rect{bar.left, bar.bottom - kArrowBox, bar.right, bar.bottom},
                           platform::Arrow::kDown, false);
  }
}

// ---------------------------------------------------------------------------
// Messages.

LResult COwnerDrawListCtrl::Default(uint32_t message, WParam wParam, LParam lParam) {
  return platform::callWindowProc(listProc_, window_, message, wParam, lParam);
}

// Has to run while the control still holds its rows and `window_` is still set, since deleting a
// row needs both to free its record.
void COwnerDrawListCtrl::OnDestroy() { DeleteAllRows(); }

LResult COwnerDrawListCtrl::WindowProc(uint32_t message, WParam wParam, LParam lParam) {
  switch (message) {
    case platform::kMsgReflect + platform::kMsgMeasureItem: {
      auto* mi = reinterpret_cast<platform::MeasureItemInfo*>(lParam);
      if (mi != nullptr)
        mi->itemHeight = static_cast<uint32_t>(rowHeight_ < 1 ? kOwnerDrawDefaultRowHeight : rowHeight_);
      return 1;
    }
    case platform::kMsgReflect + platform::kMsgDrawItem:
      if (lParam != 0) DrawItem(*reinterpret_cast<const platform::DrawItemInfo*>(lParam));
      return 1;
    case platform::kMsgEraseBackground: {
      auto* dc = reinterpret_cast<platform::DeviceContext*>(wParam);
      if (dc != nullptr && settings_ != nullptr) FillRect(*dc, platform::clientRect(window_), settings_->listBackground);
      // Erasing wipes every row, so the following paint must draw them all and not just the
      // blinking ones.
      blinkOnlyRepaint = 0;
      return 1;
    }
    case platform::kMsgPaint: {
      const LResult result = Default(message, wParam, lParam);
      // Cleared only after the control has painted, so the flag holds for exactly this one paint.
      blinkOnlyRepaint = 0;
      return result;
    }
    case platform::kMsgKeyDown: {
      // The control handles the key first; then any key but the four that move through the rows
      // passes the focus back to the parent.
      const LResult result = Default(message, wParam, lParam);
      const int key = static_cast<int>(wParam);
      if (key != platform::kKeyPageUp && key != platform::kKeyPageDown && key != platform::kKeyUp &&
          key != platform::kKeyDown && parent_ != platform::kNoWindow)
        platform::setFocus(parent_);
      return result;
    }
    case platform::kMsgLButtonDown: {
      // Set before the control handles the click, so that the repaint this causes already shows
      // the highlight. The browser is told afterwards, when the selection has moved.
      userClicked = 1;
      const LResult result = Default(message, wParam, lParam);
      if (settings_ != nullptr && settings_->openBrowserOnClick) {
        if (!inBrowser_) {
          if (owner_ != nullptr) owner_->OpenAlarmBrowser();
        } else if (browser_ != nullptr) {
          browser_->RefreshBrowserNavAndAck();
        }
      }
      return result;
    }
    case platform::kMsgMouseMove:
      // No drag selection; the control's own scroll bars keep their drag (they hold the capture).
      if (platform::captureWindow() == window_) return Default(message, wParam, lParam);
      return 0;
    case platform::kMsgNotify: {
      const auto* header = reinterpret_cast<const platform::NotifyHeader*>(lParam);
      // The notification ends here and does not reach the control's own procedure.
      if (header != nullptr && header->from == header_ && header->code == platform::kHeaderNotifyItemChanging)
        return 0;
      return Default(message, wParam, lParam);
    }
    case platform::kListViewMsgInsertItem: {
      const LResult row = Default(message, wParam, lParam);
      // Rows that others put into the control carry no record.
      if (row >= 0 && !ownInsert_) InsertKey(static_cast<size_t>(row), kNoRecordKey, false);
      return row;
    }
    case platform::kListViewMsgDeleteItem: {
      const int n = static_cast<int>(static_cast<intptr_t>(wParam));
      // The record is read first, as the row is gone afterwards, but freed only if the deletion
      // succeeded; otherwise the surviving row would point to freed memory.
      ListRowRecord* record = GetRowData(n);
      const LResult result = Default(message, wParam, lParam);
      if (result != 0) {
        EraseKey(static_cast<size_t>(n));
        FreeRecord(record);
      }
      return result;
    }
    case platform::kListViewMsgDeleteAllItems: {
      // Clearing the control at once does not go through the single-row handler, so the records
      // are collected beforehand and freed here, and the index is reset as a whole.
      std::vector<ListRowRecord*> records;
      for (int n = 0, count = GetRowCount(); n < count; ++n) records.push_back(GetRowData(n));
      const LResult result = Default(message, wParam, lParam);
      if (result != 0) {
        for (ListRowRecord* record : records) FreeRecord(record);
        keys_.clear();
        rowsWithoutRecord_ = 0;
      }
      return result;
    }
    case platform::kMsgDestroy:
      // The rows are emptied before the control's own procedure tears down its data.
      OnDestroy();
      return Default(message, wParam, lParam);
    default:
      return Default(message, wParam, lParam);
  }
}

// Swallowing these mouse messages keeps the user from dragging or resizing columns. Outside the
// browser a press on the header opens it, as a press on a row does.
LResult COwnerDrawListCtrl::HeaderProc(uint32_t message, WParam wParam, LParam lParam) {
  switch (message) {
    case platform::kMsgLButtonDblClk:
    case platform::kMsgMouseMove:
    case platform::kMsgLButtonUp:
      return 0;
    case platform::kMsgLButtonDown:
      if (settings_ != nullptr && settings_->openBrowserOnClick && !inBrowser_ && owner_ != nullptr)
        owner_->OpenAlarmBrowser();
      return 0;
    default:
      return platform::callWindowProc(headerProc_, header_, message, wParam, lParam);
  }
}

namespace {
// The last message of a subclassed window: its own procedure back in place, and it has the message.
LResult EndSubclass(WindowId w, platform::WindowProc proc, WParam wParam, LParam lParam) {
  // The window gets its own procedure back before the last message, and the cleared pointer makes
  // ListOf return null from then on.
  platform::setWindowLong(w, platform::kWindowLongProc, reinterpret_cast<intptr_t>(proc));
  platform::setWindowLong(w, platform::kWindowLongUserData, 0);
  return platform::callWindowProc(proc, w, platform::kMsgNcDestroy, wParam, lParam);
}
COwnerDrawListCtrl* ListOf(WindowId w) {
  return reinterpret_cast<COwnerDrawListCtrl*>(platform::windowLong(w, platform::kWindowLongUserData));
}
}  // namespace

LResult COwnerDrawListCtrl::StaticListProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  COwnerDrawListCtrl* self = ListOf(w);
  // Without an object, or with one that no longer claims this window, the message gets default
  // handling instead of touching the object.
  if (self == nullptr || self->window_ != w) return platform::defWindowProc(w, message, wParam, lParam);
  if (message == platform::kMsgNcDestroy) {
    // Marks the object as without a window, so later calls and the destructor leave the dead
    // handle alone. The header is a child and has had its own last message by now, so its handle
    // can be dropped here too.
    self->window_ = platform::kNoWindow;
    self->header_ = platform::kNoWindow;
    return EndSubclass(w, self->listProc_, wParam, lParam);
  }
  return self->WindowProc(message, wParam, lParam);
}

LResult COwnerDrawListCtrl::StaticHeaderProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  COwnerDrawListCtrl* self = ListOf(w);
  if (self == nullptr || self->header_ != w) return platform::defWindowProc(w, message, wParam, lParam);
  if (message == platform::kMsgNcDestroy) return EndSubclass(w, self->headerProc_, wParam, lParam);
  return self->HeaderProc(message, wParam, lParam);
}

}  // namespace hmi
