// Fuzzes the TCP frame reader: the input is what a peer sends (its first byte picks the sizes of
// the receiving buffers); every Receive must stay inside its buffer and end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ipc/transport/ipc_net_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  uint8_t shape = data[0];
  ++data;
  --size;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int buf = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  size_t off = 0;
  while (off < size) {
    ssize_t n = ::send(fds[1], data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += size_t(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  IpcTcpConnection c;
  c.AdoptSocket(fds[0]);
  c.SetTransactionTimeout(0);
  const uint32_t rooms[] = {0, 1, 3, 7, 64, 4096, 65536};
  for (int i = 0; i < 64; ++i) {
    uint32_t room = rooms[(shape + i) % 7];
    std::vector<uint8_t> out(room);
    uint32_t received = 0xDEADBEEF;
    int r = c.Receive(out.data(), room, &received);
    if (received > room) __builtin_trap();
    if (!r && received == 0) break;
  }
  ::close(fds[1]);
  return 0;
}
