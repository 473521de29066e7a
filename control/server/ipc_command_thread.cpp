// The connection thread: its buffers, its loop and its end.
#include "control/server/ipc_command_thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "control/base/event_log.h"
#include "control/base/locks.h"
#include "control/server/command_handlers.h"
#include "control/server/ipc_transport_api.h"
#include "control/variables/performance_variables.h"
#include "control/variables/status_word.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"
#include "platform/time/clock.h"

namespace control {

namespace {

// Site of the connection loop's reports.
constexpr uint32_t kModule = 4001;
constexpr uint32_t kLineParsingError = 1285;
constexpr uint32_t kLineLoopError = 1308;
constexpr uint32_t kLineCloseError = 1342;
constexpr uint32_t kLineAttach = 1100;
constexpr uint32_t kResourceOclCommandError = 107;

// The reply of a request that has no reply of its own (too large, or an
// exception outside the handlers): header, count 0, one status.
struct BareReply {
  uint8_t bytes[9];
  explicit BareReply(uint16_t status) {
    bytes[0] = ':';
    const uint32_t version = opstream::kStreamVersion;
    std::memcpy(bytes + 1, &version, 4);
    bytes[5] = 0;
    bytes[6] = 0;
    bytes[7] = static_cast<uint8_t>(status & 0xFF);
    bytes[8] = static_cast<uint8_t>(status >> 8);
  }
};

}  // namespace

// ---- ReplyStreamBuf -----------------------------------------------------------------

ReplyStreamBuf::ReplyStreamBuf(size_t initialSize) : data_(initialSize) {}

bool ReplyStreamBuf::Reserve(size_t size) {
  if (size <= data_.size()) return true;
  if (size > kMaxReplySize) return false;
  size_t grown = std::max(size, std::min(kMaxReplySize, data_.size() * 2));
  try {
    data_.resize(grown);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int ReplyStreamBuf::Peek() { return get_ < end_ ? data_[get_] : -1; }

int ReplyStreamBuf::Take() { return get_ < end_ ? data_[get_++] : -1; }

size_t ReplyStreamBuf::TakeN(void* destination, size_t count) {
  const size_t n = std::min(count, end_ > get_ ? end_ - get_ : size_t{0});
  if (n) std::memcpy(destination, data_.data() + get_, n);
  get_ += n;
  return n;
}

bool ReplyStreamBuf::Put(uint8_t byte) { return PutN(&byte, 1) == 1; }

size_t ReplyStreamBuf::PutN(const void* source, size_t count) {
  if (count == 0) return 0;
  if (!Reserve(put_ + count)) return 0;
  std::memcpy(data_.data() + put_, source, count);
  put_ += count;
  end_ = std::max(end_, put_);
  return count;
}

int64_t ReplyStreamBuf::SeekGet(int64_t offset, Origin origin) {
  const int64_t base = origin == Origin::kBegin ? 0 : origin == Origin::kCurrent ? int64_t(get_) : int64_t(end_);
  const int64_t target = base + offset;
  if (target < 0 || target > int64_t(end_)) return -1;
  get_ = size_t(target);
  return target;
}

int64_t ReplyStreamBuf::SeekPut(int64_t offset, Origin origin) {
  const int64_t base = origin == Origin::kBegin ? 0 : origin == Origin::kCurrent ? int64_t(put_) : int64_t(end_);
  const int64_t target = base + offset;
  if (target < 0 || target > int64_t(data_.size())) return -1;
  put_ = size_t(target);
  end_ = std::max(end_, put_);
  return target;
}

void ReplyStreamBuf::SkipRead(size_t count) { get_ = std::min(end_, get_ + count); }

// ---- WriteMarkTable -------------------------------------------------------------------

std::unique_ptr<WriteMarkTable> WriteMarkTable::Create() {
  return std::unique_ptr<WriteMarkTable>(new (std::nothrow) WriteMarkTable);
}

bool WriteMarkTable::Contains(uint32_t id, uint32_t key) const {
  if (id >= kEntryCount || key == kNoKey) return false;
  const auto it = keys_.find(id);
  return it != keys_.end() && std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

bool WriteMarkTable::Add(uint32_t id, uint32_t key) {
  if (id >= kEntryCount || key == kNoKey) return false;
  try {
    std::vector<uint32_t>& keys = keys_[id];
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  } catch (const std::bad_alloc&) {
    // An id whose first key found no room keeps no empty entry.
    if (const auto it = keys_.find(id); it != keys_.end() && it->second.empty()) keys_.erase(it);
    return false;
  }
  return true;
}

bool WriteMarkTable::Remove(uint32_t id, uint32_t key) {
  const auto it = id < kEntryCount && key != kNoKey ? keys_.find(id) : keys_.end();
  if (it == keys_.end()) return false;
  std::vector<uint32_t>& keys = it->second;
  const auto at = std::find(keys.begin(), keys.end(), key);
  if (at == keys.end()) return false;
  keys.erase(at);
  if (keys.empty()) keys_.erase(it);  // its memory goes with the last key
  return true;
}

void WriteMarkTable::ClearId(uint32_t id) { keys_.erase(id); }

uint32_t WriteMarkTable::CountKeys(uint32_t id) const {
  const auto it = keys_.find(id);
  return it == keys_.end() ? 0 : static_cast<uint32_t>(it->second.size());
}

// ---- Process-wide state ---------------------------------------------------------------

ExclusiveOwnership& GetExclusiveOwnership() {
  static ExclusiveOwnership ownership;
  return ownership;
}

ExclusiveOwnership::State ExclusiveOwnership::Snapshot() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return state_;
}

bool ExclusiveOwnership::IsOwner(IpcNetHandle connection) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return connection != nullptr && state_.owner == connection;
}

bool ExclusiveOwnership::ReleaseIfOwner(IpcNetHandle connection) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (connection == nullptr || state_.owner != connection) return false;
  state_.owner = nullptr;
  return true;
}

void ExclusiveOwnership::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  state_ = State{};
}

