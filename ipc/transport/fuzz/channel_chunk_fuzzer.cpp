// Fuzzes the channel's chunk reader and the connection point's reply parser: the input is what a
// hostile peer leaves in the shared block (header fields, flags and data).
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ipc/transport/ipc_channel.h"
#include "platform/kernel/kernel.h"
#include "platform/panel/panel_root.h"

namespace {

constexpr uint32_t kCapacity = 512;

struct Setup {
  IpcServerChannel channel;
  platform::FileMapping raw;
  platform::Event clientSend;
  Setup() {
    char dir[] = "/tmp/qzfuzz.XXXXXX";
    if (!::mkdtemp(dir)) abort();
    platform::setPanelRoot(dir);
    if (!channel.Create(u"Global\\FuzzChannel", kCapacity)) abort();
    raw = platform::FileMapping::open(u"Global\\FuzzChannelDataBufferFile");
    clientSend = platform::Event::open(u"Global\\FuzzChannelClientSendEvent");
    if (!raw || !clientSend) abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* s = new Setup;
  std::u16string name;
  IpcChannelNameFromReply(data, uint32_t(size), u"Global\\FuzzChannel", &name);
  if (size < 11) return 0;
  auto* block = static_cast<uint8_t*>(s->raw.data());
  // Header words 1 and 2 and the flags as the peer left them; the total size stays the server's.
  std::memcpy(block + 4, data, 8);
  block[12] = data[8] & ~kIpcChannelFlagClosed;
  uint16_t room = uint16_t(data[9] | data[10] << 8) % (kCapacity * 2 + 1);
  size_t n = std::min<size_t>(size - 11, kCapacity);
  std::memcpy(block + 16, data + 11, n);
  s->clientSend.set();
  std::vector<uint8_t> out(room);
  uint32_t received = 0xDEADBEEF;
  s->channel.Receive(out.data(), room, &received, 0, false);
  if (received != 0xDEADBEEF && received > room) __builtin_trap();
  return 0;
}
