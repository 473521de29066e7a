/*
 * Shows the alarms of one alarm group in an owner-drawn list that sits as a child window on a
 * runtime screen. Depending on the list mode, rows come from the current alarm states of the tags
 * or from the alarm list's records; a group of another panel supplies its own. The rebuilds and
 * single new alarms pass through AddRow, which filters, formats and inserts. Changes switch list
 * drawing off and set a dirty flag, and RedrawIfDirty later switches it on and repaints. While a
 * browser dialog is open it has a second list, and commands act on that one.
 */
#include "hmi/alarm_display/alarm_display_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/alarms/alarm_texts.h"
#include "hmi/base/alarm_text_lists.h"
#include "hmi/base/string_table.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/memory_pool.h"
#include "hmi/base/services/entry_services.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "hmi/users/user_list.h"
#include "platform/gdi/device_context.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"

namespace hmi {
namespace {

// Script codes outside this range run no command.
constexpr int32_t kFirstCommand = 101;
constexpr int32_t kLastCommand = 117;
// Virtual key codes, sent to the list as key presses so that the control does its own scrolling
// and selecting.
constexpr uint32_t kKeyHome = 36, kKeyEnd = 35, kKeyUp = 38, kKeyDown = 40, kKeyPrior = 33, kKeyNext = 34;
constexpr size_t kAcknowledgeArgumentChars = 255;
constexpr int32_t kCommentChars = 200;
// The list's redraw switch (wParam 0 off, 1 on).
constexpr uint32_t kMsgSetRedraw = 0x000B;
// WM_COMMAND ids of the display window.
constexpr uint32_t kWmClearAll = 120, kWmPickGroup = 121, kWmClearSelected = 122,
                   kWmAcknowledge = 123, kWmPrint = 124, kWmPriorityKeypad = 125,
                   kWmMarkDirty = 132;
// Texts: the group words of word and bit alarm rows, the keypad prompts.
constexpr uint32_t kTextWordAlarmGroup = 20152;
constexpr uint32_t kTextBitAlarmGroup = 20153;
constexpr uint32_t kTextCommentPrompt = 11210;

// One acknowledgement comment keypad at a time, in the whole program.
bool g_commentKeypadOpen = false;

// A decimal number at the start of the text (a fraction is cut off); nothing when there is none.
std::optional<double> DecimalNumber(const std::u16string& text) {
  // The fraction is still in the result; the callers lose it when they cast to int, so "12.7" ends
  // as 12. Text after the number is ignored.
  const std::string narrow = platform::toUtf8(text);
  char* end = nullptr;
  const double value = std::strtod(narrow.c_str(), &end);
  // strtod leaves end at the start when it converted nothing. It also accepts "inf" and "nan",
  // which are refused here because the callers clamp and cast the value.
  if (end == narrow.c_str() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The class picks the row's colours and decides what may be done with it: 0 is unacknowledged, 1
// acknowledged, 2 level 0, 3 level -3. The level is looked at first, so an acknowledged record of
// level 0 is still class 2.
int32_t StateClassOf(int32_t level, bool acknowledged) {
  if (level == -3) return 3;
  if (level == 0) return 2;
  return acknowledged ? 1 : 0;
}

// The bit number after ".x[" in a point name; -1 when there is none.
int32_t BitOfPointName(std::u16string_view name) {
  const size_t at = name.find(u".x[");
  if (at == std::u16string_view::npos) return -1;
  int32_t bit = 0;
  // Skips the three characters of ".x[", so ".x[12]" gives 12 and ".x[]" gives -1.
  size_t i = at + 3;
  if (i >= name.size() || name[i] < u'0' || name[i] > u'9') return -1;
  // The limit of 1000 stops a long run of digits before it can overflow: the largest result is
  // 9999.
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9' && bit < 1000; ++i) bit = bit * 10 + (name[i] - u'0');
  return bit;
}

void SetRedraw(COwnerDrawListCtrl* list, bool on) {
  if (list != nullptr) platform::sendMessage(list->GetSafeHwnd(), kMsgSetRedraw, on ? 1 : 0, 0);
}

}  // namespace

// remote_ is built from hooks_ and not from the parameter, which has been moved from by then.
// hooks_ therefore has to be declared before remote_ in the class.
CAlarmDisplayWnd::CAlarmDisplayWnd(platform::WindowId mainWindow, platform::WindowId parent,
                                   CAlarmDisplayObject& object, CTagDatabase* tags, AlarmDisplayHooks hooks)
    : mainWindow_(mainWindow), object_(object), tags_(tags), hooks_(std::move(hooks)),
      remote_(hooks_.groups, hooks_.remote) {
  for (int i = 0; i < kOwnerDrawListColumns; ++i) columnOrder_[i] = i;
  // With panel networking on, a group of this panel is named with its node.
  Config().GroupName = remote_.QualifiedName(Config().GroupName);
  // Bound under the qualified name that was just stored, because Release is later called with the
  // stored name.
  remote_.Bind(Config().GroupName);
  // Wraps a parameterless method as a message handler that answers 0.
  auto command = [this](uint32_t id, std::function<void()> run) {
    Messages().AddCommand(id, [run = std::move(run)](platform::WParam, platform::LParam) -> platform::LResult {
      run();
      return 0;
    });
  };
  command(kWmClearAll, [this] { ClearAll(); });
  command(kWmPickGroup, [this] { SelectGroup(nullptr); });
  command(kWmClearSelected, [this] { ClearSelected(); });
  command(kWmAcknowledge, [this] { AcknowledgeSelected(); });
  command(kWmPrint, [this] { Print(); });
  command(kWmPriorityKeypad, [this] { SetPriorityLimit(nullptr); });
  command(kWmMarkDirty, [this] { MarkDirty(); });
  const CAlarmDisplayConfig& c = Config();
  const platform::Rect rect{c.Window.x, c.Window.y, c.Window.x + c.Window.width, c.Window.y + c.Window.height};
  // Comes last because creating the window runs OnCreate, which reads the members and the
  // configuration. The factory looks for the window and its list as soon as the constructor
  // returns.
  Create(u"", c.Window.name, platform::kStyleChild | platform::kStyleVisible | platform::kStyleClipSiblings, &rect,
         parent);
}

CAlarmDisplayWnd::~CAlarmDisplayWnd() {
  // What the display opened ends before it goes: the browser lets go of it, and the keypads and the picker
  // over the browser or the display end (their modal loops return as the stack unwinds, and lifetime_ tells
  // the display's code that waited in them that it is gone).
  if (browser_ != nullptr) browser_->DetachDisplay();
  // From here on ActiveList and DialogOwner fall back to the display's own list and window.
  browser_ = nullptr;
  browserOpen_ = false;
  browserList_ = nullptr;
  EndDialogsOwnedBy(GetSafeHwnd());
  remote_.Release(Config().GroupName);
  // The cast to the interface has to match the one in OnCreate: with several base classes a plain
  // this could be a different address, and the main window would not recognise the registration.
  if (registered_) platform::sendMessage(mainWindow_, WMR_REGALARMDISPLAY, 0,
                                         reinterpret_cast<platform::LParam>(static_cast<IAlarmDisplayWindow*>(this)));
  if (hooks_.registry != nullptr) {
    const std::u16string name = DisplayName();
    hooks_.registry->DropAlarmDisplayRegistrations(name);
    hooks_.registry->MarkAlarmDisplayChanged(name);
  }
  // The list goes before its parent window and while settings_, to which it holds a pointer, still
  // exists.
  list_.reset();
  if (IsWindow()) DestroyWindow();
}

CAlarmDisplayConfig& CAlarmDisplayWnd::Config() const { return object_.Config(); }
std::u16string CAlarmDisplayWnd::DisplayName() const { return Config().Window.name; }
std::u16string CAlarmDisplayWnd::DisplayGroup() const { return Config().GroupName; }
// Without a hook the level is 0, so functions that ask for a higher level stay locked.
int32_t CAlarmDisplayWnd::Access() const { return hooks_.accessLevel ? hooks_.accessLevel() : 0; }

// The list that the operator is working in: the browser's while it is open, else the display's
// own. It can be null, which callers have to check.
COwnerDrawListCtrl* CAlarmDisplayWnd::ActiveList() const {
  return browserOpen_ && browserList_ != nullptr ? browserList_ : list_.get();
}

// Dialogs opened while the browser is up belong to the browser, so that they appear over it and
// not behind it.
platform::WindowId CAlarmDisplayWnd::DialogOwner() const {
  const platform::WindowId browser = browser_ != nullptr ? browser_->GetSafeHwnd() : platform::kNoWindow;
  return browser != platform::kNoWindow ? browser : GetSafeHwnd();
}

// Runs one keypad or picker. The call is modal, so the display may be destroyed before it returns;
// after kGone the caller must return without touching a member. A second entry while one is open
// counts as cancelled.
CAlarmDisplayWnd::EntryEnd CAlarmDisplayWnd::RunEntry(
    const std::function<bool(IOperatorEntries&, platform::WindowId owner)>& entry) {
  if (hooks_.entry == nullptr || entryOpen_) return EntryEnd::kCancelled;
  // A weak pointer on the stack outlives the object, so it can still be asked after the display is
  // gone.
  const std::weak_ptr<char> alive = lifetime_;
  entryOpen_ = true;
  const bool entered = entry(*hooks_.entry, DialogOwner());
  // Tested before entryOpen_ is written, because that member no longer exists once the display has
  // been destroyed.
  if (alive.expired()) return EntryEnd::kGone;
  entryOpen_ = false;
  return entered ? EntryEnd::kEntered : EntryEnd::kCancelled;
}

// The list stores a bare pointer with each row. The cast holds because the rows inserted here, the
// status row of a remote group included, carry an AlarmRowData.
const AlarmRowData* CAlarmDisplayWnd::GetRowData(const COwnerDrawListCtrl* list, int row) {
  return list != nullptr ? static_cast<const AlarmRowData*>(list->GetRowObject(row)) : nullptr;
}

// Copies the configuration into the block that the list reads through AttachSettings. A changed
// configuration reaches the list only after this has run again.
void CAlarmDisplayWnd::ApplySettings() {
  const CAlarmDisplayConfig& c = Config();
  settings_.listBackground = platform::ColorRef(c.BackColour);
  // Keeps the low 16 bits of the configured word.
  for (int i = 0; i < kOwnerDrawListColumns; ++i) settings_.columnWords[i] = uint16_t(c.ColumnWidth[size_t(i)]);
  settings_.showHeaders = c.ShowTitles;
  // The browser offers clearing (its plain buttons) in alarm-list mode, acknowledging with a comment otherwise.
  settings_.ackWithoutComment = c.AlarmListMode != 0 ? 1 : 0;
  settings_.listFont = c.Font.get();
  settings_.openBrowserOnClick = c.BrowserOnTouch ? 1 : 0;
  // Indexed by the state class that StateClassOf gives, hence four entries.
  for (size_t k = 0; k < 4; ++k) {
    const AlarmStateColour& s = c.StateColours[k];
    settings_.colourClasses[k] = {platform::ColorRef(s.textColour), s.textBlinks, platform::ColorRef(s.backColour),
                                  s.backBlinks};
  }
  settings_.linesPerRow = c.RowLines;
  settings_.horizontalScrolling = c.HorizontalScroll ? 1 : 0;
}

// The order matters: the settings are filled before the list gets them, and the columns are set up
// before the rows, since AddRow refuses rows until columnsReady_ is set. A result of -1 reports
// that creation failed.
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
  platform::sendMessage(mainWindow_, WMR_REGALARMDISPLAY, 1,
                        reinterpret_cast<platform::LParam>(static_cast<IAlarmDisplayWindow*>(this)));
  // Remembered so that the destructor signs off only a display that signed on.
  registered_ = true;
  // Columns and rows are made on the first creation only; a later one keeps the column order
  // already worked out.
  const bool first = !columnsReady_;
  if (first) SetUpColumns();
  list_->SetupColumns(columnOrder_);
  if (first) RebuildRows();
  return 0;
}

// Sorts the column numbers by their configured keys, so that columnOrder_[k] is the column at
// display place k. With keys 2, 0, 1 for the first three columns and larger keys after them, the
// order starts 1, 2, 0.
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
  // Column widths are in characters, so a pixel width is needed; 7 stands in when the list reports
  // none.
  const int32_t pitch = list_->GetAverageCharWidth() > 0 ? list_->GetAverageCharWidth() : 7;
  std::vector<int32_t> stops;
  int32_t running = 0;
  list_->wrapColumn1 = -1;
  list_->wrapColumn2 = -1;
  for (int k = 0; k < kOwnerDrawListColumns; ++k) {
    const int column = columnOrder_[k];
    const int32_t width = c.ShownWidth(column);
    // A hidden column gets no tab stop and takes no place in the numbering below.
    if (width == 0) continue;
    const int32_t n = int32_t(stops.size());
    // The wrap columns are stored as places among the shown columns, not as column numbers. They
    // stay -1 when the column is hidden.
    if (column == 6) list_->wrapColumn1 = n;
    if (column == 11) list_->wrapColumn2 = n;
    running += width;
    // A stop is the right edge of its column, counted from the left of the row. Shown widths of 10
    // and 5 characters at 7 pixels give stops at 70 and 105.
    stops.push_back(pitch * running);
  }
  list_->hasWrap = (list_->wrapColumn1 >= 0 || list_->wrapColumn2 >= 0) ? 1 : 0;
  if (!stops.empty()) list_->SetTabStops(int32_t(stops.size()), stops.data());
  columnsReady_ = true;
}

int CAlarmDisplayWnd::GetSelectedRow() const { return list_ ? list_->GetFirstSelected() : -1; }

// Without a list the outputs keep what the caller put there. Null pointers are skipped.
void CAlarmDisplayWnd::GetWrapColumns(int32_t* wrapColumn1, int32_t* wrapColumn2, int32_t* hasWrap) const {
  if (!list_) return;
  if (wrapColumn1 != nullptr) *wrapColumn1 = list_->wrapColumn1;
  if (wrapColumn2 != nullptr) *wrapColumn2 = list_->wrapColumn2;
  if (hasWrap != nullptr) *hasWrap = list_->hasWrap;
}

// Stops the list from drawing while its rows change. Drawing stays off until RedrawIfDirty turns
// it on again, so a burst of alarms costs one repaint.
void CAlarmDisplayWnd::MarkChanged(COwnerDrawListCtrl* list) {
  SetRedraw(list, false);
  dirty_ = true;
  // The next repaint also erases the background, which is needed when rows have moved or gone.
  redrawQuiet_ = false;
}

void CAlarmDisplayWnd::MarkDirty() {
  dirty_ = true;
  redrawQuiet_ = false;
}

// Tells the registry by display name that the content or a setting changed, for clients that poll
// it.
void CAlarmDisplayWnd::NotifyChanged() {
  if (hooks_.registry != nullptr) hooks_.registry->MarkAlarmDisplayChanged(DisplayName());
}

// Called after a deletion. The rows below the deleted one have moved up, so a selection further
// down follows its alarm: with row 2 deleted and 5 selected, 4 becomes the selection.
void CAlarmDisplayWnd::SelectMoved(COwnerDrawListCtrl* list, int deletedRow) {
  const int selected = list->GetFirstSelected();
  // Also ends here when nothing is selected, as -1 is below any row number.
  if (deletedRow >= selected) return;
  list->SelectRow(selected - 1);
  list->ScrollToRow(selected - 1, false);
  // The display's own list follows the browser's selection.
  if (list == browserList_ && list_) {
    list_->SelectRow(selected - 1);
    list_->ScrollToRow(selected - 1, false);
  }
}

// Puts one row into one list, selects it and scrolls to it. Each list gets its own copy of the
// data, so the two lists never share a block.
void CAlarmDisplayWnd::InsertRow(COwnerDrawListCtrl* list, const std::array<std::u16string, 12>& cells,
                                 uint32_t seconds, uint32_t tick, int32_t colour, const AlarmRowData& data) {
  const char16_t* texts[kOwnerDrawListColumns];
  for (int i = 0; i < kOwnerDrawListColumns; ++i) texts[i] = cells[size_t(i)].c_str();
  // Two tries at most: one on the list as it is, one after the last row has been dropped to make
  // room.
  for (int attempt = 0; attempt < 2; ++attempt) {
    void* block = CMemoryPool::Alloc(sizeof(AlarmRowData));
    auto* rowData = new (block) AlarmRowData(data);
    // On success the list keeps rowData; on failure it still belongs to this method, which frees
    // it.
    const int row = list->InsertRow(texts, seconds, tick, columnOrder_, colour, rowData);
    if (row >= 0) {
      list->SelectRow(row);
      list->ScrollToRow(row, false);
      return;
    }
    // The block is freed without a destructor call, so AlarmRowData has to stay a plain structure
    // without members that own memory.
    CMemoryPool::Free(block);
    // A full list drops its oldest row and tries once more.
    if (list->GetRowCount() == 0) return;
    list->DeleteRow(list->GetRowCount() - 1);
  }
}

// The one way for an alarm into the lists. It filters by priority and group, removes the alarm's
// older row when alarm states are shown, formats the cells once and inserts them into each target
// list.
void CAlarmDisplayWnd::AddRow(CTag& tag, const CAlarmRecord& record, int32_t slot, std::u16string_view operatorName,
                              const AlarmEntry& entry) {
  // acceptRows_ is off while a report prints; alarms that arrive then are left out here and picked
  // up by the rebuild after printing.
  if (!list_ || !acceptRows_ || !columnsReady_) return;
  CAlarmDisplayConfig& c = Config();
  // The limit itself still passes: with a limit of 10, option 10 is shown and 11 is not.
  if (c.PriorityLimit < tag.GetAlarmOption()) return;
  const char16_t* tagGroup = tag.GetAlarmGroupName();
  if (hooks_.groups == nullptr || !hooks_.groups->IsInGroup(c.GroupName, tagGroup ? tagGroup : u"")) return;
  COwnerDrawListCtrl* lists[2] = {nullptr, nullptr};
  // A rebuild fills just the list it was started for. Without this test, rebuilding the browser's
  // list would insert the same rows into the display's list again. A newly arrived alarm goes to
  // both.
  if (rebuildingOwn_) {
    lists[0] = list_.get();
  } else if (rebuildingBrowser_) {
    lists[0] = browserList_;
  } else {
    lists[0] = list_.get();
    if (browserOpen_) lists[1] = browserList_;
  }
  for (COwnerDrawListCtrl* list : lists) {
    if (list != nullptr) MarkChanged(list);
  }
  NotifyChanged();
  const bool listMode = c.AlarmListMode != 0;
  const int32_t type = record.GetType();
  // The bit number is in the low byte of the entry's field. Other alarm types use -1.
  const int32_t bit = type == kAlarmClassBit && entry.bit != nullptr ? (entry.bit->bit & 0xFF) : -1;
  // Alarm states have one row per alarm, so the old row goes before the new one comes. In
  // alarm-list mode the rows are a history and stay.
  if (!listMode) {
    for (COwnerDrawListCtrl* list : lists) {
      if (list == nullptr) continue;
      for (int row = 0; row < list->GetRowCount(); ++row) {
        const AlarmRowData* d = GetRowData(list, row);
        // Tag and type identify an alarm, except for bit alarms: one tag can have several of them
        // at once, so there the bit has to match too.
        if (d != nullptr && d->tagId == tag.GetId() && d->alarmType == type &&
            (type != kAlarmClassBit || d->bit == bit)) {
          list->DeleteRow(row);
          SelectMoved(list, row);
          break;
        }
      }
    }
    // An alarm that returned to normal leaves the display.
    if (record.GetLevel() == 0) return;
  }
  // The time shown: an acknowledged row of the alarm states shows when its alarm came (the live state, or
  // the word or bit entry's last raise); every other row its record's time.
  int64_t shownTime = uint32_t(record.GetTimeStamp());
  // Affects the displayed time only; the row's sort keys further down still come from the record
  // itself.
  if (!listMode && record.IsAcknowledged()) {
    if (type == kAlarmClassWord && entry.word != nullptr) {
      shownTime = entry.word->raisedTime;
    } else if (type == kAlarmClassBit && entry.bit != nullptr) {
      shownTime = entry.bit->raisedTime;
    } else {
      const CTagAlarm* state =
          type == kAlarmClassBit ? (bit >= 0 ? tag.GetBitAlarmRecord(kAlarmClassBit, bit) : nullptr)
                                 : tag.GetAlarmRecord(type);
      if (state != nullptr) shownTime = state->GetTime();
    }
  }
  // A copy for display: it takes name and data type from the tag and the operator from the caller,
  // which may differ from those in the record.
  CAlarmRecord shown(tag.GetName() ? tag.GetName() : u"", tag.GetDataType(), record.GetValue(), record.GetLimit(),
                     record.GetLevel(), type, 0, record.GetGroup(), operatorName, record.GetMessage(),
                     record.IsAcknowledged() ? 1 : 0, u"");
  if (record.GetComment()[0] != 0) shown.SetComment(record.GetComment());
  // The cells are a buffer in the configuration that is used again for each row, so text of the
  // row before has to be removed.
  for (std::u16string& cell : c.Cells) cell.clear();
  int32_t colour = 0;
  FormatAlarmRowTexts(c.DateFormat, c.TimeFormat, c.ColumnWidth, shownTime, c.ColumnOrder, tag, shown, listMode,
                      entry.bit, &colour, c.Cells);
  AlarmRowData data;
  // Rows of local alarm states have no slot and carry 0. This is why OnSlotRemoved and
  // OnSlotCleared leave them alone.
  data.id = listMode || remote_.IsRemote() ? slot : 0;
  data.tagId = tag.GetId();
  data.alarmType = type;
  data.stateClass = StateClassOf(record.GetLevel(), record.IsAcknowledged() != 0);
  data.bit = bit;
  for (COwnerDrawListCtrl* list : lists) {
    if (list != nullptr) InsertRow(list, c.Cells, uint32_t(record.GetTimeStamp()), record.GetTickStamp(), colour, data);
  }
}

// Empties the list and fills it from one of three sources: the remote group, the tags' alarm
// states or the alarm list. The rows return through AddRow, so the caller has to set
// rebuildingOwn_ or rebuildingBrowser_ first.
void CAlarmDisplayWnd::BuildRows(COwnerDrawListCtrl* list) {
  list->DeleteAllRows();
  MarkChanged(list);
  if (remote_.IsRemote()) {
    // The group's cache; while its source is not connected, one row that says so.
    const std::optional<std::u16string> status = remote_.BuildRows(
        Config().GroupName, Config().AlarmListMode != 0,
        [this](CTag& tag, const CAlarmRecord& r, int32_t slot, const AlarmEntry& e) {
          AddRow(tag, r, slot, r.GetOperator(), e);
        });
    if (status) {
      auto* rowData = new (CMemoryPool::Alloc(sizeof(AlarmRowData))) AlarmRowData{0, 0, 0, 3, -1};
      // A row that the list refused is not owned by it and is freed here.
      if (list->InsertTextRow(status->c_str(), 0, 0, rowData) < 0) CMemoryPool::Free(rowData);
    }
    return;
  }
  if (Config().AlarmListMode == 0) {
    BuildAlarmStateRows();
    return;
  }
  // Every record of the alarm list, oldest first (each goes above the older ones).
  if (hooks_.alarmList == nullptr || tags_ == nullptr) return;
  // The slots are collected first and the rows added afterwards, so nothing that AddRow triggers
  // can come between two steps of the walk.
  int32_t tagId = -1, slot = -1;
  std::vector<std::pair<int32_t, int32_t>> slots;
  for (const CAlarmRecord* r = hooks_.alarmList->NextRecord(&tagId, &slot, true); r != nullptr;
       r = hooks_.alarmList->NextRecord(&tagId, &slot, false)) {
    slots.emplace_back(tagId, slot);
  }
  for (const auto& [id, s] : slots) {
    const CAlarmRecord* r = hooks_.alarmList->GetSlot(s, nullptr);
    CTag* tag = tags_->GetTag(id);
    // A slot or tag that can no longer be found is passed over.
    if (r == nullptr || tag == nullptr) continue;
    // A bit alarm's entry carries the bit of its point name (0 when it names none).
    CBitTextItem bitEntry;
    AlarmEntry entry;
    if (r->GetType() == kAlarmClassBit) {
      // bitEntry lives just for this pass of the loop; AddRow may use the pointer during the call
      // but must not keep it.
      bitEntry.bit = std::max(BitOfPointName(r->GetPointName()), 0);
      entry.bit = &bitEntry;
    }
    AddRow(*tag, *r, s, r->GetOperator(), entry);
  }
}

// Makes rows from what the tags report now, without the alarm list. Each state becomes a temporary
// record, so that AddRow can treat it like a stored one.
void CAlarmDisplayWnd::BuildAlarmStateRows() {
  if (tags_ == nullptr) return;
  const AlarmTextLists* texts = hooks_.alarmTexts;
  // Copied into strings of its own because the pointers from c_str() are used until the loop over
  // the tags ends.
  const std::u16string wordGroup(CStringTable::Get(kTextWordAlarmGroup));
  const std::u16string bitGroup(CStringTable::Get(kTextBitAlarmGroup));
  std::vector<CWordTextItem*> words;
  std::vector<CBitTextItem*> bits;
  // One row of a state: not yet acknowledged with the alarm's time and tick, else with the acknowledgement's.
  auto add = [&](CTag& tag, const CTagAlarm& state, int32_t type, const char16_t* group, std::u16string_view message,
                 const AlarmEntry& entry) {
    const bool acknowledged = !state.IsUnacknowledged();
    CAlarmRecord record(tag.GetName() ? tag.GetName() : u"", tag.GetDataType(), state.GetStateValue(),
                        tag.GetAlarmField(state.GetState(), type), state.GetState(), type, tag.GetAlarmOption(),
                        group, state.GetAckText(), message, acknowledged ? 1 : 0, u"");
    // With an alarm at time 100 that was acknowledged at 160, the record carries 160; AddRow then
    // looks up 100 again for the time shown.
    record.SetTimeStamp(int32_t(acknowledged ? state.GetAckTime() : uint32_t(state.GetTime())));
    record.SetTickStamp(acknowledged ? state.GetAckTick() : state.GetStateTick());
    AddRow(tag, record, 0, state.GetAckText(), entry);
  };
  for (int32_t i = 0; i < tags_->GetCount(); ++i) {
    CTag* tag = tags_->GetTag(i);
    if (tag == nullptr) continue;
    const char16_t* groupName = tag->GetAlarmGroupName() ? tag->GetAlarmGroupName() : u"";
    for (int32_t alarmClass = kAlarmClassLevel; alarmClass <= 3; ++alarmClass) {
      const CTagAlarm* state = tag->GetAlarmRecord(alarmClass);
      // State 0 means that there is no alarm to show, which agrees with AddRow leaving out records
      // of level 0.
      if (state == nullptr || state->GetState() == 0) continue;
      add(*tag, *state, alarmClass, groupName, state->GetText(), AlarmEntry{});
    }
    if (texts == nullptr) continue;
    const std::u16string_view name = tag->GetName() ? tag->GetName() : u"";
    // A word alarm shows with the entry of its value; without one it is not shown.
    if (const CTagAlarm* state = tag->GetAlarmRecord(kAlarmClassWord);
        texts->HasWordTexts() && state != nullptr && state->GetState() != 0) {
      texts->FindWordTexts(name, words);
      for (CWordTextItem* item : words) {
        // A tag can have several word texts; the one whose value equals the state's value names
        // the alarm, and the first match is enough.
        if (item->value != state->GetStateValue()) continue;
        AlarmEntry entry;
        entry.word = item;
        add(*tag, *state, kAlarmClassWord, wordGroup.c_str(), item->alarmText, entry);
        break;
      }
    }
    if (!texts->HasBitTexts()) continue;
    bool found = false;
    for (int32_t bit = 0; bit < kBitAlarmRecords; ++bit) {
      const CTagAlarm* state = tag->GetBitAlarmRecord(kAlarmClassBit, bit);
      if (state == nullptr || state->GetState() == 0) continue;
      // The texts are looked up at the tag's first active bit and kept for its other bits, so tags
      // without an active bit cost no search.
      if (!found) {
        texts->FindBitTexts(name, bits);
        found = true;
      }
      for (CBitTextItem* item : bits) {
        // Both the bit, from the low byte, and the number have to match. An entry with bit field
        // 259 belongs to bit 3, since 259 & 0xFF is 3.
        if ((item->bit & 0xFF) != bit || double(item->number) != state->GetStateValue()) continue;
        AlarmEntry entry;
        entry.bit = item;
        add(*tag, *state, kAlarmClassBit, bitGroup.c_str(), item->alarmText, entry);
        break;
      }
    }
  }
}

void CAlarmDisplayWnd::RebuildRows() {
  if (!list_) return;
  // Tells AddRow to fill the display's own list alone. It has to be reset afterwards, or newly
  // arriving alarms would miss an open browser.
  rebuildingOwn_ = true;
  BuildRows(list_.get());
  rebuildingOwn_ = false;
}

void CAlarmDisplayWnd::RebuildBrowserRows() {
  if (browserList_ == nullptr) return;
  rebuildingBrowser_ = true;
  BuildRows(browserList_);
  rebuildingBrowser_ = false;
}

// Makes titles and rows again, for instance after a language change, and puts the selection back.
void CAlarmDisplayWnd::RebuildAll() {
  auto again = [this](COwnerDrawListCtrl* list, void (CAlarmDisplayWnd::*rebuild)()) {
    if (list == nullptr) return;
    // Read before the rows go. Inserting rows moves the selection to the newest insert, so it has
    // to be set again afterwards; it is restored by row number, not by alarm.
    const int selected = list->GetFirstSelected();
    list->RetitleColumns(columnOrder_);
    list->DeleteAllRows();
    (this->*rebuild)();
    if (selected >= 0 && selected < list->GetRowCount()) {
      list->SelectRow(selected);
      list->ScrollToRow(selected, false);
    }
  };
  again(list_.get(), &CAlarmDisplayWnd::RebuildRows);
  if (browserOpen_) again(browserList_, &CAlarmDisplayWnd::RebuildBrowserRows);
}

// Copies the browser's rows into the display's own list, cell by cell, without asking the alarm
// sources again.
void CAlarmDisplayWnd::TakeBrowserRows() {
  if (!list_ || browserList_ == nullptr) return;
  list_->DeleteAllRows();
  MarkChanged(list_.get());
  // The browser's cells are those of the shown columns in display order.
  std::vector<int32_t> shown;
  for (int k = 0; k < kOwnerDrawListColumns; ++k) {
    if (Config().ShownWidth(columnOrder_[k]) != 0) shown.push_back(columnOrder_[k]);
  }
  std::array<std::u16string, 12> cells;
  // From the bottom up, so that the oldest row is inserted first, as in a rebuild.
  for (int row = browserList_->GetRowCount() - 1; row >= 0; --row) {
    const ListRowRecord* record = browserList_->GetRowData(row);
    const AlarmRowData* data = GetRowData(browserList_, row);
    if (record == nullptr || data == nullptr) break;
    for (std::u16string& cell : cells) cell.clear();
    for (size_t k = 0; k < shown.size(); ++k) {
      // Cell k of the browser is place k among the shown columns; shown[k] turns it back into a
      // column number. Hidden columns stay empty.
      std::u16string text = browserList_->GetCellText(row, int(k));
      // Columns 0 and 1 have the short limit, the others the long one.
      const size_t capacity = shown[k] <= 1 ? kAlarmShortCellChars : kAlarmLongCellChars;
      if (text.size() > capacity) text.resize(capacity);
      cells[size_t(shown[k])] = std::move(text);
    }
    // The old sort keys and colour class go along, so the copy sorts and looks like its source.
    InsertRow(list_.get(), cells, record->keyHigh, record->keyLow, record->colourClass, *data);
  }
}

// Takes the row of one alarm-list slot out of each list that is there. Within a list the search
// ends at the first match.
void CAlarmDisplayWnd::RemoveSlotRows(int32_t slot) {
  for (COwnerDrawListCtrl* list : {browserOpen_ ? browserList_ : nullptr, list_.get()}) {
    if (list == nullptr) continue;
    for (int row = list->GetRowCount() - 1; row >= 0; --row) {
      const AlarmRowData* d = GetRowData(list, row);
      if (d != nullptr && d->id == slot) {
        list->DeleteRow(row);
        SelectMoved(list, row);
        MarkChanged(list);
        break;
      }
    }
  }
}

void CAlarmDisplayWnd::OnSlotRemoved(int32_t slot) {
  // Rows of local alarm states all carry id 0, so without this test the removal of slot 0 would
  // take away an unrelated row.
  if (Config().AlarmListMode != 0 || remote_.IsRemote()) RemoveSlotRows(slot);
}

void CAlarmDisplayWnd::OnSlotCleared(int32_t slot) {
  if (Config().AlarmListMode != 0 || remote_.IsRemote()) RemoveSlotRows(slot);
}

// Decides whether the operator may clear a row: the access level, alarm-list mode, an existing
// record, and the state of the alarm behind it.
bool CAlarmDisplayWnd::CanClearRow(int row) const {
  const CAlarmDisplayConfig& c = Config();
  if (Access() < c.ClearAccess || c.AlarmListMode == 0) return false;
  const AlarmRowData* d = GetRowData(ActiveList(), row);
  if (d == nullptr) return false;
  // The remote group decides for its own rows, because the local alarm list and tags know nothing
  // of them.
  if (remote_.IsRemote()) return remote_.CanClearRow(c.GroupName, d->stateClass, d->id);
  if (hooks_.alarmList == nullptr) return false;
  int32_t tagId = -1;
  const CAlarmRecord* record = hooks_.alarmList->GetSlot(d->id, &tagId);
  if (record == nullptr) return false;
  // Rows of level 0 and level -3 can be cleared without looking at the tag.
  if (d->stateClass == 2 || d->stateClass == 3) return true;
  const CTag* tag = tags_ != nullptr ? tags_->GetTag(tagId) : nullptr;
  const CTagAlarm* state = nullptr;
  if (tag != nullptr) {
    state = d->alarmType == kAlarmClassBit ? (d->bit >= 0 ? tag->GetBitAlarmRecord(kAlarmClassBit, d->bit) : nullptr)
                                           : tag->GetAlarmRecord(d->alarmType);
  }
  // Without a live alarm the entry is mere history and can go.
  if (state == nullptr || state->GetState() == 0) return true;
  // An entry of an alarm that is still active goes only once a newer event of that alarm exists.
  return record->GetTickStamp() < std::max(state->GetStateTick(), state->GetAckTick());
}

// Returns the main window's answer, or 0 when the row may not be cleared or belongs to a remote
// group. The row is not deleted here: local and remote rows leave through the slot notifications.
int CAlarmDisplayWnd::ClearRow(int row) {
  if (!CanClearRow(row)) return 0;
  const AlarmRowData* d = GetRowData(ActiveList(), row);
  if (remote_.IsRemote()) {
    // The group drops the slot, and every display its row (0x801).
    remote_.ClearRow(Config().GroupName, d->id);
    return 0;
  }
  return int(platform::sendMessage(mainWindow_, WMR_ALARMREMOVE, platform::WParam(d->id),
                                   platform::LParam(GetSafeHwnd())));
}

// Selects a row in the active list and the same number in the display's own, so that both stay on
// one alarm.
void CAlarmDisplayWnd::SelectInActive(int n) {
  COwnerDrawListCtrl* active = ActiveList();
  if (active == nullptr) return;
  active->SelectRow(n);
  active->ScrollToRow(n, false);
  if (active != list_.get() && list_) {
    list_->SelectRow(n);
    list_->ScrollToRow(n, false);
  }
}

void CAlarmDisplayWnd::ClearSelected() {
  COwnerDrawListCtrl* active = ActiveList();
  if (active == nullptr) return;
  int s = active->GetFirstSelected();
  if (s >= 0) {
    if (active != list_.get()) {
      list_->SelectRow(s);
      list_->ScrollToRow(s, false);
    }
    ClearRow(s);
    // The next row has taken over the number, so the selection stays in place unless the last row
    // went. After clearing row 4 of 5, 4 is no longer below the count and 3 is selected; after
    // clearing the sole row nothing is.
    if (s >= active->GetRowCount()) s -= 1;
    if (s >= 0) SelectInActive(s);
  }
  NotifyChanged();
}

void CAlarmDisplayWnd::ClearAll() {
  COwnerDrawListCtrl* active = ActiveList();
  if (active == nullptr) return;
  // From the bottom up, so that a deletion does not shift the rows still to be visited. Rows that
  // CanClearRow refuses remain.
  for (int row = active->GetRowCount() - 1; row >= 0; --row) ClearRow(row);
  NotifyChanged();
}

// Besides answering, this moves the selection of the display's own list to that of the browser,
// although the method is const.
bool CAlarmDisplayWnd::CanAcknowledgeSelected() const {
  const CAlarmDisplayConfig& c = Config();
  if (Access() < c.AckAccess || c.AlarmListMode != 0) return false;
  COwnerDrawListCtrl* active = ActiveList();
  if (active == nullptr) return false;
  const int selected = active->GetFirstSelected();
  if (active != list_.get() && selected >= 0) {
    list_->SelectRow(selected);
    list_->ScrollToRow(selected, false);
  }
  const AlarmRowData* d = GetRowData(active, selected);
  // Class 1 is acknowledged already, and class 3 covers level -3 and the status row of a remote
  // group.
  return d != nullptr && d->stateClass != 1 && d->stateClass != 3;
}

// A row of -1 means the current selection. A null comment asks the operator for one if the
// configuration wants it; a given comment, even an empty one, opens no keypad.
void CAlarmDisplayWnd::Acknowledge(int row, const std::u16string* comment) {
  if (row >= 0) {
    // A row number outside the list names no alarm.
    if (ActiveList() == nullptr || row >= ActiveList()->GetRowCount()) return;
    SelectInActive(row);
  }
  if (!CanAcknowledgeSelected()) return;
  const AlarmRowData* d = GetRowData(ActiveList(), ActiveList()->GetFirstSelected());
  const bool remote = remote_.IsRemote();
  // The slot and the fields of ack are copied out before the keypad opens. Alarms keep arriving
  // while it is up and can delete the row, after which d must not be used.
  const int32_t slot = d->id;
  if (!remote) {
    // A local alarm needs its tag, and tags of the text type cannot be acknowledged.
    const CTag* tag = tags_ != nullptr ? tags_->GetTag(d->tagId) : nullptr;
    if (tag == nullptr || tag->GetDataType() == kTagTypeText) return;
  }
  AlarmDisplayAcknowledgement ack;
  ack.tagId = d->tagId;
  ack.alarmType = d->alarmType;
  ack.bit = d->alarmType == kAlarmClassBit ? d->bit : -1;
  if (comment != nullptr) {
    // A comment passed in is dropped when the configuration does not ask for comments.
    if (Config().AskComment) ack.comment = *comment;
  } else if (Config().AskComment) {
    if (g_commentKeypadOpen) return;
    g_commentKeypadOpen = true;
    const EntryEnd end = RunEntry([&](IOperatorEntries& entry, platform::WindowId owner) {
      return entry.EnterText(owner, kTextCommentPrompt, ack.comment, kCommentChars);
    });
    // Reset before the result is looked at, for the kGone case too. The flag is global, so this is
    // valid without the display, and leaving it set would block later comment keypads.
    g_commentKeypadOpen = false;
    if (end != EntryEnd::kEntered) return;
  }
  if (remote) {
    // Acknowledged on the group's own panel.
    remote_.Acknowledge(Config().GroupName, slot, GetCurrentUserName(), ack.comment);
  } else if (hooks_.acknowledge) {
    hooks_.acknowledge(ack);
  }
  NotifyChanged();
}

void CAlarmDisplayWnd::AcknowledgeSelected() { Acknowledge(-1, nullptr); }

void CAlarmDisplayWnd::AcknowledgeRow(int row, std::u16string_view comment) {
  // The copy gives Acknowledge a non-null pointer, so a script or remote call does not open a
  // keypad.
  const std::u16string text(comment);
  Acknowledge(row, &text);
}

// Ends what MarkChanged began: drawing goes on again and the list is invalidated. It has to be
// called regularly, as changed lists stay frozen until then.
void CAlarmDisplayWnd::RedrawIfDirty() {
  if (!dirty_ || !list_) return;
  for (COwnerDrawListCtrl* list : {browserOpen_ ? browserList_ : nullptr, list_.get()}) {
    if (list == nullptr) continue;
    SetRedraw(list, true);
    platform::invalidateRect(list->GetSafeHwnd(), nullptr, !redrawQuiet_);
  }
  // Later repaints, such as those for blinking, leave the background alone and so do not flicker,
  // until the next real change resets this.
  redrawQuiet_ = true;
  dirty_ = false;
}

// Flips the blink phase of the lists and leaves the painting to RedrawIfDirty. The result is false
// when no state colour blinks, so nothing is repainted for it.
bool CAlarmDisplayWnd::ToggleBlink() {
  bool blinks = false;
  for (const AlarmStateColour& s : Config().StateColours) blinks = blinks || s.textBlinks != 0 || s.backBlinks != 0;
  if (!blinks || !list_) return false;
  // redrawQuiet_ is left as it is, so a mere blink does not force an erase.
  dirty_ = true;
  for (COwnerDrawListCtrl* list : {list_.get(), browserOpen_ ? browserList_ : nullptr}) {
    if (list == nullptr) continue;
    list->blinkPhase = list->blinkPhase != 0 ? 0 : 1;
    list->blinkOnlyRepaint = 1;
  }
  return true;
}

void CAlarmDisplayWnd::SendListKey(uint32_t key) {
  if (COwnerDrawListCtrl* active = ActiveList()) platform::sendMessage(active->GetSafeHwnd(), platform::kMsgKeyDown, key, 1);
}

// Used after paging: it brings the browser's selection into view and carries it over to the
// display's own list.
void CAlarmDisplayWnd::SyncBrowserSelection() {
  if (!list_) return;
  if (browserOpen_ && browserList_ != nullptr) {
    const int s = browserList_->GetFirstSelected();
    browserList_->ScrollToRow(s, false);
    list_->SelectRow(s);
  }
  list_->ScrollToRow(list_->GetFirstSelected(), false);
}

// With a name the group is set directly, without one the operator picks it. Lacking the access
// level, picked stays the current group, so nothing changes apart from the notification.
void CAlarmDisplayWnd::SelectGroup(const std::u16string* name) {
  CAlarmDisplayConfig& c = Config();
  std::u16string picked = c.GroupName;
  if (Access() >= c.FilterAccess) {
    if (name != nullptr) {
      // An unknown group changes nothing, and nobody is told.
      const std::u16string qualified = remote_.QualifiedName(*name);
      if (hooks_.groups == nullptr || hooks_.groups->FindByName(qualified) == nullptr) return;
      picked = qualified;
    } else {
      const EntryEnd end = RunEntry(
          [&](IOperatorEntries& entry, platform::WindowId owner) { return entry.PickAlarmGroup(owner, picked); });
      if (end == EntryEnd::kGone) return;
      // The picker writes into picked, so after a cancel the old name is put back.
      if (end == EntryEnd::kCancelled) picked = c.GroupName;
    }
  }
  if (!platform::equalsNoCase(picked, c.GroupName)) {
    // Release needs the old name and Bind the new one, and the rebuild needs the new binding,
    // hence this order.
    remote_.Release(c.GroupName);
    c.GroupName = picked;
    remote_.Bind(c.GroupName);
    if (browserOpen_) RebuildBrowserRows();
    RebuildRows();
  }
  NotifyChanged();
}

void CAlarmDisplayWnd::SetPriorityLimit(const std::u16string* text) {
  CAlarmDisplayConfig& c = Config();
  if (Access() < c.FilterAccess) {
    NotifyChanged();
    return;
  }
  double v = c.PriorityLimit;
  if (text != nullptr) {
    const std::optional<double> number = DecimalNumber(*text);
    if (!number) return;
    v = *number;
  } else if (RunEntry([&](IOperatorEntries& entry, platform::WindowId owner) {
               return entry.EnterNumber(owner, kPriorityFilterPromptText, v, 0.0, 999.0);
             }) != EntryEnd::kEntered) {
    // A cancelled keypad changes nothing, and nobody is told.
    return;
  }
  // The inner clamp brings the value into the range of int32_t, since casting a larger double is
  // undefined. "12.7" gives 12, "-3" gives 0, and "1e300" becomes 1e9 and then 999.
  const int32_t limit = std::clamp(int32_t(std::clamp(v, -1.0e9, 1.0e9)), 0, 999);
  if (limit != c.PriorityLimit) {
    c.PriorityLimit = limit;
    if (browserOpen_) RebuildBrowserRows();
    RebuildRows();
  }
  NotifyChanged();
}

void CAlarmDisplayWnd::Refresh() {
  if (browserOpen_) RebuildBrowserRows();
  RebuildRows();
  // The rows were made again (a group of another panel changed its state): the remote clients' next poll
  // describes them.
  NotifyChanged();
}

// Takes the active list's rows as text lines, adds titles and a separator, and hands them to the
// printer. With no rows to format nothing is printed.
void CAlarmDisplayWnd::Print() {
  COwnerDrawListCtrl* list = ActiveList();
  if (list == nullptr || hooks_.printer == nullptr || hooks_.platformClass == 0) return;
  list->ClearExportLines();
  if (list->FormatAllRows() == 0) return;
  const int32_t rowLines = list->GetExportLineCount();
  // No row may change while the text is taken.
  acceptRows_ = false;
  std::vector<std::u16string> lines;
  if (Config().ShowTitles != 0) lines.push_back(list->HeaderLine());
  lines.push_back(list->SeparatorLine());
  for (int i = 0; i < rowLines; ++i) {
    std::u16string line;
    if (list->GetExportLine(i, line)) lines.push_back(line);
  }
  int32_t shown = 0;
  // Counts the columns whose width word has the shown flag.
  for (int32_t word : Config().ColumnWidth) shown += (word & kAlarmColumnShown) != 0 ? 1 : 0;
  const bool own = list == list_.get();
  const int32_t limit = own ? rowLines + 3 : (hooks_.alarmList != nullptr ? hooks_.alarmList->SlotCount() : rowLines + 3);
  const std::weak_ptr<char> alive = lifetime_;
  hooks_.printer->PrintTextReport(DialogOwner(), lines, shown, list->GetExportWidths(), limit);
  // The print call may show dialogs and outlast the display, so its members are used only after
  // this test.
  if (alive.expired()) return;
  list->ClearExportLines();
  acceptRows_ = true;
  // Building the printed list again brings in the alarms that were refused during printing.
  if (own) {
    RebuildRows();
  } else {
    RebuildBrowserRows();
  }
}

void CAlarmDisplayWnd::DoCommand(int n) {
  switch (n) {
    case 0:
      // Puts the display's own list on the browser's row before the acknowledgement.
      if (browserOpen_ && browserList_ != nullptr && list_) list_->SelectRow(browserList_->GetFirstSelected());
      AcknowledgeSelected();
      break;
    case 1: ClearSelected(); break;
    case 2: SelectGroup(nullptr); break;
    case 3: Print(); break;
    case 4: ClearAll(); break;
    case 5: SetPriorityLimit(nullptr); break;
    case 6: SendListKey(kKeyHome); break;
    case 7: SendListKey(kKeyEnd); break;
    case 8: SendListKey(kKeyDown); break;
    case 9: SendListKey(kKeyUp); break;
    case 10: SendListKey(kKeyPrior); break;
    case 11: SendListKey(kKeyNext); break;
    default: break;
  }
}

// The numbers here differ from those of DoCommand: 2 asks about acknowledging, while DoCommand(2)
// picks a group.
bool CAlarmDisplayWnd::IsCommandEnabled(int n) const {
  const CAlarmDisplayConfig& c = Config();
  switch (n) {
    case 0: return Access() >= c.ClearAllAccess && c.AlarmListMode != 0;
    case 1: {
      const COwnerDrawListCtrl* active = ActiveList();
      const int selected = active != nullptr ? active->GetFirstSelected() : -1;
      return selected >= 0 && CanClearRow(selected);
    }
    case 2: return CanAcknowledgeSelected();
    case 3:
    case 4: return Access() >= c.FilterAccess;
    default: return false;
  }
}

void CAlarmDisplayWnd::OnScriptCommand(int32_t code, const std::u16string* argument) {
  if (code >= kFirstCommand && code <= kLastCommand) {
    if (code >= 108) {
      if (COwnerDrawListCtrl* active = ActiveList()) platform::setFocus(active->GetSafeHwnd());
    }
    switch (code) {
      case 101: Print(); break;
      case 102: SendListKey(kKeyHome); break;
      case 103: SendListKey(kKeyEnd); break;
      case 104: SendListKey(kKeyUp); break;
      case 105: SendListKey(kKeyDown); break;
      case 106:
        SendListKey(kKeyPrior);
        SyncBrowserSelection();
        break;
      case 107:
        SendListKey(kKeyNext);
        SyncBrowserSelection();
        break;
      case 108:
      case 113: SelectGroup(argument); break;
      case 109:
      case 114: SetPriorityLimit(argument); break;
      case 110: ClearAll(); break;
      case 111: ClearSelected(); break;
      case 112: AcknowledgeSelected(); break;
      case 115: Refresh(); break;
      case 116:
      case 117: {
        // Without an argument there is no row number: the command is ignored.
        if (argument == nullptr) break;
        const std::u16string text = argument->substr(0, std::min(argument->size(), kAcknowledgeArgumentChars));
        // Code 117 takes "row,comment": "3,pump checked" is row 3 with the comment "pump checked".
        // The split is at the first comma, so the comment may contain more of them. Code 116 takes
        // the whole text as the row.
        const size_t comma = code == 117 ? text.find(u',') : std::u16string::npos;
        const std::optional<double> n = DecimalNumber(text.substr(0, comma));
        if (!n) break;
        // The limits keep the cast within int. For code 117 a negative number becomes -1, which
        // acknowledges the selected row.
        const int row = int(std::clamp(*n, -1.0, 1.0e9));
        if (code == 116) {
          ClearRow(row);
          NotifyChanged();
        } else {
          AcknowledgeRow(row, comma == std::u16string::npos ? std::u16string_view() : std::u16string_view(text).substr(comma + 1));
        }
        break;
      }
      default: break;
    }
  }
  platform::setFocus(mainWindow_);
}

// Opens the browser over the display and returns once it has closed. It does nothing while one is
// open or the touch hold applies.
void CAlarmDisplayWnd::OpenAlarmBrowser() {
  if (!list_ || browserOpen_ || (hooks_.touchHold && hooks_.touchHold())) return;
  list_->SelectRow(0);
  list_->ScrollToRow(0, false);
  const std::weak_ptr<char> alive = lifetime_;
  // A hook can run the browser in place of the built-in dialog.
  if (hooks_.runBrowser) {
    hooks_.runBrowser(*this);
  } else {
    CAlarmBrowserDialog browser(this);
    // The dialog lives on this stack frame, so the pointer is valid only while DoModal runs and is
    // cleared right after it, provided the display still exists.
    browser_ = &browser;
    browser.DoModal();
    if (!alive.expired()) browser_ = nullptr;
  }
  if (alive.expired()) return;
  // Whatever the browser did, it is gone now.
  browserOpen_ = false;
  browserList_ = nullptr;
}

// Draws the active list into a surface of the caller, for example for a picture of the whole
// screen.
void CAlarmDisplayWnd::PaintInto(platform::DeviceContext& dc, bool forPrinting) {
  COwnerDrawListCtrl* list = ActiveList();
  if (list == nullptr) return;
  // The list paints at its own (0, 0): into a picture of its size, which goes to the object's top-left
  // corner of the caller's surface.
  const platform::Rect r = platform::clientRect(list->GetSafeHwnd());
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return;
  auto picture = platform::DeviceContext::createCompatible(nullptr);
  picture->selectBitmap(platform::Bitmap::create(width, height, 32));
  // A new bitmap has no defined background, so it is filled with white for the parts that the list
  // leaves unpainted.
  picture->fillRect(platform::Rect{0, 0, width, height}, *platform::Brush::createSolid(platform::rgb(255, 255, 255)));
  list->SetPrintingFlag(1);
  // sendMessage returns after the list has painted, so the printing flag is on for exactly this
  // paint. The target context travels in wParam.
  platform::sendMessage(list->GetSafeHwnd(), platform::kMsgPaint, reinterpret_cast<platform::WParam>(picture.get()));
  list->SetPrintingFlag(0);
  dc.bitBlt(object_.GetLeft(), object_.GetTop(), width, height, picture.get(), 0, 0, platform::kRopSrcCopy);
}

bool CAlarmDisplayWnd::HitsBrowserArea(int32_t x, int32_t y) const {
  const AlarmBrowserArea& a = Config().BrowserArea;
  // The configured corners may come in either order. An area without width or height is never hit.
  const int32_t left = std::min(a.left, a.right), right = std::max(a.left, a.right);
  const int32_t top = std::min(a.top, a.bottom), bottom = std::max(a.top, a.bottom);
  if (left == right || top == bottom) return false;
  // Both edges belong to the area: with left 10 and right 20, x = 10 and x = 20 hit, while 9 and
  // 21 do not.
  return x + 1 > left && x - 1 < right && y + 1 > top && y - 1 < bottom;
}

namespace {

// Adapts the display window to the interface through which the screen handles its child windows;
// the calls are passed on to the window.
class AlarmDisplayChild : public IRuntimeChildWindow {
 public:
  explicit AlarmDisplayChild(std::unique_ptr<CAlarmDisplayWnd> window) : window_(window.release()) {}
  platform::WindowId Handle() const override { return window_->GetSafeHwnd(); }
  void Move(int32_t x, int32_t y) override {
    // Moves the window only: the flags make the call ignore the zero size and keep the stacking
    // order and the activation.
    platform::setWindowPos(Handle(), platform::kNoWindow, x, y, 0, 0,
                           platform::kPosNoSize | platform::kPosNoZOrder | platform::kPosNoActivate);
  }
  void PaintInto(platform::DeviceContext& dc, bool forPrinting) override { window_->PaintInto(dc, forPrinting); }
  void InvalidateAll(bool erase) override {
    if (window_->List()) platform::invalidateRect(window_->List()->GetSafeHwnd(), nullptr, erase);
  }
  // A language change: every row again.
  void MarkDirty() override { window_->RebuildAll(); }
  bool HitsBrowserArea(int32_t x, int32_t y) const override { return window_->HitsBrowserArea(x, y); }
  void OpenAlarmBrowser() override { window_->OpenAlarmBrowser(); }
  CAlarmDisplayWnd& Window() { return *window_; }