uint32_t NextNotifyListId() {
  static std::atomic<uint32_t> counter{0};
  return counter.fetch_add(1) + 1;
}

void WriteOclStatus(VariableDatabase* database, int32_t status) {
  if (!database) return;
  // Connection threads serve at once: the status is written under the value lock.
  VariableLockGuard values;
  Variable* v = database->GetSystemVariableSlot(SystemRow::kOCLStatus);
  if (v && v->GetType() == VarType::kDInt) static_cast<DIntVariable*>(v)->SetValue(status);
}

// ---- IpcCommandThread ---------------------------------------------------------------

IpcCommandThread::IpcCommandThread(IpcNetHandle connection, IpcNetServer* server, const ServerContext& context)
    : connection_(connection), server_(server), context_(context), commands_(&DefaultCommandTable()) {
  if (!context_.transport) context_.transport = &GetIpcTransportApi();
  ResetReply(kMinReplySize);
  request_.resize(kInitialRequestSize);
  writeMarkTable_ = WriteMarkTable::Create();
}

IpcCommandThread::~IpcCommandThread() {
  Shutdown();
  // The loop may have outlived Shutdown's wait: nothing below may go while
  // it runs.
  WaitUntilRunEnded();
  EndConnection();
  for (ServerNotifyList* list : notifyLists_) DeleteServerNotifyList(list);
  notifyLists_.clear();
}

