// What a panel needs of its animation records: reading one from the panel file, deleting it, and the three
// facts the panel's binding uses (object id, whether the object takes input, its input order).
//
// The panel code reaches the records only through these functions, so the record class can change without
// touching the panel reader.
#pragma once

#include <cstdint>

namespace hmi {

class CProjectFile;
class CAnimationRecord;

namespace panel_records {

// A new record read from the stream (never null; a damaged stream yields a record of defaults).
CAnimationRecord* ReadAnimationRecord(CProjectFile& stream);
void DeleteAnimationRecord(CAnimationRecord* record);
int32_t RecordObjectId(const CAnimationRecord& record);
// True when the object is an input object (touch action, vertical or horizontal position, or value display
// with entry).
bool RecordTakesInput(const CAnimationRecord& record);
int32_t RecordInputOrder(const CAnimationRecord& record);

}  // namespace panel_records
}  // namespace hmi
