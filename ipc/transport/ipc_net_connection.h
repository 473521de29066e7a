// The IPC transport: one connection interface over two carriers, TCP between machines and the
// local shared-memory channel inside one machine. The _IPCNet exports (ipc/ipcnet_api.h) forward
// to the virtual operations of IpcNetConnection; the library's own client side may call them
// directly. Nothing here throws or logs: every result is 0, 1 or a null pointer.
#pragma once

#include <cstdint>
#include <memory>

#include "ipc/ipcnet_api.h"

inline constexpr int32_t kIpcKindTcp = 1;
inline constexpr int32_t kIpcKindLocal = 6;

// TCP ports by selector: 0 the control runtime's command server, 1 the HMI's request server; any
// other selector uses the first.
inline constexpr uint16_t kIpcPortControl = 12396;
inline constexpr uint16_t kIpcPortHmi = 12397;

// Default time-outs of a TCP connection, ms.
inline constexpr uint32_t kIpcDefaultTransactionTimeoutMs = 30000;
inline constexpr uint32_t kIpcDefaultConnectTimeoutMs = 5000;

// The IPv4 address value meaning "none" (network order, all ones).
inline constexpr uint32_t kIpcNoAddress = 0xFFFFFFFFu;

// TCP frame: a u32 little-endian payload length, then the payload. A length word of all ones is
// no frame and is skipped. A length above the cap is refused: the receive fails and the link must
// be closed (no request or reply of the protocol comes near it).
inline constexpr uint32_t kIpcFrameSkipWord = 0xFFFFFFFFu;
inline constexpr uint32_t kIpcFrameHeaderSize = 4;
inline constexpr uint32_t kIpcMaxFrameLength = 16u * 1024u * 1024u;
// Payloads go out in pieces of at most this many bytes, and are read in pieces of at most the other.
inline constexpr uint32_t kIpcSendPiece = 0x10000;
inline constexpr uint32_t kIpcReceivePiece = 65000;

// Local channel capacities: a per-client channel is a 16384-byte mapping (16-byte header + data).
inline constexpr uint32_t kIpcChannelHeaderSize = 16;
inline constexpr uint32_t kIpcClientChannelCapacity = 16384 - kIpcChannelHeaderSize;  // 16368
inline constexpr uint32_t kIpcConnectionPointCapacity = 512;
// The local connection point's base name.
inline constexpr char16_t kIpcConnectionPointName[] = u"Global\\OCLServerConnectionPoint";

// The port that a selector stands for. The installation (and tests) may move the ports of the
// process with IpcNetSetPort; a port of 0 makes Bind take a free port (see ListenPort).
uint16_t IpcNetPort(uint32_t selector);
void IpcNetSetPort(uint32_t selector, uint16_t port);

// Library start and end: the listening table is made on first use; IpcNetShutdown closes every
// listening socket, frees the table's entries and ends the process's local connection point.
void IpcNetStartup();
void IpcNetShutdown();

class IpcChannel;

// Frees the listening entry that serves the address (closing its socket); no entry: nothing.
void IpcTcpStopServicingAddress(uint32_t address);

// One connection over one carrier. The virtual operations keep this slot order.
class IpcNetConnection {
 public:
  IpcNetConnection() = default;
  IpcNetConnection(const IpcNetConnection&) = delete;
  IpcNetConnection& operator=(const IpcNetConnection&) = delete;

  virtual ~IpcNetConnection();                                            // 0
  virtual int Open(const uint32_t* address, uint32_t selector);           // 1
  virtual int Open(const uint32_t* address);                              // 2
  virtual int Open();                                                     // 3
  virtual int Listen();                                                   // 4
  virtual int Disconnect();                                               // 5
  virtual const uint32_t* StopServicingAddress(const uint32_t* address);  // 6
  virtual int WakeServer();                                               // 7
  virtual int Call(const char16_t* host, const IpcConnectionSettings& settings,
                   int32_t* error) = 0;                                      // 8
  virtual int CloseConnection() = 0;                                         // 9
  virtual int ChangeSettings();                                              // 10
  virtual int ClearBytes();                                                  // 11
  virtual int TransactDelay();                                               // 12
  virtual int Receive(void* buffer, uint32_t size, uint32_t* received) = 0;  // 13
  virtual int Send(const void* buffer, uint32_t length) = 0;                 // 14
  virtual int Transact(const void* request, uint32_t length, void* reply, uint32_t size,
                       uint32_t* received) = 0;      // 15
  virtual int Reserved16();                          // 16
  virtual int Reserved17();                          // 17
  virtual int GetErrorCodes();                       // 18
  virtual void SetTransactionTimeout(uint32_t ms);   // 19
  virtual void GetTransactionTimeout(uint32_t* ms);  // 20

