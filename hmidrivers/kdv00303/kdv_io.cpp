// The control link's I/O object and notify items (see kdv_io.h).
#include "hmidrivers/kdv00303/kdv_io.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/scheduler.h"
#include "hmidrivers/framework/trace_log.h"
#include "hmidrivers/kdv00303/kdv_connection.h"
#include "hmidrivers/kdv00303/kdv_directory.h"
#include "hmidrivers/kdv00303/kdv_scheduler.h"
#include "ipc/wire/ipc_client_connection.h"
#include "platform/time/ticks.h"

namespace kdv {

namespace kdv_io_cpp {

// The contexts are also passed on as plain pointers through data(). That works because each view
// covers a whole literal, which ends in a zero; a view of part of a text would not do.
constexpr std::u16string_view kCtxSend = u"LSIO::SendReadRequest";
constexpr std::u16string_view kCtxWrite = u"LSIO::WriteData";
constexpr std::u16string_view kCtxValid = u"LSIO::IsReplyValid";
constexpr std::u16string_view kCtxOkayExtra = u"LSIO::IsOkayToDoExtraProcessing";
constexpr std::u16string_view kCtxExtra = u"LSIO::DoExtraProcessing";

// No handle counts as not broken, so IsLinkFailure() answers false for a null handle unless the
// code itself says that there is no connection.
bool LibraryIsBroken(IpcClientConnection* handle) { return handle != nullptr && handle->Broken(); }

LSIOCalls LibraryCalls() {
  LSIOCalls calls;
  calls.checkNotifications = &_IpcCheckNotifications;
  calls.setVarData = &_IpcSetVarData;
  calls.readVariable = &_IpcReadVariable;
  calls.deregisterNotifyList = &_IpcDeregisterNotifyList;
  calls.deleteNotifyList = &_IpcDeleteNotifyList;
  calls.isBroken = &LibraryIsBroken;
  return calls;
}

// The one table behind IoCalls() and SetIoCalls(). It is filled with the library's functions on
// first use, so it is ready whichever of the two is called first.
LSIOCalls& CallsInForce() {
  static LSIOCalls calls = LibraryCalls();
  return calls;
}

// Picks the connection at `cursor` of `list` (starting again at the first when the cursor is past the
// end) and advances the cursor; null for an empty list.
LSConnection* PickAt(ConnectionList& list, int32_t& cursor) {
  if (list.Count() == 0) return nullptr;
  // The cursor outlives changes to the list, which shrinks when connections move between lost and
  // connected. With two entries, cursor 1 gives the second and becomes 2; the next call finds 2
  // past the end and starts again at 0.
  if (cursor < 0 || cursor >= list.Count()) cursor = 0;
  LSConnection* connection = list.At(cursor);
  ++cursor;
  return connection;
}

}  // namespace kdv_io_cpp

const LSIOCalls& IoCalls() { return kdv_io_cpp::CallsInForce(); }

// Replaces the calls one by one: a null member selects the library's function, not the one set
// before. A table of nulls therefore restores the library completely.
void SetIoCalls(const LSIOCalls& calls) {
  const LSIOCalls library = kdv_io_cpp::LibraryCalls();
  LSIOCalls& target = kdv_io_cpp::CallsInForce();
  target.checkNotifications = calls.checkNotifications ? calls.checkNotifications : library.checkNotifications;
  target.setVarData = calls.setVarData ? calls.setVarData : library.setVarData;
  target.readVariable = calls.readVariable ? calls.readVariable : library.readVariable;
  target.deregisterNotifyList =
      calls.deregisterNotifyList ? calls.deregisterNotifyList : library.deregisterNotifyList;
  target.deleteNotifyList = calls.deleteNotifyList ? calls.deleteNotifyList : library.deleteNotifyList;
  target.isBroken = calls.isBroken ? calls.isBroken : library.isBroken;
}

// Tells a lost link from a refused request. WriteData() uses it to choose between giving up the
// connection and dropping one write, and must ask before ConnectionFailed() disconnects, because
// the answer depends on the state of the handle.
bool IsLinkFailure(IpcClientConnection* handle, int32_t code) {
  switch (code) {
    case kIpcOk:
      return false;
    case kIpcConnectFailed:  // no transport, or the peer does not answer
    case kIpcNoConnection:   // no connection at all
      return true;
    default:
      // Every failed exchange and every out-of-step reply marks the connection broken. Anything else is a
      // status the controller answered with and concerns the one request, even where its number equals
      // one of the library's own (the controller's "no access", 8, is the library's failed exchange).
      return IoCalls().isBroken(handle);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Notify items

int64_t SelectPart(int32_t value, uint16_t resolutionKind, uint16_t resolutionIndex) {
  // Shifting the unsigned form brings in zeros, so byte 3 of -1 is 255. Byte 1 of 0x12345678 is
  // 0x56. The index checks below keep each shift under 32 bits, beyond which it would be
  // undefined; an index out of range gives 0.
  const uint32_t bits = static_cast<uint32_t>(value);
  switch (resolutionKind) {
    case kIpcResolutionBit:
      return resolutionIndex < 32 ? (bits >> resolutionIndex) & 1u : 0;
    case kIpcResolutionByte:
      return resolutionIndex < 4 ? (bits >> (8u * resolutionIndex)) & 0xFFu : 0;
    case kIpcResolutionWord:
      return resolutionIndex < 2 ? (bits >> (16u * resolutionIndex)) & 0xFFFFu : 0;
    default:
      // Without a resolution the signed value is returned, so -5 stays -5.
      return value;
  }
}

LSIpcNotifyItem::LSIpcNotifyItem(uint16_t variableId, uint16_t typeCode, uint16_t elementIndex,
                                 const double* deadband, int32_t pointId, int32_t pointHandle,
                                 int32_t elementType, uint16_t resolutionKind, uint16_t resolutionIndex)
    : IpcNotifyItem{}, elementType_(elementType) {
  // The item starts out unusable and gets its real identity further down only if it has a buffer.
  // The point is recorded in either case, but UpdateCache() does nothing for an item that is not
  // valid.
  this->variableId = 0xFFFF;
  this->typeCode = 0xFFFF;
  this->elementIndex = 0xFFFF;
  this->deadband = 0.0;
  this->valueBuffer = nullptr;
  this->valueBufferSize = 0;
  this->listIndex = 0xFFFF;
  this->userWord1 = 1;
  this->userWord2 = 1;
  points_.push_back({pointId, pointHandle, resolutionKind, resolutionIndex});

  void* storage = nullptr;
  uint16_t size = 0;
  // Each element type has its own member as buffer. UpdateCache() switches on the same type and
  // must read the same member.
  switch (elementType) {
    case kIpcTypeBool:
      storage = &integer_;
      size = sizeof integer_;
      break;
    case kIpcTypeDInt:
      storage = &secondInteger_;
      size = sizeof secondInteger_;
      break;
    case kIpcTypeDReal:
      storage = &real_;
      size = sizeof real_;
      break;
    case kIpcTypeString:
      // A failed allocation does not throw: storage stays null, size becomes 0 and the item
      // remains invalid. The trailing parentheses zero the buffer, so it is a terminated text
      // before the first notification.
      text_ = new (std::nothrow) char16_t[kTextBytes / sizeof(char16_t)]();
      valueKind_ = hmidrv::kValueText;
      storage = text_;
      // The size is given in UTF-16 units here, but in bytes for the numeric types.
      size = text_ != nullptr ? kTextUnits : 0;
      break;
    default:
      break;
  }
  if (storage != nullptr && size != 0) {
    this->variableId = variableId;
    this->typeCode = typeCode;
    this->elementIndex = elementIndex;
    this->deadband = deadband != nullptr ? *deadband : 0.0;
    // The buffer lies inside this object or belongs to it, so the item must keep its address and
    // outlive the notify list that uses it. LSIO::Shutdown() frees the lists first for this
    // reason.
    this->valueBuffer = storage;
    this->valueBufferSize = size;
    valid_ = 1;
  }
}

LSIpcNotifyItem::~LSIpcNotifyItem() { delete[] text_; }

// Lets several points share one item, for example two points on different bits of one DINT: one
// notification then serves both, and each gets its own bit. A repeated pair of id and handle is
// ignored, and the resolution given first stays.
void LSIpcNotifyItem::AddPoint(int32_t pointId, int32_t pointHandle, uint16_t resolutionKind,
                               uint16_t resolutionIndex) {
  for (const LSServedPoint& p : points_) {
    if (p.pointId == pointId && p.pointHandle == pointHandle) return;
  }
  points_.push_back({pointId, pointHandle, resolutionKind, resolutionIndex});
}

void LSIpcNotifyItem::UpdateCache(hmidrv::TCache& cache) {
  if (!valid_) return;
  if (elementType_ == kIpcTypeString) {
    // The library writes at most the buffer's units; keep the text terminated whatever it wrote.
    text_[kTextUnits - 1] = 0;
  }
  for (const LSServedPoint& p : points_) {
    // A point with a write under way is passed over, so a notified value does not replace the one
    // being written. The other points of the item are still updated.
    if (!cache.IsWriteIdle(p.pointHandle)) continue;
    hmidrv::DriverValue value;
    uint32_t kind = hmidrv::kValueNumber;
    switch (elementType_) {
      case kIpcTypeBool:
        value = hmidrv::DriverValue::Number(static_cast<double>(SelectPart(integer_, p.resolutionKind, p.resolutionIndex)));
        break;
      case kIpcTypeDInt:
        value = hmidrv::DriverValue::Number(
            static_cast<double>(SelectPart(secondInteger_, p.resolutionKind, p.resolutionIndex)));
        break;
      case kIpcTypeDReal:
        if (p.resolutionKind == 0) {
          value = hmidrv::DriverValue::Number(real_);
        } else {
          double whole = real_;
          // Converting a double outside the 32-bit range to an integer is undefined, so it is
          // limited first. For 70000.0, word 0 is then 4464 and word 1 is 1.
          hmidrv::ClampToLong(&whole);
          value = hmidrv::DriverValue::Number(
              static_cast<double>(SelectPart(static_cast<int32_t>(whole), p.resolutionKind, p.resolutionIndex)));
        }
        break;
      default:  // text
        value = hmidrv::DriverValue::Text(text_);
        kind = hmidrv::kValueText;
        break;
    }
    cache.Update(p.pointHandle, p.pointId, value, kind);
  }
}

// ---------------------------------------------------------------------------------------------------------
// LSIO

LSIO::LSIO() = default;
LSIO::~LSIO() = default;

int LSIO::IsOkayToDoExtraProcessing() {
  const uint32_t now = platform::tickCount();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms. Until a pass has run to its end once, the answer is 1 whatever the time.
  const int answer = !extraProcessingDone_ || static_cast<uint32_t>(now - lastExtraProcessing_) > kExtraProcessingMs ? 1 : 0;
  HMIDRV_TRACE(kdv_io_cpp::kCtxOkayExtra, 129, u"Return: %d", answer);
  return answer;
}

// Takes a connection out of service after a failed exchange. DoExtraProcessing() later finds it in
// the lost list and tries to reconnect it.
void LSIO::ConnectionFailed(LSConnection* connection, int32_t code, int32_t handle, const char16_t* context) {
  HMIDRV_TRACE_ERROR(context, u"Connection to %s failed: %lx", connection->name(), static_cast<uint32_t>(code));
  // A connection already out of the connected list was dealt with before, so it is neither moved
  // nor reported again.
  if (!ConnectedConnections().Contains(connection)) return;
  connection->Disconnect();
  MoveToLost(connection);
  // The same handle is reported bad several times for one lost connection, whereas a request on a
  // connection already down reports it once.
  for (int i = 0; i < kLostConnectionBadReports; ++i) SetBadHandle(handle);
}

// Fetches the changes during the call itself. The result is kept in the object, and the driver
// collects it as a reply through GetReply() and IsReplyValid().
int LSIO::SendReadRequest(void* data, int32_t /*packetLength*/, int32_t /*replyLength*/, int32_t handle) {
  const auto* packet = static_cast<const LSNotifyPacketData*>(data);
  LSConnection* connection = packet != nullptr ? packet->connection : nullptr;
  if (connection == nullptr) return 0;
  if (!connection->IsConnected()) {
    if (hmidrv::TraceSwitch()) {
      hmidrv::Trace(kdv_io_cpp::kCtxSend, 1, u"Connection to %s failed", connection->name());
      hmidrv::Trace(kdv_io_cpp::kCtxSend, 2, u"Cause : Ospry Controller lost");
      hmidrv::Trace(kdv_io_cpp::kCtxSend, 2, u"Action: Check controller and network connection");
    }
    SetBadHandle(handle);
    return 0;
  }
  uint32_t count = 0;
  IpcNotifyItem** items = nullptr;
  const int32_t code = IoCalls().checkNotifications(connection->handle(), packet->list, &count, &items);
  if (code == kIpcOk) {
    // A null array forces the count to 0, so count and pointer always agree. No changes is still a
    // good reply.
    changedCount_ = items != nullptr ? count : 0;
    changedItems_ = items;
    readReplyPending_ = 1;
    readHandle_ = handle;
    return 1;
  }
  // Unlike a write, a notification check has no refused case: any code but kIpcOk costs the
  // connection.
  ConnectionFailed(connection, code, handle, kdv_io_cpp::kCtxSend.data());
  return 0;
}

// Returns 1 when a reply will follow, which includes a write the controller refused, and 0 when
// the handle was reported bad. All paths clear writeWaiting_, since reads would otherwise go on
// waiting for this write.
int LSIO::WriteData(void* data, int32_t /*packetLength*/, int32_t /*replyLength*/, int32_t handle) {
  auto* write = static_cast<LSWriteData*>(data);
  LSAddressDetail* detail = write != nullptr ? write->detail : nullptr;
  LSConnection* connection = detail != nullptr ? detail->Connection() : nullptr;
  if (connection == nullptr) {
    // A write without a target cannot be sent: drop it, and let reads go on.
    writeWaiting_ = 0;
    SetBadHandle(handle);
    return 0;
  }
  if (!connection->IsConnected()) {
    if (hmidrv::TraceSwitch()) {
      hmidrv::Trace(kdv_io_cpp::kCtxWrite, 1, u"Connection to %s failed", connection->name());
      hmidrv::Trace(kdv_io_cpp::kCtxWrite, 2, u"Cause : Ospry Controller connection lost");
      hmidrv::Trace(kdv_io_cpp::kCtxWrite, 2, u"Action: Check controller and network connection");
    }
    // The write is given up (the driver drops a write reported bad): reads need not wait for it.
    writeWaiting_ = 0;
    SetBadHandle(handle);
    return 0;
  }
  const uint16_t element = detail->FlatIndex();
  // A string is passed as a pointer to its text, any other type as a pointer to the raw value
  // bytes.
  const void* value = detail->typeCode == kIpcTypeString ? static_cast<const void*>(write->Text())
                                                           : static_cast<const void*>(write->value);
  lastWriteRefused_ = 0;
  const int32_t code = IoCalls().setVarData(connection->handle(), detail->typeCode, detail->variableId, element,
                                            detail->resolutionKind, detail->resolutionIndex, value);
  if (code == kIpcOk) {
    writeWaiting_ = 0;
    writeReplyPending_ = 1;
    writeHandle_ = handle;
    writeRefused_ = 0;
    return 1;
  }
  if (IsLinkFailure(connection->handle(), code)) {
    writeWaiting_ = 0;
    ConnectionFailed(connection, code, handle, kdv_io_cpp::kCtxWrite.data());
    return 0;
  }
  // The controller refused this one write: it is dropped; the connection stays in service. The reply is
  // given as a write reply, so that the driver completes the write and releases the point.
  HMIDRV_TRACE_ERROR(kdv_io_cpp::kCtxWrite, u"Write to %s refused by %s: %lx", detail->name, connection->name(),
                     static_cast<uint32_t>(code));
  writeWaiting_ = 0;
  writeReplyPending_ = 1;
  writeHandle_ = handle;
  writeRefused_ = 1;
  // This must happen before the reply is collected, because RestorePoint() looks the point up in
  // the write request, which has to be in the list still.
  RestorePoint(connection, *detail, handle);
  return 1;
}

// After a refused write, reads the element back and puts the controller's value in the cache, so
// that the point does not go on showing the refused one. Without a driver, cache, scheduler or
// matching request it does nothing.
void LSIO::RestorePoint(LSConnection* connection, const LSAddressDetail& detail, int32_t handle) {
  hmidrv::TDriver* driver = hmidrv::module().driver;
  if (driver == nullptr || driver->cache() == nullptr || driver->scheduler() == nullptr) return;
  int32_t pointId = 0;
  hmidrv::DriverValue written;
  int32_t ioType = 0;
  int32_t stringLength = 0;
  // Write handles are negative and count down from -1, so handle -1 is request 0 and handle -3 is
  // request 2. Only the point id is used from the answer.
  if (!driver->scheduler()->WriteRequestList().GetValueToWrite(-1 - handle, pointId, written, ioType,
                                                                stringLength)) {
    return;
  }
  const uint16_t element = detail.FlatIndex();
  hmidrv::DriverValue value;
  uint32_t kind = hmidrv::kValueNumber;
  // Zeroed and one unit longer than the text limit, so a text of full length still ends in a zero.
  char16_t text[LSIpcNotifyItem::kTextUnits + 1] = {};
  int32_t code = kIpcOk;
  switch (detail.elementType) {
    case kIpcTypeBool:
    case kIpcTypeDInt: {
      int32_t whole = 0;
      code = IoCalls().readVariable(connection->handle(), detail.typeCode, detail.variableId, element, &whole);
      value = hmidrv::DriverValue::Number(
          static_cast<double>(SelectPart(whole, detail.resolutionKind, detail.resolutionIndex)));
      break;
    }
    case kIpcTypeDReal: {
      double real = 0.0;
      code = IoCalls().readVariable(connection->handle(), detail.typeCode, detail.variableId, element, &real);
      value = hmidrv::DriverValue::Number(real);
      break;
    }
    case kIpcTypeString:
      code = IoCalls().readVariable(connection->handle(), detail.typeCode, detail.variableId, element, text);
      value = hmidrv::DriverValue::Text(text);
      kind = hmidrv::kValueText;
      break;
    default:
      return;
  }
  // Not readable either: the point keeps what it shows until the controller reports the element again.
  if (code != kIpcOk) return;
  // Reached only after a successful read, so the zero or empty starting values above never get
  // into the cache.
  driver->cache()->Set(pointId, value, kind);
}

// Only looks: the pending flag stays set until IsReplyValid() is called with the handle, so
// repeated calls give the same answer. A pending write is given before a pending read.
bool LSIO::GetReply(int32_t* handle) {
  if (!readReplyPending_ && !writeReplyPending_) return false;
  if (handle != nullptr) *handle = writeReplyPending_ ? writeHandle_ : readHandle_;
  return true;
}

// Consumes the reply that belongs to the handle and tells its kind: 2 for a write, 1 for a read, 0
// when neither matches.
int LSIO::IsReplyValid(int32_t handle) {
  if (writeReplyPending_ && writeHandle_ == handle) {
    writeReplyPending_ = 0;
    writeHandle_ = 0;
    // The refusal moves to lastWriteRefused_ so that it can still be read after the reply is
    // consumed. It lasts until WriteData() next reaches the point of sending.
    lastWriteRefused_ = writeRefused_;
    writeRefused_ = 0;
    return 2;
  }
  if (readReplyPending_ && readHandle_ == handle) {
    readReplyPending_ = 0;
    readHandle_ = 0;
    return 1;
  }
  HMIDRV_TRACE(kdv_io_cpp::kCtxValid, 132, u"S/W Error: Unexpected Reply Type");
  return 0;
}

// Tries at most one lost and one connected connection per pass; the cursors take the next ones in
// turn, so one pass stays short however many there are.
void LSIO::DoExtraProcessing() {
  HMIDRV_TRACE(kdv_io_cpp::kCtxExtra, 129, u"Reconnect Check: %d, %d", reconnectCursor_, changeCheckCursor_);
  if (LSConnection* lost = kdv_io_cpp::PickAt(LostConnections(), reconnectCursor_)) {
    HMIDRV_TRACE(kdv_io_cpp::kCtxExtra, 1, u"Attempting Reconnection to %s", lost->name());
    if (lost->attemptReconnect() == 1) {
      MoveToConnected(lost);
      // A reset is only requested here, through the module state. Returning early leaves the time
      // stamp alone, so IsOkayToDoExtraProcessing() does not start a new waiting period after a
      // reset request.
      hmidrv::module().resetRequested.store(1, std::memory_order_release);
      return;
    }
  }
  if (LSConnection* connected = kdv_io_cpp::PickAt(ConnectedConnections(), changeCheckCursor_)) {
    if (connected->checkBadPoints() == 1) {
      HMIDRV_TRACE_ERROR(kdv_io_cpp::kCtxExtra, u"Point changed, Initiating Reset");
      hmidrv::module().resetRequested.store(1, std::memory_order_release);
      return;
    }
  }
  // The time is taken after the work, so the waiting period runs from the end of a pass, not from
  // its start.
  lastExtraProcessing_ = platform::tickCount();
  extraProcessingDone_ = true;
}

void LSIO::RemoveDeviceDetail(hmidrv::TDeviceDetail* detail, int32_t /*count*/) {
  auto* device = dynamic_cast<LSDeviceDetail*>(detail);
  if (device == nullptr || device->connection == nullptr) return;
  LSConnection* connection = device->connection;
  // The handle is fetched now because it identifies this connection's lists and is needed to
  // deregister them; the connection is closed only after the loop.
  IpcClientConnection* handle = connection->handle();
  for (LSNotifyListRecord& record : RegisteredNotifyLists()) {
    if (record.handle != handle || !record.registered || record.list == nullptr) continue;
    // The list is deregistered with the controller before it is deleted, as the first call still
    // needs it. Lists never registered are left for Shutdown().
    IoCalls().deregisterNotifyList(handle, record.list);
    IoCalls().deleteNotifyList(record.list);
    // Forgotten here, so that the shutdown does not free it a second time.
    record.list = nullptr;
    record.registered = 0;
  }
  connection->Disconnect();
}

// The order matters: lists go first, then connections, and the items last, because the lists refer
// to items and their buffers.
int LSIO::Shutdown() {
  FreeDirectory();
  // The lists of the records that are left (never registered, or their device was not removed) are freed
  // on this side only: no request goes to the controller, whose connections close in the next step.
  for (LSNotifyListRecord& record : RegisteredNotifyLists()) {
    if (record.list != nullptr) IoCalls().deleteNotifyList(record.list);
  }
  RegisteredNotifyLists().clear();
  DeleteAllConnections();
  for (LSIpcNotifyItem* item : NotifyItems()) delete item;
  NotifyItems().clear();
  // The array from the last read refers to items that have just been deleted, so it is forgotten
  // along with its count.
  changedCount_ = 0;
  changedItems_ = nullptr;
  return 1;
}

}  // namespace kdv
