// The client's receive of a reply from arbitrary bytes: the first byte picks direct or tunnelled (an HTTP
// response head before the packet), the rest is the stream. Nothing may read past the stream or the packet.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "remote/client/vexil_client_receive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool tunnelled = data[0] & 1;
  size_t at = 1;
  const remote::VexilReader read = [&](void* out, size_t n) {
    if (size - at < n) return false;
    std::memcpy(out, data + at, n);
    at += n;
    return true;
  };
  static remote::VexilPacket packet;
  remote::HttpMessage message;
  if (remote::ReceiveVexilReply(read, tunnelled, message, packet)) {
    // What the methods read of a reply: its texts within the packet.
    (void)packet.Text(32, remote::kVexilPacketSize / 2, packet.TotalLength());
    (void)remote::ReadFindData(packet, 36);
    (void)remote::HttpResponseStatus(message);
  }
  return 0;
}
