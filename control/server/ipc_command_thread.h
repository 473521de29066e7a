// The connection thread of the IPC command server: one IpcCommandThread per
// accepted client. It receives one request at a time over its transport
// connection, hands it to IpcCommandDispatcher (command_dispatcher.cpp),
// which runs the handler of every message (command_handlers.h), and sends the
// one reply back.
//
// The object also holds the per-connection state that the handlers share:
// notify lists, attach mode, write marks and the WriteMarkTable, the
// re-resolve flag, the dump cursor of code 26 and whether this thread holds
// database access. The process-wide state (the exclusive owner with its owner
// word, the notify-list id counter) is declared at the end of this header;
// every access to it goes through its lock.
//
// Buffers: the request buffer starts at 4096 bytes and grows in steps of
// 4096 up to kMaxRequestSize (16 MiB); it is kept from request to request. A
// longer request is read to its end and thrown away, and the reply is the
// envelope header, message count 0 and status kStatusRequestTooLarge. The
// reply buffer is at least 64000 bytes and is sized before each dispatch for
// count * 14 + 9 bytes; it grows while handlers write into it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/base/ut_thread.h"
#include "ipc/ipcnet_api.h"
#include "ipc/wire/pstream.h"

namespace control {

class ControlApp;
class EventLog;
class IpcNetServer;
class VariableDatabase;
struct IpcTransportApi;

// Owned by the notify-list handlers; a connection keeps pointers to its lists
// and frees them through DeleteServerNotifyList (command_handlers.h).
class ServerNotifyList;

class IpcCommandThread;
// The handler form (command_handlers.h) and the dispatch table: one entry per
// command code below 256, null for a code without a handler.
using CommandHandler = int (*)(IpcCommandThread&, ipstream&, opstream&);
using CommandTable = std::array<CommandHandler, 256>;
// The server's table (command_dispatcher.cpp).
const CommandTable& DefaultCommandTable();

// What a connection thread serves: the variable store, the event log, the
// application (null in a runtime or test without one) and the transport.
struct ServerContext {
  VariableDatabase* database = nullptr;
  EventLog* eventLog = nullptr;
  ControlApp* app = nullptr;
  IpcTransportApi* transport = nullptr;
};

// A growable reply buffer: the put area grows (doubling, at least to the
// requested size) while handlers write. The get side reads what was written.
class ReplyStreamBuf final : public PStreamBuf {
 public:
  explicit ReplyStreamBuf(size_t initialSize);

  int Peek() override;
  int Take() override;
  size_t TakeN(void* destination, size_t count) override;
  bool Put(uint8_t byte) override;
  size_t PutN(const void* source, size_t count) override;
  int64_t SeekGet(int64_t offset, Origin origin) override;
  int64_t SeekPut(int64_t offset, Origin origin) override;
  const uint8_t* ReadPointer() const override { return data_.data() + get_; }
  size_t ReadRemaining() const override { return put_ > get_ ? put_ - get_ : 0; }
  void SkipRead(size_t count) override;

  const uint8_t* Data() const { return data_.data(); }
  size_t Capacity() const { return data_.size(); }
  size_t PutPosition() const { return put_; }
  // Bytes written so far (the highest put position reached).
  size_t End() const { return end_; }

  // The cap of one reply: 16 MiB, the largest frame the TCP transport
  // carries. A write beyond it fails the stream (the dispatcher then answers
  // status 2 for the whole request).
  static constexpr size_t kMaxReplySize = 16u << 20;

 private:
  bool Reserve(size_t size);

  std::vector<uint8_t> data_;
  size_t get_ = 0;
  size_t put_ = 0;
  size_t end_ = 0;
};

// Per variable id the members that this client wrote (Bool and numeric
// arrays), each member key recorded once; kNoKey is no key. It takes room
// only for the ids and members written: a connection that never writes an
// array element holds an empty table.
class WriteMarkTable {
 public:
  // The ids the table covers: 0 .. kEntryCount - 1.
  static constexpr uint32_t kEntryCount = 65280;
  static constexpr uint32_t kNoKey = 0xFFFFFFFFu;

  // Null when the memory cannot be had.
  static std::unique_ptr<WriteMarkTable> Create();
  WriteMarkTable(const WriteMarkTable&) = delete;
  WriteMarkTable& operator=(const WriteMarkTable&) = delete;

