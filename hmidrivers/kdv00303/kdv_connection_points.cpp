// The failed points of a connection: the points whose variables the control runtime did not resolve when
// the driver was built, and the check whether any of them has come to exist since.
#include "hmidrivers/framework/trace_log.h"
#include "hmidrivers/kdv00303/kdv_connection.h"
#include "hmidrivers/kdv00303/kdv_scheduler.h"

namespace kdv {

void LSConnection::Disconnect() {
  IpcClientConnection* handle = handle_.exchange(nullptr, std::memory_order_acq_rel);
  if (handle != nullptr) {
    HMIDRV_TRACE(u"LSConnection::Disconnect()", 131, u"%s", name_);
    LinkIpc().disconnect(handle);
  }
  std::vector<LSAddressDetail*> points;
  points.swap(failedPoints_);
  for (LSAddressDetail* point : points) delete point;
  failedPoints_.reserve(10);
}

int LSConnection::AddPoint(LSAddressDetail* point) {
  if (point == nullptr) return 0;
  for (const LSAddressDetail* listed : failedPoints_) {
    if (listed == point || listed->name == point->name) return 0;
  }
  failedPoints_.push_back(point);
  return 1;
}

int LSConnection::checkBadPoints() {
  for (LSAddressDetail* point : failedPoints_) {
    if (HasPointChanged(point) != 0) {
      HMIDRV_TRACE_ERROR(u"LSConnection::checkBadPoints()", u"Database change detected on %s", name_);
      return 1;
    }
  }
  return 0;
}

int LSConnection::HasPointChanged(LSAddressDetail* point) {
  if (point == nullptr) return 0;
  LSConnection* connection = point->Connection();
  if (connection == nullptr || !connection->IsConnected()) return 0;
  IpcClientConnection* handle = connection->handle();

  AddressParts parts;
  SplitAddress(point->name, &parts);  // the name is what is asked for, whatever the rest of the address
  uint16_t words[4] = {0xFFFF, 0, 0, 0};
  const LinkIpcApi& ipc = LinkIpc();
  int32_t code = 0;
  if (parts.kind == kAddressTwoIndexes || parts.kind == kAddressTwoIndexesSelector) {
    IpcVarDetail detail{};
    detail.size = sizeof(IpcVarDetail);
    detail.variableId = words[0];
    detail.typeCode = words[1];
    detail.elementCount = words[2];
    detail.reserved = words[3];
    code = ipc.getVarDetailEx(handle, parts.name.c_str(), &detail);
    if (code == 0) {
      words[0] = detail.variableId;
      words[1] = detail.typeCode;
      words[2] = detail.elementCount;
      words[3] = detail.reserved;
    }
  } else {
    code = ipc.getVarDetail(handle, parts.name.c_str(), &words[0], &words[1], &words[2]);
  }
  if (code != 0) return 0;  // still not there (or the query failed): unchanged
  return point->variableId != words[0] || point->typeCode != words[1] || point->dimension1 != words[2] ||
                 point->dimension2 != words[3]
             ? 1
             : 0;
}

}  // namespace kdv
