// The control link's I/O object and its notify items.
//
// LSIO is the I/O object of the control-link driver. The framework's update cycle hands it one packet at a
// time (packet mode 1):
//   - a read packet (LSNotifyPacketData: connection, notify list) is served by checking that notify list
//     (_IpcCheckNotifications); the reply is the array of notify items whose variables changed;
//   - a write packet (LSWriteData: address detail, value) is served by one variable set (_IpcSetVarData).
// LSIO keeps the state of the one outstanding reply, moves a connection whose transport failed to the lost
// list, and runs the periodic extra processing (reconnection of lost connections, the database-change
// check). At a driver reset it frees every piece of control-link state.
//
// Write failures are told apart by their cause:
//   - a transport failure (the exchange failed, the reply was out of step: the IPC connection is broken)
//     takes the connection out of service as a failed read does;
// Either way the write is not waited for any longer: reads of other connections go on.
//   - a refusal by the controller (unknown variable, value out of range, ...) drops that one write only:
//     it is logged with its code, its reply is given as "refused" (IsReplyValid answers 2, so the driver
//     completes the write and releases the point), and the point gets the controller's current value back
//     when it can be read, so the display does not keep a value the controller never took.
//
// LSIpcNotifyItem is one watched variable element. It is an IpcNotifyItem of the IPC library (its base:
// an LSIpcNotifyItem* converts to the IpcNotifyItem* the library takes, and FromIpc converts the library's
// changed items back), whose value buffer the library fills when a check reports the element changed. Every point that reads the
// element is served by the one item: the item keeps all of them (point id, point handle, and the part of
// the value the point selects: the whole value, or bit n (.X[n]), byte n (.B[n]) or word n (.W[n]) of the
// 32-bit integer). UpdateCache hands each served point its own value.
//
// Threads: everything runs on the thread of the framework's update cycle; the driver lock is held by the
// driver while it uses the changed-item array. The globals below have no lock of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "hmidrivers/framework/io.h"
#include "ipc/ipc_api.h"

namespace hmidrv {
class TCache;
}

namespace kdv {

class LSConnection;      // kdv_connection.h
class LSAddressDetail;   // kdv_scheduler.h
class LSDeviceDetail;    // kdv_scheduler.h
struct LSNotifyPacketData;  // kdv_scheduler.h
struct LSWriteData;         // kdv_scheduler.h

// ---------------------------------------------------------------------------------------------------------
// The IPC calls LSIO makes, replaceable by tests (a fake notify list server). The defaults are the IPC
// library's functions; `isBroken` tells whether the connection's transport failed (the library marks a
// connection broken when an exchange failed or a reply was out of step).
struct LSIOCalls {
  int32_t (*checkNotifications)(IpcClientConnection* handle, IpcNotifyList* list, uint32_t* count,
                                IpcNotifyItem*** items) = nullptr;
  int32_t (*setVarData)(IpcClientConnection* handle, uint16_t typeCode, uint16_t variableId,
                        uint16_t elementIndex, uint16_t resolutionKind, uint16_t resolutionIndex,
                        const void* value) = nullptr;
  // Reads one element's current value (4 bytes, a double for DReal, up to 255 UTF-16 units for a String).
  int32_t (*readVariable)(IpcClientConnection* handle, uint16_t typeCode, uint16_t variableId,
                          uint16_t elementIndex, void* buffer) = nullptr;
  int32_t (*deregisterNotifyList)(IpcClientConnection* handle, IpcNotifyList* list) = nullptr;
  int32_t (*deleteNotifyList)(IpcNotifyList* list) = nullptr;
  bool (*isBroken)(IpcClientConnection* handle) = nullptr;
};
// The calls in force (the IPC library's unless a test replaced them).
const LSIOCalls& IoCalls();
// Replaces the calls (null entries keep the library's); SetIoCalls({}) restores the library's.
void SetIoCalls(const LSIOCalls& calls);

// True when `code` from a read or write on `handle` means the connection's transport failed: no connection
// or no answer (1, 3), or the library marked the connection broken (every failed exchange and out-of-step
// reply does). Any other status is the controller refusing the one request, also where its number equals
// one of the library's own (the controller's "no access" is 8, the library's failed exchange too).
bool IsLinkFailure(IpcClientConnection* handle, int32_t code);

// ---------------------------------------------------------------------------------------------------------
// One point served by a notify item.
struct LSServedPoint {
  int32_t pointId = 0;       // the id under which the value goes to the host
  int32_t pointHandle = -1;  // the point's index in the point cache
  uint16_t resolutionKind = 0;   // 0 whole value; kIpcResolutionBit / Byte / Word
  uint16_t resolutionIndex = 0;  // n of .X[n], .B[n], .W[n]
};

// The value handed to the host for a point selecting `resolutionKind`/`resolutionIndex` of the integer
// `value`: bit n as 0 or 1, byte n as 0..255, word n as 0..65535; the whole value otherwise. An index past
// the integer's width gives 0.
int64_t SelectPart(int32_t value, uint16_t resolutionKind, uint16_t resolutionIndex);

class LSIpcNotifyItem : public IpcNotifyItem {
 public:
  static constexpr int32_t kTextBytes = 512;
  static constexpr uint16_t kTextUnits = kTextBytes / 2;

  // `deadband` null: none (zero). The first served point is (pointId, pointHandle, resolution...).
  LSIpcNotifyItem(uint16_t variableId, uint16_t typeCode, uint16_t elementIndex, const double* deadband,
                  int32_t pointId, int32_t pointHandle, int32_t elementType, uint16_t resolutionKind = 0,
                  uint16_t resolutionIndex = 0);
  virtual ~LSIpcNotifyItem();
  LSIpcNotifyItem(const LSIpcNotifyItem&) = delete;
  LSIpcNotifyItem& operator=(const LSIpcNotifyItem&) = delete;

