// Fuzzes the TCP frame reader over a sequence of receives: a peer thread writes the input's stream in
// pieces with pauses, the reader receives with buffers of varying size, and what arrives is compared
// with a plain reference reassembler of the same stream. Every whole frame must arrive whole and in
// order, and nothing after the last whole frame.
//
// Input: byte 0 gives the number of control bytes (1 to 16) that follow; the rest is the stream. The
// control bytes, in turn, give the writer's piece sizes and pauses and the reader's buffer sizes.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "ipc/transport/ipc_net_connection.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The frames of a stream: a u32 length, then that many bytes; a length of all ones is skipped; a
// length beyond the cap or a frame cut by the end of the stream ends it.
std::vector<Bytes> reassemble(const uint8_t* p, size_t n) {
  std::vector<Bytes> frames;
  size_t pos = 0;
  while (n - pos >= 4) {
    uint32_t length = le32(p + pos);
    pos += 4;
    if (length == kIpcFrameSkipWord) continue;
    if (length > kIpcMaxFrameLength || n - pos < length) break;
    frames.emplace_back(p + pos, p + pos + length);
    pos += length;
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  size_t controls = data[0] % 16 + 1;
  if (size < 1 + controls) return 0;
  const uint8_t* ctl = data + 1;
  const uint8_t* wire = data + 1 + controls;
  const size_t wireSize = size - 1 - controls;
  const std::vector<Bytes> expected = reassemble(wire, wireSize);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::thread writer([&] {
    size_t off = 0, i = 0;
    int pauses = 0;
    while (off < wireSize) {
      uint8_t c = ctl[i++ % controls];
      size_t piece = std::min<size_t>(c % 64 + 1, wireSize - off);
      ssize_t n = ::send(fds[1], wire + off, piece, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += size_t(n);
      if ((c & 0x80) && pauses < 16) {
        ++pauses;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    ::shutdown(fds[1], SHUT_WR);
  });

  IpcTcpConnection c;
  c.AdoptSocket(fds[0]);
  c.SetTransactionTimeout(10000);  // the pauses are far shorter: only the stream's end fails a receive
  const uint32_t rooms[] = {1, 2, 3, 4, 5, 7, 64, 4096};
  size_t j = 0;
  Bytes buffer(4096);
  for (const Bytes& frame : expected) {
    Bytes got;
    for (;;) {
      uint32_t room = rooms[ctl[j++ % controls] % 8];
      uint32_t received = 0xDEADBEEF;
      int r = c.Receive(buffer.data(), room, &received);
      if (received > room) __builtin_trap();
      got.insert(got.end(), buffer.begin(), buffer.begin() + received);
      if (r == 1) break;
      if (received != room) __builtin_trap();  // a whole frame must not fail
      if (got.size() > frame.size()) __builtin_trap();
    }
    if (got != frame) __builtin_trap();
  }
  // Nothing follows the last whole frame.
  for (int k = 0; k < 2; ++k) {
    uint32_t received = 0xDEADBEEF;
    if (c.Receive(buffer.data(), 4096, &received) != 0 || received != 0) __builtin_trap();
  }
  writer.join();
  ::close(fds[1]);
  return 0;
}
