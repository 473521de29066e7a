/*
 * Simulates the device side of the driver's I/O: a test sets the rules on a SimDevice, and the
 * TestIO attached to it answers the driver's requests by them. A read or write picks its outcome
 * when it is sent, then either queues a reply for the driver to collect or marks the handle bad.
 * Rules and statistics are shared between test and driver under the device's mutex, and changes to
 * the statistics wake WaitFor() where a test may be waiting. The reply queue belongs to the TestIO
 * and has no lock, so calls that use it must not overlap.
 */
#include "hmidrivers/framework/testing/test_io.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/time/ticks.h"

namespace hmidrv::testing {
namespace {

// The device made last is the current one; CreateTestIO() attaches to it.
std::atomic<SimDevice*> g_currentDevice{nullptr};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// SimDevice

SimDevice::SimDevice() { g_currentDevice.store(this); }

SimDevice::~SimDevice() {
  SimDevice* self = this;
  // Clears the pointer only if it still names this device: when A and then B were made, destroying
  // A leaves B current.
  g_currentDevice.compare_exchange_strong(self, nullptr);
}

SimDevice* SimDevice::Current() { return g_currentDevice.load(); }

void SimDevice::SetDefaultReadOutcome(ReadOutcome outcome) {
  std::lock_guard<std::mutex> hold(mutex_);
  defaultOutcome_ = outcome;
  // Outcomes set for single handles are dropped too, so SetReadOutcome() has to come after this
  // call to have effect.
  outcomes_.clear();
}

void SimDevice::SetReadOutcome(int32_t handle, ReadOutcome outcome) {
  std::lock_guard<std::mutex> hold(mutex_);
  outcomes_[handle] = outcome;
}

void SimDevice::SetReplyBytes(int32_t handle, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The bytes stay set and answer each later read of this handle, until they are replaced.
  replies_[handle] = std::move(bytes);
}

void SimDevice::SetDefaultReplyLength(int32_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  defaultReplyLength_ = bytes;
}

void SimDevice::SetValidation(int result) {
  std::lock_guard<std::mutex> hold(mutex_);
  validation_ = result;
}

void SimDevice::SetWritesSucceed(bool ok) {
  std::lock_guard<std::mutex> hold(mutex_);
  writesSucceed_ = ok;
}

void SimDevice::SetIoSuppliesBuffer(bool io) {
  std::lock_guard<std::mutex> hold(mutex_);
  ioSuppliesBuffer_ = io;
}

void SimDevice::SetShutdownResult(int result) {
  std::lock_guard<std::mutex> hold(mutex_);
  shutdownResult_ = result;
}

void SimDevice::SetHoldReads(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdReads_ = hold;
}

void SimDevice::SetExtraProcessing(bool on) {
  std::lock_guard<std::mutex> hold(mutex_);
  extraProcessing_ = on;
}

void SimDevice::QueueValue(int32_t pointId, double number) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The value waits here until DoExtraProcessing() takes it; IsOkayToDoExtraProcessing() answers 0
  // unless SetExtraProcessing(true) was called.
  queued_.emplace_back(pointId, number);
}

SimDevice::Stats SimDevice::stats() {
  std::lock_guard<std::mutex> hold(mutex_);
  return stats_;
}

bool SimDevice::WaitFor(const std::function<bool(const Stats&)>& done, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  // `done` runs with the mutex held, so it must look only at the statistics it is given; calling
  // stats() or a setter from it would deadlock. After a timeout the answer is that of one last
  // test.
  return changed_.wait_for(hold, timeout, [&] { return done(stats_); });
}

// ---------------------------------------------------------------------------------------------------------
// TestIO

TestIO::TestIO(SimDevice* device) : device_(device) {
  std::lock_guard<std::mutex> hold(device_->mutex_);
  ++device_->stats_.ioObjects;
  device_->changed_.notify_all();
}

TestIO::~TestIO() = default;

int TestIO::Initialize() {
  std::lock_guard<std::mutex> hold(device_->mutex_);
  ++device_->stats_.initializes;
  device_->changed_.notify_all();
  return 1;
}

int TestIO::Shutdown() {
  std::lock_guard<std::mutex> hold(device_->mutex_);
  ++device_->stats_.shutdowns;
  // Replies not yet collected are dropped even when the result set by the test is a refusal.
  queue_.clear();
  device_->changed_.notify_all();
  return device_->shutdownResult_;
}

void TestIO::AddDeviceDetail(TDeviceDetail* detail, int32_t) {
  // Null details are not counted, so the added and removed totals can be compared.
  if (detail == nullptr) return;
  std::lock_guard<std::mutex> hold(device_->mutex_);
  ++device_->stats_.deviceDetailsAdded;
}

void TestIO::RemoveDeviceDetail(TDeviceDetail* detail, int32_t) {
  if (detail == nullptr) return;
  std::lock_guard<std::mutex> hold(device_->mutex_);
  ++device_->stats_.deviceDetailsRemoved;
}

int TestIO::IsOkayToGetReply() { return queue_.empty() ? 0 : 1; }

int TestIO::IsOkayToSendReadRequest() {
  std::lock_guard<std::mutex> hold(device_->mutex_);
  return device_->holdReads_ ? 0 : 1;
}

int TestIO::IsOkayToWriteData() { return 1; }

int TestIO::IsOkayToDoExtraProcessing() {
  std::lock_guard<std::mutex> hold(device_->mutex_);
  return device_->extraProcessing_ ? 1 : 0;
}

int32_t TestIO::GetReplyLength() {
  // Three kinds of answer: -1 for no reply, 0 when the I/O object supplies the buffer itself,
  // otherwise the size needed. An empty reply answers 1, so that it is not taken for the 0 case.
  if (queue_.empty()) return -1;
  std::lock_guard<std::mutex> hold(device_->mutex_);
  if (device_->ioSuppliesBuffer_) return 0;
  return std::max<int32_t>(1, static_cast<int32_t>(queue_.front().bytes.size()));
}

int TestIO::GetReplyBuffer(uint8_t** buffer, int32_t* length, int32_t* handle) {
  if (queue_.empty()) return 0;
  // The reply moves into current_ because the caller gets a pointer into its bytes. That pointer
  // holds until the next GetReplyBuffer() or GetData() replaces current_.
  current_ = std::move(queue_.front());
  queue_.pop_front();
  *buffer = current_.bytes.empty() ? nullptr : current_.bytes.data();
  *length = static_cast<int32_t>(current_.bytes.size());
  *handle = current_.handle;
  std::lock_guard<std::mutex> hold(device_->mutex_);
  ++device_->stats_.replies;
  device_->changed_.notify_all();
  return 1;
}

int TestIO::GetData(uint8_t* buffer, int32_t size, int32_t* length, int32_t* handle) {
  if (queue_.empty()) return 0;
  current_ = std::move(queue_.front());
  queue_.pop_front();
  // A reply longer than the buffer is cut: 10 bytes into a buffer of 4 give length 4, and the
  // other 6 are lost, since the reply has already left the queue.
  const int32_t n = std::min<int32_t>(size, static_cast<int32_t>(current_.bytes.size()));
  if (n > 0) std::memcpy(buffer, current_.bytes.data(), static_cast<size_t>(n));
  *length = n;
  *handle = current_.handle;
  std::lock_guard<std::mutex> hold(device_->mutex_);
  ++device_->stats_.replies;
  device_->changed_.notify_all();
  return 1;
}

int TestIO::SendReadRequest(void*, int32_t packetLength, int32_t, int32_t handle) {
  ReadOutcome outcome;
  SimDevice::Reply reply;
  reply.handle = handle;
  {
    std::lock_guard<std::mutex> hold(device_->mutex_);
    auto found = device_->outcomes_.find(handle);
    // An outcome set for this handle wins over the default. Outcome and bytes are fixed now, so
    // later changes by the test do not touch a reply already queued.
    outcome = found != device_->outcomes_.end() ? found->second : device_->defaultOutcome_;
    auto bytes = device_->replies_.find(handle);
    if (bytes != device_->replies_.end()) {
      reply.bytes = bytes->second;
    } else {
      // With no bytes set for the handle the reply is zeros of the default length; a negative
      // length counts as 0.
      reply.bytes.assign(static_cast<size_t>(std::max<int32_t>(0, device_->defaultReplyLength_)), 0);
    }
    SimDevice::SentRead sent;
    sent.handle = handle;
    sent.tick = platform::tickCount();
    sent.packetLength = packetLength;
    device_->stats_.sentReads.push_back(sent);
    ++device_->stats_.reads;
    if (outcome == ReadOutcome::kFail) ++device_->stats_.failedReads;
    device_->changed_.notify_all();
  }
  // The lock is released by now. The call answers 1 for each outcome: a failure shows only through
  // SetBadHandle(), and a silent read leaves neither a reply nor a bad handle.
  switch (outcome) {
    case ReadOutcome::kReply:
      queue_.push_back(std::move(reply));
      break;
    case ReadOutcome::kFail:
      SetBadHandle(handle);
      break;
    case ReadOutcome::kSilent:
      break;
  }
  return 1;
}

int TestIO::WriteData(void* data, int32_t packetLength, int32_t, int32_t handle) {
  bool ok;
  {
    std::lock_guard<std::mutex> hold(device_->mutex_);
    ok = device_->writesSucceed_;
    SimDevice::SentWrite sent;
    sent.handle = handle;
    sent.tick = platform::tickCount();
    if (data != nullptr && packetLength > 0) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      // The packet is copied, so a test can inspect it however long the caller keeps its buffer. A
      // null or empty packet is still recorded, with no data.
      sent.data.assign(bytes, bytes + packetLength);
    }
    device_->stats_.sentWrites.push_back(std::move(sent));
    ++device_->stats_.writes;
    device_->changed_.notify_all();
  }
  if (ok) {
    SimDevice::Reply reply;
    reply.handle = handle;
    // A successful write is acknowledged by a reply of four zero bytes, collected through the same
    // queue as read replies.
    reply.bytes.assign(4, 0);
    queue_.push_back(std::move(reply));
  } else {
    SetBadHandle(handle);
  }
  return 1;
}

int TestIO::ValidateReply(const uint8_t*, int32_t, int32_t) {
  std::lock_guard<std::mutex> hold(device_->mutex_);
  return device_->validation_;
}

void TestIO::DoExtraProcessing() {
  std::vector<std::pair<int32_t, double>> queued;
  {
    std::lock_guard<std::mutex> hold(device_->mutex_);
    ++device_->stats_.extraProcessing;
    // The swap empties the list under the lock, and the values are passed on after it is released.
    // A value queued meanwhile waits for the next pass.
    queued.swap(device_->queued_);
    device_->changed_.notify_all();
  }
  for (const auto& [pointId, number] : queued) QueueNumber(pointId, number);
}

TIO* CreateTestIO() {
  SimDevice* device = SimDevice::Current();
  // Null here makes TestHost::Start() fail, so a SimDevice must exist before the host starts.
  if (device == nullptr) return nullptr;
  return new TestIO(device);
}

}  // namespace hmidrv::testing
