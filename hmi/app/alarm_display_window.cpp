/*
 * Keeps one alarm display's list in step with the alarms and carries out the operator's commands
 * on it. Construction qualifies and binds the group, then creates the window; OnCreate builds the
 * list, registers with the main window and fills the rows. Live records and rebuilds both pass
 * through AddRow, which filters, formats and hands the row to InsertRow. Settings live in the
 * object's configuration, so a changed group or priority limit is stored there and followed by a
 * rebuild. Changes only mark the list dirty, and RedrawIfDirty later turns that mark into one
 * repaint.
 */
#include "hmi/app/alarm_display_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/memory_pool.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/gdi/device_context.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"

namespace hmi {
namespace {

constexpr int32_t kFirstCommand = 101;
constexpr int32_t kLastCommand = 117;
constexpr uint32_t kKeyHome = 36, kKeyEnd = 35, kKeyUp = 38, kKeyDown = 40, kKeyPrior = 33, kKeyNext = 34;
constexpr size_t kAcknowledgeArgumentChars = 255;

std::u16string Ascii(const char* text) { return platform::fromUtf8(text); }

// A decimal number at the start of the text (a fraction is cut off); nothing when there is none.
std::optional<double> DecimalNumber(const std::u16string& text) {
  const std::string narrow = platform::toUtf8(text);
  char* end = nullptr;
  const double value = std::strtod(narrow.c_str(), &end);
  // strtod skips leading blanks and stops at the first character that doesn't fit, so "12abc"
  // gives 12 and "abc" gives nothing. Infinity and NaN are refused because callers convert the
  // result to an integer. The fraction is still present here and is lost in that conversion.
  if (end == narrow.c_str() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The order of the tests decides: level -3 is an event and level 0 a return whether acknowledged
// or not, so the flag only separates classes 0 and 1. The result is both the row's colour class
// and what CanClearRow tests.
int32_t StateClassOf(int32_t level, bool acknowledged) {
  if (level == -3) return 3;
  if (level == 0) return 2;
  return acknowledged ? 1 : 0;
}

}  // namespace

// Every cell is cleared first because AddRow passes the same array each time and cell 10 is filled
// only for some records; otherwise the previous row's limit would show through.
void FormatAlarmCells(const CTag& tag, const CAlarmRecord& record, int32_t timeSeconds,
                      std::array<std::u16string, 12>& cells) {
  for (std::u16string& c : cells) c.clear();
  // The detour through uint32_t reads the stamp as unsigned seconds: a stored -1 becomes
  // 4294967295 rather than a moment before 1970. Widening to 64 bits comes before the
  // multiplication, which would overflow 32 bits.
  const auto local =
      platform::utcToLocal(platform::unixNsToSystemTime(int64_t(uint32_t(timeSeconds)) * 1000000000LL));
  const platform::SystemTime t = local.value_or(platform::SystemTime{});
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02u/%02u/%02u", t.month, t.day, t.year % 100u);
  cells[0] = Ascii(buffer);
  std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", t.hour, t.minute, t.second);
  cells[1] = Ascii(buffer);
  // Acknowledgement is tested first, so an acknowledged record at level 0 reads ACK, although
  // StateClassOf puts it in class 2.
  cells[2] = record.IsAcknowledged() ? u"ACK" : (record.GetLevel() == 0 ? u"RTN" : u"ALM");
  std::snprintf(buffer, sizeof buffer, "%d", int(record.GetLevel()));
  cells[3] = Ascii(buffer);
  cells[4] = record.GetOperator();
  std::snprintf(buffer, sizeof buffer, "%03d", int(tag.GetAlarmOption()));
  cells[5] = Ascii(buffer);
  cells[6] = tag.GetDescription() != nullptr ? tag.GetDescription() : u"";
  cells[7] = record.GetPointName();
  cells[8] = record.GetGroup();
  std::snprintf(buffer, sizeof buffer, "%g", record.GetValue());
  cells[9] = tag.GetDataType() == kTagTypeText ? std::u16string(record.GetMessage()) : Ascii(buffer);
  // A limit is shown only for types up to 3, at a nonzero level, on tags that aren't digital; in
  // the other cases the cell stays empty from the clearing above.
  if (record.GetType() <= 3 && record.GetLevel() != 0 && tag.GetDataType() != kTagTypeDigital) {
    std::snprintf(buffer, sizeof buffer, "%g", record.GetLimit());
    cells[10] = Ascii(buffer);
  }
  // The message wins; the comment appears only when the message is empty.
  cells[11] = record.GetMessage()[0] != 0 ? record.GetMessage() : record.GetComment();
  // The min makes resize cut only. Without it a shorter text would be padded with null characters
  // up to the limit.
  cells[0].resize(std::min(cells[0].size(), kAlarmShortCellChars));
  cells[1].resize(std::min(cells[1].size(), kAlarmShortCellChars));
  for (size_t i = 2; i < cells.size(); ++i) cells[i].resize(std::min(cells[i].size(), kAlarmLongCellChars));
}

// remote_ is built from the hooks_ member, not from the parameter, which has been moved from by
// then; this relies on hooks_ being declared before remote_. The group is qualified and bound
// before Create, because OnCreate fills the rows and RebuildRows asks remote_ which source to use.
CAlarmDisplayWnd::CAlarmDisplayWnd(platform::WindowId mainWindow, platform::WindowId parent,
                                   CAlarmDisplayObject& object, CTagDatabase* tags, AlarmDisplayHooks hooks)
    : mainWindow_(mainWindow), object_(object), tags_(tags), hooks_(std::move(hooks)),
      remote_(hooks_.groups, hooks_.remote) {
  for (int i = 0; i < kOwnerDrawListColumns; ++i) columnOrder_[i] = i;
  // With panel networking on, a group of this panel is named with its node.
  Config().GroupName = remote_.QualifiedName(Config().GroupName);
  remote_.Bind(Config().GroupName);
  const CAlarmDisplayConfig& c = Config();
  const platform::Rect rect{c.Window.x, c.Window.y, c.Window.x + c.Window.width, c.Window.y + c.Window.height};
  Create(u"", c.Window.name, platform::kStyleChild | platform::kStyleVisible | platform::kStyleClipSiblings, &rect,
         parent);
}

// The group is released under the name it was bound with. The main window is told next, while the
// object is still whole, so that it holds no pointer to a destroyed display; registered_ skips
// this when creation failed before registration. The list goes before its parent window.
CAlarmDisplayWnd::~CAlarmDisplayWnd() {
  remote_.Release(Config().GroupName);
  if (registered_) platform::sendMessage(mainWindow_, WMR_REGALARMDISPLAY, 0,
                                         reinterpret_cast<platform::LParam>(static_cast<IAlarmDisplayWindow*>(this)));
  list_.reset();
  if (IsWindow()) DestroyWindow();
}

CAlarmDisplayConfig& CAlarmDisplayWnd::Config() const { return object_.Config(); }
std::u16string CAlarmDisplayWnd::DisplayName() const { return Config().Window.name; }
std::u16string CAlarmDisplayWnd::DisplayGroup() const { return Config().GroupName; }
int32_t CAlarmDisplayWnd::Access() const { return hooks_.accessLevel ? hooks_.accessLevel() : 0; }

// Copies the configuration into settings_, whose address OnCreate gives to the list. settings_ is
// declared before list_ and so outlives it. Column words are narrowed to 16 bits, so higher bits
// of a configured word don't reach the list.
void CAlarmDisplayWnd::ApplySettings() {
  const CAlarmDisplayConfig& c = Config();
  settings_.listBackground = platform::ColorRef(c.BackColour);
  for (int i = 0; i < kOwnerDrawListColumns; ++i) settings_.columnWords[i] = uint16_t(c.ColumnWidth[size_t(i)]);
  settings_.showHeaders = c.ShowTitles;
  settings_.listFont = c.Font.get();
  settings_.openBrowserOnClick = c.BrowserOnTouch ? 1 : 0;
  for (size_t k = 0; k < 4; ++k) {
    const AlarmStateColour& s = c.StateColours[k];
    settings_.colourClasses[k] = {platform::ColorRef(s.textColour), s.textBlinks, platform::ColorRef(s.backColour),
                                  s.backBlinks};
  }
  settings_.linesPerRow = c.RowLines;
  settings_.horizontalScrolling = c.HorizontalScroll ? 1 : 0;
}

// Returning -1 reports failed creation, and the factory then finds no usable window. The settings
// are filled before the list is attached to them.
int CAlarmDisplayWnd::OnCreate(const platform::CreateInfo& info) {
  if (FrameWindow::OnCreate(info) < 0) return -1;
  const platform::Rect client = platform::clientRect(GetSafeHwnd());
  ApplySettings();
  list_ = std::make_unique<COwnerDrawListCtrl>(GetSafeHwnd(), this, 0, 0, client.right - client.left,
                                               client.bottom - client.top, kDisplayListControlId,
                                               Config().ShowTitles, 0);
  if (list_->GetSafeHwnd() == platform::kNoWindow) return -1;
  list_->AttachSettings(&settings_);
  if (Config().Font) list_->rowFont = Config().Font->GetHandle();
  // The cast to IAlarmDisplayWindow matters: with several base classes that part may have another
  // address than the object itself, and a message parameter carries no type. The destructor sends
  // the same pointer. A record delivered during this call is refused by AddRow, since
  // columnsReady_ is still false.
  platform::sendMessage(mainWindow_, WMR_REGALARMDISPLAY, 1,
                        reinterpret_cast<platform::LParam>(static_cast<IAlarmDisplayWindow*>(this)));
  registered_ = true;
  const bool first = !columnsReady_;
  // This must come before RebuildRows: it sets columnsReady_, without which AddRow drops every
  // row.
  if (first) SetUpColumns();
  list_->SetupColumns(columnOrder_);
  if (first) RebuildRows();
  return 0;
}

// Sorts the column ids by their configured keys, then derives tab stops and wrap columns for the
// shown ones. With three columns and keys 2, 0, 1 the order goes from 0,1,2 to 1,0,2 and ends as
// 1,2,0. Columns with equal keys need not stay in id order: keys 1, 1, 0 end as 2,1,0.
void CAlarmDisplayWnd::SetUpColumns() {
  const CAlarmDisplayConfig& c = Config();
  for (int i = 0; i < kOwnerDrawListColumns; ++i) columnOrder_[i] = i;
  // Equal keys are not exchanged.
  for (int i = 0; i < kOwnerDrawListColumns - 1; ++i) {
    for (int j = i + 1; j < kOwnerDrawListColumns; ++j) {
      if (c.ColumnOrder[size_t(columnOrder_[j])] < c.ColumnOrder[size_t(columnOrder_[i])])
        std::swap(columnOrder_[i], columnOrder_[j]);
    }
  }
  // Falls back to 7 when the list reports no usable character width, so that the stops don't all
  // collapse to zero.
  const int32_t pitch = list_->GetAverageCharWidth() > 0 ? list_->GetAverageCharWidth() : 7;
  std::vector<int32_t> stops;
  int32_t running = 0;
  list_->wrapColumn1 = -1;
  list_->wrapColumn2 = -1;
  for (int k = 0; k < kOwnerDrawListColumns; ++k) {
    const int column = columnOrder_[k];
    const int32_t width = c.ShownWidth(column);
    if (width == 0) continue;
    // Position among the shown columns, not the column id. Hidden columns are skipped above, so
    // the wrap indexes match the tab stops; -1 remains when the description (6) or message (11)
    // column is hidden.
    const int32_t n = int32_t(stops.size());
    if (column == 6) list_->wrapColumn1 = n;
    if (column == 11) list_->wrapColumn2 = n;
    running += width;
    // Stops are running totals: with a pitch of 8 and widths 10, 0 and 5 they are 80 and 120.
    stops.push_back(pitch * running);
  }
  list_->hasWrap = (list_->wrapColumn1 >= 0 || list_->wrapColumn2 >= 0) ? 1 : 0;
  if (!stops.empty()) list_->SetTabStops(int32_t(stops.size()), stops.data());
  columnsReady_ = true;
}

// Both places that insert rows here attach an AlarmRowData, which is what makes the cast valid.
// Callers must handle null, which comes back when there is no list or the row has no data.
const AlarmRowData* CAlarmDisplayWnd::RowData(int row) const {
  return list_ ? static_cast<const AlarmRowData*>(list_->GetRowObject(row)) : nullptr;
}

// Clearing redrawQuiet_ makes the next repaint erase the background, needed when rows come or go.
// ToggleBlink sets only dirty_ and so leaves a quiet repaint quiet.
void CAlarmDisplayWnd::MarkChanged() {
  dirty_ = true;
  redrawQuiet_ = false;
}

// Keeps the selection on the same entry after a row above it has gone: with row 5 selected and row
// 2 deleted, row 4 is selected. With no selection (-1) the test fails and nothing happens.
void CAlarmDisplayWnd::SelectMoved(int deletedRow) {
  const int selected = list_->GetFirstSelected();
  if (deletedRow < selected) {
    list_->SelectRow(selected - 1);
    list_->ScrollToRow(selected - 1, false);
  }
}

// The row data lives in a pool block. Once the list accepts the row, the block stays attached to
// it and isn't freed here; when the list refuses, it is freed at once. The list returns the
// position it chose, and the new row is selected and scrolled into view.
void CAlarmDisplayWnd::InsertRow(const std::array<std::u16string, 12>& cells, uint32_t seconds, uint32_t tick,
                                 int32_t colour, const AlarmRowData& data) {
  const char16_t* texts[kOwnerDrawListColumns];
  for (int i = 0; i < kOwnerDrawListColumns; ++i) texts[i] = cells[size_t(i)].c_str();
  for (int attempt = 0; attempt < 2; ++attempt) {
    void* block = CMemoryPool::Alloc(sizeof(AlarmRowData));
    auto* rowData = new (block) AlarmRowData(data);
    const int row = list_->InsertRow(texts, seconds, tick, columnOrder_, colour, rowData);
    if (row >= 0) {
      list_->SelectRow(row);
      list_->ScrollToRow(row, false);
      return;
    }
    CMemoryPool::Free(block);
    // A full list drops its oldest row and tries once more.
    if (list_->GetRowCount() == 0) return;
    list_->DeleteRow(list_->GetRowCount() - 1);
  }
}

// The common entry for live records and rebuilds. Records are dropped while printing, before the
// columns are ready, above the priority limit or outside the group. In alarm-state mode the
// alarm's earlier row is then removed before a new one is added.
void CAlarmDisplayWnd::AddRow(CTag& tag, const CAlarmRecord& record, int32_t slot, std::u16string_view operatorName,
                              const AlarmEntry& entry) {
  if (!list_ || !acceptRows_ || !columnsReady_) return;
  CAlarmDisplayConfig& c = Config();
  // The limit itself is still shown: with a limit of 100, option 100 passes and 101 doesn't.
  if (c.PriorityLimit < tag.GetAlarmOption()) return;
  const char16_t* tagGroup = tag.GetAlarmGroupName();
  // Without a group list nothing can be matched, so no row is shown at all.
  if (hooks_.groups == nullptr || !hooks_.groups->IsInGroup(c.GroupName, tagGroup ? tagGroup : u"")) return;
  MarkChanged();
  const int32_t type = record.GetType();
  // Only type 5 alarms are told apart by bit; the others carry -1, and the search below ignores it
  // for them.
  const int32_t bit = type == 5 && entry.bit != nullptr ? entry.bit->bit : -1;
  if (c.AlarmListMode == 0) {
    for (int row = 0; row < list_->GetRowCount(); ++row) {
      const AlarmRowData* d = RowData(row);
      if (d != nullptr && d->tagId == tag.GetId() && d->alarmType == type && (type != 5 || d->bit == bit)) {
        // Leaving the loop after the deletion matters because the row indexes have shifted; one
        // row per tag, type and bit is the rule, so there is no second one to find.
        list_->DeleteRow(row);
        SelectMoved(row);
        break;
      }
    }
    // Must follow the deletion: a return to normal takes the old row away and adds nothing.
    if (record.GetLevel() == 0) return;
  }
  CAlarmRecord shown(tag.GetName() ? tag.GetName() : u"", tag.GetDataType(), record.GetValue(), record.GetLimit(),
                     record.GetLevel(), type, 0, record.GetGroup(), operatorName, record.GetMessage(),
                     record.IsAcknowledged() ? 1 : 0, u"");
  if (record.GetComment()[0] != 0) shown.SetComment(record.GetComment());
  FormatAlarmCells(tag, shown, record.GetTimeStamp(), c.Cells);
  AlarmRowData data;
  // Slots are kept for remote groups in both modes, since RemoveSlotRows finds their rows by slot.
  // Local alarm-state rows have no slot and all carry 0.
  data.id = c.AlarmListMode != 0 || remote_.IsRemote() ? slot : 0;
  data.tagId = tag.GetId();
  data.alarmType = type;
  data.stateClass = StateClassOf(record.GetLevel(), record.IsAcknowledged() != 0);
  data.bit = bit;
  InsertRow(c.Cells, uint32_t(record.GetTimeStamp()), record.GetTickStamp(), data.stateClass, data);
}

// Empties the list and refills it from one of three sources: the remote group's cache, the alarm
// list, or the tags' current alarm states. Each goes through AddRow, so the filters apply equally.
void CAlarmDisplayWnd::RebuildRows() {
  if (!list_) return;
  rebuilding_ = true;
  list_->DeleteAllRows();
  MarkChanged();
  if (remote_.IsRemote()) {
    // The group's cache; while its source is not connected, one row that says so.
    const std::optional<std::u16string> status = remote_.BuildRows(
        Config().GroupName, Config().AlarmListMode != 0,
        [this](CTag& tag, const CAlarmRecord& r, int32_t slot, const AlarmEntry& e) {
          AddRow(tag, r, slot, r.GetOperator(), e);
        });
    if (status) {
      // Class 3 and zero ids, because this row stands for no alarm. As in InsertRow, the block is
      // freed here only if the list refuses it.
      auto* rowData = new (CMemoryPool::Alloc(sizeof(AlarmRowData))) AlarmRowData{0, 0, 0, 3, -1};
      if (list_->InsertTextRow(status->c_str(), 0, 0, rowData) < 0) CMemoryPool::Free(rowData);
    }
  } else if (Config().AlarmListMode != 0) {
    // Every record of the alarm list, oldest first (each goes above the older ones).
    if (hooks_.alarmList != nullptr && tags_ != nullptr) {
      int32_t tagId = -1, slot = -1;
      std::vector<std::pair<int32_t, int32_t>> slots;
      // The true argument starts the walk and false continues it. Only slot numbers are collected;
      // the records are fetched again afterwards, and a slot or tag that yields nothing is
      // skipped.
      for (const CAlarmRecord* r = hooks_.alarmList->NextRecord(&tagId, &slot, true); r != nullptr;
           r = hooks_.alarmList->NextRecord(&tagId, &slot, false)) {
        slots.emplace_back(tagId, slot);
      }
      for (const auto& [id, s] : slots) {
        const CAlarmRecord* r = hooks_.alarmList->GetSlot(s, nullptr);
        CTag* tag = tags_->GetTag(id);
        if (r != nullptr && tag != nullptr) AddRow(*tag, *r, s, r->GetOperator(), AlarmEntry{});
      }
    }
  } else if (tags_ != nullptr) {
    for (int32_t i = 0; i < tags_->GetCount(); ++i) {
      CTag* tag = tags_->GetTag(i);
      if (tag == nullptr) continue;
      for (int32_t alarmClass = 0; alarmClass <= 3; ++alarmClass) {
        const CTagAlarm* state = tag->GetAlarmRecord(alarmClass);
        // State 0 means no alarm of this class is active, so it gets no row.
        if (state == nullptr || state->GetState() == 0) continue;
        const bool acknowledged = !state->IsUnacknowledged();
        CAlarmRecord record(tag->GetName() ? tag->GetName() : u"", tag->GetDataType(), state->GetStateValue(),
                            tag->GetAlarmField(state->GetState(), alarmClass), state->GetState(), alarmClass,
                            tag->GetAlarmOption(), tag->GetAlarmGroupName() ? tag->GetAlarmGroupName() : u"",
                            state->GetAckText(), state->GetText(), acknowledged ? 1 : 0, u"");
        // An acknowledged alarm is stamped with the time and tick of its acknowledgement, the
        // others with those of the state change. The list thus sorts each by its latest event.
        record.SetTimeStamp(int32_t(acknowledged ? state->GetAckTime() : uint32_t(state->GetTime())));
        record.SetTickStamp(acknowledged ? state->GetAckTick() : state->GetStateTick());
        AddRow(*tag, record, 0, state->GetAckText(), AlarmEntry{});
      }
    }
  }
  rebuilding_ = false;
}

// Restores the selection by row number, not by record, since the refill selects each row it
// inserts. When the old number no longer exists, the refill's selection stands.
void CAlarmDisplayWnd::RebuildAll() {
  if (!list_) return;
  const int selected = list_->GetFirstSelected();
  list_->RetitleColumns(columnOrder_);
  RebuildRows();
  if (selected >= 0 && selected < list_->GetRowCount()) {
    list_->SelectRow(selected);
    list_->ScrollToRow(selected, false);
  }
}

void CAlarmDisplayWnd::RemoveSlotRows(int32_t slot) {
  // Local alarm-state rows all have id 0, so without this test dropping slot 0 would delete an
  // unrelated row.
  if (!list_ || (Config().AlarmListMode == 0 && !remote_.IsRemote())) return;
  for (int row = list_->GetRowCount() - 1; row >= 0; --row) {
    const AlarmRowData* d = RowData(row);
    if (d != nullptr && d->id == slot) {
      list_->DeleteRow(row);
      SelectMoved(row);
      MarkChanged();
      return;
    }
  }
}

// A remote group in alarm-state mode keeps its row here, unlike in OnSlotRemoved, which removes it
// in either mode.
void CAlarmDisplayWnd::OnSlotCleared(int32_t slot) {
  if (Config().AlarmListMode != 0) RemoveSlotRows(slot);
}

// Access and mode are checked first, then a remote group decides for itself. Locally the slot must
// still hold a record; returned alarms and events may go, and so may entries whose alarm is no
// longer active.
bool CAlarmDisplayWnd::CanClearRow(int row) const {
  const CAlarmDisplayConfig& c = Config();
  if (Access() < c.ClearAccess || c.AlarmListMode == 0) return false;
  const AlarmRowData* d = RowData(row);
  if (d == nullptr) return false;
  if (remote_.IsRemote()) return remote_.CanClearRow(c.GroupName, d->stateClass, d->id);
  if (hooks_.alarmList == nullptr) return false;
  int32_t tagId = -1;
  const CAlarmRecord* record = hooks_.alarmList->GetSlot(d->id, &tagId);
  if (record == nullptr) return false;
  if (d->stateClass == 2 || d->stateClass == 3) return true;
  const CTag* tag = tags_ != nullptr ? tags_->GetTag(tagId) : nullptr;
  const CTagAlarm* state = tag != nullptr && d->alarmType <= 3 ? tag->GetAlarmRecord(d->alarmType) : nullptr;
  if (state == nullptr || state->GetState() == 0) return true;
  // An entry of an alarm that is still active goes only once a newer event of that alarm exists.
  return record->GetTickStamp() < std::max(state->GetStateTick(), state->GetAckTick());
}

// Returns the main window's answer for a local row, and 0 both for a refused row and for a remote
// one. The row isn't deleted here but when the slot's removal is reported back, so d must not be
// used after the call.
int CAlarmDisplayWnd::ClearRow(int row) {
  if (!CanClearRow(row)) return 0;
  const AlarmRowData* d = RowData(row);
  if (remote_.IsRemote()) {
    // The group drops the slot, and every display its row (0x801).
    remote_.ClearRow(Config().GroupName, d->id);
    return 0;
  }
  return int(platform::sendMessage(mainWindow_, WMR_ALARMREMOVE, platform::WParam(d->id),
                                   platform::LParam(GetSafeHwnd())));
}

void CAlarmDisplayWnd::ClearSelected() {
  if (!list_) return;
  int s = list_->GetFirstSelected();
  if (s < 0) return;
  ClearRow(s);
  // With three rows and the last (2) cleared, two remain and row 1 is selected. If the only row
  // went, s becomes -1 and nothing is selected. A refused clearing leaves the selection where it
  // was.
  if (s >= list_->GetRowCount()) s -= 1;
  if (s >= 0) {
    list_->SelectRow(s);
    list_->ScrollToRow(s, false);
  }
}

void CAlarmDisplayWnd::ClearAll() {
  if (!list_) return;
  // Runs from the bottom up because a removed row shifts only the rows below it, which have been
  // visited already.
  for (int row = list_->GetRowCount() - 1; row >= 0; --row) ClearRow(row);
}

// The first repaint after a row change erases the background; it then sets redrawQuiet_, so
// following blink repaints don't erase and flicker less.
void CAlarmDisplayWnd::RedrawIfDirty() {
  if (!dirty_ || !list_) return;
  platform::invalidateRect(list_->GetSafeHwnd(), nullptr, !redrawQuiet_);
  redrawQuiet_ = true;
  dirty_ = false;
}

// Returns false and leaves the list untouched when none of the state colours blinks, which spares
// a repaint at every tick. Otherwise the phase flips between 0 and 1.
bool CAlarmDisplayWnd::ToggleBlink() {
  bool blinks = false;
  for (const AlarmStateColour& s : Config().StateColours) blinks = blinks || s.textBlinks != 0 || s.backBlinks != 0;
  if (!blinks || !list_) return false;
  dirty_ = true;
  list_->blinkPhase = list_->blinkPhase != 0 ? 0 : 1;
  list_->blinkOnlyRepaint = 1;
  return true;
}

void CAlarmDisplayWnd::SendListKey(uint32_t key) {
  // Sent to the list as a key press, so moving the selection is left to the list's own keyboard
  // handling; the last argument is a repeat count of 1.
  if (list_) platform::sendMessage(list_->GetSafeHwnd(), platform::kMsgKeyDown, key, 1);
}

void CAlarmDisplayWnd::SelectGroup(const std::u16string* name) {
  if (Access() < Config().FilterAccess) return;
  // The group picker is not offered here: a command without a name changes nothing.
  if (name == nullptr || hooks_.groups == nullptr) return;
  const std::u16string qualified = remote_.QualifiedName(*name);
  // An unknown group leaves the display as it was. The comparison with the current name below
  // avoids a needless release and rebuild.
  if (hooks_.groups->FindByName(qualified) == nullptr) return;
  if (platform::toUtf8(qualified) == platform::toUtf8(Config().GroupName)) return;
  // The release needs the old name, so it comes before the assignment; the new binding comes
  // before RebuildRows, which asks remote_ whether the group is remote.
  remote_.Release(Config().GroupName);
  Config().GroupName = qualified;
  remote_.Bind(Config().GroupName);
  RebuildRows();
}

void CAlarmDisplayWnd::SetPriorityLimit(const std::u16string* text) {
  if (Access() < Config().FilterAccess) return;
  // The numeric keypad is not offered here: a command without a number changes nothing.
  if (text == nullptr) return;
  const std::optional<double> v = DecimalNumber(*text);
  if (!v) return;
  // The inner clamp keeps the conversion to int32_t defined for huge numbers, the outer one sets
  // the allowed range: "1500.7" becomes 1500 and then 999, "-5" becomes 0.
  const int32_t limit = std::clamp(int32_t(std::clamp(*v, -1.0e9, 1.0e9)), 0, 999);
  if (limit == Config().PriorityLimit) return;
  Config().PriorityLimit = limit;
  RebuildRows();
}

// Has the list format its rows into export lines and passes them to the printer with the titles
// and separator in front. An empty list prints nothing.
void CAlarmDisplayWnd::Print() {
  if (!list_ || hooks_.printer == nullptr) return;
  list_->ClearExportLines();
  if (list_->FormatAllRows() == 0) return;
  // Records arriving while the printer runs are refused, so the rows stay as formatted. That is
  // why the rows are rebuilt once acceptRows_ is set again.
  acceptRows_ = false;
  std::vector<std::u16string> lines;
  if (Config().ShowTitles != 0) lines.push_back(list_->HeaderLine());
  lines.push_back(list_->SeparatorLine());
  for (int i = 0; i < list_->GetExportLineCount(); ++i) {
    std::u16string line;
    if (list_->GetExportLine(i, line)) lines.push_back(line);
  }
  int32_t shown = 0;
  for (int32_t word : Config().ColumnWidth) shown += (word & kAlarmColumnShown) != 0 ? 1 : 0;
  hooks_.printer->PrintTextReport(GetSafeHwnd(), lines, shown, list_->GetExportWidths(),
                                  int32_t(lines.size()) + 3);
  list_->ClearExportLines();
  acceptRows_ = true;
  RebuildRows();
}

// Dispatches a command by number. Codes without a case, such as 112, do nothing, but the focus
// returns to the main window whatever the code.
void CAlarmDisplayWnd::OnScriptCommand(int32_t code, const std::u16string* argument) {
  if (code >= kFirstCommand && code <= kLastCommand) {
    switch (code) {
      case 101: Print(); break;
      case 102: SendListKey(kKeyHome); break;
      case 103: SendListKey(kKeyEnd); break;
      case 104: SendListKey(kKeyUp); break;
      case 105: SendListKey(kKeyDown); break;
      case 106: SendListKey(kKeyPrior); break;
      case 107: SendListKey(kKeyNext); break;
      case 108:
      case 113: SelectGroup(argument); break;
      case 109:
      case 114: SetPriorityLimit(argument); break;
      case 110: ClearAll(); break;
      case 111: ClearSelected(); break;
      case 115: RebuildRows(); break;
      case 116:
      case 117: {
        // Without an argument there is no row number: the command is ignored.
        if (argument == nullptr) break;
        std::u16string text = argument->substr(0, std::min(argument->size(), kAcknowledgeArgumentChars));
        // For 117 the row number ends at the comma, so "5,checked" gives "5". For 116 comma is
        // npos and the whole text is taken.
        const size_t comma = code == 117 ? text.find(u',') : std::u16string::npos;
        const std::optional<double> n = DecimalNumber(text.substr(0, comma));
        if (!n) break;
        // Clamping first keeps the cast within int's range. "2.9" selects row 2, counted from 0;
        // large negative numbers become -1, and huge ones fail against the row count.
        const int row = int(std::clamp(*n, -1.0, 1.0e9));
        if (!list_ || row < 0 || row >= list_->GetRowCount()) break;
        if (code == 116) {
          ClearRow(row);
        } else {
          // The acknowledgement with its comment goes through the main window's acknowledgement, which is
          // not part of the display: the row is selected.
          list_->SelectRow(row);
        }
        break;
      }
      default: break;
    }
  }
  platform::setFocus(mainWindow_);
}

// The picture's address travels in the paint message; sendMessage returns only after the list has
// painted, so the picture is still alive while in use.
void CAlarmDisplayWnd::PaintInto(platform::DeviceContext& dc, bool forPrinting) {
  if (!list_) return;
  // The list paints at its own (0, 0): into a picture of its size, which goes to the object's top-left
  // corner of the caller's surface.
  const platform::Rect r = platform::clientRect(list_->GetSafeHwnd());
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return;
  auto picture = platform::DeviceContext::createCompatible(nullptr);
  picture->selectBitmap(platform::Bitmap::create(width, height, 32));
  picture->fillRect(platform::Rect{0, 0, width, height}, *platform::Brush::createSolid(platform::rgb(255, 255, 255)));
  // The flag is set only around this paint, so that later paints on the screen are not treated as
  // printing.
  list_->SetPrintingFlag(1);
  platform::sendMessage(list_->GetSafeHwnd(), platform::kMsgPaint, reinterpret_cast<platform::WParam>(picture.get()));
  list_->SetPrintingFlag(0);
  dc.bitBlt(object_.GetLeft(), object_.GetTop(), width, height, picture.get(), 0, 0, platform::kRopSrcCopy);
}

// The corners may be stored in either order, and an area without width or height is never hit.
// Both edges count: with left 10 and right 20, x from 10 to 20 hits while 9 and 21 don't.
bool CAlarmDisplayWnd::HitsBrowserArea(int32_t x, int32_t y) const {
  const AlarmBrowserArea& a = Config().BrowserArea;
  const int32_t left = std::min(a.left, a.right), right = std::max(a.left, a.right);
  const int32_t top = std::min(a.top, a.bottom), bottom = std::max(a.top, a.bottom);
  if (left == right || top == bottom) return false;
  return x + 1 > left && x - 1 < right && y + 1 > top && y - 1 < bottom;
}

namespace {

// Adapts the display to the panel's child window interface and owns it: destroying this object
// destroys the window, which unregisters itself.
class AlarmDisplayChild : public IRuntimeChildWindow {
 public:
  explicit AlarmDisplayChild(std::unique_ptr<CAlarmDisplayWnd> window) : window_(std::move(window)) {}
  platform::WindowId Handle() const override { return window_->GetSafeHwnd(); }
  void Move(int32_t x, int32_t y) override {
    // Only the position changes; the zero sizes are ignored because of kPosNoSize.
    platform::setWindowPos(Handle(), platform::kNoWindow, x, y, 0, 0,
                           platform::kPosNoSize | platform::kPosNoZOrder | platform::kPosNoActivate);
  }
  void PaintInto(platform::DeviceContext& dc, bool forPrinting) override { window_->PaintInto(dc, forPrinting); }
  void InvalidateAll(bool erase) override {
    // The list is invalidated rather than its parent, since it covers the whole client area.
    if (window_->List()) platform::invalidateRect(window_->List()->GetSafeHwnd(), nullptr, erase);
  }
  // A language change: every row again.
  void MarkDirty() override { window_->RebuildAll(); }
  bool HitsBrowserArea(int32_t x, int32_t y) const override { return window_->HitsBrowserArea(x, y); }
  void OpenAlarmBrowser() override { window_->OpenAlarmBrowser(); }
  CAlarmDisplayWnd& Window() { return *window_; }

 private:
  std::unique_ptr<CAlarmDisplayWnd> window_;
};

}  // namespace

// Returns null for an object that isn't an alarm display. The placement and background are written
// into the object's configuration before the window is built, because the constructor takes its
// rectangle and ApplySettings its colour from there.
std::unique_ptr<IRuntimeChildWindow> CAlarmDisplayWindowFactory::CreateAlarmDisplayWindow(
    const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
  auto* display = dynamic_cast<CAlarmDisplayObject*>(&object);
  if (display == nullptr) return nullptr;
  CAlarmDisplayConfig& c = display->Config();
  c.Window.x = placement.left;
  c.Window.y = placement.top;
  c.Window.width = placement.width;
  c.Window.height = placement.height;
  c.BackColour = uint32_t(placement.backgroundColor);
  // Without a hooks function the display gets empty hooks: no groups, alarm list or printer, and
  // access level 0.
  AlarmDisplayHooks hooks = hooks_ ? hooks_(context.mainWindow) : AlarmDisplayHooks{};
  auto window = std::make_unique<CAlarmDisplayWnd>(context.mainWindow, context.parent, *display, context.tags,
                                                   std::move(hooks));
  // On failure the unique_ptr destroys the half-built window, whose destructor undoes whatever had
  // been set up.
  if (!window->IsWindow() || window->List() == nullptr) return nullptr;
  return std::make_unique<AlarmDisplayChild>(std::move(window));
}

}  // namespace hmi
