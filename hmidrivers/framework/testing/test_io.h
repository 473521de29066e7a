// A test I/O layer for the driver framework: a simulated device (SimDevice) that outlives the I/O objects a
// driver makes and remakes, and the I/O object (TestIO) that talks to it in packet mode 1.
//
// The device answers every read request with the bytes the test set for its handle (zeros by default),
// or fails it (the I/O object then reports the handle bad), or keeps silent. Writes are acknowledged or
// failed the same way. Everything the driver sends is recorded with the tick of the clock in force, and the
// test waits for what it expects with WaitFor (a condition with a real-time limit), never by sleeping.
//
//   SimDevice device;                           // installed as the current device
//   device.SetReadOutcome(0, ReadOutcome::kFail);
//   ... drive the driver ...
//   ASSERT_TRUE(device.WaitFor([](const SimDevice::Stats& s) { return s.reads >= 3; }, 5s));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "hmidrivers/framework/io.h"

namespace hmidrv::testing {

enum class ReadOutcome {
  kReply,   // answered with the handle's reply bytes
  kFail,    // the I/O object reports the handle bad at once
  kSilent,  // no answer at all
};

class SimDevice {
 public:
  struct SentRead {
    int32_t handle = 0;
    uint32_t tick = 0;
    int32_t packetLength = 0;
  };
  struct SentWrite {
    int32_t handle = 0;
    uint32_t tick = 0;
    std::vector<uint8_t> data;
  };
  struct Stats {
    int reads = 0;
    int writes = 0;
    int failedReads = 0;
    int replies = 0;  // replies taken by the driver
    int initializes = 0;
    int shutdowns = 0;
    int extraProcessing = 0;
    int ioObjects = 0;             // I/O objects made so far
    int deviceDetailsAdded = 0;    // non-null details handed to AddDeviceDetail
    int deviceDetailsRemoved = 0;  // non-null details handed to RemoveDeviceDetail
    std::vector<SentRead> sentReads;
    std::vector<SentWrite> sentWrites;
  };

  // Becomes the current device (the one new TestIO objects talk to); the destructor uninstalls it.
  SimDevice();
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;
  static SimDevice* Current();

  // ---- script (any thread) ----
  void SetDefaultReadOutcome(ReadOutcome outcome);
  void SetReadOutcome(int32_t handle, ReadOutcome outcome);
  void SetReplyBytes(int32_t handle, std::vector<uint8_t> bytes);
  // Size of the zero reply of a handle without bytes of its own.
  void SetDefaultReplyLength(int32_t bytes);
  // What ValidateReply answers (1 by default).
  void SetValidation(int result);
  void SetWritesSucceed(bool ok);
  // true: the I/O object supplies the reply buffer (GetReplyLength 0); false: the driver does.
  void SetIoSuppliesBuffer(bool io);
  void SetShutdownResult(int result);
  void SetHoldReads(bool hold);
  void SetExtraProcessing(bool on);
  // A value the I/O object hands the driver outside any read request, at its next extra processing.
  void QueueValue(int32_t pointId, double number);

  // ---- observation ----
  Stats stats();
  // Waits until `done` holds for the statistics or `timeout` (real time) passes. True when it holds.
  bool WaitFor(const std::function<bool(const Stats&)>& done, std::chrono::milliseconds timeout);

 private:
  friend class TestIO;
  struct Reply {
    int32_t handle = 0;
    std::vector<uint8_t> bytes;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  Stats stats_;
  ReadOutcome defaultOutcome_ = ReadOutcome::kReply;
  std::map<int32_t, ReadOutcome> outcomes_;
  std::map<int32_t, std::vector<uint8_t>> replies_;
  int32_t defaultReplyLength_ = 16;
  int validation_ = 1;
  bool writesSucceed_ = true;
  bool ioSuppliesBuffer_ = true;
  int shutdownResult_ = 1;
  bool holdReads_ = false;
  bool extraProcessing_ = false;
  std::vector<std::pair<int32_t, double>> queued_;
};

// The I/O object (packet mode 1). Replies wait in a queue in the order the requests were sent.
class TestIO : public TIO {
 public:
  explicit TestIO(SimDevice* device);
  ~TestIO() override;

  int Initialize() override;
  int Shutdown() override;
  void AddDeviceDetail(TDeviceDetail* detail, int32_t count) override;
  void RemoveDeviceDetail(TDeviceDetail* detail, int32_t count) override;
  int IsOkayToGetReply() override;
  int IsOkayToSendReadRequest() override;
  int IsOkayToWriteData() override;
  int IsOkayToDoExtraProcessing() override;
  int32_t GetReplyLength() override;
  int GetReplyBuffer(uint8_t** buffer, int32_t* length, int32_t* handle) override;
  int GetData(uint8_t* buffer, int32_t size, int32_t* length, int32_t* handle) override;
  int SendReadRequest(void* data, int32_t packetLength, int32_t replyLength, int32_t handle) override;
  int WriteData(void* data, int32_t packetLength, int32_t replyLength, int32_t handle) override;
  int ValidateReply(const uint8_t* buffer, int32_t length, int32_t handle) override;
  void DoExtraProcessing() override;

 private:
  SimDevice* device_;
  // Used only on the thread that runs the cycle.
  std::deque<SimDevice::Reply> queue_;
  SimDevice::Reply current_;
};

// The factory hook for the driver's reset: a TestIO on the current device.
TIO* CreateTestIO();

}  // namespace hmidrv::testing
