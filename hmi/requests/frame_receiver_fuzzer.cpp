// The session's frame receiver and the dispatcher on an arbitrary byte stream: the bytes arrive over a
// socket pair, and each received request is dispatched. No crash, no request beyond the bytes sent, every
// reply at least its header.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hmi/requests/request_dispatcher.h"
#include "hmi/requests/request_server.h"
#include "ipc/transport/ipc_net_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // The whole input goes in before the receiver starts; the pair's buffer holds it for the sizes used.
  if (size > 100000) size = 100000;
  int sndbuf = 1 << 20;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += size_t(n);
  }
  ::close(pair[1]);
  IpcTcpConnection connection;
  connection.AdoptSocket(pair[0]);
  connection.SetTransactionTimeout(50);
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> reply;
  size_t total = 0;
  for (int i = 0; i < 1000; ++i) {
    const hmi::ReceiveResult got = hmi::ReceiveRequest(connection, buffer, nullptr);
    if (got.closed) break;
    if (got.lost) continue;
    total += got.length;
    if (total > sent) std::abort();
    if (hmi::DispatchRequest(buffer.data(), got.length, reply) < hmi::kReplyHeaderSize) std::abort();
  }
  return 0;
}
