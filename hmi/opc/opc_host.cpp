/*
 * Carries values and notices from the OPC workers to the main window and keeps the state map they
 * share with the GUI thread. The map locks around each operation, and the counters are atomic.
 * Value blocks change owner with a delivered message and are freed here otherwise.
 */
#include "hmi/opc/opc_host.h"

#include "hmi/base/hmi_messages.h"
#include "hmi/io/task_memory.h"

namespace hmi::opc {

void COpcItemStateMap::SetHashSize(size_t entries) {
  std::lock_guard<std::mutex> guard(lock_);
  // Only remembered; Set reserves the room when the first entry goes in.
  hashSize_ = entries;
}

void COpcItemStateMap::Set(int32_t pointId, int32_t state) {
  std::lock_guard<std::mutex> guard(lock_);
  if (states_.empty() && hashSize_ != 0) states_.reserve(hashSize_);
  states_[pointId] = state;
}

// Cannot tell a missing entry from one stored as 0; Find can.
int32_t COpcItemStateMap::Get(int32_t pointId) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = states_.find(pointId);
  return found == states_.end() ? kInactive : found->second;
}

std::optional<int32_t> COpcItemStateMap::Find(int32_t pointId) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = states_.find(pointId);
  if (found == states_.end()) return std::nullopt;
  return found->second;
}

size_t COpcItemStateMap::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return states_.size();
}

// Either pointer may be null: the texts are then skipped and the other block is still freed.
void FreeDriverData(int32_t* ids, io::OPCValueRecord* records) {
  // By the ids: a bad point's record is all zero and ends nothing.
  for (int32_t i = 0; ids != nullptr && records != nullptr && ids[i] != 0; ++i)
    if (records[i].kind == io::kOpcValueText) io::TaskMemFree(records[i].value.text);
  io::TaskMemFree(ids);
  io::TaskMemFree(records);
}

void COpcWindowHost::SendDriverData(int32_t* ids, io::OPCValueRecord* records) {
  const platform::SendResult sent =
      platform::trySendMessage(window_, WMR_DRIVERDATA, reinterpret_cast<platform::WParam>(ids),
                               reinterpret_cast<platform::LParam>(records));
  // A window that is gone (or a thread that ended) frees nothing: the blocks are still ours.
  if (!sent.ok()) FreeDriverData(ids, records);
}

void COpcWindowHost::SendPointEnable(int32_t pointId) {
  // Going through uint32_t keeps a negative id from being sign-extended in a wider WParam: -1
  // arrives as 0xFFFFFFFF.
  platform::sendMessage(window_, WMR_DRIVERWRITEDONE,
                        static_cast<platform::WParam>(static_cast<uint32_t>(pointId)), 0);
}

bool COpcWindowHost::PostAlarmEvents(platform::WParam count, platform::LParam records) {
  return platform::postMessage(window_, WMR_ALARMIDS, count, records);
}

// Each exchange reads and clears in one step, so a concurrent increment lands in this result or
// the next, never in neither.
void COpcWindowHost::TakeCounts(uint32_t* reads, uint32_t* writes) {
  *reads = reads_.exchange(0);
  *writes = writes_.exchange(0);
}

}  // namespace hmi::opc