 private:
  // Let go once no handler of the window runs (its panel may close inside a dialog the window opened).
  platform::framework::OwnedFrame<CAlarmDisplayWnd> window_;
};

}  // namespace

// Creates the display for an alarm display object and returns null for any other object, or when
// the window or its list could not be made.
std::unique_ptr<IRuntimeChildWindow> CAlarmDisplayWindowFactory::CreateAlarmDisplayWindow(
    const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
  auto* display = dynamic_cast<CAlarmDisplayObject*>(&object);
  if (display == nullptr) return nullptr;
  CAlarmDisplayConfig& c = display->Config();
  // Written before the window is built, because its constructor takes position and size from the
  // configuration.
  c.Window.x = placement.left;
  c.Window.y = placement.top;
  c.Window.width = placement.width;
  c.Window.height = placement.height;
  c.BackColour = uint32_t(placement.backgroundColor);
  AlarmDisplayHooks hooks = hooks_ ? hooks_(context.mainWindow) : AlarmDisplayHooks{};
  auto window = std::make_unique<CAlarmDisplayWnd>(context.mainWindow, context.parent, *display, context.tags,
                                                   std::move(hooks));
  // On failure the unique pointer destroys the half-made window, whose destructor takes back what
  // had been registered.
  if (!window->IsWindow() || window->List() == nullptr) return nullptr;
  return std::make_unique<AlarmDisplayChild>(std::move(window));
}

}  // namespace hmi
