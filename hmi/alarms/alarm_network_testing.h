// A recording panel network for the tests of the acknowledgement and the group enables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_network.h"
#include "hmi/tags/tag.h"

namespace hmi::alarm_testing {

// Each override stores names and values instead of sending anything, so a test can still compare
// the vectors after the tag or group is gone. Order is kept within one vector, not between the
// three.
class RecordingRequestNetwork : public IAlarmRequestNetwork {
 public:
  std::u16string AlarmNodeName() const override { return nodeName; }
  void NetQueueAlarmAck(CTag& tag) override { tagAcks.emplace_back(tag.GetName()); }
  void NetQueueAlarmGroupAck(CAlarmGroupBase& group, std::u16string_view comment) override {
    // A bar joins the two parts: group "Pumps" with comment "ok" gives "Pumps|ok", and an empty
    // comment gives "Pumps|".
    groupAcks.push_back(std::u16string(group.Name()) + u"|" + std::u16string(comment));
  }
  void NetQueueAlarmGroupEnable(CAlarmGroupBase& group, uint32_t selectorWord) override {
    enables.push_back({std::u16string(group.Name()), selectorWord});
  }

  std::u16string nodeName = u"Panel1";
  std::vector<std::u16string> tagAcks;
  std::vector<std::u16string> groupAcks;
  struct Enable {
    std::u16string group;
    uint32_t word = 0;
  };
  std::vector<Enable> enables;
};

}  // namespace hmi::alarm_testing
