// The panel network as the alarm acknowledgement and the group enables reach it: requests about tags and
// alarm groups of other panels, carried to the panel that owns them. The panel-network manager implements
// it; a main window without one has no such requests to make. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hmi {

class CAlarmGroupBase;
class CTag;

class IAlarmRequestNetwork {
 public:
  virtual ~IAlarmRequestNetwork() = default;
  // This panel's alarm node name (qualifies the names of its own groups as "node.group").
  virtual std::u16string AlarmNodeName() const = 0;
  // Acknowledges the alarms of a tag of another panel (kind 4) on its own panel.
  virtual void NetQueueAlarmAck(CTag& tag) = 0;
  // Acknowledges every alarm of a group of another panel with the comment.
  virtual void NetQueueAlarmGroupAck(CAlarmGroupBase& group, std::u16string_view comment) = 0;
  // Enables or disables alarms of a group of another panel: the selector word of message 0x809.
  virtual void NetQueueAlarmGroupEnable(CAlarmGroupBase& group, uint32_t selectorWord) = 0;
};

}  // namespace hmi
