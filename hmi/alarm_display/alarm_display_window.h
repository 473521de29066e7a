// The run-time window of an alarm display object: a child window over the object's rectangle that fills
// it with the display's owner-drawn list (COwnerDrawListCtrl, control 400), one row per alarm in the
// display's columns, and registers with the main window (WMR_REGALARMDISPLAY) so that records, dropped
// slots, the tick's blink and redraw and the commands by name reach it.
//
// Rows come from the records the registry hands over (AddRow): in alarm-state mode one row per active
// alarm (a newer record of the same tag, type and bit replaces it; a return to normal removes it), in
// alarm-list mode one row per record, kept until its slot is dropped or cleared. Rows run newest first by
// (time, tick). The cells and the colour class come from the alarm texts' row formatter (the class is the
// position of the row's state word among its group's words for active, acknowledged, returned and event
// records); the row data's state class follows the level (0 active unacknowledged, 1 acknowledged, 2
// returned, 3 event). Rebuilding in alarm-state mode walks the tags' alarm states, word and bit alarms
// with the project's word and bit texts.
//
// Every change switches the changed list's redrawing off (WM_SETREDRAW 0) and marks the display dirty; the
// tick's RedrawIfDirty switches it on again and repaints once. While the alarm browser is open (a modal
// dialog over the display, reached through IAlarmBrowserDisplay) the rows go to its list too and the
// commands act on its list; the browser's closing hands its rows to the own list after commands that
// changed them. Keypads and the group picker come through IOperatorEntries, one at a time: owned by the
// browser while it is open (which they disable, so that it takes no command meanwhile), else by the display.
//
// A display that closes while its browser, a keypad or the picker is open ends them first and lets go of the
// browser; its code that waited in one of them returns without touching the display again.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_display_registry.h"
#include "hmi/objects/alarm_browser.h"
#include "hmi/alarms/remote_alarm_groups_display.h"
#include "hmi/objects/owner_draw_list.h"
#include "hmi/panels/panel_child_windows.h"
#include "platform/framework/framework.h"

