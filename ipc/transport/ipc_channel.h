// The local shared-memory channel: a named block (16-byte header, then a data area), a named mutex
// guarding it and two manual-reset events, one per direction. A message larger than the data area
// moves in capacity-sized chunks, the reader acknowledging each full one; a chunk shorter than the
// capacity ends the message. The connection point is a small channel on which a client asks for a
// per-client channel ("ConnectionRequest") and the server answers with that channel's name.
//
// Header (little-endian): total size i32 (mapping size incl. header), data length u32, read
// offset u32, flags u8 (1 closed, 2 server stopping, 4 transfer aborted by the reader), a zero byte,
// and u16 at 14: on a connection point, the number of requests its server has taken (wrapping; 0 on
// other channels, and where the server's build does not count them).
// The flags byte and the count are read without the data lock too (a snapshot before waiting, a sign
// of progress): they are only ever read and changed atomically.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"

// Error codes kept in a channel (GetError).
enum IpcChannelError : uint32_t {
  kIpcChannelOk = 0,
  kIpcChannelNotOpen = 1,
  kIpcChannelAlreadyOpen = 2,
  kIpcChannelBufferTooSmall = 3,  // the rest of the message stays for the next Receive
  kIpcChannelNoSuchChannel = 5,   // Open: no channel of that name; Connect: no connection point
  kIpcChannelExists = 6,          // Create: an object of that name exists
  kIpcChannelSystemRefused = 7,   // a mapping, its block or a mutex was refused
  kIpcChannelWaitFailed = 8,
  kIpcChannelTimedOut = 9,
  kIpcChannelClosed = 10,
  kIpcChannelAborted = 11,
  kIpcChannelStopping = 12,
  kIpcChannelPeerGone = 13,
  kIpcChannelBadName = 14,  // a name too long for the object names, or a reply that names no channel
  kIpcChannelDamaged = 15,  // the header holds sizes that do not fit the block
};

inline constexpr uint8_t kIpcChannelFlagClosed = 1;
inline constexpr uint8_t kIpcChannelFlagStopping = 2;
inline constexpr uint8_t kIpcChannelFlagAborted = 4;

inline constexpr size_t kIpcChannelBaseNameUnits = 210;    // incl. terminator
inline constexpr size_t kIpcChannelObjectNameUnits = 260;  // incl. terminator
// "No deadline" for the waits of a channel; deadlines are times of platform::clock(), in ns.
inline constexpr uint64_t kIpcNoDeadline = UINT64_MAX;
// The deadline `ms` from now (kInfinite: none).
uint64_t IpcDeadlineAfter(uint32_t ms);

// How often a receiver blocked with the liveness check looks whether its peer is still there.
inline constexpr uint32_t kIpcLivenessSliceMs = 250;
// How long a server end waits for its client to open a fresh channel before it counts as gone.
inline constexpr uint32_t kIpcLivenessGraceMs = 30000;
// How long a client waits for its turn on a connection point that serves nobody, and for the reply.
inline constexpr uint32_t kIpcConnectWaitMs = 15000;
// How often a client waiting for its turn looks whether the server is taking the requests before it,
// and whether the server is still there.
inline constexpr uint32_t kIpcTurnSliceMs = 250;

// Suffixes of the named objects of a channel, in ObjectName index order.
enum IpcChannelObject : int {
  kIpcObjectDataFile = 0,
  kIpcObjectDataMutex = 1,
  kIpcObjectServerReplyEvent = 2,
  kIpcObjectClientSendEvent = 3,
  kIpcObjectRequestMutex = 4,
  kIpcObjectServerPresence = 5,
  kIpcObjectClientPresence = 6,
};

// Decoded header, and the helpers that read and write it in the block's byte order.
struct IpcChannelHeader {
  int32_t totalSize = 0;
  uint32_t dataLength = 0;
  uint32_t readOffset = 0;
  uint8_t flags = 0;
  static IpcChannelHeader load(const uint8_t* block);
  void store(uint8_t* block) const;
};

class IpcChannel {
 public:
  IpcChannel() = default;
  IpcChannel(const IpcChannel&) = delete;
  IpcChannel& operator=(const IpcChannel&) = delete;
  virtual ~IpcChannel();

