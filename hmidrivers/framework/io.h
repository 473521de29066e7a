// TIO: the base of a driver's I/O object, the part that talks to the device.
//
// The driver object's update cycle hands the I/O object one read packet and
// one write packet at a time and asks it for replies. A read request is named
// to the I/O object by its index in the read request list (0, 1, ...); a write
// by minus one minus its index in the write request list (-1, -2, ...). The
// I/O object answers with the same handles: a reply through the reply slots,
// a failure by putting the handle on its bad-handle list (SetBadHandle), which
// the driver drains at the end of each cycle.
//
// A protocol driver derives from TIO and fills the slots it needs; the
// IsOkayTo... tests and GetReplyLength are pure. Which send and write slots
// the driver uses depends on the packet mode:
//   0  SendString / WriteString           (packet data as narrow text)
//   1  SendReadRequest / WriteData        (data, packet length, reply length)
//   2  SendData / WriteBinary             (data, reply length)
//
// Threads: the slots are called on the thread that runs the cycle (the
// driver's update thread, or the host's thread in single-threaded mode), one
// at a time. The value list is filled by the derived class on that thread and
// drained by the driver on that thread.
#pragma once

#include <cstdint>
#include <vector>

#include "hmidrivers/framework/driver_records.h"

namespace hmidrv {

class TDeviceDetail;
class TAddressDetail;

// One value that the I/O object has for the host, outside any read request:
// kind 1 (kValueNumber) a double, kind 2 (kValueText) a pointer to UTF-16
// text that the I/O object keeps alive until the driver has drained the list.
struct TQueuedValue {
  int32_t pointId = 0;
  DriverValue value;
  int32_t kind = kValueNumber;
};

class TIO {
 public:
  // Characters of the parameter string, its terminator included.
  static constexpr int32_t kParameterChars = 128;
  // Entries the bad-handle list is sized for at set-up.
  static constexpr int32_t kBadHandleReserve = 10;

  TIO();
  virtual ~TIO();
  TIO(const TIO&) = delete;
  TIO& operator=(const TIO&) = delete;

  // ---- virtual slots, in the framework's slot order ----
  virtual int Initialize() { return 1; }
  virtual int Shutdown() { return 1; }
  // Device and address details as the scheduler makes them; a final call
  // with a null detail carries the count.
  virtual void AddDeviceDetail(TDeviceDetail* detail, int32_t count) {}
  virtual void RemoveDeviceDetail(TDeviceDetail* detail, int32_t count) {}
  virtual void AddAddressDetail(TAddressDetail* detail, int32_t count) {}
  virtual int IsOkayToGetReply() = 0;
  virtual int IsOkayToSendReadRequest() = 0;
  virtual int IsOkayToWriteData() = 0;
  virtual int IsOkayToDoExtraProcessing() { return 0; }
  // Below 0: no reply to take; 0: the I/O object supplies the reply buffer
  // (GetReplyBuffer / GetReplyText); above 0: the driver supplies a buffer
  // of that many bytes (GetData / GetDataText).
  virtual int32_t GetReplyLength() = 0;
  virtual void PrepareWrite() {}
  // The I/O object's own reply buffer, its length and the request handle.
  virtual int GetReplyBuffer(uint8_t** buffer, int32_t* length, int32_t* handle) { return 0; }
  // Reads a reply into the driver's buffer of `size` bytes; sets the bytes
  // read and the handle of the request it answers.
  virtual int GetData(uint8_t* buffer, int32_t size, int32_t* length, int32_t* handle) { return 0; }
  virtual int GetReplyText(char** text, int32_t* handle) { return 0; }
  // Reads a text reply into the driver's buffer of `size` bytes.
  virtual int GetDataText(char* buffer, int32_t size, int32_t* handle) { return 0; }
  virtual int SendData(void* data, int32_t replyLength, int32_t handle) { return 0; }
  virtual int SendReadRequest(void* data, int32_t packetLength, int32_t replyLength, int32_t handle) {
    return 0;
  }
  virtual int SendString(const char* text, int32_t replyLength, int32_t handle) { return 0; }
  virtual int WriteBinary(void* data, int32_t replyLength, int32_t handle) { return 0; }
  virtual int WriteData(void* data, int32_t packetLength, int32_t replyLength, int32_t handle) { return 0; }
  virtual int WriteString(const char* text, int32_t replyLength, int32_t handle) { return 0; }
  virtual int Reserved1() { return 0; }
  virtual int Reserved2() { return 0; }
  // 0 invalid, 1 valid, 2 valid but the device reports an error.
  virtual int ValidateReply(const uint8_t* buffer, int32_t length, int32_t handle) { return 0; }
  virtual int ValidateTextReply(const char* text, int32_t handle) { return 0; }
  virtual void DoExtraProcessing() {}

  // ---- non-virtual ----
  // Keeps the parameter string (at most 127 characters) and the packet mode
  // and sizes the bad-handle list. Answers 1.
  int Setup(const char16_t* parameters, int32_t packetMode);
  // Reports the reply of `handle` as failed.
  void SetBadHandle(int32_t handle);
  // Copies the parameter string into `buffer` of `size` characters; too
  // small: the buffer is left empty, a trace line names both sizes, 0.
  int GetParameterString(char16_t* buffer, int32_t size) const;
  const char16_t* parameters() const { return parameters_; }
  int32_t packetMode() const { return packetMode_; }

  // The bad-handle list, drained in order by the driver.
  std::vector<int32_t>& badHandles() { return badHandles_; }
  // Values queued by the derived class; the driver moves them into the point
  // cache at the end of each cycle and empties the list.
  std::vector<TQueuedValue>& valueList() { return values_; }

 protected:
  void QueueNumber(int32_t pointId, double value);
  void QueueText(int32_t pointId, const char16_t* text);

 private:
  char16_t parameters_[kParameterChars] = {};
  int32_t packetMode_ = 1;
  std::vector<int32_t> badHandles_;
  std::vector<TQueuedValue> values_;
};

}  // namespace hmidrv