  // Records a member key for the id unless it is recorded already. False
  // for an id beyond the table, kNoKey, or without memory for the key.
  bool Add(uint32_t id, uint32_t key);
  bool Contains(uint32_t id, uint32_t key) const;
  // Removes one key; false when it was not recorded.
  bool Remove(uint32_t id, uint32_t key);
  // Forgets every key of the id.
  void ClearId(uint32_t id);
  // Number of keys recorded for the id.
  uint32_t CountKeys(uint32_t id) const;

 private:
  WriteMarkTable() = default;
  // Only ids with keys have an entry; their keys in the order written.
  std::unordered_map<uint32_t, std::vector<uint32_t>> keys_;
};

// The dump position of code 26 (current variable data), one per connection.
struct CvdCursor {
  uint16_t nextId = 0;
  int16_t nextElement = 0;
  bool nameSent = false;
};

class IpcCommandThread : public UTThread {
 public:
  static constexpr uint32_t kInitialRequestSize = 4096;
  static constexpr uint32_t kRequestGrowStep = 4096;
  // The largest request the server takes: 16 MiB.
  static constexpr uint32_t kMaxRequestSize = 16u << 20;
  static constexpr uint32_t kMinReplySize = 64000;
  // The wait of Shutdown and of the destructor for the connection loop.
  static constexpr uint32_t kShutdownWaitMs = 10000;
  // Priority of the connection loop (above normal).
  static constexpr int32_t kLoopPriority = 2;

  // `connection` may be null (a thread that only dispatches, in tests). The
  // write marks take memory at the first write.
  IpcCommandThread(IpcNetHandle connection, IpcNetServer* server, const ServerContext& context);
  // Ends the loop (Shutdown) and waits until it has returned; frees the notify
  // lists, the write marks and the WriteMarkTable; returns held database
  // access; closes the connection.
  ~IpcCommandThread() override;

  // The connection loop.
  uint32_t Run() override;
  // Ends the loop from outside: stop flag, disconnect (wakes a blocked
  // receive), wait up to kShutdownWaitMs; a connection still open is then
  // destroyed and the exclusive ownership of this client cleared. When the
  // loop does not end in time the connection is left to the loop, which
  // closes it itself when it ends.
  void Shutdown();

  // ---- Per-connection state -------------------------------------------------
  std::vector<ServerNotifyList*>& NotifyLists() { return notifyLists_; }
  // The connection handle; also the identity of this client as exclusive owner.
  IpcNetHandle Connection() const { return connection_.load(); }
  uint32_t AttachMode() const { return attachMode_; }
  void SetAttachMode(uint32_t mode) { attachMode_ = mode; }
  IpcNetServer* Server() const { return server_; }
  const ServerContext& Context() const { return context_; }
  VariableDatabase* Database() const { return context_.database; }

  // Reply side (valid during a dispatch and after it, until the next one).
  opstream& ReplyStream() { return *replyStream_; }
  ReplyStreamBuf& ReplyBuffer() { return *replyBuffer_; }
  size_t ReplyBufferSize() const { return replyBuffer_ ? replyBuffer_->Capacity() : 0; }
  // Replaces the reply buffer and stream by new ones of at least `size` bytes
  // (header written). False when the memory cannot be had.
  bool ResetReply(size_t size);

  // Request side.
  uint8_t* RequestBuffer() { return request_.data(); }
  uint32_t RequestBufferSize() const { return static_cast<uint32_t>(request_.size()); }
  // Grows the request buffer by one step (not beyond kMaxRequestSize).
  bool GrowRequestBuffer();

  // Write marks: one bit per variable id, for the ids below the marks'
  // size. They are empty until the first write, which grows them to the
  // store's variable count. HasWriteMarks is false only when the memory for
  // them could not be had.
  std::vector<bool>& WriteMarks() { return writeMarks_; }
  bool HasWriteMarks() const { return writeMarksMade_; }
  // The id's mark; false for an id beyond the marks.
  bool WriteMarked(uint32_t id) const { return id < writeMarks_.size() && writeMarks_[id]; }
  // Grows the marks to `count` (new marks clear); never shrinks.
  void GrowWriteMarks(uint32_t count);
  WriteMarkTable* GetWriteMarkTable() { return writeMarkTable_.get(); }

  bool ReResolvePending() const { return reResolve_ != 0; }
  void SetReResolve(bool on) { reResolve_ = on ? 1 : 0; }

  CvdCursor& GetCvdCursor() { return cvdCursor_; }

