// A recording panel network for the tests of the remote alarm groups: it records the subscriptions and
// acknowledgements asked of it (an unsubscribe empties the group's cache as the real one does), and feeds
// received records, given as their texts, through a CRemoteAlarmFeed. Header-only; for tests.
#pragma once

#include <string>
#include <vector>

#include "hmi/alarms/alarm_record.h"
#include "hmi/alarms/remote_alarm_groups.h"
#include "hmi/alarms/remote_alarm_groups_network.h"
#include "hmi/alarms/remote_alarm_groups_records.h"
#include "platform/text/format.h"

namespace hmi::remote_alarm_testing {

class RecordingPanelNetwork : public IRemoteAlarmNetwork {
 public:
  struct Acknowledgement {
    std::u16string group, point, operatorName, comment;
    int32_t type = 0;
  };
  void NetSubscribeAlarmGroup(CRemoteAlarmGroup& group) override { subscribed.emplace_back(group.Name()); }
  void NetUnsubscribeAlarmGroup(CRemoteAlarmGroup& group) override {
    unsubscribed.emplace_back(group.Name());
    group.Reset();
  }
  void NetQueueAlarmAckComment(CRemoteAlarmGroup& group, std::u16string_view point, std::u16string_view operatorName,
                               std::u16string_view comment, const CAlarmRecord& record) override {
    acknowledgements.push_back({std::u16string(group.Name()), std::u16string(point), std::u16string(operatorName),
                                std::u16string(comment), record.GetType()});
  }

  // Feeds one received record (its texts) to `feed`.
  static bool Feed(CRemoteAlarmFeed& feed, const std::vector<std::u16string>& texts) {
    std::vector<std::u16string_view> views(texts.begin(), texts.end());
    return feed.TakeRecord(views);
  }

  std::vector<std::u16string> subscribed;
  std::vector<std::u16string> unsubscribed;
  std::vector<Acknowledgement> acknowledgements;
};

// The texts of an alarm record for group position `group` as another panel sends them.
struct RemoteRecordLine {
  int32_t dataType = 1;
  uint32_t tick = 1000;
  double value = 85.0;
  double limit = 80.0;
  int32_t level = 1;
  int32_t type = 0;
  int32_t priority = 5;
  uint32_t time = 1700000000;
  int32_t acknowledged = 0;
  std::u16string point = u"Tank_Level";
  std::u16string groupName = u"Tanks";
  std::u16string operatorName;
  std::u16string message;
  std::u16string comment;

  std::vector<std::u16string> Texts(int32_t group) const {
    return {platform::formatText(u"4096,%d,1,", group),
            platform::formatText(u"%d,%d,%.15g,%.15g,%d,%d,%d,%d,%d", dataType, static_cast<int32_t>(tick), value,
                                 limit, level, type, priority, static_cast<int32_t>(time), acknowledged),
            point, groupName, operatorName, message, comment};
  }
};

}  // namespace hmi::remote_alarm_testing