namespace hmi {

class CAlarmDisplayObject;
class CAlarmDisplayConfig;
class CGroupList;
class CTagDatabase;
class IOperatorEntries;
class AlarmTextLists;

// The five words each row carries.
struct AlarmRowData {
  int32_t id = 0;        // the alarm-list slot in alarm-list mode, else 0
  int32_t tagId = 0;
  int32_t alarmType = 0;
  int32_t stateClass = 0;
  int32_t bit = -1;
};

// The text report printer: takes the lines (title and separator lines first), the shown-column count, the
// column widths and the line limit.
class IAlarmTextPrinter {
 public:
  virtual ~IAlarmTextPrinter() = default;
  virtual void PrintTextReport(platform::WindowId parent, const std::vector<std::u16string>& lines,
                               int32_t columns, const std::vector<int32_t>& widths, int32_t lineLimit) = 0;
};

// What an acknowledgement from the display hands on: the tag, the alarm type, the bit of a bit alarm (-1
// otherwise) and the operator's comment.
struct AlarmDisplayAcknowledgement {
  int32_t tagId = 0;
  int32_t alarmType = 0;
  int32_t bit = -1;
  std::u16string comment;
};

// What the display asks of the program besides the main window's messages.
struct AlarmDisplayHooks {
  const CGroupList* groups = nullptr;
  // The alarm list the dispatch fills (alarm-list mode rebuilds and clears from it); null: none.
  IAlarmList* alarmList = nullptr;
  // The project's word and bit alarm texts (the alarm-state rebuild shows word and bit alarms only with
  // them); null: none.
  const AlarmTextLists* alarmTexts = nullptr;
  // The logged-on user's access level (null: level 0).
  std::function<int32_t()> accessLevel;
  IAlarmTextPrinter* printer = nullptr;
  // The keypads and the group picker (null: none; every entry counts as cancelled).
  IOperatorEntries* entry = nullptr;
  // The registry the display is in: its change notices reach the display's watchers through it (null:
  // nobody watches).
  CAlarmDisplayRegistry* registry = nullptr;
  // The main window's touch hold (null: off); while it is on the browser does not open.
  std::function<bool()> touchHold;
  // Runs the alarm browser for the display modally (null: the alarm browser dialog).
  std::function<void(IAlarmBrowserDisplay&)> runBrowser;
  // Hands an acknowledged alarm to the main window's acknowledgement (null: nothing happens).
  std::function<void(const AlarmDisplayAcknowledgement&)> acknowledge;
  // The panel's platform class; printing does nothing on class 0.
  int32_t platformClass = 2;
  // Groups of other panels: the panel network and its settings.
  RemoteGroupHooks remote;
};

class CAlarmDisplayWnd : public platform::framework::FrameWindow,
                         public IAlarmDisplayWindow,
                         public IAlarmBrowserDisplay {
 public:
  CAlarmDisplayWnd(platform::WindowId mainWindow, platform::WindowId parent, CAlarmDisplayObject& object,
                   CTagDatabase* tags, AlarmDisplayHooks hooks);
  ~CAlarmDisplayWnd() override;

  // ---- IAlarmDisplayWindow.
  std::u16string DisplayName() const override;
  std::u16string DisplayGroup() const override;
  void AddRow(CTag& tag, const CAlarmRecord& record, int32_t slot, std::u16string_view operatorName,
              const AlarmEntry& entry) override;
  void OnSlotRemoved(int32_t slot) override;
  void OnSlotCleared(int32_t slot) override;
  void RedrawIfDirty() override;
  bool ToggleBlink() override;
  void OnScriptCommand(int32_t code, const std::u16string* argument) override;
  bool ShowsRemoteGroup() const override { return remote_.IsRemote(); }
  // ExportAlarmDisplayXml of this display.
  void WriteXml(std::u16string_view request, std::u16string& out, size_t room,
                IAlarmDisplayRegistrations& registrations) const override;

  // ---- IAlarmBrowserDisplay: the browser's hooks. Opening the browser (a touch of the list) runs it
  // modally; while it runs every row change goes to its list too, and the commands act on its list.
  void OpenAlarmBrowser() override;
  platform::WindowId GetDisplayWindow() const override { return GetSafeHwnd(); }
  // The browser's toolbar: 0 acknowledge with comment, 1 clear the selected row, 2 pick the group, 3 print,
  // 4 clear all, 5 the priority keypad, 6 first, 7 last, 8 next, 9 previous, 10 page up, 11 page down.
  void DoCommand(int n) override;
  // 0 clear all, 1 clear the selected row, 2 acknowledge, 3 group, 4 priority; false for others.
  bool IsCommandEnabled(int n) const override;
  const AlarmListSettings* GetListSettings() const override { return &settings_; }
  const int32_t* GetColumnOrder() const override { return columnOrder_; }
  int GetSelectedRow() const override;
  void GetWrapColumns(int32_t* wrapColumn1, int32_t* wrapColumn2, int32_t* hasWrap) const override;
  void SetBrowserOpen(bool open) override { browserOpen_ = open; }
  void SetBrowserList(COwnerDrawListCtrl* list) override { browserList_ = list; }
  void FillBrowserList() override { RebuildBrowserRows(); }
  // The browser closed after commands that changed rows: the own list takes the browser's rows.
  void RefillBrowserList() override { TakeBrowserRows(); }
  void SyncBrowserSelection() override;

  void RebuildRows();
  void RebuildBrowserRows();
  void RebuildAll();
  void TakeBrowserRows();
  void RemoveSlotRows(int32_t slot);
  // WM_COMMAND 132: the next tick redraws, erasing the background.
  void MarkDirty();
  void PaintInto(platform::DeviceContext& dc, bool forPrinting);
  bool HitsBrowserArea(int32_t x, int32_t y) const;
  void SelectGroup(const std::u16string* name);
  void SetPriorityLimit(const std::u16string* text);
  void Refresh();
  void Print();
  // Clearing alarm-list rows: allowed at the clear access level in alarm-list mode for records that are
  // over (returned, events, or older than the tag's latest change of that alarm). The main window removes
  // the slot (WMR_ALARMREMOVE) and has every display drop its row.
  bool CanClearRow(int row) const;
  int ClearRow(int row);
  void ClearSelected();
  void ClearAll();
  // Acknowledging in alarm-state mode at the acknowledge access level: the selected row when it is neither
  // acknowledged nor an event. The comment comes from the alphanumeric keypad when the display asks for one
  // (AcknowledgeSelected) or with the command (AcknowledgeRow); the acknowledgement goes to the hook.
  bool CanAcknowledgeSelected() const;
  void AcknowledgeSelected();
  void AcknowledgeRow(int row, std::u16string_view comment);

  // The display's own list and, while the browser is open, the browser's; the list commands act on.
  COwnerDrawListCtrl* List() const { return list_.get(); }
  COwnerDrawListCtrl* BrowserList() const { return browserList_; }
  bool IsBrowserOpen() const { return browserOpen_; }
  COwnerDrawListCtrl* ActiveList() const;
  // The row data of a row of the own list, or of `list`; null outside the list.
  const AlarmRowData* RowData(int row) const { return GetRowData(list_.get(), row); }
  static const AlarmRowData* GetRowData(const COwnerDrawListCtrl* list, int row);
  const int32_t* ColumnOrder() const { return columnOrder_; }
  bool IsDirty() const { return dirty_; }
  CAlarmDisplayConfig& Config() const;
  // The display of a group of another panel (rows from the group's cache).
  bool IsRemote() const { return remote_.IsRemote(); }

 protected:
  int OnCreate(const platform::CreateInfo& info) override;

 private:
  void SetUpColumns();
  void ApplySettings();
  void MarkChanged(COwnerDrawListCtrl* list);
  void NotifyChanged();
  int32_t Access() const;
  void BuildRows(COwnerDrawListCtrl* list);
  void BuildAlarmStateRows();
  void InsertRow(COwnerDrawListCtrl* list, const std::array<std::u16string, 12>& cells, uint32_t seconds,
                 uint32_t tick, int32_t colour, const AlarmRowData& data);
  void SelectMoved(COwnerDrawListCtrl* list, int deletedRow);
  // Selects row n of the active list; while the browser is open the own list selects and shows it too.
  void SelectInActive(int n);
  void SendListKey(uint32_t key);
  void Acknowledge(int row, const std::u16string* comment);
  // The owner of the display's dialogs: the browser while it is open, else the display.
  platform::WindowId DialogOwner() const;
  // How an operator entry ended; kGone: the display closed while it was open (nothing of it may be touched).
  enum class EntryEnd { kEntered, kCancelled, kGone };
  // Runs a keypad or the picker over DialogOwner(); cancelled without entries, and while another is open.
  EntryEnd RunEntry(const std::function<bool(IOperatorEntries&, platform::WindowId owner)>& entry);

  platform::WindowId mainWindow_;
  CAlarmDisplayObject& object_;
  CTagDatabase* tags_;
  AlarmDisplayHooks hooks_;
  CRemoteGroupBinding remote_;
  AlarmListSettings settings_;
  std::unique_ptr<COwnerDrawListCtrl> list_;
  COwnerDrawListCtrl* browserList_ = nullptr;
  bool browserOpen_ = false;
  // The alarm browser dialog while OpenAlarmBrowser runs it (not a browser of the runBrowser hook).
  CAlarmBrowserDialog* browser_ = nullptr;
  bool entryOpen_ = false;
  // Expires with the display: what waited in a modal dialog checks it before it goes on.
  std::shared_ptr<char> lifetime_ = std::make_shared<char>();
  int32_t columnOrder_[kOwnerDrawListColumns] = {};
  bool columnsReady_ = false;
  bool registered_ = false;
  bool dirty_ = true;
  bool redrawQuiet_ = false;
  bool acceptRows_ = true;
  bool rebuildingOwn_ = false;
  bool rebuildingBrowser_ = false;
};

// The alarm display windows of a panel (Runtime's factory; other kinds go to `others`).
class CAlarmDisplayWindowFactory : public IRuntimeWindowFactory {
 public:
  explicit CAlarmDisplayWindowFactory(std::function<AlarmDisplayHooks(platform::WindowId mainWindow)> hooks = {})
      : hooks_(std::move(hooks)) {}
  std::unique_ptr<IRuntimeChildWindow> CreateAlarmDisplayWindow(const RuntimeWindowContext& context,
                                                                CGraphicObject& object,
                                                                const RuntimeWindowPlacement& placement) override;

 private:
  std::function<AlarmDisplayHooks(platform::WindowId)> hooks_;
};

}  // namespace hmi