bool IpcCommandThread::ResetReply(size_t size) {
  try {
    auto buffer = std::make_unique<ReplyStreamBuf>(size);
    auto stream = std::make_unique<opstream>(buffer.get());  // writes the header
    replyStream_ = std::move(stream);
    replyBuffer_ = std::move(buffer);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool IpcCommandThread::GrowRequestBuffer() {
  const size_t size = request_.size();
  if (size >= kMaxRequestSize) return false;
  try {
    request_.resize(std::min<size_t>(size + kRequestGrowStep, kMaxRequestSize));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void IpcCommandThread::GrowWriteMarks(uint32_t count) {
  if (!writeMarksMade_ || count <= writeMarks_.size()) return;
  try {
    writeMarks_.resize(count, false);
  } catch (const std::bad_alloc&) {
    // Marks that could not be made at all: writes go on without them.
    if (writeMarks_.empty()) writeMarksMade_ = false;
  }
}

void IpcCommandThread::Shutdown() {
  RequestStop();
  IpcTransportApi& api = *context_.transport;
  {
    std::lock_guard<std::mutex> guard(closeMutex_);
    if (IpcNetHandle h = connection_.load(); h && api.disconnect) api.disconnect(h);  // wakes the receive
  }
  const uint32_t result = Terminate(kShutdownWaitMs);
  // A loop that ended closed its connection; one that is still running keeps
  // it (destroying a handle under a running receive would free it in use)
  // and closes it when it ends.
  if (result != kWaitTimeout && !IsRunActive()) CloseConnection();
}

void IpcCommandThread::EndConnection() {
  if (accessHeld_) ReleaseDatabaseAccess(*this);
  try {
    CloseConnection();
  } catch (...) {
    if (context_.eventLog)
      context_.eventLog->ReportErrorId(kModule, kLineCloseError, kResourceOclCommandError,
                                       platform::FormatArg(u"IPC Command Exception"));
  }
}

void IpcCommandThread::CloseConnection() {
  std::lock_guard<std::mutex> guard(closeMutex_);
  IpcNetHandle h = connection_.exchange(nullptr);
  if (!h) return;
  GetExclusiveOwnership().ReleaseIfOwner(h);
  IpcTransportApi& api = *context_.transport;
  if (api.disconnect) api.disconnect(h);
  if (api.destroyHandle) api.destroyHandle(h);
}

void IpcCommandThread::Throttle(uint32_t& lastPause, uint32_t& interval) {
  VariableDatabase* db = context_.database;
  if (!db) return;
  IpcRequestLock::RequestGuard guard(GetIpcRequestLock());
  if (!db->GetPerformanceSlot(kKovVantorRestartEnabled)) return;
  Variable* scan = db->GetSystemVariableSlot(SystemRow::kScanTime);
  Variable* logic = db->GetSystemVariableSlot(SystemRow::kLogicTime);
  Variable* status = db->GetSystemVariableSlot(SystemRow::kStatus);
  Variable* target = db->GetSystemVariableSlot(SystemRow::kTargetScan);
  const int32_t scanMs = scan ? DIntVariable::GetRaw(scan) : 0;
  const int32_t logicMs = logic ? DIntVariable::GetRaw(logic) : 0;
  // The pause leaves the scan half of the scan time that logic leaves
  // unused; never negative (a logic time above the scan time would otherwise
  // ask for a sleep of ~49 days) and never longer than one target scan, so
  // that one long scan (a stalled driver call) does not hold every client
  // for half of it. None while the controller does not scan: in a fault or
  // when stopped, #ScanTime keeps the time of the last scan for good.
  const bool scanning =
      status && (static_cast<uint32_t>(DIntVariable::GetRaw(status)) & StatusBits::kRunning) != 0;
  const int64_t bound = scanning && target ? std::max<int32_t>(DIntVariable::GetRaw(target), 0) : 0;
  const int64_t pause = std::clamp<int64_t>((int64_t(scanMs) - int64_t(logicMs)) / 2, 0, bound);
  const uint32_t now = platform::clock().tickCount();
  if (scan && now - lastPause > interval) {
    interval = static_cast<uint32_t>(std::max<int32_t>(scanMs, 0));
    lastPause = now;
    guard.Release();
    pauses_.fetch_add(1);
    if (pause > 0) platform::clock().sleepNs(uint64_t(pause) * 1000000u);
  }
}

int64_t IpcCommandThread::ReceiveRequest(bool& tooLarge) {
  tooLarge = false;
  IpcTransportApi& api = *context_.transport;
  IpcNetHandle h = connection_.load();
  if (!h || !api.receive) return -1;
  uint32_t room = RequestBufferSize();
  uint32_t received = 0;
  if (api.receive(h, request_.data(), room, &received) != 0) return received;
  if (received != room) return -1;  // the link failed or was closed
  uint64_t total = received;
  for (;;) {
    if (!GrowRequestBuffer()) {
      if (RequestBufferSize() < kMaxRequestSize) {
        // No memory for a larger buffer.
        IpcRequestLock::RequestGuard guard(GetIpcRequestLock());
        WriteOclStatus(context_.database, IpcStatus::kOutOfMemory);
      }
      // Read the rest of the request and throw it away, so that the next
      // request is read from its start.
      std::vector<uint8_t> scratch(65536);
      for (;;) {
        uint32_t got = 0;
        const int r = api.receive(h, scratch.data(), uint32_t(scratch.size()), &got);
        if (r != 0) break;
        if (got != scratch.size()) return -1;
        if (IsStopRequested()) return -1;
      }
      tooLarge = true;
      return 0;
    }
    room = RequestBufferSize() - uint32_t(total);
    received = 0;
    const int r = api.receive(h, request_.data() + total, room, &received);
    total += received;
    if (r != 0) return int64_t(total);
    if (received != room) {
      // The rest did not come: what arrived is dispatched.
      IpcRequestLock::RequestGuard guard(GetIpcRequestLock());
      WriteOclStatus(context_.database, IpcStatus::kNoAccess);
      return int64_t(total);
    }
  }
}

uint32_t IpcCommandThread::Run() {
  platform::setCurrentThreadPriority(platform::ThreadPriority::normal(platform::NormalPriority::kAboveNormal));
  IpcTransportApi& api = *context_.transport;
  if (context_.eventLog) {
    std::u16string text = u"IPC client connected";
    if (!peerText_.empty()) text += u" from " + peerText_;
    context_.eventLog->ReportInfo(kModule, kLineAttach, text);
  }
  uint32_t lastPause = 0;
  uint32_t interval = 0;
  try {
    while (!IsStopRequested()) {
      Throttle(lastPause, interval);
      if (IsStopRequested()) break;
      bool tooLarge = false;
      const int64_t length = ReceiveRequest(tooLarge);
      if (length < 0 || IsStopRequested()) break;

      const uint8_t* reply = nullptr;
      uint32_t replyLength = 0;
      BareReply tooLargeReply(IpcStatus::kRequestTooLarge);
      BareReply failedReply(IpcStatus::kHandlerException);
      {
        IpcRequestLock::RequestGuard guard(GetIpcRequestLock());
        struct HeldMark {
          IpcCommandThread& thread;
          explicit HeldMark(IpcCommandThread& t) : thread(t) { thread.SetHoldsRequestLock(true); }
          ~HeldMark() { thread.SetHoldsRequestLock(false); }
        } heldMark(*this);
        if (context_.database) {
          // Several connections count at once: the add is a read-modify-write under the value lock.
          VariableLockGuard values;
          Variable* scan = context_.database->GetSystemVariableSlot(SystemRow::kOCLScan);
          if (scan && scan->GetType() == VarType::kDInt) static_cast<DIntVariable*>(scan)->Add(1);
        }
        try {
          if (tooLarge) {
            WriteOclStatus(context_.database, IpcStatus::kRequestTooLarge);
            reply = tooLargeReply.bytes;
            replyLength = sizeof tooLargeReply.bytes;
          } else {
            IpcCommandDispatcher(*this, request_.data(), uint32_t(length), &reply, &replyLength);
          }
        } catch (...) {
          if (context_.eventLog)
            context_.eventLog->ReportErrorId(kModule, kLineParsingError, kResourceOclCommandError,
                                             platform::FormatArg(u"Message Parsing Error"));
          if (accessHeld_) ReleaseDatabaseAccess(*this);
          reply = failedReply.bytes;
          replyLength = sizeof failedReply.bytes;
        }
      }
      requestsServed_.fetch_add(1);
      IpcNetHandle h = connection_.load();
      if (!h || !api.send || api.send(h, reply, replyLength) == 0) {
        IpcRequestLock::RequestGuard guard(GetIpcRequestLock());
        WriteOclStatus(context_.database, IpcStatus::kNoAccess);
        break;
      }
    }
  } catch (...) {
    if (context_.eventLog)
      context_.eventLog->ReportErrorId(kModule, kLineLoopError, kResourceOclCommandError,
                                       platform::FormatArg(u"IPC Command Exception"));
  }
  EndConnection();
  return 0;
}

}  // namespace control