  // Adds one more point that reads this element (a point with the same address, or another part of the
  // same integer). A point already served (same id and handle) is not added twice.
  void AddPoint(int32_t pointId, int32_t pointHandle, uint16_t resolutionKind = 0, uint16_t resolutionIndex = 0);

  // Hands the item's value to `cache` for every served point that has no write in flight
  // (TCache::IsWriteIdle of its handle), each point its own part. A not valid item hands nothing.
  void UpdateCache(hmidrv::TCache& cache);

  // The IPC part, as the library sees it.
  IpcNotifyItem& ipc() { return *this; }
  const IpcNotifyItem& ipc() const { return *this; }
  // The item of an IpcNotifyItem the library handed back (every item of the control link's lists is one).
  static LSIpcNotifyItem* FromIpc(IpcNotifyItem* item) { return static_cast<LSIpcNotifyItem*>(item); }

  int32_t pointId() const { return points_.empty() ? 0 : points_.front().pointId; }
  int32_t pointHandle() const { return points_.empty() ? -1 : points_.front().pointHandle; }
  const std::vector<LSServedPoint>& points() const { return points_; }
  int32_t elementType() const { return elementType_; }
  bool valid() const { return valid_ != 0; }
  int32_t valueKind() const { return valueKind_; }
  int32_t integerValue() const { return integer_; }
  int32_t secondIntegerValue() const { return secondInteger_; }
  double realValue() const { return real_; }
  const char16_t* text() const { return text_; }

 private:
  std::vector<LSServedPoint> points_;
  int32_t elementType_ = 0;
  int32_t valid_ = 0;
  int32_t valueKind_ = 1;
  int32_t integer_ = 0;
  int32_t secondInteger_ = 0;
  double real_ = 0.0;
  char16_t* text_ = nullptr;
};

// ---------------------------------------------------------------------------------------------------------
class LSIO : public hmidrv::TIO {
 public:
  // Milliseconds between passes of the extra processing that found nothing.
  static constexpr uint32_t kExtraProcessingMs = 10000;
  // Bad-handle reports of a request whose connection just failed (the driver's threshold).
  static constexpr int kLostConnectionBadReports = 3;

  LSIO();
  ~LSIO() override;

  int Shutdown() override;
  void RemoveDeviceDetail(hmidrv::TDeviceDetail* detail, int32_t count) override;
  int IsOkayToGetReply() override { return readReplyPending_ != 0 || writeReplyPending_ != 0; }
  int IsOkayToSendReadRequest() override { return writeWaiting_ == 0; }
  int IsOkayToWriteData() override { return readReplyPending_ == 0; }
  int IsOkayToDoExtraProcessing() override;
  int32_t GetReplyLength() override { return 0; }
  void PrepareWrite() override { writeWaiting_ = 1; }
  int SendReadRequest(void* data, int32_t packetLength, int32_t replyLength, int32_t handle) override;
  int WriteData(void* data, int32_t packetLength, int32_t replyLength, int32_t handle) override;
  void DoExtraProcessing() override;

  // The handle of the pending reply (the write's before the read's); false when none is pending.
  bool GetReply(int32_t* handle);
  // 2: the pending write reply of `handle` (taken); 1: the pending read reply of `handle` (taken);
  // 0: no pending reply has this handle.
  int IsReplyValid(int32_t handle);
  // True when the last write reply taken by IsReplyValid was a refusal by the controller (the write was
  // dropped, not done). Cleared by the next WriteData.
  bool lastWriteRefused() const { return lastWriteRefused_ != 0; }

  // The changed items of the last notification check; valid until the next check on that connection.
  uint32_t changedCount() const { return changedCount_; }
  LSIpcNotifyItem* changedItem(uint32_t i) const {
    return i < changedCount_ && changedItems_ != nullptr ? LSIpcNotifyItem::FromIpc(changedItems_[i]) : nullptr;
  }
  IpcNotifyItem** changedItems() const { return changedItems_; }

  // For tests and traces.
  int32_t readReplyPending() const { return readReplyPending_; }
  int32_t readHandle() const { return readHandle_; }
  int32_t writeReplyPending() const { return writeReplyPending_; }
  int32_t writeWaiting() const { return writeWaiting_; }
  int32_t writeHandle() const { return writeHandle_; }
  int32_t reconnectCursor() const { return reconnectCursor_; }
  int32_t changeCheckCursor() const { return changeCheckCursor_; }
  uint32_t lastExtraProcessing() const { return lastExtraProcessing_; }

 private:
  // A failed call on `connection`: logged; when the connection is in service it is taken out of it and
  // `handle` is reported bad three times.
  void ConnectionFailed(LSConnection* connection, int32_t code, int32_t handle, const char16_t* context);
  // A write (handle `handle`) the controller refused: its point gets the controller's value back.
  void RestorePoint(LSConnection* connection, const LSAddressDetail& detail, int32_t handle);

  int32_t readReplyPending_ = 0;
  int32_t readHandle_ = 0;
  int32_t writeReplyPending_ = 0;
  int32_t writeWaiting_ = 0;
  int32_t writeHandle_ = 0;
  uint32_t changedCount_ = 0;
  IpcNotifyItem** changedItems_ = nullptr;
  int32_t reconnectCursor_ = 0;
  int32_t changeCheckCursor_ = 0;
  uint32_t lastExtraProcessing_ = 0;
  // Set by the first pass that found nothing: until then every question is answered yes, whatever the
  // tick count (a panel's tick may still be below the interval just after start).
  bool extraProcessingDone_ = false;
  int32_t writeRefused_ = 0;
  int32_t lastWriteRefused_ = 0;
};

}  // namespace kdv
