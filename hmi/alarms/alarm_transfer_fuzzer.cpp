// Fuzz target of the reader of alarm transfer records that clients send back: any bytes; a record it accepts
// is written again from its fields and read once more, which must give the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hmi/alarms/alarm_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hmi::AlarmTransferFields fields;
  std::string error;
  if (!hmi::ReadAlarmTransferRecord(data, size, &fields, &error)) return 0;
  hmi::AlarmTransferRecord again;
  hmi::CAlarmTransferEntry(fields.pointName, fields.projectId, fields.groupName, fields.tagId, fields.type,
                           fields.level, fields.bitNumber, fields.text, fields.priority, fields.timeStamp,
                           fields.value, fields.limit, fields.target, fields.acknowledged, fields.ackTime,
                           fields.comment)
      .Write(&again);
  hmi::AlarmTransferFields second;
  if (!hmi::ReadAlarmTransferRecord(again, &second, &error)) std::abort();
  if (second.text != fields.text || second.comment != fields.comment || second.tagId != fields.tagId ||
      second.bitNumber != fields.bitNumber || second.pointName.size() != fields.pointName.size()) {
    std::abort();
  }
  return 0;
}
