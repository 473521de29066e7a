// The OPC group of one device (COPCGroup): its items (one per point), its data callbacks, its enabling and
// its queue of operator writes. Runs on its server's worker, except AddPoint and WriteNewData (GUI thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/opc.h"

namespace hmi::opc {

using namespace platform::com;

class COPCServer;

// An item's address: "item id", or "item id |access path|". Blanks before the first "|" are trimmed
// from the item id, blanks after it from the access path; a text that does not end with "|" is all item
// id (less trailing blanks) with an empty access path.
struct OpcItemAddress {
  std::u16string itemId;
  std::u16string accessPath;
};
OpcItemAddress SplitItemAddress(std::u16string_view address);

// The point fields a group keeps of a point record.
struct OpcPoint {
  int32_t pointId = 0;
  std::u16string deviceName;
  std::u16string address;
  std::u16string secondName;
  int32_t dataType = 0;  // 0 digital, 1 analog, 2 text, 3 whole number
};

struct OPCWriteRequest {
  OPCHANDLE item = 0;
  VARIANT value;
  uint32_t expiry = 0;  // platform tick count
  OPCWriteRequest() = default;
  OPCWriteRequest(const OPCWriteRequest&) = delete;
  OPCWriteRequest& operator=(const OPCWriteRequest&) = delete;
  ~OPCWriteRequest() { VariantClear(&value); }
};

// The bounded queue of one group's writes, oldest first; every operation holds the queue's lock.
class COPCWriteQueue {
 public:
  static constexpr uint32_t kLifespanMs = 5000;

  void SetCapacity(size_t capacity);
  size_t Capacity() const;
  // Appends; when the queue holds its capacity or more, the oldest requests go until there is room.
  // The count of requests dropped.
  size_t Push(std::unique_ptr<OPCWriteRequest> request);
  // Drops the requests at the front whose expiry has come (`now` at or past it), counting them into
  // `expired`, then copies up to `limit` requests from the front (left queued).
  void Batch(uint32_t now, size_t limit, size_t* expired, std::vector<OPCHANDLE>* items,
             std::vector<VARIANT>* values);
  // Removes `count` requests from the front.
  void PopFront(size_t count);
  void Clear();
  size_t Size() const;

 private:
  mutable std::mutex lock_;
  std::deque<std::unique_ptr<OPCWriteRequest>> requests_;
  size_t capacity_ = 0;
};

class COPCGroup {
 public:
  static constexpr size_t kBatch = 100;
  static constexpr int32_t kMaxOutstanding = 5000;

  COPCGroup(COPCServer* server, float deadband, uint32_t updateRateMs, std::u16string name,
            OPCHANDLE clientHandle);
  ~COPCGroup();
  COPCGroup(const COPCGroup&) = delete;
  COPCGroup& operator=(const COPCGroup&) = delete;

  // GUI thread, before the worker starts.
  void AddPoint(const OpcPoint& point) { points_.push_back(point); }
  // GUI thread: 1 when queued.
  int32_t WriteNewData(std::u16string_view address, const void* value, int32_t dataType, int32_t textLength,
                       int32_t pointId);

  // Worker.
  HRESULT Connect();
  int32_t EnableGroup(bool enable);
  int32_t EnableItem(int32_t pointId, bool enable, IUnknown* serverGroup);
  int32_t RefreshItems();
  void InvalidatePoints();
  void CleanupConnection();
  HRESULT ReleaseConnection();
  // The group object on the server (null while not added).
  IUnknown* ServerGroup() const { return items_.get(); }
  // 1 when a batch was written; *retry set when the batch stays queued for the next pass.
  int32_t WriteQueuedData(bool* retry);

  // Write completions (callback threads).
  void WritesCompleted(int32_t count);

  const std::u16string& Name() const { return name_; }
  OPCHANDLE ClientHandle() const { return clientHandle_; }
  OPCHANDLE ServerHandle() const { return serverHandle_; }
  uint32_t UpdateRate() const { return updateRate_; }
  const std::vector<OpcPoint>& Points() const { return points_; }
  bool HasItemHandle(int32_t pointId) const { return itemHandles_.count(pointId) != 0; }
  bool WritesPending() const { return writesPending_; }
  int32_t OutstandingWrites() const;
  int32_t MaxOutstanding() const { return maxOutstanding_; }
  COPCWriteQueue& Queue() { return queue_; }

  // The enable states: wanted (asked for by the driver), applied (last sent by the worker), remembered
  // (the wanted one while a connection runs with every group inactive). The driver sets wanted and
  // remembered on the GUI thread while the worker reads them: atomic bytes.
  std::atomic<uint8_t> wanted{1};
  std::atomic<uint8_t> applied{0};
  std::atomic<uint8_t> remembered{1};
  uint8_t conditionalScan = 0;
  uint8_t option = 0;

 private:
  int32_t AddGroupToServer();
  int32_t AddItemsToServer();
  int32_t SetupCallbacks2();
  int32_t SetupCallbacks1();
  int32_t RemoveItemsFromServer();
  std::u16string ErrorText(HRESULT hr) const;

  ComPtr<IOPCItemMgt> items_;
  std::u16string name_;
  COPCServer* server_;
  float deadband_;
  uint32_t updateRate_;
  OPCHANDLE serverHandle_ = 0;
  OPCHANDLE clientHandle_;
  std::unordered_map<int32_t, OPCHANDLE> itemHandles_;
  std::vector<int32_t> itemOrder_;  // the point ids with item handles, in the order added
  uint32_t transaction_ = 0;
  std::vector<OpcPoint> points_;
  uint32_t dataConnection_ = 0;
  uint32_t writeConnection_ = 0;
  ComPtr<IOPCAsyncIO> async1_;
  ComPtr<IOPCAsyncIO2> async2_;
  uint32_t callbackCookie_ = 0;
  COPCWriteQueue queue_;
  std::vector<OPCHANDLE> batchItems_;
  std::vector<VARIANT> batchValues_;
  std::atomic<bool> writesPending_{false};
  int32_t maxOutstanding_ = 0;
  int32_t outstanding_ = 0;
  mutable std::mutex outstandingLock_;
};

}  // namespace hmi::opc