  virtual uint32_t GetError() const { return error_; }
  virtual void Close();
  virtual bool SignalPeer() = 0;
  virtual platform::WaitResult WaitPeer(uint32_t timeoutMs) = 0;
  virtual bool ResetOwnEvent() = 0;

  // Copies the base name; refuses (kIpcChannelBadName) a name that leaves no room for the suffixes.
  bool SetName(std::u16string_view name);
  // The object-name buffer with the suffix of `index` after the base name; another index leaves
  // the buffer as it was.
  std::u16string_view ObjectName(int index);
  std::u16string_view baseName() const { return std::u16string_view(baseName_, baseLength_); }

  // Sends one message; a message of several chunks waits for the reader's acknowledgements by the
  // deadline, checking that the reader is still there.
  int Send(const void* data, uint32_t length, uint64_t deadlineNs = kIpcNoDeadline);
  // Receives one message, or its next part when the buffer is too small (error 3: the rest waits
  // for the next Receive). timeoutMs bounds the whole call (platform::kInfinite: unbounded); with
  // `liveness` the waits also check, every kIpcLivenessSliceMs, that the peer is still there.
  int Receive(void* buffer, uint32_t size, uint32_t* received, uint32_t timeoutMs, bool liveness);
  int ReceiveBy(void* buffer, uint32_t size, uint32_t* received, uint64_t deadlineNs, bool liveness);
  // True while a message is part-way received (a Receive ended with error 3).
  bool MessageInProgress() const { return inMessage_; }
  // True when something has arrived that no Receive has taken yet.
  bool InputWaiting();
  // Whether each chunk is copied under the data mutex (the default). The handshake turns it off on
  // the per-client channels it makes, whose two ends take turns by the events.
  void LockChunks(bool on) { lockChunks_ = on; }
  void MarkClosed();
  void MarkServerStopping();

  bool isOpen() const { return block_ != nullptr; }
  // Data capacity: total size - 16, 0 when closed.
  uint32_t Capacity() const { return size_ >= 16 ? size_ - 16 : 0; }
  uint32_t size() const { return size_; }

 protected:
  bool lockData();
  void unlockData();
  // The lock around one chunk's copy (none on a per-client channel made by the handshake).
  bool lockChunk();
  void unlockChunk();
  bool WriteChunk(const uint8_t* data, uint32_t length);
  // 1 when the chunk was taken whole, 0 when room ran out (error 3), -1 on a damaged header.
  int ReadChunk(uint8_t* destination, uint32_t room, uint32_t* copied, bool* full);
  // How long a wait watches its event before it sleeps (real time; a quarter of the platform's own
  // watch of one event), and the looks between two glances at the clock.
  static constexpr uint64_t kWatchNs = 5000;
  static constexpr uint32_t kGlanceRounds = 32;
  bool WaitForPeer(uint64_t deadlineNs, bool liveness);
  // Watches this end's event for up to kWatchNs; true when it was set.
  bool WatchOwnEvent();
  // Sleeps until this end's event is set, without watching it first.
  platform::WaitResult SleepOnPeer(uint32_t timeoutMs);
  // Whether the event that this end waits on is set (a snapshot), and the event.
  virtual bool OwnEventSet() const = 0;
  virtual platform::Event& OwnEvent() = 0;
  bool flagSet(uint8_t flag);
  // True while the peer's end still exists.
  bool PeerAlive();
  // The object that shows this end's presence, and the peer's.
  virtual int ownPresence() const = 0;
  virtual int peerPresence() const = 0;
  bool openCommon(bool create);

  platform::FileMapping mapping_;
  uint8_t* block_ = nullptr;
  platform::Mutex dataMutex_;
  platform::Event clientSend_;
  platform::Event serverReply_;
  platform::Event presence_;
  platform::Event idle_;  // never set: see SleepOnPeer
  uint32_t error_ = 0;
  uint32_t size_ = 0;
  char16_t baseName_[kIpcChannelBaseNameUnits] = {};
  char16_t objectName_[kIpcChannelObjectNameUnits] = {};
  uint32_t baseLength_ = 0;
  bool peerSeen_ = false;
  uint64_t openedNs_ = 0;
  bool lockChunks_ = true;
  bool unreadChunk_ = false;  // a chunk was signalled and not (wholly) taken: the next Receive reads it
  bool inMessage_ = false;
};

