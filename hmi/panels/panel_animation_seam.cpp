/*
 * Forwards the panel's record calls to CAnimationRecord, so callers can work with a forward
 * declaration alone; a record returned by ReadAnimationRecord belongs to the caller, who must
 * release it through DeleteAnimationRecord.
 */
#include "hmi/panels/panel_animation_seam.h"

#include "hmi/base/project_file.h"
#include "hmi/panels/animation_record.h"

namespace hmi {
namespace panel_records {

CAnimationRecord* ReadAnimationRecord(CProjectFile& stream) {
  auto* record = new CAnimationRecord();
  record->Read(stream);
  return record;
}

void DeleteAnimationRecord(CAnimationRecord* record) { delete record; }

int32_t RecordObjectId(const CAnimationRecord& record) { return record.GetObjectId(); }
bool RecordTakesInput(const CAnimationRecord& record) { return record.TakesInput(); }
int32_t RecordInputOrder(const CAnimationRecord& record) { return record.inputOrder; }

}  // namespace panel_records
}  // namespace hmi