  virtual int32_t kind() const = 0;
};

// Makes the transport object of a kind (1 TCP, 6 local); null for any other kind.
IpcNetConnection* IpcNetCreateTransport(int32_t kind);

// The byte stream of one TCP connection.
//
// Every receive and send is bounded by the connection's transaction time-out: a Transact by one
// deadline for the whole exchange (the send, the reply and the continuations of a reply longer than
// the caller's buffer), a Receive with no frame in progress by one deadline for the length word and
// one for the frame after it. A link that stops in the middle of a frame (a time-out, a closed peer,
// a refused length, a reply that was not asked for) cannot be followed any further: it is broken and
// every later call fails at once.
struct IpcTcpLink {
  static constexpr uint32_t kAheadSize = 4096;  // bytes read ahead of the frame in one recv()
  // How long one receive may sleep in recv() itself (the socket's receive time-out): a wait whose
  // deadline leaves at least twice this much sleeps there, and is woken by the data with no poll()
  // before it.
  static constexpr uint32_t kBlockingSliceMs = 100;

  int socket = -1;
  bool blockingReads = false;  // the socket blocks and has the receive time-out of kBlockingSliceMs
  uint32_t remaining = 0;   // bytes of the incoming frame still to read; 0: next read is a length
  bool broken = false;      // the stream cannot be followed any further
  uint64_t deadlineNs = 0;  // deadline of the frame in progress (platform clock)
  // Bytes received beyond what has been handed out: the start of the next piece of the stream.
  std::unique_ptr<uint8_t[]> ahead;
  uint32_t aheadStart = 0;
  uint32_t aheadEnd = 0;
  uint32_t aheadBytes() const { return aheadEnd - aheadStart; }
};

// The process's table of listening endpoints: 16 entries, guarded by one mutex. All connections
// bound to one address share its entry and its listening socket.
inline constexpr int kIpcListenEntries = 16;
struct IpcListenSocket;  // a listening socket, closed when its last user lets it go
struct IpcListenEntry {
  std::shared_ptr<IpcListenSocket> socket;  // none: no listening socket
  uint32_t address = kIpcNoAddress;         // IPv4, network order
  bool listening = false;
  bool inUse = false;
  bool free() const { return !inUse && !socket; }
};

class IpcTcpConnection : public IpcNetConnection {
 public:
  IpcTcpConnection() = default;
  ~IpcTcpConnection() override;

  int Open(const uint32_t* address, uint32_t selector) override;
  int Open(const uint32_t* address) override;
  int Open() override;
  int Listen() override;
  int Disconnect() override;
  const uint32_t* StopServicingAddress(const uint32_t* address) override;
  int WakeServer() override;
  int Call(const char16_t* host, const IpcConnectionSettings& settings, int32_t* error) override;
  int CloseConnection() override;
  int Receive(void* buffer, uint32_t size, uint32_t* received) override;
  int Send(const void* buffer, uint32_t length) override;
  int Transact(const void* request, uint32_t length, void* reply, uint32_t size, uint32_t* received) override;
  void SetTransactionTimeout(uint32_t ms) override;
  void GetTransactionTimeout(uint32_t* ms) override;
  int32_t kind() const override { return kIpcKindTcp; }

  // Prepares a listening connection on the address (*address; 0 is any local address) or, without
  // a pointer, on own address `index`, and the port of the selector.
  virtual int Bind(uint32_t selector, uint32_t index, const uint32_t* address);  // 21
  // Address of the listening entry, kIpcNoAddress when none.
  virtual uint32_t GetIPAddress();  // 22
  // Own IPv4 address (network order): index 0 the panel's first address, 1 the panel's address on
  // a PPP link; 0 when there is none.
  virtual uint32_t GetOwnAddress(uint32_t index);  // 23
  virtual void SetSocketOptions(int socket);       // 24

