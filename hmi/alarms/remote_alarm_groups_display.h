// The alarm displays' side of the groups of other panels: the node-qualified group name of a display, the
// subscription while a display shows a remote group, the rows of a display of such a group (from the
// group's record cache, through a stand-in tag per record), clearing and acknowledging its rows, and the
// main window's hand-out of a record that arrived for a remote group to the displays of that group.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_outputs.h"
#include "hmi/base/alarm_text_lists.h"
#include "hmi/tags/tag.h"

namespace hmi {

class CAlarmDisplayRegistry;
class CAlarmRecord;
class CGroupList;
class CRemoteAlarmGroup;
class IRemoteAlarmNetwork;

// What a display needs of the program for remote groups.
struct RemoteGroupHooks {
  // The panel network while it runs (asked at each use: it may stop while displays stay open); null: none.
  std::function<IRemoteAlarmNetwork*()> network;
  // Panel networking on (Network.txt's switch): names without '.' are qualified with `nodeName`.
  bool networkingOn = false;
  std::u16string nodeName;
  // The application setting of the panel network (App.txt): the last display of a group unsubscribes.
  bool appNetworkEnabled = false;
};

// The stand-in tag of a remote record: named as the record's point, in the remote group (its name and the
// group itself), with the record's priority, data type and description and the display index as its id;
// and the bit entry of a bit alarm (its bit number from the point name).
class CRemoteRecordTag {
 public:
  CRemoteRecordTag(CRemoteAlarmGroup& group, const CAlarmRecord& record, int32_t displayIndex);
  CTag& Tag() { return tag_; }
  AlarmEntry Entry() { return AlarmEntry{nullptr, &bit_}; }

 private:
  CTag tag_;
  CBitTextItem bit_;
};

class CRemoteGroupBinding {
 public:
  CRemoteGroupBinding(const CGroupList* groups, RemoteGroupHooks hooks) : groups_(groups), hooks_(std::move(hooks)) {}

  // The name a display shows: with networking on, "<node>.<name>" for a name without '.'.
  std::u16string QualifiedName(std::u16string_view name) const;
  // Subscribes the display to the remote group of that name (the network is asked for the group's first
  // display); a name without '.' makes the display a local one. A name with '.' that names no group leaves
  // the display as it was.
  void Bind(std::u16string_view name);
  // The reverse: one display fewer; after the last one, the network stops sending (with the application
  // setting on).
  void Release(std::u16string_view name);
  bool IsRemote() const { return remote_; }
  CRemoteAlarmGroup* Group(std::u16string_view name) const;

  using RowSink = std::function<void(CTag& tag, const CAlarmRecord& record, int32_t slot, const AlarmEntry& entry)>;
  // The rows of a display of the group: every cached record (current ones only unless `listMode`; records
  // of level 0 only in `listMode`) goes to `row`; nothing when the group is missing. While the group's
  // status is not 0 no record is shown and the status row's text ("<group> is <status text>") is returned.
  std::optional<std::u16string> BuildRows(std::u16string_view name, bool listMode, const RowSink& row) const;
  // A row may be cleared when the group exists and the row is of a returned alarm or an event, or its slot is
  // no longer current.
  bool CanClearRow(std::u16string_view name, int32_t stateClass, int32_t slot) const;
  // Drops the slot from the group's cache; every display hears of it (0x801).
  void ClearRow(std::u16string_view name, int32_t slot) const;
  // Queues the acknowledgement of the slot's alarm on its panel; false when the group or the slot's record
  // is missing or there is no network.
  bool Acknowledge(std::u16string_view name, int32_t slot, std::u16string_view operatorName,
                   std::u16string_view comment) const;

 private:
  IRemoteAlarmNetwork* Network() const { return hooks_.network ? hooks_.network() : nullptr; }

  const CGroupList* groups_;
  RemoteGroupHooks hooks_;
  bool remote_ = false;
};

// A record that arrived for the remote group at `groupIndex`: every display whose group name is that
// group's gets the row (stand-in tag, the record, its slot, the current user). An index that is not one of
// a remote group of the list does nothing.
void ShowRemoteAlarmRecord(CAlarmDisplayRegistry& displays, const CGroupList& groups, int64_t groupIndex,
                           const CAlarmRecord& record, int32_t slot, int32_t displayIndex);

}  // namespace hmi
