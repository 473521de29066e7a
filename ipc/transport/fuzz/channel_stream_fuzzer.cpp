// Fuzzes the local channel's receive over a sequence of messages: a sender thread sends each message
// (in chunks of a small capacity, acknowledged one by one), the receiver takes it with buffers of
// varying size and pauses between receives, and what arrives is put together the way the callers do
// (a receive that fills the buffer leaves the rest for the next one) and compared with the message.
//
// Input: byte 0 gives the number of control bytes (1 to 16) that follow (buffer sizes and pauses);
// then pairs of bytes, each a message length.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "ipc/transport/ipc_channel.h"
#include "platform/panel/panel_root.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kCapacity = 64;

struct Setup {
  IpcServerChannel server;
  IpcClientChannel client;
  Setup() {
    char dir[] = "/tmp/qzfuzz.XXXXXX";
    if (!::mkdtemp(dir)) abort();
    platform::setPanelRoot(dir);
    if (!server.Create(u"Global\\FuzzStream", kCapacity) || !client.Open(u"Global\\FuzzStream")) abort();
    // As on a channel made by the handshake.
    server.LockChunks(false);
    client.LockChunks(false);
  }
};

Bytes message(uint32_t length, uint32_t seed) {
  Bytes m(length);
  for (uint32_t i = 0; i < length; ++i) m[i] = uint8_t((i * 31 + seed) % 251);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* s = new Setup;
  if (size < 2 || size > 512) return 0;
  size_t controls = data[0] % 16 + 1;
  if (size < 1 + controls) return 0;
  const uint8_t* ctl = data + 1;
  std::vector<uint32_t> lengths;
  for (size_t i = 1 + controls; i + 1 < size; i += 2) lengths.push_back((data[i] | data[i + 1] << 8) % (kCapacity * 6 + 1));

  std::thread sender([&] {
    for (size_t k = 0; k < lengths.size(); ++k) {
      Bytes m = message(lengths[k], uint32_t(k));
      if (!s->server.Send(m.data(), lengths[k], IpcDeadlineAfter(10000))) abort();
      uint8_t ack;
      uint32_t got = 0;
      if (!s->server.Receive(&ack, 1, &got, 10000, false)) abort();
    }
  });
  const uint32_t rooms[] = {1, 2, kCapacity - 1, kCapacity, kCapacity + 1, 2 * kCapacity, 3 * kCapacity - 1, 1000};
  size_t j = 0;
  Bytes buffer(1000);
  for (size_t k = 0; k < lengths.size(); ++k) {
    Bytes got;
    for (;;) {
      uint8_t c = ctl[j++ % controls];
      uint32_t room = rooms[c % 8];
      if (c & 0x80) std::this_thread::sleep_for(std::chrono::microseconds(50));
      uint32_t received = 0xDEADBEEF;
      int r = s->client.Receive(buffer.data(), room, &received, 10000, false);
      if (received > room) __builtin_trap();
      got.insert(got.end(), buffer.begin(), buffer.begin() + received);
      if (r == 1) break;
      if (s->client.GetError() != kIpcChannelBufferTooSmall || received != room) __builtin_trap();
      if (got.size() > lengths[k]) __builtin_trap();
    }
    if (got != message(lengths[k], uint32_t(k))) __builtin_trap();
    if (!s->client.Send("k", 1)) __builtin_trap();
  }
  sender.join();
  return 0;
}