  // Makes the link of an already connected socket, which the connection owns from then on.
  void AdoptSocket(int socket);
  // The port that the listening entry is bound to (0 when none).
  uint16_t ListenPort();
  // The host's address for a name: "." own address 0, a dotted address, else a name look-up.
  uint32_t ResolveHost(const char16_t* host);
  uint32_t connectTimeoutMs() const { return connectTimeoutMs_; }
  void setConnectTimeoutMs(uint32_t ms) { connectTimeoutMs_ = ms; }
  const IpcTcpLink* link() const { return link_.get(); }

 private:
  enum class Got { kAll, kNone, kPart };  // how much of a read arrived before it failed
  // Reads exactly `size` bytes of the stream by the deadline (read-ahead first).
  Got ReadStream(uint8_t* buffer, uint32_t size, uint64_t deadlineNs);
  // Waits until the socket is readable (or writable) or the deadline passes.
  bool WaitSocket(short events, uint64_t deadlineNs);
  // True when the next read may sleep in recv() for up to kBlockingSliceMs: the socket allows it, the
  // clock is the real one and the deadline is at least two slices away.
  bool MayBlock(uint64_t deadlineNs) const;
  // Makes the link of a connected socket (the receive time-out set, the old link closed).
  void MakeLink(int socket);
  // The frame reader behind Receive and Transact; `exchange` is true inside a Transact (one
  // deadline, kept by the caller). Answers 1 for the end of a frame, 0 with *received == size for a
  // buffer too small, 0 with *received 0 on failure.
  int ReceiveFrame(void* buffer, uint32_t size, uint32_t* received, bool exchange);
  bool SendFrame(const void* buffer, uint32_t length, uint64_t deadlineNs);
  uint64_t DeadlineFromNow() const;
  void Break();

  std::unique_ptr<IpcTcpLink> link_;
  uint32_t transactionTimeoutMs_ = kIpcDefaultTransactionTimeoutMs;
  uint32_t connectTimeoutMs_ = kIpcDefaultConnectTimeoutMs;
  IpcListenEntry* entry_ = nullptr;  // null for a connection made by Call
};

// The local carrier. Its waits are bounded as TCP's are: a Transact by one deadline of the
// transaction time-out for the request (with the acknowledgements of its chunks) and the whole
// reply, a Receive by one for the whole message; and they look every 250 ms whether the peer is
// still there. An exchange that fails part-way, or a reply found waiting before a request goes out,
// leaves the channel out of step: it is broken and every later call fails.
class IpcLocalConnection : public IpcNetConnection {
 public:
  IpcLocalConnection();
  ~IpcLocalConnection() override;

  int Open(const uint32_t* address, uint32_t selector) override;
  int Open(const uint32_t* address) override;
  int Open() override;
  int Listen() override;
  int Disconnect() override;
  int WakeServer() override;
  int Call(const char16_t* host, const IpcConnectionSettings& settings, int32_t* error) override;
  int CloseConnection() override;
  int Receive(void* buffer, uint32_t size, uint32_t* received) override;
  int Send(const void* buffer, uint32_t length) override;
  int Transact(const void* request, uint32_t length, void* reply, uint32_t size, uint32_t* received) override;
  void SetTransactionTimeout(uint32_t ms) override;
  void GetTransactionTimeout(uint32_t* ms) override;
  int32_t kind() const override { return kIpcKindLocal; }

  // The channel (a client channel after Call, a per-client server channel after Listen).
  IpcChannel* channel() const { return channel_.get(); }
  // True once an exchange failed part-way: the channel is out of step and every call fails.
  bool broken() const { return broken_; }

 private:
  uint64_t DeadlineFromNow() const;
  int ReceiveMessage(void* buffer, uint32_t size, uint32_t* received, bool exchange);

  std::unique_ptr<IpcChannel> channel_;
  uint32_t transactionTimeoutMs_ = kIpcDefaultTransactionTimeoutMs;
  uint64_t deadlineNs_ = 0;  // deadline of the message in progress
  bool broken_ = false;
};
