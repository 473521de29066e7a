// What the alarm side asks of the panel network for the alarm groups of other panels: the subscription of a
// group while a display shows it, and the acknowledgement of one of its alarms with a comment. The panel
// network (its manager and threads) implements it; a recording fake is in remote_alarm_groups_testing.h.
//
// GUI thread only: the calls queue requests for the network's own threads.
#pragma once

#include <string_view>

namespace hmi {

class CAlarmRecord;
class CRemoteAlarmGroup;

class IRemoteAlarmNetwork {
 public:
  virtual ~IRemoteAlarmNetwork() = default;
  // The group's first display: the group's panel is asked for its alarms.
  virtual void NetSubscribeAlarmGroup(CRemoteAlarmGroup& group) = 0;
  // The group's last display went: no more records are asked for; the group's cache is emptied
  // (CRemoteAlarmGroup::Reset) and the main window hears of it (0x825 with the group's index).
  virtual void NetUnsubscribeAlarmGroup(CRemoteAlarmGroup& group) = 0;
  // The acknowledgement of the alarm of `record` on its panel, by `operatorName` with `comment`.
  virtual void NetQueueAlarmAckComment(CRemoteAlarmGroup& group, std::u16string_view pointName,
                                       std::u16string_view operatorName, std::u16string_view comment,
                                       const CAlarmRecord& record) = 0;
};

}  // namespace hmi
