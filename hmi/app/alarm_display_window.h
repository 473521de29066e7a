// The run-time window of an alarm display object: a child window over the object's rectangle that fills
// it with the display's owner-drawn list (COwnerDrawListCtrl, control 400), one row per alarm in the
// display's columns, and registers with the main window (WMR_REGALARMDISPLAY) so that records, dropped
// slots, the tick's blink and redraw and the commands by name reach it.
//
// Rows come from the records the registry hands over (AddRow): in alarm-state mode one row per active
// alarm (a newer record of the same tag, type and bit replaces it; a return to normal removes it), in
// alarm-list mode one row per record, kept until its slot is dropped or cleared. Rows run newest first by
// (time, tick); the row's colour class is its state class (0 active unacknowledged, 1 acknowledged, 2
// returned, 3 event). Rebuilding in alarm-state mode walks the tags' alarm states.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_display_registry.h"
#include "hmi/alarms/remote_alarm_groups_display.h"
#include "hmi/objects/owner_draw_list.h"
#include "hmi/panels/panel_child_windows.h"
#include "platform/framework/framework.h"

namespace hmi {

class CAlarmDisplayObject;
class CAlarmDisplayConfig;
class CGroupList;
class CTagDatabase;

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

// What the display asks of the program besides the main window's messages.
struct AlarmDisplayHooks {
  const CGroupList* groups = nullptr;
  // The alarm list the dispatch fills (alarm-list mode rebuilds and clears from it); null: none.
  IAlarmList* alarmList = nullptr;
  // The logged-on user's access level (null: level 0).
  std::function<int32_t()> accessLevel;
  IAlarmTextPrinter* printer = nullptr;
  // Groups of other panels: the panel network and its settings.
  RemoteGroupHooks remote;
};

// The date, time and cell texts of one record (the display formatter's stand-in until the alarm texts and
// formats are shared): cells by column id.
void FormatAlarmCells(const CTag& tag, const CAlarmRecord& record, int32_t timeSeconds,
                      std::array<std::u16string, 12>& cells);

class CAlarmDisplayWnd : public platform::framework::FrameWindow,
                         public IAlarmDisplayWindow,
                         public IOwnerDrawListOwner {
 public:
  CAlarmDisplayWnd(platform::WindowId mainWindow, platform::WindowId parent, CAlarmDisplayObject& object,
                   CTagDatabase* tags, AlarmDisplayHooks hooks);
  ~CAlarmDisplayWnd() override;

  // ---- IAlarmDisplayWindow.
  std::u16string DisplayName() const override;
  std::u16string DisplayGroup() const override;
  void AddRow(CTag& tag, const CAlarmRecord& record, int32_t slot, std::u16string_view operatorName,
              const AlarmEntry& entry) override;
  void OnSlotRemoved(int32_t slot) override { RemoveSlotRows(slot); }
  void OnSlotCleared(int32_t slot) override;
  void RedrawIfDirty() override;
  bool ToggleBlink() override;
  void OnScriptCommand(int32_t code, const std::u16string* argument) override;
  bool ShowsRemoteGroup() const override { return remote_.IsRemote(); }

  // ---- IOwnerDrawListOwner: no browser dialog is opened from here yet.
  void OpenAlarmBrowser() override {}

  void RebuildRows();
  void RebuildAll();
  void RemoveSlotRows(int32_t slot);
  void PaintInto(platform::DeviceContext& dc, bool forPrinting);
  bool HitsBrowserArea(int32_t x, int32_t y) const;
  void SelectGroup(const std::u16string* name);
  void SetPriorityLimit(const std::u16string* text);
  void Print();
  // Clearing alarm-list rows: allowed at the clear access level in alarm-list mode for records that are
  // over (returned, events, or older than the tag's latest change of that alarm). The main window removes
  // the slot (WMR_ALARMREMOVE) and has every display drop its row.
  bool CanClearRow(int row) const;
  int ClearRow(int row);
  void ClearSelected();
  void ClearAll();

  COwnerDrawListCtrl* List() const { return list_.get(); }
  const AlarmRowData* RowData(int row) const;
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
  void MarkChanged();
  int32_t Access() const;
  void InsertRow(const std::array<std::u16string, 12>& cells, uint32_t seconds, uint32_t tick, int32_t colour,
                 const AlarmRowData& data);
  void SelectMoved(int deletedRow);
  void SendListKey(uint32_t key);

  platform::WindowId mainWindow_;
  CAlarmDisplayObject& object_;
  CTagDatabase* tags_;
  AlarmDisplayHooks hooks_;
  CRemoteGroupBinding remote_;
  AlarmListSettings settings_;
  std::unique_ptr<COwnerDrawListCtrl> list_;
  int32_t columnOrder_[kOwnerDrawListColumns] = {};
  bool columnsReady_ = false;
  bool registered_ = false;
  bool dirty_ = true;
  bool redrawQuiet_ = false;
  bool acceptRows_ = true;
  bool rebuilding_ = false;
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