class IpcServerChannel : public IpcChannel {
 public:
  bool SignalPeer() override;
  platform::WaitResult WaitPeer(uint32_t timeoutMs) override;
  bool ResetOwnEvent() override;
  virtual int Create(std::u16string_view name, uint32_t dataSize);
  // True while the client end has the channel open.
  bool ClientPresent();
  // Closes a channel that no client has opened, under the channel's lock, so that a client that
  // comes to open it finds it closed; false (nothing changed) when the client is there.
  bool Withdraw();

 protected:
  bool OwnEventSet() const override { return clientSend_.isSet(); }
  platform::Event& OwnEvent() override { return clientSend_; }
  int ownPresence() const override { return kIpcObjectServerPresence; }
  int peerPresence() const override { return kIpcObjectClientPresence; }
};

class IpcClientChannel : public IpcChannel {
 public:
  bool SignalPeer() override;
  platform::WaitResult WaitPeer(uint32_t timeoutMs) override;
  bool ResetOwnEvent() override;
  virtual int Open(std::u16string_view name);
  // The connection handshake: on success the object is open on a fresh per-client channel.
  virtual int Connect(std::u16string_view connectionPointName);

 protected:
  bool OwnEventSet() const override { return serverReply_.isSet(); }
  platform::Event& OwnEvent() override { return serverReply_; }
  int ownPresence() const override { return kIpcObjectClientPresence; }
  int peerPresence() const override { return kIpcObjectServerPresence; }

 private:
  // One handshake; `withdrawn` tells that the channel offered was withdrawn before it was opened.
  int Handshake(std::u16string_view connectionPointName, bool* withdrawn);
  // Takes the request mutex of the open connection point (taken over from a client that died
  // inside its handshake counts as taken). False, with the error kept, once the server has taken no
  // request for kIpcConnectWaitMs (the clients before this one may be many), or at once when the
  // server's process has gone.
  bool WaitForTurn(platform::Mutex& request);
};

// The handshake on a connection point. One client at a time (it holds the request mutex) writes the
// request text and signals; the server takes the request (clearing the chunk), makes a channel and
// writes its name; the client takes the name (clearing the chunk), opens the channel and signals
// back before it lets the request mutex go. Each request is answered once: the server answers only
// the request text, the client takes only a reply, and a reply that its client never took (the
// client died or gave up) is found out, by the next request or by the time-out, and its channel
// removed, so that no later client inherits anything of it. The server gives a channel up only under
// the channel's lock, after it looked once more for the client's presence; the client makes its
// presence before it takes that lock to look at the flags, so that it is either kept or finds the
// channel closed (and asks again).
class IpcConnectionPoint : public IpcServerChannel {
 public:
  int Create(std::u16string_view name);
  // Waits for a client's request and makes its channel; null on failure (GetError tells). A
  // handshake that its client leaves unfinished is undone and the next request served.
  IpcServerChannel* Accept(uint32_t dataCapacity);
  void Close() override;

 protected:
  // Called each time Accept wakes without finding the channel that it offered open by its client,
  // before it looks whether that client has gone (a seam for tests; does nothing here).
  virtual void ClientNotSeenYet() {}

 private:
  using IpcServerChannel::Create;
  enum class Block { kEmpty, kRequest, kOther };
  // What the chunk in the block is; a request is taken (cleared) when `take` is set.
  Block Inspect(bool take);
  platform::Mutex requestMutex_;
  bool requestWaiting_ = false;  // a request is in the block, its signal already consumed
};

// Reads a connection point's reply: the UTF-16 name of a per-client channel of `base`, that is the
// base name, "-Offspring" and a decimal number, NUL-terminated within `length` bytes. False for
// anything else.
bool IpcChannelNameFromReply(const uint8_t* reply, uint32_t length, std::u16string_view base,
                             std::u16string* name);

// The process's connection point (at most one).
int IpcLocalServerStart();
void IpcLocalServerStop();
IpcConnectionPoint* IpcLocalConnectionPoint();
