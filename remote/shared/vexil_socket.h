// The socket layer of the remote-target server and its client: a TCP socket with a 4500-byte receive buffer
// and a 4500-byte send buffer.
//
// A receive takes exactly n bytes: buffered ones first, then as many as the socket has waiting (up to the
// buffer). While it waits it watches the socket 30 s at a time and sends a keep-alive (the 32-bit value 4)
// after each 30 s without data; after 3600 s without data, or when the peer closes or the socket fails, it
// fails. A send copies into the send buffer and writes it out when the buffer is full, or at once unless a
// batch is open; a flush waits for room the same way, and gives up after 3600 s without progress. The first
// receive or flush makes the socket non-blocking.
//
// Waits run on the clock in force (platform/time): tests drive them with the simulated clock. One thread uses
// a socket at a time; Wake() may come from another thread to end its wait (the wait then fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/net/socket.h"

namespace remote {

class VexilSocket {
 public:
  static constexpr size_t kBufferSize = 4500;
  static constexpr uint64_t kWaitRoundUs = 30'000'000;    // a keep-alive after each round without data
  static constexpr uint64_t kGiveUpUs = 3'600'000'000;    // no data (no progress) for this long: failure

  VexilSocket() = default;
  // Takes over a connected socket.
  explicit VexilSocket(platform::SocketHandle connected) : socket_(connected) {}
  virtual ~VexilSocket();
  VexilSocket(const VexilSocket&) = delete;
  VexilSocket& operator=(const VexilSocket&) = delete;

  // A listening socket on `address`:`port` (network byte order address; backlog 5).
  bool Listen(uint32_t address, uint16_t port);
  // The next connection of a listening socket (kInvalidSocket on failure, with LastError()).
  platform::SocketHandle Accept();
  // Connects to `address`:`port` within `timeoutMs`.
  bool Connect(uint32_t address, uint16_t port, uint32_t timeoutMs);

  // Exactly `size` bytes into `data` (0: true at once).
  virtual bool Receive(void* data, size_t size);
  // Copies the bytes into the send buffer; flushes as said above.
  virtual bool Send(const void* data, size_t size);
  bool Flush();
  // Sends `size` bytes of the open file `file` from its position, after what is buffered: straight from
  // the kernel, unseen by the observer, or (`observed`) through the send buffer so that the observer sees
  // them. Fails as a flush does, and when the file ends early.
  bool SendFile(int file, uint64_t size, bool observed);
  // While a batch is open, sends stay in the buffer until it is full.
  void BeginBatch() { batch_ = true; }
  // Ends the batch, with or without writing the buffer out.
  bool EndBatch(bool flush);
  // Reads and drops whatever bytes are waiting, without waiting; true when none are left.
  bool Drain();
  // Blocking again, both directions shut down, closed. No socket is no error.
  void Close();
  // Ends a wait (accept, receive, flush) of the thread that uses the socket: both directions shut down.
  void Wake();

  bool IsOpen() const { return socket_ != platform::kInvalidSocket; }
  platform::SocketHandle Handle() const { return socket_; }
  // The Winsock number of the last failure (0 after a call that succeeded).
  int LastError() const { return lastError_; }
  uint16_t Port() const { return port_; }

  // Whether a wait for data sends keep-alives (on by default); a stream that carries another protocol
  // (HTTP) turns them off, and the wait still gives up after the hour.
  void SetKeepAlives(bool on) { keepAlives_ = on; }

  // Sees every byte received (true; as Receive hands it out) and every byte handed to Send (false): the
  // traffic log.
  using Observer = std::function<void(bool received, const uint8_t* data, size_t size)>;
  void SetObserver(Observer observer) { observer_ = std::move(observer); }

 private:
  bool MakeNonBlocking();
  // Waits for the socket to become readable (or writable); false after the time without data, or on error.
  bool WaitFor(bool write, uint64_t* waited);
  bool Fail(int error);

  platform::SocketHandle socket_ = platform::kInvalidSocket;
  bool batch_ = false;
  bool nonBlocking_ = false;
  bool keepAlives_ = true;
  int lastError_ = 0;
  uint16_t port_ = 0;
  std::unique_ptr<uint8_t[]> received_;
  size_t buffered_ = 0;
  size_t readAt_ = 0;
  std::unique_ptr<uint8_t[]> sending_;
  size_t pending_ = 0;
  Observer observer_;
};

}  // namespace remote
