// The registry of the open alarm displays: the main window hands every new alarm record, the dropped and
// cleared alarm-list slots, the per-tick redraw and blink and the display commands by name through it. The
// displays are seen through IAlarmDisplayWindow (the display window itself lives above the panels).
//
// The most recently registered display comes first; commands by name reach only the first display of that
// name. The registry owns no display. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_outputs.h"

namespace hmi {

class CGroupList;

// The longest texts of the command messages: a script's display command, an XML request's.
inline constexpr size_t kDisplayCommandChars = 200;
inline constexpr size_t kPostedDisplayCommandChars = 1024;
// The refresh command the registry sends to the displays of a remote group that was reset.
inline constexpr int32_t kDisplayCommandRefresh = 115;

// The XML request server's registrations of display names (hmi/requests holds them) as an alarm display
// sees them while it writes its description for the request being answered (its connectionHandle and
// alarmGroupHandle name the client group). Names compare exactly.
class IAlarmDisplayRegistrations {
 public:
  virtual ~IAlarmDisplayRegistrations() = default;
  // The changed flag of the display's entry in that group; false when there is none.
  virtual bool IsAlarmDisplayChanged(std::u16string_view request, std::u16string_view name) = 0;
  // The entry's stored state (the display keeps its next row there); 0 when there is none.
  virtual int32_t GetAlarmDisplayState(std::u16string_view request, std::u16string_view name) = 0;
  virtual void SetAlarmDisplayState(std::u16string_view request, std::u16string_view name, int32_t value) = 0;
};

class IAlarmDisplayWindow {
 public:
  virtual ~IAlarmDisplayWindow() = default;
  // The configured display name (the key of commands by name) and alarm group.
  virtual std::u16string DisplayName() const = 0;
  virtual std::u16string DisplayGroup() const = 0;
  // One alarm record: the tag, the record, its alarm-list slot, the operator name and its word or bit entry.
  virtual void AddRow(CTag& tag, const CAlarmRecord& record, int32_t slot, std::u16string_view operatorName,
                      const AlarmEntry& entry) = 0;
  virtual void OnSlotRemoved(int32_t slot) = 0;
  virtual void OnSlotCleared(int32_t slot) = 0;
  virtual void RedrawIfDirty() = 0;
  virtual bool ToggleBlink() = 0;
  // A display command (101-117) with its argument; null: none.
  virtual void OnScriptCommand(int32_t code, const std::u16string* argument) = 0;
  // True while the display shows a group of another panel (its rows name that group's cache slots, not the
  // alarm list's).
  virtual bool ShowsRemoteGroup() const { return false; }
  // Appends the display's XML description for the XML request `request` (a poll of the client group that
  // holds the display) in at most `room` characters, asking `registrations` what to send.
  virtual void WriteXml(std::u16string_view request, std::u16string& out, size_t room,
                        IAlarmDisplayRegistrations& registrations) const = 0;
};

// What watches the displays for remote clients (the XML request server's registrations of display names):
// told when a display's rows, group or limit changed and when a display went away. The defaults watch
// nothing.
class IAlarmDisplayWatch {
 public:
  virtual ~IAlarmDisplayWatch() = default;
  virtual void MarkAlarmDisplayChanged(std::u16string_view name) {}
  virtual void DropAlarmDisplayRegistrations(std::u16string_view name) {}
};

class CAlarmDisplayRegistry : public IAlarmDisplays {
 public:
  // The watcher of the displays' changes (null: none). Not owned.
  void SetWatch(IAlarmDisplayWatch* watch) { watch_ = watch; }
  void MarkAlarmDisplayChanged(std::u16string_view name) {
    if (watch_ != nullptr) watch_->MarkAlarmDisplayChanged(name);
  }
  void DropAlarmDisplayRegistrations(std::u16string_view name) {
    if (watch_ != nullptr) watch_->DropAlarmDisplayRegistrations(name);
  }

  // The name of the user logged on (the operator of the rows); none by default.
  void SetCurrentUser(std::function<std::u16string()> currentUser) { currentUser_ = std::move(currentUser); }

  void Register(IAlarmDisplayWindow* display);
  // Nothing when the display is not registered.
  void Unregister(IAlarmDisplayWindow* display);
  void Clear() { displays_.clear(); }
  size_t Count() const { return displays_.size(); }

  // ---- Fan-outs.
  void NotifyAlarmDisplays(CTag& tag, const CAlarmRecord& record, int32_t slot, const AlarmEntry& entry) override;
  void UpdateAlarmDisplays();
  void ToggleBlinkAll();
  // A slot the alarm list dropped: the displays of this panel's alarms.
  void SlotRemoved(int32_t slot);
  // A slot the cache of the remote group `group` dropped: the displays of that group.
  void RemoteSlotRemoved(std::u16string_view group, int32_t slot);
  // A slot that a display cleared: every display, the one that cleared it too.
  void RemoveSlotFromAlarmDisplays(int32_t slot);
  // The first registered display of that exact name; null when none.
  IAlarmDisplayWindow* FindAlarmDisplay(std::u16string_view name) const;

  // A command by name: `text` is the display name, optionally a comma and the argument; at most
  // `maxChars` characters of it are taken (the rest is cut). The first display of that name, without
  // regard to letter case, runs it.
  void RunCommandByName(int32_t code, std::u16string_view text, size_t maxChars);
  // A remote group's status changed or its cache started over: the displays of the group at `groupIndex`
  // of `groups` refresh. An index outside the list does nothing.
  void GroupChanged(const CGroupList* groups, int64_t groupIndex);
  // A record of a remote group: every display whose group name is `group` (without regard to case) gets the
  // row, with the current user as operator.
  void NotifyGroupDisplays(std::u16string_view group, CTag& tag, const CAlarmRecord& record, int32_t slot,
                           const AlarmEntry& entry);

 private:
  std::vector<IAlarmDisplayWindow*> displays_;  // newest first
  std::function<std::u16string()> currentUser_;
  IAlarmDisplayWatch* watch_ = nullptr;
};

}  // namespace hmi