  // The dispatch table in use: DefaultCommandTable() unless replaced (tests).
  const CommandTable& Commands() const { return *commands_; }
  void SetCommands(const CommandTable* table) { commands_ = table ? table : &DefaultCommandTable(); }

  bool HoldsDatabaseAccess() const { return accessHeld_ != 0; }
  void SetAccessHeld(bool held) { accessHeld_ = held ? 1 : 0; }

  // True while the loop serves a request under the request (read) side of
  // the program load lock; a handler that waits for the controller's thread
  // gives it back for the wait (RequestLockPause in controller_access.h).
  bool HoldsRequestLock() const { return requestLockHeld_ != 0; }
  void SetHoldsRequestLock(bool held) { requestLockHeld_ = held ? 1 : 0; }

  // Peer address text for the event log ("tcp 192.0.2.7:50012", "local").
  void SetPeerText(std::u16string text) { peerText_ = std::move(text); }
  const std::u16string& PeerText() const { return peerText_; }

  // Counters (diagnostics and tests).
  uint64_t RequestsServed() const { return requestsServed_.load(); }
  uint32_t Pauses() const { return pauses_.load(); }

 private:
  friend class IpcCommandThreadTestPeer;

  // Receives one request; answers its length in the request buffer, or -1
  // when the loop ends (receive failure). Sets tooLarge when the request was
  // beyond the cap and has been drained.
  int64_t ReceiveRequest(bool& tooLarge);
  // Closes the connection (end of the loop, Shutdown, destructor).
  void CloseConnection();
  // The end of the loop and the destructor: returns held database access and closes the connection,
  // reporting an exception of the close.
  void EndConnection();
  void Throttle(uint32_t& lastPause, uint32_t& interval);

  std::vector<ServerNotifyList*> notifyLists_;
  std::atomic<IpcNetHandle> connection_;
  uint32_t attachMode_ = 0;
  IpcNetServer* server_;
  ServerContext context_;
  std::unique_ptr<ReplyStreamBuf> replyBuffer_;
  std::unique_ptr<opstream> replyStream_;
  std::vector<uint8_t> request_;
  std::vector<bool> writeMarks_;
  bool writeMarksMade_ = true;
  uint8_t reResolve_ = 0;
  std::unique_ptr<WriteMarkTable> writeMarkTable_;
  uint32_t accessHeld_ = 0;
  uint8_t requestLockHeld_ = 0;
  CvdCursor cvdCursor_;
  const CommandTable* commands_;
  std::u16string peerText_;
  std::mutex closeMutex_;  // one closer of the connection
  std::atomic<uint64_t> requestsServed_{0};
  std::atomic<uint32_t> pauses_{0};
};

// Reads one request and writes the reply into the thread's reply stream.
// `requestSize` is the number of bytes received (the input stream ends
// there). Hands out the reply's start and its length (header included).
void IpcCommandDispatcher(IpcCommandThread& thread, const uint8_t* request, uint32_t requestSize,
                          const uint8_t** reply, uint32_t* replyLength);

// ---- Process-wide state -------------------------------------------------------

// The exclusive owner: the connection of the one client that holds attach
// mode 3 (null for none), and the owner word that command 52 stores with it.
// Every read and change is made under the lock; Update runs a
// read-modify-write as one step.
class ExclusiveOwnership {
 public:
  struct State {
    IpcNetHandle owner = nullptr;
    uint32_t ownerWord = 0;
  };

  State Snapshot() const;
  bool IsOwner(IpcNetHandle connection) const;
  // Clears the owner when it is this connection; true when it was.
  bool ReleaseIfOwner(IpcNetHandle connection);
  // Runs `change` on the state under the lock and answers its result.
  template <class F>
  auto Update(F&& change) {
    std::lock_guard<std::mutex> guard(mutex_);
    return change(state_);
  }
  // Back to no owner and word 0 (start of the runtime, tests).
  void Reset();

 private:
  mutable std::mutex mutex_;
  State state_;
};
ExclusiveOwnership& GetExclusiveOwnership();

// The id of a new notify list: 1 for the first of the process, then up by 1.
uint32_t NextNotifyListId();

// Writes a status into #OCLStatus when the store has it (nothing otherwise).
void WriteOclStatus(VariableDatabase* database, int32_t status);
inline void WriteOclStatus(IpcCommandThread& thread, int32_t status) {
  WriteOclStatus(thread.Database(), status);
}

}  // namespace control
