// Packet receive and dispatch on an arbitrary byte stream: the bytes arrive over a socket pair and each
// received packet is dispatched as a loopback peer's (the file commands work on a scratch panel root). No
// crash, every reply a whole packet, and whatever the stream opened is closed at its end. The registry
// lives in the scratch root too, and no program can start there (nothing in it is executable); command 37
// would end this user's processes by name, so its name is turned into one that no executable has.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "platform/testing/fuzz_panel_root.h"
#include "remote/server/vexil_server.h"
#include "remote/shared/vexil_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path& root = [] () -> const std::filesystem::path& {
    const auto& r = qzfuzz::ScratchPanelRoot("vexil_dispatch");
    std::filesystem::create_directories(r / "Flash Storage");
    std::filesystem::create_directories(r / "Windows" / "Desktop");
    return r;
  }();
  (void)root;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  if (size > 200000) size = 200000;
  int sndbuf = 1 << 20;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(pair[1]);

  remote::VexilSocket socket(pair[0]);
  remote::VexilSession session;
  session.loopbackPeer = true;
  const remote::VexilSettings settings;
  auto packet = std::make_unique<remote::VexilPacket>();
  const auto read = [&](void* out, size_t n) { return socket.Receive(out, n); };
  while (remote::ReceiveVexilPacket(read, *packet) == remote::VexilReceive::kPacket) {
    if (packet->Command() == static_cast<uint32_t>(remote::VexilCommand::kRemoveProcess))
      packet->SetWord(28, (packet->Word(28) & 0xFFFF0000u) | 0xFFFFu);
    remote::DispatchVexilPacket(*packet, session, settings);
    const uint32_t length = packet->TotalLength();
    if (length < remote::kVexilFixedSize || length > remote::kVexilPacketSize) std::abort();
  }
  session.handles.CloseAll();
  if (session.handles.Count() != 0) std::abort();
  return 0;
}
