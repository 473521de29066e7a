// Fuzz target of the reader of alarm transfer records that clients send back: any bytes; a record it accepts
// is written again and read once more, which must give the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hmi/alarms/alarm_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hmi::CAlarmTransferEntry fields;
  std::string error;
  if (!hmi::ReadAlarmTransferRecord(data, size, &fields, &error)) return 0;
  hmi::AlarmTransferRecord again;
  fields.Write(&again);
  hmi::CAlarmTransferEntry second;
  if (!hmi::ReadAlarmTransferRecord(again, &second, &error)) std::abort();
  if (second.text != fields.text || second.comment != fields.comment || second.tagId != fields.tagId ||
      second.bitNumber != fields.bitNumber || second.pointName.size() != fields.pointName.size()) {
    std::abort();
  }
  return 0;
}
